// The sync record on its own: what goes in comes out, per pair of roots; forgetting a directory
// forgets what lies below it and nothing beside it; each thread works on a connection of its own;
// the runs that may have left temporary files are kept per pair until they end.

#include "sync/syncrecord.h"

#include <QFile>
#include <QSqlDatabase>
#include <QSqlError>
#include <QSqlQuery>
#include <QTemporaryDir>
#include <QtTest>

#include <thread>

namespace {

// Exercises SyncRecord against a real database file, reading back through its public calls what
// was put and committed. Before each test function and each data row, init() sets up a new
// temporary directory, so a test starts without a database and builds its own entries. The helper
// here supplies file entries that differ in size alone and leave the server time unset; a test
// adds what else it needs. Entries go in by put(), become visible to other records by commit(),
// and come back from read() keyed by relative path.
RecordEntry fileEntry(qint64 size)
{
    RecordEntry entry;
    // The first number is 2^64 - 6, beyond the signed 64-bit range, and the last needs more than
    // the 53 bits of a double, so storage that narrows either one fails the comparison in
    // roundTrip().
    entry.local = {~quint64(0) - 5, 1234567, size, 1700000000123456789};
    entry.remoteSize = size;
    return entry;
}

} // namespace

class TestSyncRecord : public QObject
{
    Q_OBJECT

private slots:
    void init();
    void roundTrip();
    void removeBelow_data();
    void removeBelow();
    void ownConnectionPerThread();
    void unfinishedRuns();
    void fileWithoutRuns();
    void sameSiteUnderAnotherLogin();
    void updatesAppliedByAnother();

private:
    QString file() const { return m_dir->filePath(QStringLiteral("Abgleich.sqlite")); }
    const SyncRecord::Pair m_pair{QStringLiteral("web@ftp.example.org:21"), "/htdocs", QStringLiteral("/home/web/site")};
    // Replacing the pointer deletes the previous directory with its database; the records are
    // locals of the tests, so none is left open by then.
    std::unique_ptr<QTemporaryDir> m_dir;
};

void TestSyncRecord::init()
{
    m_dir = std::make_unique<QTemporaryDir>();
    QVERIFY(m_dir->isValid());
}

// Every field survives, an unknown server time stays unknown, and another pair (another user,
// another remote root) sees none of it.
void TestSyncRecord::roundTrip()
{
    RecordEntry timed = fileEntry(42);
    timed.remoteModified = QDateTime(QDate(2026, 12, 17), QTime(21, 10, 52), Qt::UTC);
    RecordEntry dir;
    dir.isDir = true;
    {
        // The inner scope destroys this record before the next one opens the file, so the later
        // read cannot be served from this object's memory.
        SyncRecord record(m_pair, file());
        QVERIFY(!record.read().known);
        record.put(QStringLiteral("index.html"), timed);
        record.put(QStringLiteral("Grüße/neu.txt"), fileEntry(0));
        record.put(QStringLiteral("Grüße"), dir);
        record.commit();
    }
    SyncRecord record(m_pair, file());
    const SyncHistory history = record.read();
    QVERIFY(history.known);
    QVERIFY(history.notice.isEmpty());
    QCOMPARE(history.entries.size(), 3);
    const RecordEntry index = history.entries.value(QStringLiteral("index.html"));
    QVERIFY(!index.isDir);
    QVERIFY(index.local == timed.local);
    QCOMPARE(index.remoteSize, 42);
    QCOMPARE(index.remoteModified, timed.remoteModified);
    QVERIFY(!history.entries.value(QStringLiteral("Grüße/neu.txt")).remoteModified.isValid());
    QCOMPARE(history.entries.value(QStringLiteral("Grüße/neu.txt")).local.size, 0);
    QVERIFY(history.entries.value(QStringLiteral("Grüße")).isDir);

    // Each pair differs from m_pair in one part only. The second root lies below "/htdocs", so
    // matching roots by prefix would show up here.
    for (const SyncRecord::Pair &other : {SyncRecord::Pair{QStringLiteral("admin@ftp.example.org:21"), m_pair.remoteRoot, m_pair.localRoot},
                                          SyncRecord::Pair{m_pair.server, "/htdocs/test", m_pair.localRoot}}) {
        SyncRecord elsewhere(other, file());
        QVERIFY(!elsewhere.read().known);
    }
}

void TestSyncRecord::removeBelow_data()
{
    QTest::addColumn<QString>("removed");
    QTest::addColumn<QStringList>("left");
    // The names surround "a/" in sort order: "a b" and "a.txt" fall between "a" and "a/x", and
    // "a0" comes right after everything starting with "a/", as '0' follows '/' in ASCII.
    const QStringList all{QStringLiteral("a"), QStringLiteral("a/x"), QStringLiteral("a/y/z"), QStringLiteral("a0"),
                          QStringLiteral("ab"), QStringLiteral("a b"), QStringLiteral("a.txt"), QStringLiteral("b/a")};
    QTest::newRow("directory") << QStringLiteral("a")
                               << QStringList{QStringLiteral("a b"), QStringLiteral("a.txt"), QStringLiteral("a0"),
                                              QStringLiteral("ab"), QStringLiteral("b/a")};
    // Parent "a" and its other descendant "a/y/z" must stay.
    QTest::newRow("file") << QStringLiteral("a/x")
                          << QStringList{QStringLiteral("a"), QStringLiteral("a b"), QStringLiteral("a.txt"),
                                         QStringLiteral("a/y/z"), QStringLiteral("a0"), QStringLiteral("ab"),
                                         QStringLiteral("b/a")};
    QTest::newRow("not recorded") << QStringLiteral("c") << QStringList(all);
}

