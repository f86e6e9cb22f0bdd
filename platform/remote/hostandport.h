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
