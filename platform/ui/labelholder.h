#pragma once

#include <QWidget>

class QLabel;

// Holds a label whose text changes often, such as a status line that shows the speed of a
// transfer. A label asks its window for a new layout at every change of its text; held here,
// the request ends at this widget, which gives the label all of its own area. Its size hint is
// one line of the label's font, whatever the text: a long text is cut off instead of widening
// the window.
class LabelHolder : public QWidget
{
public:
    explicit LabelHolder(QLabel *label, QWidget *parent = nullptr);

    QLabel *label() const { return m_label; }

    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;

protected:
    void resizeEvent(QResizeEvent *event) override;

private:
    QLabel *m_label;
};
