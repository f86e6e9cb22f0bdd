#pragma once

#include <QByteArray>
#include <QByteArrayView>
#include <QList>
#include <QString>

// One reply of the control connection (RFC 959, 4.2): a line "ddd text", or a first line
// "ddd-text", any lines, and a last line "ddd text" with the same three digits.
struct FtpReply
{
    int code = 0;
    QList<QByteArray> lines; // as received, without their line ends; never empty

    const QByteArray &firstLine() const { return lines.first(); }
    const QByteArray &lastLine() const { return lines.last(); }
    // The last line, the one an error shows, as text.
    QString text() const;
    bool isFinal() const { return code >= 200; }
};

// Splits what arrives on a control connection into replies, whatever pieces it arrives in:
// the same bytes give the same replies however they are cut. A line ends at LF (a CR before it
// is dropped). Bounded, so that a server sending endless text costs no endless memory: a line
// of more than maxLine bytes before its LF (a CR counted), or a reply whose lines (without line
// ends) hold more than maxReply bytes, breaks the protocol, as does a line that does not begin
// as a reply must.
class FtpReplyReader
{
public:
    static constexpr qsizetype defaultMaxLine = 64 * 1024;
    static constexpr qsizetype defaultMaxReply = 1024 * 1024;

    explicit FtpReplyReader(qsizetype maxLine = defaultMaxLine, qsizetype maxReply = defaultMaxReply);

    // Adds a piece as it came from the network.
    void append(QByteArrayView piece);

    enum class Result { Incomplete, Reply, Broken };
    // Takes the next whole reply. Incomplete: more bytes are needed (what came is kept).
    // Broken: the server broke the protocol; error() says how, in the words the user sees, and
    // the reader stays broken until clear().
    Result next(FtpReply &reply);
    QString error() const { return m_error; }

    // A whole line waits to be taken.
    bool hasLine() const;
    // Nothing waits, not even part of a line or of a reply.
    bool isEmpty() const;
    // The bytes that came and are not taken yet (not counting lines of a reply begun).
    QByteArray pending() const;
    // Drops everything that came, and a broken state.
    void clear();

private:
    Result broken(QString error);

    qsizetype m_maxLine;
    qsizetype m_maxReply;
    QByteArray m_buffer;
    qsizetype m_at = 0;   // where the bytes not taken yet begin
    qsizetype m_scan = 0; // up to here no LF follows m_at
    FtpReply m_reply;     // a reply whose first lines are in
    QByteArray m_end;     // "ddd " that ends it; empty while no reply is begun
    qsizetype m_total = 0;
    QString m_error;
};

// The port of a 227 reply to PASV, "227 Entering Passive Mode (h1,h2,h3,h4,p1,p2)": the first
// six numbers of up to three digits after the code, separated by commas. Only the port is
// taken: the data connection goes to the control connection's peer, whatever address the reply
// names. Throws AppError "Ungültige Antwort des Servers: <line>" for a reply without such
// numbers, a number above 255 or port 0. (The 229 reply to EPSV is read by extendedPassivePort,
// platform/ftp/hostaddress.h.)
quint16 passivePort(const QByteArray &replyLine);

// The line of a positive final reply to a listing (LIST, MLSD) in which the server says that it
// could not read the directory after all, as received; empty when no line says so. Some servers
// answer an unreadable directory with an empty listing and 226 ("226 Transfer done (but failed
// to open directory)." of vsftpd, "226-Sorry, we were unable to read [.]" of pure-ftpd in a reply
// of several lines); taken as complete, it would be an empty directory. Only words that say a
// failure plainly count, so that no complete listing is ever taken for a failed one.
QByteArray listingFailureLine(const FtpReply &reply);
