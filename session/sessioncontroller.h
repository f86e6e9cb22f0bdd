#pragma once

#include "session/remotesession.h"
#include "session/sessionreports.h"
#include "platform/remote/connectionsettings.h"
#include "platform/remote/remoteclient.h"
#include "platform/settings/hostkeys.h"

#include <QList>
#include <QObject>
#include <QSslCertificate>
#include <QSslError>
#include <QString>

#include <condition_variable>
#include <exception>
#include <functional>
#include <map>
#include <mutex>

class IniFile;
class QThread;
class ThreadInbox;

// How long a connection waits for a server that has gone silent, in milliseconds: Quarn.ini
// [VERBINDUNG] ZEITLIMIT in seconds, 30 unless set.
int ServerSilenceLimitMs();
// Whether FTP commands whose replies do not decide what is sent next may go out together:
// Quarn.ini [VERBINDUNG] PIPELINING, on unless it is 0.
bool ServerPipelining();

// What the window read from its login fields for a connect, as plain values.
struct LoginFields
{
    QString profile;
    QString host; // may name a port: "name:port", "[IPv6]:port"
    QString user;
    QString password;
    bool passive = false;
};

// A question to the user, asked by the session (a certificate, a host key, what to do with a
// shorter local file) or by a connect's preparation (a key file's passphrase). The one who
// started the session answers it; the session waits for the answer, and a session that stops
// meanwhile answers "no" itself.
struct SessionQuestion
{
    enum class Kind { Certificate, HostKey, KeyPassphrase, ExistingFile };
    Kind kind = Kind::Certificate;
    // Certificate, HostKey: the server's identity as the client found it.
    PeerIdentity peer;
    // KeyPassphrase: the key file that needs it.
    QString keyFile;
    // ExistingFile: a single download would replace this local file, shorter than the server's.
    QString path;
    qint64 localSize = 0;
    qint64 serverSize = 0;
};

// The answer to a SessionQuestion. The default is "no": not trusted, no passphrase, "Abbrechen".
struct SessionAnswer
{
    bool yes = false; // Certificate, HostKey: trusted; KeyPassphrase: given
    int choice = 2;   // ExistingFile: 0 "Fortsetzen", 1 "Ersetzen", 2 "Abbrechen"
    QString text;     // KeyPassphrase: the passphrase
    bool keep = false; // KeyPassphrase: keep it in the password store once it has opened the key
    // Asking failed: the error goes to the side that asked.
    std::exception_ptr error;
};

// A profile's connect as the fields and Quarn.ini describe it.
struct ConnectPlan
{
    QString profile;
    ConnectionSettings settings;
    bool cancelled = false;        // the user gave no passphrase for the key file
    bool passphraseStored = false; // the key file's passphrase came from the password store
    bool keepPassphrase = false;   // the user asked to keep the passphrase typed
};

// The settings of a profile's connect: the host field (with an optional port, else the
// protocol's own), user, password and passive switch as the window read them, and from
// Quarn.ini the profile's protocol, key file and encryption. The passphrase of an encrypted key
// file comes from the password store, or else `ask` puts the question (on the calling thread).
ConnectPlan planConnect(const IniFile &ini, const LoginFields &fields,
                        const std::function<SessionAnswer(const SessionQuestion &)> &ask);

