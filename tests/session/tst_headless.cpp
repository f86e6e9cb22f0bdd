// The session and the synchronisation without any window: a program on QCoreApplication, linked
// against session/, sync/ (its dialog aside) and platform/ alone, connects to a real server on
// loopback, lists a directory, uploads a tree with the session's walk and publishes a change with
// the sync engine, as a command line or a build server would.
#include "platform/settings/programdir.h"
#include "session/sessioncontroller.h"
#include "tests/fixtures/ftpservers.h"
#include "tests/sync/syncsteps.h"

#include <QCoreApplication>
#include <QDir>
#include <QEventLoop>
#include <QFile>
#include <QSaveFile>
#include <QTemporaryDir>
#include <QtTest>

namespace {

bool writeFile(const QString &path, const QByteArray &content)
{
    QDir().mkpath(QFileInfo(path).path());
    QFile file(path);
    return file.open(QIODevice::WriteOnly) && file.write(content) == content.size();
}

QByteArray readFile(const QString &path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// The local side of a walk as a program without a window has it: every entry of a directory,
// sub-directories first, as the file list would show them with nothing deselected.
class PlainLocalSide : public LocalSide
{
public:
    QStringList entries(const QString &dir) override
    {
        QStringList result{QStringLiteral("[.]"), QStringLiteral("[..]")};
        for (const QString &name : QDir(dir).entryList(QDir::Dirs | QDir::NoDotAndDotDot, QDir::Name))
            result.append(u'[' + name + u']');
        result += QDir(dir).entryList(QDir::Files, QDir::Name);
        return result;
    }
    void entered(const QString &) override {}
    bool sent(const QString &, const LocalIdentity &) override { return false; }
    void received(const QString &) override {}
};

} // namespace

class TestHeadless : public QObject
{
    Q_OBJECT
private slots:
    void initTestCase();
    void connectListWalkAndSync();

private:
    QTemporaryDir m_programDir;
};

void TestHeadless::initTestCase()
{
    QVERIFY(m_programDir.isValid());
    setProgramDirForTests(m_programDir.path());
}

void TestHeadless::connectListWalkAndSync()
{
    QTemporaryDir serverRoot;
    QTemporaryDir local;
    QVERIFY(serverRoot.isValid() && local.isValid());
    QVERIFY(writeFile(serverRoot.path() + QStringLiteral("/start.txt"), "hallo"));
    PyFtpServer server(serverRoot.path());
    if (!server.start())
        QSKIP(qPrintable(server.errorString()));

    SessionController controller({});
    ConnectionSettings settings;
    settings.host = server.host();
    settings.port = server.port();
    settings.user = server.user();
    settings.password = server.password();
    settings.passive = true;

    // Connect and list: the listing reaches this thread as entries through the reports.
    controller.connectSession(settings);
    const SessionController::JobEnd listed = controller.execute([](RemoteSession &session) { session.changeDir("/"); });
    QVERIFY(!listed.error);
    QCOMPARE(listed.id, 2); // the connect was the first
    const SessionReports::Batch batch = controller.takeReports();
    for (const SessionReports::LogItem &item : batch.log)
        controller.follow(item);
    if (batch.connection)
        controller.follow(*batch.connection);
    QVERIFY(controller.state().connected);
    QVERIFY(batch.remote);
    QCOMPARE(batch.remote->dir, QByteArray("/"));
    bool found = false;
    for (const RemoteEntry &entry : batch.remote->listing) {
        if (entry.name == "start.txt") {
            found = true;
            QCOMPARE(entry.kind, RemoteEntry::Kind::File);
            QCOMPARE(entry.size, qint64(5));
        }
    }
    QVERIFY2(found, "start.txt is not in the listing");

    // The walk: "Upload Dir" of a local tree into the server's directory.
    const QString tree = local.path() + QStringLiteral("/site");
    QVERIFY(writeFile(tree + QStringLiteral("/index.html"), "<p>eins</p>"));
    QVERIFY(writeFile(tree + QStringLiteral("/css/site.css"), "p {}"));
    controller.run(
        [tree](RemoteSession &session) {
            PlainLocalSide side;
            session.uploadTree(tree, side);
        },
        true);
    QCOMPARE(readFile(serverRoot.path() + QStringLiteral("/index.html")), QByteArray("<p>eins</p>"));
    QCOMPARE(readFile(serverRoot.path() + QStringLiteral("/css/site.css")), QByteArray("p {}"));

    // The sync: a page changed locally is published with the session's captured settings.
    QVERIFY(writeFile(tree + QStringLiteral("/index.html"), "<p>zwei, länger</p>"));
    SyncSetup setup;
    setup.direction = SyncDirection::Publish;
    setup.connection = controller.settings();
    setup.localRoot = tree;
    setup.remoteRoot = "/";
    setup.logging = false;
    const Comparison comparison = compareTrees(setup);
    QVERIFY2(comparison.error.isEmpty(), qPrintable(comparison.error));
    setup.machineListing = comparison.machineListing;
    const QList<PlanRow> plan = planOf(setup, comparison);
    QVERIFY(std::any_of(plan.cbegin(), plan.cend(), [](const PlanRow &row) { return row.path == u"index.html" && row.sends(); }));
    SyncRun run(setup, plan, 2);
    QEventLoop loop;
    connect(&run, &SyncRun::finished, &loop, &QEventLoop::quit);
    run.start();
    loop.exec();
    QVERIFY2(run.failures().isEmpty(), qPrintable(run.failures().join(u'\n')));
    QCOMPARE(readFile(serverRoot.path() + QStringLiteral("/index.html")), QByteArray("<p>zwei, länger</p>"));

    controller.quitSession();
    controller.stop();
}

QTEST_GUILESS_MAIN(TestHeadless)
#include "tst_headless.moc"