void TestSyncRecord::removeBelow()
{
    QFETCH(QString, removed);
    QFETCH(QStringList, left);
    SyncRecord record(m_pair, file());
    // Must match the list in removeBelow_data(), from which the expected rows follow. Even "a" is
    // put as a file entry, so what lies below it is found by path, not by isDir.
    for (const QString &path : {QStringLiteral("a"), QStringLiteral("a/x"), QStringLiteral("a/y/z"), QStringLiteral("a0"),
                                QStringLiteral("ab"), QStringLiteral("a b"), QStringLiteral("a.txt"), QStringLiteral("b/a")})
        record.put(path, fileEntry(1));
    record.commit();
    record.remove(removed);
    record.commit();
    QStringList paths = record.read().entries.keys();
    // Both sides are sorted, so the order of the keys does not matter.
    paths.sort();
    left.sort();
    QCOMPARE(paths, left);
}

// A record made on another thread writes there, through its own connection, while this thread's
// stays usable; each sees the other's commits.
void TestSyncRecord::ownConnectionPerThread()
{
    SyncRecord here(m_pair, file());
    here.put(QStringLiteral("here.txt"), fileEntry(1));
    here.commit();
    QStringList seenThere;
    // Joined, so that its end orders what it wrote before what is read here.
    std::thread thread([&] {
        // Constructed inside the lambda, so it is created, used and destroyed on the new thread
        // while "here" stays open.
        SyncRecord there(m_pair, file());
        seenThere = there.read().entries.keys();
        there.put(QStringLiteral("there.txt"), fileEntry(2));
        there.commit();
    });
    thread.join();
    // Checked after the join because a failing QCOMPARE returns from the function it stands in,
    // which inside the lambda would end only the thread.
    QCOMPARE(seenThere, QStringList{QStringLiteral("here.txt")});
    QStringList paths = here.read().entries.keys();
    paths.sort();
    QCOMPARE(paths, (QStringList{QStringLiteral("here.txt"), QStringLiteral("there.txt")}));
}

// A run begun stays unfinished through a reopening until it ends, for its own pair only.
void TestSyncRecord::unfinishedRuns()
{
    const SyncRecord::Pair other{m_pair.server, "/htdocs/test", m_pair.localRoot};
    {
        SyncRecord record(m_pair, file());
        record.beginRun(QStringLiteral("zz81"));
        record.beginRun(QStringLiteral("a7"));
        SyncRecord elsewhere(other, file());
        elsewhere.beginRun(QStringLiteral("k3x9q"));
    }
    {
        SyncRecord record(m_pair, file());
        const SyncHistory history = record.read();
        QVERIFY(history.notice.isEmpty());
        QCOMPARE(history.unfinishedRuns, (QStringList{QStringLiteral("a7"), QStringLiteral("zz81")}));
        record.endRun(QStringLiteral("zz81"));
        record.endRun(QStringLiteral("never begun"));
    }
    QCOMPARE(SyncRecord(m_pair, file()).read().unfinishedRuns, QStringList{QStringLiteral("a7")});
    QCOMPARE(SyncRecord(other, file()).read().unfinishedRuns, QStringList{QStringLiteral("k3x9q")});
}

// A record written before runs were kept in it keeps its entries and learns runs from then on.
void TestSyncRecord::fileWithoutRuns()
{
    {
        QSqlDatabase db = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), QStringLiteral("old"));
        db.setDatabaseName(file());
        QVERIFY(db.open());
        QSqlQuery query(db);
        for (const char *statement :
             {"CREATE TABLE pairs (id INTEGER PRIMARY KEY, server TEXT NOT NULL, remote_root BLOB NOT NULL, "
              "local_root TEXT NOT NULL, UNIQUE (server, remote_root, local_root))",
              "CREATE TABLE entries (pair INTEGER NOT NULL, path TEXT NOT NULL, is_dir INTEGER NOT NULL, device INTEGER, "
              "inode INTEGER, size INTEGER, mtime_ns INTEGER, remote_size INTEGER, remote_mtime_ms INTEGER, "
              "PRIMARY KEY (pair, path)) WITHOUT ROWID",
              "INSERT INTO pairs VALUES (1, 'web@ftp.example.org:21', CAST('/htdocs' AS BLOB), '/home/web/site')",
              "INSERT INTO entries VALUES (1, 'index.html', 0, 1, 2, 3, 4, 3, NULL)"})
            QVERIFY2(query.exec(QString::fromLatin1(statement)), qPrintable(query.lastError().text()));
        db.close();
    }
    QSqlDatabase::removeDatabase(QStringLiteral("old"));
    {
        SyncRecord record(m_pair, file());
        const SyncHistory history = record.read();
        QVERIFY2(history.notice.isEmpty(), qPrintable(history.notice));
        QCOMPARE(history.entries.keys(), QStringList{QStringLiteral("index.html")});
        QVERIFY(history.unfinishedRuns.isEmpty());
        record.beginRun(QStringLiteral("zz81"));
    }
    const SyncHistory history = SyncRecord(m_pair, file()).read();
    QCOMPARE(history.entries.size(), 1);
    QCOMPARE(history.unfinishedRuns, QStringList{QStringLiteral("zz81")});
}

