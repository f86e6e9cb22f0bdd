#pragma once

#include <QByteArray>
#include <QDateTime>
#include <QList>
#include <QObject>
#include <QString>

#include "platform/remote/keyfile.h"
#include "platform/remote/remoteclient.h"
#include "platform/settings/hostkeys.h"

#include <functional>

// The SFTP client component (SFTP version 3 over SSH 2, through libssh2), with the calls and
// the meaning of FtpClient, so that a session speaks either. Synchronous calls on the thread that
// owns it: a call returns when its exchange is over. Every failure throws AppError with a German
// text. Remote names are the server's bytes; a name without a leading "/" is taken relative to
// the current directory, which the client keeps itself (SFTP has none).
//
// Every wait on the server has a time limit: the connect limit until the SSH handshake is done,
// afterwards the silence limit. Past it the connection is closed and the call ends with "Der
// Server antwortet nicht.". The cancel check and abort() are looked at every 100 ms of a wait.
//
// A request the server refuses fails with "<request> <path>: <reason>" ("Verzeichnis löschen
// /a/b: Verzeichnis ist nicht leer"; OpenSSH's server names most refusals only "Failure", shown
// as "vom Server abgelehnt (SFTP-Status 4)"); the connection stays. A connection that breaks
// fails with "Verbindung unterbrochen: <libssh2's reason>" and is closed. Further errors:
// "Nicht verbunden.", "Es läuft bereits ein Befehl." (a call nested in a running one; nothing
// is sent), "Datei <path> kann nicht erstellt/geöffnet/geschrieben/gelesen werden", "Die
// Verzeichnisliste des Servers hat zu viele Zeilen." (2 million).
class SftpClient : public RemoteClient
{
    Q_OBJECT
public:
    explicit SftpClient(QObject *parent = nullptr);
    ~SftpClient() override;

    // RestartFromByte, ServerTimes and MachineListing always; not CommandsTogether (the client
    // keeps many requests in flight on its own) nor RenameOverFile (see rename()).
    bool offers(Capability capability) override;
    // SFTP's part of a session's settings: the host key accepted. The key file, its
    // passphrase and the agent are the caller's to add, as the login (the client does not tell
    // them back); applySettings() sets them all, and no host key but the accepted one (or one
    // the lists of known hosts hold) is taken; applyForNewLogin() gives back what restores the
    // host key check.
    void tellSettings(ConnectionSettings &settings) const override;
    void applySettings(const ConnectionSettings &settings) override;
    std::function<void()> applyForNewLogin(const ConnectionSettings &settings) override;
    // The session's own connect: the key file, its passphrase and the agent as `settings`
    // have them; a host key the lists of known hosts do not hold as Known goes to `check` as a
    // PeerIdentity of kind HostKey (see setHostKeyCheck()).
    void applyFirstLogin(const ConnectionSettings &settings, PeerCheck check) override;
    // setLog().
    void setLogLine(std::function<void(const QString &)> logLine) override;
    // setLog(), each line as a RemoteLogEvent::Line.
    void setLogEvents(std::function<void(RemoteLogEvent)> events) override;

    // Settings, applied at the next connect.
    void setHost(const QString &host) override; // a name or address; IPv6 without brackets
    QString host() const override;
    void setPort(quint16 port) override; // 22 unless set
    quint16 port() const override;
    void setUsername(const QString &user) override;
    void setPassword(const QString &password) override;
    // A private key file (OpenSSH or PEM form; ed25519, ecdsa, rsa) and its passphrase (empty:
    // none). The public key is taken from the private one.
    void setKeyFile(const QString &path, const QString &passphrase = QString());
    // Offer the keys of the running ssh-agent (SSH_AUTH_SOCK, or the socket set here).
    void setUseAgent(bool use);
    void setAgentSocket(const QString &path);

    // Time limit from the name lookup to the end of the SSH handshake (30 s).
    void setConnectTimeout(int ms) override;
    int connectTimeout() const override;
    // Time limit of the server's silence in every later wait (30 s; 0: none). Anything that
    // comes or goes starts it anew.
    void setReplyTimeout(int ms) override;
    int replyTimeout() const override;

    // The host key lists the connect looks the server's key up in (HostKeys() unless set).
    void setHostKeys(const HostKeys &keys);
    // Asked right after the handshake when the server's key is not Known, before the user name
    // or anything else of the login is sent. True goes on, false ends the connect with "Der
    // Host-Schlüssel des Servers wurde nicht angenommen." (Unknown) or "Der Host-Schlüssel des
    // Servers hat sich geändert; die Verbindung wurde nicht fortgesetzt." (Changed). It may
    // show a dialog and may throw; without it, such a key is refused. Trusting a key for good
    // is the caller's: HostKeys::trust(info).
    using HostKeyCheck = std::function<bool(const HostKeyInfo &)>;
    void setHostKeyCheck(HostKeyCheck check);
    HostKeyCheck hostKeyCheck() const;
    // The key the server showed at the last connect (state as looked up then).
    HostKeyInfo hostKey() const;

