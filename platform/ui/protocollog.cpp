#include "platform/ui/protocollog.h"

#include "platform/ui/linedelegate.h"

#include <QAccessible>
#include <QAccessibleWidget>
#include <QClipboard>
#include <QGuiApplication>
#include <QHash>
#include <QKeyEvent>
#include <QLocale>
#include <QMouseEvent>
#include <QPainter>
#include <QPointer>
#include <QScrollBar>
#include <QStyleOptionViewItem>

#include <algorithm>
#include <cmath>
#include <utility>

namespace {

// About one frame: no screen would show the lines any sooner.
constexpr int kFrameMs = 16;

// A screen reader asks for an object for every line it was told was selected; after this many
// batches the log lets go of those it made.
constexpr int kBatchesBeforeRelease = 64;

QString droppedNotice(qint64 dropped)
{
    if (dropped == 1)
        return QStringLiteral("(1 ältere Zeile wurde entfernt)");
    // A German sentence, so German digit groups whatever the system's language.
    return QStringLiteral("(%1 ältere Zeilen wurden entfernt)").arg(QLocale(QLocale::German).toString(dropped));
}

} // namespace

// ---------------------------------------------------------------------------------------------
// What screen readers see: a list, its items the lines.

class ProtocolLog::AccessibleLine : public QAccessibleInterface
{
public:
    // Follows its line as older ones go and their rows move up; invalid once its line went.
    AccessibleLine(ProtocolLog *log, qint64 serial) : m_log(log), m_serial(serial) {}

    int row() const { return m_log ? m_log->rowOf(m_serial) : -1; }

    bool isValid() const override { return row() >= 0; }
    QObject *object() const override { return nullptr; }
    QWindow *window() const override { return m_log ? m_log->window()->windowHandle() : nullptr; }
    QAccessibleInterface *parent() const override { return QAccessible::queryAccessibleInterface(m_log); }
    QAccessibleInterface *child(int) const override { return nullptr; }
    int childCount() const override { return 0; }
    int indexOfChild(const QAccessibleInterface *) const override { return -1; }
    QAccessibleInterface *childAt(int, int) const override { return nullptr; }

    QString text(QAccessible::Text kind) const override
    {
        const int at = row();
        return kind == QAccessible::Name && at >= 0 ? m_log->shownLine(at) : QString();
    }
    void setText(QAccessible::Text, const QString &) override {}

    QRect rect() const override
    {
        const int at = row();
        if (at < 0)
            return QRect();
        const QRect line = m_log->lineRect(at);
        return QRect(m_log->viewport()->mapToGlobal(line.topLeft()), line.size());
    }

    QAccessible::Role role() const override { return QAccessible::ListItem; }

    QAccessible::State state() const override
    {
        QAccessible::State state;
        const int at = row();
        if (at < 0) {
            state.invalid = true;
            return state;
        }
        state.selectable = true;
        state.focusable = true;
        const bool current = at == m_log->m_current;
        state.selected = current;
        state.focused = current && m_log->hasFocus();
        const QRect line = m_log->lineRect(at);
        state.invisible = !m_log->isVisible() || !m_log->viewport()->rect().intersects(line);
        state.offscreen = state.invisible;
        return state;
    }

private:
    QPointer<ProtocolLog> m_log;
    qint64 m_serial;
};

class ProtocolLog::Accessible : public QAccessibleWidget
{
public:
    explicit Accessible(ProtocolLog *log) : QAccessibleWidget(log, QAccessible::List) {}
    ~Accessible() override { release(); }

    int childCount() const override { return log()->shownCount(); }

    QAccessibleInterface *child(int index) const override
    {
        if (index < 0 || index >= childCount())
            return nullptr;
        const qint64 serial = log()->serialOf(index);
        if (const auto known = m_lines.constFind(serial); known != m_lines.constEnd())
            if (QAccessibleInterface *line = QAccessible::accessibleInterface(*known))
                return line;
        auto *line = new AccessibleLine(log(), serial);
        m_lines.insert(serial, QAccessible::registerAccessibleInterface(line));
        return line;
    }

    int indexOfChild(const QAccessibleInterface *child) const override
    {
        if (!child || child->role() != QAccessible::ListItem || child->parent() != this)
            return -1;
        return static_cast<const AccessibleLine *>(child)->row();
    }

