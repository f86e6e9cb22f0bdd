#include "session/sessioncontroller.h"

#include "session/threadinbox.h"
#include "platform/remote/hostandport.h"
#include "platform/remote/keyfile.h"
#include "platform/remote/remoteclient.h"
#include "platform/remote/remoteconnection.h"
#include "platform/settings/credentialstore.h"
#include "platform/settings/inifile.h"
#include "profiles/encryptionsetting.h"
#include "profiles/protocolsetting.h"

#include <QEventLoop>
#include <QMetaMethod>
#include <QThread>

#include <optional>

// How long the session waits for a server that has gone silent: [VERBINDUNG] ZEITLIMIT in
// seconds, 30 unless set; a value below 1 counts as unset, since every wait needs a limit.
int ServerSilenceLimitMs()
{
    const int seconds = IniFile::settings().readInteger(QStringLiteral("VERBINDUNG"), QStringLiteral("ZEITLIMIT"), 30);
    return (seconds >= 1 ? qMin(seconds, 24 * 3600) : 30) * 1000;
}

bool ServerPipelining()
{
    return IniFile::settings().readInteger(QStringLiteral("VERBINDUNG"), QStringLiteral("PIPELINING"), 1) != 0;
}

ConnectPlan planConnect(const IniFile &ini, const LoginFields &fields,
                        const std::function<SessionAnswer(const SessionQuestion &)> &ask)
{
    ConnectPlan plan;
    plan.profile = fields.profile;
    ConnectionSettings &settings = plan.settings;
    // The host field may name a port ("name:port", "[IPv6]:port"); without one, the protocol's
    // own (21, or 22 for SFTP).
    const RemoteProtocol protocol = profileProtocol(ini, fields.profile);
    const HostAndPort address = parseHostAndPort(fields.host, defaultPort(protocol));
    settings.host = address.host;
    settings.port = address.port;
    settings.user = fields.user;
    settings.password = fields.password;
    settings.passive = fields.passive;
    if (protocol != RemoteProtocol::Sftp) {
        settings.encryptionAsked = profileEncryption(ini, fields.profile);
        return plan;
    }
    settings.protocol = ConnectionSettings::Protocol::Sftp;
    settings.encrypted = true;
    settings.keyFile = profileKeyFile(ini, fields.profile);
    // The passphrase is asked at each connect and kept for the session only, unless the user
    // had it kept in the password store.
    if (!settings.keyFile.isEmpty() && keyFileIsEncrypted(settings.keyFile)) {
        std::optional<QString> passphrase = CredentialStore::instance().keyPassphrase(settings.keyFile);
        plan.passphraseStored = passphrase.has_value();
        if (!passphrase) {
            SessionQuestion question;
            question.kind = SessionQuestion::Kind::KeyPassphrase;
            question.keyFile = settings.keyFile;
            const SessionAnswer answer = ask ? ask(question) : SessionAnswer();
            if (answer.error)
                std::rethrow_exception(answer.error);
            if (answer.yes)
                passphrase = answer.text;
            plan.keepPassphrase = answer.keep;
        }
        if (!passphrase) {
            plan.cancelled = true;
            return plan;
        }
        settings.keyPassphrase = *passphrase;
    }
    settings.useAgent = !qEnvironmentVariableIsEmpty("SSH_AUTH_SOCK");
    return plan;
}

// ---------------------------------------------------------------------------------------------
// Starting and ending

SessionController::SessionController(Hooks hooks, QObject *parent)
    : QObject(parent), m_hooks(std::move(hooks))
{
    m_callerInbox = new ThreadInbox(this);
    m_thread = new QThread(this);
    m_thread->setObjectName(QStringLiteral("Sitzung"));
    m_sessionInbox = new ThreadInbox;
    m_sessionInbox->moveToThread(m_thread);
    m_thread->start();
    m_sessionInbox->call([this] { makeSession(); });
}

