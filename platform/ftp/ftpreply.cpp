#include "platform/ftp/ftpreply.h"

#include "platform/error.h"
#include "platform/ftp/ftpclient.h"

#include <QRegularExpression>

namespace {

bool isDigit(char c)
{
    return c >= '0' && c <= '9';
}

QString invalidReplyText(const QByteArray &line)
{
    return QStringLiteral("Ungültige Antwort des Servers: %1").arg(remoteNameToText(line.left(200)));
}

} // namespace

QString FtpReply::text() const
{
    return remoteNameToText(lastLine());
}

FtpReplyReader::FtpReplyReader(qsizetype maxLine, qsizetype maxReply)
    : m_maxLine(maxLine)
    , m_maxReply(maxReply)
{
}

void FtpReplyReader::append(QByteArrayView piece)
{
    // What was taken goes once it is most of the buffer, so that taking many short lines does
    // not move the rest again and again.
    if (m_at > 0 && m_at * 2 >= m_buffer.size()) {
        m_buffer.remove(0, m_at);
        // m_scan is never below m_at, so it stays valid when both move back by the bytes removed.
        m_scan -= m_at;
        m_at = 0;
    }
    m_buffer.append(piece);
}

FtpReplyReader::Result FtpReplyReader::next(FtpReply &reply)
{
    if (!m_error.isEmpty())
        return Result::Broken;
    for (;;) {
        const qsizetype end = m_buffer.indexOf('\n', m_scan);
        if (end < 0) {
            // The next call searches only bytes appended after this point, so a long line arriving
            // in small pieces is not rescanned.
            m_scan = m_buffer.size();
            // Counted as a whole line would be, so that where the pieces are cut changes nothing.
            if (m_buffer.size() - m_at > m_maxLine)
                return broken(QStringLiteral("Die Antwortzeile des Servers ist zu lang."));
            return Result::Incomplete;
        }
        if (end - m_at > m_maxLine)
            return broken(QStringLiteral("Die Antwortzeile des Servers ist zu lang."));
        QByteArray line = m_buffer.mid(m_at, end - m_at);
        m_at = end + 1;
        m_scan = m_at;
        if (line.endsWith('\r'))
            line.chop(1);

        if (m_end.isEmpty()) {
            const bool valid = line.size() >= 3 && isDigit(line[0]) && isDigit(line[1]) && isDigit(line[2])
                && (line.size() == 3 || line[3] == ' ' || line[3] == '-');
            if (!valid)
                return broken(invalidReplyText(line));
            m_reply = FtpReply();
            m_reply.code = line.left(3).toInt();
            m_total = line.size();
            const bool single = line.size() < 4 || line[3] != '-';
            // After "220-Hello" this is "220 ": a later "220-more" or a bare "220" is ordinary
            // text and leaves the reply open.
            if (!single)
                m_end = line.left(3) + ' ';
            m_reply.lines.append(std::move(line));
            if (single) {
                reply = std::move(m_reply);
                return Result::Reply;
            }
            continue;
        }
        m_total += line.size();
        if (m_total > m_maxReply)
            return broken(QStringLiteral("Die Antwort des Servers ist zu lang."));
        const bool last = line.startsWith(m_end);
        m_reply.lines.append(std::move(line));
        if (last) {
            m_end.clear();
            reply = std::move(m_reply);
            return Result::Reply;
        }
    }
}

bool FtpReplyReader::hasLine() const
{
    // True promises one line, not a whole reply: next() may still return Incomplete.
    return m_buffer.indexOf('\n', m_scan) >= 0;
}

bool FtpReplyReader::isEmpty() const
{
    // Between the lines of a multi-line reply the buffer can be used up, so m_end must be empty
    // too.
    return m_at == m_buffer.size() && m_end.isEmpty();
}

QByteArray FtpReplyReader::pending() const
{
    return m_buffer.mid(m_at);
}

void FtpReplyReader::clear()
{
    m_buffer.clear();
    m_at = 0;
    m_scan = 0;
    m_reply = FtpReply();
    m_end.clear();
    m_total = 0;
    m_error.clear();
}

FtpReplyReader::Result FtpReplyReader::broken(QString error)
{
    m_error = std::move(error);
    return Result::Broken;
}

quint16 passivePort(const QByteArray &replyLine)
{
    static const QRegularExpression numbers(
        QStringLiteral("(\\d{1,3}),(\\d{1,3}),(\\d{1,3}),(\\d{1,3}),(\\d{1,3}),(\\d{1,3})"));
    // The code is skipped so that its digits cannot count as an address number.
    const QRegularExpressionMatch match = numbers.match(QString::fromLatin1(replyLine.mid(3)));
    if (match.hasMatch()) {
        const int high = match.captured(5).toInt();
        const int low = match.captured(6).toInt();
        // The pattern admits numbers up to 999, hence the range check. With "195,80" at the end
        // the port is 195 * 256 + 80 = 50000.
        if (high <= 255 && low <= 255 && (high | low) != 0)
            return quint16(high * 256 + low);
    }
    throw AppError(invalidReplyText(replyLine));
}

QByteArray listingFailureLine(const FtpReply &reply)
{
    // What servers write when the directory could not be read: vsftpd and pure-ftpd in their
    // 226 to an unreadable directory; the others in the refusals of pyftpdlib ("550 Permission
    // denied."), ProFTPD ("550 /dir: Permission denied"), IIS ("550 Access is denied.") and
    // FileZilla Server ("550 Could not open directory"), should such a text come with a 2xx.
    static const char *const failures[] = {
        "failed to open directory", "unable to read",   "could not open directory", "can't open directory",
        "cannot open directory",    "permission denied", "access is denied",
    };
    if (reply.code < 200 || reply.code >= 300)
        return QByteArray();
    for (const QByteArray &line : reply.lines) {
        const QByteArray lower = line.toLower();
        for (const char *failure : failures) {
            if (lower.contains(failure))
                return line;
        }
    }
    return QByteArray();
}