    QAccessibleInterface *childAt(int x, int y) const override
    {
        const int row = log()->lineAt(log()->viewport()->mapFromGlobal(QPoint(x, y)));
        return row >= 0 ? child(row) : nullptr;
    }

    // Lets go of the line objects made so far; a reader asks again for those it needs.
    void release()
    {
        for (const QAccessible::Id id : std::as_const(m_lines))
            if (QAccessible::accessibleInterface(id))
                QAccessible::deleteAccessibleInterface(id);
        m_lines.clear();
    }

private:
    ProtocolLog *log() const { return static_cast<ProtocolLog *>(widget()); }

    mutable QHash<qint64, QAccessible::Id> m_lines; // by the line's serial
};

// ---------------------------------------------------------------------------------------------
// The log

ProtocolLog::ProtocolLog(QWidget *parent)
    : QAbstractScrollArea(parent)
    , m_delegate(new LineDelegate(this))
{
    static const bool factoryInstalled = (QAccessible::installFactory(&ProtocolLog::accessibleFactory), true);
    Q_UNUSED(factoryInstalled);
    setFocusPolicy(Qt::StrongFocus);
    viewport()->setBackgroundRole(QPalette::Base);
    viewport()->setAutoFillBackground(true);
    m_frame.setSingleShot(true);
    m_frame.setInterval(kFrameMs);
    connect(&m_frame, &QTimer::timeout, this, &ProtocolLog::flush);
}

ProtocolLog::~ProtocolLog() = default;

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
    const QStringList batch = std::exchange(m_queued, {});

    // Lines that would go again at once are not measured.
    const QFontMetrics metrics = fontMetrics();
    for (qsizetype i = std::max<qsizetype>(0, batch.size() - m_maximumLines); i < batch.size(); ++i)
        widenTo(batch.at(i), metrics);
    m_lines.append(batch);
    if (m_lines.size() > m_maximumLines)
        dropOldest(m_lines.size() - m_maximumLines);
    updateScrollBars();
    select(shownCount() - 1, true);
    viewport()->update();

    if (QAccessible::isActive() && ++m_batchesSinceRelease >= kBatchesBeforeRelease) {
        m_batchesSinceRelease = 0;
        if (QAccessibleInterface *self = QAccessible::queryAccessibleInterface(this))
            static_cast<Accessible *>(self)->release();
    }
}

int ProtocolLog::count() const
{
    flushQueued();
    return shownCount();
}

QString ProtocolLog::line(int row) const
{
    flushQueued();
    return row >= 0 && row < shownCount() ? shownLine(row) : QString();
}

QStringList ProtocolLog::lines() const
{
    flushQueued();
    if (noticeRows() == 0)
        return m_lines;
    QStringList all;
    all.reserve(shownCount());
    all.append(m_notice);
    all.append(m_lines);
    return all;
}

int ProtocolLog::currentRow() const
{
    flushQueued();
    return m_current;
}

void ProtocolLog::setCurrentRow(int row)
{
    flushQueued();
    if (row >= 0 && row < shownCount())
        select(row, true);
}

void ProtocolLog::flushQueued() const
{
    if (!m_queued.isEmpty())
        const_cast<ProtocolLog *>(this)->flush();
}

void ProtocolLog::setMaximumLines(int lines)
{
    m_maximumLines = std::max(1, lines);
    if (m_lines.size() <= m_maximumLines)
        return;
    // The line that stands for those that went takes over the selection if the selected one went.
    if (!dropOldest(m_lines.size() - m_maximumLines))
        select(0, false);
    viewport()->update();
}

bool ProtocolLog::dropOldest(qsizetype lines)
{
    const int noticeBefore = noticeRows();
    // Qt's list lets items go at its front by moving its start, and reuses that room when its
    // end runs full, so this costs no more than the lines that go.
    m_lines.remove(0, lines);
    m_dropped += lines;
    m_notice = droppedNotice(m_dropped);
    widenTo(m_notice, fontMetrics());

    // Every row below moves up by this many; the view and the selection move with their lines.
    const int moved = int(lines) - (noticeRows() - noticeBefore);
    QScrollBar *bar = verticalScrollBar();
    const int top = bar->value() - moved;
    updateScrollBars();
    bar->setValue(std::max(0, top));
    if (m_current < 0)
        return true;
    if (m_current < noticeBefore)
        return true; // the line that says how many went stays selected in its row
    if (m_current - moved >= noticeRows()) {
        m_current -= moved;
        return true;
    }
    m_current = -1;
    return false;
}

