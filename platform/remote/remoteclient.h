#pragma once

#include <QByteArray>
#include <QDateTime>
#include <QList>
#include <QObject>
#include <QSslCertificate>
#include <QSslError>
#include <QString>
#include <QStringList>

#include "platform/error.h"
#include "platform/remote/connectionsettings.h"
#include "platform/remote/remoteentry.h"
#include "platform/remote/remotelog.h"
#include "platform/settings/hostkeys.h"

#include <functional>
#include <optional>

class QThread;

enum TWorkMode { wmRead, wmWrite };
// Encrypted: the TLS handshake (or the SSH handshake) is done (its text names protocol and
// cipher). Unencrypted: the server refused TLS and the session goes on in plain FTP.
enum class RemoteStatus { Resolving, Connecting, Connected, Encrypted, Unencrypted, Disconnecting, Disconnected };

// Remote names are kept as the bytes the server sent. They are shown as UTF-8 when valid,
// otherwise as Latin-1; names the user types are sent as UTF-8.
QString remoteNameToText(const QByteArray &name);
// Whether the bytes are plain ASCII: the same text in every encoding a name may come in.
bool isAsciiName(QByteArrayView bytes);
QByteArray textToRemoteName(const QString &text);

// The connection to the server broke through no doing of ours, or a transfer ended before its
// last byte because a data connection was cut: what a session may try once more, on a new
// connection where the old one is gone. The text is the one the user would see.
class ConnectionLostError : public AppError
{
public:
    explicit ConnectionLostError(QString text)
        : AppError(std::move(text), Kind::Lost)
    {
    }
};

// The server's identity when no one vouches for it: for TLS its certificate, which the
// system's authorities do not vouch for (with what their checks found, and the server as
// connected to), for SSH its host key, which the lists of known hosts do not hold as Known.
struct PeerIdentity
{
    enum class Kind { Certificate, HostKey };
    Kind kind = Kind::Certificate;
    // Certificate.
    QString host;
    quint16 port = 0;
    QSslCertificate certificate;
    QList<QSslError> errors;
    // HostKey: the key the server showed and what the lists of known hosts say of it.
    HostKeyInfo hostKey;
};
// Asked during the connect, right after the handshake and before anything of the login is
// sent: true goes on, false ends the connect with the protocol's refusal. It may put the
// question to the user and may throw.
using PeerCheck = std::function<bool(const PeerIdentity &)>;

// The calls a session makes on its connection to a server, whatever the protocol: FtpClient
// (FTP, with or without TLS) and SftpClient (SFTP over SSH) give them the same meaning, so that
// the window's session and the synchronisation's workers speak either, and none of them needs
// to know which one it has. Every call is synchronous on the thread that owns the client and
// throws AppError with the text the user sees, its kind, and for a refusal the server's code and
// words; names without a leading "/" are relative to the current directory. What a protocol
// alone has (passive mode, TLS, host keys, key files) comes from ConnectionSettings
// (applyFirstLogin, applySettings, applySwitches), so that no caller needs the concrete client;
// makeRemoteClient (remoteconnection.h) makes one.
class RemoteClient : public QObject
{
    Q_OBJECT
public:
    using QObject::QObject;

    // What a caller may count on where the connection offers it, asked for by name.
    enum class Capability {
        CommandsTogether, // commands whose replies decide nothing next may go out together
        RestartFromByte,  // a transfer can go on from a byte of the file
        RenameOverFile,   // a rename replaces a file of the new name
        ServerTimes,      // the server tells a file's modification time (modificationTime())
        MachineListing,   // machineList() can be used
    };
    // Whether this connection offers `capability`. FTP reads what its server names in its
    // feature list (FEAT, sent each time a capability that depends on it is asked, and only
    // then) and its pipelining switch; SFTP answers from the protocol.
    virtual bool offers(Capability capability) = 0;

