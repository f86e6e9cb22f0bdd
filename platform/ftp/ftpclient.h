#pragma once

#include <QByteArray>
#include <QDateTime>
#include <QList>
#include <QObject>
#include <QPointer>
#include <QSslCertificate>
#include <QSslError>
#include <QString>

#include "platform/error.h"
#include "platform/remote/remoteclient.h"
#include "platform/remote/encryption.h"

#include <functional>
#include <optional>

class QThread;
class TrafficLogger;

// FTP's transfer type (TYPE A or TYPE I); the session's steps choose it themselves: ASCII for a
// listing, binary for a transfer.
enum TIdFTPTransferType { ftBinary, ftASCII };

// The FTP client component (RFC 959, SIZE of RFC 3659). Synchronous calls on the thread that owns
// it (the session's thread, or a sync worker's): a call returns when its exchange is over. While
// it waits that thread runs nothing else, except its events other than user input while a
// connect waits for the name lookup and the connection; other threads reach a running call
// through abort() and quit(). Every failure throws AppError with the server's last reply line as
// received (code included, e.g. "530 Login incorrect."), its kind Refused and the reply's code,
// or the network error's text (Qt's own). A handler run nested inside a wait (of a signal, the
// traffic logger, the certificate check) may call abort() or quit(): the outer call then finds
// the connection closed and ends with AppError "Nicht verbunden."; nothing it uses is destroyed
// under it. Any other call nested inside a running one fails with an error and sends
// nothing. The component itself must outlive the calls running on it.
//
// Further errors of its own: "Nicht verbunden." (no connection), "Bereits verbunden.",
// "Ungültiger Name: enthält einen Zeilenumbruch" (a name or login holding CR or LF is never
// sent), "Ungültige Antwort des Servers: <line>", "Die Antwortzeile des Servers ist zu lang."
// (64 KiB), "Die Antwort des Servers ist zu lang." (1 MiB), "Der Server sendet ungefragt zu
// viel Text." (1 MiB or 1000 pieces between two commands, 1000 preliminary replies), "Die
// Verzeichnisliste des Servers ist zu groß." (64 MiB), "Die Verzeichnisliste des Servers hat zu
// viele Zeilen." (2 million), "Datei <path> kann nicht erstellt/geöffnet/geschrieben/gelesen
// werden", "Datei <path> hat sich während des Hochladens geändert" (put: the bytes sent are not
// the size the file had when the store began; the transfer's replies are read first).
// A server that breaks the protocol (garbage, endless replies) gets its connection closed.
class FtpClient : public RemoteClient
{
    Q_OBJECT
public:
    explicit FtpClient(QObject *parent = nullptr);
    ~FtpClient() override;

    // CommandsTogether while pipelining() is on; RestartFromByte where FEAT names "REST
    // STREAM", MachineListing where it names MLST, ServerTimes where it names MDTM (FEAT sent
    // for each of these three questions); RenameOverFile always (RNTO replaces the file).
    bool offers(Capability capability) override;
    // FTP's part of a session's settings: passive mode, the encryption asked and reached, the
    // certificate accepted, pipelining. applySettings() also switches pipelining as the
    // session had it (which forgets a fallback); applyForNewLogin() keeps both that and the
    // passive mode as they are, and gives back what restores the certificate check and the
    // encryption asked.
    void tellSettings(ConnectionSettings &settings) const override;
    void applySettings(const ConnectionSettings &settings) override;
    std::function<void()> applyForNewLogin(const ConnectionSettings &settings) override;
    // The session's own connect: the encryption the profile asks for, pipelining and the
    // passive mode as `settings` have them; a certificate the system's checks did not pass goes
    // to `check` as a PeerIdentity of kind Certificate (see setCertificateCheck()).
    void applyFirstLogin(const ConnectionSettings &settings, PeerCheck check) override;
    // The passive mode (setPassive()).
    void applySwitches(const ConnectionSettings &settings) override;
    // The lines of a traffic logger of the client's own (moving with it to another thread),
    // the password shown as "***"; it stands in for one set with setIntercept().
    void setLogLine(std::function<void(const QString &)> logLine) override;
    // That logger's pieces instead of its lines.
    void setLogEvents(std::function<void(RemoteLogEvent)> events) override;

    // Settings, applied at the next connect.
    void setHost(const QString &host) override;
    QString host() const override;
    void setPort(quint16 port) override; // 21 unless a test says otherwise
    quint16 port() const override;
    void setUsername(const QString &user) override;
    void setPassword(const QString &password) override;
    // Active (PORT) or passive (PASV), chosen at each data connection; over IPv6 EPRT and EPSV.
    void setPassive(bool passive);
    bool passive() const;

