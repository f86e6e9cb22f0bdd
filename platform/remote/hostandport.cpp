#include "platform/remote/hostandport.h"

#include "platform/error.h"

#include <QHostAddress>

namespace {

[[noreturn]] void badHost(const QString &text)
{
    throw AppError(QStringLiteral("Ungültiger Host: %1").arg(text));
}

quint16 parsePort(const QString &text)
{
    if (text.isEmpty() || text.size() > 10)
        throw AppError(QStringLiteral("Ungültiger Port: %1").arg(text));
    for (const QChar c : text) {
        if (c < QLatin1Char('0') || c > QLatin1Char('9'))
            throw AppError(QStringLiteral("Ungültiger Port: %1").arg(text));
    }
    const qulonglong value = text.toULongLong();
    if (value < 1 || value > 65535)
        throw AppError(QStringLiteral("Der Port muss zwischen 1 und 65535 liegen, nicht %1.").arg(text));
    return quint16(value);
}

// The zone of a scoped address ("fe80::1%eth0") names an interface: ASCII letters, digits, "-",
// "_" and ".". Anything else, a "]" above all, would not read back from "[address]:port".
bool isZone(QStringView zone)
{
    if (zone.isEmpty())
        return false;
    for (const QChar c : zone) {
        const char16_t u = c.unicode();
        const bool plain = (u >= u'a' && u <= u'z') || (u >= u'A' && u <= u'Z') || (u >= u'0' && u <= u'9')
                           || u == u'-' || u == u'_' || u == u'.';
        if (!plain)
            return false;
    }
    return true;
}

// Hexadecimal digits, colons, and the dots of an IPv4 tail ("::ffff:192.0.2.1"): the parser
// below would take a text that goes on after a NUL for the address before it.
bool isAddressText(QStringView text)
{
    for (const QChar c : text) {
        const char16_t u = c.unicode();
        const bool plain = (u >= u'0' && u <= u'9') || (u >= u'a' && u <= u'f') || (u >= u'A' && u <= u'F')
                           || u == u':' || u == u'.';
        if (!plain)
            return false;
    }
    return true;
}

bool isIPv6(const QString &text)
{
    const qsizetype percent = text.indexOf(QLatin1Char('%'));
    if (!isAddressText(QStringView(text).first(percent < 0 ? text.size() : percent)))
        return false;
    if (percent >= 0 && !isZone(QStringView(text).sliced(percent + 1)))
        return false;
    QHostAddress address;
    return address.setAddress(text) && address.protocol() == QAbstractSocket::IPv6Protocol;
}

// A host name (letters of any script, digits, "-", "_" and dots between labels) or an IPv4
// address; whatever the resolver would only reject later with a vaguer text is refused here.
bool isHostName(const QString &text)
{
    if (text.isEmpty() || text.startsWith(QLatin1Char('.')) || text.contains(QLatin1String("..")))
        return false;
    for (const QChar c : text) {
        if (!c.isLetterOrNumber() && c != QLatin1Char('-') && c != QLatin1Char('_') && c != QLatin1Char('.'))
            return false;
    }
    return true;
}

} // namespace

HostAndPort parseHostAndPort(const QString &typed, quint16 defaultPort)
{
    const QString text = typed.trimmed();
    HostAndPort result;
    result.port = defaultPort;
    // An address such as "ftp://host/dir" is no host, whatever its colon seems to say.
    if (text.contains(QLatin1Char('/')) || text.contains(QLatin1Char('@')))
        badHost(text);
    if (text.startsWith(QLatin1Char('['))) {
        const qsizetype close = text.indexOf(QLatin1Char(']'));
        if (close < 0)
            badHost(text);
        result.host = text.mid(1, close - 1);
        if (!isIPv6(result.host))
            badHost(text);
        const QString rest = text.mid(close + 1);
        if (rest.isEmpty())
            return result;
        if (!rest.startsWith(QLatin1Char(':')))
            badHost(text);
        result.port = parsePort(rest.mid(1));
        return result;
    }
    const qsizetype colons = text.count(QLatin1Char(':'));
    if (colons > 1) {
        // Without brackets, a text with several colons can only be an IPv6 address, and then it
        // holds no port.
        if (!isIPv6(text))
            badHost(text);
        result.host = text;
        return result;
    }
    result.host = text;
    if (colons == 1) {
        const qsizetype colon = text.indexOf(QLatin1Char(':'));
        result.host = text.left(colon);
        result.port = parsePort(text.mid(colon + 1));
    }
    if (!isHostName(result.host))
        badHost(text);
    return result;
}
