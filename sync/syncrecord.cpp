/*
 * Keeps an SQLite record of the paths of a directory pair, local and remote, so that the next
 * comparison has a history to go by. Writes gather in one transaction, which begin() opens at the
 * first of them and commit() ends; the start and end of a run are committed at once. read()
 * renames no pair: one stored under the older server key gets today's key with the first write. A
 * file that cannot be opened or read is set aside and begun anew; if that fails too, the record
 * turns unusable, writes do nothing, and read() hands on the reason as a notice.
 */
#include "sync/syncrecord.h"

#include "platform/settings/programdir.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSqlDatabase>
#include <QSqlError>
#include <QSqlQuery>
#include <QStandardPaths>
#include <QThread>
#include <QVariant>

#include <atomic>
#include <memory>


namespace {

const QString kFileName = QStringLiteral("Abgleich.sqlite");

// Qt keeps database connections by name for the whole process, and adding a name twice replaces
// the first connection. The atomic counter gives every record a name of its own, even when records
// are made on several threads at once.
QString newConnectionName()
{
    static std::atomic<quint64> counter{0};
    return QStringLiteral("quarn-syncrecord-%1").arg(++counter);
}

// The false keeps Qt from opening a closed connection on lookup. The destructor and setAside()
// fetch the handle merely to close it, and open() must set the file name and options before the
// file is opened.
QSqlDatabase databaseOf(const QString &connection)
{
    return QSqlDatabase::database(connection, false);
}

// An invalid time becomes a typed NULL rather than a number, since 0 would read back as the valid
// time 1970-01-01.
QVariant timeValue(const QDateTime &time)
{
    return time.isValid() ? QVariant(time.toMSecsSinceEpoch()) : QVariant(QMetaType(QMetaType::LongLong));
}

} // namespace

QString SyncRecord::defaultFile()
{
    // A copy that keeps Quarn.ini beside itself keeps its record there too, so that a portable
    // copy carries its history along; an installed one keeps it with the user's data.
    if (filesDir() == programDir())
        return programFile(kFileName);
    return QStandardPaths::writableLocation(QStandardPaths::AppDataLocation) + QLatin1Char('/') + kFileName;
}

// Host names do not distinguish case, but the server column is compared exactly. The constructor
// stores its pair as given, so a caller that skips this step gets a different row for
// "Example.org" than for "example.org".
QString SyncRecord::serverOf(const QString &host)
{
    return host.toLower();
}

SyncRecord::SyncRecord(const Pair &pair, const QString &file)
    : m_pair(pair)
    , m_file(file)
    , m_connection(newConnectionName())
    , m_thread(QThread::currentThread())
{
    // A first failure is taken for a damaged file: it is moved away and a fresh one tried in its
    // place. If that fails as well, the object still exists but is unusable: read() returns an
    // empty history with the notice, and the writing methods return without effect.
    if (!open()) {
        setAside();
        if (!open())
            fail(QStringLiteral("die Datei %1 lässt sich nicht anlegen").arg(QDir::toNativeSeparators(m_file)));
    }
}

