#pragma once

#include <QAbstractScrollArea>
#include <QStyleOptionViewItem>
#include <QList>
#include <QStringList>
#include <QTimer>

class LineDelegate;
class QAccessibleInterface;

// The protocol log: a list of text lines that only grows, the newest line selected and in view.
//
// A busy session adds several lines per command, hundreds or thousands per second, for hours. So
// an append costs the same however many lines came before: the log keeps its lines itself and
// draws only those in view, where a list view of Qt's lays out every line it holds again at each
// insert. Lines still wait in a queue and come in together at most once per frame, when the
// running operation ends (flush()), and whenever someone reads the log.
//
// A long session would still fill the memory, so the log keeps only the newest lines (100,000
// unless set otherwise); older ones go as new ones come, and one line at the top, updated as more
// go, says how many went. The lines in view stay where they are when older ones go.
//
// Every line is one text line high and as wide as the widest line so far, so that long lines
// can be scrolled to. The keyboard (arrows, page keys, Home, End) and the mouse select a line;
// Ctrl+C copies it.
// Screen readers see a list whose items are the lines, the selected one marked.
class ProtocolLog : public QAbstractScrollArea
{
    Q_OBJECT
public:
    explicit ProtocolLog(QWidget *parent = nullptr);
    ~ProtocolLog() override;

    // Queues a line at the end of the log; it shows within a frame, selected.
    void addLine(const QString &text);
    // Puts the queued lines into the log now and selects the last one.
    void flush();

    // How many of the newest lines the log keeps; lowering it lets the oldest go at once.
    static constexpr int kDefaultMaximumLines = 100'000;
    int maximumLines() const { return m_maximumLines; }
    void setMaximumLines(int lines);

    // Reading the log sees every line added so far that it still keeps, after the line that
    // tells how many older ones went, once some did.
    int count() const;
    QString line(int row) const;
    QStringList lines() const;
    int currentRow() const;
    void setCurrentRow(int row);

    // What the screen shows now, queued lines left out.
    int shownCount() const { return int(m_lines.size()) + noticeRows(); }
    int shownCurrentRow() const { return m_current; }
    // Where a shown line is drawn, in the viewport's coordinates.
    QRect lineRect(int row) const;
    // The shown line at a point of the viewport, -1 where there is none.
    int lineAt(const QPoint &point) const;

signals:
    // The selected line changed (by the keyboard, the mouse or a new line).
    void currentRowChanged(int row);

protected:
    void paintEvent(QPaintEvent *event) override;
    void resizeEvent(QResizeEvent *event) override;
    void scrollContentsBy(int dx, int dy) override;
    void keyPressEvent(QKeyEvent *event) override;
    void mousePressEvent(QMouseEvent *event) override;
    void changeEvent(QEvent *event) override;
    void focusInEvent(QFocusEvent *event) override;
    void focusOutEvent(QFocusEvent *event) override;

private:
    class Accessible;
    class AccessibleLine;
    static QAccessibleInterface *accessibleFactory(const QString &className, QObject *object);

    void flushQueued() const;
    // Lets the oldest lines go, keeping the rest where they are on the screen and the selection
    // on its line; false when the selected line went, which leaves none selected.
    bool dropOldest(qsizetype lines);
    // The line that tells how many went takes the first row once some did.
    int noticeRows() const { return m_dropped > 0 ? 1 : 0; }
    const QString &shownLine(int row) const;
    // A line's number among all lines ever added, which stays with it while its row changes as
    // older lines go; -1 stands for the line that tells how many went. rowOf() gives -1 for a
    // line that went.
    qint64 serialOf(int row) const;
    int rowOf(qint64 serial) const;
    void select(int row, bool scrollIntoView);
    void updateScrollBars();
    // How the style is told to draw a line, and the size it gives one.
    QStyleOptionViewItem lineOption(const QString &text) const;
    QSize lineSize(const QString &text) const;
    int lineHeight() const;
    int linesInView() const;
    // At least as wide as the line's text, without laying the text out; tells whether every
    // character is a Latin-1 one of the log's own font.
    int widthBound(const QString &text, bool *latin1);
    // Widens the log to the line if it is the widest so far.
    void widenTo(const QString &text, const QFontMetrics &metrics);

    QStringList m_lines;            // the lines kept, oldest first
    QStringList m_queued;
    int m_maximumLines = kDefaultMaximumLines;
    qint64 m_dropped = 0;           // how many older lines went so far
    QString m_notice;               // the line that says so
    int m_current = -1;
    QTimer m_frame;
    LineDelegate *m_delegate;
    int m_width = 0;                // the widest line so far, in pixels
    mutable int m_lineHeight = 0;   // measured once per font and style
    QList<qreal> m_advances;        // the advance of each Latin-1 character in the log's font
    qreal m_otherAdvance = 0;       // the most any other character may take
    int m_padding = 0;              // what a line adds to its text's width
    int m_batchesSinceRelease = 0;  // batches whose line objects screen readers may still hold
};
