/*
 * Puts a label inside a plain widget without a layout, so that changes of its text do not reach
 * the window; resizeEvent alone then keeps the label at the holder's size.
 */
#include "platform/ui/labelholder.h"

#include <QLabel>

LabelHolder::LabelHolder(QLabel *label, QWidget *parent)
    : QWidget(parent)
    , m_label(label)
{
    // Makes the holder the label's owner in Qt's object tree: the label is deleted with it.
    m_label->setParent(this);
    m_label->move(0, 0);
}

QSize LabelHolder::sizeHint() const
{
    const QMargins margins = m_label->contentsMargins();
    // Width 0 asks for no room on the text's behalf; the label's margin counts twice, above and
    // below.
    return QSize(0, m_label->fontMetrics().height() + margins.top() + margins.bottom() + 2 * m_label->margin());
}

QSize LabelHolder::minimumSizeHint() const
{
    return sizeHint();
}

void LabelHolder::resizeEvent(QResizeEvent *event)
{
    QWidget::resizeEvent(event);
    m_label->resize(size());
}
