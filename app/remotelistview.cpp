#include "app/remotelistview.h"

#include "app/remotelistmodel.h"

#include <QHeaderView>

RemoteListView::RemoteListView(RemoteListModel *model, QWidget *parent)
    : QTreeView(parent)
{
    setModel(model);
    setRootIsDecorated(false);
    setItemsExpandable(false);
    setUniformRowHeights(true);
    setAllColumnsShowFocus(true);
    setSelectionMode(QAbstractItemView::SingleSelection);
    setSelectionBehavior(QAbstractItemView::SelectRows);
    setEditTriggers(QAbstractItemView::SelectedClicked | QAbstractItemView::EditKeyPressed);
    // Always sorted by caption; the column headers do not re-sort.
    setSortingEnabled(true);
    sortByColumn(0, Qt::AscendingOrder);
    header()->setSectionsClickable(false);
    header()->setSortIndicatorShown(false);
    header()->setStretchLastSection(false);
    // The narrowest design column ("x", 22) must not be widened by the header's own minimum.
    header()->setMinimumSectionSize(8);
}

int RemoteListView::entryCount() const
{
    return model()->rowCount();
}

QString RemoteListView::caption(int row) const
{
    return model()->index(row, 0).data().toString();
}

int RemoteListView::findEntry(const QString &caption) const
{
    for (int row = 0; row < entryCount(); ++row)
        if (this->caption(row) == caption)
            return row;
    return -1;
}

void RemoteListView::selectEntry(int row)
{
    if (row < 0) {
        clearSelection();
        return;
    }
    setCurrentIndex(model()->index(row, 0));
}

int RemoteListView::selectedEntry() const
{
    const QModelIndexList rows = selectionModel()->selectedRows();
    return rows.isEmpty() ? -1 : rows.first().row();
}
