#pragma once

#include <QElapsedTimer>
#include <QObject>

// Keeps the window alive while a network call waits: pending window events are processed at
// least every idleTimeOut milliseconds and after each send. Painting may be coalesced.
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

private:
    int interval() const;

    int m_idleTimeOut = 50;
    bool m_active = true;
    QElapsedTimer m_sinceProcess;
};
