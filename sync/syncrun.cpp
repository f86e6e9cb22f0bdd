#include "sync/syncrun.h"

#include "platform/error.h"
#include "platform/files/fileattributes.h"
#include "platform/files/localtree.h"
#include "platform/remote/connectionsettings.h"
#include "platform/remote/remoteclient.h"
#include "platform/remote/remoteconnection.h"
#include "platform/remote/takeup.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QHash>

#include <algorithm>
#include <cstdio>
#include <functional>
#include <utility>

namespace {

const QString cancelledText = QStringLiteral("Abgebrochen.");

// The user's cancel, as the error that ends what it cancels.
AppError cancelledError()
{
    return AppError(cancelledText, AppError::Kind::Cancelled);
}

// A file changed since the comparison: the plan's row no longer says what it would do, and the
// file is left as it is on both sides.
class ChangedSinceCompare : public AppError
{
public:
    ChangedSinceCompare()
        : AppError(QStringLiteral("seit dem Vergleich geändert"))
    {
    }

protected:
    explicit ChangedSinceCompare(const QString &text)
        : AppError(text)
    {
    }
};

// The directory of a file to replace or fetch could not be listed at the look before it: what is
// there now is unknown, and the file is left as it is on both sides.
class UnreadableAtLook : public ChangedSinceCompare
{
public:
    explicit UnreadableAtLook(const QString &why)
        : ChangedSinceCompare(QStringLiteral("nicht lesbar: ") + why)
    {
    }
};

// An error that is a server's temporary refusal ("425 Can't open data connection.", "450 ..."):
// worth another try, and no statement about the file it was about.
bool transientReply(const AppError &error)
{
    return error.kind() == AppError::Kind::Refused && error.replyCode() / 100 == 4;
}

// The rows in turns of one per directory, each directory's in their order: connections that
// take one after the other start in different directories, so that each lists its own for the
// check before a transfer, instead of all waiting for the one that lists the directory they
// all entered.
QList<int> spreadOverDirectories(const QList<PlanRow> &rows, const QList<int> &indexes)
{
    QList<QList<int>> byDirectory;
    QHash<QByteArray, qsizetype> position;
    for (int index : indexes) {
        const QByteArray &path = rows.at(index).remotePath;
        const QByteArray dir = path.left(std::max<qsizetype>(path.lastIndexOf('/'), 0));
        auto found = position.constFind(dir);
        if (found == position.cend()) {
            found = position.insert(dir, byDirectory.size());
            byDirectory.append(QList<int>());
        }
        byDirectory[*found].append(index);
    }
    QList<int> spread;
    spread.reserve(indexes.size());
    for (qsizetype turn = 0; !byDirectory.isEmpty(); ++turn) {
        for (const QList<int> &dir : std::as_const(byDirectory))
            spread.append(dir.at(turn));
        byDirectory.removeIf([turn](const QList<int> &dir) { return dir.size() <= turn + 1; });
    }
    return spread;
}

AppError cannotDelete(const QString &path)
{
    return AppError(QStringLiteral("%1 kann nicht gelöscht werden").arg(QDir::toNativeSeparators(path)));
}

QString localPathOf(const SyncSetup &setup, const QString &relative)
{
    return LocalPath(setup.localRoot, relative);
}

QPair<QByteArray, QByteArray> splitRemote(const QByteArray &path)
{
    const qsizetype slash = path.lastIndexOf('/');
    if (slash < 0)
        return {QByteArray(), path};
    return {path.left(slash + 1), path.mid(slash + 1)};
}

// The relative path of the directory a relative path is in; empty for the root.
QString parentPath(const QString &path)
{
    const qsizetype slash = path.lastIndexOf(QLatin1Char('/'));
    return slash < 0 ? QString() : path.left(slash);
}

// Removes the directories of a deletion row, deepest first and the row's own last, once their
// listed contents are gone. One that is not empty then holds what the plan did not list (hidden,
// blocked or skipped entries, or what came since): it stays, with a line for the summary, and so
// do the directories above it, without one. `remove` says whether the directory went, and may
// give the server's words. Goes on from `progress` and keeps it up to date, so that a retry
// after a lost connection starts with the directory that was not done.
void removeListedDirs(const PlanRow &row, RowProgress &progress,
                      const std::function<bool(const QPair<QString, QByteArray> &dir, QString *why)> &remove,
                      const std::function<bool()> &cancelled, QStringList &notes)
{
    QList<QPair<QString, QByteArray>> dirs = row.contentDirs;
    dirs.append({row.path, row.remotePath});
    for (qsizetype i = progress.dirsDone; i < dirs.size(); ++i, ++progress.dirsDone) {
        if (cancelled())
            throw cancelledError();
        const auto &dir = dirs.at(i);
        const QString below = dir.first + QLatin1Char('/');
        if (std::any_of(progress.kept.cbegin(), progress.kept.cend(),
                        [&below](const QString &path) { return path.startsWith(below); }))
            continue;
        QString why;
        const bool removed = remove(dir, &why);
        progress.again = false;
        if (removed)
            continue;
        progress.kept.append(dir.first);
        QString note = QStringLiteral("Ordner %1/ bleibt stehen: er enthält Einträge, die der Plan nicht aufführt "
                                      "(verborgen, gesperrt oder übersprungen).")
                           .arg(dir.first);
        if (!why.isEmpty())
            note += QStringLiteral(" Der Server: ") + why;
        notes.append(note);
    }
}

} // namespace

std::unique_ptr<SyncRecord> openRecord(const SyncSetup &setup)
{
    const SyncRecord::Pair pair{SyncRecord::serverOf(setup.connection.host),
                                setup.remoteRoot, QDir::cleanPath(setup.localRoot)};
    return std::make_unique<SyncRecord>(pair);
}

// ---------------------------------------------------------------------------------------------

