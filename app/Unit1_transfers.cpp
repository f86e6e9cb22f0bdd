// Uploads of files and directory trees, the recursive download and the recursive delete: the
// handlers read the window, the session walks.
#include "app/Unit1.h"

#include "platform/files/fileattributes.h"
#include "platform/ftp/antifreeze.h"
#include "platform/ftp/trafficlogger.h"
#include "platform/ui/dialogs.h"

#include <QCheckBox>
#include <QCoreApplication>
#include <QMutex>
#include <QScopeGuard>
#include <QThread>
#include <QTimer>

#include <optional>

// A tree walk runs the session's sequence on a thread of its own, so that the window's work
// (painting, the log, the list) goes on beside the network's round trips instead of between
// them. What the walk reaches waits here for the window, which takes it at most once a frame:
// the log lines in order, the newest directory and listing, the files received.
class TForm1::Walk : public LocalSide
{
public:
    explicit Walk(TForm1 *form) : m_form(form) {}

    // --- on the walk's thread

    // The local pane is the window's: it moves, and its entries are read, on the window's
    // thread. The walk keeps its own directory; a click in the pane meanwhile only changes
    // what the pane shows.
    QStringList entries(const QString &dir) override
    {
        QStringList result;
        onWindow([&] {
            if (m_form->LocalDir() != dir)
                m_form->ChangeLocalDir(dir);
            // A directory the pane could not enter: its entries are not the ones shown.
            if (m_form->LocalDir() != dir)
                throw LocalDirCannotBeOpened(dir);
            for (int position = 0; position < m_form->FileListBox1->count(); ++position)
                result.append(m_form->FileListBox1->entry(position));
        });
        return result;
    }

    void entered(const QString &dir) override
    {
        onWindow([&] { m_form->ChangeLocalDir(dir); });
    }

    bool sent(const QString &path) override
    {
        return clearMarks && clearArchiveFlag(path) && m_form->m_onlyMarkedListed;
    }

    void received(const QString &) override
    {
        const QMutexLocker lock(&mutex);
        filesReceived = true;
    }

    void addLine(const QString &line)
    {
        const QMutexLocker lock(&mutex);
        lines.append(line);
    }

    void reached(const RemoteSession::State &state)
    {
        const QMutexLocker lock(&mutex);
        newest = state;
    }

    // --- shared

    // The window's "Archiv-Bit löschen" as it is now.
    std::atomic<bool> clearMarks = false;

    QMutex mutex;
    QStringList lines;
    std::optional<RemoteSession::State> newest;
    bool filesReceived = false;

    // --- on the window's thread

    QThread *thread = nullptr;
    std::exception_ptr error;
    bool ended = false;
    bool showing = false; // ShowWalk runs
    // What the walk borrowed for its run.
    std::function<void(QString &)> logItem;
    std::function<void(qint64)> expectSize;
    QList<QMetaObject::Connection> connections;

private:
    // Runs a step on the window's thread and waits for it; its error comes back here.
    void onWindow(const std::function<void()> &step)
    {
        std::exception_ptr failure;
        QMetaObject::invokeMethod(
            m_form,
            [&] {
                try {
                    step();
                } catch (...) {
                    failure = std::current_exception();
                }
            },
            Qt::BlockingQueuedConnection);
        if (failure)
            std::rethrow_exception(failure);
    }

    TForm1 *m_form;
};

namespace {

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
    walk.connections.append(connect(CheckBox1, &QCheckBox::toggled, this, [&walk](bool on) { walk.clearMarks = on; }));

    // The client's reports come over: its log lines through the walk, its signals queued (as
    // they cross threads); the size for the progress bar in order with them. "abbrechen" is
    // taken at the next work event on the walk's own thread, as a nested handler took it.
    walk.logItem = std::exchange(IdLogDebug1->onLogItem, [&walk](QString &line) { walk.addLine(line); });
    walk.expectSize = std::exchange(Session->expectSize, [this](qint64 size) {
        QMetaObject::invokeMethod(this, [this, size] { FExpectedSize = size; }, Qt::QueuedConnection);
    });
    walk.connections.append(connect(
        IdFTP1, &FtpClient::work, IdFTP1,
        [this] {
            if (FCancelRequested.exchange(false))
                IdFTP1->abort();
        },
        Qt::DirectConnection));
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
    QTimer frame;
    connect(&frame, &QTimer::timeout, this, [this] {
        IdAntiFreeze1->hold();
        ShowWalk();
    });
    frame.start(16);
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
        QStringList lines;
        std::optional<RemoteSession::State> newest;
        bool received = false;
        {
            const QMutexLocker lock(&walk->mutex);
            lines.swap(walk->lines);
            newest.swap(walk->newest);
            received = std::exchange(walk->filesReceived, false);
        }
        if (lines.isEmpty() && !newest && !received)
            return;
        if (newest)
            Session->show(*newest);
        // The file list is read again at most once a frame while files come in, and once the
        // walk is over.
        if (received)
            RefreshFileList();
        // A log handler may run others nested; what they end, the lines that follow still show.
        for (QString &line : lines)
            if (walk->logItem)
                walk->logItem(line);
    }
}

void TForm1::EndWalk()
{
    Walk *walk = m_walk;
    if (!walk || !walk->thread->isFinished())
        return;
    walk->thread->wait();
    IdFTP1->setAntiFreeze(IdAntiFreeze1);
    IdLogDebug1->onLogItem = walk->logItem;
    Session->expectSize = walk->expectSize;
    for (const QMetaObject::Connection &connection : std::as_const(walk->connections))
        disconnect(connection);
    // Everything the walk reached is shown before it counts as over. Ended from a handler
    // nested in ShowWalk, the directory and listing are shown here, and that ShowWalk logs the
    // remaining lines in order.
    std::optional<RemoteSession::State> newest;
    {
        const QMutexLocker lock(&walk->mutex);
        newest.swap(walk->newest);
    }
    if (newest)
        Session->show(*newest);
    ShowWalk();
    Session->endWalk();
    Session->reached = nullptr;
    m_walk = nullptr;
    walk->ended = true;
}

void TForm1::WaitForWalk()
{
    while (m_walk)
        QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
}
