/*
 * A read-only list view that passes every read and write of its lines to one string list model.
 */
#include "platform/ui/linelistbox.h"

#include <QStringListModel>

LineListBox::LineListBox(QWidget *parent)
    : QListView(parent)
    , m_model(new QStringListModel(this))
{
    setModel(m_model);
    // Qt then measures one row for all, so layout needn't measure each line.
    setUniformItemSizes(true);
    setEditTriggers(QAbstractItemView::NoEditTriggers);
}

int LineListBox::count() const
{
    return m_model->rowCount();
}

QString LineListBox::line(int row) const
{
    // The row must be within 0 to count() - 1.
    return m_model->stringList().at(row);
}

QStringList LineListBox::lines() const
{
    return m_model->stringList();
}

void LineListBox::setLines(QStringList lines)
{
    m_model->setStringList(std::move(lines));
}

void LineListBox::clear()
{
    m_model->setStringList({});
}