// Notes transferred files under their own pair and also under recorded pairs that contain it, so
// that a later comparison of the larger directories knows them too. With entries for
// /home/u/site/img and /www/img, a recorded pair /home/u/site and /www gets "a.png" as
// "img/a.png". Empty entries return early, before a row for the pair could be created.
void SyncRecord::noteTransfers(const Pair &pair, const QHash<QString, RecordEntry> &entries, const QString &file)
{
    if (entries.isEmpty())
        return;
    QList<QPair<Pair, QString>> targets{{pair, QString()}}; // a pair and the prefix of its paths
    {
        SyncRecord record(pair, file);
        if (!record.m_usable)
            return;
        // Lives in the inner scope after the record, so it is destroyed first: the record's
        // destructor removes the connection, which no query may still be using. The scope also
        // closes this record before the loop below opens one per target.
        QSqlQuery query(databaseOf(record.m_connection));
        query.setForwardOnly(true);
        query.prepare(QStringLiteral("SELECT remote_root, local_root FROM pairs WHERE server = ?"));
        query.addBindValue(pair.server);
        if (query.exec()) {
            while (query.next()) {
                const QByteArray remoteRoot = query.value(0).toByteArray();
                const QString localRoot = query.value(1).toString();
                if (remoteRoot == pair.remoteRoot && localRoot == pair.localRoot)
                    continue;
                // The slash makes the prefix test stop at a directory boundary: "/home/u/site2"
                // does not count as below "/home/u/site". A root of "/" already ends in one and
                // must not become "//".
                const QString localBelow = localRoot.endsWith(QLatin1Char('/')) ? localRoot : localRoot + QLatin1Char('/');
                const QByteArray remoteBelow = remoteRoot.endsWith('/') ? remoteRoot : remoteRoot + '/';
                if (!pair.localRoot.startsWith(localBelow) || !pair.remoteRoot.startsWith(remoteBelow))
                    continue;
                const QString localRest = pair.localRoot.mid(localBelow.size());
                // Both sides must have descended by the same relative path, or one prefix could
                // not serve both. Local "site/img" against remote "www/pictures" is passed over,
                // because the larger pair would match that directory with another one.
                if (localRest.toUtf8() != pair.remoteRoot.mid(remoteBelow.size()))
                    continue;
                targets.append({Pair{pair.server, remoteRoot, localRoot}, localRest + QLatin1Char('/')});
            }
        }
    }
    for (const auto &[target, prefix] : std::as_const(targets)) {
        SyncRecord record(target, file);
        for (auto it = entries.cbegin(); it != entries.cend(); ++it)
            record.put(prefix + it.key(), it.value());
        record.commit();
    }
}

// The order matters: commit while the connection is open, then drop the prepared query, then let
// the handle go at the end of its scope. Qt requires that no query or handle still uses a
// connection when removeDatabase() is called.
SyncRecord::~SyncRecord()
{
    checkThread();
    commit();
    m_put.reset();
    {
        QSqlDatabase db = databaseOf(m_connection);
        if (db.isValid())
            db.close();
    }
    QSqlDatabase::removeDatabase(m_connection);
}

// Returns true only with the file open and its tables in the expected shape, and sets m_usable to
// match. On a wrong shape the connection is closed again, so that setAside() can move the file.
bool SyncRecord::open()
{
    QDir().mkpath(QFileInfo(m_file).absolutePath());
    {
        // On a second try, after setAside(), the connection is still registered under this name
        // and merely closed, so it is taken up again instead of being added twice.
        QSqlDatabase db = QSqlDatabase::contains(m_connection) ? databaseOf(m_connection)
                                                                : QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), m_connection);
        db.setDatabaseName(m_file);
        // Another copy of the program may be writing: wait for it a while rather than fail.
        db.setConnectOptions(QStringLiteral("QSQLITE_BUSY_TIMEOUT=5000"));
        if (!db.open())
            return false;
    }
    m_usable = prepareSchema();
    if (!m_usable)
        databaseOf(m_connection).close();
    return m_usable;
}

