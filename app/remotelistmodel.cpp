/*
 * Serves a remote directory listing to Qt's views as a flat table whose first column can be
 * edited. All rows and the current sort order live in one ListedEntries value, which the
 * accessors, data() and the editing and sorting code share. A new listing is put in order before
 * it replaces the old one, an edited caption moves its row to its sorted place, and a header sort
 * carries persistent indexes along. Each change is bracketed by the matching model signals.
 */
#include "app/remotelistmodel.h"

#include <utility>

namespace {
const char *const kColumnCaptions[RemoteListModel::ColumnCount] = {"Name", "Size", "Datum", "User", "root", "x", "Rechte"};
}

RemoteListModel::RemoteListModel(QObject *parent)
    : QAbstractTableModel(parent)
{
}

void RemoteListModel::setListing(const RemoteListing &listing)
{
    ListedEntries shown = ListedEntries::of(listing, m_shown.order);
    beginResetModel();
    m_shown = std::move(shown);
    endResetModel();
}

void RemoteListModel::clear()
{
    beginResetModel();
    // Only the entries go; the order stays in m_shown, so the next setListing() sorts by it.
    m_shown.entries.clear();
    endResetModel();
}

QString RemoteListModel::caption(int row) const
{
    return m_shown.at(row).caption;
}

QByteArray RemoteListModel::rawName(int row) const
{
    return m_shown.at(row).rawName();
}

// The reference points into the shown list: don't hold it across a new listing, an edit or a sort.
const RemoteEntry &RemoteListModel::entry(int row) const
{
    return m_shown.at(row).entry;
}

QByteArray RemoteListModel::line(int row) const
{
    return m_shown.at(row).line;
}

bool RemoteListModel::isDir(int row) const
{
    return m_shown.at(row).isDir();
}

QString RemoteListModel::name(int row) const
{
    return m_shown.at(row).name();
}

bool RemoteListModel::isPlain(int row) const
{
    return m_shown.at(row).isPlain();
}

QByteArray RemoteListModel::bytes(int row) const
{
    return m_shown.at(row).bytes();
}

int RemoteListModel::rowCount(const QModelIndex &parent) const
{
    return parent.isValid() ? 0 : m_shown.size();
}

int RemoteListModel::columnCount(const QModelIndex &parent) const
{
    return parent.isValid() ? 0 : ColumnCount;
}

QVariant RemoteListModel::data(const QModelIndex &index, int role) const
{
    if (!checkIndex(index, CheckIndexOption::IndexIsValid) || (role != Qt::DisplayRole && role != Qt::EditRole))
        return QVariant();
    return m_shown.at(index.row()).text(index.column());
}

bool RemoteListModel::setData(const QModelIndex &index, const QVariant &value, int role)
{
    if (!checkIndex(index, CheckIndexOption::IndexIsValid) || index.column() != 0 || role != Qt::EditRole)
        return false;
    const QString caption = value.toString();
    const int row = index.row();
    // An unchanged caption counts as success but neither marks the entry as edited nor moves it.
    if (caption == m_shown.at(row).caption)
        return true;
    m_shown.entries[row].caption = caption;
    m_shown.entries[row].edited = true;
    // Sent before the move, while index still names the edited row.
    emit dataChanged(index, index.siblingAtColumn(ColumnCount - 1));

    // The row goes where its new caption sorts among the others, after those it equals.
    const int to = m_shown.placeOf(row);
    if (to != row) {
        // Views count the destination before the row leaves its place.
        beginMoveRows(QModelIndex(), row, row, QModelIndex(), to > row ? to + 1 : to);
        // With row 2 and to 5, the views are told 6, but move() takes the final position 5.
        m_shown.entries.move(row, to);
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
    emit layoutAboutToBeChanged({}, QAbstractItemModel::VerticalSortHint);
    // The selection and other persistent indexes follow their rows.
    const QList<int> cameFrom = m_shown.sort(ListOrder{column, order});
    // cameFrom maps new rows to old ones; the indexes need the inverse. From {2, 0, 1} comes {1,
    // 2, 0}: old row 2 is now row 0.
    QList<int> newRow(cameFrom.size());
    for (int i = 0; i < cameFrom.size(); ++i)
        newRow[cameFrom[i]] = i;
    const QModelIndexList from = persistentIndexList();
    QModelIndexList to;
    for (const QModelIndex &index : from)
        to.append(createIndex(newRow[index.row()], index.column()));
    changePersistentIndexList(from, to);
    emit layoutChanged({}, QAbstractItemModel::VerticalSortHint);
}
