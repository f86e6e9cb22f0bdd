#pragma once

#include "platform/remote/connectionsettings.h"
#include "sync/blocklist.h"
#include "sync/plan.h"
#include "sync/syncrecord.h"
#include "sync/synctree.h"

#include <QElapsedTimer>
#include <QList>
#include <QHash>
#include <QMap>
#include <QObject>
#include <QSet>
#include <QString>
#include <QStringList>
#include <QThread>
#include <QTimer>

#include <atomic>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <vector>

class RemoteClient;

// What one synchronisation works on. Its connections log in with the open session's settings,
// each on its own.
struct SyncSetup
{
    SyncDirection direction = SyncDirection::Publish;
    ConnectionSettings connection;
    QString localRoot;
    QByteArray remoteRoot;
    bool logging = true; // the protocol log is on
    QString runToken;    // set by the run: its temporary files' token (partName)
    bool machineListing = false; // as the comparison found: the server offers a machine listing
};

// The sync record of the setup's pair of roots, opened on the calling thread.
std::unique_ptr<SyncRecord> openRecord(const SyncSetup &setup);

// A client of its own for a worker thread, of the session's protocol (FTP or SFTP): used on one
// thread at a time, the one it was made on or handed to; its log lines
// carry the connection's number ("[2] Gesendet: ...", "[2] SFTP: Datei schreiben ...") with the
// password masked, and go to `logLine`.
class WorkerClient
{
public:
    WorkerClient(const SyncSetup &setup, int number, std::function<void(const QString &)> logLine);
    ~WorkerClient();
    RemoteClient &client() { return *m_client; }
    int number() const { return m_number; }
    // Logs in (again) with the session's settings, as the take-up rule does it.
    void login();
    void quit();
    // Hands the connection as it stands to another thread: called on the thread that has it
    // now, between calls.
    void handTo(QThread *thread);
    // Where its lines go from now on; set by the thread that has it.
    void setLogLine(std::function<void(const QString &)> logLine) { m_logLine = std::move(logLine); }

private:
    const int m_number;
    const ConnectionSettings m_settings;
    std::function<void(const QString &)> m_logLine;
    std::unique_ptr<RemoteClient> m_client;
};

// Connections that are logged in and not in use, each on the thread that holds the list: what
// the comparison hands to the run, so that "Starten" does not log in again.
using SyncConnections = std::vector<std::unique_ptr<WorkerClient>>;

// What a comparison found.
struct Comparison
{
    Tree local;
    Tree remote;
    SyncHistory history; // what the sync record held for these roots
    Leftovers localLeftovers; // temporary files of runs that did not end
    Leftovers remoteLeftovers;
    bool machineListing = false; // the server offers a machine listing
    // What the record learns from the comparison, for whoever takes the result to write on its
    // own thread (recordComparison): the comparison reads the record and writes nothing.
    RecordUpdates recordUpdates;
    QString error; // empty when the comparison went through
    // The comparison's connections still logged in, handed to the thread that made the
    // comparison; also after an error, for it to close.
    SyncConnections connections;
};

// Walks both trees and reads the sync record on a thread of its own. The remote tree is listed
// over `connections` connections at once, each logging in on a thread of its own (the first on
// the comparison's); once done they go, still logged in, to the thread that made the comparison.
// FTP in active mode keeps to one connection, closed at the end. A directory the server will not
// list is an unreadable entry of the tree, not the comparison's end. From a server without a
// machine listing it asks, over the first connection and a directory's files together, the
// server's time where the plan needs it (askServerTimes). What both sides then hold alike is
// agreed: the result's record updates note it. While the record holds runs that may have left
// temporary files, a server without a machine listing is asked for hidden names too; a run of
// which the walk finds no temporary file is then finished by the updates. The record is only read here, with a connection of this
// thread's own.
class CompareThread : public QThread
{
    Q_OBJECT
public:
    CompareThread(const SyncSetup &setup, const BlockList &blocked, int connections = 1, QObject *parent = nullptr);
    void cancel() { m_cancelled = true; }
    // What the comparison found, handed over once the thread has finished; taken once.
    Comparison takeResult();

signals:
    void logLine(const QString &line);

protected:
    void run() override;

private:
    // A publish's server times that the plan needs and the listing did not tell, asked over
    // `client` once the walk is done.
    void askServerTimes(RemoteClient &client, const Tree &local, Tree &remote, const SyncHistory &history);