// Creates what is missing and then probes the shape. A SELECT with LIMIT 0 fetches no rows, but it
// fails when a table or column is absent, which makes open() fail.
bool SyncRecord::prepareSchema()
{
    QSqlQuery query(databaseOf(m_connection));
    // Write-ahead logging: a commit costs no flush of the whole file, and a killed program loses
    // nothing that was committed. The first statement is also the one that finds a file that is
    // no database at all.
    const char *const statements[] = {
        "PRAGMA journal_mode=WAL",
        "PRAGMA synchronous=NORMAL",
        "CREATE TABLE IF NOT EXISTS pairs (id INTEGER PRIMARY KEY, server TEXT NOT NULL, "
        "remote_root BLOB NOT NULL, local_root TEXT NOT NULL, UNIQUE (server, remote_root, local_root))",
        "CREATE TABLE IF NOT EXISTS entries (pair INTEGER NOT NULL, path TEXT NOT NULL, is_dir INTEGER NOT NULL, "
        "device INTEGER, inode INTEGER, size INTEGER, mtime_ns INTEGER, remote_size INTEGER, remote_mtime_ms INTEGER, "
        "PRIMARY KEY (pair, path)) WITHOUT ROWID",
        // Added later than the others: a file from before gets it here.
        "CREATE TABLE IF NOT EXISTS runs (pair INTEGER NOT NULL, token TEXT NOT NULL, PRIMARY KEY (pair, token)) "
        "WITHOUT ROWID",
        // A file of the right kind but another shape is as good as damaged.
        "SELECT pair, path, is_dir, device, inode, size, mtime_ns, remote_size, remote_mtime_ms FROM entries LIMIT 0",
        // Added later too: when a path was noted. A file from before gets the column empty.
        "ADD noted_ms",
        "SELECT noted_ms FROM entries LIMIT 0",
        "ADD started_ms",
        "SELECT started_ms FROM runs LIMIT 0",
        "SELECT id, server, remote_root, local_root FROM pairs LIMIT 0",
        "SELECT pair, token FROM runs LIMIT 0",
    };
    // The two "ADD" entries are markers, not SQL: they stand for adding a column if the probe does
    // not find it. The result of ALTER TABLE is not looked at here, because the SELECT that
    // follows each marker fails if the column is still absent. A marker therefore has to come
    // before its SELECT and after the CREATE of its table.
    for (const char *statement : statements) {
        if (qstrcmp(statement, "ADD noted_ms") == 0) {
            if (!query.exec(QStringLiteral("SELECT noted_ms FROM entries LIMIT 0")))
                query.exec(QStringLiteral("ALTER TABLE entries ADD COLUMN noted_ms INTEGER"));
            continue;
        }
        if (qstrcmp(statement, "ADD started_ms") == 0) {
            if (!query.exec(QStringLiteral("SELECT started_ms FROM runs LIMIT 0")))
                query.exec(QStringLiteral("ALTER TABLE runs ADD COLUMN started_ms INTEGER"));
            continue;
        }
        if (!query.exec(QString::fromLatin1(statement)))
            return false;
    }
    return true;
}

// Clears the place at m_file for a new database. The prepared query goes first, since it belongs
// to the connection being closed. A file that does not exist leaves no notice, so a first use is
// not reported as damage. Where renaming fails, the file is deleted instead, and the notice says
// that the record was begun anew.
void SyncRecord::setAside()
{
    m_put.reset();
    {
        QSqlDatabase db = databaseOf(m_connection);
        if (db.isValid())
            db.close();
    }
    if (!QFileInfo::exists(m_file))
        return;
    const QString aside = m_file + QStringLiteral(".beschädigt-")
        + QDateTime::currentDateTimeUtc().toString(QStringLiteral("yyyyMMdd-HHmmss"));
    const bool moved = QFile::rename(m_file, aside);
    if (!moved)
        QFile::remove(m_file);
    // The log beside it belongs to the old file.
    for (const QString &suffix : {QStringLiteral("-wal"), QStringLiteral("-shm")}) {
        if (!QFile::rename(m_file + suffix, aside + suffix))
            QFile::remove(m_file + suffix);
    }
    // The id was a row number in the old file; in the new one it could belong to no pair or to a
    // different one.
    m_pairId = -1;
    m_notice = moved ? QStringLiteral("Die Aufzeichnung der letzten Abgleiche war beschädigt und liegt jetzt als %1 "
                                      "beiseite; dieser Vergleich kennt keine Vorgeschichte.")
                           .arg(QDir::toNativeSeparators(aside))
                     : QStringLiteral("Die Aufzeichnung der letzten Abgleiche war beschädigt und wurde neu begonnen; "
                                      "dieser Vergleich kennt keine Vorgeschichte.");
}

