// The session's thread: the client and the session live there for the window's whole life; the
// window posts each job to it and shows what the job reports, once a frame.
#include "app/Unit1.h"
#include "sync/syncrecord.h"

#include "platform/files/fileattributes.h"
#include "platform/ui/framepacer.h"
#include "platform/ftp/trafficlogger.h"
#include "platform/ui/dialogs.h"
#include "app/remotelisting.h"

#include <QCheckBox>
#include <QDir>
#include <QCoreApplication>
#include <QFile>
#include <QFileInfo>
#include <QLabel>
#include <QPushButton>
#include <QScopeGuard>
#include <QThread>
#include <QTimer>

#include <algorithm>

#include <ctime>

#include <unistd.h>

// The job that runs: what the window waits for.
class TForm1::Job
{
public:
    explicit Job(bool walk) : walk(walk) {}
    const bool walk; // a tree walk: "abbrechen" stays live for its whole run
    bool ended = false;
    bool quitAsked = false; // the window asked the session to quit while the job ran
    bool loginFailed = false; // the session's connection was gone, and logging in again failed
    std::exception_ptr error;
};

// The local side of a walk: reads local directories on the session's thread and reports what
// the walk reached there for the window to show. The walk keeps its own local directory; a
// click in the pane meanwhile only changes what the pane shows.
class TForm1::Walk : public LocalSide
{
public:
    Walk(TForm1 *form, bool clearMarks)
        : clearMarks(clearMarks), m_form(form), m_mask(form->FileListBox1->mask())
    {
    }

    // The entries the file list shows for the directory under the selection in force. A
    // directory the pane could not enter has no entries to show.
    QStringList entries(const QString &dir) override
    {
        if (::access(QFile::encodeName(dir).constData(), R_OK | X_OK) != 0 || !QFileInfo(dir).isDir())
            throw LocalDirCannotBeOpened(dir);
        return FileListEntries(dir, m_form->m_fileTypeInForce, m_mask);
    }

    // The pane follows the walk without holding it up.
    void entered(const QString &dir) override { m_form->m_reports.enteredLocal(dir); }

    bool sent(const QString &path, const LocalIdentity &before) override
    {
        note(path, before);
        return clearMarks && clearArchiveFlag(path, before)
               && m_form->m_fileTypeInForce.load() == TFileTypeSet{ftDirectory, ftArchive};
    }

    void received(const QString &path) override
    {
        note(path, localIdentity(path));
        m_form->m_reports.received();
    }

    // What went up or came down, alike on both sides now, by its path below the walk's local
    // directory: the sync record learns it once the walk is over. Written on the session's
    // thread while the walk runs, read on the window's after it.
    QHash<QString, RecordEntry> noted;

    // The window's "Archivbyte zurücksetzen" as it is now.
    std::atomic<bool> clearMarks;

    QString localRoot;

private:
    void note(const QString &path, const LocalIdentity &identity)
    {
        const QString below = localRoot.endsWith(QLatin1Char('/')) ? localRoot : localRoot + QLatin1Char('/');
        if (!identity.isValid() || !path.startsWith(below))
            return;
        RecordEntry entry;
        entry.local = identity;
        entry.remoteSize = identity.size;
        entry.notedAt = QDateTime::currentDateTimeUtc();
        noted.insert(path.mid(below.size()), entry);
    }

    TForm1 *m_form;
    const QString m_mask;
};

namespace {

// A frame: what a screen shows in one refresh.
constexpr int kFrameMs = 16;
// The window's thread spends at most one part in this many of its time on showing a job.
constexpr qint64 kFrameShare = 10;

// The CPU time the calling thread has used, in nanoseconds.
qint64 threadCpuTime()
{
    timespec now;
    ::clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
    return qint64(now.tv_sec) * 1000000000 + now.tv_nsec;
}

} // namespace

// ---------------------------------------------------------------------------------------------
// Starting and ending

