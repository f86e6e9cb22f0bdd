// The sync record on its own: what goes in comes out, per pair of roots; forgetting a directory
// forgets what lies below it and nothing beside it; each thread works on a connection of its own.

#include "sync/syncrecord.h"

#include <QFile>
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

QTEST_GUILESS_MAIN(TestSyncRecord)
#include "tst_syncrecord.moc"
