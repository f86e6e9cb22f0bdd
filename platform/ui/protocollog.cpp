#include "platform/ui/protocollog.h"

#include "platform/ui/linedelegate.h"

#include <QAccessible>
#include <QElapsedTimer>
#include <QStyledItemDelegate>

#include <algorithm>
#include <cmath>
#include <utility>

namespace {

// About one frame: no screen would show the lines any sooner.
constexpr int kFrameMs = 16;

// The log takes at most one part in this many of the time while lines come in.
constexpr int kShareOfTime = 10;

// The accessibility bridge keeps an object for every line it was told was selected, and walks
// all of them again at each insert. After this many batches the view tells it that its lines
// changed as a whole, and it lets them go.
constexpr int kBatchesBeforeRelease = 64;

// Every line as wide as the widest so far.
class LogLineDelegate : public LineDelegate
{
public:
    LogLineDelegate(QObject *parent, const int *width) : LineDelegate(parent), m_width(width) {}

    QSize sizeHint(const QStyleOptionViewItem &option, const QModelIndex &index) const override
    {
        QSize size = QStyledItemDelegate::sizeHint(option, index);
        size.setWidth(qMax(size.width(), *m_width));
        return size;
    }

    // The width a line of this text needs.
    int widthFor(QWidget *view, const QString &text) const
    {
        QStyleOptionViewItem option;
        option.initFrom(view);
        option.text = text;
        option.features |= QStyleOptionViewItem::HasDisplay;
        return QStyledItemDelegate::sizeHint(option, QModelIndex()).width();
    }

private:
    const int *m_width;
};

} // namespace

ProtocolLog::ProtocolLog(QWidget *parent)
    : QListWidget(parent)
{
    // With lines of their own heights the list would lay out every line again at each append.
    setUniformItemSizes(true);
    setItemDelegate(new LogLineDelegate(this, &m_width));
    m_frame.setSingleShot(true);
    m_frame.setInterval(kFrameMs);
    connect(&m_frame, &QTimer::timeout, this, &ProtocolLog::flush);
}

void ProtocolLog::addLine(const QString &text)
{
    m_queued.append(text);
    if (!m_frame.isActive())
        m_frame.start();
}

void ProtocolLog::flush()
{
    m_frame.stop();
    if (m_queued.isEmpty())
        return;
    const QStringList lines = std::exchange(m_queued, {});
    QElapsedTimer cost;
    cost.start();

    // Only the widest line can widen the list, and laying out a line's text costs more than
    // anything else here. A line of Latin-1 characters counts as wide as the advances of its
    // characters added up: never less than its laid-out width (kerning only narrows a line),
    // at most a few pixels more. Only a line with other characters, which may come from a
    // fallback font, is laid out, and only when it might be the widest.
    const QFontMetrics metrics = fontMetrics();
    int widest = m_width;
    for (const QString &line : lines) {
        bool latin1 = true;
        const int bound = widthBound(line, &latin1);
        if (bound + m_padding <= widest)
            continue;
        widest = std::max(widest, (latin1 ? bound : metrics.horizontalAdvance(line)) + m_padding);
    }
    QListWidget::addItems(lines);
    if (widest > m_width) {
        m_width = widest;
        doItemsLayout();
    }
    QListWidget::setCurrentRow(QListWidget::count() - 1);
    // The list lays out all its lines again at each insert. Once it holds hundreds of
    // thousands, a batch costs milliseconds; the batches then come less often, so that the log
    // never takes more than a tenth of the time.
    m_frame.setInterval(int(std::max<qint64>(kFrameMs, kShareOfTime * cost.elapsed())));

    if (QAccessible::isActive() && ++m_flushesSinceRelease >= kBatchesBeforeRelease) {
        m_flushesSinceRelease = 0;
        QAccessibleTableModelChangeEvent event(this, QAccessibleTableModelChangeEvent::ModelReset);
        QAccessible::updateAccessibility(&event);
    }
}

int ProtocolLog::widthBound(const QString &text, bool *latin1)
{
    if (m_advances.isEmpty()) {
        // Fractional advances: rounded ones would add up to less than a long line needs.
        const QFontMetricsF metrics(font());
        m_advances.resize(256);
        for (int c = 0; c < 256; ++c)
            m_advances[c] = metrics.horizontalAdvance(QChar(c));
        // Other characters may come from a fallback font with glyphs twice as wide as this one's.
        m_otherAdvance = 2 * metrics.maxWidth();
        const QString sample = QStringLiteral("x");
        m_padding = static_cast<LogLineDelegate *>(itemDelegate())->widthFor(this, sample) - fontMetrics().horizontalAdvance(sample);
    }
    qreal width = 0;
    for (const QChar c : text) {
        if (c.unicode() < 256) {
            width += m_advances[c.unicode()];
        } else {
            width += m_otherAdvance;
            *latin1 = false;
        }
    }
    return int(std::ceil(width));
}

void ProtocolLog::changeEvent(QEvent *event)
{
    if (event->type() == QEvent::FontChange || event->type() == QEvent::StyleChange)
        m_advances.clear();
    QListWidget::changeEvent(event);
}

void ProtocolLog::flushQueued() const
{
    if (!m_queued.isEmpty())
        const_cast<ProtocolLog *>(this)->flush();
}

int ProtocolLog::count() const
{
    flushQueued();
    return QListWidget::count();
}

QListWidgetItem *ProtocolLog::item(int row) const
{
    flushQueued();
    return QListWidget::item(row);
}

int ProtocolLog::currentRow() const
{
    flushQueued();
    return QListWidget::currentRow();
}

QList<QListWidgetItem *> ProtocolLog::findItems(const QString &text, Qt::MatchFlags flags) const
{
    flushQueued();
    return QListWidget::findItems(text, flags);
}
