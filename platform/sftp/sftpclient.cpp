/*
 * Drives an SFTP connection over a non-blocking libssh2 session and gives callers blocking calls.
 * A request opens a CallScope and hands its libssh2 steps to run() or runForPointer(), which
 * repeat a step while it would block and wait on the socket in between, where time limits and
 * cancels are checked. Connecting goes through socket, handshake, host key, login and SFTP start
 * in this order, since each needs what the one before has set. In fail() a refusal by the server
 * leaves the connection open, while a broken one ends in drop(). abort(), and quit() from another
 * thread, only set flags that a call picks up.
 */
#include "platform/sftp/sftpclient.h"

#include "platform/error.h"
#include "platform/sftp/sshmemory.h"
#include "platform/sftp/sshsocket.h"

#include <QFile>
#include <QFileInfo>
#include <QDeadlineTimer>
#include <QHostAddress>
#include <QHostInfo>
#include <QSocketNotifier>
#include <QThread>
#include <QTimer>

#include <libssh2.h>
#include <libssh2_sftp.h>

#include <arpa/inet.h>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <future>
#include <memory>
#include <mutex>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <thread>
#include <unistd.h>

namespace {

// libssh2_init is not thread-safe and is called once for the whole process.
void initLibrary()
{
    static std::once_flag once;
    // If the start throws, call_once does not count it as done, so the next connect tries again.
    std::call_once(once, [] {
        if (libssh2_init(0) != 0)
            throw AppError(QStringLiteral("Die SSH-Bibliothek kann nicht gestartet werden."));
    });
}

// How much a transfer hands libssh2 at once. libssh2 cuts it into SFTP requests of 30000 bytes
// and keeps them all in flight (a read asks up to four buffers ahead), so one buffer of 1 MiB
// keeps the link busy even far away.
constexpr qsizetype transferBuffer = 1 << 20;
// Work events come at least once per this many bytes, as FtpClient's.
constexpr qint64 workStep = 32 * 1024;
// How long a cancelled step may still take to finish before the connection is dropped.
constexpr int cancelGrace = 1000;
// Bounds the memory a listing can take: readDirectory() fails at entry 2000001 instead of
// returning a cut list. "." and ".." are not counted.
constexpr int entryLimit = 2000000;

// The words for an SFTP status, used in the log and in the error alike. Codes that mean the same
// to the user share a text; one without words of its own keeps its number, so that 4 gives "vom
// Server abgelehnt (SFTP-Status 4)".
QString statusText(unsigned long code)
{
    switch (code) {
    case LIBSSH2_FX_EOF:
        return QStringLiteral("Dateiende");
    case LIBSSH2_FX_NO_SUCH_FILE:
    case LIBSSH2_FX_NO_SUCH_PATH:
        return QStringLiteral("Datei oder Verzeichnis nicht gefunden");
    case LIBSSH2_FX_PERMISSION_DENIED:
    case LIBSSH2_FX_WRITE_PROTECT:
        return QStringLiteral("Zugriff verweigert");
    case LIBSSH2_FX_OP_UNSUPPORTED:
        return QStringLiteral("vom Server nicht unterstützt");
    case LIBSSH2_FX_FILE_ALREADY_EXISTS:
        return QStringLiteral("existiert bereits");
    case LIBSSH2_FX_NO_SPACE_ON_FILESYSTEM:
    case LIBSSH2_FX_QUOTA_EXCEEDED:
        return QStringLiteral("kein Platz mehr auf dem Server");
    case LIBSSH2_FX_DIR_NOT_EMPTY:
        return QStringLiteral("Verzeichnis ist nicht leer");
    case LIBSSH2_FX_NOT_A_DIRECTORY:
        return QStringLiteral("ist kein Verzeichnis");
    case LIBSSH2_FX_INVALID_FILENAME:
        return QStringLiteral("ungültiger Name");
    case LIBSSH2_FX_LINK_LOOP:
        return QStringLiteral("Verweise im Kreis");
    default:
        // OpenSSH's server answers "Failure" for most refusals (a rename onto an existing
        // file, a directory that cannot be removed).
        return QStringLiteral("vom Server abgelehnt (SFTP-Status %1)").arg(code);
    }
}

// An entry as its attributes tell it, each group only where its flag says the server sent it;
// `line` is the server's own long name for it, empty where it sends none.
RemoteEntry entryOf(const QByteArray &name, const QByteArray &line, const LIBSSH2_SFTP_ATTRIBUTES &attrs)
{
    // A group the server did not send keeps the defaults of RemoteEntry, so a reader must not take
    // a default for an answer.
    RemoteEntry entry;
    entry.name = name;
    entry.line = line;
    if (attrs.flags & LIBSSH2_SFTP_ATTR_PERMISSIONS) {
        entry.mode = qint64(attrs.permissions);
        // The type bits decide the kind: 0100644 is a file, 0040755 a directory. A link shows as a
        // link only if the attributes were read without following it.
        switch (attrs.permissions & LIBSSH2_SFTP_S_IFMT) {
        case LIBSSH2_SFTP_S_IFDIR: entry.kind = RemoteEntry::Kind::Directory; break;
        case LIBSSH2_SFTP_S_IFREG: entry.kind = RemoteEntry::Kind::File; break;
        case LIBSSH2_SFTP_S_IFLNK: entry.kind = RemoteEntry::Kind::Link; break;
        default: entry.kind = RemoteEntry::Kind::Other; break;
        }
    }
    if (attrs.flags & LIBSSH2_SFTP_ATTR_UIDGID) {
        // The protocol carries ids as numbers; names of owner and group appear nowhere but in the
        // server's own line.
        entry.owner = QByteArray::number(qulonglong(attrs.uid));
        entry.group = QByteArray::number(qulonglong(attrs.gid));
    }
    if (attrs.flags & LIBSSH2_SFTP_ATTR_SIZE)
        entry.size = qint64(attrs.filesize);
    // One flag covers access and modification time together; just the modification time is kept,
    // in whole seconds.
    if (attrs.flags & LIBSSH2_SFTP_ATTR_ACMODTIME) {
        entry.modified = QDateTime::fromSecsSinceEpoch(qint64(attrs.mtime), Qt::UTC);
        entry.precision = RemoteEntry::TimePrecision::Second;
    }
    return entry;
}

// Raised by a wait that the cancel check or abort() ended; never leaves the client.
struct Cancelled
{
};

// What libssh2's callbacks reach through the session's abstract pointer.
struct SessionContext
{
    // The session's blocks come from here through the callbacks below, so it may be cleared only
    // after libssh2_session_free().
    SshMemory memory;
    QByteArray promptAnswer; // the password, for keyboard-interactive prompts
    // Set in handshake() and taken away in drop(), after the session is gone.
    std::unique_ptr<SshSocketIo> io;
};

// libssh2 passes the address of its abstract pointer, hence the double pointer; behind it stands
// the context that handshake() gave to the session.
void *allocateForSession(size_t size, void **abstract)
{
    return static_cast<SessionContext *>(*abstract)->memory.allocate(size);
}

void *reallocateForSession(void *block, size_t size, void **abstract)
{
    return static_cast<SessionContext *>(*abstract)->memory.reallocate(block, size);
}

void releaseForSession(void *block, void **abstract)
{
    static_cast<SessionContext *>(*abstract)->memory.release(block);
}

// libssh2 also talks to the ssh-agent through these callbacks, on the agent's socket: that goes
// straight through.
ssize_t receiveFromSocket(libssh2_socket_t fd, void *buffer, size_t length, int flags, void **abstract)
{
    SshSocketIo *io = static_cast<SessionContext *>(*abstract)->io.get();
    if (io && io->fd() == fd)
        return io->receive(buffer, length);
    const ssize_t got = ::recv(fd, buffer, length, flags);
    // libssh2 expects an error from this callback as a negative errno, so that a socket with
    // nothing to read reaches it as -EAGAIN and not as -1.
    return got < 0 ? -errno : got;
}

ssize_t sendToSocket(libssh2_socket_t fd, const void *buffer, size_t length, int flags, void **abstract)
{
    SshSocketIo *io = static_cast<SessionContext *>(*abstract)->io.get();
    if (io && io->fd() == fd)
        return io->send(buffer, length);
    // Without MSG_NOSIGNAL, writing to an agent that has gone away would end the process with
    // SIGPIPE.
    const ssize_t sent = ::send(fd, buffer, length, flags | MSG_NOSIGNAL);
    return sent < 0 ? -errno : sent;
}

} // namespace

// Settings, libssh2 objects and the state of the waits. Connecting sets socket, session and sftp
// one after the other, and drop() takes them back in reverse: socket >= 0 means there is something
// to close, a set sftp means requests may be sent.
class SftpClient::Private
{
public:
    explicit Private(SftpClient *q) : q(q) {}

    SftpClient *q;
    QString host;
    quint16 port = 22;
    QString user;
    QString password;
    QString keyFile;
    QString passphrase;
    // Its address is the session's abstract pointer, so it must stay in place as long as the
    // session lives.
    SessionContext context;
    bool useAgent = false;
    QString agentSocket;
    // Both limits are in milliseconds, and 0 or less means none. A changed connect limit counts
    // from the next connect, a changed reply limit from the next restart of the silence.
    std::atomic<int> connectTimeout = 30000;
    std::atomic<int> replyTimeout = 30000;
    HostKeys hostKeys;
    HostKeyCheck hostKeyCheck;
    // Filled by checkHostKey() and not cleared by drop(), so that the key of a refused server can
    // still be asked for afterwards.
    HostKeyInfo hostKey;
    LogLine log;
    std::function<bool()> cancelCheck;
    // Reset at the start of each CallScope, so it ends a call that is running but not a later one.
    std::atomic<bool> abortRequested = false;
    // Unlike abortRequested this survives until somebody acts on it: whoever takes it does so with
    // exchange(false), so that one request closes one connection.
    std::atomic<bool> quitRequested = false;
    // -1 until get() has both files open, then the position reached in the file, the restart
    // offset included.
    qint64 lastRetrieved = -1; // lastRetrievedSize()
    bool lastCancelled = false; // lastTransferCancelled()
    // True once the remote file was opened for writing, from when on it may have been created or
    // emptied.
    bool lastPutStarted = false; // lastPutStarted()