WorkerClient::WorkerClient(const SyncSetup &setup, int number, std::function<void(const QString &)> logLine)
    : m_number(number)
    , m_settings(setup.connection)
    , m_logLine(std::move(logLine))
    , m_client(makeRemoteClient(setup.connection))
{
    // The client's lines never hold the password.
    const QString prefix = QStringLiteral("[%1] ").arg(number);
    if (setup.logging)
        m_client->setLogLine([this, prefix](const QString &line) { m_logLine(prefix + line); });
    // A server that goes silent ends the connection after the session's own limit, as in the
    // window (a listing included, whose data connection closed before a final reply that never
    // comes); the file gets the one fresh login.
    m_client->setReplyTimeout(setup.connection.replyTimeoutMs > 0 ? setup.connection.replyTimeoutMs : 30000);
}

WorkerClient::~WorkerClient() = default;

void WorkerClient::login()
{
    takeup::logInAgain(*m_client, m_settings);
}

void WorkerClient::quit()
{
    if (m_client->connected())
        m_client->quit();
}

void WorkerClient::handTo(QThread *thread)
{
    m_client->setThread(thread);
}

// ---------------------------------------------------------------------------------------------

CompareThread::CompareThread(const SyncSetup &setup, const BlockList &blocked, int connections, QObject *parent)
    : QThread(parent)
    , m_setup(setup)
    , m_blocked(blocked)
    , m_connections(std::clamp(connections, 1, 8))
{
}

void CompareThread::run()
{
    Comparison result;
    Tree &local = result.local;
    Tree &remote = result.remote;
    // The connections end up on the thread that asked for the comparison.
    QThread *const home = thread();
    const auto logTo = [this](const QString &line) { emit logLine(line); };
    SharedRemoteWalk walk(m_setup.remoteRoot, m_blocked, m_cancelled);

    // The other connections log in beside the first and list what the walk offers them. One
    // that cannot log in leaves the walk to the others (its worker will try again). In FTP's
    // active mode every data connection is the server's to make; pyftpdlib loses some of them
    // when several sessions open theirs at the same moment, as connections that are ready all
    // at once do. There the first connection lists alone and says goodbye, and the run logs in
    // its own, one after the other as before.
    const bool shareConnections = m_setup.connection.protocol == ConnectionSettings::Protocol::Sftp
        || m_setup.connection.passive;
    std::mutex handedMutex;
    SyncConnections handed;
    std::vector<std::unique_ptr<QThread>> others;
    for (int number = 2; number <= (shareConnections ? m_connections : 1); ++number) {
        others.emplace_back(QThread::create([&, number] {
            auto connection = std::make_unique<WorkerClient>(m_setup, number, logTo);
            try {
                connection->login();
            } catch (const AppError &) {
                return;
            }
            walk.work(connection->client());
            if (!connection->client().connected())
                return;
            connection->handTo(home);
            const std::lock_guard lock(handedMutex);
            handed.push_back(std::move(connection));
        }));
        others.back()->start();
    }

    try {
        auto first = std::make_unique<WorkerClient>(m_setup, 1, logTo);
        first->login();
        RemoteClient &client = first->client();
        const bool machineListing = client.offers(RemoteClient::Capability::MachineListing);
        // The record before the listings: after a run that may have left temporary files, a
        // server whose plain listing hides names beginning with "." is asked for them too. Read
        // through a connection of this thread's own, closed at once; what changes goes in the
        // result.
        SyncHistory &history = result.history;
        history = openRecord(m_setup)->read();
        // A fetch (and both ways) needs the server's time of every file it may take: which copy
        // is newer, whether a file of the recorded size changed, and what the record keeps of
        // what came down. Without a machine listing the connection that lists a directory asks
        // the times of its files together.
        const bool fetching = m_setup.direction != SyncDirection::Publish;
        if (!machineListing && fetching)
            walk.askTimes([](const QString &, const TreeEntry &) { return true; });
        walk.begin(machineListing, !machineListing && !history.unfinishedRuns.isEmpty());
        // The local side while the other connections list the server's, with every file's
        // identity and archive mark: the record compares the identity, and the run looks at it
        // again just before the file goes or is replaced.
        local = walkLocal(m_setup.localRoot, m_blocked, &result.localLeftovers);
        walk.work(client);
        for (const auto &other : others)
            other->wait();
        remote = walk.take(&result.remoteLeftovers);
        if (!machineListing && !fetching)
            askServerTimes(client, local, remote, history);
        result.machineListing = machineListing;
        // A run of which the server holds no temporary file any more is finished: the next
        // comparison lists as usual again.
        RecordUpdates &updates = result.recordUpdates;
        for (const QString &token : std::as_const(history.unfinishedRuns)) {
            const auto ofRun = [&token](const Leftover &found) {
                return partToken(found.path.mid(found.path.lastIndexOf(QLatin1Char('/')) + 1)) == token;
            };
            if (std::none_of(result.remoteLeftovers.cbegin(), result.remoteLeftovers.cend(), ofRun))
                updates.finishedRuns.append(token);
        }
        // What both sides hold alike now is agreed: the record knows it from here on, and a
        // later change on either side is a change, not a file without history.
        updates.noted = agreedEntries(local, remote, history, archiveMarksOf(local), QDateTime::currentDateTimeUtc());
        updates.takeOverEarlierKey = history.earlierKey;
        if (!shareConnections) {
            first->quit();
        } else if (client.connected()) {
            first->handTo(home);
            result.connections.push_back(std::move(first));
        }
    } catch (const AppError &e) {
        result.error = e.text();
    }
    // A walk that did not get to its end (an error of the first connection or of the local
    // side) ends now for every connection.
    walk.fail(std::make_exception_ptr(cancelledError()));
    for (const auto &other : others)
        other->wait();
    {
        const std::lock_guard lock(handedMutex);
        for (std::unique_ptr<WorkerClient> &connection : handed)
            result.connections.push_back(std::move(connection));
    }
    std::sort(result.connections.begin(), result.connections.end(),
              [](const auto &a, const auto &b) { return a->number() < b->number(); });
    const std::lock_guard lock(m_resultMutex);
    m_result = std::move(result);
}