    // The protocol's part of the settings a further connection of the session takes from this
    // client, which has just connected: protocol, host, port, time limit, and what it reached
    // (encryption, the certificate or host key accepted, FTP's passive mode and pipelining).
    // The login is the caller's: the client does not tell it back.
    virtual void tellSettings(ConnectionSettings &settings) const = 0;
    // Prepares the client for a further connection of the session that connected with
    // `settings` (see applyToClient in remoteconnection.h): the same login, and what it reached,
    // not what the profile asked for; no one is asked about a certificate or host key.
    virtual void applySettings(const ConnectionSettings &settings) = 0;
    // Prepares the client for the session's own connect, from a profile's settings: what the
    // profile asks for (FTP: the encryption asked, pipelining as `settings` say, the passive
    // mode; SFTP: the key file, its passphrase, the agent), and a certificate or host key that
    // no one vouches for goes to `check` (refused without one). The time limits stay as set.
    virtual void applyFirstLogin(const ConnectionSettings &settings, PeerCheck check) = 0;
    // What the user switches during a session, taken from `settings` at the next step that
    // needs it (FTP's passive mode, at its next data connection; SFTP has none); nothing else
    // changes. Safe from another thread while a call runs.
    virtual void applySwitches(const ConnectionSettings &settings) { Q_UNUSED(settings) }
    // The same for a new login of the session on its own client: what the window switches on
    // the client between connects (FTP's passive mode) stays as it is, and so does pipelining
    // and its fallback. Gives what puts back afterwards the questions and the encryption that
    // the session's own connect asks with.
    virtual std::function<void()> applyForNewLogin(const ConnectionSettings &settings) = 0;

    // A line of the protocol log for each exchange, in the client's own form (never the
    // password: FTP shows "***" for it); none unless set, none after an empty one.
    virtual void setLogLine(std::function<void(const QString &)> logLine) = 0;
    // The same log as values, as they happen, for a thread that shows them later: FTP's traffic
    // pieces (the password as "***"), SFTP's lines (RemoteLogEvent::Line). It stands in for
    // setLogLine(); none after an empty one.
    virtual void setLogEvents(std::function<void(RemoteLogEvent)> events) = 0;

    virtual void setHost(const QString &host) = 0;
    virtual QString host() const = 0;
    virtual void setPort(quint16 port) = 0;
    virtual quint16 port() const = 0;
    virtual void setUsername(const QString &user) = 0;
    virtual void setPassword(const QString &password) = 0;

    // Time limits of the connect and of the server's silence in every later wait (ms; 0: none).
    virtual void setConnectTimeout(int ms) = 0;
    virtual int connectTimeout() const = 0;
    virtual void setReplyTimeout(int ms) = 0;
    virtual int replyTimeout() const = 0;

    // Asked on the client's thread at every step of a transfer whether to abort it.
    virtual void setCancelCheck(std::function<bool()> check) = 0;

    virtual void connectAndLogin() = 0;
    virtual bool connected() const = 0;
    // Closes the connection. From another thread while a call runs, the call finds the
    // connection closed at its next step.
    virtual void quit() = 0;
    // Ends the running transfer or listing; safe from another thread.
    virtual void abort() = 0;
    // Between two calls, on the client's thread: a quit asked for from another thread is done.
    virtual void settleRequests() = 0;
    // Hands the client, with its connection as it stands (logged in or not), to another thread,
    // whose calls it serves from then on. Called on the thread that has it now, while no call
    // runs; the client must have no parent.
    virtual void setThread(QThread *thread) { moveToThread(thread); }
    // True while the connection is encrypted (TLS or SSH).
    virtual bool encrypted() const = 0;
    // Off unless set: a connection the server closes while no call runs is closed on our side
    // at once and reported as any close, so that its owner learns of it before the next call.
    // Needs the event loop of the client's thread.
    virtual void setIdleWatch(bool on) = 0;
    // Between two calls, with the client's idle watch on: a close the server made a moment ago
    // is seen (and reported) now, before the next call.
    virtual void noticeClose() = 0;