void SessionController::makeSession()
{
    m_ftpClient = makeRemoteClient(ConnectionSettings::Protocol::Ftp).release();
    m_sftpClient = makeRemoteClient(ConnectionSettings::Protocol::Sftp).release();
    // Both clients report alike; only the one the session speaks through has anything to say.
    for (RemoteClient *client : {m_ftpClient, m_sftpClient}) {
        // The client reports on the session's thread, into the hand-over; the caller shows the
        // reports in the order they came. FTP's traffic pieces only while the protocol log is
        // on, as the window's traffic logger would take them; the SFTP client's lines always
        // (the window shows them while its log is on). Never a password.
        client->setLogEvents([this](RemoteLogEvent event) {
            if (event.kind == RemoteLogEvent::Line) {
                m_reports.log(SessionReports::LogItem{SessionReports::LogItem::Line, {}, {}, event.line, false});
                return;
            }
            if (m_hooks.logging && m_hooks.logging())
                m_reports.log(SessionReports::LogItem{SessionReports::LogItem::Piece, std::move(event), {}, {}, false});
        });
        connect(
            client, &RemoteClient::status, client,
            [this](RemoteStatus kind, const QString &text) {
                m_reports.log(SessionReports::LogItem{SessionReports::LogItem::Status, {}, kind, text, false});
            },
            Qt::DirectConnection);
        connect(
            client, &RemoteClient::disconnected, client,
            [this] {
                // A close while no job runs is the server's doing (an idle session timed out).
                // Nobody looks at the reports between jobs: the caller is told to.
                const bool idle = !m_sessionJobRuns;
                m_reports.log(SessionReports::LogItem{
                    idle ? SessionReports::LogItem::Dropped : SessionReports::LogItem::Disconnected, {}, {}, {}, false});
                if (idle) {
                    m_callerInbox->post([this] {
                        if (!m_job)
                            emit reportsWaiting();
                    });
                }
            },
            Qt::DirectConnection);
        connect(
            client, &RemoteClient::workBegin, client,
            [this](TWorkMode mode, qint64 max) {
                // A single transfer forgets a cancel asked for before it began; a walk's cancel
                // ends its next transfer.
                if (!m_sessionWalking && m_hooks.transferBegins)
                    m_hooks.transferBegins();
                m_reports.workBegan(mode, max);
            },
            Qt::DirectConnection);
        connect(
            client, &RemoteClient::work, client,
            [this](TWorkMode mode, qint64 count) { m_reports.worked(mode, count); }, Qt::DirectConnection);
        connect(
            client, &RemoteClient::workEnd, client, [this](TWorkMode mode) { m_reports.workEnded(mode); },
            Qt::DirectConnection);

        // "abbrechen" is taken by the running transfer at the next step of its wait, whether
        // data still comes or not.
        client->setCancelCheck([this] { return m_hooks.cancelRequested && m_hooks.cancelRequested(); });
        client->setIdleWatch(true);
    }

    m_session = new RemoteSession(m_ftpClient);
    m_session->stopRequested = [this] { return m_hooks.stopRequested && m_hooks.stopRequested(); };
    m_session->expectSize = [this](qint64 size) { m_reports.expect(size); };
    m_session->changed = [this](const RemoteSession::State &state) { m_reports.reached(state); };
    m_session->note = [this](const QString &text) {
        m_reports.log(SessionReports::LogItem{SessionReports::LogItem::Status, {}, RemoteStatus::Connected, text, false});
    };
    m_session->reconnected = [this](bool encrypted) {
        m_reports.log(SessionReports::LogItem{SessionReports::LogItem::Reconnected, {}, {}, {}, encrypted});
    };
    // A single download that would replace a shorter local file asks whether to go on from its
    // end.
    m_session->askExisting = [this](const QString &path, qint64 localSize, qint64 serverSize) {
        SessionQuestion question;
        question.kind = SessionQuestion::Kind::ExistingFile;
        question.path = path;
        question.localSize = localSize;
        question.serverSize = serverSize;
        const int choice = ask(question).choice;
        return choice == 0 ? RemoteSession::Existing::Resume
             : choice == 1 ? RemoteSession::Existing::Replace
                           : RemoteSession::Existing::Cancel;
    };
}