// The session's controller: it owns the session's thread ("Sitzung"), both clients (one of each
// protocol, made by makeRemoteClient for the controller's whole life) and the RemoteSession on
// them, all made, used and deleted on that thread; the reports the thread
// hands over; the jobs posted to it; the questions it asks; and the session's state as the
// reports tell it (connected, connecting, encrypted, dropped). It lives on the thread that made
// it (the caller's: the window's, or a command-line program's main thread) and knows no widget.
//
// A job is a function run on the session's thread with the session; the caller waits for its
// end by `wait` (a plain QEventLoop unless the caller gives its own, as the window does to show
// the job once a frame), and gets its error back as a value. A question from the session's
// thread goes to the caller as questionAsked(); the session's thread waits until answer() or
// stop(), never the other way round.
class SessionController : public QObject
{
    Q_OBJECT
public:
    // Asked on the session's thread.
    struct Hooks
    {
        // The protocol log is on: the connection's traffic pieces are reported only then
        // (LogItem::Piece); its lines always (LogItem::Line).
        std::function<bool()> logging;
        std::function<bool()> stopRequested;   // true ends a walk where it stands
        std::function<bool()> cancelRequested; // takes the user's "abbrechen", at every step of a transfer
        std::function<void()> transferBegins;  // a single transfer begins: a cancel asked before is forgotten
    };
    explicit SessionController(Hooks hooks, QObject *parent = nullptr);
    // Stops the session, as stop().
    ~SessionController() override;

    // Ends the session's thread: an open question is answered "no" first, a running job is asked
    // to end (its client quits), and once it has, the clients and the session are deleted there.
    // Returns once the thread has ended; nothing runs on the session after it.
    void stop();

    // ---- Jobs ------------------------------------------------------------------------------
    // Waits until `ended()` holds, with the caller's events running meanwhile (the window: its
    // nested loop that shows the reports once a frame).
    std::function<void(const std::function<bool()> &ended)> wait;
    // On the caller's thread, when a job has ended: `showReports` before it counts as over (the
    // window shows the rest of what it reported), `jobEnded` just after.
    std::function<void()> showReports;
    std::function<void()> jobEnded;

    struct JobEnd
    {
        int id = 0; // the job's number in this session, counting from 1; 0 for one never run
        std::exception_ptr error;
        bool quitAsked = false;   // the session was quit meanwhile (quitDuringJob)
        bool loginFailed = false; // the connection was gone, and logging in again failed
    };
    // Runs `body` on the session's thread and returns once it has ended. A session whose
    // connection the server has closed logs in again first (unless `mayLogIn` is false, or a
    // connect runs), into the directory last shown (takeReports), and the job goes on from there;
    // a login that fails ends the session as a failed connect does. One job at a time.
    JobEnd execute(const std::function<void(RemoteSession &)> &body, bool walk = false, bool mayLogIn = true);
    // The same, with the job's error thrown.
    void run(const std::function<void(RemoteSession &)> &body, bool walk = false, bool mayLogIn = true);
    bool jobRunning() const { return m_job != nullptr; }
    bool walkRunning() const { return m_job && m_job->walk; }

    // ---- Connect and disconnect -----------------------------------------------------------
    // A profile's connect runs (with its first listing) from beginConnect() to endConnect();
    // cancelConnect() ends it from a handler nested in its wait, and it unwinds.
    void beginConnect();
    void endConnect();
    void cancelConnect();
    bool connectCancelled() const { return m_connectCancelled; }
    // Connects and logs in with `settings` on the session's thread, through the client of its
    // protocol, asking the user (questionAsked) about a certificate or host key no one vouches
    // for, and keeps the settings it connected with (settings()).
    void connectSession(const ConnectionSettings &settings);
    // A plan's connect: connectSession(), then the key file's passphrase is kept in the password
    // store as the user asked, once it has opened the key, or dropped from it when a kept one no
    // longer does.
    void connectProfile(const ConnectPlan &plan);
    // The profile's start directory on the server (DIRW), or over SFTP without one the login's
    // home: where the session's first listing starts.
    void enterStartDir(const QString &profile);
    // The profile's local start directory (DIRL); empty when it has none.
    static QString localStartDir(const QString &profile);
    // "Trennen" while no job runs: the session quits and is no longer meant to be open.
    void quitSession();
    // The same from a handler nested in a job's wait: the running transfer (when one runs) is
    // aborted and the client quits; the job finds its connection closed.
    void quitDuringJob(bool transferring);
    // The passive switch, for the session's FTP client (at its next data connection) and every
    // further connection of the session.
    void setPassive(bool passive);

