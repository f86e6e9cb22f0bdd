#include "platform/ftp/trafficlogger.h"

#include "platform/ftp/ftpclient.h"

#include <QLoggingCategory>

Q_LOGGING_CATEGORY(quarnProtocol, "quarn.protocol")

namespace {
QString pieceText(const char *prefix, const QByteArray &piece)
{
    QString text = remoteNameToText(piece);
    // Each piece is converted alone, so a CR LF split over two pieces is not replaced.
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
        emitLine(QStringLiteral("Verbunden."));
}

void TrafficLogger::received(const QByteArray &piece)
{
    if (m_active)
        emitLine(pieceText("Erh.: ", piece));
}

void TrafficLogger::sent(const QByteArray &piece)
{
    if (m_active)
        emitLine(pieceText("Gesendet: ", piece));
}

void TrafficLogger::disconnected()
{
    if (m_active)
        emitLine(QStringLiteral("Verbindung aufgehoben."));
}

void TrafficLogger::emitLine(QString line)
{
    if (onLogItem)
        onLogItem(line);
    // Without noquote() the stream would put the line in quotes and escape its special characters.
    qCDebug(quarnProtocol).noquote() << line;
}
