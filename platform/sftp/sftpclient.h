#pragma once

#include <QByteArray>
#include <QDateTime>
#include <QList>
#include <QObject>
#include <QString>

#include "platform/ftp/ftpclient.h" // FtpStatus, TWorkMode, TIdFTPTransferType: the same signals as FtpClient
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
class SftpClient : public QObject
{
    Q_OBJECT
public:
    explicit SftpClient(QObject *parent = nullptr);
    ~SftpClient() override;

    // Settings, applied at the next connect.
    void setHost(const QString &host); // a name or address; IPv6 without brackets
    QString host() const;
    void setPort(quint16 port); // 22 unless set
    quint16 port() const;
    void setUsername(const QString &user);
    void setPassword(const QString &password);
    // A private key file (OpenSSH or PEM form; ed25519, ecdsa, rsa) and its passphrase (empty:
    // none). The public key is taken from the private one.
    void setKeyFile(const QString &path, const QString &passphrase = QString());
    // Offer the keys of the running ssh-agent (SSH_AUTH_SOCK, or the socket set here).
    void setUseAgent(bool use);
    void setAgentSocket(const QString &path);

    // Time limit from the name lookup to the end of the SSH handshake (30 s).
    void setConnectTimeout(int ms);
    int connectTimeout() const;
    // Time limit of the server's silence in every later wait (30 s; 0: none). Anything that
    // comes or goes starts it anew.
    void setReplyTimeout(int ms);
    int replyTimeout() const;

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
    void setCancelCheck(std::function<bool()> check);

    // TCP connect, SSH handshake, host key check, login: the agent's keys (when asked), the key
    // file, the password, keyboard-interactive answering with the password, each only when the
    // server offers the method. Then the SFTP subsystem, and the current directory is the one the
    // server starts in. On failure the connection is closed again. Errors: "Zeitüberschreitung
    // beim Verbinden mit <host>.", "Verbindung mit <host> fehlgeschlagen: <reason>", "SSH-Aufbau
    // fehlgeschlagen: <reason>", "Anmeldung abgelehnt: Name, Passwort oder Schlüssel falsch.",
    // "Schlüsseldatei <path> kann nicht gelesen werden (Passphrase falsch oder Format
    // unbekannt).", "Bereits verbunden.".
    void connectAndLogin();
    bool connected() const;
    // Closes the connection (SSH disconnect, bounded by one second) and reports it. On the
    // client's own thread only; during a call (from a nested handler) it closes at once.
    void quit();
    // From another thread or a nested handler, during a call: the running transfer or listing
    // ends at its next step as a cancel ends it, any other call once its request is answered.
    // A request the server does not answer within a second after it ends the connection, and the
    // call with "Nicht verbunden.". Safe from any thread.
    void abort();
    // Nothing to do over SFTP: kept so that a session treats both clients alike.
    void settleRequests() {}
    TIdFTPTransferType transferType() const { return ftBinary; }
    void setTransferType(TIdFTPTransferType) {}

    // The directory becomes current when the server resolves it (realpath) to a directory.
    void changeDir(const QByteArray &path);
    QByteArray retrieveCurrentDir();
    // The current directory's entries in "ls -l" form, as the server's long names give them (or
    // made alike when it gives none), without "." and "..".
    QList<QByteArray> list();
    // The size of a plain file; -1 for anything else or when it cannot be asked.
    qint64 size(const QByteArray &name);
    // The remote file into a local file, which is created (or replaced) only once the server has
    // opened the remote one. A retrieval that ends with another number of bytes than the file had
    // when it was opened fails with "Die Datei <name> kam mit <n> Bytes an, der Server hatte <m>
    // Bytes angekündigt.".
    void get(const QByteArray &name, const QString &localPath);
    // The local file to the remote one (created or truncated); gives the bytes sent.
    qint64 put(const QString &localPath, const QByteArray &name);
    void makeDir(const QByteArray &name);
    void removeDir(const QByteArray &name);
    void deleteFile(const QByteArray &name);
    // With posix-rename@openssh.com where the server offers it: replaces an existing target
    // in one step. Otherwise the plain SFTP rename, which refuses an existing target.
    void rename(const QByteArray &from, const QByteArray &to);
    void renamePipelined(const QByteArray &from, const QByteArray &to) { rename(from, to); }

    // The modification time of an entry, in UTC; invalid when the server does not tell it.
    QDateTime modificationTime(const QByteArray &name);
    // FtpClient's feature list; SFTP has none of FTP's.
    QList<QByteArray> features() { return {}; }

    // The remote path of a name as the client sends it: absolute names as they are, others
    // joined to the current directory.
    QByteArray remotePath(const QByteArray &name) const;

signals:
    void status(FtpStatus kind, const QString &text);
    void disconnected();
    // Raised synchronously from inside list/get/put, as FtpClient's: max is 0 for get and list,
    // the file's size for put; count the running total, at least once per 32 KiB.
    void workBegin(TWorkMode mode, qint64 max);
    void work(TWorkMode mode, qint64 count);
    void workEnd(TWorkMode mode);

private:
    class Private;
    class CallScope;
    Private *d;
};
