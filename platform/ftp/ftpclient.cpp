#include "platform/ftp/ftpclient.h"

#include "platform/error.h"
#include "platform/ftp/ftpreply.h"
#include "platform/ftp/ftptls.h"
#include "platform/ftp/hostaddress.h"
#include "platform/ftp/listing.h"
#include "platform/remote/trafficlogger.h"

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QDir>
#include <QEventLoop>
#include <QFile>
#include <QFileInfo>
#include <QHostAddress>
#include <QHostInfo>
#include <QSslSocket>
#include <QStringDecoder>
#include <QTcpServer>
#include <QThread>
#include <QTimer>

#include <algorithm>
#include <atomic>
#include <deque>
#include <memory>
#include <optional>

namespace {

// The server's no, as the error that carries its words and its code: the last line as it came
// is the text shown, and what follows its three digits (and the blank or hyphen after them) the
// server's words.
AppError refusal(const FtpReply &reply)
{
    return AppError(reply.text(), AppError::Kind::Refused, reply.code, remoteNameToText(reply.lastLine().mid(4)));
}


// Size of one block of a data connection: one read or one send, one work event.
constexpr qint64 blockSize = 32768;
// How much the socket layer of a data connection may hold unread: enough to take what the
// network has in one read, so that a fast transfer wakes up rarely, and still little memory.
constexpr qint64 dataReadBuffer = 32 * blockSize;
// Read and write sizes of the control connection.
constexpr qint64 controlReadSize = 8192;
constexpr qint64 controlWriteSize = 1024;
// Limits that keep a misbehaving server from growing our memory without end (those of a reply
// are the reply reader's).
constexpr qsizetype maxListing = 64 * 1024 * 1024;
// Lines of one listing: far beyond any real directory, and each line costs memory of its own
// beyond its bytes, so a listing of bare line ends must not pass on the byte limit alone.
constexpr qsizetype maxListingLines = 2 * 1000 * 1000;
// Text the server sends unasked between two commands (nothing, normally).
constexpr qsizetype maxUnsolicited = FtpReplyReader::defaultMaxReply;
constexpr int maxUnsolicitedPieces = 1000; // each one is a row of the protocol log
// Preliminary replies (1xx) before one final reply.
constexpr int maxPreliminary = 1000;
// How long the connect may take until the server's greeting is in.
constexpr int defaultConnectTimeout = 30 * 1000;
// How long the server may stay silent while we wait for it.
constexpr int defaultReplyTimeout = 30 * 1000;
// The most MDTMs modificationTimes() sends together: well within what the sockets on both
// ends hold of commands and replies.
constexpr qsizetype maxTimesBatch = 200;
// How long the server has to settle its replies after an abort.
constexpr int defaultAbortTimeout = 5 * 1000;

const QString notConnectedText = QStringLiteral("Nicht verbunden.");
const QString closedText = QStringLiteral("Die Verbindung wurde erfolgreich geschlossen.");
const QString busyText = QStringLiteral("Es läuft bereits ein Vorgang auf dieser Verbindung.");
const QString lineBreakText = QStringLiteral("Ungültiger Name: enthält einen Zeilenumbruch");
const QString unsolicitedText = QStringLiteral("Der Server sendet ungefragt zu viel Text.");
const QString noTlsText = QStringLiteral("Der Server bietet keine Verschlüsselung an.");
const QString refusedCertificateText = QStringLiteral("Das Zertifikat des Servers wurde nicht angenommen.");
const QString outOfOrderText =
    QStringLiteral("Der Server beantwortet gebündelte Befehle nicht der Reihe nach; es geht einzeln weiter.");

using Reply = FtpReply;

QString localPathText(const QString &path)
{
    return QDir::toNativeSeparators(path);
}

bool hasLineBreak(const QByteArray &bytes)
{
    return bytes.contains('\r') || bytes.contains('\n');
}

// A data connection is a TLS socket only when the session is encrypted; a plain one is a plain
// TCP socket, which spares every file the TLS socket's inner second socket and the signals it
// relays. The TLS socket hides flush() and abort() rather than overriding them: they go through
// here, so that a TLS data connection always gets its own.
std::unique_ptr<QTcpSocket> makeDataSocket(bool tls)
{
    if (tls)
        return std::make_unique<QSslSocket>();
    return std::make_unique<QTcpSocket>();
}

QSslSocket *tlsSocket(QTcpSocket *socket)
{
    return qobject_cast<QSslSocket *>(socket);
}

void flushSocket(QTcpSocket *socket)
{
    if (QSslSocket *secure = tlsSocket(socket))
        secure->flush();
    else
        socket->flush();
}

void abortSocket(QTcpSocket *socket)
{
    if (QSslSocket *secure = tlsSocket(socket))
        secure->abort();
    else
        socket->abort();
}

// Accepts the connection of a data channel in active mode: only from the server's address;
// anyone else is dropped at once.
class DataListener : public QTcpServer
{
public:
    QHostAddress allowed;
    bool tls = false; // the connection will carry TLS
    std::unique_ptr<QTcpSocket> accepted;
    int strangers = 0;

protected:
    void incomingConnection(qintptr descriptor) override
    {
        std::unique_ptr<QTcpSocket> socket = makeDataSocket(tls);
        if (!socket->setSocketDescriptor(descriptor))
            return;
        if (accepted || !socket->peerAddress().isEqual(allowed, QHostAddress::ConvertV4MappedToIPv4)) {
            ++strangers;
            abortSocket(socket.get());
            return;
        }
        accepted = std::move(socket);
    }
};

} // namespace

class FtpClient::Private
{
public:
    explicit Private(FtpClient *q)
        : q(q)
        , control(std::make_unique<QSslSocket>())
    {
        control->setReadBufferSize(controlReadSize);
    }

    FtpClient *q;

    QString host;
    quint16 port = 21;
    QString user;
    QString password;
    std::atomic<bool> passive = false; // may be set from another thread while a call runs
    QPointer<TrafficLogger> logger;
    TrafficLogger *ownLogger = nullptr; // setLogLine()'s, a child of the component
    TIdFTPTransferType transferType = ftBinary;
    QString system;
    Encryption encryption = Encryption::Plain;
    FtpClient::CertificateCheck certificateCheck;

    // The control connection lives as long as the component and is reopened by each connect,
    // so no nested handler can ever delete it under a waiting call.
    std::unique_ptr<QSslSocket> control;
    bool session = false; // a connect has begun and its close has not been reported yet
    std::atomic<bool> open = false; // what connected() answers, on any thread
    QHostAddress peer;
    QHostAddress local;
    QString peerText;
    FtpReplyReader replies; // what came on the control connection and is not taken yet
    // Replies the server still owes: the final reply of a transfer that ended early on our side,
    // and the answers to the ABORs sent (their number is the server's choice).
    bool transferOwed = false;
    int aborsPending = 0;
    bool busy = false;
    bool idleWatch = false; // setIdleWatch()
    int connectTimeout = defaultConnectTimeout;
    // 0: no limit. Either may be set from another thread while a call runs; it counts from the
    // next wait on.
    std::atomic<int> replyTimeout = defaultReplyTimeout;
    std::atomic<int> abortTimeout = defaultAbortTimeout;
    bool connecting = false; // connectAndLogin runs: an abort ends it
    QDeadlineTimer deadline{QDeadlineTimer::Forever};
    // The server's silence: restarted when a wait on the server begins and whenever a byte of
    // it comes or goes.
    QDeadlineTimer silence{QDeadlineTimer::Forever};
    int silenceLimit = 0; // the limit it was started with
    // Set by an abort while a call runs: by then the server has settled its replies, or the
    // connection is closed. Cleared when the call ends.
    QDeadlineTimer abortDeadline{QDeadlineTimer::Forever};
    // The session runs over TLS: the control connection is encrypted, and so is every data
    // connection (PROT P), whose server must show the certificate accepted for the session.
    bool tls = false;
    QSslCertificate serverCertificate;

    // The running transfer. Owned by the transfer's own frame; abort() and quit() only close them.
    QTcpSocket *data = nullptr;
    DataListener *listener = nullptr;
    bool transferring = false;
    bool aborted = false;
    bool moving = false; // between a transfer's work begin and its work end
    // The size the server gave for a name (SIZE), kept for a retrieval of that name until any
    // other command than the ones that set up that retrieval (TYPE, the data connection's) goes
    // out.
    QByteArray sizeName;
    qint64 sizeValue = -1;
    qint64 lastRetrieved = -1; // what lastRetrievedSize() answers
    bool lastCancelled = false; // what lastTransferCancelled() answers
    bool lastPutStarted = false; // what lastPutStarted() answers
    std::function<bool()> cancelCheck;
    // The server ended the data connection: closed it, or (TLS) sent its close notify and
    // waits for ours, which leaves the socket open.
    bool dataEnded = false;
    bool dataEncrypted = false; // the TLS handshake on the data connection is done

    // Pipelining: wanted unless switched off, and broken once the server has mishandled it
    // (then one command at a time until it is switched again).
    bool pipeliningWanted = true;
    std::atomic<bool> pipeliningBroken = false;
    // The commands sent together whose replies are still to be read, oldest first: each reply
    // belongs to the command at the front. Replies still owed when a call ends early are read
    // and dropped before the next command goes out.
    std::deque<QByteArray> owedReplies;
    // The name an "RNFR" just before has announced, and its reply's text when refused; only
    // for an "RNTO" sent next.
    QByteArray renameFrom;
    std::optional<AppError> renameFromRefusal;
    // The connection was closed because the server stayed silent or broke the protocol (not
    // because we quit): set by those, cleared when a batch's reply is awaited.
    bool serverFailed = false;
    // The data connection a batch made ready for the transfer right after it: the port the
    // server named (passive), or our listener the server was told of (active).
    bool readyPassive = false;
    std::optional<quint16> readyPort;
    std::unique_ptr<DataListener> readyListener;