    int socket = -1;
    LIBSSH2_SESSION *session = nullptr;
    LIBSSH2_SFTP *sftp = nullptr;
    QList<LIBSSH2_SFTP_HANDLE *> openHandles; // let go of with the connection when it breaks
    // Absolute, as the server resolved it; empty without a connection, and remotePath() then
    // returns names unchanged.
    QByteArray currentDir;
    // Set for the length of a CallScope. It keeps idleActivity() and settleRequests() away from a
    // connection that a call is using.
    bool busy = false;
    // setIdleWatch(): the socket watched while no call runs.
    bool idleWatch = false;
    std::unique_ptr<QSocketNotifier> idleNotifier;

    // The wait's limits: the connect's total time until the handshake is done, the server's
    // silence afterwards.
    bool connecting = false;
    QDeadlineTimer connectDeadline;
    QDeadlineTimer silence;
    // Set while a transfer may be cancelled; cancelling once the cancel was seen.
    bool cancellable = false;
    bool cancelling = false;
    // Holds a meaningful time only while cancelling is set; closeHandle() may push it out once
    // more.
    QDeadlineTimer cancelDeadline;

    void line(const QString &text) const
    {
        if (log)
            log(text);
    }

    // An abort counts in any call, the cancel check only while a transfer has set cancellable. The
    // check is asked at each wait and after each piece, so a slow one slows the transfer.
    bool cancelWanted() const { return abortRequested.load() || (cancellable && cancelCheck && cancelCheck()); }

    void restartSilence()
    {
        // With a limit of 30000 the deadline lies 30 seconds after the last restart. Each event on
        // the socket after the handshake restarts it, so a long transfer that keeps moving does
        // not run into it.
        const int ms = replyTimeout.load();
        silence = ms > 0 ? QDeadlineTimer(ms) : QDeadlineTimer(QDeadlineTimer::Forever);
    }

    // Closes everything without a word to the server and reports it. The socket is shut first,
    // so that what libssh2 still tries to send while it lets go fails at once.
    void drop()
    {
        // Remembered before the socket goes, since the signals are sent last: a slot then finds a
        // client already reset. A second drop() finds socket at -1 and reports nothing, so callers
        // need not know whether one has run.
        const bool was = socket >= 0;
        // Also from the notifier's own signal: it goes once that has returned.
        if (idleNotifier) {
            // Switched off before the descriptor is closed, because the system may give the same
            // number to another file right away.
            idleNotifier->setEnabled(false);
            idleNotifier.release()->deleteLater();
        }
        if (socket >= 0)
            ::shutdown(socket, SHUT_RDWR);
        // Handles first, then the SFTP channel, then the session: each belongs to the next one and
        // cannot be let go after it.
        for (LIBSSH2_SFTP_HANDLE *handle : openHandles)
            libssh2_sftp_close_handle(handle);
        openHandles.clear();
        if (sftp) {
            libssh2_sftp_shutdown(sftp);
            sftp = nullptr;
        }
        if (session) {
            libssh2_session_free(session);
            session = nullptr;
        }
        // Both must outlast the session, because libssh2 still sends and releases memory through
        // the callbacks while it is being freed.
        context.io.reset();
        context.memory.clear();
        if (socket >= 0) {
            ::close(socket);
            socket = -1;
        }
        currentDir.clear();
        if (was) {
            line(QStringLiteral("Verbindung aufgehoben."));
            emit q->status(RemoteStatus::Disconnecting, QStringLiteral("Verbindung zu %1 wird getrennt.").arg(host));
            emit q->status(RemoteStatus::Disconnected, QStringLiteral("Nicht verbunden."));
            emit q->disconnected();
        }
    }

    // Between two calls: a server that has closed the connection (an idle session timed out,
    // the server stopped) is seen when it does it. What it sent without closing (a keep-alive
    // probe) is left for the next call to read; the socket is looked at again a second later.
    void watchIdle()
    {
        // Asked once per connection, at the end of connectAndLogin(), so that setIdleWatch() on an
        // open connection takes effect with the next one.
        if (!idleWatch || socket < 0)
            return;
        idleNotifier = std::make_unique<QSocketNotifier>(socket, QSocketNotifier::Read);
        QObject::connect(idleNotifier.get(), &QSocketNotifier::activated, q, [this] { idleActivity(); });
    }

    void idleActivity()
    {
        // While a call runs, what arrives belongs to it, and its own waits find out that the
        // server has gone.
        if (busy || !idleNotifier)
            return;
        pollfd fd{socket, short(POLLIN | POLLRDHUP), 0};
        // The timeout of 0 makes this a look without a wait. POLLRDHUP tells that the server has
        // closed its side even when unread bytes are still waiting; POLLIN alone cannot tell the
        // two apart.
        if (::poll(&fd, 1, 0) > 0 && (fd.revents & (POLLRDHUP | POLLHUP | POLLERR))) {
            drop();
            return;
        }
        // A disabled notifier means that a pause is already running, which happens when
        // noticeClose() comes here in between; a second timer is then not started.
        if (!(fd.revents & POLLIN) || !idleNotifier->isEnabled())
            return;
        // Nobody reads the waiting bytes here, so an enabled notifier would fire again at once and
        // keep the event loop spinning.
        idleNotifier->setEnabled(false);
        QTimer::singleShot(1000, q, [this] {
            // The connection may have been dropped during the pause, and the notifier with it.
            if (idleNotifier)
                idleNotifier->setEnabled(true);
        });
    }

    // Closes the connection and throws, with words that depend on which limit ran out. During the
    // name lookup and the TCP connect no socket is set any more, so drop() sends no signals and
    // the error is the only word of it.
    [[noreturn]] void timedOut()
    {
        const int seconds = (connecting ? connectTimeout.load() : replyTimeout.load()) / 1000;
        const QString name = host;
        const bool wasConnecting = connecting;
        if (!wasConnecting)
            emit q->status(RemoteStatus::Disconnected,
                           QStringLiteral("Der Server antwortet seit %1 Sekunden nicht; die Verbindung wurde geschlossen.")
                               .arg(seconds));
        drop();
        if (wasConnecting)
            throw AppError(QStringLiteral("Zeitüberschreitung beim Verbinden mit %1.").arg(name));
        throw AppError(QStringLiteral("Der Server antwortet nicht."));
    }

    // Waits until the socket can go on in the direction(s) `events` or 100 ms have passed;
    // ends the wait by the time limits and by a cancel.
    void waitSocket(short events)
    {
        // The first sight of a cancel does not stop the step but starts its grace of one second: a
        // request that is answered within it leaves the connection usable.
        if (!cancelling && cancelWanted()) {
            cancelling = true;
            cancelDeadline = QDeadlineTimer(cancelGrace);
        }
        // The connect has one total limit that no activity extends; afterwards the limit is the
        // silence, which activity does restart.
        const QDeadlineTimer &limit = connecting ? connectDeadline : silence;
        if (limit.hasExpired())
            timedOut();
        if (cancelling && cancelDeadline.hasExpired()) {
            // The server does not finish the step that was running: the connection cannot be
            // trusted with another request.
            drop();
            throw AppError(QStringLiteral("Nicht verbunden."));
        }
        pollfd fd{socket, events, 0};
        // One poll takes at most 100 ms, so that a cancel is seen soon although nothing wakes the
        // poll. With 40 ms left it takes 40; a limit of Forever reports -1 and counts as 100. The
        // minimum of 1 below keeps the caller's loop from spinning.
        const qint64 left = std::min<qint64>(100, limit.remainingTime() < 0 ? 100 : limit.remainingTime());
        const int ready = ::poll(&fd, 1, int(std::max<qint64>(left, 1)));
        if (ready > 0 && !connecting)
            restartSilence();
    }

    void waitSession()
    {
        // Input that has already been taken off the socket would not wake a poll: without the
        // check below, the wait could last although the next step has all it needs.
        SshSocketIo &io = *context.io;
        // What was read ahead is there without a wait.
        if (io.hasBufferedInput())
            return;
        const int directions = libssh2_session_block_directions(session);
        short events = 0;
        if (directions & LIBSSH2_SESSION_BLOCK_INBOUND)
            events |= POLLIN;
        // Output still held by the socket layer counts too, although libssh2 regards it as sent
        // and no longer names that direction.
        if ((directions & LIBSSH2_SESSION_BLOCK_OUTBOUND) || io.hasPendingOutput())
            events |= POLLOUT;
        // With no direction named the wait is for input, since a poll without events would sleep
        // its full time even when an answer arrives.
        waitSocket(events ? events : short(POLLIN));
        io.flush();
    }

    // Sends what the step left waiting, so that nothing sits between two steps.
    void finishStep()
    {
        SshSocketIo &io = *context.io;
        // Only a full socket keeps the loop going; any other result, an error too, ends it. The
        // wait inside can throw like any other.
        while (io.flush() == -EAGAIN)
            waitSocket(POLLOUT);
    }

    // Runs one libssh2 step to its end: again and again while it would block.
    template<typename F>
    auto run(F step)
    {
        // A step must be repeatable with the same arguments, since libssh2 continues a call that
        // would have blocked and expects it unchanged. Other results go back to the caller as they
        // are: 30000 from a read ends the loop, -37 (EAGAIN) waits and tries again. Limits and
        // cancels leave from here as exceptions.
        for (;;) {
            context.io->rearm();
            const auto rc = step();
            if (rc != LIBSSH2_ERROR_EAGAIN) {
                finishStep();
                return rc;
            }
            waitSession();
        }
    }
    template<typename F>
    auto runForPointer(F step)
    {
        // For calls that answer with a pointer: null alone does not tell "failed" from "not yet",
        // the session's last error does. A null that comes back is a real failure, whose reason
        // the caller reads from the session.
        for (;;) {
            context.io->rearm();
            auto *result = step();
            // The result is looked at first, because the last error may still be that of an
            // earlier step.
            if (result || libssh2_session_last_errno(session) != LIBSSH2_ERROR_EAGAIN) {
                finishStep();
                return result;
            }
            waitSession();
        }
    }

