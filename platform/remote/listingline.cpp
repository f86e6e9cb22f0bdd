#include "platform/remote/listingline.h"

#include "platform/remote/remoteclient.h"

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

} // namespace

QString ListField(const QString &line, int n)
{
    return fieldOf(QStringView(line), n).toString();
}

QByteArray ListField(const QByteArray &line, int n)
{
    return fieldOf(QByteArrayView(line), n).toByteArray();
}

QByteArrayView listFieldView(QByteArrayView line, int n)
{
    return fieldOf(line, n);
}

bool isDecimalDigits(QByteArrayView text)
{
    return !text.isEmpty() && std::all_of(text.begin(), text.end(), isDigit);
}

std::optional<WindowsLine> windowsLine(QByteArrayView line)
{
    if (line.isEmpty() || !isDigit(line.front()))
        return std::nullopt;
    WindowsLine parsed;
    parsed.date = cutAtBlank(line);
    QByteArrayView rest = skipField(line);
    parsed.time = cutAtBlank(rest);
    rest = skipField(rest);
    const QByteArrayView sizeColumn = cutAtBlank(rest);
    parsed.directory = sizeColumn == "<DIR>";
    if (!isWindowsDate(parsed.date) || !isWindowsTime(parsed.time) || !(parsed.directory || isDecimalDigits(sizeColumn))
        || sizeColumn.size() == rest.size())
        return std::nullopt; // no blank after the size column, so no name either
    if (!parsed.directory)
        parsed.size = sizeColumn;
    parsed.name = skipField(rest);
    if (parsed.name.isEmpty())
        return std::nullopt;
    return parsed;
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