const QString &ProtocolLog::shownLine(int row) const
{
    return row < noticeRows() ? m_notice : m_lines.at(row - noticeRows());
}

qint64 ProtocolLog::serialOf(int row) const
{
    return row < noticeRows() ? -1 : m_dropped + (row - noticeRows());
}

int ProtocolLog::rowOf(qint64 serial) const
{
    if (serial < 0)
        return noticeRows() > 0 ? 0 : -1;
    if (serial < m_dropped || serial - m_dropped >= m_lines.size())
        return -1;
    return int(serial - m_dropped) + noticeRows();
}

void ProtocolLog::select(int row, bool scrollIntoView)
{
    if (scrollIntoView) {
        QScrollBar *bar = verticalScrollBar();
        if (row < bar->value())
            bar->setValue(row);
        else if (row >= bar->value() + linesInView())
            bar->setValue(row - linesInView() + 1);
    }
    if (row == m_current)
        return;
    m_current = row;
    viewport()->update();
    emit currentRowChanged(row);
    if (QAccessible::isActive()) {
        QAccessibleEvent selection(this, QAccessible::Selection);
        selection.setChild(row);
        QAccessible::updateAccessibility(&selection);
        if (hasFocus()) {
            QAccessibleEvent focus(this, QAccessible::Focus);
            focus.setChild(row);
            QAccessible::updateAccessibility(&focus);
        }
    }
}

QStyleOptionViewItem ProtocolLog::lineOption(const QString &text) const
{
    QStyleOptionViewItem option;
    option.initFrom(this);
    option.widget = this;
    option.font = font();
    option.features = QStyleOptionViewItem::HasDisplay;
    option.displayAlignment = Qt::AlignLeft | Qt::AlignVCenter;
    option.textElideMode = Qt::ElideNone;
    option.viewItemPosition = QStyleOptionViewItem::OnlyOne;
    // The selected line is marked across its whole width where the style does so in lists.
    option.showDecorationSelected = style()->styleHint(QStyle::SH_ItemView_ShowDecorationSelected, nullptr, this);
    option.text = text;
    return option;
}

QSize ProtocolLog::lineSize(const QString &text) const
{
    const QStyleOptionViewItem option = lineOption(text);
    return style()->sizeFromContents(QStyle::CT_ItemViewItem, &option, QSize(), this);
}

int ProtocolLog::lineHeight() const
{
    if (m_lineHeight == 0)
        m_lineHeight = std::max(1, lineSize(QStringLiteral("Xg")).height());
    return m_lineHeight;
}

int ProtocolLog::linesInView() const
{
    return std::max(1, viewport()->height() / lineHeight());
}

QRect ProtocolLog::lineRect(int row) const
{
    return QRect(-horizontalScrollBar()->value(), (row - verticalScrollBar()->value()) * lineHeight(),
                 std::max(m_width, viewport()->width()), lineHeight());
}

int ProtocolLog::lineAt(const QPoint &point) const
{
    if (!viewport()->rect().contains(point))
        return -1;
    const int row = verticalScrollBar()->value() + point.y() / lineHeight();
    return row < shownCount() ? row : -1;
}

void ProtocolLog::updateScrollBars()
{
    const int inView = linesInView();
    verticalScrollBar()->setRange(0, std::max(0, shownCount() - inView));
    verticalScrollBar()->setPageStep(inView);
    verticalScrollBar()->setSingleStep(1);
    horizontalScrollBar()->setRange(0, std::max(0, m_width - viewport()->width()));
    horizontalScrollBar()->setPageStep(viewport()->width());
    horizontalScrollBar()->setSingleStep(std::max(1, fontMetrics().averageCharWidth() * 2));
}