void TForm1::StartSession()
{
    // The client reports on the session's thread, into the hand-over; the window shows the
    // reports in the order they came.
    IdLogDebug1->onPiece = [this](TrafficLogger::Piece piece) {
        m_reports.log(SessionReports::LogItem{SessionReports::LogItem::Piece, std::move(piece), {}, {}, false});
    };
    // Both clients report alike; only the one the session speaks through has anything to say.
    for (RemoteClient *client : {static_cast<RemoteClient *>(IdFTP1), static_cast<RemoteClient *>(IdSFTP1)}) {
        connect(
            client, &RemoteClient::status, client,
            [this](FtpStatus kind, const QString &text) {
                m_reports.log(SessionReports::LogItem{SessionReports::LogItem::Status, {}, kind, text, false});
            },
            Qt::DirectConnection);
        connect(
            client, &RemoteClient::disconnected, client,
            [this] {
                // A close while no job runs is the server's doing (an idle session timed out).
                // Nobody looks at the reports between jobs: the window is told to.
                const bool idle = !m_sessionJobRuns;
                m_reports.log(SessionReports::LogItem{
                    idle ? SessionReports::LogItem::Dropped : SessionReports::LogItem::Disconnected, {}, {}, {}, false});
                if (idle) {
                    m_windowInbox->post([this] {
                        if (!m_job)
                            ShowReports();
                    });
                }
            },
            Qt::DirectConnection);
        connect(
            client, &RemoteClient::workBegin, client,
            [this](TWorkMode mode, qint64 max) {
                // A single transfer forgets a cancel asked for before it began; a walk's cancel
                // ends its next transfer.
                if (!m_sessionWalking)
                    FCancelRequested = false;
                m_reports.workBegan(mode, max);
            },
            Qt::DirectConnection);
        connect(
            client, &RemoteClient::work, client,
            [this](TWorkMode mode, qint64 count) { m_reports.worked(mode, count); },
            Qt::DirectConnection);
        connect(
            client, &RemoteClient::workEnd, client, [this](TWorkMode mode) { m_reports.workEnded(mode); },
            Qt::DirectConnection);

        // "abbrechen" is taken by the running transfer at the next step of its wait, whether
        // data still comes or not.
        client->setCancelCheck([this] { return FCancelRequested.exchange(false); });
    }
    // The SFTP client's protocol lines go to the log as FTP's traffic does (never a password).
    IdSFTP1->setLog([this](const QString &line) {
        m_reports.log(SessionReports::LogItem{SessionReports::LogItem::Line, {}, {}, line, false});
    });

    m_windowInbox = new ThreadInbox(this);
    m_sessionThread = new QThread(this);
    m_sessionThread->setObjectName(QStringLiteral("Sitzung"));
    m_sessionInbox = new ThreadInbox;
    m_sessionInbox->moveToThread(m_sessionThread);
    IdFTP1->setThread(m_sessionThread);
    IdSFTP1->moveToThread(m_sessionThread);
    m_sessionThread->start();
    m_sessionInbox->call([this] {
        IdFTP1->setIdleWatch(true);
        IdSFTP1->setIdleWatch(true);
        Session = new RemoteSession(IdFTP1);
        // A walk ends where it stands once the window has closed.
        Session->stopRequested = [this] { return ClosePending(); };
        Session->expectSize = [this](qint64 size) { m_reports.expect(size); };
        Session->changed = [this](const RemoteSession::State &state) { m_reports.reached(state); };
        Session->note = [this](const QString &text) {
            m_reports.log(SessionReports::LogItem{SessionReports::LogItem::Status, {}, FtpStatus::Connected, text, false});
        };
        Session->reconnected = [this](bool encrypted) {
            m_reports.log(SessionReports::LogItem{SessionReports::LogItem::Reconnected, {}, {}, {}, encrypted});
        };
        // A single download that would replace a shorter local file asks whether to go on
        // from its end.
        Session->askExisting = [this](const QString &path, qint64 localSize, qint64 serverSize) {
            int choice = 2;
            AskOnWindow([&] {
                choice = askChoice(this, QStringLiteral("Download"),
                                   QStringLiteral("Die Datei %1 gibt es schon, mit %2 von %3 Bytes.")
                                       .arg(path)
                                       .arg(localSize)
                                       .arg(serverSize),
                                   {QStringLiteral("Fortsetzen"), QStringLiteral("Ersetzen"), QStringLiteral("Abbrechen")});
                return true;
            });
            return choice == 0 ? RemoteSession::Existing::Resume
                 : choice == 1 ? RemoteSession::Existing::Replace
                               : RemoteSession::Existing::Cancel;
        };
    });
}

void TForm1::StopSession()
{
    // The client may report its closing connection; nobody shows it any more.
    m_sessionInbox->call([this] {
        IdFTP1->setIdleWatch(false);
        IdSFTP1->setIdleWatch(false);
        delete Session;
        Session = nullptr;
        delete IdFTP1;
        IdFTP1 = nullptr;
        delete IdSFTP1;
        IdSFTP1 = nullptr;
    });
    m_sessionThread->quit();
    m_sessionThread->wait();
    delete m_sessionInbox;
    m_sessionInbox = nullptr;
    IdLogDebug1->onPiece = nullptr;
}

// ---------------------------------------------------------------------------------------------
// Jobs

