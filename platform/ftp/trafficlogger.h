#pragma once

#include <QByteArray>
#include <QObject>
#include <QString>

#include <atomic>
#include <functional>

// The traffic logger of the control connection: "Verbunden.", "Erh.: " and "Gesendet: " per
// network piece, "Verbindung aufgehoben."; every CR LF shown as "<EOL>". Each line passes the
// log-item handler, which may change it, and then goes to the debug output channel (logging
// category quarn.protocol).
class TrafficLogger : public QObject
{
    Q_OBJECT
public:
    explicit TrafficLogger(QObject *parent = nullptr);

    bool isActive() const;
    void setActive(bool active);

    // The handler that sees (and may change) every line before it goes to the debug output.
    std::function<void(QString &line)> onLogItem;

    // Called by the FTP client component; nothing happens while the logger is off.
    void connected();
    void received(const QByteArray &piece);
    void sent(const QByteArray &piece);
    void disconnected();

private:
    void emitLine(QString line);
    std::atomic<bool> m_active = false; // switched by the window while a call logs on another thread
};