    // --- between two steps of a wait

    // Does what another thread has asked for meanwhile (an abort, a quit, a cancel). Nothing
    // else runs inside a wait: the component's thread processes no events of its own there.
    void pump() { serveRequests(); }

    // --- abort and quit asked from another thread, done by the waiting call on its own

    enum Request { AbortRequest = 1, QuitRequest = 2 };
    std::atomic<int> requests = 0;

    void serveRequests()
    {
        const int asked = requests.exchange(0);
        if (asked & AbortRequest)
            q->abort();
        else if (moving && !aborted && cancelCheck && cancelCheck())
            q->abort();
        if (asked & QuitRequest)
            q->quit();
    }

    // True when the call comes from another thread than the component's: it is asked for,
    // and the component's own thread does it at the next step of its wait (50 ms at most).
    bool requestedFromOutside(Request request)
    {
        if (QThread::currentThread() == q->thread())
            return false;
        requests.fetch_or(request);
        return true;
    }

    // How long one wait may block: until a request from another thread is looked at again
    // (never a spin), and never beyond a time limit that runs.
    int slice() const
    {
        int ms = 50;
        for (const QDeadlineTimer *limit : {&deadline, &silence, &abortDeadline}) {
            if (!limit->isForever())
                ms = int(std::min<qint64>(ms, std::max<qint64>(1, limit->remainingTime())));
        }
        return ms;
    }

    // The connect's time limit: resolving, connecting and the greeting together.
    void checkDeadline() const
    {
        if (deadline.hasExpired())
            throw AppError(QStringLiteral("Zeitüberschreitung beim Verbinden mit %1.").arg(host));
    }

    // A wait on the server begins, or the server has just been heard from.
    void heard()
    {
        silenceLimit = replyTimeout;
        silence = silenceLimit > 0 ? QDeadlineTimer(silenceLimit) : QDeadlineTimer(QDeadlineTimer::Forever);
    }

    // Every wait on the server, at each of its steps: the connect's time limit, the abort's and
    // the server's silence.
    void checkLimits()
    {
        checkDeadline();
        if (abortDeadline.hasExpired())
            giveUp(QStringLiteral("Der Server hat den Abbruch nicht bestätigt; die Verbindung wurde geschlossen."),
                   notConnectedText);
        if (silence.hasExpired()) {
            serverFailed = true;
            giveUp(QStringLiteral("Der Server antwortet seit %1 nicht; die Verbindung wurde geschlossen.")
                       .arg(secondsText(silenceLimit)),
                   QStringLiteral("Der Server antwortet nicht."));
        }
    }

    // "30 Sekunden", "1 Sekunde", "0,3 Sekunden".
    static QString secondsText(int ms)
    {
        if (ms == 1000)
            return QStringLiteral("1 Sekunde");
        QString number = QString::number(ms / 1000.0, 'f', 3);
        while (number.endsWith(QLatin1Char('0')))
            number.chop(1);
        if (number.endsWith(QLatin1Char('.')))
            number.chop(1);
        return number.replace(QLatin1Char('.'), QLatin1Char(',')) + QStringLiteral(" Sekunden");
    }

    // The server keeps us waiting past a limit: say why, close the connection (data, then
    // control) and end the call.
    [[noreturn]] void giveUp(const QString &why, const QString &error)
    {
        emit q->status(RemoteStatus::Disconnecting, why);
        if (session) // unless a handler of the line has closed it already
            closeControl();
        throw AppError(error, AppError::Kind::TimedOut);
    }