// Gives up the record for the rest of the object's life: uncommitted writes are rolled back, and
// begin() refuses from now on. The first notice stays, so a report that the file was set aside is
// not overwritten by a later error.
void SyncRecord::fail(const QString &what)
{
    if (m_inTransaction) {
        databaseOf(m_connection).rollback();
        m_inTransaction = false;
    }
    m_usable = false;
    if (m_notice.isEmpty())
        m_notice = QStringLiteral("Die Aufzeichnung der Abgleiche ist nicht verfügbar (%1); Konflikte werden "
                                  "beim nächsten Vergleich ohne sie erkannt.")
                       .arg(what);
}

// Returns the pair's entries and unfinished runs, or a history with known false if the pair has no
// row. It only looks up an earlier key and reports it in earlierKey; the renaming is left to
// ensurePair().
SyncHistory SyncRecord::read()
{
    checkThread();
    SyncHistory history;
    // Two rounds: if reading fails in the first, the half-filled history is dropped, the file set
    // aside, and the second round reads the new, empty file.
    for (int attempt = 0; attempt < 2 && m_usable; ++attempt) {
        QSqlDatabase db = databaseOf(m_connection);
        bool ok = findPair();
        if (ok && m_pairId >= 0) {
            history.known = true;
            history.earlierKey = m_earlierKey;
            QSqlQuery entries(db);
            entries.setForwardOnly(true);
            entries.prepare(QStringLiteral("SELECT path, is_dir, device, inode, size, mtime_ns, remote_size, "
                                           "remote_mtime_ms, noted_ms FROM entries WHERE pair = ?"));
            entries.addBindValue(m_pairId);
            ok = entries.exec();
            while (ok && entries.next()) {
                RecordEntry entry;
                entry.isDir = entries.value(1).toBool();
                if (!entry.isDir) {
                    // SQLite integers are signed, so put() stores device and inode as qint64 and
                    // the cast here restores the same 64 bits: 18446744073709551615 is kept as -1
                    // and comes back unchanged.
                    entry.local.device = quint64(entries.value(2).toLongLong());
                    entry.local.inode = quint64(entries.value(3).toLongLong());
                    entry.local.size = entries.value(4).isNull() ? -1 : entries.value(4).toLongLong();
                    entry.local.mtimeNs = entries.value(5).toLongLong();
                    entry.remoteSize = entries.value(6).isNull() ? -1 : entries.value(6).toLongLong();
                    if (!entries.value(7).isNull())
                        entry.remoteModified = QDateTime::fromMSecsSinceEpoch(entries.value(7).toLongLong(), Qt::UTC);
                }
                if (!entries.value(8).isNull())
                    entry.notedAt = QDateTime::fromMSecsSinceEpoch(entries.value(8).toLongLong(), Qt::UTC);
                history.entries.insert(entries.value(0).toString(), entry);
            }
            ok = ok && entries.lastError().type() == QSqlError::NoError;
            QSqlQuery runs(db);
            runs.setForwardOnly(true);
            runs.prepare(QStringLiteral("SELECT token, started_ms FROM runs WHERE pair = ? ORDER BY token"));
            runs.addBindValue(m_pairId);
            ok = ok && runs.exec();
            while (ok && runs.next()) {
                history.unfinishedRuns.append(runs.value(0).toString());
                // A run from before the start was kept: since the epoch, as far as anyone knows.
                const QDateTime started = runs.value(1).isNull()
                    ? QDateTime::fromMSecsSinceEpoch(0, Qt::UTC)
                    : QDateTime::fromMSecsSinceEpoch(runs.value(1).toLongLong(), Qt::UTC);
                // Keeps the earliest start among the unfinished runs. One run without a start time
                // counts as the epoch and so pulls the whole value back to 1970.
                if (!history.unfinishedSince.isValid() || started < history.unfinishedSince)
                    history.unfinishedSince = started;
            }
            ok = ok && runs.lastError().type() == QSqlError::NoError;
        }
        if (ok && !history.known)
            history.notice = otherPairsNotice();
        if (ok)
            break;
        // A file whose header is sound but whose pages are not shows it only here.
        history = SyncHistory();
        setAside();
        if (!open())
            fail(QStringLiteral("die Datei %1 lässt sich nicht anlegen").arg(QDir::toNativeSeparators(m_file)));
    }
    // What happened to the record itself outranks the hint about other pairs, which may have been
    // set above.
    if (!m_notice.isEmpty())
        history.notice = m_notice;
    return history;
}

