#pragma once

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

    // Processes pending window events now.
    void process();

private:
    int m_idleTimeOut = 50;
    bool m_active = true;
};