    // The one way a call waits for what only the event loop moves on (a name lookup, a
    // connection being made): one slice in the event dispatcher, woken early by anything that
    // happens, then the requests from other threads, like every other wait of the component.
    // Not QEventLoop::exec(), which returns at once for good once the application has been
    // asked to quit.
    void waitEvents()
    {
        QTimer wakeUp;
        wakeUp.setSingleShot(true);
        wakeUp.start(slice());
        QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents | QEventLoop::ExcludeUserInputEvents);
        pump();
    }

    // Waits until the socket leaves its connecting states. A nested abort() or quit() closes the
    // socket, which ends the wait as well.
    void waitConnected(QAbstractSocket *socket)
    {
        heard();
        while (socket->state() == QAbstractSocket::HostLookupState
               || socket->state() == QAbstractSocket::ConnectingState) {
            checkLimits();
            waitEvents();
        }
    }

    QHostAddress resolve(const QString &name)
    {
        QHostInfo info;
        bool done = false;
        {
            // The answer goes to this object only: a lookup left behind (cancelled, timed out)
            // finds it gone and reports to nobody.
            QObject receiver;
            const int id = QHostInfo::lookupHost(name, &receiver, [&](const QHostInfo &result) {
                info = result;
                done = true;
            });
            try {
                while (!done) {
                    if (!session)
                        throw AppError(notConnectedText);
                    checkDeadline();
                    waitEvents();
                }
            } catch (...) {
                QHostInfo::abortHostLookup(id);
                throw;
            }
        }
        if (!session)
            throw AppError(notConnectedText);
        if (info.error() != QHostInfo::NoError)
            throw AppError(info.errorString());
        const QList<QHostAddress> addresses = info.addresses();
        // An IPv4 address comes first: over it data connections go by PASV and PORT, as always.
        for (const QHostAddress &address : addresses) {
            if (address.protocol() == QAbstractSocket::IPv4Protocol)
                return address;
        }
        if (!addresses.isEmpty())
            return addresses.first();
        throw AppError(info.errorString());
    }

    // --- closing

    void closeData()
    {
        if (data)
            abortSocket(data);
        if (listener)
            listener->close();
    }

    // Closes the control connection and reports it. A second call finds nothing open and only
    // gives the logger's line.
    void closeControl()
    {
        closeData();
        const bool report = session;
        session = false;
        open = false;
        replies.clear();
        transferOwed = false;
        aborsPending = 0;
        owedReplies.clear();
        dropReadyData();
        renameFrom.clear();
        abortDeadline = QDeadlineTimer(QDeadlineTimer::Forever);
        tls = false;
        serverCertificate = QSslCertificate();
        if (report) {
            emit q->status(RemoteStatus::Disconnecting,
                           QStringLiteral("Verbindung zu %1 wird getrennt.").arg(peerText));
            control->abort();
            emit q->status(RemoteStatus::Disconnected, QStringLiteral("Nicht verbunden."));
            emit q->disconnected();
        } else {
            control->abort();
        }
        if (logger)
            logger->disconnected();
    }

    void ensureOpen() const
    {
        if (!open)
            throw AppError(notConnectedText);
    }

    // The control connection broke (or the server closed it): close our side, report, throw.
    [[noreturn]] void controlLost()
    {
        ensureOpen(); // closed by a nested quit(): that was reported already
        QString text;
        switch (control->error()) {
        case QAbstractSocket::UnknownSocketError:
        case QAbstractSocket::SocketTimeoutError:
            text = closedText;
            break;
        default:
            text = control->errorString();
        }
        closeControl();
        throw ConnectionLostError(text);
    }

    // A server that breaks the protocol leaves the connection in no known state: close it.
    [[noreturn]] void protocolError(const QString &text)
    {
        serverFailed = true;
        closeControl();
        throw AppError(text);
    }

    // --- the control connection

    // Takes one piece from the control connection, as the socket delivers it. Requests from
    // other threads are served also while pieces keep coming.
    void readPiece()
    {
        heard();
        for (;;) {
            ensureOpen();
            if (control->bytesAvailable() > 0) {
                const QByteArray piece = control->read(controlReadSize);
                if (logger)
                    logger->received(piece);
                replies.append(piece);
                pump();
                return;
            }
            if (control->state() != QAbstractSocket::ConnectedState)
                controlLost();
            checkLimits();
            control->waitForReadyRead(slice());
            pump();
        }
    }

    // One reply: a line "ddd text", or "ddd-text" ... up to the line "ddd text".
    Reply readReply()
    {
        Reply reply;
        for (;;) {
            switch (replies.next(reply)) {
            case FtpReplyReader::Result::Reply:
                return reply;
            case FtpReplyReader::Result::Broken:
                protocolError(replies.error());
            case FtpReplyReader::Result::Incomplete:
                readPiece();
                break;
            }
        }
    }

    // The next final reply; preliminary replies (1xx) before it are passed over, but not
    // without end: a server that keeps sending them is sending text nobody asked for.
    Reply readFinalReply()
    {
        Reply reply;
        for (int preliminary = 0;; ++preliminary) {
            if (preliminary > maxPreliminary)
                protocolError(unsolicitedText);
            reply = readReply();
            if (reply.isFinal())
                return reply;
        }
    }

    // Reads the final reply of a transfer (when `owed`, or still owed from before) and, after
    // ABOR, everything the server answers to it; returns the transfer's reply. Servers differ in
    // how many replies follow an ABOR: 426 (or 450, 451) for the broken-off transfer and then
    // the answer to ABOR; the transfer's own 226 and then 225 or 226 when it was over; or a
    // single 225 or 226 for both (pure-ftpd). The first final reply is the transfer's; whether
    // another follows cannot be told from the codes, so a NOOP goes out, and everything up to
    // its 200 belongs to the ABOR.
    Reply settle(bool owed)
    {
        Reply result;
        if (owed || transferOwed) {
            transferOwed = true;
            result = readFinalReply();
            transferOwed = false;
        }
        while (!owedReplies.empty()) {
            readFinalReply();
            owedReplies.pop_front();
        }
        if (aborsPending > 0) {
            writeLine("NOOP");
            for (int answers = 0; readFinalReply().code != 200; ++answers) {
                if (answers > maxPreliminary)
                    protocolError(unsolicitedText);
            }
            aborsPending = 0;
            // The server has settled: the abort is over.
            abortDeadline = QDeadlineTimer(QDeadlineTimer::Forever);
        }
        return result;
    }

    // Reads what the server still owes from an abort or a broken transfer, and drops anything
    // else that came unasked, so that the next command reads its own reply.
    // A server that keeps sending is cut off once it has sent more than a reply may hold.
    void catchUp()
    {
        settle(false);
        qsizetype drained = replies.pending().size();
        for (int pieces = 0;; ++pieces) {
            replies.clear();
            if (drained > maxUnsolicited || pieces > maxUnsolicitedPieces)
                protocolError(unsolicitedText);
            if (control->bytesAvailable() == 0 && control->state() == QAbstractSocket::ConnectedState)
                control->waitForReadyRead(0);
            if (control->bytesAvailable() == 0)
                break;
            readPiece();
            drained += replies.pending().size();
        }
    }

    // What the logger is shown of the piece [at, at + size) of a line's bytes (line end
    // included) whose bytes from secretFrom on are secret (a password, when secretFrom >= 0):
    // every piece that holds any of the secret or of its line end shows "***" in its place,
    // and the line end goes with the piece that completes it. So no piece ever shows a byte of
    // the secret, however the line is cut, and each shows as it would, masked afterwards.
    static QByteArray loggedPiece(const QByteArray &bytes, qsizetype at, qsizetype size, qsizetype secretFrom)
    {
        if (secretFrom < 0 || at + size <= secretFrom)
            return bytes.mid(at, size);
        QByteArray shown = bytes.mid(at, std::max<qsizetype>(0, secretFrom - at)) + "***";
        if (at + size == bytes.size())
            shown += "\r\n";
        return shown;
    }

    // Sends one line on the control connection, as the socket takes it, and serves the requests
    // from other threads afterwards. With maskArgument, the logger sees "***" for everything
    // after the command's first blank.
    void writeLine(const QByteArray &line, bool maskArgument = false)
    {
        writeLines({line}, maskArgument);
    }

    // Lines sent together are written one after the other and the socket is flushed once, so
    // that they leave in as few packets as the network allows; the logger sees each line on its
    // own, in order, as if sent alone.
    void writeLines(const QList<QByteArray> &lines, bool maskArgument = false)
    {
        ensureOpen();
        for (const QByteArray &line : lines) {
            const QByteArray bytes = line + "\r\n";
            qsizetype secretFrom = -1;
            if (maskArgument) {
                const qsizetype blank = line.indexOf(' ');
                secretFrom = blank < 0 ? line.size() : blank + 1;
            }
            for (qsizetype at = 0; at < bytes.size(); at += controlWriteSize) {
                const qsizetype size = std::min<qsizetype>(controlWriteSize, bytes.size() - at);
                const QByteArray piece = bytes.mid(at, size);
                if (control->state() != QAbstractSocket::ConnectedState || control->write(piece) != piece.size())
                    controlLost();
                if (logger)
                    logger->sent(loggedPiece(bytes, at, size, secretFrom));
            }
        }
        // Straight into the socket when it has room (the usual case for a command line); the
        // wait below is only for a line the socket could not take at once.
        control->flush();
        heard();
        for (qint64 left = control->bytesToWrite(); left > 0;) {
            if (control->state() != QAbstractSocket::ConnectedState)
                controlLost();
            checkLimits();
            control->waitForBytesWritten(slice());
            pump();
            ensureOpen();
            const qint64 now = control->bytesToWrite();
            if (now < left)
                heard();
            left = now;
        }
        pump();
        ensureOpen();
    }

    void send(const QByteArray &line, bool maskArgument = false)
    {
        ensureOpen();
        catchUp();
        dropReadyData();
        renameFrom.clear();
        if (!keepsAnnouncedSize(line))
            sizeName.clear();
        writeLine(line, maskArgument);
    }

    // --- pipelining

    // The data connection made ready by a batch is for the transfer right after it only.
    void dropReadyData()
    {
        readyPort.reset();
        if (readyListener) {
            readyListener->close();
            readyListener.reset();
        }
    }

    // Sends the lines together; each is owed its reply, read by readOwed() in the same order.
    // A data connection made ready for them (readyDataLine()) stays.
    void sendTogether(const QList<QByteArray> &lines)
    {
        ensureOpen();
        catchUp();
        renameFrom.clear();
        for (const QByteArray &line : lines) {
            if (!keepsAnnouncedSize(line))
                sizeName.clear();
            owedReplies.push_back(line);
        }
        writeLines(lines);
    }

    // The reply owed to the oldest command of a batch. A positive reply that command never gets
    // is not its own: the server does not keep the order, and nothing it says can be paired
    // with a command any more. That, a connection the server drops and a server that stays
    // silent while replies are owed end pipelining for the session; the connection is closed
    // and the call fails as a lost connection, so that its step can go again one at a time.
    Reply readOwed(std::initializer_list<int> accepted)
    {
        Reply reply;
        serverFailed = false;
        try {
            reply = readFinalReply();
        } catch (const ConnectionLostError &) {
            pipeliningBroken = true;
            throw;
        } catch (const AppError &e) {
            if (open || !serverFailed)
                throw;
            pipeliningBroken = true;
            throw ConnectionLostError(e.text());
        }
        if (!owedReplies.empty())
            owedReplies.pop_front();
        if (reply.code < 400 && std::find(accepted.begin(), accepted.end(), reply.code) == accepted.end()) {
            pipeliningBroken = true;
            emit q->status(RemoteStatus::Disconnecting, outOfOrderText);
            closeControl();
            throw ConnectionLostError(outOfOrderText);
        }
        return reply;
    }

    // The line that makes the data connection of the next transfer ready within a batch: PASV
    // (EPSV) in passive mode, PORT (EPRT) on a listener opened for it in active mode. Empty when
    // the transfer has to make it itself (active mode over IPv6 without EPRT's peer).
    QByteArray readyDataLine()
    {
        dropReadyData();
        readyPassive = passive;
        if (readyPassive)
            return extendedDataCommands() ? QByteArrayLiteral("EPSV") : QByteArrayLiteral("PASV");
        if (!extendedDataCommands() && local.protocol() != QAbstractSocket::IPv4Protocol)
            return QByteArray();
        auto server = std::make_unique<DataListener>();
        server->allowed = peer;
        server->tls = tls;
        if (!server->listen(local, 0))
            return QByteArray();
        const QByteArray line = extendedDataCommands() ? extendedPortCommand(local, server->serverPort())
                                                       : portCommand(local, server->serverPort());
        readyListener = std::move(server);
        return line;
    }

    // The reply to readyDataLine()'s command. A refusal is not ours to report: the transfer
    // asks again and fails with its own reply.
    void readReadyData()
    {
        const int code = readyPassive ? (extendedDataCommands() ? 229 : 227) : 200;
        std::unique_ptr<DataListener> server = std::move(readyListener);
        const Reply reply = readOwed({code});
        // An abort meanwhile may have ended the server's side of it.
        if (reply.code != code || aborsPending > 0)
            return;
        if (!readyPassive) {
            readyListener = std::move(server);
            return;
        }
        readyPort = extendedDataCommands() ? extendedPassivePort(reply.lastLine()) : passivePort(reply.lastLine());
    }

    // The replies of "CWD", "TYPE" (when sent), "PWD" and the data connection's command (when
    // sent), in that order: the directory PWD names. The first refusal ends it, once all are in.
    QByteArray readEntered(bool typeSent, TIdFTPTransferType type, bool dataSent)
    {
        std::optional<AppError> refused;
        const Reply cwd = readOwed({250});
        if (cwd.code != 250)
            refused = refusal(cwd);
        if (typeSent) {
            const Reply reply = readOwed({200});
            if (reply.code == 200)
                transferType = type;
            else if (!refused)
                refused = refusal(reply);
        }
        const Reply pwd = readOwed({257});
        if (pwd.code != 257 && !refused)
            refused = refusal(pwd);
        if (dataSent)
            readReadyData();
        if (refused) {
            dropReadyData();
            throw *refused;
        }
        return quotedDir(pwd);
    }

    static QByteArray typeLine(TIdFTPTransferType type)
    {
        return type == ftBinary ? QByteArrayLiteral("type I") : QByteArrayLiteral("type A");
    }

    // The directory of a 257 reply: the text between its first two quotes.
    static QByteArray quotedDir(const Reply &reply)
    {
        const qsizetype first = reply.lastLine().indexOf('"');
        if (first < 0)
            return QByteArray();
        const qsizetype second = reply.lastLine().indexOf('"', first + 1);
        if (second < 0)
            return QByteArray();
        return reply.lastLine().mid(first + 1, second - first - 1);
    }

    static QByteArray portCommand(const QHostAddress &address, quint16 p)
    {
        const quint32 ip = address.toIPv4Address();
        return QByteArrayLiteral("PORT ") + QByteArray::number(ip >> 24) + ',' + QByteArray::number((ip >> 16) & 0xff)
            + ',' + QByteArray::number((ip >> 8) & 0xff) + ',' + QByteArray::number(ip & 0xff) + ','
            + QByteArray::number(p >> 8) + ',' + QByteArray::number(p & 0xff);
    }

    static bool keepsAnnouncedSize(const QByteArray &line)
    {
        const QByteArray verb = line.left(5).toUpper();
        for (const char *kept : {"TYPE ", "PASV", "EPSV", "PORT ", "EPRT ", "REST ", "RETR "}) {
            if (verb.startsWith(kept))
                return true;
        }
        return false;
    }

    // The size in the transfer reply of servers that tell it: "150 Opening BINARY mode data
    // connection for f (12582929 bytes)."; -1 when it tells none.
    static qint64 announcedInReply(const QByteArray &line)
    {
        const qsizetype end = line.lastIndexOf(" bytes)");
        if (end < 0)
            return -1;
        const qsizetype open = line.lastIndexOf('(', end);
        if (open < 0)
            return -1;
        bool ok = false;
        const qint64 value = line.mid(open + 1, end - open - 1).toLongLong(&ok);
        return ok && value >= 0 ? value : -1;
    }

    // The size a reply to "SIZE name" tells (-1: none), kept as the size announced for the name.
    qint64 takeSize(const QByteArray &name, const Reply &reply)
    {
        const qsizetype blank = reply.lastLine().indexOf(' ');
        if (reply.code != 213 || blank < 0)
            return -1;
        bool ok = false;
        const qint64 value = reply.lastLine().mid(blank + 1).trimmed().toLongLong(&ok);
        if (!ok || value < 0)
            return -1;
        sizeName = name;
        sizeValue = value;
        return value;
    }

    // The time of a reply to MDTM, in UTC: "213 YYYYMMDDHHMMSS", possibly with fractions of a
    // second after a full stop; invalid for any other reply.
    static QDateTime timeOf(const Reply &reply)
    {
        if (reply.code != 213)
            return QDateTime();
        const QByteArray stamp = reply.lastLine().mid(4).trimmed().left(14);
        QDateTime time = QDateTime::fromString(QString::fromLatin1(stamp), QStringLiteral("yyyyMMddHHmmss"));
        if (!time.isValid())
            return QDateTime();
        time.setTimeSpec(Qt::UTC);
        return time;
    }

    static QByteArray withArgument(const char *verb, const QByteArray &argument)
    {
        if (hasLineBreak(argument))
            throw AppError(lineBreakText);
        return QByteArray(verb) + ' ' + argument;
    }

    Reply command(const QByteArray &line, std::initializer_list<int> accepted, bool maskArgument = false)
    {
        send(line, maskArgument);
        Reply reply = readFinalReply();
        for (int code : accepted) {
            if (reply.code == code)
                return reply;
        }
        throw refusal(reply);
    }

    void sendType(TIdFTPTransferType type)
    {
        command(typeLine(type), {200});
    }

    // --- data connections

    enum class Kind { List, Retrieve, Store };

    struct Transfer
    {
        Kind kind;
        QByteArray command;
        QFile *file = nullptr;         // Retrieve: written; Store: read
        QByteArray *listing = nullptr; // List: the received text
        qint64 size = 0;               // Store: the file's size for work begin
        qint64 sent = 0;               // Store: the bytes sent
        qint64 received = 0;           // Retrieve, List: the bytes received
        qint64 announced = -1;         // Retrieve: the size the server told (SIZE or 150), or -1
        qint64 restartAt = 0;          // Retrieve, Store: the byte the transfer starts from (REST)
        qsizetype lines = 0;           // List: the lines begun so far
        bool afterCr = false;          // List: the last byte was a carriage return
        bool started = false;          // the server has taken the transfer command
        bool owesFinal = false;        // the server still owes the transfer command's final reply
    };

    // Over IPv6 data connections are negotiated by EPSV and EPRT (RFC 2428); over IPv4 by PASV
    // and PORT.
    bool extendedDataCommands() const { return peer.protocol() == QAbstractSocket::IPv6Protocol; }

    // Passive: the data connection goes to the control connection's peer, whatever address
    // the 227 reply names; only its port is taken (a 229 reply names none).
    std::unique_ptr<QTcpSocket> connectPassive()
    {
        quint16 dataPort = 0;
        if (readyPort && readyPassive && aborsPending == 0) {
            dataPort = *readyPort;
            readyPort.reset();
        } else {
            dataPort = extendedDataCommands() ? extendedPassivePort(command("EPSV", {229}).lastLine())
                                              : passivePort(command("PASV", {227}).lastLine());
        }
        std::unique_ptr<QTcpSocket> socket = makeDataSocket(tls);
        socket->setReadBufferSize(dataReadBuffer);
        data = socket.get();
        socket->connectToHost(peer, dataPort);
        waitConnected(socket.get());
        ensureOpen();
        if (aborted)
            return socket;
        if (socket->state() != QAbstractSocket::ConnectedState)
            throw AppError(socket->errorString());
        return socket;
    }

    // Active: listen on the control connection's local address and tell the server by PORT
    // (EPRT over IPv6).
    std::unique_ptr<DataListener> listenActive()
    {
        if (readyListener && !readyPassive && aborsPending == 0) {
            listener = readyListener.get();
            return std::move(readyListener);
        }
        dropReadyData();
        if (extendedDataCommands()) {
            auto server = std::make_unique<DataListener>();
            server->allowed = peer;
            server->tls = tls;
            if (!server->listen(local, 0))
                throw AppError(server->errorString());
            listener = server.get();
            command(extendedPortCommand(local, server->serverPort()), {200});
            return server;
        }
        if (local.protocol() != QAbstractSocket::IPv4Protocol)
            throw AppError(QStringLiteral("Der aktive Modus braucht eine IPv4-Verbindung; bitte den Passivmodus wählen."));
        auto server = std::make_unique<DataListener>();
        server->allowed = peer;
        server->tls = tls;
        if (!server->listen(local, 0))
            throw AppError(server->errorString());
        listener = server.get();
        command(portCommand(local, server->serverPort()), {200});
        return server;
    }

    // Waits for the server's data connection. A final reply that comes instead (the server
    // could not connect) ends the transfer with its text.
    std::unique_ptr<QTcpSocket> acceptActive(DataListener *server, Transfer &t)
    {
        heard();
        for (;;) {
            ensureOpen();
            if (aborted)
                return nullptr;
            // A connection that is there already comes first, before anything on the control
            // connection.
            server->waitForNewConnection(0);
            if (server->accepted)
                break;
            if (!replies.hasLine() && control->bytesAvailable() == 0 && control->state() == QAbstractSocket::ConnectedState)
                control->waitForReadyRead(0);
            if (replies.hasLine() || control->bytesAvailable() > 0 || control->state() != QAbstractSocket::ConnectedState) {
                const Reply reply = readReply();
                if (reply.isFinal()) {
                    t.owesFinal = false;
                    throw refusal(reply);
                }
                continue;
            }
            checkLimits();
            server->waitForNewConnection(std::min(slice(), 10));
            pump();
        }
        std::unique_ptr<QTcpSocket> socket = std::move(server->accepted);
        server->close();
        listener = nullptr;
        socket->setReadBufferSize(dataReadBuffer);
        return socket;
    }

    // Waits a slice for the data connection, then serves the requests from other threads.
    void waitData(bool forWrite)
    {
        if (data->state() == QAbstractSocket::ConnectedState) {
            if (forWrite) {
                data->waitForBytesWritten(slice());
            } else {
                // QSslSocket decrypts what its socket has taken in only when told to (its read()
                // merely posts that to the event loop). Waiting before that would find the
                // socket's buffer full and nothing it may read: a spin until the slice is over.
                if (tls && data->bytesAvailable() == 0)
                    flushSocket(data);
                if (data->bytesAvailable() == 0)
                    data->waitForReadyRead(slice());
            }
        }
        pump();
    }

    // Counts the lines a block of the listing begins, by the rules list() cuts them with.
    static void countLines(Transfer &t, const char *bytes, qint64 n)
    {
        for (qint64 i = 0; i < n; ++i) {
            const char c = bytes[i];
            if (c == '\n' && t.afterCr) {
                t.afterCr = false;
                continue; // the second half of CR LF
            }
            t.afterCr = c == '\r';
            if (c == '\r' || c == '\n')
                ++t.lines;
        }
    }

    void receive(Transfer &t)
    {
        QByteArray buffer(blockSize, Qt::Uninitialized);
        qint64 total = 0;
        heard();
        for (;;) {
            if (aborted || !open)
                return;
            const qint64 n = data->read(buffer.data(), blockSize);
            if (n > 0) {
                if (t.kind == Kind::List) {
                    if (t.listing->size() + n > maxListing)
                        throw AppError(QStringLiteral("Die Verzeichnisliste des Servers ist zu groß."));
                    countLines(t, buffer.constData(), n);
                    if (t.lines > maxListingLines)
                        throw AppError(QStringLiteral("Die Verzeichnisliste des Servers hat zu viele Zeilen."));
                    t.listing->append(buffer.constData(), n);
                } else if (t.file->write(buffer.constData(), n) != n) {
                    throw AppError(QStringLiteral("Datei %1 kann nicht geschrieben werden").arg(localPathText(t.file->fileName())));
                }
                total += n;
                t.received = total;
                heard();
                emit q->work(wmRead, t.restartAt + total);
                pump();
                continue;
            }
            if ((dataEnded || data->state() != QAbstractSocket::ConnectedState) && data->bytesAvailable() == 0) {
                // The server closed the data connection: all data is in, unless TLS never
                // started on it, and then nothing is.
                if (tls && !dataEncrypted)
                    dataTlsFailed();
                return;
            }
            checkLimits();
            waitData(false);
        }
    }

    // Returns false when the abort came before the end of the file.
    bool sendFile(Transfer &t)
    {
        QByteArray buffer(blockSize, Qt::Uninitialized);
        qint64 total = 0;
        for (;;) {
            const qint64 n = t.file->read(buffer.data(), blockSize);
            if (n < 0)
                throw AppError(QStringLiteral("Datei %1 kann nicht gelesen werden").arg(localPathText(t.file->fileName())));
            if (n == 0)
                return true;
            if (aborted || !open)
                return false;
            if (data->state() != QAbstractSocket::ConnectedState || data->write(buffer.constData(), n) != n)
                dataBroken(t);
            // Straight into the socket when it has room; otherwise wait until it takes the block,
            // so that the work event counts only what has really been sent.
            flushSocket(data);
            const QSslSocket *secure = tlsSocket(data);
            const auto unsent = [&] { return data->bytesToWrite() + (secure ? secure->encryptedBytesToWrite() : 0); };
            heard();
            for (qint64 left = unsent(); left > 0;) {
                if (data->state() != QAbstractSocket::ConnectedState)
                    dataBroken(t);
                checkLimits();
                waitData(true);
                if (aborted || !open)
                    return false;
                const qint64 now = unsent();
                if (now < left)
                    heard(); // the server takes the data, however slowly
                left = now;
            }
            total += n;
            t.sent = total;
            emit q->work(wmWrite, t.restartAt + total);
            pump();
        }
    }

    // The server closed the data connection of a store: its final reply says why.
    [[noreturn]] void dataBroken(Transfer &t)
    {
        const QString text = data->errorString();
        abortSocket(data);
        t.owesFinal = false;
        const Reply reply = settle(true);
        throw ConnectionLostError(reply.code >= 400 ? reply.text() : text);
    }

    // TLS could not be set up on the data connection (the server refused our session, or shows
    // another certificate than the control connection).
    [[noreturn]] void dataTlsFailed()
    {
        const QString text = QStringLiteral("TLS-Aufbau der Datenverbindung fehlgeschlagen: %1").arg(data->errorString());
        abortSocket(data);
        throw AppError(text);
    }

    // Protects a data connection that has just been made: TLS in client mode, resuming the
    // control connection's session, from the same server as the control connection.
    void prepareData(QTcpSocket *plain)
    {
        dataEnded = false;
        dataEncrypted = false;
        QObject::connect(plain, &QAbstractSocket::errorOccurred, plain, [this](QAbstractSocket::SocketError error) {
            if (error == QAbstractSocket::RemoteHostClosedError)
                dataEnded = true;
        });
        QSslSocket *socket = tlsSocket(plain);
        if (!tls || !socket)
            return;
        QObject::connect(socket, &QSslSocket::encrypted, socket, [this] { dataEncrypted = true; });
        const QSslCertificate expected = serverCertificate;
        QObject::connect(socket, &QSslSocket::sslErrors, socket, [socket, expected](const QList<QSslError> &) {
            if (socket->peerCertificate() == expected)
                socket->ignoreSslErrors();
        });
        startDataTls(*socket, *control, host);
    }

    // Ends a data connection that is still open. Over TLS the close notify and the last
    // encrypted bytes go out first: servers (vsftpd) answer the transfer only once they have
    // them, and they are the proof that an upload is complete.
    void endData(bool upload)
    {
        std::unique_ptr<HeldConnection> held;
        if (tls && upload && data->state() == QAbstractSocket::ConnectedState) {
            // An empty upload ends before TLS has even begun: the handshake comes first.
            heard();
            while (!dataEncrypted && data->state() == QAbstractSocket::ConnectedState && open && !aborted) {
                checkLimits();
                waitData(false);
            }
            // What the server may still send (a TLS 1.3 session ticket, its own close notify)
            // is read off the held connection below, so that our close cannot turn into a reset.
            held = std::make_unique<HeldConnection>(*tlsSocket(data));
        }
        if (data->state() == QAbstractSocket::ConnectedState) {
            data->disconnectFromHost();
            heard();
            while (tls && data->state() != QAbstractSocket::UnconnectedState && open && !aborted) {
                checkLimits();
                data->waitForDisconnected(slice());
                pump();
            }
        }
        abortSocket(data);
        if (!held || !open || aborted)
            return;
        held->endWriting();
        // Until the server closes its side. Its reply to the transfer says as much: once that is
        // in, the server is done with the connection whether it closed it or not. A server that
        // does neither is silent.
        heard();
        while (open && !aborted && !held->drained() && !replies.hasLine() && control->bytesAvailable() == 0) {
            checkLimits();
            if (held->wait(slice(), control->socketDescriptor()))
                break;
            pump();
        }
    }

    // Explicit TLS on the control connection, right after the greeting. Returns false when the
    // server refuses it and the choice lets the session go on in plain FTP.
    bool startTls()
    {
        send("AUTH TLS");
        const Reply reply = readFinalReply();
        if (reply.code >= 400 && reply.code < 600) {
            if (encryption == Encryption::TlsRequired)
                throw AppError(noTlsText);
            emit q->status(RemoteStatus::Unencrypted,
                           QStringLiteral("Der Server bietet keine Verschlüsselung an; die Verbindung ist unverschlüsselt."));
            return false;
        }
        if (reply.code != 234)
            throw refusal(reply);
        // Plain text after the 234 would be taken as part of the handshake, or lost.
        if (!replies.isEmpty())
            protocolError(QStringLiteral("Ungültige Antwort des Servers: %1").arg(remoteNameToText(replies.pending().left(200))));

        QList<QSslError> errors;
        control->setSslConfiguration(controlTlsConfiguration());
        control->setPeerVerifyName(host);
        // Qt's verdict is taken down and the handshake goes on; the user decides below, before
        // anything is sent over the new channel.
        const QMetaObject::Connection verdict =
            QObject::connect(control.get(), &QSslSocket::sslErrors, control.get(), [&](const QList<QSslError> &found) {
                errors = found;
                control->ignoreSslErrors();
            });
        struct Disconnect
        {
            QMetaObject::Connection c;
            ~Disconnect() { QObject::disconnect(c); }
        } disconnectVerdict{verdict};
        control->startClientEncryption();
        heard();
        while (!control->isEncrypted()) {
            ensureOpen();
            if (control->state() != QAbstractSocket::ConnectedState || control->error() == QAbstractSocket::RemoteHostClosedError) {
                if (control->error() == QAbstractSocket::RemoteHostClosedError || control->error() == QAbstractSocket::UnknownSocketError)
                    throw AppError(QStringLiteral("Der Server hat die Verbindung während des TLS-Aufbaus geschlossen."));
                throw AppError(QStringLiteral("TLS-Aufbau fehlgeschlagen: %1").arg(control->errorString()));
            }
            checkLimits();
            waitEvents();
        }
        if (!errors.isEmpty()) {
            if (!certificateCheck || !certificateCheck(control->peerCertificate(), errors))
                throw AppError(refusedCertificateText);
            ensureOpen(); // a nested quit while the user was asked
        }
        tls = true;
        serverCertificate = control->peerCertificate();
        emit q->status(RemoteStatus::Encrypted, QStringLiteral("TLS-Verbindung: %1.").arg(tlsDescription(*control)));
        return true;
    }

    // The final reply of a transfer: 225, 226 or 250, or a 4xx when our abort broke it off.
    // A listing whose positive reply says that the server could not read the directory fails
    // with that line: its empty listing is no empty directory. (A listing the user cancelled
    // ends early by the user's wish, whatever the reply says.)
    void finishTransfer(const Transfer &t)
    {
        const Reply reply = settle(true);
        // After our abort, a server may name the broken-off transfer by any of these.
        const bool brokenOff = reply.code == 426 || reply.code == 450 || reply.code == 451;
        const bool fine = reply.code == 225 || reply.code == 226 || reply.code == 250 || (brokenOff && aborted);
        if (!fine) {
            catchUp();
            throw refusal(reply);
        }
        if (t.kind == Kind::List && !aborted) {
            const QByteArray failed = listingFailureLine(reply);
            if (!failed.isEmpty()) {
                catchUp();
                throw AppError(remoteNameToText(failed));
            }
        }
    }

    void transfer(Transfer &t)
    {
        std::unique_ptr<DataListener> server;
        std::unique_ptr<QTcpSocket> socket;
        transferring = true;
        aborted = false;
        struct Reset
        {
            Private *d;
            ~Reset()
            {
                d->data = nullptr;
                d->listener = nullptr;
                d->transferring = false;
            }
        } reset{this};

        // The mode of this transfer; ticking "passive" meanwhile counts from the next one.
        const bool passiveMode = passive;
        if (passiveMode) {
            socket = connectPassive();
            if (socket->state() == QAbstractSocket::ConnectedState)
                prepareData(socket.get());
        } else {
            server = listenActive();
        }
        ensureOpen();
        if (aborted) {
            // Cancelled before the transfer command went out: nothing moved.
            if (t.kind == Kind::Store)
                throw AppError(closedText, AppError::Kind::Cancelled);
            return;
        }

        if (t.restartAt > 0)
            command(withArgument("REST", QByteArray::number(t.restartAt)), {350});
        send(t.command);
        t.owesFinal = true;
        const TWorkMode mode = t.kind == Kind::Store ? wmWrite : wmRead;
        bool began = false;
        try {
            const Reply first = readReply();
            const bool accepted = first.code == 125 || first.code == 150
                || (first.code == 110 && t.kind == Kind::Store && passiveMode);
            if (!accepted) {
                t.owesFinal = !first.isFinal();
                throw refusal(first);
            }
            t.started = true;
            if (t.kind == Kind::Retrieve && t.restartAt == 0) {
                const qint64 told = announcedInReply(first.lastLine());
                if (told >= 0)
                    t.announced = told;
            }
            // The server has taken the transfer: only now is an existing file replaced, or cut
            // back to where a restarted one goes on. (A file that has that size already is not
            // cut: cutting makes some file systems write it all out again when it is closed.)
            if (t.kind == Kind::Retrieve && t.file->size() != t.restartAt && !t.file->resize(t.restartAt)) {
                throw AppError(QStringLiteral("Datei %1 kann nicht erstellt werden").arg(localPathText(t.file->fileName())));
            }
            if (!passiveMode) {
                socket = acceptActive(server.get(), t);
                data = socket.get();
                if (socket)
                    prepareData(socket.get());
            }
            emit q->workBegin(mode, t.kind == Kind::Store ? t.size : 0);
            began = true;
            moving = true;
            bool complete = true;
            if (data && !aborted && open) {
                if (t.kind == Kind::Store)
                    complete = sendFile(t);
                else
                    receive(t);
            }
            // Ends the data connection; for a store this tells the server that the file is in.
            if (data)
                endData(t.kind == Kind::Store);
            began = false;
            moving = false;
            emit q->workEnd(mode);
            ensureOpen();
            if (t.kind == Kind::Store && !complete) {
                // The store breaks off at its next send; the replies it leaves are read by the
                // next command.
                throw AppError(closedText, AppError::Kind::Cancelled);
            }
            t.owesFinal = false;
            finishTransfer(t);
            catchUp();
            // The file was cut or grew while it went out: what the server keeps matches neither
            // version.
            if (t.kind == Kind::Store && t.restartAt + t.sent != t.size) {
                throw AppError(QStringLiteral("Datei %1 hat sich während des Hochladens geändert")
                                   .arg(localPathText(t.file->fileName())));
            }
        } catch (...) {
            if (socket)
                abortSocket(socket.get());
            moving = false;
            if (began) {
                began = false;
                emit q->workEnd(mode);
            }
            if (t.owesFinal && open)
                transferOwed = true;
            throw;
        }
    }
};