    // One line per request ("SFTP: Verzeichnis lesen /pfad") and one per result ("OK, 12
    // Einträge", "Fehler: ..."), in German, for the protocol log. Never holds a password.
    using LogLine = std::function<void(const QString &line)>;
    void setLog(LogLine log);
    // Asked at every step of a transfer and every 100 ms of its waits whether to abort: how a
    // user's cancel reaches the client on its thread. A cancelled get keeps what it received and
    // returns; a cancelled put fails with "Die Verbindung wurde erfolgreich geschlossen." (as
    // FtpClient's); the requests still in flight are settled, and the connection stays usable
    // for the next call. A server that does not answer them within a second or two loses the
    // connection.
    void setCancelCheck(std::function<bool()> check) override;

    // TCP connect, SSH handshake, host key check, login: the agent's keys (when asked), the key
    // file, the password, keyboard-interactive answering with the password, each only when the
    // server offers the method. Then the SFTP subsystem, and the current directory is the one the
    // server starts in. On failure the connection is closed again. Errors: "Zeitüberschreitung
    // beim Verbinden mit <host>.", "Verbindung mit <host> fehlgeschlagen: <reason>", "SSH-Aufbau
    // fehlgeschlagen: <reason>", "Anmeldung abgelehnt: Name, Passwort oder Schlüssel falsch.",
    // "Schlüsseldatei <path> kann nicht gelesen werden (Passphrase falsch oder Format
    // unbekannt).", "Bereits verbunden.".
    void connectAndLogin() override;
    bool connected() const override;
    // Off unless set: a connection the server closes while no call runs is closed on our side at
    // once and reported as any close, so that its owner learns of it before the next call.
    // Needs the event loop of the client's thread.
    void setIdleWatch(bool on) override;
    // Between two calls, with the idle watch on: a close the server made a moment ago is seen
    // (and reported) now, before the next call.
    void noticeClose() override;
    // Closes the connection (SSH disconnect, bounded by one second) and reports it. During a
    // call (from a nested handler, or from another thread) the call ends at its next step and
    // the connection is closed then; asked from another thread between two calls, the next
    // call (or settleRequests()) closes it.
    void quit() override;
    // From another thread or a nested handler, during a call: the running transfer or listing
    // ends at its next step as a cancel ends it, any other call once its request is answered.
    // A request the server does not answer within a second after it ends the connection, and the
    // call with "Nicht verbunden.". Safe from any thread.
    void abort() override;
    // A quit asked for from another thread between two calls is done now.
    void settleRequests() override;

    // The directory becomes current when the server resolves it (realpath) to a directory; the
    // current directory's own path, resolved already, is only checked to be one still.
    void changeDir(const QByteArray &path) override;
    QByteArray retrieveCurrentDir() override;
    // The current directory's entries as their attributes tell them, each with the server's own
    // line for it where it sends one, without "." and "..".
    RemoteListing list() override;
    // One entry of the current directory from its attributes (one request, the entry itself
    // where it is a link), without a line; nothing when the server does not tell them.
    std::optional<RemoteEntry> listEntry(const QByteArray &name) override;
    // The size of a plain file; -1 for anything else or when it cannot be asked.
    qint64 size(const QByteArray &name) override;
    // The remote file into a local file, which is created (or replaced) only once the server has
    // opened the remote one. A retrieval that ends with another number of bytes than the file had
    // when it was opened fails with "Die Datei <name> kam mit <n> Bytes an, der Server hatte <m>
    // Bytes angekündigt.".
    //
    // With restartAt > 0 the local file keeps its first restartAt bytes, which must be there, and
    // the rest is read from that byte of the remote file on (SFTP reads at any offset); the file
    // must then end with the remote file's size as a whole. A connection that breaks fails with
    // ConnectionLostError.
    void get(const QByteArray &name, const QString &localPath, qint64 restartAt = 0) override;
    // The size the local file of the last get() has from it, also when it failed: restartAt and
    // the bytes received; -1 when the server never opened the remote file.
    qint64 lastRetrievedSize() const override;
    bool lastTransferCancelled() const override;
    // True once the last put() had the remote file open for writing.
    bool lastPutStarted() const override;
    // The local file to the remote one (created or truncated); gives the bytes sent. With
    // restartAt > 0 the remote file is kept as it is and written from that byte on with the local
    // file's bytes from there; it gives restartAt and the bytes sent. A connection that breaks
    // fails with ConnectionLostError.
    qint64 put(const QString &localPath, const QByteArray &name, qint64 restartAt = 0) override;
    void makeDir(const QByteArray &name) override;
    void removeDir(const QByteArray &name) override;
    void deleteFile(const QByteArray &name) override;
    // The plain SFTP rename (libssh2 1.10 cannot send posix-rename@openssh.com), which
    // OpenSSH's server refuses over an existing target.
    void rename(const QByteArray &from, const QByteArray &to) override;
    void renamePipelined(const QByteArray &from, const QByteArray &to) override { rename(from, to); }

    // The modification time of an entry, in UTC; invalid when the server does not tell it.
    QDateTime modificationTime(const QByteArray &name) override;
    // size() and, with `modified`, modificationTime() from the one stat it makes.
    qint64 sizeBeforeRename(const QByteArray &name, QDateTime *modified = nullptr) override;
    // True while connected: SSH always encrypts.
    bool encrypted() const override { return connected(); }
    // The entries of a directory as their attributes tell them (no lines), without "." and "..".
    RemoteListing machineList(const QByteArray &path) override;

    // The remote path of a name as the client sends it: absolute names as they are, others
    // joined to the current directory.
    QByteArray remotePath(const QByteArray &name) const;

private:
    class Private;
    class CallScope;
    Private *d;
};