void TForm1::RunJob(const std::function<void()> &body)
{
    runJob(body, false);
}

bool TForm1::WalkRunning() const
{
    return m_job && m_job->walk;
}

void TForm1::runJob(const std::function<void()> &body, bool walk, bool mayLogIn)
{
    Job job(walk);
    Q_ASSERT(!m_job);
    m_job = &job;
    const RemoteListModel::Rows rows = RemoteEntries->rows();
    // A session whose connection the server has closed (maybe only just, unseen by the window
    // yet) logs in again as it connected, back into the directory the label shows, and the
    // job goes on from there. Not while a connect of the window's runs: that one is the login.
    const bool open = mayLogIn && Connected() && !m_connecting;
    const QByteArray shownDir = m_shown.dir;
    m_sessionInbox->post(
        [this, &body, rows, walk, open, shownDir] {
            std::exception_ptr error;
            bool loginFailed = false;
            m_sessionWalking = walk;
            // A close the server made just before, still unseen by the client, is seen now.
            if (open) {
                if (auto *ftp = qobject_cast<FtpClient *>(Session->client()))
                    ftp->noticeClose();
                else if (auto *sftp = qobject_cast<SftpClient *>(Session->client()))
                    sftp->noticeClose();
            }
            m_sessionJobRuns = true;
            try {
                Session->beginJob();
                if (open && !Session->client()->connected()) {
                    try {
                        Session->logInAgain(shownDir);
                    } catch (...) {
                        // A directory refused after the login leaves the session connected.
                        loginFailed = !Session->client()->connected();
                        throw;
                    }
                    m_reports.log(SessionReports::LogItem{
                        SessionReports::LogItem::Status, {}, FtpStatus::Connected,
                        QStringLiteral("Neu angemeldet; es geht in %1 weiter.").arg(remoteNameToText(shownDir)), false});
                }
                Session->setRows(rows);
                body();
            } catch (...) {
                error = std::current_exception();
            }
            Session->client()->settleRequests();
            m_reports.connection({Session->client()->connected(), Session->client()->encrypted()});
            m_sessionWalking = false;
            m_sessionJobRuns = false;
            m_windowInbox->post([this, error, loginFailed] { EndJob(error, loginFailed); });
        });

    // The window shows what the job reached once a frame, and paints no more often than that.
    // Showing it takes at most a tenth of the window thread's time: where a frame costs more
    // than 1.6 ms (a slow machine, a big window), frames come less often, so that the window
    // does not take the cores the session's thread and the server need. They still come at
    // least as often as the window must process its events.
    QTimer frame;
    frame.setSingleShot(true);
    qint64 cpuAtFrame = threadCpuTime();
    connect(&frame, &QTimer::timeout, this, [&] {
        const qint64 now = threadCpuTime();
        const qint64 spent = now - cpuAtFrame; // the window's work since the last frame, in ns
        cpuAtFrame = now;
        IdAntiFreeze1->hold();
        ShowReports();
        const qint64 longest = std::max(kFrameMs, IdAntiFreeze1->idleTimeOut());
        frame.start(int(std::clamp<qint64>(spent * kFrameShare / 1000000, kFrameMs, longest)));
    });
    frame.start(kFrameMs);
    IdAntiFreeze1->hold();
    while (!job.ended)
        QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
    frame.stop();
    if (m_connected)
        m_dropped = false;
    if (job.quitAsked) {
        // A quit asked for just as the job was ending found no wait left to end it: the session
        // quits now, before anything else runs on it.
        m_dropped = false;
        if (Connected())
            runJob([this] { Session->client()->quit(); }, false, false);
        ShowEncryption();
    } else if (job.loginFailed) {
        // A session that cannot log in again ends as a connect that fails: not connected.
        m_dropped = false;
        ClearRemoteSide();
        ShowEncryption();
    }
    if (job.error)
        std::rethrow_exception(job.error);
}

void TForm1::NoteTransfers(const QByteArray &remoteRoot, const QString &localRoot, const QHash<QString, RecordEntry> &entries)
{
    if (entries.isEmpty())
        return;
    SyncRecord::noteTransfers({SyncRecord::serverOf(SessionSettings().host), remoteRoot, localRoot}, entries);
}

void TForm1::RunWalk(const std::function<void(LocalSide &)> &body)
{
    Walk walk(this, CheckBox1->isChecked());
    walk.localRoot = QDir::cleanPath(LocalDir());
    const QByteArray remoteRoot = RemoteName(Label6->text());
    m_fileTypeInForce = FileType();
    const QMetaObject::Connection marks =
        connect(CheckBox1, &QCheckBox::toggled, this, [&walk](bool on) { walk.clearMarks = on; });
    const auto done = qScopeGuard([&] {
        disconnect(marks);
        NoteTransfers(remoteRoot, walk.localRoot, walk.noted);
    });
    // "abbrechen" is live for the whole walk and taken at the next work event.
    Button11->setEnabled(true);
    runJob([&] { body(walk); }, true);
}

