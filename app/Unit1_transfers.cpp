// Uploads of files and directory trees, the recursive download and the recursive delete: the
// handlers read the window, the session walks.
#include "app/Unit1.h"

#include "platform/files/fileattributes.h"
#include "platform/ftp/antifreeze.h"
#include "platform/ftp/trafficlogger.h"
#include "platform/ui/dialogs.h"

#include <QCheckBox>
#include <QCoreApplication>
#include <QFile>
#include <QFileInfo>
#include <QMutex>
#include <QPushButton>
#include <QScopeGuard>
#include <QThread>
#include <QTimer>

#include <algorithm>
#include <optional>

#include <ctime>

#include <unistd.h>

// A tree walk runs the session's sequence on a thread of its own, so that the window's work
// (painting, the log, the list) goes on beside the network's round trips instead of between
// them. What the walk reaches waits here for the window, which takes it at most once a frame:
// the log lines in order, the newest directories and listing, the files received.
class TForm1::Walk : public LocalSide
{
public:
    explicit Walk(TForm1 *form) : m_form(form), m_mask(form->FileListBox1->mask()) {}

    // --- on the walk's thread

    // The entries the file list shows for the directory under the selection in force, read
    // here while the pane follows the walk there (entered() comes first). The walk keeps its
    // own directory; a click in the pane meanwhile only changes what the pane shows. A
    // directory the pane could not enter has no entries to show.
    QStringList entries(const QString &dir) override
    {
        if (::access(QFile::encodeName(dir).constData(), R_OK | X_OK) != 0 || !QFileInfo(dir).isDir())
            throw LocalDirCannotBeOpened(dir);
        return FileListEntries(dir, m_form->m_fileTypeInForce, m_mask);
    }

    // The pane follows the walk without holding it up.
    void entered(const QString &dir) override
    {
        const QMutexLocker lock(&mutex);
        localDir = dir;
    }

    bool sent(const QString &path) override
    {
        return clearMarks && clearArchiveFlag(path)
               && m_form->m_fileTypeInForce.load() == TFileTypeSet{ftDirectory, ftArchive};
    }

    void received(const QString &) override
    {
        const QMutexLocker lock(&mutex);
        filesReceived = true;
    }

    void addPiece(TrafficLogger::Piece piece)
    {
        const QMutexLocker lock(&mutex);
        pieces.append(std::move(piece));
    }

    void reached(const RemoteSession::State &state)
    {
        const QMutexLocker lock(&mutex);
        newest = state;
    }

    void expect(qint64 size)
    {
        const QMutexLocker lock(&mutex);
        expectedSize = size;
    }

    void workBegan(TWorkMode mode, qint64 max)
    {
        const QMutexLocker lock(&mutex);
        progress = Progress{};
        progress.began = true;
        progress.mode = mode;
        progress.max = max;
        progress.expectedSize = std::exchange(expectedSize, 0);
    }

    void worked(TWorkMode mode, qint64 count)
    {
        const QMutexLocker lock(&mutex);
        progress.worked = true;
        progress.mode = mode;
        progress.count = count;
    }

    void workEnded(TWorkMode mode)
    {
        const QMutexLocker lock(&mutex);
        progress.ended = true;
        progress.mode = mode;
    }

    // --- shared

    // The window's "Archivbyte zurücksetzen" as it is now.
    std::atomic<bool> clearMarks = false;

    // The transfers since the window last looked, as far as it can still show them: the
    // newest one's start, count and end.
    struct Progress
    {
        bool began = false;
        bool worked = false;
        bool ended = false;
        TWorkMode mode = wmRead;
        qint64 max = 0;
        qint64 expectedSize = 0;
        qint64 count = 0;
    };

    QMutex mutex;
    QList<TrafficLogger::Piece> pieces; // for the protocol log, in order
    std::optional<RemoteSession::State> newest;
    std::optional<QString> localDir; // the newest local directory entered
    bool filesReceived = false;
    qint64 expectedSize = 0; // told for the next transfer
    Progress progress;

    // --- on the window's thread

    QThread *thread = nullptr;
    std::exception_ptr error;
    bool ended = false;
    bool showing = false; // ShowWalk runs
    // What the walk borrowed for its run.
    std::function<void(qint64)> expectSize;
    QList<QMetaObject::Connection> connections;

private:
    TForm1 *m_form;
    const QString m_mask;
};

namespace {

// A frame: what a screen shows in one refresh.
constexpr int kFrameMs = 16;
// The window's thread spends at most one part in this many of its time on showing a walk.
constexpr qint64 kFrameShare = 10;

// The CPU time the calling thread has used, in nanoseconds.
qint64 threadCpuTime()
{
    timespec now;
    ::clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
    return qint64(now.tv_sec) * 1000000000 + now.tv_nsec;
}

// The row of the selected remote entry that "alles kopieren" and "alles löschen" start from,
// -1 when they start nothing: while another remote operation runs, with no entry selected, or
// for a directory whose name is not plain.
int walkStart(const TForm1 *form)
{
    const int row = form->SelectedEntry();
    if (form->RemoteOperationRunning() || row < 0)
        return -1;
    return !form->Session->isDirRow(row) || form->Session->isPlainRow(row) ? row : -1;
}

} // namespace