    // Explicit FTP over TLS (RFC 4217), applied at the next connect; plain FTP unless set.
    // With TLS: "AUTH TLS" after the greeting, the handshake (TLS 1.2 or newer, the server's
    // certificate checked against the system's authorities and the host name as set), then the
    // login, "PBSZ 0" and "PROT P"; every data connection is TLS in client mode, resuming the
    // control connection's session. A refused AUTH TLS (4xx, 5xx) goes on in plain FTP under
    // TlsIfAvailable and ends the connect under TlsRequired with "Der Server bietet keine
    // Verschlüsselung an." before anything else is sent. Further errors: "Der Server hat die
    // Verbindung während des TLS-Aufbaus geschlossen.", "TLS-Aufbau fehlgeschlagen: <reason>",
    // "Das Zertifikat des Servers wurde nicht angenommen.".
    void setEncryption(Encryption encryption);
    Encryption encryption() const;
    // Asked right after the handshake when the certificate did not pass the checks, with the
    // certificate and the reasons; nothing is sent before it answers. True goes on, false ends
    // the connect. It may put the question to the user (the window answers it on its own thread)
    // and may throw; without it such a certificate is refused.
    using CertificateCheck = std::function<bool(const QSslCertificate &, const QList<QSslError> &)>;
    void setCertificateCheck(CertificateCheck check);
    CertificateCheck certificateCheck() const;
    // True while connected over TLS.
    bool encrypted() const override;

    // Time limit of a connect, from the name lookup to the server's greeting (30 s).
    void setConnectTimeout(int ms) override;
    int connectTimeout() const override;
    // Time limit of the server's silence (30 s; 0: none), in every wait on the server: for a
    // reply, for the data connection to open (passive: ours to the server's port; active: the
    // server's to ours), for data of a listing or retrieval, for the data of a store to leave,
    // for the replies that close a transfer. Each byte that comes or goes starts it anew, so a
    // slow transfer that keeps moving is never cut. Past it the status line "Der Server
    // antwortet seit <n> Sekunden nicht; die Verbindung wurde geschlossen." comes, the data
    // connection and the control connection are closed (reported as any close), and the call
    // ends with "Der Server antwortet nicht.".
    void setReplyTimeout(int ms) override;
    int replyTimeout() const override;
    // Time limit of an abort (5 s; 0: none): when the server has not settled its replies to ABOR
    // that long after an abort() during a call, the status line "Der Server hat den Abbruch
    // nicht bestätigt; die Verbindung wurde geschlossen." comes, the data connection and the
    // control connection are closed, and the call ends with "Nicht verbunden.".
    void setAbortTimeout(int ms);
    int abortTimeout() const;
    // Both limits may be set from another thread while a call runs; they count from the next
    // wait (the next abort) on.

    void setIntercept(TrafficLogger *logger);
    // Hands the component, with its connection, to another thread, whose calls it then serves.
    // Called on the thread that has it now, while no call runs; the component must have no
    // parent.
    void setThread(QThread *thread) override;
    // Called on the component's thread between two calls: a quit asked for from another thread
    // as the last call ended is still the asker's wish and is done now; an abort has nothing
    // left to end and is dropped.
    void settleRequests() override;
    // Asked on the component's own thread at every step of a transfer's wait, from its work
    // begin to its work end, whether to abort it: how a user's cancel reaches a transfer that
    // runs on another thread, also one whose server has stopped sending.
    void setCancelCheck(std::function<bool()> check) override;

    // Connect and log in: greeting 220; user (230 or 331); pass only on 331 (230), its argument
    // shown to the traffic logger as "***" (never the password, in no piece); type (200);
    // syst (200, 215 or 500). On failure the connection is closed again. Past the time limit
    // before the greeting is in: "Zeitüberschreitung beim Verbinden mit <host>.". A nested
    // abort() or quit() ends it at any step with "Nicht verbunden.".
    void connectAndLogin() override;
    // True while the control connection is open on our side; false once a read has seen the
    // server's close, or (with setIdleWatch) once the server has closed it between two calls.
    bool connected() const override;
    // Off unless set: a control connection the server closes while no call runs is closed on
    // our side at once and reported as any close (its last words to the logger first), so that
    // its owner learns of it before the next call. Needs the event loop of the client's thread.
    void setIdleWatch(bool on) override;
    // Between two calls, with the idle watch on: looks at the control connection now, so that a
    // close the server made a moment ago is seen (and reported) before the next call.
    void noticeClose() override;
    // "Quit" without awaiting the reply, then close and report.
    void quit() override;
    // ABOR when connected, then closes the running data connection, if any. During a connect
    // (until the login is done) it closes the connection instead. A call it interrupts ends
    // within the abort's time limit, whatever the server does.
    void abort() override;
    // Both may also be called from another thread while a call runs on the component's own:
    // the running call then does it at the next step of its wait, within 50 ms, and finds the
    // connection closed (quit) or its transfer ended (abort) as a nested handler would leave it.

