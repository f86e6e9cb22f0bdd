// The sync record when the program is killed in the middle of a run (SIGKILL, no chance to
// clean up), publishing and fetching: what arrived and was recorded is not sent again, nothing
// is lost, the temporary file of the file in flight is offered for removal (the record keeps the
// killed run until then), and the record stays readable. Against pyftpdlib behind a relay that
// caps the rate, so that the big file is still on its way when the kill comes.

#include "platform/settings/programdir.h"
#include "tests/fixtures/ftpservers.h"
#include "tests/fixtures/treefiles.h"
#include "tests/sync/syncsteps.h"

#include <QDirIterator>
#include <QProcess>
#include <QSignalSpy>
#include <QSqlDatabase>
#include <QSqlQuery>
#include <QTemporaryDir>
#include <QtTest>

#include <algorithm>
#include <memory>

namespace {

constexpr int kTimeout = 180000;
// Per connection and direction: the big file takes many seconds, a small one milliseconds.
constexpr qint64 kRate = 512 * 1024;
constexpr int kBigSize = 4 * 1024 * 1024;
const QString kBig = QStringLiteral("0big.bin"); // first in path order: the first file taken

// The temporary files below dir (relative paths).
QStringList partFiles(const QString &dir)
{
    QStringList parts;
    QDirIterator it(dir, QDir::Files | QDir::Hidden, QDirIterator::Subdirectories);
    while (it.hasNext()) {
        it.next();
        if (isPartName(it.fileName()))
            parts.append(QDir(dir).relativeFilePath(it.filePath()));
    }
    parts.sort();
    return parts;
}

// SQLite's own look at every page of the file.
QString integrityOf(const QString &file)
{
    const QString name = QStringLiteral("integrity");
    QString result;
    {
        QSqlDatabase db = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), name);
        db.setDatabaseName(file);
        db.setConnectOptions(QStringLiteral("QSQLITE_OPEN_READONLY"));
        if (db.open()) {
            QSqlQuery query(db);
            result = query.exec(QStringLiteral("PRAGMA integrity_check")) && query.next() ? query.value(0).toString()
                                                                                         : QStringLiteral("no answer");
        } else {
            result = QStringLiteral("cannot open");
        }
    }
    QSqlDatabase::removeDatabase(name);
    return result;
}

} // namespace

class TestSyncRecordKill : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void init();
    void killedRuns_data();
    void killedRuns();

private:
    // Starts the run in a process of its own and kills it once `done` files are in the record
    // and, with `bigInFlight`, the big file is partly on the target side. The lines it gave.
    void runAndKill(int done, bool bigInFlight, QStringList *lines);
    // After a kill: the record is sound, holds at least `told` more files than `before`, each
    // of them alike on both sides and not offered again; the temporary files on the target side
    // are offered for removal, and nothing asks the user. The plan in `plan`.
    void checkAfterKill(const SyncHistory &before, int told, QList<PlanRow> *plan);
    SyncHistory history();
    static int filesIn(const SyncHistory &history);
    bool publishing() const { return m_setup.direction == SyncDirection::Publish; }
    QString sourceDir() const { return publishing() ? m_local->path() : m_remoteDir; }
    QString targetDir() const { return publishing() ? m_remoteDir : m_local->path(); }

    QTemporaryDir m_program;
    QTemporaryDir m_serverRoot;
    std::unique_ptr<PyFtpServer> m_server;
    std::unique_ptr<QTemporaryDir> m_local;
    QString m_remoteDir;
    SyncSetup m_setup;
    int m_case = 0;
};

void TestSyncRecordKill::initTestCase()
{
    QLoggingCategory::setFilterRules(QStringLiteral("quarn.protocol.debug=false"));
    QVERIFY(m_program.isValid() && m_serverRoot.isValid());
    setProgramDirForTests(m_program.path());
    m_server = std::make_unique<PyFtpServer>(m_serverRoot.path());
    RelayOptions relay;
    relay.rate = kRate;
    m_server->setRelay(relay);
    QVERIFY2(m_server->start(), qPrintable(m_server->errorString()));
}