// The server of a pair is its host alone: the same site under another profile, protocol or user
// is one history, and a record kept per user and port before is read as its history and taken
// over by the first write after that.
// The same local root recorded with another remote root of the host is not used, and said so.
void TestSyncRecord::sameSiteUnderAnotherLogin()
{
    QCOMPARE(SyncRecord::serverOf(QStringLiteral("FTP.Example.org")), QStringLiteral("ftp.example.org"));
    {
        SyncRecord before(SyncRecord::Pair{QStringLiteral("web@ftp.example.org:21"), "/htdocs", QStringLiteral("/home/web/site")},
                          file());
        before.put(QStringLiteral("index.html"), fileEntry(7));
        before.commit();
    }
    const SyncRecord::Pair now{SyncRecord::serverOf(QStringLiteral("ftp.example.org")), "/htdocs",
                               QStringLiteral("/home/web/site")};
    {
        SyncRecord record(now, file());
        const SyncHistory history = record.read();
        QVERIFY(history.known);
        QCOMPARE(history.entries.keys(), QStringList{QStringLiteral("index.html")});
        record.put(QStringLiteral("about.html"), fileEntry(3));
        record.commit();
    }
    QCOMPARE(SyncRecord(now, file()).read().entries.size(), 2);

    SyncRecord other(SyncRecord::Pair{now.server, "/home/web/htdocs", now.localRoot}, file());
    const SyncHistory elsewhere = other.read();
    QVERIFY(!elsewhere.known);
    QVERIFY2(elsewhere.notice.contains(QStringLiteral("/htdocs")) && elsewhere.notice.contains(QStringLiteral("keine Vorgeschichte")),
             qPrintable(elsewhere.notice));
}

// What a comparison found is written by another record than the one that read: reading writes
// nothing, not even the key of before; the updates end the runs, note the paths and take the
// pair over under today's key, also where nothing else is to be noted.
void TestSyncRecord::updatesAppliedByAnother()
{
    const SyncRecord::Pair earlier{QStringLiteral("web@ftp.example.org:21"), "/htdocs", QStringLiteral("/home/web/site")};
    const SyncRecord::Pair now{QStringLiteral("ftp.example.org"), earlier.remoteRoot, earlier.localRoot};
    {
        SyncRecord before(earlier, file());
        before.put(QStringLiteral("index.html"), fileEntry(7));
        before.beginRun(QStringLiteral("zz81"));
    }
    const auto servers = [this] {
        QStringList names;
        {
            QSqlDatabase db = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), QStringLiteral("look"));
            db.setDatabaseName(file());
            if (db.open()) {
                QSqlQuery query(QStringLiteral("SELECT server FROM pairs ORDER BY id"), db);
                while (query.next())
                    names.append(query.value(0).toString());
            }
        }
        QSqlDatabase::removeDatabase(QStringLiteral("look"));
        return names;
    };

    const SyncHistory read = SyncRecord(now, file()).read();
    QVERIFY(read.known && read.earlierKey);
    QCOMPARE(read.entries.keys(), QStringList{QStringLiteral("index.html")});
    QCOMPARE(read.unfinishedRuns, QStringList{QStringLiteral("zz81")});
    QCOMPARE(servers(), QStringList{earlier.server});

    // Nothing to note but the key: taken over all the same; the run stays until an update ends it.
    RecordUpdates key;
    key.takeOverEarlierKey = read.earlierKey;
    SyncRecord(now, file()).apply(key);
    QCOMPARE(servers(), QStringList{now.server});
    SyncHistory history = SyncRecord(now, file()).read();
    QVERIFY(history.known && !history.earlierKey);
    QCOMPARE(history.unfinishedRuns, QStringList{QStringLiteral("zz81")});

    RecordUpdates updates;
    updates.noted.insert(QStringLiteral("about.html"), fileEntry(3));
    updates.finishedRuns.append(QStringLiteral("zz81"));
    SyncRecord(now, file()).apply(updates);
    history = SyncRecord(now, file()).read();
    QCOMPARE(history.unfinishedRuns, QStringList());
    QStringList paths = history.entries.keys();
    paths.sort();
    QCOMPARE(paths, (QStringList{QStringLiteral("about.html"), QStringLiteral("index.html")}));
    QCOMPARE(servers(), QStringList{now.server});
}

QTEST_GUILESS_MAIN(TestSyncRecord)
#include "tst_syncrecord.moc"