SessionController::~SessionController()
{
    stop();
}

void SessionController::stop()
{
    if (m_stopped)
        return;
    m_stopped = true;
    // The session's thread may wait for an answer: it gets "no" now, and every later question
    // too, so that it never waits for this thread while this one waits for it.
    answerAllNo();
    // A job still running is asked to end; it finds its connection closed.
    if (m_job) {
        client()->abort();
        client()->quit();
    }
    // The clients may report their closing connections; nobody shows them any more.
    m_sessionInbox->call([this] {
        m_ftpClient->setIdleWatch(false);
        m_sftpClient->setIdleWatch(false);
        delete m_session;
        m_session = nullptr;
        delete m_ftpClient;
        m_ftpClient = nullptr;
        delete m_sftpClient;
        m_sftpClient = nullptr;
    });
    m_thread->quit();
    m_thread->wait();
    delete m_sessionInbox;
    m_sessionInbox = nullptr;
}

RemoteClient *SessionController::client() const
{
    return m_state.sftp ? m_sftpClient : m_ftpClient;
}

// ---------------------------------------------------------------------------------------------
// Jobs

SessionController::JobEnd SessionController::execute(const std::function<void(RemoteSession &)> &body, bool walk,
                                                      bool mayLogIn)
{
    Q_ASSERT(!m_job);
    if (m_stopped)
        return JobEnd{0, std::make_exception_ptr(AppError(QStringLiteral("Nicht verbunden."))), false, false};
    Job job;
    job.walk = walk;
    m_job = &job;
    // A session whose connection the server has closed (maybe only just, unseen by the caller
    // yet) logs in again as it connected, back into the directory last shown, and the job goes
    // on from there. Not while a connect runs: that one is the login.
    const bool open = mayLogIn && m_state.open() && !m_state.connecting;
    const QByteArray shownDir = m_shownDir;
    m_sessionInbox->post([this, body, walk, open, shownDir] {
        std::exception_ptr error;
        bool loginFailed = false;
        m_sessionWalking = walk;
        // A close the server made just before, still unseen by the client, is seen now.
        if (open)
            m_session->client()->noticeClose();
        m_sessionJobRuns = true;
        try {
            m_session->beginJob();
            if (open && !m_session->client()->connected()) {
                try {
                    m_session->logInAgain(shownDir);
                } catch (...) {
                    // A directory refused after the login leaves the session connected.
                    loginFailed = !m_session->client()->connected();
                    throw;
                }
                m_reports.log(SessionReports::LogItem{
                    SessionReports::LogItem::Status, {}, RemoteStatus::Connected,
                    QStringLiteral("Neu angemeldet; es geht in %1 weiter.").arg(remoteNameToText(shownDir)), false});
            }
            body(*m_session);
        } catch (...) {
            error = std::current_exception();
        }
        m_session->client()->settleRequests();
        m_reports.connection({m_session->client()->connected(), m_session->client()->encrypted()});
        m_sessionWalking = false;
        m_sessionJobRuns = false;
        m_callerInbox->post([this, error, loginFailed] { endJob(error, loginFailed); });
    });

    const std::function<bool()> ended = [&job] { return job.ended; };
    if (wait) {
        wait(ended);
    } else {
        QEventLoop loop;
        while (!ended())
            loop.processEvents(QEventLoop::WaitForMoreEvents);
    }
    if (m_state.connected)
        m_state.dropped = false;
    if (job.quitAsked) {
        // A quit asked for just as the job was ending found no wait left to end it: the session
        // quits now, before anything else runs on it.
        m_state.dropped = false;
        if (m_state.open() && !m_stopped)
            execute([](RemoteSession &session) { session.client()->quit(); }, false, false);
    } else if (job.loginFailed) {
        // A session that cannot log in again ends as a connect that fails: not connected.
        m_state.dropped = false;
    }
    return JobEnd{++m_jobsRun, job.error, job.quitAsked, job.loginFailed};
}

