/*
 * Turns a connection's events into log lines. The four event methods each build a piece for
 * pass(), which hands it to onPiece or, where none is set, straight to emitPiece(). From there
 * emitLine() takes the line past onLogItem to the debug output. Only the event methods ask whether
 * the logger is active, so a piece queued earlier still becomes a line after switching off.
 */
#include "platform/remote/trafficlogger.h"

#include "platform/remote/remoteclient.h"

#include <QLoggingCategory>

Q_LOGGING_CATEGORY(quarnProtocol, "quarn.protocol")

namespace {
QString pieceText(const char *prefix, const QByteArray &piece)
{
    // Decoded piece by piece: one invalid UTF-8 byte turns the whole piece to Latin-1.
    QString text = remoteNameToText(piece);
    text.replace(QLatin1String("\r\n"), QLatin1String("<EOL>"));
    return QLatin1String(prefix) + text;
}
}

TrafficLogger::TrafficLogger(QObject *parent)
    : QObject(parent)
{
}

bool TrafficLogger::isActive() const
{
    return m_active;
}

void TrafficLogger::setActive(bool active)
{
    m_active = active;
}

void TrafficLogger::connected()
{
    if (m_active)
        pass({Piece::Connected, {}, {}});
}

void TrafficLogger::received(const QByteArray &piece)
{
    if (m_active)
        pass({Piece::Received, piece, {}});
}

void TrafficLogger::sent(const QByteArray &piece)
{
    if (m_active)
        pass({Piece::Sent, piece, {}});
}

void TrafficLogger::disconnected()
{
    if (m_active)
        pass({Piece::Disconnected, {}, {}});
}

void TrafficLogger::pass(Piece piece)
{
    if (onPiece)
        onPiece(std::move(piece));
    else
        emitPiece(piece);
}

void TrafficLogger::emitPiece(const Piece &piece)
{
    switch (piece.kind) {
    case Piece::Connected:
        emitLine(QStringLiteral("Verbunden."));
        break;
    case Piece::Received:
        emitLine(pieceText("Erh.: ", piece.bytes));
        break;
    case Piece::Sent:
        emitLine(pieceText("Gesendet: ", piece.bytes));
        break;
    case Piece::Disconnected:
        emitLine(QStringLiteral("Verbindung aufgehoben."));
        break;
    case Piece::Line:
        // Already a finished line, so it gets no prefix and no "<EOL>".
        emitLine(piece.line);
        break;
    }
}

void TrafficLogger::emitLine(QString line)
{
    if (onLogItem)
        onLogItem(line);
    qCDebug(quarnProtocol).noquote() << line;
}