    const SyncSetup m_setup;
    const BlockList m_blocked;
    const int m_connections;
    std::atomic<bool> m_cancelled{false};
    // The hand-over: the thread's last act puts its result here.
    std::mutex m_resultMutex;
    Comparison m_result;
};

// Writes what a comparison found into the record of the setup's pair, opened on the calling
// thread: the one way the taker of a comparison's result (the dialog, a run without window)
// brings the record up to date, once it has the result and before it plans. A comparison that
// failed before its end has nothing to write.
void recordComparison(const SyncSetup &setup, const Comparison &comparison);

// The rows still to run, shared by the workers. Directories are made first, all by one worker in
// order, parents before children; the others wait until they stand, then every worker takes the
// next file or deletion. A cancel wakes every worker that waits here.
class JobQueue
{
public:
    JobQueue(const QList<int> &directoryRows, const QList<int> &otherRows, int workers);
    // The next row for this worker, or -1 when there is none (or the run was cancelled).
    int take(int worker);
    // The row after the one a worker is finishing, without waiting: -1 while directories are
    // still being made or nothing is left. The worker runs it next or gives it back.
    int takeAhead();
    void giveBack(int row);
    // For the worker making the directories: up to `most` more of them from the front, as long
    // as `fits` says yes.
    QList<int> takeDirectoriesAhead(int worker, qsizetype most, const std::function<bool(int)> &fits);
    // The worker ends: directories it had taken over go to the next one who asks.
    void release(int worker);
    // Rows nobody took.
    QList<int> remaining();
    // Returns once every worker has come here (or ended, or the run was cancelled). Connections
    // say goodbye together at the end, never while others still open data connections: some
    // servers get their bookkeeping wrong when a session closes beside a data connection being
    // opened.
    void finishTogether();
    // From any thread.
    void cancel();
    bool isCancelled() const { return m_cancelled; }

private:
    std::mutex m_mutex;
    std::condition_variable m_changed;
    std::atomic<bool> m_cancelled{false};
    QList<int> m_directories;
    QList<int> m_others;
    int m_directoryOwner = -1;
    bool m_directoriesPending = false;
    int m_working = 0; // workers that have not yet come to finishTogether or ended
};

// What the workers have to tell the window's thread, collected here and taken in batches: a
// worker never waits for the window, and the window is not woken for every log line, block
// and file (with several connections on few cores, those wake-ups cost more than the files).
class SyncReports
{
public:
    struct Finished
    {
        int connection;
        int row;
        int outcome;
        QString error;
        QStringList notes; // lines for the summary: directories that stayed
        LocalIdentity identity; // a file sent: as it was read; a file fetched: as it now stands
        QDateTime remoteModified; // a file sent: the server's time of it, where it told one
    };
    struct Batch
    {
        QStringList lines;
        QMap<int, QString> texts; // the latest text per connection
        QList<Finished> finished;
        QList<qint64> inFlight;   // bytes of the running transfer, per connection
    };

    explicit SyncReports(int connections);
    void logLine(const QString &line);
    void connectionText(int connection, const QString &text);
    // Progress and finished files are due at once when the window has taken nothing for a
    // while (the first bytes show at once): true asks the caller to wake the window's thread,
    // which then takes the reports. The rest waits for its next look.
    [[nodiscard]] bool progress(int connection, qint64 bytes);
    [[nodiscard]] bool finished(int connection, int row, int outcome, const QString &error, const QStringList &notes,
                                const LocalIdentity &identity = {}, const QDateTime &remoteModified = {});
    // Everything since the last call; the bytes in flight as they stand.
    Batch take();

    static constexpr int intervalMs = 100;

private:
    bool wakeDue();

    std::mutex m_mutex;
    Batch m_batch;
    QElapsedTimer m_sinceTake; // invalid until the first take
    bool m_wakePosted = false;
};