FtpClient::FtpClient(QObject *parent)
    : RemoteClient(parent)
    , d(new Private(this))
{
    // A server that closes the control connection while no call runs (an idle session timed
    // out) is seen when it does it, with what it said last, where the owner asks for that.
    QObject::connect(d->control.get(), &QAbstractSocket::disconnected, this, [this] {
        if (!d->idleWatch || d->busy || !d->session)
            return;
        const QByteArray last = d->control->readAll();
        if (d->logger && !last.isEmpty())
            d->logger->received(last);
        d->closeControl();
    });
}

void FtpClient::setIdleWatch(bool on)
{
    d->idleWatch = on;
}

void FtpClient::noticeClose()
{
    // What came is only taken into the socket's buffer here, for the next call's read; the
    // server's close behind it is seen by a read that finds nothing more.
    for (int look = 0; look < 4 && d->idleWatch && !d->busy && d->session; ++look) {
        if (!d->control->waitForReadyRead(0))
            break;
    }
}

FtpClient::~FtpClient()
{
    d->idleWatch = false; // the close below is no server's doing
    d->closeData();
    d->control->abort();
    delete d;
}

void FtpClient::setHost(const QString &host)
{
    d->host = host;
}

QString FtpClient::host() const
{
    return d->host;
}

void FtpClient::setPort(quint16 port)
{
    d->port = port;
}