// For the server "my_host" this gives "%@my\_host:%". The underscore is escaped so that it matches
// only itself; the queries using the pattern must therefore say ESCAPE '\'.
QString SyncRecord::earlierServerPattern() const
{
    // LIKE's pattern for "user@host:port" with any user and port ("_" is LIKE's wildcard).
    QString pattern = QStringLiteral("%@") + m_pair.server + QStringLiteral(":%");
    return pattern.replace(QLatin1Char('_'), QStringLiteral("\\_"));
}

// Sets m_pairId and m_earlierKey together. False means that the query failed; a pair that is
// simply not recorded gives true with m_pairId at -1.
bool SyncRecord::findPair()
{
    QSqlQuery query(databaseOf(m_connection));
    query.setForwardOnly(true);
    query.prepare(QStringLiteral("SELECT id FROM pairs WHERE server = ? AND remote_root = ? AND local_root = ?"));
    query.addBindValue(m_pair.server);
    // Bound as a byte array, which is stored as a BLOB. SQLite never treats a BLOB and a TEXT as
    // equal, so binding a QString here would find no row.
    query.addBindValue(m_pair.remoteRoot);
    query.addBindValue(m_pair.localRoot);
    if (!query.exec())
        return false;
    if (query.next()) {
        m_pairId = query.value(0).toLongLong();
        m_earlierKey = false;
    } else {
        m_pairId = earlierPair();
        m_earlierKey = m_pairId >= 0;
    }
    return true;
}

qint64 SyncRecord::earlierPair()
{
    // Records written before the server was told by its host alone named it "user@host:port".
    // The newest of those for the same pair of roots is this one's history: the same site under
    // another profile, protocol or user name is the same site.
    QSqlQuery query(databaseOf(m_connection));
    query.setForwardOnly(true);
    query.prepare(QStringLiteral("SELECT id FROM pairs WHERE server LIKE ? ESCAPE '\\' AND remote_root = ? "
                                 "AND local_root = ? ORDER BY id DESC LIMIT 1"));
    query.addBindValue(earlierServerPattern());
    query.addBindValue(m_pair.remoteRoot);
    query.addBindValue(m_pair.localRoot);
    if (!query.exec() || !query.next())
        return -1;
    return query.value(0).toLongLong();
}

// Renames the row instead of copying it, so entries and runs, which refer to its id, come along
// untouched. The UNIQUE constraint makes the update fail if today's key already exists; the id is
// then cleared, and ensurePair() looks up that row.
bool SyncRecord::takeOverEarlierPair()
{
    QSqlQuery rename(databaseOf(m_connection));
    rename.prepare(QStringLiteral("UPDATE pairs SET server = ? WHERE id = ?"));
    rename.addBindValue(m_pair.server);
    rename.addBindValue(m_pairId);
    m_earlierKey = false;
    if (rename.exec())
        return true;
    // Today's key came about meanwhile (another copy of the program): that pair is the one.
    m_pairId = -1;
    return false;
}