// The server's directories as the run found them when it reached them, for the look just before
// a file is fetched or replaced: each listed once, by the first worker that needs it; the others
// wait for that listing rather than ask the server again.
class FreshListings
{
public:
    struct Listing
    {
        QHash<QByteArray, TreeEntry> entries; // by the name's bytes
        QString unreadable; // not empty: the server would not list the directory, and why
    };
    // The listing of dir; `list` reads it when no worker has yet. A failed `list` leaves the
    // directory to the next one who asks.
    Listing get(const QByteArray &dir, const std::function<Listing()> &list);

private:
    std::mutex m_mutex;
    std::condition_variable m_listed;
    QHash<QByteArray, Listing> m_listings;
    QSet<QByteArray> m_pending; // being listed now
};

// The one place where a run and its workers meet, shared by all of them: the rows still to run
// (and the cancel), which the workers take; the reports, which the run takes. Everything else
// the workers get as copies of their own when they are made. A worker's last act is a report:
// all it did comes before the run's next take, which is what orders the two threads (a
// thread's end alone orders nothing that ThreadSanitizer can see).
struct SyncHandOver
{
    SyncHandOver(const QList<int> &directoryRows, const QList<int> &otherRows, int workers)
        : queue(directoryRows, otherRows, workers)
        , reports(workers)
    {
    }
    JobQueue queue;
    SyncReports reports;
    FreshListings listings;
    // A temporary file of the run may have stayed on the server (its removal could not be
    // done): the record keeps the run as unfinished, for the next comparison to look for it.
    std::atomic<bool> temporaryMayStay{false};
};

// How far a worker got with its row: a retry after a lost connection goes on from there, not
// from the row's start.
struct RowProgress
{
    qsizetype filesDone = 0; // a deletion row's files deleted
    qsizetype dirsDone = 0;  // its directories removed or kept
    QStringList kept;        // the directories that stayed
    // An upload's temporary file holds every byte sent (`sent`): what is left is the rename.
    bool stored = false;
    qint64 sent = 0;
    // The store was kept short on a connection that still answers and went once more on it,
    // kept short again: a loss the row has taken up already.
    bool storeCutTwice = false;
    QDateTime remoteTime; // the server's time of the file stored, where it told one
    // The step after those done was under way when the connection was lost: the server may
    // have done it.
    bool again = false;
};

class SyncWorker : public QThread
{
    Q_OBJECT
public:
    // Changed: the file changed since the comparison (or its directory could not be read at
    // the look before it) and was left as it is.
    enum Outcome { Done, Failed, Cancelled, Changed };
    // `connection`: one the comparison logged in, handed to this thread; none: the worker logs
    // in itself.
    SyncWorker(int number, const SyncSetup &setup, const QList<PlanRow> &rows, std::shared_ptr<SyncHandOver> handOver,
               std::unique_ptr<WorkerClient> connection = {}, QObject *parent = nullptr);

signals:
    // Reports are due: the window's thread should take them. Sent from the worker's thread.
    void reportsDue();

protected:
    void run() override;

private:
    bool cancelled() const { return m_handOver->queue.isCancelled(); }
    void reportFinished(int row, Outcome outcome, const QString &error, const QStringList &notes = {},
                        const LocalIdentity &identity = {});
    // Runs one row; the lines the summary should show go to notes, the identity of the local
    // file sent or fetched to identity.
    void runJob(RemoteClient &client, const PlanRow &row, QStringList &notes, LocalIdentity &identity);
    // Remote directory rows, made together; false when the connection is gone for good.
    bool makeRemoteDirs(RemoteClient &client, QList<int> rows, const std::function<bool()> &loginAgain);
    void deleteRemoteFile(RemoteClient &client, const QByteArray &path);
    // A directory row's listed files, then its directories, deepest first; going on from
    // m_progress. A directory that still holds more stays, with a line in `notes` and its path
    // in m_progress.kept.
    void deleteRemoteDirectory(RemoteClient &client, const PlanRow &row, QStringList &notes);
    void deleteLocalDirectory(const PlanRow &row, QStringList &notes);
    // A directory as the run finds it now, listed once for all workers.
    FreshListings::Listing freshListing(RemoteClient &client, const QByteArray &dir);
    // Throws when the server's file of the row is no longer the one compared, or its directory
    // cannot be read now.
    void checkServerFile(RemoteClient &client, const PlanRow &row);
    // Throws when the row's directory cannot be read now.
    void checkServerDirectory(RemoteClient &client, const PlanRow &row);
    void upload(RemoteClient &client, const PlanRow &row);
    // Removes the row's temporary file from the server, if it is there.
    void deleteTemporary(RemoteClient &client, const PlanRow &row);
    // The byte a store cut short goes on from: what the server holds of the temporary file
    // (`held`, or asked when that is -1), where the server goes on from a byte; 0 for a store
    // from the start.
    qint64 restartPoint(RemoteClient &client, const QByteArray &temporary, qint64 localSize, qint64 held);
    void download(RemoteClient &client, const PlanRow &row);