// ---------------------------------------------------------------------------------------------
// Uploads

void TForm1::Button2Click()
{
    UnlessClosed([&] {
        // Without a session the marks are only cleared. A session that ends while the files go
        // out ends the command: the files not sent keep their marks.
        const bool session = IdFTP1->connected();
        const int count = FileListBox1->count();
        for (int position = 0; position < count && position < FileListBox1->count(); ++position) {
            if (ClosePending())
                return;
            if (!FileListBox1->isEntrySelected(position))
                continue;
            const QString entry = FileListBox1->entry(position);
            const QString path = LocalPath(LocalDir(), entry);
            if (IdFTP1->connected()) {
                const RemoteOperation operation(this);
                Session->store(path, textToRemoteName(entry));
            } else if (session) {
                return;
            }
            if (CheckBox1->isChecked())
                clearArchiveFlag(path);
        }
    });
}

void TForm1::Button1Click()
{
    UnlessClosed([&] {
        const RemoteOperation operation(this);
        const bool all = RadioGroup1ItemIndex() == 0;
        SetFileType(all ? TFileTypeSet{ftDirectory, ftNormal} : TFileTypeSet{ftDirectory, ftArchive});
        const QString dir = LocalDir();
        RunWalk([&](LocalSide &local) { Session->uploadTree(dir, local); });
        SetFileType(all ? TFileTypeSet{ftNormal} : TFileTypeSet{ftArchive});
    });
}

// ---------------------------------------------------------------------------------------------
// Recursive download

void TForm1::alleskopieren1Click()
{
    UnlessClosed([&] {
        const int row = walkStart(this);
        if (row < 0)
            return;

        const RemoteOperation operation(this);
        SetFileType({ftDirectory, ftNormal});
        // A directory is copied into a new local directory of its name, a file's directory
        // into the local directory itself.
        const int start = Session->isDirRow(row) ? row : -1;
        const QString dir = LocalDir();
        RunWalk([&](LocalSide &local) { Session->downloadTree(start, dir, local); });
        SetFileType(RadioGroup1ItemIndex() == 0 ? TFileTypeSet{ftNormal} : TFileTypeSet{ftArchive, ftNormal});
    });
}

// ---------------------------------------------------------------------------------------------
// Recursive delete

void TForm1::alleslschen1Click()
{
    UnlessClosed([&] {
        const int row = walkStart(this);
        if (row < 0)
            return;

        if (Session->isDirRow(row)) {
            const RemoteOperation operation(this);
            RunWalk([&](LocalSide &) { Session->deleteTree(row); });
        } else if (askOkCancel(this, QStringLiteral("alles löschen"), QStringLiteral("Achtung"))) {
            const RemoteOperation operation(this);
            RunWalk([&](LocalSide &) { Session->deleteTree(-1); });
        }
    });
}

// ---------------------------------------------------------------------------------------------
// The walk's thread

void TForm1::RunWalk(const std::function<void(LocalSide &)> &body)
{
    Walk walk(this);
    walk.clearMarks = CheckBox1->isChecked();
    m_fileTypeInForce = FileType();
    walk.connections.append(connect(CheckBox1, &QCheckBox::toggled, this, [&walk](bool on) { walk.clearMarks = on; }));

    // The client's reports wait in the walk for the next frame: its log lines and its work
    // events, the size for the progress bar with them. "abbrechen" is live for the whole walk and
    // taken at the next work event on the walk's own thread, as a nested handler took it.
    IdLogDebug1->onPiece = [&walk](TrafficLogger::Piece piece) { walk.addPiece(std::move(piece)); };
    walk.expectSize = std::exchange(Session->expectSize, [&walk](qint64 size) { walk.expect(size); });
    disconnect(IdFTP1, &FtpClient::workBegin, this, &TForm1::IdFTP1WorkBegin);
    disconnect(IdFTP1, &FtpClient::work, this, &TForm1::IdFTP1Work);
    disconnect(IdFTP1, &FtpClient::workEnd, this, &TForm1::IdFTP1WorkEnd);
    walk.connections.append(connect(
        IdFTP1, &FtpClient::workBegin, IdFTP1, [&walk](TWorkMode mode, qint64 max) { walk.workBegan(mode, max); },
        Qt::DirectConnection));
    walk.connections.append(connect(
        IdFTP1, &FtpClient::work, IdFTP1,
        [this, &walk](TWorkMode mode, qint64 count) {
            walk.worked(mode, count);
            if (FCancelRequested.exchange(false))
                IdFTP1->abort();
        },
        Qt::DirectConnection));
    walk.connections.append(connect(
        IdFTP1, &FtpClient::workEnd, IdFTP1, [&walk](TWorkMode mode) { walk.workEnded(mode); }, Qt::DirectConnection));
    Button11->setEnabled(true);
    Session->reached = [&walk](const RemoteSession::State &state) { walk.reached(state); };
    Session->beginWalk();

    QThread *const window = thread();
    walk.thread = QThread::create([&] {
        try {
            body(walk);
        } catch (...) {
            walk.error = std::current_exception();
        }
        IdFTP1->setThread(window);
    });
    IdFTP1->setAntiFreeze(nullptr);
    IdFTP1->setThread(walk.thread);
    connect(walk.thread, &QThread::finished, this, &TForm1::EndWalk, Qt::QueuedConnection);
    m_walk = &walk;
    walk.thread->start();

    // The window shows what the walk reached once a frame, and paints no more often than that.
    // Showing it takes at most a tenth of the window thread's time: where a frame costs more
    // than 1.6 ms (a slow machine, a big window), frames come less often, so that the window
    // does not take the cores the walk and the server need. They still come at least as often
    // as the window must process its events.
    QTimer frame;
    frame.setSingleShot(true);
    qint64 cpuAtFrame = threadCpuTime();
    connect(&frame, &QTimer::timeout, this, [&] {
        const qint64 now = threadCpuTime();
        const qint64 spent = now - cpuAtFrame; // the window's work since the last frame, in ns
        cpuAtFrame = now;
        IdAntiFreeze1->hold();
        ShowWalk();
        const qint64 longest = std::max(kFrameMs, IdAntiFreeze1->idleTimeOut());
        frame.start(int(std::clamp<qint64>(spent * kFrameShare / 1000000, kFrameMs, longest)));
    });
    frame.start(kFrameMs);
    IdAntiFreeze1->hold();
    while (!walk.ended)
        QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
    frame.stop();
    delete walk.thread;
    if (walk.error)
        std::rethrow_exception(walk.error);
}