    // ---- State, as the reports shown so far tell it -----------------------------------------
    struct State
    {
        bool connected = false;  // the connection is up
        bool dropped = false;    // meant to be open, but the server closed it (the next job logs in again)
        bool encrypted = false;
        bool connecting = false; // a profile's connect runs
        bool sftp = false;       // the last connect chose the SFTP client
        bool open() const { return connected || dropped; }
    };
    State state() const { return m_state; }
    // How the session connected, captured when its connect succeeded.
    const ConnectionSettings &settings() const { return m_settings; }

    // ---- Reports ----------------------------------------------------------------------------
    // The hand-over from the session's thread; the session's thread adds to it.
    SessionReports &reports() { return m_reports; }
    // What the session reported since the last time, for the caller to show; the directory of
    // its newest remote state is the one a new login goes back to.
    SessionReports::Batch takeReports();
    // The caller shows the batch in order, and calls these at its connection items, so that the
    // state is as it was at that point of the batch.
    void follow(const SessionReports::LogItem &item);
    void follow(const SessionReports::Connection &connection);

    // ---- Questions --------------------------------------------------------------------------
    // On the session's thread (and any thread but the caller's): asks the caller and waits for
    // the answer; "no" once the session stops, or when nobody listens.
    SessionAnswer ask(const SessionQuestion &question);
    // On the caller's thread: the answer to question `id`. An answer to a question that has been
    // answered (by stop()) changes nothing.
    void answer(int id, const SessionAnswer &answer);

    // ---- The session's objects, for a job's body on the session's thread ------------------
    RemoteSession *session() const { return m_session; }
    // The client of `protocol`: to be called on the session's thread only (connecting to its
    // signals is fine from anywhere).
    RemoteClient *protocolClient(ConnectionSettings::Protocol protocol) const
    {
        return protocol == ConnectionSettings::Protocol::Sftp ? m_sftpClient : m_ftpClient;
    }
    QThread *sessionThread() const { return m_thread; }

signals:
    // A question for the caller; answer it with answer(id, ...), now or later.
    void questionAsked(int id, const SessionQuestion &question);
    // The session's thread reported between jobs (the server closed an idle connection):
    // nobody looks at the reports then unless told.
    void reportsWaiting();

private:
    struct Job
    {
        bool walk = false;
        bool ended = false;
        bool quitAsked = false;
        bool loginFailed = false;
        std::exception_ptr error;
    };
    void makeSession(); // on the session's thread
    void endJob(std::exception_ptr error, bool loginFailed);
    void deliver(int id);
    void answerAllNo();
    RemoteClient *client() const; // the client the last connect chose
    // The question a server's identity no one vouches for puts to the user.
    static SessionQuestion peerQuestion(const PeerIdentity &peer);

    Hooks m_hooks;
    QThread *m_thread = nullptr;
    ThreadInbox *m_sessionInbox = nullptr; // on the session's thread: jobs are posted to it
    ThreadInbox *m_callerInbox = nullptr;  // what the session's thread hands the caller
    SessionReports m_reports;
    bool m_stopped = false;
    int m_jobsRun = 0; // the jobs that have ended, for their numbers

    // Made, used and deleted on the session's thread.
    RemoteClient *m_ftpClient = nullptr;
    RemoteClient *m_sftpClient = nullptr;
    RemoteSession *m_session = nullptr;
    // On the session's thread only: a job runs, and it is a walk.
    bool m_sessionJobRuns = false;
    bool m_sessionWalking = false;

    // The caller's thread.
    Job *m_job = nullptr;
    State m_state;
    bool m_connectCancelled = false;
    ConnectionSettings m_settings;
    QByteArray m_shownDir = QByteArrayLiteral("/");

    // The questions asked and not yet taken back by their askers, under m_askMutex.
    struct Pending
    {
        SessionQuestion question;
        bool answered = false;
        SessionAnswer answer;
    };
    std::mutex m_askMutex;
    std::condition_variable m_answered;
    std::map<int, Pending> m_pending;
    int m_lastQuestion = 0;
    bool m_stopping = false;
};
