#pragma once

#include <QElapsedTimer>
#include <QList>
#include <QObject>
#include <QPointer>
#include <QTimer>

// Paces the window's repaints while a job runs on the session's thread: the window's events run
// freely meanwhile, but a window repaints at most once per paint interval (16 ms, about one
// frame), however often its widgets change in between; what is held back is painted when the
// interval is over. Lives on the window's thread and knows nothing of the network.
class FramePacer : public QObject
{
    Q_OBJECT
public:
    explicit FramePacer(QObject *parent = nullptr);

    // The longest a frame of a running job may be put off: the window shows what the job
    // reached at least this often (milliseconds).
    int idleTimeOut() const { return m_idleTimeOut; }
    void setIdleTimeOut(int ms) { m_idleTimeOut = ms; }

    // A job on another thread works for the window: repaints are paced from now on. Asked
    // again at least every idleTimeOut while that job runs; pacing ends once it is no longer
    // asked.
    void hold() { m_sinceHold.start(); }

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    bool held() const;
    void paintHeldBack();

    int m_idleTimeOut = 50;
    QElapsedTimer m_sinceHold;  // since a running job last asked for paced repaints
    QElapsedTimer m_sincePaint; // since a window last repainted while a job ran
    QTimer m_paintTimer;
    QList<QPointer<QObject>> m_heldBack; // windows whose repaint waits for the interval's end
};