void TestSyncRecordKill::init()
{
    // A pair of roots of its own for each case, in the one record file.
    ++m_case;
    m_local = std::make_unique<QTemporaryDir>();
    QVERIFY(m_local->isValid());
    const QString site = QStringLiteral("site%1").arg(m_case);
    m_remoteDir = m_serverRoot.filePath(site);
    QVERIFY(QDir().mkpath(m_remoteDir));

    m_setup = SyncSetup();
    m_setup.connection.host = m_server->host();
    m_setup.connection.port = m_server->port();
    m_setup.connection.user = m_server->user();
    m_setup.connection.password = m_server->password();
    m_setup.connection.passive = true;
    m_setup.localRoot = m_local->path();
    m_setup.remoteRoot = '/' + site.toUtf8();
    m_setup.logging = false;
}

int TestSyncRecordKill::filesIn(const SyncHistory &history)
{
    int files = 0;
    for (const RecordEntry &entry : history.entries)
        files += entry.isDir ? 0 : 1;
    return files;
}

SyncHistory TestSyncRecordKill::history()
{
    return openRecord(m_setup)->read();
}

void TestSyncRecordKill::runAndKill(int done, bool bigInFlight, QStringList *lines)
{
    QProcess sync;
    sync.setProgram(QStringLiteral(QUARN_SYNCPROCESS));
    sync.setArguments({publishing() ? QStringLiteral("publish") : QStringLiteral("fetch"), m_program.path(),
                       m_setup.connection.host, QString::number(m_setup.connection.port), m_setup.connection.user,
                       QString::fromUtf8(m_setup.remoteRoot), m_setup.localRoot, QStringLiteral("2")});
    sync.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    const auto readLines = [&sync, lines] {
        while (sync.canReadLine())
            lines->append(QString::fromUtf8(sync.readLine()).trimmed());
    };
    connect(&sync, &QProcess::readyReadStandardOutput, &sync, readLines);
    sync.start();
    QVERIFY2(sync.waitForStarted(), qPrintable(sync.errorString()));
    sync.write(m_setup.connection.password.toUtf8() + '\n');
    sync.closeWriteChannel();

    const auto bigPartlyThere = [this] {
        for (const QString &part : partFiles(targetDir())) {
            const qint64 size = QFileInfo(targetDir() + QLatin1Char('/') + part).size();
            if (part.startsWith(QLatin1Char('.') + kBig) && size > 0 && size < kBigSize)
                return true;
        }
        return false;
    };
    const auto due = [&] {
        return lines->filter(QStringLiteral("fertig ")).size() >= done && (!bigInFlight || bigPartlyThere());
    };
    QTRY_VERIFY_WITH_TIMEOUT(due() || sync.state() == QProcess::NotRunning, kTimeout);
    QVERIFY2(sync.state() == QProcess::Running, qPrintable(lines->join(u'\n')));
    sync.kill();
    QVERIFY(sync.waitForFinished(kTimeout));
    QCOMPARE(sync.exitStatus(), QProcess::CrashExit);
    // Every line it wrote before it died counts: each came after its commit.
    readLines();
}

