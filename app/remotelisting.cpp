#include "app/remotelisting.h"

#include "platform/ftp/ftpclient.h"

#include <QByteArrayView>
#include <QStringView>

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
    // The fields are cut from the shown text, the name also from the bytes: blanks are the
    // same single byte in every encoding a name may come in, so both cuts agree.
    const QString text = remoteNameToText(line);
    QStringView rest(text);
    QStringView fields[8];
    for (int i = 0; i < 8; ++i) {
        fields[i] = cutAtBlank(rest);
        rest = skipField(rest);
    }

    RemoteListEntry entry;
    entry.rawName = fieldOf(QByteArrayView(line), 8).toByteArray();
    const QString name = remoteNameToText(entry.rawName);
    if (line.startsWith('d'))
        entry.caption = QLatin1Char('[') + name + QLatin1Char(']');
    else
        entry.caption = name;
    QString date;
    date.reserve(fields[6].size() + fields[5].size() + fields[7].size());
    date.append(fields[6]).append(fields[5]).append(fields[7]);
    entry.columns = {fields[4].toString(), date,
                     fields[3].toString(), fields[2].toString(),
                     fields[1].toString(), fields[0].toString()};
    return entry;
}