void TForm1::ShowWalk()
{
    Walk *walk = m_walk;
    if (!walk || walk->showing)
        return;
    walk->showing = true;
    const auto done = qScopeGuard([walk] { walk->showing = false; });
    for (;;) {
        const bool places = ShowWalkPlaces(*walk);
        QList<TrafficLogger::Piece> pieces;
        bool received = false;
        Walk::Progress progress;
        {
            const QMutexLocker lock(&walk->mutex);
            pieces.swap(walk->pieces);
            received = std::exchange(walk->filesReceived, false);
            progress = std::exchange(walk->progress, Walk::Progress{});
        }
        if (!places && pieces.isEmpty() && !received && !progress.began && !progress.worked && !progress.ended)
            return;
        // A transfer that began and ended between two frames leaves nothing to show but its end.
        if (progress.began && !progress.ended) {
            FExpectedSize = progress.expectedSize;
            IdFTP1WorkBegin(progress.mode, progress.max);
        }
        if (progress.worked && !progress.ended)
            IdFTP1Work(progress.mode, progress.count);
        if (progress.ended)
            IdFTP1WorkEnd(progress.mode);
        // The file list is read again at most once a frame while files come in, and once the
        // walk is over.
        if (received)
            RefreshFileList();
        // A log handler may run others nested; what they end, the lines that follow still show.
        for (const TrafficLogger::Piece &piece : std::as_const(pieces))
            IdLogDebug1->emitPiece(piece);
    }
}

bool TForm1::ShowWalkPlaces(Walk &walk)
{
    std::optional<RemoteSession::State> newest;
    std::optional<QString> localDir;
    {
        const QMutexLocker lock(&walk.mutex);
        newest.swap(walk.newest);
        localDir.swap(walk.localDir);
    }
    if (newest)
        Session->show(*newest);
    if (localDir)
        ChangeLocalDir(*localDir);
    return newest || localDir;
}

void TForm1::EndWalk()
{
    Walk *walk = m_walk;
    if (!walk || !walk->thread->isFinished())
        return;
    walk->thread->wait();
    IdFTP1->setAntiFreeze(IdAntiFreeze1);
    IdLogDebug1->onPiece = nullptr;
    Session->expectSize = walk->expectSize;
    for (const QMetaObject::Connection &connection : std::as_const(walk->connections))
        disconnect(connection);
    connect(IdFTP1, &FtpClient::workBegin, this, &TForm1::IdFTP1WorkBegin);
    connect(IdFTP1, &FtpClient::work, this, &TForm1::IdFTP1Work);
    connect(IdFTP1, &FtpClient::workEnd, this, &TForm1::IdFTP1WorkEnd);
    // Everything the walk reached is shown before it counts as over. Ended from a handler
    // nested in ShowWalk, the directories and listing are shown here, and that ShowWalk logs the
    // remaining lines in order.
    ShowWalkPlaces(*walk);
    ShowWalk();
    Session->endWalk();
    Session->reached = nullptr;
    m_walk = nullptr;
    walk->ended = true;
    // "abbrechen" asked for after the last transfer has nothing left to end.
    FCancelRequested = false;
    Button11->setEnabled(m_connecting);
}

void TForm1::WaitForWalk()
{
    while (m_walk)
        QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
}