void TestSyncRecordKill::checkAfterKill(const SyncHistory &before, int told, QList<PlanRow> *plan)
{
    const QString file = m_program.filePath(QStringLiteral("Abgleich.sqlite"));
    QCOMPARE(integrityOf(file), QStringLiteral("ok"));
    const SyncHistory recorded = history();
    QVERIFY2(recorded.known && recorded.notice.isEmpty(), qPrintable(recorded.notice));
    QVERIFY2(filesIn(recorded) >= filesIn(before) + told,
             qPrintable(QStringLiteral("%1 files recorded before, %2 told, %3 now")
                            .arg(filesIn(before)).arg(told).arg(filesIn(recorded))));

    const QStringList partsBefore = partFiles(targetDir());
    if (publishing()) {
        // The killed runs never ended: the record has them, for a server whose listing hides
        // their temporary files.
        for (const QString &part : partsBefore)
            QVERIFY2(recorded.unfinishedRuns.contains(partToken(QFileInfo(part).fileName())), qPrintable(part));
    }
    const Comparison comparison = compareTrees(m_setup);
    QVERIFY2(comparison.error.isEmpty(), qPrintable(comparison.error));
    m_setup.machineListing = comparison.machineListing;
    *plan = planOf(m_setup, comparison);
    const PlanRow::Action removal = publishing() ? PlanRow::RemoveRemoteLeftover : PlanRow::RemoveLocalLeftover;
    QSet<QString> offered;
    QStringList removals;
    for (const PlanRow &row : std::as_const(*plan)) {
        offered.insert(row.path);
        if (row.action == removal)
            removals.append(row.path);
        QVERIFY2(row.checked && !row.conflict, qPrintable(row.path + QStringLiteral(": ") + row.reason));
    }
    for (auto it = recorded.entries.cbegin(); it != recorded.entries.cend(); ++it) {
        if (it->isDir)
            continue;
        QVERIFY2(readFile(m_remoteDir + QLatin1Char('/') + it.key()) == readFile(m_local->filePath(it.key())),
                 qPrintable(it.key()));
        QVERIFY2(!offered.contains(it.key()), qPrintable(it.key()));
    }
    // Every temporary file on the target side before the comparison is offered for removal (and
    // nothing else: the rows name temporary files the walk saw).
    for (const QString &part : partsBefore)
        QVERIFY2(removals.contains(part), qPrintable(part));
    for (const QString &path : std::as_const(removals))
        QVERIFY2(partFiles(targetDir()).contains(path), qPrintable(path));
}

void TestSyncRecordKill::killedRuns_data()
{
    QTest::addColumn<bool>("publish");
    QTest::newRow("publish") << true;
    QTest::newRow("fetch") << false;
}

// Killed once while the big file is on its way and several small ones are done, then once more
// in the next run as soon as its first file is recorded; the run after that completes the other
// side.
void TestSyncRecordKill::killedRuns()
{
    QFETCH(bool, publish);
    m_setup.direction = publish ? SyncDirection::Publish : SyncDirection::Fetch;
    QVERIFY(writeFile(sourceDir() + QLatin1Char('/') + kBig, bytes(kBigSize, 0)));
    for (int i = 0; i < 240; ++i)
        QVERIFY(writeFile(sourceDir() + QStringLiteral("/dir%1/seite%2.html").arg(i % 4).arg(i),
                          bytes(1000 + (i * 37) % 3000, i)));

    struct Kill
    {
        int done;
        bool bigInFlight;
    };
    QList<PlanRow> plan; // after the last kill
    for (const Kill kill : {Kill{10, true}, Kill{1, false}}) {
        const SyncHistory before = history();
        QStringList lines;
        runAndKill(kill.done, kill.bigInFlight, &lines);
        if (QTest::currentTestFailed())
            return;
        checkAfterKill(before, int(lines.filter(QStringLiteral("fertig ")).size()), &plan);
        if (QTest::currentTestFailed())
            return;
        if (kill.bigInFlight) {
            // The kill came while the big file was on its way: its rest was there to remove.
            QVERIFY(std::any_of(plan.cbegin(), plan.cend(), [](const PlanRow &row) {
                return row.removesLeftover() && row.path.startsWith(QLatin1Char('.') + kBig);
            }));
        }
    }

    if (!plan.isEmpty()) {
        SyncRun run(m_setup, plan, 2);
        QSignalSpy finished(&run, &SyncRun::finished);
        run.start();
        QTRY_COMPARE_WITH_TIMEOUT(finished.count(), 1, kTimeout);
        QVERIFY2(run.failures().isEmpty(), qPrintable(run.failures().join(u'\n')));
    }
    QCOMPARE(treeOf(targetDir()), treeOf(sourceDir()));
    const Comparison third = compareTrees(m_setup);
    QVERIFY2(third.error.isEmpty(), qPrintable(third.error));
    for (const PlanRow &row : planOf(m_setup, third))
        QFAIL(qPrintable(QStringLiteral("offered again: ") + row.path + QStringLiteral(": ") + row.reason));
    // Their rests gone, the killed runs are finished in the record.
    QCOMPARE(history().unfinishedRuns, QStringList());
}

QTEST_GUILESS_MAIN(TestSyncRecordKill)
#include "tst_syncrecordkill.moc"