QString SyncRecord::otherPairsNotice()
{
    // The same local directory synchronised with another directory of this server (the same
    // site seen under another root, as FTP's "/" and SFTP's home directory can be): the user
    // should know that this comparison does not use that history.
    QSqlQuery query(databaseOf(m_connection));
    query.prepare(QStringLiteral("SELECT remote_root FROM pairs WHERE (server = ? OR server LIKE ? ESCAPE '\\') "
                                 "AND local_root = ? AND remote_root <> ? ORDER BY id DESC LIMIT 1"));
    const QString pattern = earlierServerPattern();
    query.addBindValue(m_pair.server);
    query.addBindValue(pattern);
    query.addBindValue(m_pair.localRoot);
    query.addBindValue(m_pair.remoteRoot);
    if (!query.exec() || !query.next())
        return QString();
    return QStringLiteral("Für diesen lokalen Ordner ist ein Abgleich mit dem Server-Ordner %1 aufgezeichnet, nicht "
                          "mit %2: dieser Vergleich kennt keine Vorgeschichte.")
        .arg(QString::fromUtf8(query.value(0).toByteArray()), QString::fromUtf8(m_pair.remoteRoot));
}

// Makes m_pairId valid for writing under today's key. It does not search for an earlier key by
// itself: that is known only after findPair(), which is why apply() calls it first. INSERT OR
// IGNORE accepts a row that is already there, and the SELECT fetches the id in either case.
bool SyncRecord::ensurePair()
{
    if (m_pairId >= 0 && (!m_earlierKey || takeOverEarlierPair()))
        return true;
    QSqlDatabase db = databaseOf(m_connection);
    QSqlQuery query(db);
    query.prepare(QStringLiteral("INSERT OR IGNORE INTO pairs (server, remote_root, local_root) VALUES (?, ?, ?)"));
    query.addBindValue(m_pair.server);
    query.addBindValue(m_pair.remoteRoot);
    query.addBindValue(m_pair.localRoot);
    if (!query.exec())
        return false;
    query.prepare(QStringLiteral("SELECT id FROM pairs WHERE server = ? AND remote_root = ? AND local_root = ?"));
    query.addBindValue(m_pair.server);
    query.addBindValue(m_pair.remoteRoot);
    query.addBindValue(m_pair.localRoot);
    if (!query.exec() || !query.next())
        return false;
    m_pairId = query.value(0).toLongLong();
    return true;
}

// Called before every write. It opens a transaction only if none is open, so a series of puts
// shares one, and the pair's row is created or renamed inside that same transaction.
bool SyncRecord::begin()
{
    if (!m_usable)
        return false;
    if (!m_inTransaction) {
        if (!databaseOf(m_connection).transaction()) {
            fail(databaseOf(m_connection).lastError().text());
            return false;
        }
        m_inTransaction = true;
    }
    if (!ensurePair()) {
        fail(databaseOf(m_connection).lastError().text());
        return false;
    }
    return true;
}

// Replaces the whole row for the path, so the entry must be complete: nothing of an older row
// survives. The write stays in the open transaction until commit().
void SyncRecord::put(const QString &path, const RecordEntry &entry)
{
    checkThread();
    if (!begin())
        return;
    // Prepared once: a comparison notes thousands of paths at a time.
    if (!m_put) {
        m_put = std::make_unique<QSqlQuery>(databaseOf(m_connection));
        m_put->prepare(QStringLiteral("INSERT OR REPLACE INTO entries (pair, path, is_dir, device, inode, size, "
                                      "mtime_ns, remote_size, remote_mtime_ms, noted_ms) "
                                      "VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?, ?)"));
    }
    QSqlQuery &query = *m_put;
    // A typed NULL for what is unknown or has no meaning for a directory. read() turns a NULL size
    // back into -1, so an unknown size stays distinct from an empty file's 0.
    const QVariant none{QMetaType(QMetaType::LongLong)};
    query.addBindValue(m_pairId);
    query.addBindValue(path);
    query.addBindValue(entry.isDir ? 1 : 0);
    query.addBindValue(entry.isDir ? none : QVariant(qint64(entry.local.device)));
    query.addBindValue(entry.isDir ? none : QVariant(qint64(entry.local.inode)));
    query.addBindValue(entry.isDir || !entry.local.isValid() ? none : QVariant(entry.local.size));
    query.addBindValue(entry.isDir ? none : QVariant(entry.local.mtimeNs));
    query.addBindValue(entry.isDir || entry.remoteSize < 0 ? none : QVariant(entry.remoteSize));
    query.addBindValue(entry.isDir ? none : timeValue(entry.remoteModified));
    query.addBindValue(timeValue(entry.notedAt.isValid() ? entry.notedAt : QDateTime::currentDateTimeUtc()));
    if (!query.exec())
        fail(query.lastError().text());
}

