#include "app/remotelistview.h"

#include "app/remotelistmodel.h"

#include <QAccessible>
#include <QHeaderView>
#include <QResizeEvent>

#include "platform/ui/linedelegate.h"

namespace {

// Every row of the list is one line of text in the view's font. At each layout the view asks
// for the size of its first row, which lays out the text of all seven columns only to learn a
// height that no text changes; the height is measured once per font. Widths are measured in
// full when the view fits a column to its contents.
class RowDelegate : public LineDelegate
{
public:
    using LineDelegate::LineDelegate;

    bool measuringWidths = false;

    QSize sizeHint(const QStyleOptionViewItem &option, const QModelIndex &index) const override
    {
        if (measuringWidths)
            return QStyledItemDelegate::sizeHint(option, index);
        if (m_height < 0 || option.font != m_font) {
            m_font = option.font;
            QStyleOptionViewItem line = option;
            line.text = QStringLiteral("Xg");
            line.features |= QStyleOptionViewItem::HasDisplay;
            m_height = QStyledItemDelegate::sizeHint(line, QModelIndex()).height();
        }
        return QSize(0, m_height);
    }

private:
    mutable QFont m_font;
    mutable int m_height = -1;
};

} // namespace

RemoteListView::RemoteListView(RemoteListModel *model, QWidget *parent)
    : QTreeView(parent)
{
    setModel(model);
    setItemDelegate(new RowDelegate(this));
    // The columns never change: the header keeps a model of its own with the same captions, so
    // that a new listing does not reset it and measure its captions again.
    header()->setModel(new RemoteListModel(this));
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

    connect(header(), &QHeaderView::sectionResized, this, [this](int section, int, int size) {
        if (m_filling)
            return;
        if (section == 0)
            m_nameWidth = size;
        // Queued: the header is still busy with the resize that told of it.
        QMetaObject::invokeMethod(this, &RemoteListView::fillWithNameColumn, Qt::QueuedConnection);
    });
}

int RemoteListView::nameColumnWidth() const
{
    return m_nameWidth < 0 ? columnWidth(0) : m_nameWidth;
}

void RemoteListView::resizeEvent(QResizeEvent *event)
{
    QTreeView::resizeEvent(event);
    fillWithNameColumn();
}

void RemoteListView::fillWithNameColumn()
{
    if (m_nameWidth < 0)
        m_nameWidth = columnWidth(0);
    int others = 0;
    for (int column = 1; column < header()->count(); ++column)
        if (!header()->isSectionHidden(column))
            others += header()->sectionSize(column);
    const int width = qMax(m_nameWidth, viewport()->width() - others);
    if (header()->sectionSize(0) == width)
        return;
    m_filling = true;
    header()->resizeSection(0, width);
    m_filling = false;
}

void RemoteListView::reset()
{
    QTreeView::reset();
    if (!QAccessible::isActive())
        return;
    // Qt's AT-SPI bridge passes a table's model reset on to no screen reader, which then goes
    // on asking for the rows it read before, rows a shorter listing no longer has. A new child
    // is passed on as a change of the list's children, which makes the reader read the list
    // anew: announced once, for the first one, and not for every cell, however long the list.
    // The rows are laid out first, so that the reader counts the new ones.
    executeDelayedItemsLayout();
    QAccessibleEvent event(this, QAccessible::ObjectCreated);
    event.setChild(0);
    QAccessible::updateAccessibility(&event);
}

int RemoteListView::sizeHintForColumn(int column) const
{
    auto *delegate = static_cast<RowDelegate *>(itemDelegate());
    delegate->measuringWidths = true;
    const int width = QTreeView::sizeHintForColumn(column);
    delegate->measuringWidths = false;
    return width;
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