void CompareThread::askServerTimes(RemoteClient &client, const Tree &local, Tree &remote, const SyncHistory &history)
{
    // A publish needs the server's time where a local change would replace the server's file
    // (it must still be the recorded one), and where the record does not know a file that would
    // go: the dates decide then. What is found alike is noted without it: a later change there
    // shows by a time after the noting. A directory's files are asked together.
    QMap<QByteArray, QList<QString>> byDirectory;
    for (auto it = remote.cbegin(); it != remote.cend(); ++it) {
        if (it->isDir || !it->skipped.isEmpty() || it->modified.isValid())
            continue;
        const auto there = local.constFind(it.key());
        if (there == local.cend() || there->isDir || !there->skipped.isEmpty() || !there->unreadable.isEmpty())
            continue;
        const auto recorded = history.entries.constFind(it.key());
        const bool needed = recorded == history.entries.cend() || recorded->isDir
            ? there->size != it->size || there->changedSinceUpload
            : recorded->remoteSize == it->size && changedLocally(*recorded, *there);
        if (!needed)
            continue;
        const qsizetype slash = it->remotePath.lastIndexOf('/');
        byDirectory[slash < 0 ? QByteArray() : it->remotePath.left(slash)].append(it.key());
    }
    for (auto dir = byDirectory.cbegin(); dir != byDirectory.cend(); ++dir) {
        if (m_cancelled)
            throw cancelledError();
        QList<QByteArray> names;
        for (const QString &path : *dir)
            names.append(joinRemote(m_setup.remoteRoot, remote.value(path).remotePath));
        const QList<QDateTime> times = client.modificationTimes(names);
        for (qsizetype i = 0; i < dir->size() && i < times.size(); ++i)
            remote[dir->at(i)].modified = times.at(i);
    }
}

Comparison CompareThread::takeResult()
{
    const std::lock_guard lock(m_resultMutex);
    return std::exchange(m_result, Comparison());
}

void recordComparison(const SyncSetup &setup, const Comparison &comparison)
{
    if (comparison.recordUpdates.isEmpty())
        return;
    openRecord(setup)->apply(comparison.recordUpdates);
}

// ---------------------------------------------------------------------------------------------

JobQueue::JobQueue(const QList<int> &directoryRows, const QList<int> &otherRows, int workers)
    : m_directories(directoryRows)
    , m_others(otherRows)
    , m_directoriesPending(!directoryRows.isEmpty())
    , m_working(workers)
{
}

void JobQueue::cancel()
{
    {
        // Taken once, so that no worker goes to sleep between seeing no cancel and waiting.
        const std::lock_guard lock(m_mutex);
        m_cancelled = true;
    }
    m_changed.notify_all();
}

int JobQueue::take(int worker)
{
    std::unique_lock lock(m_mutex);
    for (;;) {
        if (m_cancelled)
            return -1;
        if (!m_directories.isEmpty()) {
            if (m_directoryOwner < 0)
                m_directoryOwner = worker;
            if (m_directoryOwner == worker)
                return m_directories.takeFirst();
        } else if (m_directoriesPending && (m_directoryOwner == worker || m_directoryOwner < 0)) {
            // The last directory is made: everyone may go on.
            m_directoriesPending = false;
            m_changed.notify_all();
        }
        if (!m_directoriesPending)
            return m_others.isEmpty() ? -1 : m_others.takeFirst();
        m_changed.wait(lock);
    }
}

int JobQueue::takeAhead()
{
    const std::lock_guard lock(m_mutex);
    if (m_cancelled || m_directoriesPending || m_others.isEmpty())
        return -1;
    return m_others.takeFirst();
}

QList<int> JobQueue::takeDirectoriesAhead(int worker, qsizetype most, const std::function<bool(int)> &fits)
{
    const std::lock_guard lock(m_mutex);
    QList<int> rows;
    while (m_directoryOwner == worker && !m_cancelled && rows.size() < most && !m_directories.isEmpty()
           && fits(m_directories.first()))
        rows.append(m_directories.takeFirst());
    return rows;
}

void JobQueue::giveBack(int row)
{
    {
        const std::lock_guard lock(m_mutex);
        m_others.prepend(row);
    }
    m_changed.notify_all();
}

void JobQueue::finishTogether()
{
    std::unique_lock lock(m_mutex);
    --m_working;
    m_changed.notify_all();
    m_changed.wait(lock, [this] { return m_working <= 0 || m_cancelled; });
}

void JobQueue::release(int worker)
{
    const std::lock_guard lock(m_mutex);
    if (m_directoryOwner == worker) {
        m_directoryOwner = -1;
        if (m_directories.isEmpty())
            m_directoriesPending = false;
    }
    m_changed.notify_all();
}

QList<int> JobQueue::remaining()
{
    const std::lock_guard lock(m_mutex);
    QList<int> rows = m_directories + m_others;
    m_directories.clear();
    m_others.clear();
    return rows;
}

// ---------------------------------------------------------------------------------------------

SyncReports::SyncReports(int connections)
{
    m_batch.inFlight.fill(0, connections + 1);
}

bool SyncReports::wakeDue()
{
    // One wake-up at a time: the next is due only once the window has taken this one.
    if (m_wakePosted || (m_sinceTake.isValid() && m_sinceTake.elapsed() < intervalMs))
        return false;
    m_wakePosted = true;
    return true;
}

void SyncReports::logLine(const QString &line)
{
    const std::lock_guard lock(m_mutex);
    m_batch.lines.append(line);
}

void SyncReports::connectionText(int connection, const QString &text)
{
    const std::lock_guard lock(m_mutex);
    m_batch.texts.insert(connection, text);
}

bool SyncReports::progress(int connection, qint64 bytes)
{
    const std::lock_guard lock(m_mutex);
    m_batch.inFlight[connection] = bytes;
    return wakeDue();
}

bool SyncReports::finished(int connection, int row, int outcome, const QString &error, const QStringList &notes,
                           const LocalIdentity &identity, const QDateTime &remoteModified)
{
    const std::lock_guard lock(m_mutex);
    // The file counts whole from now on, no longer as bytes in flight.
    m_batch.inFlight[connection] = 0;
    m_batch.finished.append({connection, row, outcome, error, notes, identity, remoteModified});
    return wakeDue();
}