quint16 FtpClient::port() const
{
    return d->port;
}

void FtpClient::setUsername(const QString &user)
{
    d->user = user;
}

void FtpClient::setPassword(const QString &password)
{
    d->password = password;
}

void FtpClient::setPassive(bool passive)
{
    d->passive = passive;
}

bool FtpClient::passive() const
{
    return d->passive;
}

void FtpClient::setEncryption(Encryption encryption)
{
    d->encryption = encryption;
}

Encryption FtpClient::encryption() const
{
    return d->encryption;
}

void FtpClient::setCertificateCheck(CertificateCheck check)
{
    d->certificateCheck = std::move(check);
}

FtpClient::CertificateCheck FtpClient::certificateCheck() const
{
    return d->certificateCheck;
}

bool FtpClient::encrypted() const
{
    return d->open && d->tls;
}

void FtpClient::setConnectTimeout(int ms)
{
    d->connectTimeout = ms;
}

int FtpClient::connectTimeout() const
{
    return d->connectTimeout;
}

void FtpClient::setReplyTimeout(int ms)
{
    d->replyTimeout = std::max(0, ms);
}

int FtpClient::replyTimeout() const
{
    return d->replyTimeout;
}

void FtpClient::setAbortTimeout(int ms)
{
    d->abortTimeout = std::max(0, ms);
}