    TIdFTPTransferType transferType() const;
    // TYPE is sent only when connected, the type changes, and no data connection is open.
    void setTransferType(TIdFTPTransferType type);

    void changeDir(const QByteArray &path) override;           // CWD, 250
    QByteArray retrieveCurrentDir() override;                  // PWD, 257: text between first two quotes
    // "list", lines cut at CR, LF or CR LF (NUL ends the listing), each read by readListLine.
    RemoteListing list() override;
    // CWD together with the listing's data connection (PASV or PORT) when pipelining, then
    // "list", or "list -a" with `hiddenToo` (servers whose LIST leaves out names beginning with
    // "." show them with it); a refused CWD fails with its reply, and nothing is listed.
    RemoteListing listDir(const QByteArray &path, bool hiddenToo) override;
    qint64 size(const QByteArray &name) override;              // SIZE: -1 unless 213 with a number
    // RETR into a local file. The local file must be creatable before RETR is sent ("Datei <path>
    // kann nicht erstellt werden"); an existing file is replaced only once the server has
    // accepted the transfer, so a refused RETR leaves it untouched, and a file made for nothing
    // is removed again; a read-only file is not replaced. An aborted retrieval (or listing)
    // keeps what it received, reads the server's closing replies and returns without error.
    // In binary mode a retrieval that ends with another number of bytes than the server told
    // (its reply to SIZE of that name, when nothing else was sent between it and RETR but TYPE
    // and the data connection's commands, or the "(<n> bytes)" of its 150 reply, which wins)
    // fails with "Die Datei <name> kam mit <received> Bytes an, der Server hatte <told> Bytes
    // angekündigt.", after the transfer's replies; the bytes received stay in the file.
    //
    // With restartAt > 0 (binary mode only), "REST <restartAt>" goes before RETR (350), and the
    // local file keeps its first restartAt bytes, which must be there: the bytes received go on
    // from there. The file must then end with the size SIZE told for the name, as a whole;
    // a count in the 150 reply is not taken, servers differ in whether it counts the rest or the
    // whole file.
    //
    // A data connection that ends short (the size check above) or a control connection the
    // server's side closed fails with ConnectionLostError.
    void get(const QByteArray &name, const QString &localPath, qint64 restartAt = 0) override;
    // The size the local file of the last get() has from it, also when it failed: restartAt and
    // the bytes received; -1 when the server never took the transfer (the file is as it was).
    qint64 lastRetrievedSize() const override;
    bool lastTransferCancelled() const override;
    // True once STOR of the last put() was answered 125 or 150 (110 in passive mode).
    bool lastPutStarted() const override;
    // STOR from a local file opened for reading ("Datei <path> kann nicht geöffnet werden");
    // gives the bytes sent. Aborted before its last block, it fails with "Die Verbindung wurde
    // erfolgreich geschlossen."; the replies the server still owes are read by the next command.
    // With restartAt > 0 (binary mode only), "REST <restartAt>" goes before STOR (350) and the
    // file is sent from that byte on; it then gives restartAt and the bytes sent, the size the
    // server's file should have. A data connection the server's side broke fails with
    // ConnectionLostError.
    qint64 put(const QString &localPath, const QByteArray &name, qint64 restartAt = 0) override;
    void makeDir(const QByteArray &name) override;             // MKD, 257
    // With pipelining, the MKDs go out together and their replies are read in order.
    void makeDirs(const QList<QByteArray> &names, QStringList &refusals) override;
    void removeDir(const QByteArray &name) override;           // RMD, 250
    void deleteFile(const QByteArray &name) override;          // DELE, 250
    void rename(const QByteArray &from, const QByteArray &to) override; // RNFR 350, RNTO 250
    // The same rename with RNFR and RNTO sent together and their replies read afterwards, in
    // order: one round trip instead of two. A refused RNFR leaves the server no name to rename,
    // so it refuses the RNTO as well; the error is the first refusal's.
    void renamePipelined(const QByteArray &from, const QByteArray &to) override;
    // With pipelining: "SIZE name" and "RNFR name" together, then "RNTO to" together with the
    // data connection of the transfer that follows (PASV or PORT, as prepareTransfer() makes it
    // ready). RNFR alone changes nothing on the server; when the size does not suit the caller,
    // the next command drops it. A refused RNFR fails the second half with its reply, after the
    // RNTO that goes out as it would with renamePipelined(). Without pipelining: size(), then
    // renamePipelined(). With `modified`, "MDTM name" goes out between SIZE and RNFR, in the
    // same batch (without pipelining: modificationTime() after size()).
    qint64 sizeBeforeRename(const QByteArray &name, QDateTime *modified = nullptr) override;
    void renameAfterSize(const QByteArray &from, const QByteArray &to, bool transferFollows) override;

