#include "sync/syncrecord.h"

#include "platform/settings/programdir.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSqlDatabase>
#include <QSqlError>
#include <QSqlQuery>
#include <QStandardPaths>
#include <QVariant>

#include <atomic>


namespace {

const QString kFileName = QStringLiteral("Abgleich.sqlite");

QString newConnectionName()
{
    static std::atomic<quint64> counter{0};
    return QStringLiteral("quarn-syncrecord-%1").arg(++counter);
}

QSqlDatabase databaseOf(const QString &connection)
{
    return QSqlDatabase::database(connection, false);
}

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

QString SyncRecord::serverOf(const QString &host, quint16 port, const QString &user)
{
    return QStringLiteral("%1@%2:%3").arg(user, host.toLower()).arg(port);
}

SyncRecord::SyncRecord(const Pair &pair, const QString &file)
    : m_pair(pair)
    , m_file(file)
    , m_connection(newConnectionName())
{
    if (!open()) {
        setAside();
        if (!open())
            fail(QStringLiteral("die Datei %1 lässt sich nicht anlegen").arg(QDir::toNativeSeparators(m_file)));
    }
}

SyncRecord::~SyncRecord()
{
    commit();
    {
        QSqlDatabase db = databaseOf(m_connection);
        if (db.isValid())
            db.close();
    }
    QSqlDatabase::removeDatabase(m_connection);
}

bool SyncRecord::open()
{
    QDir().mkpath(QFileInfo(m_file).absolutePath());
    {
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
        "SELECT id, server, remote_root, local_root FROM pairs LIMIT 0",
        "SELECT pair, token FROM runs LIMIT 0",
    };
    for (const char *statement : statements) {
        if (!query.exec(QString::fromLatin1(statement)))
            return false;
    }
    return true;
}

void SyncRecord::setAside()
{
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
    m_pairId = -1;
    m_notice = moved ? QStringLiteral("Die Aufzeichnung der letzten Abgleiche war beschädigt und liegt jetzt als %1 "
                                      "beiseite; dieser Vergleich kennt keine Vorgeschichte.")
                           .arg(QDir::toNativeSeparators(aside))
                     : QStringLiteral("Die Aufzeichnung der letzten Abgleiche war beschädigt und wurde neu begonnen; "
                                      "dieser Vergleich kennt keine Vorgeschichte.");
}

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

SyncHistory SyncRecord::read()
{
    SyncHistory history;
    for (int attempt = 0; attempt < 2 && m_usable; ++attempt) {
        QSqlDatabase db = databaseOf(m_connection);
        QSqlQuery query(db);
        query.setForwardOnly(true);
        query.prepare(QStringLiteral("SELECT id FROM pairs WHERE server = ? AND remote_root = ? AND local_root = ?"));
        query.addBindValue(m_pair.server);
        query.addBindValue(m_pair.remoteRoot);
        query.addBindValue(m_pair.localRoot);
        bool ok = query.exec();
        if (ok && query.next()) {
            m_pairId = query.value(0).toLongLong();
            history.known = true;
            QSqlQuery entries(db);
            entries.setForwardOnly(true);
            entries.prepare(QStringLiteral("SELECT path, is_dir, device, inode, size, mtime_ns, remote_size, "
                                           "remote_mtime_ms FROM entries WHERE pair = ?"));
            entries.addBindValue(m_pairId);
            ok = entries.exec();
            while (ok && entries.next()) {
                RecordEntry entry;
                entry.isDir = entries.value(1).toBool();
                if (!entry.isDir) {
                    entry.local.device = quint64(entries.value(2).toLongLong());
                    entry.local.inode = quint64(entries.value(3).toLongLong());
                    entry.local.size = entries.value(4).isNull() ? -1 : entries.value(4).toLongLong();
                    entry.local.mtimeNs = entries.value(5).toLongLong();
                    entry.remoteSize = entries.value(6).isNull() ? -1 : entries.value(6).toLongLong();
                    if (!entries.value(7).isNull())
                        entry.remoteModified = QDateTime::fromMSecsSinceEpoch(entries.value(7).toLongLong(), Qt::UTC);
                }
                history.entries.insert(entries.value(0).toString(), entry);
            }
            ok = ok && entries.lastError().type() == QSqlError::NoError;
            QSqlQuery runs(db);
            runs.setForwardOnly(true);
            runs.prepare(QStringLiteral("SELECT token FROM runs WHERE pair = ? ORDER BY token"));
            runs.addBindValue(m_pairId);
            ok = ok && runs.exec();
            while (ok && runs.next())
                history.unfinishedRuns.append(runs.value(0).toString());
            ok = ok && runs.lastError().type() == QSqlError::NoError;
        }
        if (ok)
            break;
        // A file whose header is sound but whose pages are not shows it only here.
        history = SyncHistory();
        query.clear();
        setAside();
        if (!open())
            fail(QStringLiteral("die Datei %1 lässt sich nicht anlegen").arg(QDir::toNativeSeparators(m_file)));
    }
    history.notice = m_notice;
    return history;
}

bool SyncRecord::ensurePair()
{
    if (m_pairId >= 0)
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

void SyncRecord::put(const QString &path, const RecordEntry &entry)
{
    if (!begin())
        return;
    QSqlQuery query(databaseOf(m_connection));
    query.prepare(QStringLiteral("INSERT OR REPLACE INTO entries (pair, path, is_dir, device, inode, size, mtime_ns, "
                                 "remote_size, remote_mtime_ms) VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?)"));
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
    if (!query.exec())
        fail(query.lastError().text());
}

void SyncRecord::remove(const QString &path)
{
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
    if (!m_inTransaction)
        return;
    m_inTransaction = false;
    QSqlDatabase db = databaseOf(m_connection);
    if (!db.commit())
        fail(db.lastError().text());
}

void SyncRecord::beginRun(const QString &token)
{
    writeRun(QStringLiteral("INSERT OR IGNORE INTO runs (pair, token) VALUES (?, ?)"), token);
}

void SyncRecord::endRun(const QString &token)
{
    writeRun(QStringLiteral("DELETE FROM runs WHERE pair = ? AND token = ?"), token);
}

void SyncRecord::writeRun(const QString &statement, const QString &token)
{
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
