#include "app/remotelisting.h"

#include "platform/ftp/ftpclient.h"

#include <QByteArrayView>
#include <QCollator>
#include <QLocale>

namespace {

QString directoryCaption(const QString &name)
{
    return QLatin1Char('[') + name + QLatin1Char(']');
}

} // namespace

RemoteCaption SplitDirMarker(const QString &caption)
{
    if (caption.startsWith(QLatin1Char('[')))
        return {true, caption.mid(1, caption.size() - 2)};
    return {false, caption};
}

bool IsPlainName(const QString &name)
{
    return !name.isEmpty() && name != QLatin1String(".") && name != QLatin1String("..")
           && !name.contains(QLatin1Char('/')) && !name.contains(QLatin1Char('\\'));
}

RemoteListEntry ParseListLine(const QByteArray &line)
{
    RemoteListEntry entry;
    const ListedName listed = listedName(line);
    entry.rawName = listed.name.toByteArray();
    const QString name = remoteNameToText(entry.rawName);
    entry.caption = listed.type == ListingType::Directory ? directoryCaption(name) : name;
    entry.columns = listLineColumns(line);
    return entry;
}

QCollator CaptionCollator()
{
    QCollator collator{QLocale()};
    collator.setCaseSensitivity(Qt::CaseSensitive);
    return collator;
}

namespace {

bool isAscii(QByteArrayView bytes)
{
    for (char c : bytes)
        if (uchar(c) >= 0x80)
            return false;
    return true;
}

// The caption of a listing line. Most names are plain ASCII, which reads the same in every
// encoding a name may come in; a list of many entries is made noticeably faster by taking
// those as they are.
QString captionOf(const QByteArray &line)
{
    const ListedName listed = listedName(line);
    const QByteArrayView rawName = listed.name;
    const bool directory = listed.type == ListingType::Directory;
    if (isAscii(rawName)) {
        QString caption;
        caption.reserve(rawName.size() + 2);
        if (directory)
            caption.append(QLatin1Char('['));
        caption.append(QLatin1StringView(rawName.data(), rawName.size()));
        if (directory)
            caption.append(QLatin1Char(']'));
        return caption;
    }
    const QString name = remoteNameToText(rawName.toByteArray());
    return directory ? directoryCaption(name) : name;
}

} // namespace

QString ListCaption(const QByteArray &line)
{
    return captionOf(line);
}

QString ListingLineText(const QByteArray &line)
{
    return isAscii(line) ? QString::fromLatin1(line) : remoteNameToText(line);
}

int CompareCaptions(const QString &a, const QString &b, const QCollator &collator)
{
    // Where "[" goes is the locale's business (after the capitals in C, ignored where the
    // collation skips punctuation), so directories are put first here, not left to it.
    const bool aDir = a.startsWith(QLatin1Char('['));
    const bool bDir = b.startsWith(QLatin1Char('['));
    if (aDir != bDir)
        return aDir ? -1 : 1;
    return collator.compare(a, b);
}

int CompareCaptions(const QString &a, const QString &b)
{
    // The collator follows the user's locale, which does not change while the list is shown;
    // making one is costly, so it is kept for as long as the locale stays.
    static QLocale locale;
    static QCollator collator = CaptionCollator();
    if (locale != QLocale()) {
        locale = QLocale();
        collator = CaptionCollator();
    }
    return CompareCaptions(a, b, collator);
}
