#include "app/remotelisting.h"

#include "platform/ftp/ftpclient.h"

#include <QByteArrayView>
#include <QCollator>
#include <QLocale>
#include <QStringView>

#include <algorithm>
#include <optional>

namespace {

template <typename View>
qsizetype firstBlank(View s)
{
    for (qsizetype i = 0; i < s.size(); ++i)
        if (s[i] == ' ')
            return i;
    return -1;
}

// Skips one field and the run of blanks after it; a text without a blank stays as it is.
template <typename View>
View skipField(View s)
{
    const qsizetype blank = firstBlank(s);
    if (blank < 0)
        return s;
    s = s.sliced(blank + 1);
    qsizetype start = 0;
    while (start < s.size() && s[start] == ' ')
        ++start;
    return s.sliced(start);
}

template <typename View>
View cutAtBlank(View s)
{
    const qsizetype blank = firstBlank(s);
    return blank < 0 ? s : s.first(blank);
}

template <typename View>
View fieldOf(View s, int n)
{
    for (int i = 0; i < n; ++i)
        s = skipField(s);
    return n == 8 ? s : cutAtBlank(s);
}

bool isDigit(char c)
{
    return c >= '0' && c <= '9';
}

// Digits and dashes in the given pattern ("9" a digit, "-" a dash).
bool matchesDigits(QByteArrayView text, QByteArrayView pattern)
{
    if (text.size() != pattern.size())
        return false;
    for (qsizetype i = 0; i < text.size(); ++i) {
        if (pattern[i] == '9' ? !isDigit(text[i]) : text[i] != pattern[i])
            return false;
    }
    return true;
}

// 03-07-24, 03-07-2024 or 2024-03-07.
bool isWindowsDate(QByteArrayView text)
{
    return matchesDigits(text, "99-99-99") || matchesDigits(text, "99-99-9999") || matchesDigits(text, "9999-99-99");
}

// 02:05PM, 2:05am or 14:05.
bool isWindowsTime(QByteArrayView text)
{
    if (text.size() >= 2) {
        const QByteArrayView half = text.last(2);
        if (half.compare("AM", Qt::CaseInsensitive) == 0 || half.compare("PM", Qt::CaseInsensitive) == 0)
            text.chop(2);
    }
    return matchesDigits(text, "99:99") || matchesDigits(text, "9:99");
}

bool isNumber(QByteArrayView text)
{
    return !text.isEmpty() && std::all_of(text.begin(), text.end(), isDigit);
}

// A line of the listing format of Windows servers (IIS, and DOS style in general): date, time,
// then "<DIR>" or the size, then the name, which may hold blanks of its own.
struct WindowsLine
{
    QByteArrayView date;
    QByteArrayView time;
    QByteArrayView size; // empty for a directory
    bool directory = false;
    QByteArrayView name;
};

std::optional<WindowsLine> windowsLine(QByteArrayView line)
{
    // Unix lines begin with the type letter; only this format begins with a digit.
    if (line.isEmpty() || !isDigit(line.front()))
        return std::nullopt;
    WindowsLine parsed;
    parsed.date = cutAtBlank(line);
    QByteArrayView rest = skipField(line);
    parsed.time = cutAtBlank(rest);
    rest = skipField(rest);
    const QByteArrayView sizeColumn = cutAtBlank(rest);
    parsed.directory = sizeColumn == "<DIR>";
    if (!isWindowsDate(parsed.date) || !isWindowsTime(parsed.time) || !(parsed.directory || isNumber(sizeColumn))
        || sizeColumn.size() == rest.size())
        return std::nullopt; // no blank after the size column, so no name either
    if (!parsed.directory)
        parsed.size = sizeColumn;
    parsed.name = skipField(rest);
    if (parsed.name.isEmpty())
        return std::nullopt;
    return parsed;
}

// The name a listing line carries, as the server's bytes, and whether it is a directory's.
struct ListedName
{
    QByteArrayView name;
    bool directory = false;
};

ListedName listedName(QByteArrayView line)
{
    if (const std::optional<WindowsLine> windows = windowsLine(line))
        return {windows->name, windows->directory};
    // Unix long form: the rest after eight fields; the line's first character tells the kind.
    return {fieldOf(line, 8), line.startsWith('d')};
}

QString directoryCaption(const QString &name)
{
    return QLatin1Char('[') + name + QLatin1Char(']');
}

} // namespace

QString ListField(const QString &line, int n)
{
    return fieldOf(QStringView(line), n).toString();
}

QByteArray ListField(const QByteArray &line, int n)
{
    return fieldOf(QByteArrayView(line), n).toByteArray();
}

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
    entry.caption = listed.directory ? directoryCaption(name) : name;

    if (const std::optional<WindowsLine> windows = windowsLine(line)) {
        // Date and time are ASCII; the line has no owner, group, links or permissions.
        entry.columns = {QString::fromLatin1(windows->size),
                         QString::fromLatin1(windows->date) + QLatin1Char(' ') + QString::fromLatin1(windows->time),
                         QString(), QString(), QString(), QString()};
        return entry;
    }

    // The fields are cut from the shown text, the name from the bytes: blanks are the same
    // single byte in every encoding a name may come in, so both cuts agree.
    const QString text = remoteNameToText(line);
    QStringView rest(text);
    QStringView fields[8];
    for (int i = 0; i < 8; ++i) {
        fields[i] = cutAtBlank(rest);
        rest = skipField(rest);
    }
    QString date;
    date.reserve(fields[6].size() + fields[5].size() + fields[7].size());
    date.append(fields[6]).append(fields[5]).append(fields[7]);
    entry.columns = {fields[4].toString(), date,
                     fields[3].toString(), fields[2].toString(),
                     fields[1].toString(), fields[0].toString()};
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
    if (isAscii(rawName)) {
        QString caption;
        caption.reserve(rawName.size() + 2);
        if (listed.directory)
            caption.append(QLatin1Char('['));
        caption.append(QLatin1StringView(rawName.data(), rawName.size()));
        if (listed.directory)
            caption.append(QLatin1Char(']'));
        return caption;
    }
    const QString name = remoteNameToText(rawName.toByteArray());
    return listed.directory ? directoryCaption(name) : name;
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
