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

    // One event of the connection as it happened, before it is made a line.
    struct Piece
    {
        enum Kind { Connected, Received, Sent, Disconnected };
        Kind kind = Connected;
        QByteArray bytes;
    };
    // While set, the events go here as they happen instead of becoming lines at once: a client
    // working on another thread leaves them for the window, which makes their lines with
    // emitPiece() on its own thread, in order, when it shows them.
    std::function<void(Piece piece)> onPiece;
    // The piece's line, through the log-item handler and to the debug output.
    void emitPiece(const Piece &piece);

private:
    void pass(Piece piece);
    void emitLine(QString line);
    std::atomic<bool> m_active = false; // switched by the window while a call logs on another thread
};
