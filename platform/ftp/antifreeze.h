#pragma once

#include <QElapsedTimer>
#include <QList>
#include <QObject>
#include <QPointer>
#include <QTimer>

// Keeps the window alive while a network call waits: pending window events are processed at
// least every idleTimeOut milliseconds and after each send. Painting is coalesced: while a call
// runs, a window repaints at most once per paint interval (16 ms, about one frame), however
// often its widgets change between two commands; what is held back is painted when the
// interval is over.
class AntiFreeze : public QObject
{
    Q_OBJECT
public:
    explicit AntiFreeze(QObject *parent = nullptr);

    int idleTimeOut() const { return m_idleTimeOut; }
    void setIdleTimeOut(int ms) { m_idleTimeOut = ms; }
    bool isActive() const { return m_active; }
    void setActive(bool active) { m_active = active; }

    // Processes pending window events now (nothing while inactive).
    void process();

    // During a busy transfer: processes pending window events when the last processing lies at
    // least one paint interval (16 ms, or idleTimeOut when that is shorter) back, so that a fast
    // transfer repaints about once a frame instead of once a block.
    void processIfDue();
    // How long a wait may block before events are due again; idleTimeOut at most.
    int msUntilDue() const;
    // A call on another thread works for the window (its events run freely meanwhile):
    // repaints stay paced as while a call of its own waits. Asked again at least every
    // idleTimeOut while that call runs.
    void hold() { m_sinceCall.start(); }

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    int interval() const;
    bool callRunning() const;
    void paintHeldBack();

    int m_idleTimeOut = 50;
    bool m_active = true;
    QElapsedTimer m_sinceProcess;
    QElapsedTimer m_sinceCall;  // since a network call last asked to keep the window alive
    QElapsedTimer m_sincePaint; // since a window last repainted while a call ran
    QTimer m_paintTimer;
    QList<QPointer<QObject>> m_heldBack; // windows whose repaint waits for the interval's end
};