void ProtocolLog::paintEvent(QPaintEvent *event)
{
    QPainter painter(viewport());
    QStyleOptionViewItem option = lineOption(QString());
    const QStyle::State state = option.state & ~(QStyle::State_HasFocus | QStyle::State_Selected | QStyle::State_MouseOver);

    const int height = lineHeight();
    const int first = verticalScrollBar()->value() + std::max(0, event->rect().top() / height);
    for (int row = first; row < shownCount(); ++row) {
        const QRect rect = lineRect(row);
        if (rect.top() > event->rect().bottom())
            break;
        option.rect = rect;
        option.text = shownLine(row);
        option.state = state;
        if (row == m_current) {
            option.state |= QStyle::State_Selected;
            if (hasFocus())
                option.state |= QStyle::State_HasFocus;
        }
        m_delegate->paintLine(&painter, option);
    }
}

void ProtocolLog::resizeEvent(QResizeEvent *event)
{
    QAbstractScrollArea::resizeEvent(event);
    updateScrollBars();
}

void ProtocolLog::scrollContentsBy(int, int)
{
    viewport()->update();
}

void ProtocolLog::keyPressEvent(QKeyEvent *event)
{
    flushQueued();
    // The selected line to the clipboard, as lists do.
    if (event->matches(QKeySequence::Copy)) {
        if (m_current >= 0)
            QGuiApplication::clipboard()->setText(shownLine(m_current));
        event->accept();
        return;
    }
    const int last = shownCount() - 1;
    int row = m_current;
    switch (event->key()) {
    case Qt::Key_Up:
        row = std::max(0, m_current - 1);
        break;
    case Qt::Key_Down:
        row = std::min(last, m_current + 1);
        break;
    case Qt::Key_PageUp:
        row = std::max(0, m_current - linesInView());
        break;
    case Qt::Key_PageDown:
        row = std::min(last, m_current + linesInView());
        break;
    case Qt::Key_Home:
        row = 0;
        break;
    case Qt::Key_End:
        row = last;
        break;
    case Qt::Key_Left:
        horizontalScrollBar()->triggerAction(QAbstractSlider::SliderSingleStepSub);
        return;
    case Qt::Key_Right:
        horizontalScrollBar()->triggerAction(QAbstractSlider::SliderSingleStepAdd);
        return;
    default:
        QAbstractScrollArea::keyPressEvent(event);
        return;
    }
    if (row >= 0)
        select(row, true);
    event->accept();
}

void ProtocolLog::mousePressEvent(QMouseEvent *event)
{
    const int row = lineAt(event->position().toPoint());
    if (row >= 0)
        select(row, false);
    QAbstractScrollArea::mousePressEvent(event);
}

void ProtocolLog::focusInEvent(QFocusEvent *event)
{
    QAbstractScrollArea::focusInEvent(event);
    viewport()->update();
}

void ProtocolLog::focusOutEvent(QFocusEvent *event)
{
    QAbstractScrollArea::focusOutEvent(event);
    viewport()->update();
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
        m_padding = lineSize(sample).width() - fontMetrics().horizontalAdvance(sample);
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

void ProtocolLog::widenTo(const QString &text, const QFontMetrics &metrics)
{
    // Only the widest line can widen the log, and laying out a line's text costs more than
    // anything else here. A line of Latin-1 characters counts as wide as the advances of its
    // characters added up: never less than its laid-out width (kerning only narrows a line),
    // at most a few pixels more. Only a line with other characters, which may come from a
    // fallback font, is laid out, and only when it might be the widest.
    bool latin1 = true;
    const int bound = widthBound(text, &latin1);
    if (bound + m_padding <= m_width)
        return;
    m_width = std::max(m_width, (latin1 ? bound : metrics.horizontalAdvance(text)) + m_padding);
}

void ProtocolLog::changeEvent(QEvent *event)
{
    if (event->type() == QEvent::FontChange || event->type() == QEvent::StyleChange) {
        m_advances.clear();
        m_lineHeight = 0;
        updateScrollBars();
    }
    QAbstractScrollArea::changeEvent(event);
}

QAccessibleInterface *ProtocolLog::accessibleFactory(const QString &className, QObject *object)
{
    if (className == QLatin1String("ProtocolLog") && object && object->isWidgetType())
        return new Accessible(static_cast<ProtocolLog *>(object));
    return nullptr;
}
