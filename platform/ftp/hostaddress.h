#pragma once

#include "platform/remote/hostandport.h"

#include <QString>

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
