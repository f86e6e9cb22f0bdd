#pragma once

#include <QString>

// Where the host field points: a host name or numeric address, and a port.
struct HostAndPort
{
    QString host; // a name, an IPv4 address or an IPv6 address without brackets
    quint16 port = 21;

    bool operator==(const HostAndPort &) const = default;
};

// Reads what the user typed into a host field: "name", "name:port", an IPv6 literal
// ("2001:db8::1", "::1") or "[IPv6]:port" ("[::1]" alone is port 21 as well). Blanks around the
// text are ignored. Throws AppError with the text the user sees for anything else: an empty or
// malformed host ("Ungültiger Host: ..."), a port that is not a number ("Ungültiger Port: ...")
// or one outside 1-65535. Without a port, defaultPort (FTP's 21 unless given).
HostAndPort parseHostAndPort(const QString &text, quint16 defaultPort = 21);

class QByteArray;
class QHostAddress;

// Extended data connections (RFC 2428), used when the control connection runs over IPv6.
// The port of a 229 reply to EPSV: "229 Entering Extended Passive Mode (|||6446|)". Only the
// port is taken: the data connection goes to the control connection's peer, as with PASV.
// Throws AppError "Ungültige Antwort des Servers: <line>" for anything else.
quint16 extendedPassivePort(const QByteArray &replyLine);
// "EPRT |2|::1|6446|" (or |1| for an IPv4 address): where the server is to connect to in
// active mode.
QByteArray extendedPortCommand(const QHostAddress &address, quint16 port);