    QString sessionError() const
    {
        // The 0 at the end of the call leaves the message in libssh2's hands; it is copied into
        // the QString. Callers must therefore fetch the text before drop(), which frees the
        // session.
        char *message = nullptr;
        int length = 0;
        if (session)
            libssh2_session_last_error(session, &message, &length, 0);
        return message ? QString::fromUtf8(message, length) : QStringLiteral("unbekannter Fehler");
    }

    // The error of a failed SFTP request: the server's status, or a broken connection, which is
    // closed.
    [[noreturn]] void fail(const QString &request, int rc)
    {
        // This code means that the server has answered with a status, so the connection works and
        // stays open. The error carries the number and the words, so that a caller can act on the
        // status without reading the text.
        if (rc == LIBSSH2_ERROR_SFTP_PROTOCOL && sftp) {
            const unsigned long status = libssh2_sftp_last_error(sftp);
            const QString words = statusText(status);
            line(QStringLiteral("Fehler: ") + words);
            throw AppError(request + QStringLiteral(": ") + words, AppError::Kind::Refused, int(status), words);
        }
        // Anything else leaves the state of the connection unknown. The reason is read before
        // drop() frees the session it comes from, and the type of its own lets callers tell a lost
        // connection from a refused request.
        const QString reason = sessionError();
        line(QStringLiteral("Fehler: ") + reason);
        drop();
        throw ConnectionLostError(QStringLiteral("Verbindung unterbrochen: ") + reason);
    }

    void requireConnection() const
    {
        // sftp alone decides: a socket or session without it belongs to a connect that is not
        // finished.
        if (!sftp)
            throw AppError(QStringLiteral("Nicht verbunden."));
    }

    // The steps of connectAndLogin() in the order they must run. Each throws when it fails.
    void connectSocket();
    void handshake();
    void checkHostKey();
    void login();
    void startSftp();

    // The requests that the public calls are built from. They use sftp unchecked, so a caller must
    // have passed requireConnection(), except startSftp(), which has just set it.
    QByteArray realPath(const QByteArray &path);
    bool statPath(const QByteArray &path, LIBSSH2_SFTP_ATTRIBUTES *attrs, bool followLinks = true);
    LIBSSH2_SFTP_HANDLE *open(const QByteArray &path, unsigned long flags, long mode, int type, const QString &request);
    void closeHandle(LIBSSH2_SFTP_HANDLE *handle);
    // Reads the directory entry by entry, without "." and "..": `take` gets each name, the
    // server's own line for it (empty when not asked for or when the server gives none) and its
    // attributes, and returns false to stop reading. Past the entry limit the listing fails.
    using DirectoryEntry = std::function<bool(const QByteArray &name, const QByteArray &serverLine,
                                              const LIBSSH2_SFTP_ATTRIBUTES &attrs)>;
    void readDirectory(const QByteArray &dir, const QString &request, bool withLines, const DirectoryEntry &take);
    void simple(const QString &request, const QByteArray &path, const std::function<int()> &step);
};

// A call on the client: none may run inside another (a handler nested in a wait), and every
// call starts with no cancel pending: an abort asked for between two calls has nothing left to
// end and is dropped, as FtpClient drops it.
class SftpClient::CallScope
{
public:
    explicit CallScope(Private *d) : d(d)
    {
        // Thrown from the constructor, so this scope's destructor does not run and busy stays set
        // for the outer call.
        if (d->busy)
            throw AppError(QStringLiteral("Es läuft bereits ein Befehl."));
        // A quit asked for from another thread since the last call (or before a connect got
        // under way): the connection is closed, and nothing is sent.
        if (d->quitRequested.exchange(false)) {
            // busy is not set yet, so the exception leaves no scope open. The caller gets the same
            // words as for a call without a connection.
            d->drop();
            throw AppError(QStringLiteral("Nicht verbunden."));
        }
        d->busy = true;
        d->abortRequested = false;
        d->cancelling = false;
        d->cancellable = false;
    }
    ~CallScope()
    {
        // Cleared before a pending quit is carried out, so that the slots told of the drop find no
        // call running.
        d->busy = false;
        // A quit from a handler nested in the call (a dialog of the host key check, a slot of a
        // work event) is done once the call has let go of the connection.
        if (d->quitRequested.exchange(false))
            d->drop();
    }
    CallScope(const CallScope &) = delete;
    CallScope &operator=(const CallScope &) = delete;

private:
    Private *d;
};

namespace {

// The addresses of a host name, looked up on a thread of its own so that the wait for them has
// a limit; a lookup that outlives the wait ends on its own and is thrown away.
QList<QHostAddress> lookUp(const QString &host, const std::function<void()> &waitStep)
{
    // An address given as digits needs neither a lookup nor a thread.
    QHostAddress literal;
    if (literal.setAddress(host))
        return {literal};
    // Shared, because the detached thread may outlive this function when waitStep() throws. The
    // thread holds copies of the promise and the name and touches nothing of the client.
    auto promise = std::make_shared<std::promise<QHostInfo>>();
    std::future<QHostInfo> result = promise->get_future();
    std::thread([promise, host] { promise->set_value(QHostInfo::fromName(host)); }).detach();
    // waitStep() must both sleep and end the wait by throwing; without its sleep this loop would
    // use a whole core.
    while (result.wait_for(std::chrono::milliseconds(0)) != std::future_status::ready)
        waitStep();
    const QHostInfo info = result.get();
    if (info.error() != QHostInfo::NoError || info.addresses().isEmpty())
        throw AppError(QStringLiteral("Verbindung mit %1 fehlgeschlagen: %2").arg(host, info.errorString()));
    return info.addresses();
}

} // namespace