// Removes a path and, if it is a directory, all entries below it. For "a/b" the range takes
// "a/b/c" but leaves "a/b.txt", which sorts before "a/b/", and "a/bc", which sorts after "a/b0".
// Like put(), it leaves the commit to the caller or the destructor.
void SyncRecord::remove(const QString &path)
{
    checkThread();
    if (!begin())
        return;
    QSqlQuery query(databaseOf(m_connection));
    // Everything below "a/b" lies between "a/b/" and "a/b0" ("0" follows "/").
    query.prepare(QStringLiteral("DELETE FROM entries WHERE pair = ? AND (path = ? OR (path >= ? AND path < ?))"));
    query.addBindValue(m_pairId);
    query.addBindValue(path);
    query.addBindValue(path + QLatin1Char('/'));
    query.addBindValue(path + QLatin1Char('0'));
    if (!query.exec())
        fail(query.lastError().text());
}

void SyncRecord::commit()
{
    checkThread();
    if (!m_inTransaction)
        return;
    m_inTransaction = false;
    QSqlDatabase db = databaseOf(m_connection);
    if (!db.commit())
        fail(db.lastError().text());
}

// The start time goes into the text as a number because writeRun() binds just the pair and the
// token. Repeating a token keeps its first start, as the insert is then ignored.
void SyncRecord::beginRun(const QString &token)
{
    writeRun(QStringLiteral("INSERT OR IGNORE INTO runs (pair, token, started_ms) VALUES (?, ?, %1)")
                 .arg(QDateTime::currentMSecsSinceEpoch()),
             token);
}

void SyncRecord::endRun(const QString &token)
{
    writeRun(QStringLiteral("DELETE FROM runs WHERE pair = ? AND token = ?"), token);
}

// Writes a comparison's results: finished runs are struck off one by one, each with its own
// commit, then the noted paths go in together under a single one.
void SyncRecord::apply(const RecordUpdates &updates)
{
    checkThread();
    // A record of before, read under its old key, is taken over even where nothing else is
    // written, as the read once did.
    if (updates.takeOverEarlierKey && m_usable && m_pairId < 0)
        findPair();
    for (const QString &token : updates.finishedRuns)
        endRun(token);
    // Needed even when there is nothing to note: begin() reaches ensurePair(), which does the
    // renaming.
    if (updates.takeOverEarlierKey)
        begin();
    for (auto it = updates.noted.cbegin(); it != updates.noted.cend(); ++it)
        put(it.key(), it.value());
    commit();
}

// A Qt database connection may be used only from the thread that created it. The check is an
// assertion, so builds with QT_NO_DEBUG do not perform it.
void SyncRecord::checkThread() const
{
    Q_ASSERT_X(QThread::currentThread() == m_thread, "SyncRecord",
               "a record is used on the thread that made it, through its own connection");
}

// The statement must have exactly two placeholders, the pair first and the token second. The
// commit also writes out puts still waiting in the open transaction. Since a start is on disk at
// once, a run that never reaches endRun() shows up in the next read() as unfinished.
void SyncRecord::writeRun(const QString &statement, const QString &token)
{
    checkThread();
    if (!begin())
        return;
    QSqlQuery query(databaseOf(m_connection));
    query.prepare(statement);
    query.addBindValue(m_pairId);
    query.addBindValue(token);
    if (!query.exec())
        fail(query.lastError().text());
    commit();
}
