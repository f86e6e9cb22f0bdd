#include "app/remotelisting.h"

#include "app/entrylines.h"
#include "platform/ftp/listing.h"
#include "platform/remote/remoteclient.h"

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

QByteArray ListedBytes(const RemoteEntry &entry)
{
    if (entry.isLink() && !entry.linkTarget.isEmpty())
        return entry.name + " -> " + entry.linkTarget;
    return entry.name;
}

RemoteListEntry ListRow(const RemoteEntry &entry)
{
    RemoteListEntry row;
    row.rawName = ListedBytes(entry);
    row.caption = ListCaption(entry);
    row.columns = listLineColumns(EntryLine(entry));
    return row;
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

// The caption of an entry. Most names are plain ASCII, which reads the same in every encoding a
// name may come in; a list of many entries is made noticeably faster by taking those as they
// are.
QString captionOf(const RemoteEntry &entry)
{
    const QByteArray rawName = ListedBytes(entry);
    const bool directory = entry.isDir();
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
    const QString name = remoteNameToText(rawName);
    return directory ? directoryCaption(name) : name;
}

} // namespace

QString ListCaption(const RemoteEntry &entry)
{
    return captionOf(entry);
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