SyncReports::Batch SyncReports::take()
{
    const std::lock_guard lock(m_mutex);
    m_wakePosted = false;
    m_sinceTake.start();
    Batch batch;
    batch.inFlight = m_batch.inFlight;
    std::swap(batch.lines, m_batch.lines);
    std::swap(batch.texts, m_batch.texts);
    std::swap(batch.finished, m_batch.finished);
    return batch;
}

// ---------------------------------------------------------------------------------------------

FreshListings::Listing FreshListings::get(const QByteArray &dir, const std::function<Listing()> &list)
{
    {
        std::unique_lock lock(m_mutex);
        m_listed.wait(lock, [&] { return !m_pending.contains(dir); });
        const auto found = m_listings.constFind(dir);
        if (found != m_listings.cend())
            return *found;
        m_pending.insert(dir);
    }
    Listing listing;
    try {
        listing = list();
    } catch (...) {
        {
            const std::lock_guard lock(m_mutex);
            m_pending.remove(dir);
        }
        m_listed.notify_all();
        throw;
    }
    {
        const std::lock_guard lock(m_mutex);
        m_pending.remove(dir);
        m_listings.insert(dir, listing);
    }
    m_listed.notify_all();
    return listing;
}

// ---------------------------------------------------------------------------------------------

SyncWorker::SyncWorker(int number, const SyncSetup &setup, const QList<PlanRow> &rows,
                       std::shared_ptr<SyncHandOver> handOver, std::unique_ptr<WorkerClient> connection,
                       QObject *parent)
    : QThread(parent)
    , m_number(number)
    , m_setup(setup)
    , m_rows(rows)
    , m_handOver(std::move(handOver))
    , m_connection(std::move(connection))
{
    if (m_connection) {
        m_connection->setLogLine([handOver = m_handOver](const QString &line) { handOver->reports.logLine(line); });
        m_connection->handTo(this);
    }
    for (const PlanRow &row : m_rows) {
        if (row.action == PlanRow::MakeRemoteDir)
            m_newDirs.insert(row.path);
    }
}

void SyncWorker::run()
{
    JobQueue &queue = m_handOver->queue;
    SyncReports &reports = m_handOver->reports;
    // The comparison's connection where it handed one over, logged in already.
    std::unique_ptr<WorkerClient> own = std::move(m_connection);
    bool handedOver = own && own->client().connected();
    if (!own)
        own = std::make_unique<WorkerClient>(m_setup, m_number, [&reports](const QString &line) { reports.logLine(line); });
    WorkerClient &connection = *own;
    RemoteClient &client = connection.client();
    // Runs inside the transfer, on this thread: its bytes go to the progress shown.
    QObject::connect(&client, &RemoteClient::work, &client, [this, &reports](TWorkMode, qint64 count) {
        if (reports.progress(m_number, count))
            emit reportsDue();
    }, Qt::DirectConnection);
    // Asked at every step of a transfer's wait, also while the server sends nothing: a cancel
    // ends the transfer within moments. Said once: the abort it starts is under way then.
    bool abortAsked = false;
    client.setCancelCheck([this, &abortAsked] {
        if (abortAsked || !cancelled())
            return false;
        abortAsked = true;
        return true;
    });

    bool freshLoginUsed = false;
    // A data connection that could not be opened (421 or 425 from the server) is tried once
    // more on the same connection: the control connection is fine, and the next one usually is.
    const auto dataConnectionFailed = [](const AppError &error) {
        return error.kind() == AppError::Kind::Refused && (error.replyCode() == 421 || error.replyCode() == 425);
    };
    bool loginFailed = false;
    auto login = [&]() -> bool {
        reports.connectionText(m_number, QStringLiteral("meldet sich an"));
        try {
            connection.login();
            loginFailed = false;
            return true;
        } catch (const AppError &e) {
            reports.connectionText(m_number, QStringLiteral("keine Verbindung: ") + e.text());
            loginFailed = true;
            return false;
        }
    };
    // A lost connection gets one fresh login. A handed-over connection the server closed while
    // the plan was shown gets the login it had saved, without using that one up.
    auto loginAgain = [&]() -> bool {
        if (freshLoginUsed && !handedOver)
            return false;
        freshLoginUsed = freshLoginUsed || !handedOver;
        handedOver = false;
        return login();
    };
    bool connected = handedOver || login();
    if (!connected && !cancelled()) {
        freshLoginUsed = true;
        connected = login();
    }
    while (connected) {
        int index = std::exchange(m_nextRow, -1);
        if (index < 0 || cancelled())
            index = queue.take(m_number);
        if (index < 0)
            break;
        const PlanRow &row = m_rows.at(index);
        reports.connectionText(m_number, actionText(row.action) + QStringLiteral(": ") + row.path);
        if (row.action == PlanRow::MakeRemoteDir) {
            // The replies of MKDs decide nothing that is sent next: the directories of a run
            // go out together, in their order.
            const QList<int> more = queue.takeDirectoriesAhead(m_number, 63, [this](int next) {
                return m_rows.at(next).action == PlanRow::MakeRemoteDir;
            });
            connected = makeRemoteDirs(client, QList<int>{index} + more, loginAgain);
            handedOver = false;
            continue;
        }
        bool triedAgain = false;
        // A retry goes on where the row stopped; the summary's lines of the steps done stay.
        m_progress = RowProgress();
        QStringList notes;
        for (;;) {
            try {
                LocalIdentity identity;
                runJob(client, row, notes, identity);
                reportFinished(index, Done, QString(), notes, identity);
                handedOver = false;
                break;
            } catch (const ChangedSinceCompare &e) {
                reportFinished(index, Changed, e.text(), notes);
                break;
            } catch (const AppError &e) {
                if (cancelled()) {
                    reportFinished(index, Cancelled, e.text());
                    break;
                }
                if (client.connected() && !triedAgain && dataConnectionFailed(e)) {
                    triedAgain = true;
                    m_progress.again = true;
                    continue;
                }
                // A store kept short twice on a connection that still answers has had its go
                // on it: the fresh login stays for a connection that is gone.
                if (takeup::isLoss(e, client) && !m_progress.storeCutTwice) {
                    // The row goes on with the step that did not finish.
                    m_progress.again = true;
                    if (loginAgain())
                        continue;
                }
                reportFinished(index, Failed, e.text());
                connected = client.connected();
                break;
            }
        }
    }
    // A row taken ahead by a connection that was lost goes to the others.
    if (m_nextRow >= 0)
        queue.giveBack(std::exchange(m_nextRow, -1));
    queue.release(m_number);
    queue.finishTogether();
    connection.quit();
    // A connection whose login failed keeps saying why (the server's words, or that it offers
    // no encryption where the session had it).
    if (cancelled())
        reports.connectionText(m_number, QStringLiteral("abgebrochen"));
    else if (!loginFailed)
        reports.connectionText(m_number, QStringLiteral("fertig"));
}

