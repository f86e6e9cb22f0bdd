// The session's thread, as the window sees it: the session controller owns the thread, the
// clients and the session; the window posts each job to it, shows what the job reports once a
// frame, and answers the session's questions.
#include "app/Unit1.h"
#include "sync/syncrecord.h"

#include "platform/files/fileattributes.h"
#include "platform/ui/framepacer.h"
#include "platform/remote/trafficlogger.h"
#include "platform/ui/certificatedialog.h"
#include "platform/ui/dialogs.h"
#include "platform/ui/hostkeydialog.h"
#include "app/remotelisting.h"
#include "app/remotelistmodel.h"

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
#include <atomic>
#include <memory>
#include <utility>

#include <ctime>

#include <unistd.h>

namespace {

// The local side of a walk, made and used on the session's thread from what the window had when
// the walk began: it reads local directories there and reports what the walk reached for the
// window to show. The walk keeps its own local directory; a click in the pane meanwhile only
// changes what the pane shows.
class WalkSide : public LocalSide
{
public:
    // What the walk takes from the window, as values.
    struct Start
    {
        TFileTypeSet fileTypes; // the file list's selection in force for the walk
        QString mask;
        QString localRoot; // the walk's local directory, cleaned
        // The window's "Archivbyte zurücksetzen" as it is now: the one thing the window still
        // changes while the walk runs.
        std::shared_ptr<const std::atomic<bool>> clearMarks;
        SessionReports *reports = nullptr;
    };

    explicit WalkSide(Start start) : m_start(std::move(start)) {}

    // The entries the file list shows for the directory under the selection in force. A
    // directory the pane could not enter has no entries to show.
    QStringList entries(const QString &dir) override
    {
        if (::access(QFile::encodeName(dir).constData(), R_OK | X_OK) != 0 || !QFileInfo(dir).isDir())
            throw LocalDirCannotBeOpened(dir);
        return FileListEntries(dir, m_start.fileTypes, m_start.mask);
    }

    // The pane follows the walk without holding it up.
    void entered(const QString &dir) override { m_start.reports->enteredLocal(dir); }

    bool sent(const QString &path, const LocalIdentity &before) override
    {
        note(path, before);
        return m_start.clearMarks->load() && clearArchiveFlag(path, before)
               && m_start.fileTypes == TFileTypeSet{ftDirectory, ftArchive};
    }

    void received(const QString &path) override
    {
        note(path, localIdentity(path));
        m_start.reports->received();
    }

    // The walk is over: what it noted goes to the window with the job's end.
    void handBack() { m_start.reports->walkNoted(std::exchange(m_noted, {})); }

private:
    // What went up or came down, alike on both sides now, by its path below the walk's local
    // directory: the sync record learns it once the walk is over.
    void note(const QString &path, const LocalIdentity &identity)
    {
        const QString &root = m_start.localRoot;
        const QString below = root.endsWith(QLatin1Char('/')) ? root : root + QLatin1Char('/');
        if (!identity.isValid() || !path.startsWith(below))
            return;
        m_noted.insert(path.mid(below.size()), SessionReports::WalkNote{identity, QDateTime::currentDateTimeUtc()});
    }

    const Start m_start;
    SessionReports::WalkNotes m_noted;
};

} // namespace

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
    SessionController::Hooks hooks;
    // FTP's traffic is kept for the log while it is on.
    hooks.logging = [logger = IdLogDebug1] { return logger->isActive(); };
    // A walk ends where it stands once the window has closed.
    hooks.stopRequested = [this] { return ClosePending(); };
    // "abbrechen" is taken by the running transfer at the next step of its wait.
    hooks.cancelRequested = [this] { return FCancelRequested.exchange(false); };
    hooks.transferBegins = [this] { FCancelRequested = false; };
    m_controller = new SessionController(std::move(hooks), this);
    m_controller->wait = [this](const std::function<bool()> &ended) { ShowWhileWaiting(ended); };
    m_controller->showReports = [this] { ShowReports(); };
    m_controller->jobEnded = [this] { EndJob(); };
    // A question of the session's is put to the user here; the session's thread waits for the
    // answer.
    connect(m_controller, &SessionController::questionAsked, this, [this](int id, const SessionQuestion &question) {
        m_controller->answer(id, AnswerQuestion(question));
    });
    // The server closed an idle session: the window shows it at once.
    connect(m_controller, &SessionController::reportsWaiting, this, [this] { ShowReports(); });
}

void TForm1::StopSession()
{
    m_controller->stop();
}

RemoteClient *TForm1::IdFTP1() const
{
    return m_controller->protocolClient(ConnectionSettings::Protocol::Ftp);
}

RemoteClient *TForm1::IdSFTP1() const
{
    return m_controller->protocolClient(ConnectionSettings::Protocol::Sftp);
}

RemoteSession *TForm1::SessionOnItsThread::operator->() const
{
    // The session is the session's thread's: the window reaches it by a job only.
    Q_ASSERT(QThread::currentThread() == m_form->m_controller->sessionThread());
    return m_form->m_controller->session();
}

// ---------------------------------------------------------------------------------------------
// Jobs

void TForm1::RunJob(const std::function<void()> &body)
{
    runJob(body, false);
}

void TForm1::runJob(const std::function<void()> &body, bool walk, bool mayLogIn)
{
    // The entries the list shows go to the session with the job, so that its walks read what is
    // shown: the list's order and its captions as edited in place.
    const ListedEntries shown = RemoteEntries->shown();
    const SessionController::JobEnd end = m_controller->execute(
        [body, shown](RemoteSession &session) {
            session.setShown(shown);
            body();
        },
        walk, mayLogIn);
    if (end.quitAsked) {
        ShowEncryption();
    } else if (end.loginFailed) {
        // A session that cannot log in again ends as a connect that fails: not connected.
        ClearRemoteSide();
        ShowEncryption();
    }
    if (end.error)
        std::rethrow_exception(end.error);
}