void SessionController::run(const std::function<void(RemoteSession &)> &body, bool walk, bool mayLogIn)
{
    const JobEnd end = execute(body, walk, mayLogIn);
    if (end.error)
        std::rethrow_exception(end.error);
}

void SessionController::endJob(std::exception_ptr error, bool loginFailed)
{
    Job *job = m_job;
    if (!job)
        return;
    // Everything the job reported is shown before it counts as over. Ended from a handler
    // nested in showReports, that one shows the rest in order.
    if (showReports)
        showReports();
    job->error = error;
    job->loginFailed = loginFailed;
    m_job = nullptr;
    job->ended = true;
    if (jobEnded)
        jobEnded();
}

// ---------------------------------------------------------------------------------------------
// Connect and disconnect

void SessionController::beginConnect()
{
    m_state.connecting = true;
    m_connectCancelled = false;
}

void SessionController::endConnect()
{
    m_state.connecting = false;
}

void SessionController::cancelConnect()
{
    m_connectCancelled = true;
    // Called nested inside the connect's wait: the connect finds its connection closed and
    // unwinds.
    client()->quit();
}

void SessionController::connectSession(const ConnectionSettings &settings)
{
    const bool sftp = settings.protocol == ConnectionSettings::Protocol::Sftp;
    const int silenceLimit = ServerSilenceLimitMs();
    // The session's own connect asks for what the profile asks (not what a session got
    // before), with pipelining as Quarn.ini has it.
    ConnectionSettings first = settings;
    first.pipelining = ServerPipelining();
    // Chosen before the job, so that "Trennen" and "abbrechen" reach the client that connects.
    m_state.sftp = sftp;
    RemoteClient *chosen = client();
    ConnectionSettings connected;
    run([&](RemoteSession &session) {
        session.setClient(chosen);
        // A certificate or host key that no one vouches for is put to the user.
        chosen->applyFirstLogin(first, [this](const PeerIdentity &peer) { return ask(peerQuestion(peer)).yes; });
        chosen->setReplyTimeout(silenceLimit);
        chosen->connectAndLogin();
        connected = sftp ? captureConnectionSettings(*chosen, settings.user, settings.password, settings.keyFile,
                                                     settings.keyPassphrase, settings.useAgent)
                         : captureConnectionSettings(*chosen, settings.user, settings.password);
        // What a connection lost during a later job is logged in again with.
        session.setConnectionSettings(connected);
    });
    m_settings = connected;
}

void SessionController::connectProfile(const ConnectPlan &plan)
{
    try {
        connectSession(plan.settings);
    } catch (const KeyFileError &) {
        // A kept passphrase that no longer opens the key is asked for again.
        if (plan.passphraseStored)
            CredentialStore::instance().removeKeyPassphrase(plan.settings.keyFile);
        throw;
    }
    // Kept only once it has opened the key.
    if (plan.keepPassphrase)
        CredentialStore::instance().storeKeyPassphrase(plan.settings.keyFile, plan.settings.keyPassphrase);
}

void SessionController::enterStartDir(const QString &profile)
{
    const QString remoteStart = IniFile::settings().readString(QStringLiteral("DIRW"), profile, QString());
    if (!remoteStart.isEmpty()) {
        const QByteArray start = textToRemoteName(remoteStart);
        run([start](RemoteSession &session) { session.setCurrentDir(start); });
    } else if (m_state.sftp) {
        // Over SFTP "/" is the server's root, not the login's: without a start directory the
        // session starts where the login does, its home.
        run([](RemoteSession &session) { session.setCurrentDir(session.client()->retrieveCurrentDir()); });
    }
}

QString SessionController::localStartDir(const QString &profile)
{
    return IniFile::settings().readString(QStringLiteral("DIRL"), profile, QString());
}