// A lost connection gets the worker's one fresh login, and the directories not yet answered go
// again; one the server made before its reply was lost then fails as existing, as it would alone.
bool SyncWorker::makeRemoteDirs(RemoteClient &client, QList<int> rows, const std::function<bool()> &loginAgain)
{
    while (!rows.isEmpty()) {
        if (cancelled()) {
            for (int index : std::as_const(rows))
                reportFinished(index, Cancelled, cancelledText);
            return true;
        }
        QList<QByteArray> names;
        for (int index : std::as_const(rows))
            names.append(joinRemote(m_setup.remoteRoot, m_rows.at(index).remotePath));
        QStringList refusals;
        const auto reportAnswered = [&] {
            for (qsizetype i = 0; i < refusals.size(); ++i)
                reportFinished(rows.at(i), refusals.at(i).isEmpty() ? Done : Failed, refusals.at(i));
            rows.remove(0, refusals.size());
        };
        try {
            client.makeDirs(names, refusals);
            reportAnswered();
        } catch (const AppError &e) {
            reportAnswered();
            if (!cancelled() && takeup::isLoss(e, client) && loginAgain())
                continue;
            for (int index : std::as_const(rows))
                reportFinished(index, cancelled() ? Cancelled : Failed, e.text());
            return client.connected();
        }
    }
    return true;
}

void SyncWorker::reportFinished(int row, Outcome outcome, const QString &error, const QStringList &notes,
                                const LocalIdentity &identity)
{
    if (m_handOver->reports.finished(m_number, row, outcome, error, notes, identity,
                                     outcome == Done ? m_progress.remoteTime : QDateTime()))
        emit reportsDue();
}

void SyncWorker::runJob(RemoteClient &client, const PlanRow &row, QStringList &notes, LocalIdentity &identity)
{
    const QByteArray remote = joinRemote(m_setup.remoteRoot, row.remotePath);
    const QString local = localPathOf(m_setup, row.path);
    switch (row.action) {
    case PlanRow::Upload:
        // As it is read: a change written while it goes up is not what the server got.
        identity = localIdentity(local);
        if (row.localSeen.isValid() && identity != row.localSeen) {
            // Changed before a retry: what went up before the connection was lost is no use.
            if (m_progress.stored)
                deleteTemporary(client, row);
            throw ChangedSinceCompare();
        }
        // A file that came on the server since the comparison is someone's work too; in a
        // directory the run makes there was none.
        if (row.targetExists || !m_newDirs.contains(parentPath(row.path)))
            checkServerFile(client, row);
        upload(client, row);
        break;
    case PlanRow::Download:
        // Neither the server's file nor the local one it replaces changed since the comparison.
        checkServerFile(client, row);
        if (localIdentity(local) != row.localSeen)
            throw ChangedSinceCompare();
        download(client, row);
        identity = localIdentity(local);
        break;
    case PlanRow::MakeRemoteDir:
        client.makeDir(remote);
        break;
    case PlanRow::RemoteBecomesDir:
        // The file gives way to the directory; what goes into it are rows of their own.
        deleteRemoteFile(client, remote);
        client.makeDir(remote);
        break;
    case PlanRow::LocalBecomesDir:
        if (!QFileInfo(local).isDir() && !QFile::remove(local))
            throw cannotDelete(local);
        if (!QDir().mkpath(local))
            throw AppError(QStringLiteral("Verzeichnis ") + QDir::toNativeSeparators(local)
                           + QStringLiteral(" kann nicht erstellt werden"));
        break;
    case PlanRow::RemoteBecomesFile: {
        identity = localIdentity(local);
        if (row.localSeen.isValid() && identity != row.localSeen)
            throw ChangedSinceCompare();
        // The directory goes first, with what the walk listed in it (a retry goes on from where
        // that stopped); what it still holds then keeps it, and the file does not go.
        deleteRemoteDirectory(client, row, notes);
        if (!m_progress.kept.isEmpty())
            throw AppError(notes.isEmpty() ? QStringLiteral("Ordner bleibt stehen") : notes.takeLast());
        upload(client, row);
        break;
    }
    case PlanRow::LocalBecomesFile:
        checkServerFile(client, row);
        deleteLocalDirectory(row, notes);
        if (!m_progress.kept.isEmpty())
            throw AppError(notes.isEmpty() ? QStringLiteral("Ordner bleibt stehen") : notes.takeLast());
        download(client, row);
        identity = localIdentity(local);
        break;
    case PlanRow::MakeLocalDir:
        if (!QDir().mkpath(local))
            throw AppError(QStringLiteral("Verzeichnis ") + QDir::toNativeSeparators(local)
                           + QStringLiteral(" kann nicht erstellt werden"));
        break;
    case PlanRow::DeleteRemote:
        // Once more before it goes: a file changed since the comparison, or a directory that
        // cannot be read now, is left as it is. A retry goes on without looking again.
        if (!m_progress.again) {
            if (row.isDir)
                checkServerDirectory(client, row);
            else
                checkServerFile(client, row);
        }
        if (!row.isDir) {
            deleteRemoteFile(client, remote);
            break;
        }
        deleteRemoteDirectory(client, row, notes);
        break;
    case PlanRow::DeleteLocal:
        if (!row.isDir && localIdentity(local) != row.localSeen)
            throw ChangedSinceCompare();
        if (!row.isDir) {
            if (!QFile::remove(local))
                throw cannotDelete(local);
            break;
        }
        deleteLocalDirectory(row, notes);
        break;
    case PlanRow::RemoveLocalLeftover:
        if (!QFile::remove(local) && QFileInfo::exists(local))
            throw cannotDelete(local);
        break;
    case PlanRow::RemoveRemoteLeftover:
        deleteRemoteFile(client, remote);
        break;
    case PlanRow::Skip:
    case PlanRow::Unreadable:
        break;
    }
}