    // Pipelining: commands whose replies do not decide what is sent next go out together, in
    // one write, and their replies are read afterwards in the order the commands went, each
    // checked against the command it belongs to. On unless switched off; switching it (at a
    // connect) also forgets a fallback. A server that answers a command of such a batch with a
    // reply that cannot be its own (out of order), closes the connection or stays silent while
    // replies are owed is spoken to one command at a time from then on, also after a new
    // login, until pipelining is switched again: the connection is closed and the call fails
    // with ConnectionLostError, so that its step can be taken up one command at a time
    // ("Der Server beantwortet gebündelte Befehle nicht der Reihe nach; es geht einzeln
    // weiter." for the first). The calls below send exactly the commands, in the order and with
    // the arguments, that the calls they stand for would send one at a time; only the waiting
    // between them goes. When pipelining() is false they are not to be used.
    void setPipelining(bool on);
    bool pipelining() const;
    // "CWD path", "TYPE" when `type` is not the server's type, "PWD", and the data connection
    // of the listing that follows (PASV or PORT): changeDir(), setTransferType(),
    // retrieveCurrentDir() together, returning the directory PWD names. The next list() takes
    // the data connection as made ready here, when nothing else was sent before it. A refused
    // CWD or TYPE fails with its reply, once the replies owed to the rest are read.
    QByteArray enterDir(const QByteArray &path, TIdFTPTransferType type);
    // `lead` (e.g. "DELE name"; none when empty), then "PWD" and into the directory it names as
    // enterDir() does. The directory is sent before PWD's reply is in, as `expectedDir` (where
    // the session stands); when PWD names another one, the commands after it go again, one at
    // a time, with the directory named. The lead must be answered 250 (DELE, RMD); a refused
    // lead does not end it: its refusal comes back in `leadRefusal` (empty when accepted) for
    // the caller to judge.
    QByteArray reenterDir(const QByteArray &lead, const QByteArray &expectedDir, TIdFTPTransferType type,
                          std::optional<AppError> *leadRefusal = nullptr);
    // "TYPE" when `type` is not the server's, "SIZE name" when `sizeOf` is not empty, and the
    // data connection of the transfer that follows (get() or put()): setTransferType(), size()
    // and the transfer's first step together. Returns what size() would (-1 without SIZE).
    qint64 prepareTransfer(TIdFTPTransferType type, const QByteArray &sizeOf = QByteArray());

    // The session's steps, together (with `together` and pipelining on) or one command at a
    // time, the same commands in the same order either way. enterDirectory: "CWD path", TYPE A,
    // "PWD" (enterDir()). enterServerDirectory: "PWD", then into the directory it names
    // (reenterDir() without a lead). readyTransfer: TYPE I, "SIZE name" (prepareTransfer()).
    // removeEntered: "DELE name" or "RMD name", then as enterServerDirectory (reenterDir()
    // with that lead); the refusal carries the reply's code and words.
    QByteArray enterDirectory(const QByteArray &path, bool together) override;
    QByteArray enterServerDirectory(const QByteArray &expected, bool together) override;
    qint64 readyTransfer(const QByteArray &name, bool together) override;
    Removal removeEntered(const QByteArray &name, bool isDir, const QByteArray &expected, bool together) override;

    QString systemDescription() const;

    // The server's feature list (FEAT, 211): one line per feature as sent, without the leading
    // blank ("MLST type*;size*;modify*;", "MDTM", "UTF8"); empty when the server refuses FEAT.
    QList<QByteArray> features();
    // Machine listing of a directory (MLSD path, RFC 3659): one entry per line that is not
    // empty, read by readMachineLine. Fails with the server's reply when it is refused.
    RemoteListing machineList(const QByteArray &path) override;
    // The modification time of a file (MDTM, 213), in UTC; invalid when the server does not
    // tell it. A refused MDTM is no error.
    QDateTime modificationTime(const QByteArray &name) override;
    // With pipelining, the MDTMs go out together (200 at most in one write) and their replies
    // are read in order; without it (or for a single name), one at a time. A name with a line
    // break sends nothing at all.
    QList<QDateTime> modificationTimes(const QList<QByteArray> &names) override;
    // The certificate the server showed on the control connection; null without TLS.
    QSslCertificate peerCertificate() const;

private:
    class Private;
    class BusyScope;
    // The listing that `command` sends ("list", "list -a") as list() reads it.
    RemoteListing listWith(const QByteArray &command);
    Private *d;
};