void TForm1::EndJob(std::exception_ptr error, bool loginFailed)
{
    Job *job = m_job;
    if (!job)
        return;
    // Everything the job reported is shown before it counts as over. Ended from a handler
    // nested in ShowReports, that ShowReports shows the rest in order.
    ShowReports();
    job->error = error;
    job->loginFailed = loginFailed;
    m_job = nullptr;
    job->ended = true;
    // "abbrechen" asked for after the last transfer has nothing left to end.
    FCancelRequested = false;
    Button11->setEnabled(m_connecting || FTransferring);
}

void TForm1::QuitDuringJob()
{
    // The session is no longer meant to be open: nothing logs in again after this.
    m_dropped = false;
    if (FTransferring)
        Client()->abort();
    Client()->quit();
    if (m_job)
        m_job->quitAsked = true;
}

void TForm1::QuitSession()
{
    runJob([this] { Session->client()->quit(); }, false, false);
    m_dropped = false;
    ShowEncryption();
}

void TForm1::WaitForJob()
{
    while (m_job)
        QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
}

bool TForm1::AskOnWindow(const std::function<bool()> &question)
{
    bool answer = false;
    std::exception_ptr error;
    m_windowInbox->call([&] {
        try {
            // A window that has closed asks no one and trusts nothing.
            answer = !ClosePending() && question();
        } catch (...) {
            error = std::current_exception();
        }
    });
    if (error)
        std::rethrow_exception(error);
    return answer;
}

// ---------------------------------------------------------------------------------------------
// Showing what the session reported

void TForm1::ShowReports()
{
    if (m_showing)
        return;
    m_showing = true;
    const auto done = qScopeGuard([this] { m_showing = false; });
    for (;;) {
        SessionReports::Batch batch = m_reports.take();
        if (batch.isEmpty())
            return;
        if (batch.remote)
            ShowRemote(*batch.remote);
        if (batch.localDir)
            ChangeLocalDir(*batch.localDir);
        // A transfer that began and ended between two frames leaves nothing to show but its end.
        const SessionReports::Progress &progress = batch.progress;
        if (progress.began && !progress.ended) {
            FExpectedSize = progress.expectedSize;
            IdFTP1WorkBegin(progress.mode, progress.max);
        }
        if (progress.worked && !progress.ended)
            IdFTP1Work(progress.mode, progress.count);
        if (progress.ended)
            IdFTP1WorkEnd(progress.mode);
        // The file list is read again at most once a frame while files come in, and once the
        // job is over.
        if (batch.filesReceived)
            RefreshFileList();
        // A log handler may run others nested; what they end, the lines that follow still show.
        for (const SessionReports::LogItem &item : std::as_const(batch.log)) {
            switch (item.kind) {
            case SessionReports::LogItem::Piece:
                IdLogDebug1->emitPiece(item.piece);
                break;
            case SessionReports::LogItem::Status:
                IdFTP1Status(item.status, item.text);
                break;
            case SessionReports::LogItem::Disconnected:
                m_connected = false;
                m_encrypted = false;
                IdFTP1Disconnected();
                break;
            case SessionReports::LogItem::Dropped:
                // Closed between two jobs: the session stays open for the user, and its next
                // command logs in again.
                m_dropped = Connected() && !m_connecting;
                m_connected = false;
                m_encrypted = false;
                IdFTP1Disconnected();
                break;
            case SessionReports::LogItem::Reconnected:
                m_dropped = false;
                m_connected = true;
                m_encrypted = item.encrypted;
                ShowEncryption();
                break;
            case SessionReports::LogItem::Line:
                if (IdLogDebug1->isActive()) {
                    QString line = item.text;
                    IdLogDebug1LogItem(line);
                }
                break;
            }
        }
        if (batch.connection) {
            m_connected = batch.connection->connected;
            m_encrypted = batch.connection->encrypted;
        }
    }
}

void TForm1::ShowRemote(const RemoteSession::State &state)
{
    m_shown = state;
    RemoteEntries->setListing(state.listing);
    Label6->setText(remoteNameToText(state.dir));
    QStringList texts;
    texts.reserve(state.listing.size());
    for (const QByteArray &line : state.listing)
        texts.append(ListingLineText(line));
    ListBox2->setLines(std::move(texts));
}