void SyncWorker::deleteRemoteDirectory(RemoteClient &client, const PlanRow &row, QStringList &notes)
{
    for (; m_progress.filesDone < row.contentFiles.size(); ++m_progress.filesDone) {
        if (cancelled())
            throw cancelledError();
        deleteRemoteFile(client, joinRemote(m_setup.remoteRoot, row.contentFiles.at(m_progress.filesDone).second));
    }
    removeListedDirs(row, m_progress, [this, &client](const QPair<QString, QByteArray> &dir, QString *why) {
        try {
            client.removeDir(joinRemote(m_setup.remoteRoot, dir.second));
            return true;
        } catch (const AppError &e) {
            if (takeup::isLoss(e, client))
                throw;
            // Removed before the connection was lost, and its reply lost with it.
            if (m_progress.again)
                return true;
            *why = e.text();
            return false;
        }
    }, [this] { return cancelled(); }, notes);
}

void SyncWorker::deleteLocalDirectory(const PlanRow &row, QStringList &notes)
{
    for (; m_progress.filesDone < row.contentFiles.size(); ++m_progress.filesDone) {
        if (cancelled())
            throw cancelledError();
        const QString path = localPathOf(m_setup, row.contentFiles.at(m_progress.filesDone).first);
        if (!QFile::remove(path) && QFileInfo::exists(path))
            throw cannotDelete(path);
    }
    removeListedDirs(row, m_progress, [this](const QPair<QString, QByteArray> &dir, QString *) {
        return QDir().rmdir(localPathOf(m_setup, dir.first));
    }, [this] { return cancelled(); }, notes);
}

FreshListings::Listing SyncWorker::freshListing(RemoteClient &client, const QByteArray &dir)
{
    return m_handOver->listings.get(dir, [&] {
        FreshListings::Listing fresh;
        try {
            for (const TreeEntry &entry : readRemoteDir(client, dir, m_setup.machineListing))
                fresh.entries.insert(entry.remotePath, entry);
        } catch (const AppError &e) {
            // A listing the server could not give just now (a 4xx reply: no data connection,
            // busy) says nothing of the file: the row fails with the server's words, or is tried
            // again. A directory the server refuses to list (or no longer has) is unknown: the
            // files in it are left as they are.
            if (takeup::isLoss(e, client) || transientReply(e))
                throw;
            fresh.unreadable = e.text();
        }
        return fresh;
    });
}

void SyncWorker::checkServerDirectory(RemoteClient &client, const PlanRow &row)
{
    const QByteArray dir = joinRemote(m_setup.remoteRoot, row.remotePath);
    const FreshListings::Listing listing = freshListing(client, dir.endsWith('/') ? dir : dir + '/');
    if (!listing.unreadable.isEmpty())
        throw UnreadableAtLook(listing.unreadable);
}

void SyncWorker::checkServerFile(RemoteClient &client, const PlanRow &row)
{
    const auto [dir, name] = splitRemote(joinRemote(m_setup.remoteRoot, row.remotePath));
    const FreshListings::Listing listing = freshListing(client, dir);
    if (!listing.unreadable.isEmpty())
        throw UnreadableAtLook(listing.unreadable);
    const auto found = listing.entries.constFind(name);
    const bool there = found != listing.entries.cend() && !found->isDir && found->skipped.isEmpty();
    if (there != (row.remoteSizeSeen >= 0))
        throw ChangedSinceCompare();
    // A listing without times (the plain one) tells the size only.
    if (there
        && (found->size != row.remoteSizeSeen
            || (found->modified.isValid() && row.remoteTimeSeen.isValid() && found->modified != row.remoteTimeSeen)))
        throw ChangedSinceCompare();
}

// A retry after a lost connection begins with the deletion that was under way: the server may
// have done it and its reply got lost, so a file not there any more counts as deleted then.
void SyncWorker::deleteRemoteFile(RemoteClient &client, const QByteArray &path)
{
    try {
        client.deleteFile(path);
    } catch (const AppError &e) {
        if (!m_progress.again || takeup::isLoss(e, client))
            throw;
    }
    m_progress.again = false;
}