int FtpClient::abortTimeout() const
{
    return d->abortTimeout;
}

void FtpClient::setIntercept(TrafficLogger *logger)
{
    d->logger = logger;
}

void FtpClient::setCancelCheck(std::function<bool()> check)
{
    d->cancelCheck = std::move(check);
}

void FtpClient::settleRequests()
{
    if (d->requests.exchange(0) & Private::QuitRequest)
        quit();
}

void FtpClient::setThread(QThread *thread)
{
    settleRequests();
    d->control->moveToThread(thread);
    moveToThread(thread);
}

// One operation at a time on the connection: a nested handler may abort or quit, but not start
// another exchange in the middle of this one. An abort's time limit ends with the call it
// ended.
class FtpClient::BusyScope
{
public:
    explicit BusyScope(Private *d)
        : d(d)
    {
        if (d->busy)
            throw AppError(busyText);
        d->busy = true;
        // Each wait on the server starts the silence limit afresh; until then none runs (a
        // name lookup is no wait on the server).
        d->silence = QDeadlineTimer(QDeadlineTimer::Forever);
    }
    ~BusyScope()
    {
        d->busy = false;
        d->abortDeadline = QDeadlineTimer(QDeadlineTimer::Forever);
    }
    BusyScope(const BusyScope &) = delete;
    BusyScope &operator=(const BusyScope &) = delete;

private:
    Private *d;
};

void FtpClient::connectAndLogin()
{
    BusyScope busy(d);
    if (d->open)
        throw AppError(QStringLiteral("Bereits verbunden."));
    const QByteArray user = textToRemoteName(d->user);
    const QByteArray password = textToRemoteName(d->password);
    if (hasLineBreak(user) || hasLineBreak(password))
        throw AppError(lineBreakText);

    d->session = true;
    d->peerText = d->host;
    d->replies.clear();
    d->transferOwed = false;
    d->aborsPending = 0;
    d->system.clear();
    // Until the greeting is in, the connect has a time limit, and an abort ends it.
    struct Connecting
    {
        Private *d;
        ~Connecting()
        {
            d->connecting = false;
            d->deadline = QDeadlineTimer(QDeadlineTimer::Forever);
        }
    } connecting{d};
    d->connecting = true;
    d->deadline = QDeadlineTimer(std::max(1, d->connectTimeout));
    try {
        QHostAddress address;
        if (!address.setAddress(d->host)) {
            emit status(RemoteStatus::Resolving, QStringLiteral("Host-Name %1 wird aufgelöst.").arg(d->host));
            address = d->resolve(d->host);
        }
        d->peerText = address.toString();
        emit status(RemoteStatus::Connecting, QStringLiteral("Verbinden mit %1.").arg(d->peerText));
        if (!d->session)
            throw AppError(notConnectedText);
        d->control->connectToHost(address, d->port);
        d->waitConnected(d->control.get());
        if (!d->session)
            throw AppError(notConnectedText);
        if (d->control->state() != QAbstractSocket::ConnectedState)
            throw AppError(d->control->errorString());
    } catch (const AppError &) {
        // The connection never opened: the close runs twice, the second finding nothing open.
        if (d->session) {
            d->closeControl();
            d->closeControl();
        }
        throw;
    }

    d->open = true;
    d->peer = d->control->peerAddress();
    d->local = d->control->localAddress();
    if (d->logger)
        d->logger->connected();
    emit status(RemoteStatus::Connected, QStringLiteral("Verbunden."));

    try {
        d->ensureOpen();
        const Reply greeting = d->readFinalReply();
        d->deadline = QDeadlineTimer(QDeadlineTimer::Forever);
        if (greeting.code != 220)
            throw refusal(greeting);
        if (d->encryption != Encryption::Plain) {
            // The handshake counts to the connect's time limit, as the greeting does.
            d->deadline = QDeadlineTimer(std::max(1, d->connectTimeout));
            d->startTls();
            d->deadline = QDeadlineTimer(QDeadlineTimer::Forever);
        }
        const Reply login = d->command(Private::withArgument("user", user), {230, 331});
        if (login.code == 331)
            d->command(Private::withArgument("pass", password), {230}, true);
        if (d->tls) {
            // Data connections are protected as the control connection is (RFC 4217).
            d->command("PBSZ 0", {200});
            d->command("PROT P", {200});
        }
        d->sendType(d->transferType);
        const Reply syst = d->command("syst", {200, 215, 500});
        if (syst.code != 500)
            d->system = remoteNameToText(syst.firstLine().mid(4));
    } catch (const AppError &) {
        if (d->session)
            d->closeControl();
        throw;
    }
}

bool FtpClient::connected() const
{
    return d->open;
}

void FtpClient::quit()
{
    if (d->requestedFromOutside(Private::QuitRequest))
        return;
    if (d->open && d->control->state() == QAbstractSocket::ConnectedState) {
        try {
            d->writeLine("Quit");
        } catch (const AppError &) {
            // The connection broke while saying goodbye; it is closed and reported below.
        }
    }
    d->closeControl();
}

void FtpClient::abort()
{
    if (d->requestedFromOutside(Private::AbortRequest))
        return;
    if (d->connecting) {
        // Nothing to abort on the server's side yet: the connect itself ends.
        d->closeControl();
        return;
    }
    if (d->open) {
        // The call that runs ends within the abort's time limit, whatever the server does. (A
        // limit set while no call runs would fall on the next one, which nobody aborted.)
        const int limit = d->abortTimeout;
        if (d->busy && limit > 0 && d->abortDeadline.isForever())
            d->abortDeadline = QDeadlineTimer(limit);
        try {
            d->writeLine("ABOR");
            ++d->aborsPending;
        } catch (const AppError &) {
            // The control connection broke; the waiting call finds it closed.
        }
    }
    if (d->transferring)
        d->aborted = true;
    d->dropReadyData();
    d->closeData();
}

TIdFTPTransferType FtpClient::transferType() const
{
    return d->transferType;
}