    const int m_number;
    const SyncSetup m_setup;
    const QList<PlanRow> m_rows;
    const std::shared_ptr<SyncHandOver> m_handOver;
    std::unique_ptr<WorkerClient> m_connection; // until run() takes it
    RowProgress m_progress; // of the row this worker runs
    QSet<QString> m_newDirs; // the remote directories the plan makes: nothing was in them
    std::optional<bool> m_restartsStreams; // whether the connection offers RestartFromByte, once asked
    int m_nextRow = -1;     // taken ahead while the row before it finished
};

// Runs the checked rows of a plan over up to eight connections at once and keeps count. Lives on
// the window's thread; the workers report through the hand-over only. Every sent (or fetched)
// file has its archive mark cleared here, once it is complete on the other side, and the sync
// record learns what both sides now hold, committed with each batch of reports. Connections the
// comparison left logged in (`loggedIn`, on this thread) serve the workers of their number; a
// worker without one logs in itself.
class SyncRun : public QObject
{
    Q_OBJECT
public:
    SyncRun(const SyncSetup &setup, const QList<PlanRow> &rows, int connections, QObject *parent = nullptr)
        : SyncRun(setup, rows, connections, SyncConnections(), parent)
    {
    }
    SyncRun(const SyncSetup &setup, const QList<PlanRow> &rows, int connections, SyncConnections loggedIn,
            QObject *parent = nullptr);
    ~SyncRun() override;

    void start();
    // Stops every connection: a running transfer is aborted, its temporary file removed.
    void cancel();
    bool isRunning() const { return m_running; }
    bool wasCancelled() const { return m_cancelled; }

    int filesTotal() const { return m_filesTotal; }
    int filesDone() const { return m_filesDone; }
    qint64 bytesTotal() const { return m_bytesTotal; }
    qint64 bytesDone() const;
    qint64 elapsedMs() const { return m_elapsed.isValid() ? m_elapsed.elapsed() : 0; }
    int rowsDone() const { return m_rowsDone; }
    // "path: the server's words", one per row that failed. A file that changed since the
    // comparison is left as it is, which the notes tell.
    const QStringList &failures() const { return m_failures; }
    // What the summary should tell beyond the counts: the directories that stayed because they
    // hold what the plan did not list.
    const QStringList &notes() const { return m_notes; }
    // The token of this run's temporary files.
    const QString &runToken() const { return m_setup.runToken; }

signals:
    void logLine(const QString &line);
    void connectionText(int connection, const QString &text);
    void progressChanged();
    void finished();

private:
    void workerFinished();
    // Takes what the workers reported and shows it: log lines, connection texts, finished
    // files (their marks cleared), progress. Runs on a timer while the run lasts, and once more
    // at its end.
    void takeReports();
    void jobFinished(const SyncReports::Finished &job);
    // What both sides hold after a row that went through.
    void record(const PlanRow &row, const LocalIdentity &identity, const QDateTime &remoteModified);

    const SyncSetup m_setup;
    const QList<PlanRow> m_rows;
    std::shared_ptr<SyncHandOver> m_handOver;
    QTimer *m_reportTimer = nullptr;
    QList<SyncWorker *> m_workers;
    std::unique_ptr<SyncRecord> m_record; // opened at the start, on this thread
    bool m_sendsFiles = false; // the record has the run as begun
    bool m_cancelled = false;
    bool m_running = false;
    int m_runningWorkers = 0;
    int m_filesTotal = 0;
    int m_filesDone = 0;
    int m_rowsDone = 0;
    qint64 m_bytesTotal = 0;
    qint64 m_bytesFinished = 0;
    QList<qint64> m_inFlight; // bytes of the running transfer, per connection
    QStringList m_failures;
    QStringList m_notes;
    QElapsedTimer m_elapsed;
};
