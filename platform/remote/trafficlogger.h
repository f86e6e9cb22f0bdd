#pragma once

#include "platform/remote/remotelog.h"

#include <QByteArray>
#include <QObject>
#include <QString>

#include <atomic>
#include <functional>

// The traffic logger of a connection whose protocol is lines of text (FTP's control
// connection): "Verbunden.", "Erh.: " and "Gesendet: " per network piece, "Verbindung
// aufgehoben."; every CR LF shown as "<EOL>". Each line passes the log-item handler, which may
// change it, and then goes to the debug output channel (logging category quarn.protocol). It is
// the protocol log's, not a protocol's: the window's protocol log is one, whatever the session
// speaks.
class TrafficLogger : public QObject
{
    Q_OBJECT
public:
    explicit TrafficLogger(QObject *parent = nullptr);

    bool isActive() const;
    void setActive(bool active);

    // The handler that sees (and may change) every line before it goes to the debug output.
    std::function<void(QString &line)> onLogItem;

    // Called by the client whose traffic it logs; nothing happens while the logger is off.
    void connected();
    void received(const QByteArray &piece);
    void sent(const QByteArray &piece);
    void disconnected();

    // One event of the connection as it happened, before it is made a line.
    using Piece = RemoteLogEvent;
    // While set, the events go here as they happen instead of becoming lines at once: a client
    // working on another thread leaves them for the window, which makes their lines with
    // emitPiece() on its own thread, in order, when it shows them.
    std::function<void(Piece piece)> onPiece;
    // The piece's line, through the log-item handler and to the debug output (a Line as it is).
    void emitPiece(const Piece &piece);

private:
    void pass(Piece piece);
    void emitLine(QString line);
    std::atomic<bool> m_active = false; // switched by the window while a call logs on another thread
};
