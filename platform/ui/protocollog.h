#pragma once

#include <QListWidget>
#include <QStringList>
#include <QTimer>

// The protocol log: a list of text lines that only grows, the newest line selected and in view.
//
// A busy session adds several lines per command, hundreds per second. Each line shown on its own
// would cost an insert, a selection change and the accessibility events of both, and the
// accessibility bridge walks every line object it has handed out at each insert: a long walk
// then slowed down with every line it had already logged. So lines wait in a queue and go into
// the list together, at most once per frame, when the running operation ends (flush()), and
// whenever someone reads the list through this class. What the screen shows is never older
// than one frame, or, in a log of hundreds of thousands of lines, whose every insert costs
// milliseconds, ten times such an insert.
//
// Every line is one text line high and as wide as the widest line so far, so that long lines
// can still be scrolled to while an append stays cheap.
class ProtocolLog : public QListWidget
{
    Q_OBJECT
public:
    explicit ProtocolLog(QWidget *parent = nullptr);

    // Queues a line at the end of the log; it shows within a frame, selected.
    void addLine(const QString &text);
    // Puts the queued lines into the list now and selects the last one.
    void flush();

    // Reading the log sees every line added so far.
    int count() const;
    QListWidgetItem *item(int row) const;
    int currentRow() const;
    QList<QListWidgetItem *> findItems(const QString &text, Qt::MatchFlags flags) const;

private:
    void flushQueued() const;
    // At least as wide as the line's text, without laying the text out; tells whether every
    // character is a Latin-1 one of the log's own font.
    int widthBound(const QString &text, bool *latin1);

    void changeEvent(QEvent *event) override;

    QStringList m_queued;
    QTimer m_frame;
    int m_width = 0;                // the widest line so far, in pixels
    QList<qreal> m_advances;        // the advance of each Latin-1 character in the log's font
    qreal m_otherAdvance = 0;       // the most any other character may take
    int m_padding = 0;              // what a line adds to its text's width
    int m_flushesSinceRelease = 0; // batches whose selection the accessibility bridge still holds
};