void SftpClient::Private::connectSocket()
{
    // The lookup step checks the limit and the abort and then sleeps 20 ms, so either is noticed
    // about that soon.
    const QList<QHostAddress> addresses = lookUp(host, [this] {
        if (connectDeadline.hasExpired())
            timedOut();
        if (abortRequested.load())
            throw AppError(QStringLiteral("Nicht verbunden."));
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    });
    QString reason;
    // The addresses are tried in turn under one common deadline, and the first that connects is
    // used. reason keeps the latest failure, so the error at the end tells why the last address
    // did not work.
    for (const QHostAddress &address : addresses) {
        sockaddr_storage storage{};
        socklen_t length = 0;
        if (address.protocol() == QAbstractSocket::IPv6Protocol) {
            auto *in6 = reinterpret_cast<sockaddr_in6 *>(&storage);
            in6->sin6_family = AF_INET6;
            in6->sin6_port = htons(port);
            const Q_IPV6ADDR bytes = address.toIPv6Address();
            // Copied as they are: Qt gives these 16 bytes in network order already.
            std::memcpy(&in6->sin6_addr, bytes.c, 16);
            // A link-local address is reachable only through its interface; fe80::1%2 gives 2
            // here, an address without a scope 0.
            in6->sin6_scope_id = address.scopeId().toUInt();
            length = sizeof *in6;
        } else {
            auto *in4 = reinterpret_cast<sockaddr_in *>(&storage);
            in4->sin_family = AF_INET;
            in4->sin_port = htons(port);
            in4->sin_addr.s_addr = htonl(address.toIPv4Address());
            length = sizeof *in4;
        }
        // Non-blocking, so that neither connect() nor libssh2 can hold the thread past the limits.
        // SOCK_CLOEXEC keeps programs started meanwhile from inheriting the connection.
        socket = ::socket(storage.ss_family, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
        if (socket < 0) {
            reason = QString::fromLocal8Bit(std::strerror(errno));
            continue;
        }
        // SFTP sends many small requests; with TCP_NODELAY they go out at once instead of waiting
        // for the acknowledgement of earlier data.
        const int one = 1;
        ::setsockopt(socket, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
        // On a non-blocking socket EINPROGRESS is the usual start of a connect; only other errors
        // move on to the next address.
        if (::connect(socket, reinterpret_cast<sockaddr *>(&storage), length) != 0 && errno != EINPROGRESS) {
            reason = QString::fromLocal8Bit(std::strerror(errno));
            ::close(socket);
            socket = -1;
            continue;
        }
        // The pending connect is watched in slices of 100 ms. On an abort or a timeout the socket
        // is closed here and not by drop(), which would announce the end of a connection that
        // never stood.
        for (;;) {
            if (abortRequested.load()) {
                ::close(socket);
                socket = -1;
                throw AppError(QStringLiteral("Nicht verbunden."));
            }
            if (connectDeadline.hasExpired()) {
                ::close(socket);
                socket = -1;
                timedOut();
            }
            pollfd fd{socket, POLLOUT, 0};
            if (::poll(&fd, 1, 100) > 0)
                break;
        }
        // A writable socket says only that the attempt is over. SO_ERROR tells how: 0 for
        // connected, otherwise the errno, such as ECONNREFUSED.
        int error = 0;
        socklen_t size = sizeof error;
        ::getsockopt(socket, SOL_SOCKET, SO_ERROR, &error, &size);
        if (error == 0)
            return;
        reason = QString::fromLocal8Bit(std::strerror(error));
        ::close(socket);
        socket = -1;
    }
    throw AppError(QStringLiteral("Verbindung mit %1 fehlgeschlagen: %2").arg(host, reason));
}

void SftpClient::Private::handshake()
{
    session = libssh2_session_init_ex(allocateForSession, releaseForSession, reallocateForSession, &context);
    // The socket stays open here; connectAndLogin() drops it for any exception that comes through.
    if (!session)
        throw AppError(QStringLiteral("SSH-Aufbau fehlgeschlagen: kein Speicher"));
    // run() does the waiting. A blocking session would wait inside libssh2, where neither the
    // limits nor a cancel are looked at.
    libssh2_session_set_blocking(session, 0);
    // Must be there before the first traffic, since the callbacks send and receive through it.
    context.io = std::make_unique<SshSocketIo>(socket);
    libssh2_session_callback_set(session, LIBSSH2_CALLBACK_RECV, reinterpret_cast<void *>(&receiveFromSocket));
    libssh2_session_callback_set(session, LIBSSH2_CALLBACK_SEND, reinterpret_cast<void *>(&sendToSocket));

    // The key types this host is known by come first, so that a host with several keys shows
    // the one we can check.
    const QStringList known = hostKeys.knownTypes(host, port);
    if (!known.isEmpty()) {
        const char **algorithms = nullptr;
        const int count = libssh2_session_supported_algs(session, LIBSSH2_METHOD_HOSTKEY, &algorithms);
        // Without a list the order is left as libssh2 has it, and the host key check still decides
        // on the key that comes.
        if (count > 0) {
            QList<QByteArray> supported;
            for (int i = 0; i < count; ++i)
                supported.append(QByteArray(algorithms[i]));
            // The array is ours to free, through the session that allocated it; the names in it
            // have been copied.
            libssh2_free(session, algorithms);
            QList<QByteArray> order;
            for (const QString &type : known) {
                QList<QByteArray> names{type.toLatin1()};
                // "ssh-rsa" names a key, but the handshake negotiates signature algorithms, and
                // three of them use this same key. A host known by an RSA key thus asks first for
                // rsa-sha2-512, then rsa-sha2-256, then ssh-rsa, as far as they are supported.
                if (type == u"ssh-rsa")
                    names = {"rsa-sha2-512", "rsa-sha2-256", "ssh-rsa"};
                for (const QByteArray &name : names)
                    if (supported.contains(name) && !order.contains(name))
                        order.append(name);
            }
            // The other types follow, so that a server that no longer has a known key can still
            // finish the handshake and have its new key judged by checkHostKey().
            for (const QByteArray &name : supported)
                if (!order.contains(name))
                    order.append(name);
            libssh2_session_method_pref(session, LIBSSH2_METHOD_HOSTKEY, order.join(',').constData());
        }
    }

    const int rc = run([this] { return libssh2_session_handshake(session, socket); });
    if (rc != 0) {
        const QString reason = sessionError();
        drop();
        throw AppError(QStringLiteral("SSH-Aufbau fehlgeschlagen: ") + reason);
    }
}

// Lets the connect go on for a key from the lists or one that hostKeyCheck accepts; otherwise
// drops and throws. It has to come before login(), so that no password is sent to a host whose key
// was turned down.
void SftpClient::Private::checkHostKey()
{
    size_t length = 0;
    int type = 0;
    const char *key = libssh2_session_hostkey(session, &length, &type);
    hostKey = HostKeyInfo();
    hostKey.host = host;
    hostKey.port = port;
    // The bytes belong to the session and are copied, so that hostKey stays valid after a drop.
    hostKey.key = QByteArray(key, qsizetype(length));
    hostKey.keyType = hostKeyType(hostKey.key);
    hostKey.fingerprint = hostKeyFingerprint(hostKey.key);
    hostKey.state = hostKeys.check(host, port, hostKey.key);
    line(QStringLiteral("Host-Schlüssel %1 %2 (%3)")
             .arg(hostKey.keyType, hostKey.fingerprint,
                  hostKey.state == HostKeyInfo::Known     ? QStringLiteral("bekannt")
                      : hostKey.state == HostKeyInfo::Unknown ? QStringLiteral("unbekannt")
                                                              : QStringLiteral("GEÄNDERT")));
    // Unknown and changed keys both go to the check, which can read the difference from the state.
    // With no check set the answer is no.
    if (hostKey.state == HostKeyInfo::Known)
        return;
    bool accepted = false;
    // The check runs the caller's code, which may throw; the connection is closed before that
    // error goes on.
    try {
        accepted = hostKeyCheck && hostKeyCheck(hostKey);
    } catch (...) {
        drop();
        throw;
    }
    if (accepted)
        return;
    drop();
    if (hostKey.state == HostKeyInfo::Changed)
        throw AppError(QStringLiteral("Der Host-Schlüssel des Servers hat sich geändert; die Verbindung wurde nicht fortgesetzt."));
    throw AppError(QStringLiteral("Der Host-Schlüssel des Servers wurde nicht angenommen."));
}

namespace {

// Keyboard-interactive: every prompt that does not echo (the password prompt) gets the password.
void answerPrompts(const char *, int, const char *, int, int count, const LIBSSH2_USERAUTH_KBDINT_PROMPT *prompts,
                   LIBSSH2_USERAUTH_KBDINT_RESPONSE *responses, void **abstract)
{
    // libssh2 hands over nothing but the abstract pointer, which is why login() puts the password
    // into the context first.
    SessionContext *context = static_cast<SessionContext *>(*abstract);
    const QByteArray &password = context->promptAnswer;
    for (int i = 0; i < count; ++i) {
        // A prompt that echoes asks for something to be shown, so the password is not given to it
        // and its answer stays as libssh2 prepared it.
        if (prompts[i].echo)
            continue;
        // libssh2 frees the answer with the session's memory.
        responses[i].text = static_cast<char *>(context->memory.allocate(size_t(password.size()) + 1));
        if (!responses[i].text)
            continue;
        // A QByteArray ends in a null byte that its size does not count: for a password of 4
        // characters, 5 bytes are copied and the length is 4.
        std::memcpy(responses[i].text, password.constData(), size_t(password.size()) + 1);
        responses[i].length = unsigned(password.size());
    }
}

} // namespace

// Tries the agent, the key file, the password and keyboard-interactive in this order, each only if
// it is set up here and offered by the server, and returns at the first success. A refusal leads
// to the next method; a broken connection or an unreadable key file throws at once. With no method
// left the connection is dropped.
void SftpClient::Private::login()
{
    const QByteArray name = user.toUtf8();
    const unsigned nameLength = unsigned(name.size());
    line(QStringLiteral("SFTP: Anmelden als ") + user);
    const char *offered = runForPointer([&] { return libssh2_userauth_list(session, name.constData(), nameLength); });
    // Null has two meanings: the server let the user in without credentials, which is a success,
    // or the request failed.
    if (!offered) {
        if (libssh2_userauth_authenticated(session)) {
            line(QStringLiteral("OK, ohne Anmeldedaten angemeldet"));
            return;
        }
        fail(QStringLiteral("Anmelden"), libssh2_session_last_errno(session));
    }
    // Split so that whole names are compared: "publickey,password" gives two methods, and a longer
    // name that merely contains one of them does not match.
    const QList<QByteArray> methods = QByteArray(offered).split(',');
    line(QStringLiteral("Verfahren des Servers: ") + QString::fromLatin1(offered));
    const auto checkBroken = [this](int rc) {
        // A refusal is expected; anything else means the connection is gone.
        if (rc != 0 && rc != LIBSSH2_ERROR_AUTHENTICATION_FAILED && rc != LIBSSH2_ERROR_PUBLICKEY_UNVERIFIED
            && rc != LIBSSH2_ERROR_FILE && rc != LIBSSH2_ERROR_AGENT_PROTOCOL && rc != LIBSSH2_ERROR_PASSWORD_EXPIRED
            && rc != LIBSSH2_ERROR_METHOD_NOT_SUPPORTED)
            fail(QStringLiteral("Anmelden"), rc);
    };

    if (useAgent && methods.contains("publickey")) {
        LIBSSH2_AGENT *agent = libssh2_agent_init(session);
        if (agent) {
            const QByteArray socketPath = agentSocket.toLocal8Bit();
            // Without a path of our own, libssh2 takes the agent's socket from SSH_AUTH_SOCK.
            if (!agentSocket.isEmpty())
                libssh2_agent_set_identity_path(agent, socketPath.constData());
            bool done = false;
            // Not put through run(), since these calls speak to the agent's socket and not to the
            // server.
            if (libssh2_agent_connect(agent) == 0 && libssh2_agent_list_identities(agent) == 0) {
                libssh2_agent_publickey *identity = nullptr;
                libssh2_agent_publickey *previous = nullptr;
                // A null previous asks for the first key. The end of the list and an error both
                // return nonzero and end the loop, after which the remaining methods are tried.
                while (!done && libssh2_agent_get_identity(agent, &identity, previous) == 0) {
                    line(QStringLiteral("Schlüssel des Agenten: ") + QString::fromUtf8(identity->comment));
                    const int rc = run([&] { return libssh2_agent_userauth(agent, name.constData(), identity); });
                    done = rc == 0;
                    if (!done && rc != LIBSSH2_ERROR_AUTHENTICATION_FAILED && rc != LIBSSH2_ERROR_PUBLICKEY_UNVERIFIED
                        && rc != LIBSSH2_ERROR_AGENT_PROTOCOL) {
                        // The agent belongs to the session, which fail() may free, so it has to go
                        // first.
                        libssh2_agent_disconnect(agent);
                        libssh2_agent_free(agent);
                        fail(QStringLiteral("Anmelden"), rc);
                    }
                    previous = identity;
                }
            } else {
                line(QStringLiteral("Kein SSH-Agent erreichbar."));
            }
            libssh2_agent_disconnect(agent);
            libssh2_agent_free(agent);
            if (done) {
                line(QStringLiteral("OK, angemeldet mit dem Schlüssel des Agenten"));
                return;
            }
        }
    }

    if (!keyFile.isEmpty() && methods.contains("publickey")) {
        line(QStringLiteral("Schlüsseldatei ") + keyFile);
        const QByteArray path = QFile::encodeName(keyFile);
        const QByteArray secret = passphrase.toUtf8();
        // No public key file is named, so libssh2 derives the public key from the private one. An
        // empty passphrase goes over as null, that is, as none.
        const int rc = run([&] {
            return libssh2_userauth_publickey_fromfile_ex(session, name.constData(), nameLength, nullptr,
                                                          path.constData(), secret.isEmpty() ? nullptr : secret.constData());
        });
        if (rc == 0) {
            line(QStringLiteral("OK, angemeldet mit der Schlüsseldatei"));
            return;
        }
        // An unreadable key file ends the login, and the password is not tried after it. The error
        // type of its own tells the caller that the file or its passphrase is at fault, not the
        // server's answer.
        if (rc == LIBSSH2_ERROR_FILE) {
            line(QStringLiteral("Fehler: ") + sessionError());
            drop();
            throw KeyFileError(QStringLiteral("Schlüsseldatei %1 kann nicht gelesen werden (Passphrase falsch oder Format unbekannt).")
                               .arg(keyFile));
        }
        checkBroken(rc);
    }

    if (!password.isEmpty() && methods.contains("password")) {
        line(QStringLiteral("Passwort ***"));
        const QByteArray secret = password.toUtf8();
        // No function for changing the password is given, so an expired one comes back as an
        // error, which checkBroken() lets pass like a refusal.
        const int rc = run([&] {
            return libssh2_userauth_password_ex(session, name.constData(), nameLength, secret.constData(),
                                                unsigned(secret.size()), nullptr);
        });
        if (rc == 0) {
            line(QStringLiteral("OK, angemeldet"));
            return;
        }
        checkBroken(rc);
    }

    // Some servers offer the password login in this form only. After a refused plain password the
    // same one is sent once more here if both methods are offered.
    if (!password.isEmpty() && methods.contains("keyboard-interactive")) {
        line(QStringLiteral("Tastatur-Anmeldung, Passwort ***"));
        context.promptAnswer = password.toUtf8();
        const int rc = run([&] {
            return libssh2_userauth_keyboard_interactive_ex(session, name.constData(), nameLength, answerPrompts);
        });
        // Overwritten first, because clear() alone would give the memory back with the password
        // still in it.
        context.promptAnswer.fill('\0');
        context.promptAnswer.clear();
        if (rc == 0) {
            line(QStringLiteral("OK, angemeldet"));
            return;
        }
        checkBroken(rc);
    }

    line(QStringLiteral("Fehler: Anmeldung abgelehnt"));
    drop();
    throw AppError(QStringLiteral("Anmeldung abgelehnt: Name, Passwort oder Schlüssel falsch."));
}

void SftpClient::Private::startSftp()
{
    // From this assignment on connected() answers true, although the current directory is still
    // missing; if resolving it fails, connectAndLogin() drops the connection again.
    sftp = runForPointer([this] { return libssh2_sftp_init(session); });
    if (!sftp) {
        const QString reason = sessionError();
        drop();
        throw AppError(QStringLiteral("Der Server bietet kein SFTP an: ") + reason);
    }
    // "." is resolved to the directory the server starts the user in. This absolute path is the
    // base for remotePath().
    currentDir = realPath(QByteArrayLiteral("."));
}

QByteArray SftpClient::Private::realPath(const QByteArray &path)
{
    QByteArray target(4096, '\0');
    const int rc = run([&] {
        return libssh2_sftp_symlink_ex(sftp, path.constData(), unsigned(path.size()), target.data(),
                                       unsigned(target.size()), LIBSSH2_SFTP_REALPATH);
    });
    if (rc < 0)
        fail(QStringLiteral("Verzeichnis wechseln ") + remoteNameToText(path), rc);
    // The result is the length of the path in the buffer: "/home/ab" returns 8, and the rest of
    // the 4096 bytes is cut off.
    target.truncate(rc);
    return target;
}

// Returns false when the server answers with a status, for a missing entry as for a denied one;
// the caller can then read the status from the SFTP session. A broken connection throws.
bool SftpClient::Private::statPath(const QByteArray &path, LIBSSH2_SFTP_ATTRIBUTES *attrs, bool followLinks)
{
    const int rc = run([&] {
        // STAT describes what a link points to, LSTAT the link itself.
        return libssh2_sftp_stat_ex(sftp, path.constData(), unsigned(path.size()),
                                    followLinks ? LIBSSH2_SFTP_STAT : LIBSSH2_SFTP_LSTAT, attrs);
    });
    if (rc == LIBSSH2_ERROR_SFTP_PROTOCOL)
        return false;
    if (rc < 0)
        fail(QStringLiteral("Eintrag abfragen ") + remoteNameToText(path), rc);
    return true;
}

LIBSSH2_SFTP_HANDLE *SftpClient::Private::open(const QByteArray &path, unsigned long flags, long mode, int type,
                                               const QString &request)
{
    // type chooses between a file and a directory, which both yield the same kind of handle.
    LIBSSH2_SFTP_HANDLE *handle = runForPointer(
        [&] { return libssh2_sftp_open_ex(sftp, path.constData(), unsigned(path.size()), flags, mode, type); });
    if (!handle)
        fail(request, libssh2_session_last_errno(session));
    // Noted so that drop() can free the handle if the connection breaks before closeHandle() is
    // reached.
    openHandles.append(handle);
    return handle;
}

void SftpClient::Private::closeHandle(LIBSSH2_SFTP_HANDLE *handle)
{
    // After a cancel the close has a grace of its own: it also settles the requests still in
    // flight.
    if (cancelling)
        cancelDeadline = QDeadlineTimer(2 * cancelGrace);
    const int rc = run([&] { return libssh2_sftp_close_handle(handle); });
    // Taken off the list whatever the answer was, since a finished close has freed the handle and
    // drop() would free it again. If run() throws instead, drop() has already emptied the list.
    openHandles.removeOne(handle);
    // A status that the server answers to the close is passed over here; other errors mean a
    // broken connection and throw.
    if (rc < 0 && rc != LIBSSH2_ERROR_SFTP_PROTOCOL)
        fail(QStringLiteral("Schließen"), rc);
}

// The name and line buffers are reused for each entry, so take() gets copies. A false from it ends
// the reading like the end of the directory, with the handle closed in the ordinary way.
void SftpClient::Private::readDirectory(const QByteArray &dir, const QString &request, bool withLines,
                                        const DirectoryEntry &take)
{
    LIBSSH2_SFTP_HANDLE *handle = open(dir, 0, 0, LIBSSH2_SFTP_OPENDIR, request);
    QByteArray name(65536, '\0');
    QByteArray serverLine(withLines ? 65536 : 0, '\0');
    qsizetype count = 0;
    for (;;) {
        LIBSSH2_SFTP_ATTRIBUTES attrs{};
        const int rc = run([&] {
            return libssh2_sftp_readdir_ex(handle, name.data(), size_t(name.size()),
                                           withLines ? serverLine.data() : nullptr, size_t(serverLine.size()), &attrs);
        });
        // 0 is the end of the directory, a positive result the length of the name, a negative one
        // an error.
        if (rc == 0)
            break;
        if (rc < 0) {
            // After a refusal the connection goes on, so the handle must be closed here; in the
            // other cases fail() drops the connection and the handle with it.
            if (rc == LIBSSH2_ERROR_SFTP_PROTOCOL)
                closeHandle(handle);
            fail(request, rc);
        }
        const QByteArray entry(name.constData(), rc);
        if (entry == "." || entry == "..")
            continue;
        if (++count > entryLimit) {
            closeHandle(handle);
            throw AppError(QStringLiteral("Die Verzeichnisliste des Servers hat zu viele Zeilen."));
        }
        // rc measures the name, not the line: the line's length is found by its null byte, and
        // strnlen stops at the end of the buffer.
        const QByteArray lineText =
            withLines ? QByteArray(serverLine.constData(), qsizetype(::strnlen(serverLine.constData(), size_t(serverLine.size()))))
                      : QByteArray();
        if (!take(entry, lineText, attrs))
            break;
    }
    closeHandle(handle);
}

// The common course of requests whose one result is that they worked: check, log, run, throw on
// failure. path serves the log and the error text only; the step holds the path that is sent.
// Callers must have a CallScope open.
void SftpClient::Private::simple(const QString &request, const QByteArray &path, const std::function<int()> &step)
{
    requireConnection();
    line(QStringLiteral("SFTP: ") + request + u' ' + remoteNameToText(path));
    // The deadline still counts from the last activity, which may be long past. Without the
    // restart, the first wait after an idle minute would report a timeout under a limit of 30
    // seconds.
    restartSilence();
    const int rc = run(step);
    if (rc < 0)
        fail(request + u' ' + remoteNameToText(path), rc);
    line(QStringLiteral("OK"));
}

// ---------------------------------------------------------------------------------------------

SftpClient::SftpClient(QObject *parent)
    : RemoteClient(parent)
    , d(new Private(this))
{
}

SftpClient::~SftpClient()
{
    // Closed without a word to the server: a destructor does not wait on the network.
    QSignalBlocker blocker(this);
    // With the signals blocked, no slot is called with an object that is being destroyed; the log
    // function still gets its line.
    d->drop();
    delete d;
}

void SftpClient::setHost(const QString &host)
{
    QString name = host.trimmed();
    // Takes the brackets off an IPv6 address, "[::1]" becoming "::1", because the address parser
    // and the lookup want it bare.
    if (name.startsWith(u'[') && name.endsWith(u']'))
        name = name.mid(1, name.size() - 2);
    d->host = name;
}
QString SftpClient::host() const { return d->host; }
void SftpClient::setPort(quint16 port) { d->port = port; }
quint16 SftpClient::port() const { return d->port; }
void SftpClient::setUsername(const QString &user) { d->user = user; }
void SftpClient::setPassword(const QString &password) { d->password = password; }
void SftpClient::setKeyFile(const QString &path, const QString &passphrase)
{
    d->keyFile = path;
    d->passphrase = passphrase;
}
void SftpClient::setUseAgent(bool use) { d->useAgent = use; }
void SftpClient::setAgentSocket(const QString &path) { d->agentSocket = path; }
void SftpClient::setConnectTimeout(int ms) { d->connectTimeout = ms; }
int SftpClient::connectTimeout() const { return d->connectTimeout; }
void SftpClient::setReplyTimeout(int ms) { d->replyTimeout = ms; }
int SftpClient::replyTimeout() const { return d->replyTimeout; }
void SftpClient::setHostKeys(const HostKeys &keys) { d->hostKeys = keys; }
void SftpClient::setHostKeyCheck(HostKeyCheck check) { d->hostKeyCheck = std::move(check); }
HostKeyInfo SftpClient::hostKey() const { return d->hostKey; }
SftpClient::HostKeyCheck SftpClient::hostKeyCheck() const { return d->hostKeyCheck; }
void SftpClient::setLog(LogLine log) { d->log = std::move(log); }
void SftpClient::setCancelCheck(std::function<bool()> check) { d->cancelCheck = std::move(check); }
bool SftpClient::connected() const { return d->sftp != nullptr; }
void SftpClient::setIdleWatch(bool on) { d->idleWatch = on; }
// Looks at the socket now instead of when the event loop delivers the notifier, and may drop the
// connection. Without an idle watch it does nothing.
void SftpClient::noticeClose()
{
    if (d->idleNotifier)
        d->idleActivity();
}
// Sets an atomic flag and returns. The running call sees it at its next wait or piece of data;
// without a running call the next one clears it.
void SftpClient::abort() { d->abortRequested = true; }

// Answers without asking the server, so it can be called before a connection stands.
bool SftpClient::offers(Capability capability)
{
    switch (capability) {
    case Capability::RestartFromByte: // reads and writes at any offset
    case Capability::ServerTimes:     // every stat tells the time
    case Capability::MachineListing:  // machineList() from the attributes
        return true;
    case Capability::CommandsTogether: // the client keeps its requests in flight itself
    case Capability::RenameOverFile:   // the plain rename refuses an existing target
        return false;
    }
    return false;
}

void SftpClient::setLogLine(std::function<void(const QString &)> logLine) { setLog(std::move(logLine)); }

void SftpClient::setLogEvents(std::function<void(RemoteLogEvent)> events)
{
    // An empty function has to become an empty log: wrapped in the lambda below it would count as
    // set, and the first line would throw. setLogLine() and setLogEvents() share the one log, so
    // the later call wins.
    if (!events) {
        setLog(nullptr);
        return;
    }
    setLog([events = std::move(events)](const QString &line) {
        events(RemoteLogEvent{RemoteLogEvent::Line, {}, line});
    });
}

// Fills in what the connection itself can tell and leaves the other fields, the user and the
// password among them, as the caller has them.
void SftpClient::tellSettings(ConnectionSettings &settings) const
{
    settings.protocol = ConnectionSettings::Protocol::Sftp;
    settings.host = host();
    settings.port = port();
    settings.encrypted = true;
    settings.replyTimeoutMs = replyTimeout();
    // The key seen at the last connect; applySettings() on another client makes this very key the
    // accepted one.
    settings.hostKey = hostKey().key;
}

void SftpClient::applySettings(const ConnectionSettings &settings)
{
    setHost(settings.host);
    setPort(settings.port);
    setUsername(settings.user);
    setPassword(settings.password);
    setKeyFile(settings.keyFile, settings.keyPassphrase);
    setUseAgent(settings.useAgent);
    // Asked only for a key the lists of known hosts do not hold.
    const QByteArray accepted = settings.hostKey;
    // The key is held by value, because the check runs during a later connect when the settings
    // may be gone. With no key given, any host missing from the lists is refused.
    setHostKeyCheck([accepted](const HostKeyInfo &info) { return !accepted.isEmpty() && info.key == accepted; });
}

void SftpClient::applyFirstLogin(const ConnectionSettings &settings, PeerCheck check)
{
    // Comes first, because it sets a host key check of its own that is replaced below.
    applySettings(settings);
    if (!check) {
        // Without a check nobody can be asked, so only hosts from the lists get through.
        setHostKeyCheck(nullptr);
        return;
    }
    setHostKeyCheck([check = std::move(check)](const HostKeyInfo &info) {
        PeerIdentity peer;
        peer.kind = PeerIdentity::Kind::HostKey;
        peer.hostKey = info;
        return check(peer);
    });
}

// Applies the settings and returns a function that puts the former host key check back after the
// login. The other settings stay. The function holds this client and must not be called once it is
// gone.
std::function<void()> SftpClient::applyForNewLogin(const ConnectionSettings &settings)
{
    const HostKeyCheck check = hostKeyCheck();
    applySettings(settings);
    return [this, check] { setHostKeyCheck(check); };
}

// With the current directory "/home", "a.txt" becomes "/home/a.txt"; with "/" it becomes "/a.txt",
// without a second slash. An absolute name stays as it is, and ".." is left for the server to
// resolve.
QByteArray SftpClient::remotePath(const QByteArray &name) const
{
    if (name.startsWith('/') || d->currentDir.isEmpty())
        return name;
    return d->currentDir.endsWith('/') ? d->currentDir + name : d->currentDir + '/' + name;
}

void SftpClient::connectAndLogin()
{
    CallScope call(d);
    // A socket means an open connection; replacing it here would leak the socket and the session
    // behind it.
    if (d->socket >= 0)
        throw AppError(QStringLiteral("Bereits verbunden."));
    initLibrary();
    // While this is set the waits go by connectDeadline, which is one limit for lookup, connect
    // and handshake together.
    d->connecting = true;
    const int limit = d->connectTimeout.load();
    d->connectDeadline = limit > 0 ? QDeadlineTimer(limit) : QDeadlineTimer(QDeadlineTimer::Forever);
    try {
        if (QHostAddress().setAddress(d->host) == false)
            emit status(RemoteStatus::Resolving, QStringLiteral("Host-Name %1 wird aufgelöst.").arg(d->host));
        emit status(RemoteStatus::Connecting, QStringLiteral("Verbinden mit %1.").arg(d->host));
        d->connectSocket();
        d->line(QStringLiteral("Verbunden."));
        d->handshake();
        d->connecting = false;
        emit status(RemoteStatus::Encrypted,
                    QStringLiteral("SSH-Verbindung: %1, %2.")
                        .arg(QString::fromLatin1(libssh2_session_methods(d->session, LIBSSH2_METHOD_HOSTKEY)),
                             QString::fromLatin1(libssh2_session_methods(d->session, LIBSSH2_METHOD_CRYPT_CS))));
        // The silence still holds the time of an earlier connection, or has never been set, and
        // would count as expired at the first wait of the login.
        d->restartSilence();
        d->checkHostKey();
        const auto stopWhenAborted = [this] {
            if (d->abortRequested.load())
                throw AppError(QStringLiteral("Nicht verbunden."));
        };
        // An abort that came while the host key question was open is noticed here, before anything
        // of the login is sent.
        stopWhenAborted();
        d->login();
        stopWhenAborted();
        d->startSftp();
        emit status(RemoteStatus::Connected, QStringLiteral("Verbunden."));
        // Started last, so that the notifier does not watch a socket whose login is still under
        // way.
        d->watchIdle();
    } catch (...) {
        // Some steps have dropped the connection before throwing and some rely on this one; a
        // second drop() does nothing.
        d->connecting = false;
        d->drop();
        throw;
    }
}

void SftpClient::quit()
{
    if (QThread::currentThread() != thread()) {
        // Done on the client's own thread: by the running call at its next step, else by the
        // next call or settleRequests().
        d->quitRequested = true;
        d->abortRequested = true;
        return;
    }
    // Without a socket there is nothing to close, and a repeated quit() ends here.
    if (d->socket < 0)
        return;
    // Called from a slot or a check nested in a running call, which still uses the connection. The
    // abort ends its waits, and the end of its CallScope does the drop.
    if (d->busy) {
        d->quitRequested = true;
        d->abortRequested = true;
        return;
    }
    if (d->session) {
        // A goodbye that the server may or may not read; never more than a second.
        d->connecting = true;
        // Borrows the connect's total limit, so that both goodbyes together get one second instead
        // of the reply limit each. If it runs out, the wait has dropped the connection before it
        // throws, and the drop() at the end finds nothing left.
        d->connectDeadline = QDeadlineTimer(cancelGrace);
        try {
            if (d->sftp) {
                d->run([this] { return libssh2_sftp_shutdown(d->sftp); });
                // Freed by the shutdown just done, so drop() must not do it again.
                d->sftp = nullptr;
            }
            d->run([this] { return libssh2_session_disconnect(d->session, "Quarn"); });
        } catch (const AppError &) {
        }
        d->connecting = false;
    }
    d->drop();
}

// Carries out a quit that another thread asked for while no call was running. It belongs on the
// client's own thread; elsewhere quit() would just set the flag again.
void SftpClient::settleRequests()
{
    if (d->busy)
        return;
    if (d->quitRequested.exchange(false))
        quit();
}

void SftpClient::changeDir(const QByteArray &path)
{
    CallScope call(d);
    d->requireConnection();
    const QByteArray full = remotePath(path);
    d->line(QStringLiteral("SFTP: Verzeichnis wechseln ") + remoteNameToText(full));
    d->restartSilence();
    // The current directory is resolved already: entered again (the listing read anew after
    // every file a walk sends), it needs no second round trip for that.
    const QByteArray resolved = full == d->currentDir ? full : d->realPath(full);
    LIBSSH2_SFTP_ATTRIBUTES attrs{};
    // A path that could be resolved need not exist, so the server is asked for the entry. This
    // stat follows links, and a link to a directory can be entered.
    if (!d->statPath(resolved, &attrs)) {
        const unsigned long status = libssh2_sftp_last_error(d->sftp);
        const QString words = statusText(status);
        d->line(QStringLiteral("Fehler: ") + words);
        throw AppError(QStringLiteral("Verzeichnis wechseln ") + remoteNameToText(full) + QStringLiteral(": ") + words,
                       AppError::Kind::Refused, int(status), words);
    }
    // An entry whose type the server does not tell is treated as no directory.
    if (!(attrs.flags & LIBSSH2_SFTP_ATTR_PERMISSIONS) || !LIBSSH2_SFTP_S_ISDIR(attrs.permissions)) {
        d->line(QStringLiteral("Fehler: ist kein Verzeichnis"));
        throw AppError(QStringLiteral("Verzeichnis wechseln ") + remoteNameToText(full) + QStringLiteral(": ist kein Verzeichnis"));
    }
    // Set after the checks have passed, so a failed change leaves the former directory in force.
    d->currentDir = resolved;
    d->line(QStringLiteral("OK, ") + remoteNameToText(resolved));
}

// Answers from memory without a round trip, and opens no CallScope, so that it can also be asked
// while a call is running.
QByteArray SftpClient::retrieveCurrentDir()
{
    d->requireConnection();
    return d->currentDir;
}

RemoteListing SftpClient::list()
{
    CallScope call(d);
    d->requireConnection();
    const QByteArray dir = d->currentDir;
    const QString request = QStringLiteral("Verzeichnis lesen ") + remoteNameToText(dir);
    d->line(QStringLiteral("SFTP: ") + request);
    d->restartSilence();
    RemoteListing entries;
    qint64 bytes = 0;
    qint64 reported = 0;
    emit workBegin(wmRead, 0);
    // Sends workEnd from its destructor, so that it follows workBegin also when reading the
    // directory throws.
    struct WorkEnd
    {
        SftpClient *q;
        ~WorkEnd() { emit q->workEnd(wmRead); }
    } workEnd{this};
    d->readDirectory(dir, request, true,
                     [&](const QByteArray &name, const QByteArray &serverLine, const LIBSSH2_SFTP_ATTRIBUTES &attrs) {
                         // Counts as if the listing were text: a line of 70 bytes adds 71 with its
                         // line end. Where the server sends no line, the name is counted instead.
                         bytes += (serverLine.isEmpty() ? name.size() : serverLine.size()) + 1;
                         entries.append(entryOf(name, serverLine, attrs));
                         if (bytes - reported >= workStep) {
                             reported = bytes;
                             emit work(wmRead, bytes);
                         }
                         // An aborted listing keeps what came, as FtpClient's does.
                         if (d->cancelling || d->abortRequested.load()) {
                             // Set here as well because no wait may have seen the abort yet;
                             // closeHandle() then gives the close its own grace. The next
                             // CallScope clears it.
                             d->cancelling = true;
                             return false;
                         }
                         return true;
                     });
    emit work(wmRead, bytes);
    d->line(QStringLiteral("OK, %1 Einträge").arg(entries.size()));
    return entries;
}

std::optional<RemoteEntry> SftpClient::listEntry(const QByteArray &name)
{
    CallScope call(d);
    d->requireConnection();
    const QByteArray path = remotePath(name);
    d->line(QStringLiteral("SFTP: Eintrag lesen ") + remoteNameToText(path));
    d->restartSilence();
    LIBSSH2_SFTP_ATTRIBUTES attrs{};
    // The false asks for the link itself, so that a link shows as a link, as it does in a listing.
    // Any refusal gives no entry, not just a missing file.
    if (!d->statPath(path, &attrs, false)) {
        d->line(QStringLiteral("Fehler: ") + statusText(libssh2_sftp_last_error(d->sftp)));
        return std::nullopt;
    }
    RemoteEntry entry = entryOf(name, QByteArray(), attrs);
    d->line(entry.isFile() ? QStringLiteral("OK, %1 Bytes").arg(entry.size) : QStringLiteral("OK, Zeile nur aus dem Verzeichnis"));
    return entry;
}

RemoteListing SftpClient::machineList(const QByteArray &path)
{
    CallScope call(d);
    d->requireConnection();
    const QByteArray dir = remotePath(path);
    const QString request = QStringLiteral("Verzeichnis lesen ") + remoteNameToText(dir);
    d->line(QStringLiteral("SFTP: ") + request);
    d->restartSilence();
    RemoteListing entries;
    // Unlike list(), this reads the directory named by the caller, asks for no server lines and
    // sends no work events.
    d->readDirectory(dir, request, false,
                     [&](const QByteArray &name, const QByteArray &, const LIBSSH2_SFTP_ATTRIBUTES &attrs) {
                         entries.append(entryOf(name, QByteArray(), attrs));
                         return true;
                     });
    d->line(QStringLiteral("OK, %1 Einträge").arg(entries.size()));
    return entries;
}

// The size of a regular file, or -1 for anything that is not surely one: missing, refused, a
// directory, or size or type not sent. Links are followed, so a link to a file gives the size of
// its target.
qint64 SftpClient::size(const QByteArray &name)
{
    CallScope call(d);
    d->requireConnection();
    const QByteArray path = remotePath(name);
    d->line(QStringLiteral("SFTP: Größe ") + remoteNameToText(path));
    d->restartSilence();
    LIBSSH2_SFTP_ATTRIBUTES attrs{};
    if (!d->statPath(path, &attrs) || !(attrs.flags & LIBSSH2_SFTP_ATTR_SIZE)
        || !(attrs.flags & LIBSSH2_SFTP_ATTR_PERMISSIONS) || !LIBSSH2_SFTP_S_ISREG(attrs.permissions)) {
        d->line(QStringLiteral("keine Datei"));
        return -1;
    }
    d->line(QStringLiteral("OK, %1 Bytes").arg(qulonglong(attrs.filesize)));
    return qint64(attrs.filesize);
}

QDateTime SftpClient::modificationTime(const QByteArray &name)
{
    CallScope call(d);
    d->requireConnection();
    const QByteArray path = remotePath(name);
    d->line(QStringLiteral("SFTP: Änderungszeit ") + remoteNameToText(path));
    d->restartSilence();
    LIBSSH2_SFTP_ATTRIBUTES attrs{};
    // An invalid QDateTime stands for an unknown time. The type does not matter here, so
    // directories have a time too.
    if (!d->statPath(path, &attrs) || !(attrs.flags & LIBSSH2_SFTP_ATTR_ACMODTIME)) {
        d->line(QStringLiteral("unbekannt"));
        return QDateTime();
    }
    const QDateTime time = QDateTime::fromSecsSinceEpoch(qint64(attrs.mtime), Qt::UTC);
    d->line(QStringLiteral("OK, ") + time.toString(Qt::ISODate));
    return time;
}

qint64 SftpClient::sizeBeforeRename(const QByteArray &name, QDateTime *modified)
{
    // size() opens a CallScope of its own, so it must be called before the one below; inside it,
    // size() would throw because a call is already running.
    if (!modified)
        return size(name);
    CallScope call(d);
    d->requireConnection();
    const QByteArray path = remotePath(name);
    d->line(QStringLiteral("SFTP: Größe und Änderungszeit ") + remoteNameToText(path));
    d->restartSilence();
    LIBSSH2_SFTP_ATTRIBUTES attrs{};
    const bool found = d->statPath(path, &attrs);
    const bool isFile = found && (attrs.flags & LIBSSH2_SFTP_ATTR_SIZE) && (attrs.flags & LIBSSH2_SFTP_ATTR_PERMISSIONS)
        && LIBSSH2_SFTP_S_ISREG(attrs.permissions);
    *modified = found && (attrs.flags & LIBSSH2_SFTP_ATTR_ACMODTIME)
        ? QDateTime::fromSecsSinceEpoch(qint64(attrs.mtime), Qt::UTC)
        : QDateTime();
    // The time is already set at this point: a directory gives -1 together with its modification
    // time.
    if (!isFile) {
        d->line(QStringLiteral("keine Datei"));
        return -1;
    }
    d->line(QStringLiteral("OK, %1 Bytes, %2").arg(qulonglong(attrs.filesize)).arg(modified->toString(Qt::ISODate)));
    return qint64(attrs.filesize);
}

namespace {

// Emits the work events of a transfer: at least one per 32 KiB, however large the pieces
// libssh2 hands over.
void reportWork(SftpClient *client, TWorkMode mode, qint64 before, qint64 after)
{
    // From 0 to 100000 this sends 32768, 65536 and 98304, then 100000 below. The minimum keeps the
    // count from passing after: a piece of 20000 skips the loop and sends just its end. Equal
    // positions send nothing.
    for (qint64 count = std::min(before + workStep, after); count < after; count += workStep)
        emit client->work(mode, count);
    if (after > before)
        emit client->work(mode, after);
}

} // namespace

qint64 SftpClient::lastRetrievedSize() const
{
    return d->lastRetrieved;
}

bool SftpClient::lastTransferCancelled() const
{
    return d->lastCancelled;
}

bool SftpClient::lastPutStarted() const
{
    return d->lastPutStarted;
}

// A cancelled download returns normally and keeps what came; lastTransferCancelled() tells it from
// a complete one, and lastRetrievedSize() how far it got.
void SftpClient::get(const QByteArray &name, const QString &localPath, qint64 restartAt)
{
    CallScope call(d);
    d->lastRetrieved = -1;
    d->lastCancelled = false;
    d->requireConnection();
    const QByteArray path = remotePath(name);
    const QString request = QStringLiteral("Datei lesen ") + remoteNameToText(path);
    d->line(QStringLiteral("SFTP: ") + request);
    d->restartSilence();
    // Opened before the local file, so that a refusal by the server leaves an existing local file
    // untouched.
    LIBSSH2_SFTP_HANDLE *handle = d->open(path, LIBSSH2_FXF_READ, 0, LIBSSH2_SFTP_OPENFILE, request);
    LIBSSH2_SFTP_ATTRIBUTES attrs{};
    // Stays -1 when the server tells no size; the check at the end is then left out.
    qint64 told = -1;
    if (d->run([&] { return libssh2_sftp_fstat_ex(handle, &attrs, 0); }) == 0 && (attrs.flags & LIBSSH2_SFTP_ATTR_SIZE))
        told = qint64(attrs.filesize);

    QFile file(localPath);
    // To go on, the local file must hold at least restartAt bytes, and what lies beyond is cut
    // off. With 5000 bytes and a restart at 4096, the last 904 are dropped and fetched again; a
    // file of 3000 bytes is an error.
    const bool opened = restartAt > 0
        ? file.open(QIODevice::ReadWrite) && file.size() >= restartAt && file.resize(restartAt) && file.seek(restartAt)
        : file.open(QIODevice::WriteOnly | QIODevice::Truncate);
    if (!opened) {
        d->closeHandle(handle);
        d->line(QStringLiteral("Fehler: lokale Datei"));
        throw AppError(QStringLiteral("Datei ") + localPath + QStringLiteral(" kann nicht erstellt werden"));
    }
    if (restartAt > 0) {
        libssh2_sftp_seek64(handle, libssh2_uint64_t(restartAt));
        d->line(QStringLiteral("ab Byte %1").arg(restartAt));
    }
    QByteArray buffer(transferBuffer, Qt::Uninitialized);
    // A position in the file, not a count of this call's bytes, so that it can be compared with
    // the size the server told.
    qint64 received = restartAt;
    d->lastRetrieved = received;
    bool cancelled = false;
    QString localError;
    emit workBegin(wmRead, 0);
    try {
        d->cancellable = true;
        for (;;) {
            // A read returns what is there, up to the size of the buffer; only 0 means the end of
            // the file.
            const ssize_t rc = d->run([&] { return libssh2_sftp_read(handle, buffer.data(), size_t(buffer.size())); });
            if (rc == 0)
                break;
            if (rc < 0) {
                // Off before the handle is closed, so that the cancel check is not asked again
                // during the close.
                d->cancellable = false;
                if (rc == LIBSSH2_ERROR_SFTP_PROTOCOL)
                    d->closeHandle(handle);
                d->fail(request, int(rc));
            }
            // A failed local write, on a full disk for example, says nothing against the
            // connection: the loop ends, the handle is closed, and the error is thrown after that.
            if (file.write(buffer.constData(), rc) != rc) {
                localError = QStringLiteral("Datei ") + localPath + QStringLiteral(" kann nicht geschrieben werden");
                break;
            }
            reportWork(this, wmRead, received, received + rc);
            received += rc;
            d->lastRetrieved = received;
            // The wait inside the read may have seen the cancel already. Asking again here catches
            // it on a link so fast that no wait happens. The piece just received has been written
            // and counts.
            if (d->cancelling || d->cancelWanted()) {
                d->cancelling = true;
                cancelled = true;
                break;
            }
        }
        d->cancellable = false;
        // Runs with cancelling still set, so that the close gets its longer grace; the flag is
        // reset only afterwards.
        d->closeHandle(handle);
        d->cancelling = false;
    } catch (...) {
        d->cancellable = false;
        d->cancelling = false;
        // The part received so far stays on disk, and lastRetrieved tells where a later call can
        // go on.
        file.close();
        emit workEnd(wmRead);
        throw;
    }
    file.close();
    emit workEnd(wmRead);
    if (!localError.isEmpty()) {
        d->line(QStringLiteral("Fehler: ") + localError);
        throw AppError(localError);
    }
    if (cancelled) {
        d->lastCancelled = true;
        d->line(QStringLiteral("Abgebrochen nach %1 Bytes").arg(received));
        return;
    }
    // Both sides include the restart offset: a restart at 4096 that receives 6000 bytes matches a
    // file of 10096.
    if (told >= 0 && received != told) {
        d->line(QStringLiteral("Fehler: %1 von %2 Bytes").arg(received).arg(told));
        throw AppError(QStringLiteral("Die Datei %1 kam mit %2 Bytes an, der Server hatte %3 Bytes angekündigt.")
                           .arg(remoteNameToText(name))
                           .arg(received)
                           .arg(told));
    }
    d->line(QStringLiteral("OK, %1 Bytes").arg(received));
}

qint64 SftpClient::put(const QString &localPath, const QByteArray &name, qint64 restartAt)
{
    CallScope call(d);
    d->lastCancelled = false;
    d->lastPutStarted = false;
    d->requireConnection();
    QFile file(localPath);
    // Checked before the server is asked for anything, so that a missing local file leaves the
    // remote one as it is.
    if (!file.open(QIODevice::ReadOnly) || (restartAt > 0 && !file.seek(restartAt)))
        throw AppError(QStringLiteral("Datei ") + localPath + QStringLiteral(" kann nicht geöffnet werden"));
    // Taken once at the start: it is the total for the work events and the measure for the check
    // at the end.
    const qint64 fileSize = file.size();
    const QByteArray path = remotePath(name);
    const QString request = QStringLiteral("Datei schreiben ") + remoteNameToText(path);
    d->line(QStringLiteral("SFTP: ") + request);
    d->restartSilence();
    // Only an upload from the beginning empties the remote file; one that goes on must keep the
    // bytes in front of restartAt.
    const unsigned long flags = LIBSSH2_FXF_WRITE | LIBSSH2_FXF_CREAT | (restartAt > 0 ? 0 : LIBSSH2_FXF_TRUNC);
    // The rights 0644 are a wish for a file that is newly created; the server may narrow them.
    LIBSSH2_SFTP_HANDLE *handle = d->open(path, flags,
                                          LIBSSH2_SFTP_S_IRUSR | LIBSSH2_SFTP_S_IWUSR | LIBSSH2_SFTP_S_IRGRP
                                              | LIBSSH2_SFTP_S_IROTH,
                                          LIBSSH2_SFTP_OPENFILE, request);
    d->lastPutStarted = true;
    // A sliding window over the file: libssh2 keeps what it sent until the server acknowledges
    // it, and the next write must start with the first byte not yet acknowledged.
    QByteArray buffer(2 * transferBuffer, Qt::Uninitialized);
    // The bytes from begin to end have been read but not acknowledged.
    qsizetype begin = 0;
    qsizetype end = 0;
    bool atEnd = false;
    if (restartAt > 0) {
        libssh2_sftp_seek64(handle, libssh2_uint64_t(restartAt));
        d->line(QStringLiteral("ab Byte %1").arg(restartAt));
    }
    qint64 sent = restartAt;
    bool cancelled = false;
    QString localError;
    emit workBegin(wmWrite, fileSize);
    try {
        d->cancellable = true;
        for (;;) {
            // Refills when less than 1 MiB is left. With begin at 1500000 and end at 2097152, the
            // 597152 bytes left move to the front and up to 1500000 more are read behind them.
            // memmove is needed because the two ranges can overlap.
            if (!atEnd && end - begin < transferBuffer) {
                std::memmove(buffer.data(), buffer.constData() + begin, size_t(end - begin));
                end -= begin;
                begin = 0;
                const qint64 n = file.read(buffer.data() + end, buffer.size() - end);
                if (n < 0) {
                    localError = QStringLiteral("Datei ") + localPath + QStringLiteral(" kann nicht gelesen werden");
                    break;
                }
                // Only a read of 0 bytes is the end; a short one is simply followed by another.
                atEnd = n == 0;
                end += n;
            }
            // The end of the file alone is not enough: bytes still unacknowledged must be offered
            // again until the server has taken them.
            if (begin == end && atEnd)
                break;
            const ssize_t rc = d->run(
                [&] { return libssh2_sftp_write(handle, buffer.constData() + begin, size_t(end - begin)); });
            if (rc < 0) {
                d->cancellable = false;
                if (rc == LIBSSH2_ERROR_SFTP_PROTOCOL)
                    d->closeHandle(handle);
                d->fail(request, int(rc));
            }
            // rc counts what the server has acknowledged, often less than was offered, so the
            // window moves by just that much and progress shows what has arrived.
            begin += rc;
            reportWork(this, wmWrite, sent, sent + rc);
            sent += rc;
            if (d->cancelling || d->cancelWanted()) {
                d->cancelling = true;
                cancelled = true;
                break;
            }
        }
        d->cancellable = false;
        d->closeHandle(handle);
        d->cancelling = false;
    } catch (...) {
        d->cancellable = false;
        d->cancelling = false;
        emit workEnd(wmWrite);
        throw;
    }
    emit workEnd(wmWrite);
    if (!localError.isEmpty()) {
        d->line(QStringLiteral("Fehler: ") + localError);
        throw AppError(localError);
    }
    // Unlike get(), a cancelled upload throws, with a kind of its own, so that nobody takes the
    // partial remote file for a complete one.
    if (cancelled) {
        d->lastCancelled = true;
        d->line(QStringLiteral("Abgebrochen nach %1 Bytes").arg(sent));
        throw AppError(QStringLiteral("Die Verbindung wurde erfolgreich geschlossen."), AppError::Kind::Cancelled);
    }
    // The file grew or shrank while it was read. sent includes restartAt and so compares with the
    // full size.
    if (sent != fileSize) {
        d->line(QStringLiteral("Fehler: %1 von %2 Bytes").arg(sent).arg(fileSize));
        throw AppError(QStringLiteral("Datei ") + localPath + QStringLiteral(" hat sich während des Hochladens geändert"));
    }
    d->line(QStringLiteral("OK, %1 Bytes").arg(sent));
    return sent;
}

void SftpClient::makeDir(const QByteArray &name)
{
    CallScope call(d);
    const QByteArray path = remotePath(name);
    // The step repeats until it no longer would block, so path must live as long as simple() runs;
    // the reference capture relies on that. The rights asked for are 0755, which the server may
    // narrow.
    d->simple(QStringLiteral("Verzeichnis anlegen"), path, [&] {
        return libssh2_sftp_mkdir_ex(d->sftp, path.constData(), unsigned(path.size()),
                                     LIBSSH2_SFTP_S_IRWXU | LIBSSH2_SFTP_S_IRGRP | LIBSSH2_SFTP_S_IXGRP
                                         | LIBSSH2_SFTP_S_IROTH | LIBSSH2_SFTP_S_IXOTH);
    });
}

void SftpClient::removeDir(const QByteArray &name)
{
    CallScope call(d);
    const QByteArray path = remotePath(name);
    // Sends one request for the directory itself and does not go through its contents.
    d->simple(QStringLiteral("Verzeichnis löschen"), path,
              [&] { return libssh2_sftp_rmdir_ex(d->sftp, path.constData(), unsigned(path.size())); });
}

void SftpClient::deleteFile(const QByteArray &name)
{
    CallScope call(d);
    const QByteArray path = remotePath(name);
    d->simple(QStringLiteral("Datei löschen"), path,
              [&] { return libssh2_sftp_unlink_ex(d->sftp, path.constData(), unsigned(path.size())); });
}

void SftpClient::rename(const QByteArray &from, const QByteArray &to)
{
    CallScope call(d);
    // Each name may be absolute or relative to the current directory, so "a.txt" to "old/a.txt"
    // moves the file within it. The joined text with the arrow is just for the log and the error.
    const QByteArray source = remotePath(from);
    const QByteArray target = remotePath(to);
    // SFTP version 3 has no flags for a rename: the server decides, and OpenSSH's refuses an
    // existing target.
    d->simple(QStringLiteral("Umbenennen"), source + " -> " + target, [&] {
        return libssh2_sftp_rename_ex(d->sftp, source.constData(), unsigned(source.size()), target.constData(),
                                      unsigned(target.size()), 0);
    });
}

