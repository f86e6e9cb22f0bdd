/*
 * Turns the server's extended passive reply into a port number, and our own address and port into
 * the active mode command; both work on text alone and keep no state.
 */
#include "platform/ftp/hostaddress.h"

#include "platform/error.h"

#include <QHostAddress>

quint16 extendedPassivePort(const QByteArray &replyLine)
{
    const auto invalid = [&] {
        return AppError(QStringLiteral("Ungültige Antwort des Servers: %1").arg(QString::fromLatin1(replyLine.left(200))));
    };
    const qsizetype open = replyLine.indexOf('(');
    // The shortest start that passes is six bytes, as "(|||1|", so the reads up to open + 3 stay
    // inside the reply.
    if (open < 0 || open + 6 > replyLine.size())
        throw invalid();
    // (<d><d><d><port><d>): the delimiter is any printable character but a digit.
    const char delimiter = replyLine.at(open + 1);
    if (delimiter < 33 || delimiter > 126 || (delimiter >= '0' && delimiter <= '9'))
        throw invalid();
    if (replyLine.at(open + 2) != delimiter || replyLine.at(open + 3) != delimiter)
        throw invalid();
    const qsizetype end = replyLine.indexOf(delimiter, open + 4);
    if (end < 0 || end + 1 >= replyLine.size() || replyLine.at(end + 1) != ')')
        throw invalid();
    // In "(|||6446|)" with open at 0, end is 8 and the four bytes from 4 are taken.
    const QByteArray digits = replyLine.mid(open + 4, end - open - 4);
    if (digits.isEmpty() || digits.size() > 5)
        throw invalid();
    // toInt alone would also accept a sign or blanks, as in "+6446".
    for (const char c : digits) {
        if (c < '0' || c > '9')
            throw invalid();
    }
    const int port = digits.toInt();
    if (port < 1 || port > 65535)
        throw invalid();
    return quint16(port);
}

QByteArray extendedPortCommand(const QHostAddress &address, quint16 port)
{
    QHostAddress plain = address;
    plain.setScopeId(QString()); // the interface name means nothing to the server
    const bool v6 = plain.protocol() == QAbstractSocket::IPv6Protocol;
    // The command is returned without a line end.
    return QByteArrayLiteral("EPRT |") + (v6 ? '2' : '1') + '|' + plain.toString().toLatin1() + '|'
        + QByteArray::number(port) + '|';
}
