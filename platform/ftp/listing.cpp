#include "platform/ftp/listing.h"

#include "platform/ftp/ftpclient.h"

#include <QStringView>

#include <algorithm>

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

bool isNumber(QByteArrayView text)
{
    return !text.isEmpty() && std::all_of(text.begin(), text.end(), isDigit);
}

// A count of bytes: a decimal number that fits a qint64, blanks around it allowed, not below 0;
// -1 for anything else.
qint64 byteCount(QByteArrayView text)
{
    bool ok = false;
    const qint64 value = text.trimmed().toLongLong(&ok);
    return ok && value >= 0 ? value : -1;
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

using Kind = RemoteEntry::Kind;

Kind unixKind(QByteArrayView line)
{
    if (line.startsWith('d'))
        return Kind::Directory;
    if (line.startsWith('-'))
        return Kind::File;
    if (line.startsWith('l'))
        return Kind::Link;
    return Kind::Other;
}

// MLSD's entry types: "cdir" and "pdir" (the directory itself and its parent) name no entry,
// unknown types are Other.
Kind machineKind(const QByteArray &value)
{
    const QByteArray type = value.toLower();
    if (type == "file")
        return Kind::File;
    if (type == "dir")
        return Kind::Directory;
    if (type == "cdir" || type == "pdir")
        return Kind::NoEntry;
    if (type.startsWith("os.unix=slink") || type.startsWith("os.unix=symlink"))
        return Kind::Link;
    return Kind::Other;
}

// A LIST line of no known kind that names no entry: a blank one, or "total 12".
bool namesNoEntry(QByteArrayView line)
{
    const QByteArray fields = line.toByteArray().simplified();
    if (fields.isEmpty())
        return true;
    const qsizetype blank = fields.indexOf(' ');
    if (blank < 0 || fields.indexOf(' ', blank + 1) >= 0 || fields.first(blank) != "total")
        return false;
    bool number = false;
    fields.sliced(blank + 1).toLongLong(&number);
    return number;
}

// "YYYYMMDDHHMMSS", possibly followed by fractions of a second, as a time in UTC. Read as UTC
// from the start: a time read in the local zone first could fall into a daylight saving gap
// there and be moved by an hour.
QDateTime utcStamp(QByteArrayView text)
{
    if (text.size() < 14 || !isNumber(text.first(14)))
        return QDateTime();
    const QString digits = QString::fromLatin1(text.first(14));
    const QDate date = QDate::fromString(digits.first(8), QStringLiteral("yyyyMMdd"));
    const QTime time = QTime::fromString(digits.sliced(8), QStringLiteral("HHmmss"));
    if (!date.isValid() || !time.isValid())
        return QDateTime();
    return QDateTime(date, time, Qt::UTC);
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

ListedName listedName(QByteArrayView line)
{
    if (const std::optional<WindowsLine> windows = windowsLine(line))
        return {windows->name, windows->directory ? Kind::Directory : Kind::File};
    return {fieldOf(line, 8), unixKind(line)};
}

RemoteEntry readListLine(QByteArrayView line)
{
    RemoteEntry entry;
    entry.line = line.toByteArray();
    if (const std::optional<WindowsLine> windows = windowsLine(line)) {
        entry.kind = windows->directory ? Kind::Directory : Kind::File;
        entry.name = windows->name.toByteArray();
        entry.size = windows->directory ? -1 : byteCount(windows->size);
        return entry;
    }
    entry.kind = unixKind(line);
    const QByteArrayView name = fieldOf(line, 8);
    entry.size = byteCount(fieldOf(line, 4));
    if (entry.kind == Kind::Link) {
        // The listing writes a link as "name -> target"; the name is what a command names.
        const qsizetype arrow = name.indexOf(" -> ");
        if (arrow > 0) {
            entry.name = name.first(arrow).toByteArray();
            entry.linkTarget = name.sliced(arrow + 4).toByteArray();
            return entry;
        }
    } else if (entry.kind == Kind::Other && namesNoEntry(line)) {
        entry.kind = Kind::NoEntry;
    }
    entry.name = name.toByteArray();
    return entry;
}

QStringList listLineColumns(const QByteArray &line)
{
    if (const std::optional<WindowsLine> windows = windowsLine(line)) {
        // Date and time are ASCII; the line has no owner, group, links or permissions.
        return {QString::fromLatin1(windows->size),
                QString::fromLatin1(windows->date) + QLatin1Char(' ') + QString::fromLatin1(windows->time),
                QString(), QString(), QString(), QString()};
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
    return {fields[4].toString(), date,
            fields[3].toString(), fields[2].toString(),
            fields[1].toString(), fields[0].toString()};
}

RemoteEntry readMachineLine(QByteArrayView line)
{
    RemoteEntry entry;
    entry.line = line.toByteArray();
    if (line.trimmed().isEmpty()) {
        entry.kind = Kind::NoEntry;
        return entry;
    }
    const qsizetype blank = line.indexOf(' ');
    if (blank < 0) {
        // No name to be had: the line stands for it.
        entry.name = line.trimmed().toByteArray();
        return entry;
    }
    entry.name = line.sliced(blank + 1).toByteArray();
    // A fact named twice counts as its last mention.
    for (const QByteArray &fact : line.first(blank).toByteArray().split(';')) {
        const qsizetype equals = fact.indexOf('=');
        if (equals < 0)
            continue;
        const QByteArray key = fact.left(equals).toLower();
        const QByteArray value = fact.mid(equals + 1);
        if (key == "type") {
            entry.kind = machineKind(value);
        } else if (key == "size") {
            entry.size = byteCount(value);
        } else if (key == "modify") {
            if (const QDateTime time = utcStamp(value); time.isValid()) {
                entry.modified = time;
                entry.precision = RemoteEntry::TimePrecision::Second;
            }
        }
    }
    return entry;
}