// The file goes up under a temporary name beside its target and is then renamed over it, so that
// no one ever sees half a file. Where the server will not rename over an existing file, the
// target is deleted first and the rename follows at once. A store or rename that fails leaves no
// temporary file behind while the connection allows removing it, with one exception: once the
// target is deleted, the temporary file is the only copy of the page, and it stays where it is
// if the second rename fails, named in the error.
void SyncWorker::upload(RemoteClient &client, const PlanRow &row)
{
    const QByteArray target = joinRemote(m_setup.remoteRoot, row.remotePath);
    const auto [dir, name] = splitRemote(target);
    const QByteArray temporary = dir + partName(name, m_setup.runToken);
    bool keepTemporary = false;
    try {
        // A retry after a lost connection, the file stored whole before: the rename goes on, as
        // long as the temporary file still holds every byte sent.
        bool renameAgain = false;
        bool temporaryWhole = false;
        if (m_progress.stored) {
            const qint64 stored = client.sizeBeforeRename(temporary);
            temporaryWhole = stored == m_progress.sent;
            // Not what was sent: it goes up again, as a store of its own.
            if (stored >= 0 && !temporaryWhole)
                m_progress.stored = false;
            renameAgain = m_progress.stored;
        }
        for (;;) {
            // A store that a middlebox cut short still ends with "226" on many servers: the
            // temporary file goes over its target only when the server holds every byte sent.
            // One more go on the same connection before the file counts as failed. A store cut
            // short (with the connection lost, or by a middlebox) goes on from what the server
            // holds; the local file is still the one compared, as was just checked.
            qint64 held = -1; // the server's size of the temporary file after a store cut short
            for (int attempt = 1; !m_progress.stored; ++attempt) {
                const qint64 from = attempt > 1 || m_progress.again
                    ? restartPoint(client, temporary, row.localSeen.size, held)
                    : 0;
                const qint64 sent = client.put(localPathOf(m_setup, row.path), temporary, from);
                if (cancelled())
                    throw cancelledError();
                // Asked together with the size: the record learns the server's time of what it
                // sent, which a later same-size change on the server then shows against.
                const qint64 stored = client.sizeBeforeRename(temporary, &m_progress.remoteTime);
                try {
                    takeup::checkStored(name, stored, sent);
                } catch (const ConnectionLostError &) {
                    // Taken up first on the connection that still answers, from the bytes the
                    // server holds.
                    held = stored;
                    if (attempt == 1)
                        continue;
                    m_progress.storeCutTwice = true;
                    throw;
                }
                m_progress.stored = true;
                m_progress.sent = sent;
            }
            // The next row is taken now, so that a transfer in it finds its data connection
            // ready with the rename's reply.
            if (m_nextRow < 0)
                m_nextRow = m_handOver->queue.takeAhead();
            const bool transferFollows = m_nextRow >= 0 && m_rows.at(m_nextRow).movesData();
            try {
                client.renameAfterSize(temporary, target, transferFollows);
            } catch (const AppError &e) {
                if (takeup::isLoss(e, client))
                    throw;
                if (std::exchange(renameAgain, false)) {
                    // Renamed before the connection was lost, the reply lost with it: the
                    // temporary file is gone and the target holds what was sent.
                    if (!temporaryWhole && m_progress.again && client.size(target) == m_progress.sent)
                        break;
                    // Without the temporary file known whole, the fallback's delete of the
                    // target could lose the page: the file goes up once more instead.
                    if (!temporaryWhole) {
                        m_progress.stored = false;
                        continue;
                    }
                }
                if (!row.targetExists)
                    throw;
                client.deleteFile(target);
                keepTemporary = true;
                try {
                    client.renamePipelined(temporary, target);
                } catch (const AppError &e) {
                    throw AppError(QStringLiteral("%1 Die neue Fassung liegt als %2 auf dem Server.")
                                       .arg(e.text(), remoteNameToText(temporary)));
                }
            }
            break;
        }
        m_progress.again = false;
    } catch (const AppError &e) {
        // With the connection lost, the temporary file stays for the retry, which goes on with
        // the rename or the store; if none comes, the next comparison looks for it.
        const bool takenUp = takeup::isLoss(e, client) && !m_progress.storeCutTwice;
        if (client.connected() && !keepTemporary && !takenUp)
            deleteTemporary(client, row);
        else
            m_handOver->temporaryMayStay = true;
        throw;
    }
}

qint64 SyncWorker::restartPoint(RemoteClient &client, const QByteArray &temporary, qint64 localSize, qint64 held)
{
    if (localSize <= 0)
        return 0;
    if (!m_restartsStreams)
        m_restartsStreams = client.offers(RemoteClient::Capability::RestartFromByte);
    if (!*m_restartsStreams)
        return 0;
    // The temporary name is this upload's own: what the server holds of it is what went up, and
    // the local file is still the one compared (the row checked it).
    const qint64 there = takeup::uploadFrom(held >= 0 ? held : client.size(temporary), localSize, true, true, true);
    if (there == 0)
        return 0;
    m_handOver->reports.logLine(QStringLiteral("[%1] %2 wird ab Byte %3 fortgesetzt.")
                                    .arg(m_number)
                                    .arg(remoteNameToText(temporary))
                                    .arg(there));
    return there;
}

void SyncWorker::deleteTemporary(RemoteClient &client, const PlanRow &row)
{
    const auto [dir, name] = splitRemote(joinRemote(m_setup.remoteRoot, row.remotePath));
    try {
        client.deleteFile(dir + partName(name, m_setup.runToken));
    } catch (const AppError &) {
        // Nothing was stored under that name, or the server keeps it: the error that ended the
        // upload is the one to tell.
    }
    m_progress.stored = false;
}

// The file comes down into a temporary file beside its target, which replaces the target only
// once it is complete.
void SyncWorker::download(RemoteClient &client, const PlanRow &row)
{
    const QString target = localPathOf(m_setup, row.path);
    const QFileInfo info(target);
    const QString temporary = LocalPath(info.path(), partName(info.fileName(), m_setup.runToken));
    try {
        client.get(joinRemote(m_setup.remoteRoot, row.remotePath), temporary);
        if (cancelled())
            throw cancelledError();
        if (std::rename(QFile::encodeName(temporary).constData(), QFile::encodeName(target).constData()) != 0)
            throw AppError(QStringLiteral("Datei %1 kann nicht erstellt werden").arg(QDir::toNativeSeparators(target)));
    } catch (const AppError &) {
        QFile::remove(temporary);
        throw;
    }
}

// ---------------------------------------------------------------------------------------------

SyncRun::SyncRun(const SyncSetup &setup, const QList<PlanRow> &rows, int connections, SyncConnections loggedIn,
                 QObject *parent)
    : QObject(parent)
    , m_setup([&setup] {
        SyncSetup own = setup;
        own.runToken = newRunToken();
        return own;
    }())
    , m_rows(rows)
{
    QList<int> directories;
    QList<int> others;
    QList<int> deletions;
    for (int i = 0; i < m_rows.size(); ++i) {
        const PlanRow &row = m_rows.at(i);
        if (row.makesDir())
            directories.append(i);
        else if (row.isDeletion())
            deletions.append(i);
        else
            others.append(i);
        if (row.movesData()) {
            ++m_filesTotal;
            m_bytesTotal += row.size;
        }
    }
    const int count = std::clamp(connections, 1, 8);
    m_handOver = std::make_shared<SyncHandOver>(directories, spreadOverDirectories(m_rows, others) + deletions, count);
    m_inFlight.fill(0, count + 1);
    for (int n = 1; n <= count; ++n) {
        std::unique_ptr<WorkerClient> connection;
        for (std::unique_ptr<WorkerClient> &given : loggedIn) {
            if (given && given->number() == n)
                connection = std::move(given);
        }
        auto *worker = new SyncWorker(n, m_setup, m_rows, m_handOver, std::move(connection), this);
        connect(worker, &SyncWorker::reportsDue, this, &SyncRun::takeReports, Qt::QueuedConnection);
        connect(worker, &QThread::finished, this, &SyncRun::workerFinished, Qt::QueuedConnection);
        m_workers.append(worker);
    }
    // Fewer connections than the comparison had: the rest say goodbye.
    for (std::unique_ptr<WorkerClient> &given : loggedIn) {
        if (given)
            given->quit();
    }
    // Often enough for the eye, seldom enough to cost nothing.
    m_reportTimer = new QTimer(this);
    m_reportTimer->setInterval(SyncReports::intervalMs);
    connect(m_reportTimer, &QTimer::timeout, this, &SyncRun::takeReports);
}