void TForm1::ShowWhileWaiting(const std::function<bool()> &ended)
{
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
    while (!ended())
        QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
    frame.stop();
}

void TForm1::NoteTransfers(const QByteArray &remoteRoot, const QString &localRoot, const QHash<QString, RecordEntry> &entries)
{
    if (entries.isEmpty())
        return;
    SyncRecord::noteTransfers({SyncRecord::serverOf(SessionSettings().host), remoteRoot, localRoot}, entries);
}

void TForm1::RunWalk(const std::function<void(LocalSide &)> &body)
{
    WalkSide::Start start;
    start.fileTypes = FileType();
    start.mask = FileListBox1->mask();
    start.localRoot = QDir::cleanPath(LocalDir());
    const auto clearMarks = std::make_shared<std::atomic<bool>>(CheckBox1->isChecked());
    start.clearMarks = clearMarks;
    start.reports = &m_controller->reports();
    const QString localRoot = start.localRoot;
    const QByteArray remoteRoot = RemoteDir();
    const QMetaObject::Connection marks =
        connect(CheckBox1, &QCheckBox::toggled, this, [clearMarks](bool on) { *clearMarks = on; });
    m_walkNoted.clear();
    const auto done = qScopeGuard([&] {
        disconnect(marks);
        QHash<QString, RecordEntry> entries;
        for (auto note = m_walkNoted.cbegin(); note != m_walkNoted.cend(); ++note) {
            RecordEntry entry;
            entry.local = note->local;
            entry.remoteSize = note->local.size;
            entry.notedAt = note->at;
            entries.insert(note.key(), entry);
        }
        m_walkNoted.clear();
        NoteTransfers(remoteRoot, localRoot, entries);
    });
    // "abbrechen" is live for the whole walk and taken at the next work event.
    Button11->setEnabled(true);
    runJob(
        [start, body] {
            WalkSide walk(start);
            const auto handBack = qScopeGuard([&] { walk.handBack(); });
            body(walk);
        },
        true);
}

void TForm1::EndJob()
{
    // "abbrechen" asked for after the last transfer has nothing left to end.
    FCancelRequested = false;
    Button11->setEnabled(Connecting() || FTransferring);
}

void TForm1::QuitDuringJob()
{
    m_controller->quitDuringJob(FTransferring);
}

void TForm1::QuitSession()
{
    m_controller->quitSession();
    ShowEncryption();
}

void TForm1::WaitForJob()
{
    while (JobRunning())
        QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
}

SessionAnswer TForm1::AnswerQuestion(const SessionQuestion &question)
{
    SessionAnswer answer;
    // A window that has closed asks no one and trusts nothing.
    if (ClosePending())
        return answer;
    try {
        switch (question.kind) {
        case SessionQuestion::Kind::Certificate:
            answer.yes = confirmServerCertificate(this, question.peer.host, question.peer.port,
                                                  question.peer.certificate, question.peer.errors);
            break;
        case SessionQuestion::Kind::HostKey:
            answer.yes = confirmHostKey(this, question.peer.hostKey);
            break;
        case SessionQuestion::Kind::KeyPassphrase: {
            const std::optional<QString> passphrase =
                passwordQuery(this, QStringLiteral("Schlüsseldatei"),
                              QStringLiteral("Passphrase für %1").arg(question.keyFile),
                              QStringLiteral("Passphrase im Passwortspeicher behalten"), &answer.keep);
            // The window may have closed while the question was open.
            answer.yes = passphrase.has_value() && !ClosePending();
            answer.text = passphrase.value_or(QString());
            break;
        }
        case SessionQuestion::Kind::ExistingFile:
            answer.choice = askChoice(this, QStringLiteral("Download"),
                                      QStringLiteral("Die Datei %1 gibt es schon, mit %2 von %3 Bytes.")
                                          .arg(question.path)
                                          .arg(question.localSize)
                                          .arg(question.serverSize),
                                      {QStringLiteral("Fortsetzen"), QStringLiteral("Ersetzen"), QStringLiteral("Abbrechen")});
            break;
        }
    } catch (...) {
        answer.error = std::current_exception();
    }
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
        SessionReports::Batch batch = m_controller->takeReports();
        if (batch.isEmpty())
            return;
        if (batch.remote)
            ShowRemote(*batch.remote);
        if (batch.localDir)
            ChangeLocalDir(*batch.localDir);
        m_walkNoted.insert(batch.walkNoted);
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
                m_controller->follow(item);
                IdFTP1Disconnected();
                break;
            case SessionReports::LogItem::Dropped:
                // Closed between two jobs: the session stays open for the user, and its next
                // command logs in again.
                m_controller->follow(item);
                IdFTP1Disconnected();
                break;
            case SessionReports::LogItem::Reconnected:
                m_controller->follow(item);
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
        if (batch.connection)
            m_controller->follow(*batch.connection);
    }
}

void TForm1::ShowRemote(const RemoteSession::State &state)
{
    m_shown = state;
    RemoteEntries->setListing(state.listing);
    Label6->setText(remoteNameToText(state.dir));
    QStringList texts;
    texts.reserve(state.listing.size());
    for (const RemoteEntry &entry : state.listing)
        texts.append(ListingLineText(EntryLine(entry)));
    ListBox2->setLines(std::move(texts));
}