void FtpClient::setTransferType(TIdFTPTransferType type)
{
    if (type == d->transferType)
        return;
    if (!d->open) {
        d->transferType = type;
        return;
    }
    // While an exchange runs (a data connection is open, or a nested handler calls this) the
    // server is not told, so the type stays what the server knows.
    if (d->busy)
        return;
    BusyScope busy(d);
    d->sendType(type);
    d->transferType = type;
}

void FtpClient::changeDir(const QByteArray &path)
{
    BusyScope busy(d);
    d->command(Private::withArgument("CWD", path), {250});
}

QByteArray FtpClient::retrieveCurrentDir()
{
    BusyScope busy(d);
    return Private::quotedDir(d->command("PWD", {257}));
}

RemoteListing FtpClient::listDir(const QByteArray &path, bool hiddenToo)
{
    const QByteArray command = hiddenToo ? QByteArrayLiteral("list -a") : QByteArrayLiteral("list");
    if (!pipelining()) {
        changeDir(path);
        return listWith(command);
    }
    {
        BusyScope busy(d);
        const QByteArray cwd = Private::withArgument("CWD", path);
        const QByteArray data = d->readyDataLine();
        if (data.isEmpty()) {
            d->command(cwd, {250});
        } else {
            d->sendTogether({cwd, data});
            const Reply entered = d->readOwed({250});
            d->readReadyData();
            if (entered.code != 250) {
                d->dropReadyData();
                throw refusal(entered);
            }
        }
    }
    return listWith(command);
}

RemoteListing FtpClient::list()
{
    return listWith(QByteArrayLiteral("list"));
}

RemoteListing FtpClient::listWith(const QByteArray &command)
{
    BusyScope busy(d);
    d->ensureOpen();
    QByteArray text;
    Private::Transfer t{Private::Kind::List, command};
    t.listing = &text;
    d->transfer(t);

    RemoteListing entries;
    const qsizetype nul = text.indexOf('\0');
    if (nul >= 0)
        text.truncate(nul);
    const QByteArrayView all(text);
    qsizetype start = 0;
    for (qsizetype i = 0; i < all.size(); ++i) {
        const char c = all.at(i);
        if (c != '\r' && c != '\n')
            continue;
        entries.append(readListLine(all.sliced(start, i - start)));
        if (c == '\r' && i + 1 < all.size() && all.at(i + 1) == '\n')
            ++i;
        start = i + 1;
    }
    if (start < all.size())
        entries.append(readListLine(all.sliced(start)));
    return entries;
}

qint64 FtpClient::size(const QByteArray &name)
{
    BusyScope busy(d);
    d->send(Private::withArgument("SIZE", name));
    return d->takeSize(name, d->readFinalReply());
}

void FtpClient::get(const QByteArray &name, const QString &localPath, qint64 restartAt)
{
    BusyScope busy(d);
    d->lastRetrieved = -1;
    d->lastCancelled = false;
    d->ensureOpen();
    Private::Transfer t{Private::Kind::Retrieve, Private::withArgument("RETR", name)};
    t.restartAt = restartAt > 0 && d->transferType == ftBinary ? restartAt : 0;
    // Opened before RETR, but not cut: an existing file is replaced only once the server has
    // taken the transfer, so a refused retrieval leaves it as it was.
    const QFileInfo info(localPath);
    const bool existed = info.exists();
    // A read-only file (no write permission for its owner) is not replaced, even where the
    // process could write it anyway.
    const bool readOnly = existed && !(info.permissions() & QFileDevice::WriteOwner);
    QFile file(localPath);
    if (info.isDir() || readOnly || !file.open(QIODevice::WriteOnly | QIODevice::Append | QIODevice::Unbuffered))
        throw AppError(QStringLiteral("Datei %1 kann nicht erstellt werden").arg(localPathText(localPath)));
    t.file = &file;
    if (t.restartAt > file.size())
        throw AppError(QStringLiteral("Datei %1 kann nicht gelesen werden").arg(localPathText(localPath)));
    if (!d->sizeName.isNull() && d->sizeName == name)
        t.announced = d->sizeValue;
    const auto retrieved = [&] {
        d->lastRetrieved = t.started ? t.restartAt + t.received : -1;
        d->lastCancelled = d->aborted;
    };
    try {
        d->transfer(t);
    } catch (...) {
        retrieved();
        // The server refused: a file that was made only for this download goes again.
        if (!t.started && !existed) {
            file.close();
            file.remove();
        }
        throw;
    }
    // A data connection that ends early looks like the end of the file: only the size the server
    // told tells the two apart. What came stays on disk. Text transfers change line ends, so
    // their sizes differ by right; a cancelled one ends early by the user's wish.
    retrieved();
    if (!d->aborted && d->transferType == ftBinary && t.announced >= 0 && t.restartAt + t.received != t.announced) {
        throw ConnectionLostError(QStringLiteral("Die Datei %1 kam mit %2 Bytes an, der Server hatte %3 Bytes angekündigt.")
                                      .arg(remoteNameToText(name))
                                      .arg(t.restartAt + t.received)
                                      .arg(t.announced));
    }
}

qint64 FtpClient::lastRetrievedSize() const
{
    return d->lastRetrieved;
}

bool FtpClient::lastTransferCancelled() const
{
    return d->lastCancelled;
}

qint64 FtpClient::put(const QString &localPath, const QByteArray &name, qint64 restartAt)
{
    BusyScope busy(d);
    d->lastCancelled = false;
    d->lastPutStarted = false;
    d->ensureOpen();
    const QByteArray command = Private::withArgument("STOR", name);
    QFile file(localPath);
    if (QFileInfo(localPath).isDir() || !file.open(QIODevice::ReadOnly | QIODevice::Unbuffered))
        throw AppError(QStringLiteral("Datei %1 kann nicht geöffnet werden").arg(localPathText(localPath)));
    Private::Transfer t{Private::Kind::Store, command};
    t.file = &file;
    t.size = file.size();
    if (restartAt > 0 && d->transferType == ftBinary) {
        if (restartAt > t.size || !file.seek(restartAt))
            throw AppError(QStringLiteral("Datei %1 kann nicht gelesen werden").arg(localPathText(localPath)));
        t.restartAt = restartAt;
    }
    try {
        d->transfer(t);
    } catch (...) {
        d->lastCancelled = d->aborted;
        d->lastPutStarted = t.started;
        throw;
    }
    d->lastCancelled = d->aborted;
    d->lastPutStarted = t.started;
    return t.restartAt + t.sent;
}

bool FtpClient::lastPutStarted() const
{
    return d->lastPutStarted;
}

void FtpClient::makeDir(const QByteArray &name)
{
    BusyScope busy(d);
    d->command(Private::withArgument("MKD", name), {257});
}

void FtpClient::makeDirs(const QList<QByteArray> &names, QStringList &refusals)
{
    if (!pipelining() || names.size() < 2) {
        RemoteClient::makeDirs(names, refusals);
        return;
    }
    BusyScope busy(d);
    QList<QByteArray> lines;
    for (const QByteArray &name : names)
        lines.append(Private::withArgument("MKD", name));
    d->sendTogether(lines);
    for (qsizetype i = 0; i < lines.size(); ++i) {
        const Reply reply = d->readOwed({257});
        refusals.append(reply.code == 257 ? QString() : reply.text());
    }
}

void FtpClient::removeDir(const QByteArray &name)
{
    BusyScope busy(d);
    d->command(Private::withArgument("RMD", name), {250});
}

void FtpClient::deleteFile(const QByteArray &name)
{
    BusyScope busy(d);
    d->command(Private::withArgument("DELE", name), {250});
}

void FtpClient::rename(const QByteArray &from, const QByteArray &to)
{
    BusyScope busy(d);
    const QByteArray second = Private::withArgument("RNTO", to);
    d->command(Private::withArgument("RNFR", from), {350});
    d->command(second, {250});
}

void FtpClient::renamePipelined(const QByteArray &from, const QByteArray &to)
{
    BusyScope busy(d);
    const QByteArray first = Private::withArgument("RNFR", from);
    const QByteArray second = Private::withArgument("RNTO", to);
    // One write: the line end between the two commands is ours, the last one writeLine's.
    d->send(first + "\r\n" + second);
    const Reply renameFrom = d->readFinalReply();
    const Reply renameTo = d->readFinalReply();
    if (renameFrom.code != 350)
        throw refusal(renameFrom);
    if (renameTo.code != 250)
        throw refusal(renameTo);
}

void FtpClient::setPipelining(bool on)
{
    d->pipeliningWanted = on;
    d->pipeliningBroken = false;
}

qint64 FtpClient::sizeBeforeRename(const QByteArray &name, QDateTime *modified)
{
    if (!pipelining()) {
        const qint64 value = size(name);
        if (modified)
            *modified = modificationTime(name);
        return value;
    }
    BusyScope busy(d);
    QList<QByteArray> lines{Private::withArgument("SIZE", name)};
    if (modified)
        lines.append(Private::withArgument("MDTM", name));
    lines.append(Private::withArgument("RNFR", name));
    d->sendTogether(lines);
    const qint64 value = d->takeSize(name, d->readOwed({213}));
    if (modified)
        *modified = Private::timeOf(d->readOwed({213}));
    const Reply renameFrom = d->readOwed({350});
    d->renameFrom = name;
    d->renameFromRefusal.reset();
    if (renameFrom.code != 350)
        d->renameFromRefusal = refusal(renameFrom);
    return value;
}