SyncRun::~SyncRun()
{
    // The workers are threads of this object's: they end before it goes.
    m_handOver->queue.cancel();
    for (SyncWorker *worker : std::as_const(m_workers))
        worker->wait();
}

void SyncRun::start()
{
    m_running = true;
    m_elapsed.start();
    m_record = openRecord(m_setup);
    // Before the first file goes: a run that is killed on the way stays in the record as
    // unfinished, and the next comparison looks for its temporary files.
    m_sendsFiles = std::any_of(m_rows.cbegin(), m_rows.cend(),
                               [](const PlanRow &row) { return row.sends(); });
    if (m_sendsFiles)
        m_record->beginRun(m_setup.runToken);
    m_runningWorkers = int(m_workers.size());
    m_reportTimer->start();
    for (SyncWorker *worker : std::as_const(m_workers))
        worker->start();
}

void SyncRun::cancel()
{
    if (!m_running)
        return;
    m_cancelled = true;
    m_handOver->queue.cancel();
}

qint64 SyncRun::bytesDone() const
{
    qint64 total = m_bytesFinished;
    for (qint64 bytes : m_inFlight)
        total += bytes;
    return total;
}

void SyncRun::takeReports()
{
    SyncReports::Batch batch = m_handOver->reports.take();
    for (const QString &line : std::as_const(batch.lines))
        emit logLine(line);
    for (auto it = batch.texts.cbegin(); it != batch.texts.cend(); ++it)
        emit connectionText(it.key(), it.value());
    for (const SyncReports::Finished &job : std::as_const(batch.finished))
        jobFinished(job);
    if (m_record)
        m_record->commit();
    if (batch.inFlight != m_inFlight || !batch.finished.isEmpty()) {
        m_inFlight = batch.inFlight;
        emit progressChanged();
    }
}

void SyncRun::jobFinished(const SyncReports::Finished &job)
{
    const PlanRow &row = m_rows.at(job.row);
    ++m_rowsDone;
    if (job.outcome == SyncWorker::Done) {
        if (row.movesData()) {
            ++m_filesDone;
            m_bytesFinished += row.size;
            // The file is now the same on both sides: it counts as in step, unless it was
            // written again meanwhile.
            clearArchiveFlag(localPathOf(m_setup, row.path), job.identity);
        }
        record(row, job.identity, job.remoteModified);
    } else if (job.outcome == SyncWorker::Failed) {
        m_failures.append(row.path + QStringLiteral(": ") + job.error);
    } else if (job.outcome == SyncWorker::Changed) {
        m_notes.append(row.path + QStringLiteral(": ") + job.error);
    }
    m_notes.append(job.notes);
}

void SyncRun::workerFinished()
{
    if (--m_runningWorkers > 0)
        return;
    for (SyncWorker *worker : std::as_const(m_workers))
        worker->wait();
    m_reportTimer->stop();
    takeReports();
    if (!m_cancelled) {
        // Every connection was lost: what nobody could take counts as failed.
        for (int index : m_handOver->queue.remaining())
            m_failures.append(m_rows.at(index).path + QStringLiteral(": keine Verbindung zum Server"));
    }
    if (m_record) {
        m_record->commit();
        if (m_sendsFiles && !m_handOver->temporaryMayStay)
            m_record->endRun(m_setup.runToken);
        if (!m_record->notice().isEmpty())
            m_notes.append(m_record->notice());
        m_record.reset();
    }
    m_running = false;
    emit progressChanged();
    emit finished();
}

void SyncRun::record(const PlanRow &row, const LocalIdentity &identity, const QDateTime &remoteModified)
{
    if (!m_record)
        return;
    RecordEntry entry;
    entry.notedAt = QDateTime::currentDateTimeUtc();
    switch (row.action) {
    case PlanRow::RemoteBecomesFile:
    case PlanRow::LocalBecomesFile:
    case PlanRow::RemoteBecomesDir:
    case PlanRow::LocalBecomesDir:
        // What the record held of the old entry (and below it) is gone with it.
        m_record->remove(row.path);
        if (row.makesDir()) {
            entry.isDir = true;
            break;
        }
        entry.local = identity;
        entry.remoteSize = identity.size;
        if (row.action == PlanRow::RemoteBecomesFile)
            entry.remoteModified = remoteModified;
        else if (identity.size == row.size)
            entry.remoteModified = row.remoteModified;
        break;
    case PlanRow::Upload:
        entry.local = identity;
        entry.remoteSize = identity.size;
        entry.remoteModified = remoteModified;
        break;
    case PlanRow::Download:
        entry.local = identity;
        entry.remoteSize = identity.size;
        // The time compared holds for what came down only if it is what was compared.
        if (identity.size == row.size)
            entry.remoteModified = row.remoteModified;
        break;
    case PlanRow::MakeRemoteDir:
    case PlanRow::MakeLocalDir:
        entry.isDir = true;
        break;
    case PlanRow::DeleteRemote:
    case PlanRow::DeleteLocal:
        m_record->remove(row.path);
        return;
    case PlanRow::Skip:
    case PlanRow::Unreadable:
    case PlanRow::RemoveLocalLeftover:
    case PlanRow::RemoveRemoteLeftover:
        return;
    }
    if (row.movesData() && !identity.isValid())
        m_record->remove(row.path); // the file was gone again at once: nothing to remember
    else
        m_record->put(row.path, entry);
}
