/*
 * Paints item views quickly by keeping the laid-out text of single-line items. paint sends items
 * with icons, check boxes, wrapping or line breaks to the base class; paintLine has the style draw
 * the rest of the item and places the text itself. laidOut supplies that text from m_texts, whose
 * entries are valid for m_font only, so paintLine must bring m_font up to date before it calls
 * laidOut.
 */
#include "platform/ui/linedelegate.h"

#include <QApplication>
#include <QPainter>

void LineDelegate::paint(QPainter *painter, const QStyleOptionViewItem &option, const QModelIndex &index) const
{
    QStyleOptionViewItem opt = option;
    initStyleOption(&opt, index);
    const bool plainLine = !(opt.features & (QStyleOptionViewItem::HasDecoration | QStyleOptionViewItem::HasCheckIndicator
                                             | QStyleOptionViewItem::WrapText))
        && !opt.text.contains(QChar::LineSeparator) && !opt.text.contains(u'\n');
    if (!plainLine) {
        // Gets the untouched option, since the base class fills in its own copy from the index.
        QStyledItemDelegate::paint(painter, option, index);
        return;
    }
    paintLine(painter, opt);
}

void LineDelegate::paintLine(QPainter *painter, QStyleOptionViewItem opt) const
{
    const QWidget *widget = opt.widget;
    QStyle *style = widget ? widget->style() : QApplication::style();

    // The panel, selection and focus as the style draws them, without the text.
    const QString text = opt.text;
    opt.text.clear();
    opt.features &= ~QStyleOptionViewItem::HasDisplay;
    style->drawControl(QStyle::CE_ItemViewItem, &opt, painter, widget);
    if (text.isEmpty())
        return;

    // The text where and in the colour the style puts it.
    const int margin = style->pixelMetric(QStyle::PM_FocusFrameHMargin, nullptr, widget) + 1;
    // With a focus margin of 2 the inset is 3 on either side, so an item 100 wide leaves 94 for
    // the text. Eliding, alignment and clipping all use this rectangle.
    const QRect textRect = opt.rect.adjusted(margin, 0, -margin, 0);
    const QPalette::ColorGroup group = !(opt.state & QStyle::State_Enabled) ? QPalette::Disabled
        : (opt.state & QStyle::State_Active)                                 ? QPalette::Normal
                                                                             : QPalette::Inactive;
    const QPalette::ColorRole role = (opt.state & QStyle::State_Selected) ? QPalette::HighlightedText : QPalette::Text;
    // The font is not part of the key, so texts laid out in the old font have to go when it
    // changes.
    if (opt.font != m_font) {
        m_texts.clear();
        m_font = opt.font;
    }
    const QStaticText &line = laidOut(text, opt.fontMetrics, textRect.width(), opt.textElideMode);
    const QSize size = line.size().toSize();
    const QRect placed = QStyle::alignedRect(opt.direction, QStyle::visualAlignment(opt.direction, opt.displayAlignment),
                                             size, textRect);
    // The painter goes on to other items; restore takes back the clip, font and pen. The clip
    // holds text that was not elided within its own item.
    painter->save();
    painter->setClipRect(textRect);
    painter->setFont(opt.font);
    painter->setPen(opt.palette.color(group, role));
    painter->drawStaticText(placed.topLeft(), line);
    painter->restore();
}

const QStaticText &LineDelegate::laidOut(const QString &text, const QFontMetrics &metrics, int width,
                                         Qt::TextElideMode elide) const
{
    // Width and elide mode belong to the key because they decide where a text is cut. Width 120
    // with ElideRight starts with "120", the separator and "1". Neither number can contain the
    // separator, so different combinations do not collide.
    const QString key = QString::number(width) + u'\x1f' + QString::number(int(elide)) + u'\x1f' + text;
    if (QStaticText *known = m_texts.object(key))
        return *known;
    const auto layOut = [this](const QString &shown) {
        auto *line = new QStaticText(shown);
        // Item text such as "<b>" is shown as written; by default QStaticText may take it for rich
        // text.
        line->setTextFormat(Qt::PlainText);
        // Prepared with the font paintLine sets on the painter; with another one the text would be
        // laid out again when drawn.
        line->prepare(QTransform(), m_font);
        return line;
    };
    // Laid out once, the text knows its width; only a text too wide is laid out again, cut.
    QStaticText *line = layOut(text);
    if (elide != Qt::ElideNone && line->size().width() > width) {
        delete line;
        line = layOut(metrics.elidedText(text, elide, width));
    }
    // Stored under the full text, not the cut one, so the next paint finds it without measuring
    // again. The caller draws from the reference at once, before m_texts can change.
    m_texts.insert(key, line);
    return *line;
}