void SessionController::quitSession()
{
    run([](RemoteSession &session) { session.client()->quit(); }, false, false);
    m_state.dropped = false;
}

void SessionController::quitDuringJob(bool transferring)
{
    // The session is no longer meant to be open: nothing logs in again after this.
    m_state.dropped = false;
    if (transferring)
        client()->abort();
    client()->quit();
    if (m_job)
        m_job->quitAsked = true;
}

void SessionController::setPassive(bool passive)
{
    // Asked of the client from here: it takes the mode at its next data connection.
    m_settings.passive = passive;
    m_ftpClient->applySwitches(m_settings);
}

SessionQuestion SessionController::peerQuestion(const PeerIdentity &peer)
{
    SessionQuestion question;
    question.kind = peer.kind == PeerIdentity::Kind::HostKey ? SessionQuestion::Kind::HostKey
                                                             : SessionQuestion::Kind::Certificate;
    question.peer = peer;
    return question;
}

// ---------------------------------------------------------------------------------------------
// Reports and state

SessionReports::Batch SessionController::takeReports()
{
    SessionReports::Batch batch = m_reports.take();
    if (batch.remote)
        m_shownDir = batch.remote->dir;
    return batch;
}

void SessionController::follow(const SessionReports::LogItem &item)
{
    switch (item.kind) {
    case SessionReports::LogItem::Disconnected:
        m_state.connected = false;
        m_state.encrypted = false;
        break;
    case SessionReports::LogItem::Dropped:
        // Closed between two jobs: the session stays open for the user, and its next job logs
        // in again.
        m_state.dropped = m_state.open() && !m_state.connecting;
        m_state.connected = false;
        m_state.encrypted = false;
        break;
    case SessionReports::LogItem::Reconnected:
        m_state.dropped = false;
        m_state.connected = true;
        m_state.encrypted = item.encrypted;
        break;
    default:
        break;
    }
}

void SessionController::follow(const SessionReports::Connection &connection)
{
    m_state.connected = connection.connected;
    m_state.encrypted = connection.encrypted;
}

// ---------------------------------------------------------------------------------------------
// Questions

SessionAnswer SessionController::ask(const SessionQuestion &question)
{
    int id = 0;
    {
        const std::lock_guard lock(m_askMutex);
        if (m_stopping)
            return SessionAnswer();
        id = ++m_lastQuestion;
        m_pending[id] = Pending{question, false, {}};
    }
    m_callerInbox->post([this, id] { deliver(id); });
    std::unique_lock lock(m_askMutex);
    m_answered.wait(lock, [&] { return m_pending[id].answered; });
    SessionAnswer answer = std::move(m_pending[id].answer);
    m_pending.erase(id);
    lock.unlock();
    if (answer.error)
        std::rethrow_exception(answer.error);
    return answer;
}

void SessionController::deliver(int id)
{
    SessionQuestion question;
    {
        const std::lock_guard lock(m_askMutex);
        const auto it = m_pending.find(id);
        if (it == m_pending.end() || it->second.answered)
            return;
        question = it->second.question;
    }
    // Nobody to ask trusts nothing.
    if (!isSignalConnected(QMetaMethod::fromSignal(&SessionController::questionAsked))) {
        answer(id, SessionAnswer());
        return;
    }
    emit questionAsked(id, question);
}

void SessionController::answer(int id, const SessionAnswer &answer)
{
    const std::lock_guard lock(m_askMutex);
    const auto it = m_pending.find(id);
    if (it == m_pending.end() || it->second.answered)
        return;
    it->second.answer = answer;
    it->second.answered = true;
    m_answered.notify_all();
}

void SessionController::answerAllNo()
{
    const std::lock_guard lock(m_askMutex);
    m_stopping = true;
    for (auto &[id, pending] : m_pending) {
        if (!pending.answered) {
            pending.answer = SessionAnswer();
            pending.answered = true;
        }
    }
    m_answered.notify_all();
}
