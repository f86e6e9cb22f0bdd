#include "app/remotelisting.h"

#include "platform/ftp/ftpclient.h"

#include <QByteArrayView>
#include <QCollator>
#include <QLocale>
#include <QStringView>
#include <QTreeWidget>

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

namespace {

QCollator captionCollator()
{
    QCollator collator{QLocale()};
    collator.setCaseSensitivity(Qt::CaseSensitive);
    return collator;
}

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
    const QByteArrayView rawName = fieldOf(QByteArrayView(line), 8);
    const bool directory = line.startsWith('d');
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
    return directory ? QLatin1Char('[') + name + QLatin1Char(']') : name;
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

int CompareCaptions(const QString &a, const QString &b)
{
    // The collator follows the user's locale, which does not change while the list is shown;
    // making one is costly, so it is kept for as long as the locale stays.
    static QLocale locale;
    static QCollator collator = captionCollator();
    if (locale != QLocale()) {
        locale = QLocale();
        collator = captionCollator();
    }
    return collator.compare(a, b);
}

RemoteListItem::RemoteListItem(const QByteArray &line)
    : QTreeWidgetItem(Type)
    , m_line(line)
    , m_caption(captionOf(line))
{
    setFlags(flags() | Qt::ItemIsEditable);
}

QVariant RemoteListItem::data(int column, int role) const
{
    if ((role == Qt::DisplayRole || role == Qt::EditRole) && column >= 0 && column < 7) {
        if (column == 0)
            return m_caption;
        const QVariant stored = QTreeWidgetItem::data(column, role);
        if (stored.isValid())
            return stored;
        return ParseListLine(m_line).columns.at(column - 1);
    }
    return QTreeWidgetItem::data(column, role);
}

void RemoteListItem::setData(int column, int role, const QVariant &value)
{
    if (column == 0 && (role == Qt::DisplayRole || role == Qt::EditRole)) {
        const QString caption = value.toString();
        if (caption != m_caption) {
            m_caption = caption;
            m_edited = true;
            m_rank = -1;
        }
    }
    // The base keeps the value too and tells the list, which sorts the entry in again.
    QTreeWidgetItem::setData(column, role, value);
}

bool RemoteListItem::operator<(const QTreeWidgetItem &other) const
{
    const int column = treeWidget() ? treeWidget()->sortColumn() : 0;
    if (column == 0 && other.type() == Type) {
        const auto &item = static_cast<const RemoteListItem &>(other);
        if (m_rank >= 0 && item.m_rank >= 0)
            return m_rank < item.m_rank;
        return CompareCaptions(m_caption, item.m_caption) < 0;
    }
    return CompareCaptions(text(column), other.text(column)) < 0;
}

QByteArray RemoteListItem::rawName() const
{
    return m_edited ? QByteArray() : ListField(m_line, 8);
}

QList<QTreeWidgetItem *> RemoteListItem::sortedItems(const QList<QByteArray> &lines)
{
    std::vector<RemoteListItem *> items;
    items.reserve(lines.size());
    for (const QByteArray &line : lines)
        items.push_back(new RemoteListItem(line));

    const QCollator collator = captionCollator();
    std::stable_sort(items.begin(), items.end(), [&collator](const RemoteListItem *a, const RemoteListItem *b) {
        return collator.compare(a->m_caption, b->m_caption) < 0;
    });

    QList<QTreeWidgetItem *> result;
    result.reserve(qsizetype(items.size()));
    for (size_t i = 0; i < items.size(); ++i) {
        items[i]->m_rank = int(i);
        result.append(items[i]);
    }
    return result;
}
