#include "app/remotelistmodel.h"

#include "app/entrylines.h"
#include "app/remotelisting.h"
#include "platform/ftp/listing.h"
#include "platform/remote/remoteclient.h"

#include <algorithm>
#include <numeric>

namespace {
const char *const kColumnCaptions[RemoteListModel::ColumnCount] = {"Name", "Size", "Datum", "User", "root", "x", "Rechte"};
}

RemoteListModel::RemoteListModel(QObject *parent)
    : QAbstractTableModel(parent)
{
}

void RemoteListModel::setListing(const RemoteListing &listing)
{
    QList<Entry> entries;
    entries.reserve(listing.size());
    for (const RemoteEntry &entry : listing)
        entries.append(Entry{entry, EntryLine(entry), ListCaption(entry)});
    const QCollator collator = CaptionCollator();
    std::stable_sort(entries.begin(), entries.end(),
                     [&](const Entry &a, const Entry &b) { return before(a, b, collator); });
    beginResetModel();
    m_entries = std::move(entries);
    endResetModel();
}

void RemoteListModel::clear()
{
    beginResetModel();
    m_entries.clear();
    endResetModel();
}

RemoteListModel::Rows RemoteListModel::rows() const
{
    return Rows{m_entries, m_sortColumn, m_sortOrder};
}

void RemoteListModel::setRows(const Rows &rows)
{
    beginResetModel();
    m_entries = rows.entries;
    m_sortColumn = rows.sortColumn;
    m_sortOrder = rows.sortOrder;
    endResetModel();
}

QString RemoteListModel::caption(int row) const
{
    return m_entries.at(row).caption;
}

QByteArray RemoteListModel::rawName(int row) const
{
    const Entry &entry = m_entries.at(row);
    return entry.edited ? QByteArray() : ListedBytes(entry.entry);
}

const RemoteEntry &RemoteListModel::entry(int row) const
{
    return m_entries.at(row).entry;
}

QByteArray RemoteListModel::line(int row) const
{
    return m_entries.at(row).line;
}

bool RemoteListModel::isDir(int row) const
{
    return SplitDirMarker(caption(row)).isDir;
}

QString RemoteListModel::name(int row) const
{
    return SplitDirMarker(caption(row)).name;
}

bool RemoteListModel::isPlain(int row) const
{
    return IsPlainName(name(row));
}

QByteArray RemoteListModel::bytes(int row) const
{
    const QString text = name(row);
    const QByteArray raw = rawName(row);
    if (!raw.isNull() && remoteNameToText(raw) == text)
        return raw;
    return textToRemoteName(text);
}

int RemoteListModel::rowCount(const QModelIndex &parent) const
{
    return parent.isValid() ? 0 : int(m_entries.size());
}

int RemoteListModel::columnCount(const QModelIndex &parent) const
{
    return parent.isValid() ? 0 : ColumnCount;
}

QString RemoteListModel::text(const Entry &entry, int column) const
{
    if (column == 0)
        return entry.caption;
    return listLineColumns(entry.line).at(column - 1);
}

bool RemoteListModel::before(const Entry &a, const Entry &b, const QCollator &collator) const
{
    const int order = CompareCaptions(text(a, m_sortColumn), text(b, m_sortColumn), collator);
    return m_sortOrder == Qt::AscendingOrder ? order < 0 : order > 0;
}

QVariant RemoteListModel::data(const QModelIndex &index, int role) const
{
    if (!checkIndex(index, CheckIndexOption::IndexIsValid) || (role != Qt::DisplayRole && role != Qt::EditRole))
        return QVariant();
    return text(m_entries.at(index.row()), index.column());
}

bool RemoteListModel::setData(const QModelIndex &index, const QVariant &value, int role)
{
    if (!checkIndex(index, CheckIndexOption::IndexIsValid) || index.column() != 0 || role != Qt::EditRole)
        return false;
    const QString caption = value.toString();
    const int row = index.row();
    if (caption == m_entries.at(row).caption)
        return true;
    m_entries[row].caption = caption;
    m_entries[row].edited = true;
    emit dataChanged(index, index.siblingAtColumn(ColumnCount - 1));

    // The row goes where its new caption sorts among the others, after those it equals.
    Entry entry = m_entries.takeAt(row);
    const QCollator collator = CaptionCollator();
    const auto place = std::upper_bound(m_entries.cbegin(), m_entries.cend(), entry,
                                        [&](const Entry &a, const Entry &b) { return before(a, b, collator); });
    const int to = int(place - m_entries.cbegin());
    m_entries.insert(row, std::move(entry));
    if (to != row) {
        // Views count the destination before the row leaves its place.
        beginMoveRows(QModelIndex(), row, row, QModelIndex(), to > row ? to + 1 : to);
        m_entries.move(row, to);
        endMoveRows();
    }
    return true;
}

QVariant RemoteListModel::headerData(int section, Qt::Orientation orientation, int role) const
{
    if (orientation != Qt::Horizontal || role != Qt::DisplayRole || section < 0 || section >= ColumnCount)
        return QVariant();
    return QString::fromLatin1(kColumnCaptions[section]);
}

Qt::ItemFlags RemoteListModel::flags(const QModelIndex &index) const
{
    Qt::ItemFlags result = QAbstractTableModel::flags(index);
    if (index.isValid())
        result |= Qt::ItemNeverHasChildren | (index.column() == 0 ? Qt::ItemIsEditable : Qt::NoItemFlags);
    return result;
}

void RemoteListModel::sort(int column, Qt::SortOrder order)
{
    if (column < 0 || column >= ColumnCount)
        return;
    m_sortColumn = column;
    m_sortOrder = order;
    emit layoutAboutToBeChanged({}, QAbstractItemModel::VerticalSortHint);
    // A permutation is sorted, so that the selection and other persistent indexes follow
    // their rows.
    QList<int> permutation(m_entries.size());
    std::iota(permutation.begin(), permutation.end(), 0);
    const QCollator collator = CaptionCollator();
    std::stable_sort(permutation.begin(), permutation.end(),
                     [&](int a, int b) { return before(m_entries[a], m_entries[b], collator); });
    QList<Entry> sorted;
    sorted.reserve(m_entries.size());
    QList<int> newRow(m_entries.size());
    for (int i = 0; i < permutation.size(); ++i) {
        sorted.append(std::move(m_entries[permutation[i]]));
        newRow[permutation[i]] = i;
    }
    m_entries = std::move(sorted);
    const QModelIndexList from = persistentIndexList();
    QModelIndexList to;
    for (const QModelIndex &index : from)
        to.append(createIndex(newRow[index.row()], index.column()));
    changePersistentIndexList(from, to);
    emit layoutChanged({}, QAbstractItemModel::VerticalSortHint);
}