void FtpClient::renameAfterSize(const QByteArray &from, const QByteArray &to, bool transferFollows)
{
    if (!pipelining() || d->renameFrom.isEmpty() || d->renameFrom != from) {
        renamePipelined(from, to);
        return;
    }
    BusyScope busy(d);
    const std::optional<AppError> refusedFrom = d->renameFromRefusal;
    QList<QByteArray> lines{Private::withArgument("RNTO", to)};
    const QByteArray data = transferFollows ? d->readyDataLine() : QByteArray();
    if (!data.isEmpty())
        lines.append(data);
    d->sendTogether(lines);
    const Reply renameTo = d->readOwed({250});
    if (!data.isEmpty())
        d->readReadyData();
    if (!refusedFrom && renameTo.code == 250)
        return;
    d->dropReadyData();
    if (refusedFrom)
        throw *refusedFrom;
    throw refusal(renameTo);
}

bool FtpClient::pipelining() const
{
    return d->pipeliningWanted && !d->pipeliningBroken;
}

QByteArray FtpClient::enterDir(const QByteArray &path, TIdFTPTransferType type)
{
    BusyScope busy(d);
    QList<QByteArray> lines{Private::withArgument("CWD", path)};
    const bool typeSent = type != d->transferType;
    if (typeSent)
        lines.append(Private::typeLine(type));
    lines.append("PWD");
    const QByteArray data = d->readyDataLine();
    if (!data.isEmpty())
        lines.append(data);
    d->sendTogether(lines);
    return d->readEntered(typeSent, type, !data.isEmpty());
}

QByteArray FtpClient::reenterDir(const QByteArray &lead, const QByteArray &expectedDir, TIdFTPTransferType type,
                                 std::optional<AppError> *leadRefusal)
{
    BusyScope busy(d);
    QList<QByteArray> lines;
    if (!lead.isEmpty()) {
        if (hasLineBreak(lead))
            throw AppError(lineBreakText);
        lines.append(lead);
    }
    lines.append("PWD");
    lines.append(Private::withArgument("CWD", expectedDir));
    const bool typeSent = type != d->transferType;
    if (typeSent)
        lines.append(Private::typeLine(type));
    lines.append("PWD");
    const QByteArray data = d->readyDataLine();
    if (!data.isEmpty())
        lines.append(data);
    d->sendTogether(lines);

    if (leadRefusal)
        leadRefusal->reset();
    if (!lead.isEmpty()) {
        const Reply reply = d->readOwed({250});
        if (reply.code != 250 && leadRefusal)
            *leadRefusal = refusal(reply);
    }
    const Reply where = d->readOwed({257});
    if (where.code != 257) {
        d->settle(false);
        d->dropReadyData();
        throw refusal(where);
    }
    const QByteArray named = Private::quotedDir(where);
    if (named == expectedDir)
        return d->readEntered(typeSent, type, !data.isEmpty());
    // The server stands elsewhere: what went out for the expected directory is read and
    // dropped, and the directory named is entered one command at a time.
    try {
        d->readEntered(typeSent, type, !data.isEmpty());
    } catch (const ConnectionLostError &) {
        throw;
    } catch (const AppError &) {
        // Refused in a directory that was not the one to enter: no error of this step.
    }
    d->dropReadyData();
    d->command(Private::withArgument("CWD", named), {250});
    if (type != d->transferType) {
        d->sendType(type);
        d->transferType = type;
    }
    return Private::quotedDir(d->command("PWD", {257}));
}

qint64 FtpClient::prepareTransfer(TIdFTPTransferType type, const QByteArray &sizeOf)
{
    BusyScope busy(d);
    QList<QByteArray> lines;
    const bool typeSent = type != d->transferType;
    if (typeSent)
        lines.append(Private::typeLine(type));
    if (!sizeOf.isEmpty())
        lines.append(Private::withArgument("SIZE", sizeOf));
    const QByteArray data = d->readyDataLine();
    if (!data.isEmpty())
        lines.append(data);
    if (lines.isEmpty())
        return -1;
    d->sendTogether(lines);

    std::optional<AppError> refused;
    if (typeSent) {
        const Reply reply = d->readOwed({200});
        if (reply.code == 200)
            d->transferType = type;
        else
            refused = refusal(reply);
    }
    qint64 size = -1;
    if (!sizeOf.isEmpty())
        size = d->takeSize(sizeOf, d->readOwed({213}));
    if (!data.isEmpty())
        d->readReadyData();
    if (refused) {
        d->dropReadyData();
        throw *refused;
    }
    return size;
}

QString FtpClient::systemDescription() const
{
    return d->system;
}

QList<QByteArray> FtpClient::features()
{
    BusyScope busy(d);
    d->send("FEAT");
    // The reply's lines between its first and its last are its features: "211-Features:",
    // " MDTM", ..., "211 End". A one-line reply (211 or a refusal) lists none.
    const Reply reply = d->readFinalReply();
    QList<QByteArray> features;
    for (qsizetype i = 1; i + 1 < reply.lines.size(); ++i) {
        const QByteArray feature = reply.lines.at(i).trimmed();
        if (!feature.isEmpty())
            features.append(feature);
    }
    return features;
}

RemoteListing FtpClient::machineList(const QByteArray &path)
{
    BusyScope busy(d);
    d->ensureOpen();
    QByteArray text;
    Private::Transfer t{Private::Kind::List, Private::withArgument("MLSD", path)};
    t.listing = &text;
    d->transfer(t);
    RemoteListing entries;
    const QByteArrayView all(text);
    for (qsizetype start = 0; start < all.size();) {
        qsizetype end = all.indexOf('\n', start);
        if (end < 0)
            end = all.size();
        QByteArrayView line = all.sliced(start, end - start);
        if (line.endsWith('\r'))
            line.chop(1);
        if (!line.isEmpty())
            entries.append(readMachineLine(line));
        start = end + 1;
    }
    return entries;
}

QDateTime FtpClient::modificationTime(const QByteArray &name)
{
    BusyScope busy(d);
    d->send(Private::withArgument("MDTM", name));
    return Private::timeOf(d->readFinalReply());
}

QList<QDateTime> FtpClient::modificationTimes(const QList<QByteArray> &names)
{
    QList<QDateTime> times;
    if (!pipelining() || names.size() < 2) {
        for (const QByteArray &name : names)
            times.append(modificationTime(name));
        return times;
    }
    BusyScope busy(d);
    QList<QByteArray> lines;
    for (const QByteArray &name : names)
        lines.append(Private::withArgument("MDTM", name)); // a name with a line break: nothing goes
    // A batch at a time: the server's replies wait in its socket until the batch is read, and
    // a server whose socket is full stops reading ours.
    for (qsizetype from = 0; from < lines.size(); from += maxTimesBatch) {
        const QList<QByteArray> batch = lines.mid(from, maxTimesBatch);
        d->sendTogether(batch);
        for (qsizetype i = 0; i < batch.size(); ++i)
            times.append(Private::timeOf(d->readOwed({213})));
    }
    return times;
}

QSslCertificate FtpClient::peerCertificate() const
{
    return d->control->peerCertificate();
}

bool FtpClient::offers(Capability capability)
{
    const auto named = [this](const auto &matches) {
        for (const QByteArray &feature : features()) {
            if (matches(feature.toUpper()))
                return true;
        }
        return false;
    };
    switch (capability) {
    case Capability::CommandsTogether:
        return pipelining();
    case Capability::RestartFromByte:
        return named([](const QByteArray &feature) { return feature == "REST STREAM"; });
    case Capability::MachineListing:
        return named([](const QByteArray &feature) { return feature.startsWith("MLST"); });
    case Capability::ServerTimes:
        return named([](const QByteArray &feature) { return feature == "MDTM"; });
    case Capability::RenameOverFile:
        return true;
    }
    return false;
}

void FtpClient::setLogLine(std::function<void(const QString &)> logLine)
{
    if (!logLine) {
        setLogEvents(nullptr);
        return;
    }
    if (!d->ownLogger)
        d->ownLogger = new TrafficLogger(this);
    // The client shows the password to its logger as "***" already.
    d->ownLogger->onPiece = nullptr;
    d->ownLogger->onLogItem = [logLine = std::move(logLine)](QString &line) { logLine(line); };
    d->ownLogger->setActive(true);
    d->logger = d->ownLogger;
}

void FtpClient::setLogEvents(std::function<void(RemoteLogEvent)> events)
{
    if (!events) {
        if (d->logger == d->ownLogger)
            d->logger = nullptr;
        delete d->ownLogger;
        d->ownLogger = nullptr;
        return;
    }
    if (!d->ownLogger)
        d->ownLogger = new TrafficLogger(this);
    d->ownLogger->onLogItem = nullptr;
    d->ownLogger->onPiece = std::move(events);
    d->ownLogger->setActive(true);
    d->logger = d->ownLogger;
}

QByteArray FtpClient::enterDirectory(const QByteArray &path, bool together)
{
    if (together && pipelining())
        return enterDir(path, ftASCII);
    changeDir(path);
    setTransferType(ftASCII);
    return retrieveCurrentDir();
}

QByteArray FtpClient::enterServerDirectory(const QByteArray &expected, bool together)
{
    // The server stands where the session does, unless it says otherwise.
    if (together && pipelining())
        return reenterDir(QByteArray(), expected, ftASCII);
    return enterDirectory(retrieveCurrentDir(), false);
}

qint64 FtpClient::readyTransfer(const QByteArray &name, bool together)
{
    if (together && pipelining())
        return prepareTransfer(ftBinary, name);
    setTransferType(ftBinary);
    return name.isEmpty() ? -1 : size(name);
}

RemoteClient::Removal FtpClient::removeEntered(const QByteArray &name, bool isDir, const QByteArray &expected,
                                               bool together)
{
    if (!together || !pipelining())
        return RemoteClient::removeEntered(name, isDir, expected, false);
    Removal removal;
    const QByteArray lead = (isDir ? QByteArrayLiteral("RMD ") : QByteArrayLiteral("DELE ")) + name;
    removal.entered = reenterDir(lead, expected, ftASCII, &removal.refusal);
    return removal;
}