    virtual void changeDir(const QByteArray &path) = 0;
    virtual QByteArray retrieveCurrentDir() = 0;
    // The current directory's entries, one per line of the server's listing (lines that name no
    // entry included, as Kind::NoEntry). A listing is complete or fails: a directory the server
    // could not read throws AppError with the server's words while the connection stays up
    // (connected() still true); a lost connection throws as well. Only a listing the user aborts
    // ends early, without an error, with what came.
    virtual RemoteListing list() = 0;
    // Into the directory `path` and its entries: changeDir(), then list(). With `hiddenToo`, a
    // protocol whose listing may leave out names beginning with "." asks for them as well (FTP:
    // "list -a"); the others show every name anyway.
    virtual RemoteListing listDir(const QByteArray &path, bool hiddenToo)
    {
        Q_UNUSED(hiddenToo)
        changeDir(path);
        return list();
    }
    // One entry of the current directory, asked for that entry alone, with what the protocol
    // tells of it that way (no line of a listing); nothing where the client cannot ask for one
    // entry (FTP, which sends nothing for it), or where the server does not tell it.
    virtual std::optional<RemoteEntry> listEntry(const QByteArray &name)
    {
        Q_UNUSED(name)
        return std::nullopt;
    }
    // The size of a file; -1 when the server does not tell it.
    virtual qint64 size(const QByteArray &name) = 0;
    // A remote file into a local file; with restartAt > 0 the local file keeps its first
    // restartAt bytes and the rest comes from that byte of the remote file on.
    virtual void get(const QByteArray &name, const QString &localPath, qint64 restartAt = 0) = 0;
    // The size the local file of the last get() has from it, also when it failed; -1 when the
    // server never opened the transfer.
    virtual qint64 lastRetrievedSize() const = 0;
    // Whether the last get() or put() was ended by a cancel (the cancel check or abort()), not by
    // its end or an error of its own: a get that returns may then hold only the first bytes.
    virtual bool lastTransferCancelled() const = 0;
    // A local file to the remote one, with restartAt > 0 from that byte on into the remote file
    // as it is; gives the size the remote file should have now.
    virtual qint64 put(const QString &localPath, const QByteArray &name, qint64 restartAt = 0) = 0;
    // Whether the last put() had the server's go for its transfer (FTP: 125 or 150 came; SFTP:
    // the remote file was opened for writing), also when it failed: only then can the server's
    // file hold that put's bytes. A put lost before it keeps the file as it was, an older one.
    virtual bool lastPutStarted() const = 0;
    virtual void makeDir(const QByteArray &name) = 0;
    // The directories in order, each as makeDir() makes it; where the protocol allows, they go
    // out together. `refusals` gets one text per name answered, empty where the directory was
    // made. A lost connection ends it with the error; `refusals` then holds the answers in.
    virtual void makeDirs(const QList<QByteArray> &names, QStringList &refusals)
    {
        for (const QByteArray &name : names) {
            try {
                makeDir(name);
                refusals.append(QString());
            } catch (const AppError &e) {
                if (!connected())
                    throw;
                refusals.append(e.text());
            }
        }
    }
    virtual void removeDir(const QByteArray &name) = 0;
    virtual void deleteFile(const QByteArray &name) = 0;
    virtual void rename(const QByteArray &from, const QByteArray &to) = 0;
    // The steps of a session, each as one call, so that a protocol can send its commands in
    // its own way. `together`: the caller lets the commands whose replies decide nothing next
    // go out together (a walk on a connection that offers CommandsTogether); they are the
    // same commands then, in the same order, only the waiting between them goes.
    //
    // Into `path`, ready for the listing that follows: gives the directory the server then
    // says it stands in.
    virtual QByteArray enterDirectory(const QByteArray &path, bool together)
    {
        Q_UNUSED(together)
        changeDir(path);
        return retrieveCurrentDir();
    }
    // Asks the server where it stands and enters that directory as enterDirectory() does,
    // giving it: what a list shows after a command. `expected` is where the caller thinks the
    // server stands; with `together` the entering may go out for it before the answer is in
    // (and goes again for the directory named when that is another).
    virtual QByteArray enterServerDirectory(const QByteArray &expected, bool together)
    {
        Q_UNUSED(expected)
        return enterDirectory(retrieveCurrentDir(), together);
    }
    // Readies a transfer, get() or put() next, of the file `name`, and gives its size on the
    // server as size() does (-1 when the server does not tell it, or for an empty name, when
    // no size is asked).
    virtual qint64 readyTransfer(const QByteArray &name, bool together)
    {
        Q_UNUSED(together)
        return name.isEmpty() ? -1 : size(name);
    }
    // What removeEntered() did: the server's refusal, and the directory entered afterwards
    // (none when nothing followed the refusal).
    struct Removal
    {
        std::optional<AppError> refusal;
        std::optional<QByteArray> entered;
    };
    // Deletes the file `name` (with `isDir`, removes the directory) of the current directory,
    // then enters where the server stands as enterServerDirectory(expected, together) does. A
    // refusal does not end it, it comes back as the value: without `together` nothing follows
    // it then; with it, what went out together is read and the directory is entered all the
    // same. A lost connection throws.
    virtual Removal removeEntered(const QByteArray &name, bool isDir, const QByteArray &expected, bool together)
    {
        Removal removal;
        try {
            if (isDir)
                removeDir(name);
            else
                deleteFile(name);
        } catch (const ConnectionLostError &) {
            throw;
        } catch (const AppError &e) {
            removal.refusal = e;
            return removal;
        }
        removal.entered = enterServerDirectory(expected, together);
        return removal;
    }
    // The same rename in as few round trips as the protocol allows.
    virtual void renamePipelined(const QByteArray &from, const QByteArray &to) = 0;
    // A rename that depends on the file's size, in two halves: sizeBeforeRename() tells the
    // server's size of `name` (-1 when it does not tell), renameAfterSize() then renames it, or
    // any other call drops the rename. Where the protocol allows, the first half already names
    // the file to rename, and the second makes the data connection of a transfer that follows
    // ready alongside (`transferFollows`). Without that, they are size() and renamePipelined().
    // With `modified`, the first half also tells the file's modification time (as
    // modificationTime(); invalid when the server does not tell it) without a round trip of its
    // own where the protocol allows.
    virtual qint64 sizeBeforeRename(const QByteArray &name, QDateTime *modified = nullptr)
    {
        const qint64 value = size(name);
        if (modified)
            *modified = modificationTime(name);
        return value;
    }
    virtual void renameAfterSize(const QByteArray &from, const QByteArray &to, bool transferFollows)
    {
        Q_UNUSED(transferFollows);
        renamePipelined(from, to);
    }
    // In UTC; invalid when the server does not tell it.
    virtual QDateTime modificationTime(const QByteArray &name) = 0;
    // The same for each name, in order; where the protocol allows, the questions go out
    // together.
    virtual QList<QDateTime> modificationTimes(const QList<QByteArray> &names)
    {
        QList<QDateTime> times;
        for (const QByteArray &name : names)
            times.append(modificationTime(name));
        return times;
    }
    // Machine listing of a directory: its entries with exact sizes and times (FTP's MLSD).
    virtual RemoteListing machineList(const QByteArray &path) = 0;

signals:
    void status(RemoteStatus kind, const QString &text);
    void disconnected();
    // Raised synchronously from inside list/get/put. max is 0 for retrievals and listings, the
    // file's size for stores; count is the running total after every block (at most 32 KiB).
    void workBegin(TWorkMode mode, qint64 max);
    void work(TWorkMode mode, qint64 count);
    void workEnd(TWorkMode mode);
};
