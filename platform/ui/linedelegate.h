#pragma once

#include <QCache>
#include <QFont>
#include <QStaticText>
#include <QStyledItemDelegate>

// Paints cells that hold one line of plain text (no icon, no check box), as the style paints
// them, but keeps the laid-out text of what it painted: a list that is painted again every frame
// while its lines change now and then (the remote list and the log during a walk) then costs a
// look-up per cell instead of laying out every text again. A text too wide for its cell ends in
// an ellipsis, as the view's elide mode says.
class LineDelegate : public QStyledItemDelegate
{
public:
    using QStyledItemDelegate::QStyledItemDelegate;

    void paint(QPainter *painter, const QStyleOptionViewItem &option, const QModelIndex &index) const override;
    // Paints one line of plain text as a cell: option.text, in option.rect, with the option's
    // state (selected, focused, active).
    void paintLine(QPainter *painter, QStyleOptionViewItem option) const;

private:
    const QStaticText &laidOut(const QString &text, const QFontMetrics &metrics, int width,
                               Qt::TextElideMode elide) const;

    mutable QCache<QString, QStaticText> m_texts{4000};
    mutable QFont m_font;
};
