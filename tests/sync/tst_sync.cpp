// The synchronisation "Abgleich": the dialog driven offscreen against pyftpdlib (MLSD) and
// vsftpd (LIST and MDTM), in passive and active mode.

#include "../app/tst_session_fixture.h"
#include "platform/error.h"
#include "platform/files/fileattributes.h"
#include "platform/ftp/ftpclient.h"
#include "platform/remote/remoteconnection.h"
#include "platform/settings/programdir.h"
#include "sync/blocklist.h"
#include "sync/syncdialog.h"
#include "tests/fixtures/permissions.h"
#include "tests/fixtures/ftpservers.h"
#include "tests/fixtures/scriptedserver.h"
#include "tests/fixtures/treefiles.h"

#include <QButtonGroup>
#include <QCheckBox>
#include <QCryptographicHash>
#include <QDirIterator>
#include <QLabel>
#include <QListWidget>
#include <QProgressBar>
#include <QPushButton>
#include <QSignalSpy>
#include <QSslCertificate>
#include <QSpinBox>
#include <QSqlDatabase>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTemporaryDir>
#include <QThread>
#include <QtTest>

#include <atomic>
#include <map>
#include <memory>

#include <sys/stat.h>

namespace {

constexpr int kRunTimeout = 120000;

ConnectionSettings connectionTo(const QString &host, quint16 port, const QString &user, const QString &password,
                                    bool passive)
{
    ConnectionSettings connection;
    connection.host = host;
    connection.port = port;
    connection.user = user;
    connection.password = password;
    connection.passive = passive;
    return connection;
}

bool setAnHourAgo(const QString &path)
{
    QFile file(path);
    return file.open(QIODevice::ReadWrite)
        && file.setFileTime(QDateTime::currentDateTimeUtc().addSecs(-3600), QFileDevice::FileModificationTime);
}

// A time of long ago, some hours before a fixed moment: older than anything the test writes
// now, and `hours` apart from one another, whatever the clock says.
bool setHoursAgo(const QString &path, int hours)
{
    QFile file(path);
    const QDateTime moment(QDate(2020, 6, 1), QTime(12, 0), Qt::UTC);
    return file.open(QIODevice::ReadWrite) && file.setFileTime(moment.addSecs(-3600 * hours), QFileDevice::FileModificationTime);
}

// The file at `path` gets the modification time of the file at `model`.
bool sameTimeAs(const QString &path, const QString &model)
{
    QFile file(path);
    return file.open(QIODevice::ReadWrite)
        && file.setFileTime(QFileInfo(model).lastModified(), QFileDevice::FileModificationTime);
}

bool isArchived(const QString &path)
{
    const int attributes = fileGetAttr(path);
    return attributes >= 0 && !(attributes & faArchive);
}

QStringList planLines(const PlanModel *model)
{
    QStringList lines;
    for (const PlanRow &row : model->rows())
        lines.append(actionText(row.action) + QLatin1Char(' ') + row.path);
    lines.sort(Qt::CaseInsensitive);
    return lines;
}

// A man in the middle on 127.0.0.1, on a thread of its own: every connection made to its port
// goes on to the port it points at when the connection comes, byte for byte.
class Relay
{
public:
    Relay()
    {
        m_thread.start();
        m_root->moveToThread(&m_thread);
        QMetaObject::invokeMethod(m_root, [this] { listen(); }, Qt::BlockingQueuedConnection);
    }
    ~Relay()
    {
        QMetaObject::invokeMethod(m_root, [this] { delete m_root; }, Qt::BlockingQueuedConnection);
        m_thread.quit();
        m_thread.wait();
    }
    QString host() const { return QStringLiteral("127.0.0.1"); }
    quint16 port() const { return m_port; }
    void pointAt(quint16 port) { m_target = port; }

private:
    void listen()
    {
        auto *server = new QTcpServer(m_root);
        if (!server->listen(QHostAddress::LocalHost))
            return;
        m_port = server->serverPort();
        QObject::connect(server, &QTcpServer::newConnection, server, [this, server] {
            while (QTcpSocket *near = server->nextPendingConnection()) {
                near->setParent(m_root);
                auto *far = new QTcpSocket(m_root);
                pipe(near, far);
                pipe(far, near);
                far->connectToHost(QHostAddress::LocalHost, m_target);
            }
        });
    }
    static void pipe(QTcpSocket *from, QTcpSocket *to)
    {
        QObject::connect(from, &QIODevice::readyRead, to, [from, to] { to->write(from->readAll()); });
        QObject::connect(from, &QAbstractSocket::errorOccurred, to, [to] { to->disconnectFromHost(); });
        QObject::connect(from, &QAbstractSocket::disconnected, from, &QObject::deleteLater);
    }

    QThread m_thread;
    QObject *m_root = new QObject;
    std::atomic<quint16> m_port{0};
    std::atomic<quint16> m_target{0};
};

} // namespace

class TestSync : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void init();
    void cleanup();

    void publish_data() { serverRows(); }
    void publish();
    void fetch_data() { serverRows(); }
    void fetch();
    void cancelInTheMiddle_data() { serverRows(); }
    void cancelInTheMiddle();
    void cancelStopsDeletions();
    void refusedFile();
    void listingRefusedDuringRun_data();
    void listingRefusedDuringRun();
    void pipeliningSwitchedOff_data();
    void pipeliningSwitchedOff();
    void lostConnection_data();
    void lostConnection();
    void lostConnectionDuringDeletion();
    void storeCutShort_data();
    void storeCutShort();
    void lostConnectionDuringRename_data();
    void lostConnectionDuringRename();
    void renameOverRefused();
    void secondRenameRefused();
    void temporaryNamesPerRun();
    void cutUploadNotPublished();
    void leftoversRemoved_data() { serverRows(); }
    void leftoversRemoved();
    void leftoversOfUnfinishedRun_data() { serverRows(); }
    void leftoversOfUnfinishedRun();
    void hiddenNamesRefused_data();
    void hiddenNamesRefused();
    void changedSinceCompare_data() { serverRows(); }
    void changedSinceCompare();
    void deletesOnlyListed_data() { serverRows(); }
    void deletesOnlyListed();
    void linksAndUnknownEntries_data() { serverRows(); }
    void linksAndUnknownEntries();
    void tooDeep_data() { serverRows(); }
    void tooDeep();
    void blockListPatterns();
    void overTls();
    void sessionEncryption_data();
    void sessionEncryption();
    void window();
    void oneAtATime();
    void windowShowsTheResult();
    void closingTheWindow();

    void localWorkNotFetchedOver_data() { serverRows(); }
    void localWorkNotFetchedOver();
    void serverChangeNotPublishedOver_data() { serverRows(); }
    void serverChangeNotPublishedOver();
    void publishThenFetchPlansNothing_data() { serverRows(); }
    void publishThenFetchPlansNothing();
    void recordSurvivesCancelledRun_data() { serverRows(); }
    void recordSurvivesCancelledRun();
    void damagedRecord();
    void bothWays_data() { serverRows(); }
    void bothWays();
    void runUsesTheComparisonsLogins_data();
    void runUsesTheComparisonsLogins();
    void walkOverSeveralConnections_data();
    void walkOverSeveralConnections();
    void handedOverConnectionLost();
    void unreadableServerDirectory_data();
    void unreadableServerDirectory();
    void unreadableLocalDirectory_data() { serverRows(); }
    void unreadableLocalDirectory();
    void serverEditWithoutHistory_data() { serverRows(); }
    void serverEditWithoutHistory();
    void sameSizeServerEdit_data() { serverRows(); }
    void sameSizeServerEdit();
    void agreedAfterComparison_data() { serverRows(); }
    void agreedAfterComparison();
    void recordWrittenByTheTaker();
    void kindChanges_data() { serverRows(); }
    void kindChanges();
    void recordAfterUploadDir();
    void recordAfterCopyAll();
    void workersWaitAsLongAsTheSession_data();
    void workersWaitAsLongAsTheSession();
    void unreadableOverMachineListing_data();
    void unreadableOverMachineListing();

private:
    void serverRows();
    // Starts the server of the current row; the remote root is empty and belongs to this test.
    void startServer();
    SyncSetup setupOf(SyncDirection direction) const;
    std::unique_ptr<SyncDialog> openDialog(SyncDirection direction);
    static void compare(SyncDialog &dialog);
    static void run(SyncDialog &dialog);
    // "reason" per path, with "[ ]" before the reason of an unticked row and "!" for a conflict.
    static QMap<QString, QString> planReasons(const PlanModel *model);
    QString local(const QString &relative) const { return m_local->filePath(relative); }
    QString remote(const QString &relative) const { return m_remoteDir + QLatin1Char('/') + relative; }
    // A file on the server's side, in directories the server may write to (vsftpd writes as a
    // user of its own).
    bool writeRemote(const QString &relative, const QByteArray &content) const
    {
        if (!writeFile(remote(relative), content))
            return false;
        for (QString dir = QFileInfo(remote(relative)).path(); dir.startsWith(m_remoteDir + QLatin1Char('/'));
             dir = QFileInfo(dir).path())
            QFile::setPermissions(dir, QFileDevice::Permissions(0x7777));
        return true;
    }

    std::unique_ptr<QTemporaryDir> m_program;
    std::unique_ptr<QTemporaryDir> m_local;
    std::unique_ptr<QTemporaryDir> m_pyRoot;
    std::unique_ptr<PyFtpServer> m_py;
    std::unique_ptr<VsftpdServer> m_vsftpd;
    QString m_remoteDir;    // the remote root on the local disk
    QByteArray m_remoteRoot; // the remote root as the server names it
    ConnectionSettings m_connection;
    QStringList m_log;
    int m_case = 0;
};

void TestSync::initTestCase()
{
    QLoggingCategory::setFilterRules(QStringLiteral("quarn.protocol.debug=false"));
}

void TestSync::serverRows()
{
    QTest::addColumn<bool>("vsftpd");
    QTest::addColumn<bool>("passive");
    QTest::newRow("pyftpdlib passive") << false << true;
    QTest::newRow("pyftpdlib active") << false << false;
    QTest::newRow("vsftpd passive") << true << true;
    QTest::newRow("vsftpd active") << true << false;
}

void TestSync::init()
{
    m_program = std::make_unique<QTemporaryDir>();
    m_local = std::make_unique<QTemporaryDir>();
    QVERIFY(m_program->isValid() && m_local->isValid());
    setProgramDirForTests(m_program->path());
    m_log.clear();
    ++m_case;
}

void TestSync::cleanup()
{
    m_py.reset();
    m_pyRoot.reset();
}

void TestSync::startServer()
{
    const bool vsftpd = QTest::currentDataTag() && QTest::currentTestFunction()
        && QByteArray(QTest::currentDataTag()).startsWith("vsftpd");
    const bool passive = !QTest::currentDataTag() || !QByteArray(QTest::currentDataTag()).endsWith("active");
    const QString caseDir = QStringLiteral("case%1").arg(m_case);
    if (vsftpd) {
        if (!m_vsftpd) {
            m_vsftpd = std::make_unique<VsftpdServer>();
            if (!m_vsftpd->start()) {
                const QString why = m_vsftpd->errorString();
                m_vsftpd.reset();
                QSKIP(qPrintable(why));
            }
        }
        m_remoteDir = m_vsftpd->filesDir() + QLatin1Char('/') + caseDir;
        QVERIFY(QDir().mkpath(m_remoteDir));
        QVERIFY(QFile::setPermissions(m_remoteDir, QFileDevice::Permissions(0x7777)));
        m_remoteRoot = (m_vsftpd->remoteFilesDir() + QLatin1Char('/') + caseDir).toUtf8();
        m_connection = connectionTo(m_vsftpd->host(), m_vsftpd->port(), m_vsftpd->user(), m_vsftpd->password(), passive);
    } else {
        m_pyRoot = std::make_unique<QTemporaryDir>();
        m_py = std::make_unique<PyFtpServer>(m_pyRoot->path());
        QVERIFY2(m_py->start(), qPrintable(m_py->errorString()));
        m_remoteDir = m_pyRoot->filePath(caseDir);
        QVERIFY(QDir().mkpath(m_remoteDir));
        m_remoteRoot = QByteArray("/") + caseDir.toUtf8();
        m_connection = connectionTo(m_py->host(), m_py->port(), m_py->user(), m_py->password(), passive);
    }
}

SyncSetup TestSync::setupOf(SyncDirection direction) const
{
    SyncSetup setup;
    setup.direction = direction;
    setup.connection = m_connection;
    setup.localRoot = m_local->path();
    setup.remoteRoot = m_remoteRoot;
    return setup;
}

std::unique_ptr<SyncDialog> TestSync::openDialog(SyncDirection direction)
{
    auto dialog = std::make_unique<SyncDialog>(setupOf(direction));
    connect(dialog.get(), &SyncDialog::logLine, this, [this](const QString &line) { m_log.append(line); });
    compare(*dialog);
    return dialog;
}

void TestSync::compare(SyncDialog &dialog)
{
    QSignalSpy compared(&dialog, &SyncDialog::compared);
    dialog.compare();
    QTRY_COMPARE_WITH_TIMEOUT(compared.count(), 1, kRunTimeout);
    QVERIFY2(!dialog.summaryLabel->text().startsWith(QLatin1String("Vergleich fehlgeschlagen")),
             qPrintable(dialog.summaryLabel->text()));
    QVERIFY(!dialog.isBusy());
}

void TestSync::run(SyncDialog &dialog)
{
    QSignalSpy finished(&dialog, &SyncDialog::finished);
    QSignalSpy busy(&dialog, &SyncDialog::busyChanged);
    QVERIFY(dialog.startButton->isEnabled());
    dialog.startButton->click();
    QTRY_COMPARE_WITH_TIMEOUT(finished.count(), 1, kRunTimeout);
    QCOMPARE(busy.count(), 2); // on, then off again
    QCOMPARE(busy.at(1).at(0).toBool(), false);
}

// A fresh tree goes up byte for byte and its marks are cleared; a second run has nothing to do;
// one changed and one deleted file give one upload, and the deletion only when asked.
void TestSync::publish()
{
    startServer();
    QVERIFY(writeFile(local(QStringLiteral("index.html")), "<html>start</html>"));
    QVERIFY(writeFile(local(QStringLiteral("sub dir/Grüße für alle.txt")), "umlauts and blanks"));
    QVERIFY(writeFile(local(QStringLiteral("sub dir/deeper/data.bin")), bytes(300000, 3)));
    QVERIFY(writeFile(local(QStringLiteral("img/logo.png")), bytes(5000, 9)));
    QVERIFY(writeFile(local(QStringLiteral("old.txt")), "to be deleted"));
    QVERIFY(QDir().mkpath(local(QStringLiteral("empty"))));
    QVERIFY(writeFile(local(QStringLiteral(".hidden")), "never sent"));

    auto dialog = openDialog(SyncDirection::Publish);
    QCOMPARE(planLines(dialog->planModel),
             (QStringList{QStringLiteral("hochladen img/logo.png"), QStringLiteral("hochladen index.html"),
                          QStringLiteral("hochladen old.txt"), QStringLiteral("hochladen sub dir/deeper/data.bin"),
                          QStringLiteral("hochladen sub dir/Grüße für alle.txt"), QStringLiteral("Ordner anlegen empty"),
                          QStringLiteral("Ordner anlegen img"), QStringLiteral("Ordner anlegen sub dir"),
                          QStringLiteral("Ordner anlegen sub dir/deeper")}));
    QVERIFY(dialog->summaryLabel->text().startsWith(QStringLiteral("5 Dateien hochladen")));
    run(*dialog);
    QVERIFY2(dialog->errorList->count() == 0, qPrintable(dialog->errorList->count() ? dialog->errorList->item(0)->text() : QString()));
    QVERIFY(dialog->summaryLabel->text().startsWith(QStringLiteral("Fertig: 5 von 5 Dateien")));

    QMap<QString, QByteArray> expected = treeOf(m_local->path());
    expected.remove(QStringLiteral(".hidden"));
    QCOMPARE(treeOf(m_remoteDir), expected);
    for (const QString &file : {QStringLiteral("index.html"), QStringLiteral("sub dir/Grüße für alle.txt"),
                                QStringLiteral("sub dir/deeper/data.bin"), QStringLiteral("old.txt")})
        QVERIFY2(isArchived(local(file)), qPrintable(file));

    // Each connection's lines carry its number; the password never shows.
    QVERIFY(m_log.filter(QRegularExpression(QStringLiteral("^\\[\\d\\] Gesendet: STOR "))).size() >= 5);
    if (m_py) // vsftpd lets the anonymous user in without a password
        QVERIFY(!m_log.filter(QStringLiteral("Gesendet: pass ***<EOL>"), Qt::CaseInsensitive).isEmpty());
    QVERIFY(m_log.filter(m_connection.password).isEmpty());

    dialog = openDialog(SyncDirection::Publish);
    QCOMPARE(planLines(dialog->planModel), QStringList());
    QCOMPARE(dialog->summaryLabel->text(), QStringLiteral("Nichts zu tun: beide Seiten sind gleich."));
    QVERIFY(!dialog->startButton->isEnabled());

    // Same size, new content: only the archive mark tells.
    QVERIFY(writeFile(local(QStringLiteral("index.html")), "<html>again</html>"));
    QVERIFY(QFile::remove(local(QStringLiteral("old.txt"))));
    dialog = openDialog(SyncDirection::Publish);
    QCOMPARE(planLines(dialog->planModel), QStringList{QStringLiteral("hochladen index.html")});
    QCOMPARE(dialog->planModel->rows().at(0).reason, QStringLiteral("seit dem letzten Hochladen geändert"));
    dialog->deleteBox->setChecked(true);
    QCOMPARE(planLines(dialog->planModel),
             (QStringList{QStringLiteral("auf dem Server löschen old.txt"), QStringLiteral("hochladen index.html")}));
    run(*dialog);
    QCOMPARE(dialog->errorList->count(), 0);
    expected = treeOf(m_local->path());
    expected.remove(QStringLiteral(".hidden"));
    QCOMPARE(treeOf(m_remoteDir), expected);
}

// A remote tree comes down byte for byte; fetching again has nothing to do.
void TestSync::fetch()
{
    startServer();
    QVERIFY(writeRemote(QStringLiteral("index.html"), "<html>server</html>"));
    QVERIFY(writeRemote(QStringLiteral("Ordner mit Blank/Übersicht.txt"), "umlauts"));
    QVERIFY(writeRemote(QStringLiteral("a/b/c.bin"), bytes(200000, 5)));
    QVERIFY(writeFile(local(QStringLiteral("stale.txt")), "only here"));

    auto dialog = openDialog(SyncDirection::Fetch);
    QCOMPARE(planLines(dialog->planModel),
             (QStringList{QStringLiteral("herunterladen a/b/c.bin"), QStringLiteral("herunterladen index.html"),
                          QStringLiteral("herunterladen Ordner mit Blank/Übersicht.txt"),
                          QStringLiteral("lokal Ordner anlegen a"), QStringLiteral("lokal Ordner anlegen a/b"),
                          QStringLiteral("lokal Ordner anlegen Ordner mit Blank")}));
    run(*dialog);
    QCOMPARE(dialog->errorList->count(), 0);
    QMap<QString, QByteArray> expected = treeOf(m_remoteDir);
    expected.insert(QStringLiteral("stale.txt"), "only here");
    QCOMPARE(treeOf(m_local->path()), expected);
    // A fetched file is the server's copy: it counts as uploaded, so publishing sends it not back.
    QVERIFY(isArchived(local(QStringLiteral("a/b/c.bin"))));
    QVERIFY(!isArchived(local(QStringLiteral("stale.txt"))));

    dialog = openDialog(SyncDirection::Fetch);
    QCOMPARE(planLines(dialog->planModel), QStringList());
    dialog->deleteBox->setChecked(true);
    QCOMPARE(planLines(dialog->planModel), QStringList{QStringLiteral("lokal löschen stale.txt")});
}

// "Abbrechen" in the middle: no temporary file stays, no target is cut short, and the next run
// sends the rest.
void TestSync::cancelInTheMiddle()
{
    startServer();
    const QByteArray old = "the old version";
    for (int i = 0; i < 12; ++i) {
        const QString name = QStringLiteral("dir%1/file%2.bin").arg(i % 3).arg(i);
        QVERIFY(writeFile(local(name), bytes(3 * 1024 * 1024, char(i))));
        // The old version is of long ago: written now, a second boundary between the two writes
        // would make it the newer copy, which the plan rightly refuses to overwrite.
        if (i % 2 == 0)
            QVERIFY(writeRemote(name, old) && setHoursAgo(remote(name), 1));
    }
    auto dialog = openDialog(SyncDirection::Publish);
    dialog->connectionsBox->setValue(2);
    // Cancel as soon as the first bytes have gone.
    connect(dialog->progressBar, &QProgressBar::valueChanged, dialog.get(), [&dialog](int value) {
        if (value > 0 && dialog->cancelButton->text() == QLatin1String("Abbrechen"))
            dialog->cancelButton->click();
    });
    run(*dialog);
    QVERIFY2(dialog->summaryLabel->text().startsWith(QLatin1String("Abgebrochen")), qPrintable(dialog->summaryLabel->text()));
    QCOMPARE(dialog->errorList->count(), 0);
    const QMap<QString, QByteArray> local = treeOf(m_local->path());
    const QMap<QString, QByteArray> server = treeOf(m_remoteDir);
    for (auto it = server.cbegin(); it != server.cend(); ++it) {
        // The protocol tells how a temporary file stayed (a rare case so far).
        QVERIFY2(!it.key().contains(QLatin1String(".quarn-part")), qPrintable(it.key() + u'\n' + m_log.join(u'\n')));
        if (!it.key().endsWith(QLatin1Char('/')))
            QVERIFY2(it.value() == local.value(it.key()) || it.value() == contentKey(old), qPrintable(it.key()));
    }
    for (auto it = local.cbegin(); it != local.cend(); ++it) {
        if (!it.key().endsWith(QLatin1Char('/')))
            QCOMPARE(isArchived(m_local->filePath(it.key())), server.value(it.key()) == it.value());
    }

    // On a fast loopback server every file may have gone before the cancel reached the workers;
    // then the second plan has nothing left to do. pyftpdlib in active mode now and then never
    // opens a data connection and answers "421" after a while: a file that fails so twice is
    // sent by the run after.
    QStringList errors;
    for (int attempt = 0; attempt < 3; ++attempt) {
        dialog = openDialog(SyncDirection::Publish);
        if (!dialog->startButton->isEnabled()) {
            QCOMPARE(dialog->summaryLabel->text(), QStringLiteral("Nichts zu tun: beide Seiten sind gleich."));
            break;
        }
        run(*dialog);
        if (dialog->errorList->count() == 0)
            break;
        for (int i = 0; i < dialog->errorList->count(); ++i)
            errors.append(dialog->errorList->item(i)->text());
    }
    QVERIFY2(treeOf(m_remoteDir) == local, qPrintable(errors.join(u'\n')));
}

// "Abbrechen" stops a directory's deletion between two files: what was not deleted yet stays,
// nothing counts as failed, and the next run deletes the rest.
void TestSync::cancelStopsDeletions()
{
    startServer();
    for (int i = 0; i < 20; ++i)
        QVERIFY(writeRemote(QStringLiteral("old/page%1.html").arg(i), "old"));
    auto dialog = openDialog(SyncDirection::Publish);
    dialog->deleteBox->setChecked(true);
    QCOMPARE(planLines(dialog->planModel), QStringList{QStringLiteral("auf dem Server löschen old")});
    // A server far away: the deletions take seconds, and the cancel comes after the first.
    m_py->setCommandDelay(300);
    connect(dialog.get(), &SyncDialog::logLine, dialog.get(), [&dialog](const QString &line) {
        if (line.contains(QLatin1String("Gesendet: DELE")) && dialog->cancelButton->text() == QLatin1String("Abbrechen"))
            dialog->cancelButton->click();
    });
    run(*dialog);
    QVERIFY2(dialog->summaryLabel->text().startsWith(QLatin1String("Abgebrochen")), qPrintable(dialog->summaryLabel->text()));
    QCOMPARE(dialog->errorList->count(), 0);
    const int left = int(QDir(remote(QStringLiteral("old"))).entryList(QDir::Files).size());
    QVERIFY2(left > 0, "the deletions ran on after the cancel");

    m_py->setCommandDelay(0);
    dialog = openDialog(SyncDirection::Publish);
    dialog->deleteBox->setChecked(true);
    run(*dialog);
    QCOMPARE(dialog->errorList->count(), 0);
    QVERIFY(!QFileInfo::exists(remote(QStringLiteral("old"))));
}

// A store the server refuses ends that file only; it is listed with the server's words and
// keeps its mark, and no temporary file stays.
void TestSync::refusedFile()
{
    startServer();
    QVERIFY(writeFile(local(QStringLiteral("good.txt")), "good"));
    QVERIFY(writeFile(local(QStringLiteral("bad.txt")), "bad"));
    QVERIFY(writeFile(local(QStringLiteral("more/also good.txt")), "also good"));
    m_py->refuse(QStringLiteral("STOR"), QStringLiteral("*bad*"), QStringLiteral("550 Kein Platz für dich."));
    auto dialog = openDialog(SyncDirection::Publish);
    run(*dialog);
    QCOMPARE(dialog->errorList->count(), 1);
    QCOMPARE(dialog->errorList->item(0)->text(), QStringLiteral("bad.txt: 550 Kein Platz für dich."));
    QVERIFY(dialog->summaryLabel->text().contains(QLatin1String("1 fehlgeschlagen")));
    QCOMPARE(treeOf(m_remoteDir), (QMap<QString, QByteArray>{{QStringLiteral("good.txt"), "good"},
                                                           {QStringLiteral("more/"), ""},
                                                           {QStringLiteral("more/also good.txt"), "also good"}}));
    QVERIFY(!isArchived(local(QStringLiteral("bad.txt"))));
    QVERIFY(isArchived(local(QStringLiteral("good.txt"))));
}

void TestSync::listingRefusedDuringRun_data()
{
    QTest::addColumn<QString>("reply");
    QTest::newRow("no data connection") << QStringLiteral("425 Can't open data connection.");
    QTest::newRow("busy") << QStringLiteral("450 Try again later.");
}

// Before a file comes down, its directory is listed again to see that the file is as compared.
// A listing the server cannot give just now tells nothing about the file: the row fails with the
// server's words (after one more try) instead of passing as "changed since the comparison".
void TestSync::listingRefusedDuringRun()
{
    QFETCH(QString, reply);
    startServer();
    QVERIFY(writeRemote(QStringLiteral("top.txt"), "top"));
    QVERIFY(writeRemote(QStringLiteral("sub/page.html"), "page"));
    auto dialog = openDialog(SyncDirection::Fetch);
    QCOMPARE(planLines(dialog->planModel),
             (QStringList{QStringLiteral("herunterladen sub/page.html"), QStringLiteral("herunterladen top.txt"),
                          QStringLiteral("lokal Ordner anlegen sub")}));
    m_py->refuse(QStringLiteral("MLSD"), QStringLiteral("*/sub*"), reply);
    run(*dialog);
    QCOMPARE(dialog->errorList->count(), 1);
    QCOMPARE(dialog->errorList->item(0)->text(), QStringLiteral("sub/page.html: ") + reply);
    QCOMPARE(treeOf(m_local->path()),
             (QMap<QString, QByteArray>{{QStringLiteral("sub/"), ""}, {QStringLiteral("top.txt"), "top"}}));
}

void TestSync::pipeliningSwitchedOff_data()
{
    QTest::addColumn<bool>("pipelining");
    QTest::newRow("on") << true;
    QTest::newRow("off") << false;
}

// Switched off for the session, commands go one at a time on the sync's connections as well:
// none is sent before the reply to the one before it is in.
void TestSync::pipeliningSwitchedOff()
{
    QFETCH(bool, pipelining);
    startServer();
    m_connection.pipelining = pipelining;
    QVERIFY(writeFile(local(QStringLiteral("a/one.txt")), "one"));
    QVERIFY(writeFile(local(QStringLiteral("b/two.txt")), "two"));
    auto dialog = openDialog(SyncDirection::Publish);
    dialog->connectionsBox->setValue(1);
    run(*dialog);
    QCOMPARE(dialog->errorList->count(), 0);
    const QRegularExpression sent(QStringLiteral("^(\\[\\d\\]) Gesendet: "));
    bool together = false;
    for (qsizetype i = 1; i < m_log.size(); ++i) {
        const QRegularExpressionMatch before = sent.match(m_log.at(i - 1));
        const QRegularExpressionMatch now = sent.match(m_log.at(i));
        together = together || (before.hasMatch() && now.hasMatch() && before.captured(1) == now.captured(1));
    }
    QCOMPARE(together, pipelining);
    QCOMPARE(treeOf(m_remoteDir), treeOf(m_local->path()));
}

void TestSync::lostConnection_data()
{
    QTest::addColumn<int>("drops");
    QTest::addColumn<QStringList>("failed");
    QTest::newRow("lost once") << 1 << QStringList();
    QTest::newRow("lost again after the fresh login") << 2
                                                     << QStringList{QStringLiteral("b.txt"), QStringLiteral("c.txt")};
}

// A connection the server drops logs in afresh once and sends the file again; lost once more,
// that file fails, and so do the files nobody is left to take. Failed files keep their marks.
void TestSync::lostConnection()
{
    QFETCH(int, drops);
    QFETCH(QStringList, failed);
    startServer();
    for (const char *name : {"a.txt", "b.txt", "c.txt"})
        QVERIFY(writeFile(local(QLatin1String(name)), QByteArray("content of ") + name));
    auto dialog = openDialog(SyncDirection::Publish);
    dialog->connectionsBox->setValue(1);
    m_py->dropConnection(QStringLiteral("STOR"), QStringLiteral("*b.txt*"), drops);
    m_log.clear(); // the comparison's connection logged in as [1], and is the run's
    run(*dialog);

    QStringList errors;
    for (int i = 0; i < dialog->errorList->count(); ++i)
        errors.append(dialog->errorList->item(i)->text());
    QCOMPARE(errors.size(), failed.size());
    if (!failed.isEmpty()) {
        // The lost connection's own words for the file it broke off; the one never begun is
        // told so.
        QVERIFY2(errors.at(0).startsWith(QLatin1String("b.txt: ")), qPrintable(errors.at(0)));
        QCOMPARE(errors.at(1), QStringLiteral("c.txt: keine Verbindung zum Server"));
    }
    QMap<QString, QByteArray> expected;
    for (const char *name : {"a.txt", "b.txt", "c.txt"}) {
        const QString file = QLatin1String(name);
        QCOMPARE(isArchived(local(file)), !failed.contains(file));
        if (!failed.contains(file))
            expected.insert(file, QByteArray("content of ") + name);
    }
    QCOMPARE(treeOf(m_remoteDir), expected);
    // The comparison's login serves the run: one fresh login after the loss, never a second one.
    QCOMPARE(m_log.filter(QRegularExpression(QStringLiteral("^\\[1\\] Gesendet: user "), QRegularExpression::CaseInsensitiveOption)).size(), 1);
}

// A connection lost in the middle of a directory's deletion: after the fresh login the row goes
// on with the file it was at, not from its start (where the files deleted are gone).
void TestSync::lostConnectionDuringDeletion()
{
    startServer();
    for (const char *name : {"a.txt", "b.txt", "c.txt", "d.txt"})
        QVERIFY(writeRemote(QStringLiteral("old/") + QLatin1String(name), "old"));
    QVERIFY(writeRemote(QStringLiteral("old/sub/e.txt"), "old"));
    auto dialog = openDialog(SyncDirection::Publish);
    dialog->deleteBox->setChecked(true);
    dialog->connectionsBox->setValue(1);
    m_py->dropConnection(QStringLiteral("DELE"), QStringLiteral("*c.txt"));
    run(*dialog);
    QVERIFY2(dialog->errorList->count() == 0, qPrintable(dialog->errorList->count() ? dialog->errorList->item(0)->text() : QString()));
    QVERIFY(dialog->summaryLabel->text().startsWith(QLatin1String("Fertig")));
    QVERIFY(!QFileInfo::exists(remote(QStringLiteral("old"))));
}

void TestSync::storeCutShort_data()
{
    QTest::addColumn<bool>("session");
    QTest::newRow("the session lost with it") << true;
    QTest::newRow("the data connection alone") << false;
}

// A file's store cut short in the middle: with the session lost, after the fresh login; with
// only the data connection cut (the server takes the end for the file's end), once the size
// shows it. Either way the store goes on from the bytes the server holds of the temporary file
// (REST), not from the start, and the page renamed into place is the whole file.
void TestSync::storeCutShort()
{
    QFETCH(bool, session);
    startServer();
    m_py->stop();
    // The third data connection (after the comparison's listing and the look at the directory
    // just before the file: the store) is cut after 600,000 bytes; the store taken up is left
    // alone.
    m_py->setRelay(RelayOptions{0, 0, {RelayCut{true, true, 600000, 3, false, session}}});
    QVERIFY2(m_py->start(), qPrintable(m_py->errorString()));
    m_connection = connectionTo(m_py->host(), m_py->port(), m_py->user(), m_py->password(), true);
    const QByteArray big = bytes(1000000, 5);
    QVERIFY(writeFile(local(QStringLiteral("big.bin")), big));
    auto dialog = openDialog(SyncDirection::Publish);
    dialog->connectionsBox->setValue(1);
    m_py->clearCommands();
    run(*dialog);
    QVERIFY2(dialog->errorList->count() == 0, qPrintable(dialog->errorList->count() ? dialog->errorList->item(0)->text() : QString()));
    QCOMPARE(m_py->relay()->cutsDone().filter(QStringLiteral("cut data")).size(), 1);
    QCOMPARE(treeOf(m_remoteDir), (QMap<QString, QByteArray>{{QStringLiteral("big.bin"), contentKey(big)}}));
    const QStringList wire = m_py->commands();
    QCOMPARE(wire.filter(QRegularExpression(QStringLiteral("^STOR "))).size(), 2);
    const QStringList restarts = wire.filter(QRegularExpression(QStringLiteral("^REST [1-9]")));
    QCOMPARE(restarts.size(), 1);
    QVERIFY2(!m_log.filter(QStringLiteral(" wird ab Byte %1 fortgesetzt.").arg(restarts.first().mid(5))).isEmpty(),
             qPrintable(restarts.first()));
    QCOMPARE(wire.filter(QRegularExpression(QStringLiteral("^PASS "))).size(), session ? 1 : 0);
    QVERIFY(isArchived(local(QStringLiteral("big.bin"))));
}

void TestSync::lostConnectionDuringRename_data()
{
    QTest::addColumn<bool>("renamed");
    QTest::newRow("RNTO lost") << false;
    QTest::newRow("RNTO carried out, its reply lost") << true;
}

// A connection lost at the rename: after the fresh login the upload goes on with the rename,
// not with a second store. A rename the server made before its reply was lost counts as done,
// and the page it put in place is never deleted (as the fallback for servers that will not
// rename over a file would).
void TestSync::lostConnectionDuringRename()
{
    QFETCH(bool, renamed);
    startServer();
    QVERIFY(writeRemote(QStringLiteral("b.txt"), "the old page"));
    for (const char *name : {"a.txt", "b.txt", "c.txt"})
        QVERIFY(writeFile(local(QLatin1String(name)), QByteArray("content of ") + name));
    auto dialog = openDialog(SyncDirection::Publish);
    dialog->connectionsBox->setValue(1);
    if (renamed)
        m_py->dropReply(QStringLiteral("RNTO"), QStringLiteral("*/b.txt"));
    else
        m_py->dropConnection(QStringLiteral("RNTO"), QStringLiteral("*/b.txt"));
    m_py->clearCommands();
    run(*dialog);
    QVERIFY2(dialog->errorList->count() == 0, qPrintable(dialog->errorList->count() ? dialog->errorList->item(0)->text() : QString()));
    QCOMPARE(treeOf(m_remoteDir), (QMap<QString, QByteArray>{{QStringLiteral("a.txt"), "content of a.txt"},
                                                            {QStringLiteral("b.txt"), "content of b.txt"},
                                                            {QStringLiteral("c.txt"), "content of c.txt"}}));
    const QStringList wire = m_py->commands();
    QCOMPARE(wire.filter(QRegularExpression(QStringLiteral("^STOR .*b\\.txt"))).size(), 1);
    QCOMPARE(wire.filter(QRegularExpression(QStringLiteral("^DELE "))), QStringList());
    QCOMPARE(wire.filter(QRegularExpression(QStringLiteral("^PASS "))).size(), 1); // the one fresh login
    QVERIFY(isArchived(local(QStringLiteral("b.txt"))));
}

// A server that will not rename over a file: the target is deleted and the rename follows.
void TestSync::renameOverRefused()
{
    startServer();
    QVERIFY(writeRemote(QStringLiteral("index.html"), "old"));
    QVERIFY(writeFile(local(QStringLiteral("index.html")), "the new page"));
    m_py->refuseRenameOver(true);
    auto dialog = openDialog(SyncDirection::Publish);
    m_py->clearCommands();
    run(*dialog);
    QCOMPARE(dialog->errorList->count(), 0);
    QCOMPARE(treeOf(m_remoteDir), (QMap<QString, QByteArray>{{QStringLiteral("index.html"), "the new page"}}));
    const QString target = QString::fromUtf8(m_remoteRoot) + QStringLiteral("/index.html");
    QStringList wire;
    for (const QString &line : m_py->commands()) {
        if (line.startsWith(QLatin1String("STOR")) || line.startsWith(QLatin1String("RN")) || line.startsWith(QLatin1String("DELE")))
            wire.append(line);
    }
    QVERIFY(!wire.isEmpty());
    const QString part = wire.first().mid(5);
    QVERIFY2(QRegularExpression(QRegularExpression::anchoredPattern(QRegularExpression::escape(target.chopped(10))
                                                                    + QStringLiteral("\\.index\\.html\\.\\w+\\.quarn-part")))
                 .match(part)
                 .hasMatch(),
             qPrintable(part));
    QCOMPARE(wire, (QStringList{QStringLiteral("STOR ") + part, QStringLiteral("RNFR ") + part,
                                QStringLiteral("RNTO ") + target, QStringLiteral("DELE ") + target,
                                QStringLiteral("RNFR ") + part, QStringLiteral("RNTO ") + target}));
}

// Where the server will not rename over a file and then refuses the second rename as well, the
// new version stays on the server under its temporary name, which the error names: the target is
// gone, so that file is the page.
void TestSync::secondRenameRefused()
{
    startServer();
    QVERIFY(writeRemote(QStringLiteral("index.html"), "old"));
    QVERIFY(writeFile(local(QStringLiteral("index.html")), "the new page"));
    auto dialog = openDialog(SyncDirection::Publish);
    m_py->refuse(QStringLiteral("RNTO"), QStringLiteral("*index.html"), QStringLiteral("553 Heute nicht."));
    m_py->clearCommands();
    run(*dialog);

    const QMap<QString, QByteArray> server = treeOf(m_remoteDir);
    QCOMPARE(server.size(), 1);
    const QString part = server.firstKey();
    QVERIFY2(part.startsWith(QLatin1String(".index.html.")) && part.endsWith(QLatin1String(".quarn-part")), qPrintable(part));
    QCOMPARE(server.first(), QByteArray("the new page"));
    QCOMPARE(m_py->commands().filter(QStringLiteral("DELE")),
             QStringList{QStringLiteral("DELE ") + QString::fromUtf8(m_remoteRoot) + QStringLiteral("/index.html")});
    QCOMPARE(dialog->errorList->count(), 1);
    QCOMPARE(dialog->errorList->item(0)->text(),
             QStringLiteral("index.html: 553 Heute nicht. Die neue Fassung liegt als %1/%2 auf dem Server.")
                 .arg(QString::fromUtf8(m_remoteRoot), part));
    QVERIFY(!isArchived(local(QStringLiteral("index.html"))));
}

// A middlebox cuts every upload's data connection short and the server still says "226": the
// temporary file never goes over the page, the store goes on once more from the server's bytes
// (and is cut again), and the error names both sizes.
void TestSync::cutUploadNotPublished()
{
    VsftpdOptions options;
    options.relay = RelayOptions{0, 0, {RelayCut{true, true, 300000, 0, false, false}}};
    VsftpdServer server(options);
    if (!server.start())
        QSKIP(qPrintable(server.errorString()));
    const QString remoteDir = server.filesDir();
    QVERIFY(writeFile(remoteDir + QStringLiteral("/page.html"), "the old page"));
    QFile::setPermissions(remoteDir + QStringLiteral("/page.html"), QFileDevice::Permissions(0x6666));
    const QByteArray page = bytes(1000000, 3);
    QVERIFY(writeFile(local(QStringLiteral("page.html")), page));
    m_connection = connectionTo(server.host(), server.port(), server.user(), server.password(), true);
    m_remoteRoot = server.remoteFilesDir().toUtf8();
    auto dialog = openDialog(SyncDirection::Publish);
    run(*dialog);

    QCOMPARE(treeOf(remoteDir), (QMap<QString, QByteArray>{{QStringLiteral("page.html"), "the old page"}}));
    QCOMPARE(dialog->errorList->count(), 1);
    QCOMPARE(dialog->errorList->item(0)->text(),
             QStringLiteral("page.html: Die Datei page.html hat auf dem Server 600000 Bytes, gesendet wurden 1000000 Bytes."));
    QCOMPARE(m_log.filter(QRegularExpression(QStringLiteral("Gesendet: STOR "))).size(), 2);
    QCOMPARE(m_log.filter(QRegularExpression(QStringLiteral("Gesendet: REST 300000"), QRegularExpression::CaseInsensitiveOption)).size(), 1);
    QVERIFY(!isArchived(local(QStringLiteral("page.html"))));
}

// Two runs never share a temporary file: each one's names carry a token of its own.
void TestSync::temporaryNamesPerRun()
{
    startServer();
    QStringList stored;
    for (const QByteArray &content : {QByteArray("first"), QByteArray("the second")}) {
        QVERIFY(writeFile(local(QStringLiteral("page.html")), content));
        auto dialog = openDialog(SyncDirection::Publish);
        m_py->clearCommands();
        run(*dialog);
        QCOMPARE(dialog->errorList->count(), 0);
        QCOMPARE(readFile(remote(QStringLiteral("page.html"))), content);
        stored += m_py->commands().filter(QRegularExpression(QStringLiteral("^STOR ")));
    }
    QCOMPARE(stored.size(), 2);
    for (const QString &line : std::as_const(stored))
        QVERIFY2(line.endsWith(QLatin1String(".quarn-part")) && line.contains(QLatin1String("/.page.html.")), qPrintable(line));
    QVERIFY2(stored.at(0) != stored.at(1), qPrintable(stored.at(0)));
}

// The temporary files of a run that did not end, on either side, are rows of their own in the
// next plan, ticked, and go when it runs; they are never sent or fetched as files of the site,
// and other hidden files stay.
void TestSync::leftoversRemoved()
{
    startServer();
    QVERIFY(writeFile(local(QStringLiteral("index.html")), "page"));
    QVERIFY(writeFile(local(QStringLiteral("sub/.page.html.k3x9q.quarn-part")), "half a page"));
    QVERIFY(writeFile(local(QStringLiteral(".htaccess")), "stays"));
    QVERIFY(writeRemote(QStringLiteral(".index.html.zz81.quarn-part"), "half"));
    QVERIFY(writeRemote(QStringLiteral(".htpasswd"), "stays"));
    // vsftpd's LIST leaves hidden names out: there the rest of a run the record does not know
    // is not seen.
    const bool serverShowsHidden = m_py != nullptr;
    const QString remove = QStringLiteral("Rest eines abgebrochenen Abgleichs entfernen ");

    for (const SyncDirection direction : {SyncDirection::Fetch, SyncDirection::Publish}) {
        auto dialog = openDialog(direction);
        QMap<QString, QString> expected{{remove + QStringLiteral("sub/.page.html.k3x9q.quarn-part"), QStringLiteral("lokal")}};
        if (serverShowsHidden)
            expected.insert(remove + QStringLiteral(".index.html.zz81.quarn-part"), QStringLiteral("auf dem Server"));
        if (direction == SyncDirection::Fetch) {
            // Nothing of the server's to fetch; the local rest is no file to delete either.
            dialog->deleteBox->setChecked(true);
            expected.insert(QStringLiteral("lokal löschen index.html"), QStringLiteral("fehlt auf dem Server"));
            expected.insert(QStringLiteral("lokal löschen sub"), QStringLiteral("fehlt auf dem Server"));
            QCOMPARE(planReasons(dialog->planModel), expected);
            continue;
        }
        expected.insert(QStringLiteral("hochladen index.html"), QStringLiteral("fehlt auf dem Server"));
        expected.insert(QStringLiteral("Ordner anlegen sub"), QStringLiteral("fehlt auf dem Server"));
        QCOMPARE(planReasons(dialog->planModel), expected);
        QVERIFY2(dialog->summaryLabel->text().contains(
                     QStringLiteral("Reste abgebrochener Abgleiche entfernen: %1.").arg(serverShowsHidden ? 2 : 1)),
                 qPrintable(dialog->summaryLabel->text()));
        run(*dialog);
        QCOMPARE(dialog->errorList->count(), 0);
    }
    QMap<QString, QByteArray> server{{QStringLiteral("index.html"), "page"},
                                     {QStringLiteral("sub/"), ""},
                                     {QStringLiteral(".htpasswd"), "stays"}};
    if (!serverShowsHidden)
        server.insert(QStringLiteral(".index.html.zz81.quarn-part"), "half");
    QCOMPARE(treeOf(m_remoteDir), server);
    QCOMPARE(treeOf(m_local->path()), (QMap<QString, QByteArray>{{QStringLiteral("index.html"), "page"},
                                                                 {QStringLiteral("sub/"), ""},
                                                                 {QStringLiteral(".htaccess"), "stays"}}));
}

// A run that may have left temporary files stays in the record until a comparison finds none
// of them; until then a server without MLSD is asked for hidden names too ("list -a"), so that
// vsftpd shows the run's rest as well. The site's own hidden entries stay out of the plan.
void TestSync::leftoversOfUnfinishedRun()
{
    QFETCH(bool, vsftpd);
    startServer();
    QVERIFY(writeFile(local(QStringLiteral("index.html")), "page"));
    QVERIFY(writeRemote(QStringLiteral("index.html"), "old"));
    // Of the same second as the local copy, whichever second the two writes fell in: the sizes
    // alone tell them apart.
    QVERIFY(sameTimeAs(remote(QStringLiteral("index.html")), local(QStringLiteral("index.html"))));
    QVERIFY(writeRemote(QStringLiteral(".index.html.zz81.quarn-part"), "half"));
    QVERIFY(writeRemote(QStringLiteral(".htpasswd"), "stays"));
    QVERIFY(writeRemote(QStringLiteral(".git/HEAD"), "stays"));
    QVERIFY(writeRemote(QStringLiteral("sub/.htaccess"), "stays"));
    openRecord(setupOf(SyncDirection::Publish))->beginRun(QStringLiteral("zz81"));
    const auto unfinished = [this] { return openRecord(setupOf(SyncDirection::Publish))->read().unfinishedRuns; };
    const auto listings = [this](const QString &command) {
        return m_log.filter(QRegularExpression(QStringLiteral("^\\[\\d\\] Gesendet: %1<EOL>$").arg(command))).size();
    };

    auto dialog = openDialog(SyncDirection::Publish);
    QCOMPARE(planReasons(dialog->planModel),
             (QMap<QString, QString>{
                 {QStringLiteral("Rest eines abgebrochenen Abgleichs entfernen .index.html.zz81.quarn-part"),
                  QStringLiteral("auf dem Server")},
                 {QStringLiteral("hochladen index.html"), QStringLiteral("Größe verschieden")}}));
    // pyftpdlib lists by MLSD, which shows every name anyway.
    QCOMPARE(listings(QStringLiteral("list -a")), vsftpd ? 2 : 0);
    QCOMPARE(listings(QStringLiteral("list")), 0);
    QCOMPARE(unfinished(), QStringList{QStringLiteral("zz81")});
    run(*dialog);
    QCOMPARE(dialog->errorList->count(), 0);
    // The look at the file it replaces, just before, lists as usual.
    QCOMPARE(listings(QStringLiteral("list -a")), vsftpd ? 2 : 0);
    QCOMPARE(listings(QStringLiteral("list")), vsftpd ? 1 : 0);
    QCOMPARE(treeOf(m_remoteDir), (QMap<QString, QByteArray>{{QStringLiteral("index.html"), "page"},
                                                             {QStringLiteral(".htpasswd"), "stays"},
                                                             {QStringLiteral(".git/"), ""},
                                                             {QStringLiteral(".git/HEAD"), "stays"},
                                                             {QStringLiteral("sub/"), ""},
                                                             {QStringLiteral("sub/.htaccess"), "stays"}}));
    // The run ended cleanly: it is no unfinished one itself.
    QCOMPARE(unfinished(), QStringList{QStringLiteral("zz81")});

    // The next comparison finds nothing of the run and forgets it; the one after lists as usual.
    for (const bool hiddenAsked : {vsftpd, false}) {
        m_log.clear();
        dialog = openDialog(SyncDirection::Publish);
        QCOMPARE(planReasons(dialog->planModel), (QMap<QString, QString>()));
        QCOMPARE(listings(QStringLiteral("list -a")), hiddenAsked ? 2 : 0);
        QCOMPARE(listings(QStringLiteral("list")), vsftpd && !hiddenAsked ? 2 : 0);
        QVERIFY(unfinished().isEmpty());
    }
}

void TestSync::hiddenNamesRefused_data()
{
    QTest::addColumn<bool>("refused");
    QTest::newRow("refused") << true;
    QTest::newRow("listed as nothing") << false;
}

// A server that takes "-a" for a name, and refuses it or lists nothing: the directory is listed
// as usual, without the hidden names, rather than failing the comparison after every unfinished
// run or taking the directory for empty.
void TestSync::hiddenNamesRefused()
{
    QFETCH(bool, refused);
    ScriptedServer server([refused](ScriptedSession &s) {
        s.login();
        s.expect("CWD /site");
        s.reply("250 OK.");
        if (refused) {
            s.expectDataChannel(true);
            s.expect("list -a");
            s.reply("550 -a: No such file or directory.");
        } else {
            s.serveTransfer(true, "list -a", QByteArray());
        }
        s.expect("CWD /site");
        s.reply("250 OK.");
        s.serveTransfer(true, "list", "-rw-r--r--   1 web  web  4 Jan  1  2026 index.html\r\n");
        s.expect("Quit");
    });
    QVERIFY(server.start());
    FtpClient client;
    client.setHost(server.host());
    client.setPort(server.port());
    client.setUsername(QStringLiteral("tester"));
    client.setPassword(QStringLiteral("geheim"));
    client.setPassive(true);
    client.connectAndLogin();
    const QList<TreeEntry> entries = readRemoteDir(client, "/site", false, true);
    QCOMPARE(entries.size(), 1);
    QCOMPARE(entries.first().remotePath, QByteArray("index.html"));
    QCOMPARE(entries.first().size, 4);
    client.quit();
    QVERIFY2(server.finish(), qPrintable(server.failure()));
}

// A file that changed since the comparison is left as it is when "Starten" reaches it, on
// either side: the local file about to go up, the server's file about to be replaced or
// fetched. The summary names it; it keeps its archive mark; the rest goes.
void TestSync::changedSinceCompare()
{
    startServer();
    QVERIFY(writeFile(local(QStringLiteral("edited.txt")), "as compared"));
    QVERIFY(writeFile(local(QStringLiteral("calm.txt")), "calm"));
    QVERIFY(writeRemote(QStringLiteral("sub/theirs.txt"), "the server's old copy"));
    QVERIFY(writeFile(local(QStringLiteral("sub/theirs.txt")), "mine, to replace it"));
    QVERIFY(writeFile(local(QStringLiteral("sub/new.txt")), "my new page"));
    auto dialog = openDialog(SyncDirection::Publish);
    QCOMPARE(planLines(dialog->planModel),
             (QStringList{QStringLiteral("hochladen calm.txt"), QStringLiteral("hochladen edited.txt"),
                          QStringLiteral("hochladen sub/new.txt"), QStringLiteral("hochladen sub/theirs.txt")}));
    // Edited after the comparison: the same size, only its identity tells; a colleague's new
    // version on the server, and a colleague's page where the comparison found none.
    QVERIFY(writeFile(local(QStringLiteral("edited.txt")), "as edited!!"));
    QVERIFY(writeRemote(QStringLiteral("sub/theirs.txt"), "a colleague's new version"));
    QVERIFY(writeRemote(QStringLiteral("sub/new.txt"), "a colleague's new page"));
    run(*dialog);
    QCOMPARE(dialog->errorList->count(), 0);
    QStringList notes = dialog->summaryLabel->text().split(QLatin1Char('\n')).filter(QStringLiteral("seit dem Vergleich"));
    notes.sort();
    QCOMPARE(notes, (QStringList{QStringLiteral("edited.txt: seit dem Vergleich geändert"),
                                 QStringLiteral("sub/new.txt: seit dem Vergleich geändert"),
                                 QStringLiteral("sub/theirs.txt: seit dem Vergleich geändert")}));
    QVERIFY2(dialog->summaryLabel->text().startsWith(QLatin1String("Fertig: 1 von 4 Dateien")),
             qPrintable(dialog->summaryLabel->text()));
    QCOMPARE(treeOf(m_remoteDir), (QMap<QString, QByteArray>{{QStringLiteral("calm.txt"), "calm"},
                                                            {QStringLiteral("sub/"), ""},
                                                            {QStringLiteral("sub/new.txt"), "a colleague's new page"},
                                                            {QStringLiteral("sub/theirs.txt"), "a colleague's new version"}}));
    QVERIFY(!isArchived(local(QStringLiteral("edited.txt"))));
    QVERIFY(isArchived(local(QStringLiteral("calm.txt"))));

    // Fetching: the server's file changed after the comparison stays where it is.
    QVERIFY(writeRemote(QStringLiteral("news.txt"), "news"));
    dialog = openDialog(SyncDirection::Fetch);
    QVERIFY(planLines(dialog->planModel).contains(QStringLiteral("herunterladen news.txt")));
    for (int row = 0; row < dialog->planModel->rowCount(); ++row) {
        if (dialog->planModel->rows().at(row).path != QLatin1String("news.txt"))
            dialog->planModel->setData(dialog->planModel->index(row, PlanModel::ActionColumn), Qt::Unchecked,
                                       Qt::CheckStateRole);
    }
    QVERIFY(writeRemote(QStringLiteral("news.txt"), "later news"));
    run(*dialog);
    QCOMPARE(dialog->errorList->count(), 0);
    QVERIFY2(dialog->summaryLabel->text().contains(QStringLiteral("news.txt: seit dem Vergleich geändert")),
             qPrintable(dialog->summaryLabel->text()));
    QVERIFY(!QFileInfo::exists(local(QStringLiteral("news.txt"))));
}

// A directory is removed only when everything in it was listed and is gone: hidden and blocked
// entries keep it, on either side, and the summary says so; nothing is counted as failed.
void TestSync::deletesOnlyListed()
{
    startServer();
    QVERIFY(writeFile(m_program->filePath(QStringLiteral("Quarn.dat")), "*.psd\r\n"));
    QVERIFY(writeRemote(QStringLiteral("index.html"), "page"));
    QVERIFY(writeFile(local(QStringLiteral("index.html")), "page"));
    QVERIFY(clearArchiveFlag(local(QStringLiteral("index.html")))); // in step with the server
    QVERIFY(writeFile(local(QStringLiteral("design/logo.psd")), "layers"));
    QVERIFY(writeFile(local(QStringLiteral("design/banner.psd")), "more layers"));
    QVERIFY(writeFile(local(QStringLiteral("site/.htaccess")), "Deny from all"));
    QVERIFY(writeFile(local(QStringLiteral("site/old.html")), "old"));
    QVERIFY(writeFile(local(QStringLiteral("work/repo/.git/HEAD")), "ref: refs/heads/main"));
    QVERIFY(writeFile(local(QStringLiteral("work/repo/notes.txt")), "notes"));
    QVERIFY(writeFile(local(QStringLiteral("work/todo.txt")), "todo"));
    QVERIFY(writeFile(local(QStringLiteral("gone/sub/deep.txt")), "deep"));

    auto dialog = openDialog(SyncDirection::Fetch);
    dialog->deleteBox->setChecked(true);
    QCOMPARE(planLines(dialog->planModel),
             (QStringList{QStringLiteral("lokal löschen design"), QStringLiteral("lokal löschen gone"),
                          QStringLiteral("lokal löschen site"), QStringLiteral("lokal löschen work")}));
    run(*dialog);
    QCOMPARE(dialog->errorList->count(), 0);
    QCOMPARE(treeOf(m_local->path()),
             (QMap<QString, QByteArray>{{QStringLiteral("index.html"), "page"},
                                        {QStringLiteral("design/"), ""},
                                        {QStringLiteral("design/banner.psd"), "more layers"},
                                        {QStringLiteral("design/logo.psd"), "layers"},
                                        {QStringLiteral("site/"), ""},
                                        {QStringLiteral("site/.htaccess"), "Deny from all"},
                                        {QStringLiteral("work/"), ""},
                                        {QStringLiteral("work/repo/"), ""},
                                        {QStringLiteral("work/repo/.git/"), ""},
                                        {QStringLiteral("work/repo/.git/HEAD"), "ref: refs/heads/main"}}));
    // One line per directory that stayed for what it holds; work/ stays only for repo/.
    // The connections finish their rows in any order.
    QStringList summary = dialog->summaryLabel->text().split(QLatin1Char('\n')).filter(QStringLiteral("bleibt stehen"));
    summary.sort();
    QCOMPARE(summary,
             (QStringList{QStringLiteral("Ordner design/ bleibt stehen: er enthält Einträge, die der Plan nicht "
                                         "aufführt (verborgen, gesperrt oder übersprungen)."),
                          QStringLiteral("Ordner site/ bleibt stehen: er enthält Einträge, die der Plan nicht "
                                         "aufführt (verborgen, gesperrt oder übersprungen)."),
                          QStringLiteral("Ordner work/repo/ bleibt stehen: er enthält Einträge, die der Plan nicht "
                                         "aufführt (verborgen, gesperrt oder übersprungen).")}));

    // The same on the server: its hidden and blocked files keep their directories.
    QVERIFY(writeRemote(QStringLiteral("art/cover.psd"), "server layers"));
    QVERIFY(writeRemote(QStringLiteral("art/old.png"), "old"));
    QVERIFY(writeRemote(QStringLiteral("private/.htpasswd"), "user:hash"));
    QVERIFY(writeRemote(QStringLiteral("empty/sub/gone.txt"), "gone"));
    dialog = openDialog(SyncDirection::Publish);
    dialog->deleteBox->setChecked(true);
    QCOMPARE(planLines(dialog->planModel),
             (QStringList{QStringLiteral("auf dem Server löschen art"), QStringLiteral("auf dem Server löschen empty"),
                          QStringLiteral("auf dem Server löschen private"), QStringLiteral("Ordner anlegen design"),
                          QStringLiteral("Ordner anlegen site"), QStringLiteral("Ordner anlegen work"),
                          QStringLiteral("Ordner anlegen work/repo")}));
    // Only the deletions: the rest is not the point here.
    for (int row = 0; row < dialog->planModel->rowCount(); ++row) {
        if (!dialog->planModel->rows().at(row).isDeletion())
            dialog->planModel->setData(dialog->planModel->index(row, PlanModel::ActionColumn), Qt::Unchecked,
                                       Qt::CheckStateRole);
    }
    run(*dialog);
    QVERIFY2(dialog->errorList->count() == 0, qPrintable(dialog->errorList->count() ? dialog->errorList->item(0)->text() : QString()));
    QCOMPARE(treeOf(m_remoteDir),
             (QMap<QString, QByteArray>{{QStringLiteral("index.html"), "page"},
                                        {QStringLiteral("art/"), ""},
                                        {QStringLiteral("art/cover.psd"), "server layers"},
                                        {QStringLiteral("private/"), ""},
                                        {QStringLiteral("private/.htpasswd"), "user:hash"}}));
    QStringList kept = dialog->summaryLabel->text().split(QLatin1Char('\n')).filter(QStringLiteral("bleibt stehen"));
    kept.sort();
    QCOMPARE(kept.size(), 2);
    QVERIFY2(kept.at(0).startsWith(QLatin1String("Ordner art/ bleibt stehen")), qPrintable(kept.at(0)));
    QVERIFY2(kept.at(1).startsWith(QLatin1String("Ordner private/ bleibt stehen")), qPrintable(kept.at(1)));
}

// What a walk cannot classify (links on either side; on the server a line of no known kind,
// here a FIFO's) is shown as skipped, cannot be ticked, and is neither sent, fetched nor deleted
// on either side, nor does its twin count as missing. A link is not followed.
void TestSync::linksAndUnknownEntries()
{
    startServer();
    // pyftpdlib's MLSD tells what a link leads to, not that it is one: only vsftpd's LIST shows
    // the server's links and FIFOs for what they are.
    const bool serverShowsLinks = m_vsftpd && !m_py;
    // The server's copies first, so that none is newer than its local twin.
    QVERIFY(writeRemote(QStringLiteral("index.html"), "page"));
    QVERIFY(writeRemote(QStringLiteral("site/a.txt"), "same"));
    QVERIFY(writeRemote(QStringLiteral("shortcut/remote.txt"), "a directory on the server"));
    QVERIFY(writeFile(local(QStringLiteral("index.html")), "page"));
    QVERIFY(writeFile(local(QStringLiteral("site/a.txt")), "same"));
    for (const QString &inStep : {QStringLiteral("index.html"), QStringLiteral("site/a.txt")})
        QVERIFY(clearArchiveFlag(local(inStep)));
    QVERIFY(writeFile(local(QStringLiteral("extra.txt")), "only here"));
    QVERIFY(QFile::link(QStringLiteral("site"), local(QStringLiteral("shortcut"))));
    QStringList skipped{QStringLiteral("übersprungen shortcut")};
    if (serverShowsLinks) {
        QVERIFY(QFile::link(QStringLiteral("index.html"), remote(QStringLiteral("alias"))));
        QCOMPARE(::mkfifo(QFile::encodeName(remote(QStringLiteral("pipe"))).constData(), 0666), 0);
        QVERIFY(writeFile(local(QStringLiteral("alias")), "local work"));
        QVERIFY(writeFile(local(QStringLiteral("pipe/inner.txt")), "local work too"));
        skipped += {QStringLiteral("übersprungen alias"), QStringLiteral("übersprungen pipe")};
    }

    for (const SyncDirection direction : {SyncDirection::Publish, SyncDirection::Fetch}) {
        auto dialog = openDialog(direction);
        dialog->deleteBox->setChecked(true);
        QStringList expected = skipped;
        expected += direction == SyncDirection::Fetch ? QStringLiteral("lokal löschen extra.txt")
                                                      : QStringLiteral("hochladen extra.txt");
        expected.sort(Qt::CaseInsensitive);
        QCOMPARE(planLines(dialog->planModel).join(QLatin1Char(',')), expected.join(QLatin1Char(',')));
        for (int row = 0; row < dialog->planModel->rowCount(); ++row) {
            const PlanRow &planned = dialog->planModel->rows().at(row);
            if (planned.action != PlanRow::Skip)
                continue;
            const QModelIndex index = dialog->planModel->index(row, PlanModel::ActionColumn);
            QVERIFY(!planned.checked);
            QVERIFY(!(dialog->planModel->flags(index) & Qt::ItemIsUserCheckable));
            QVERIFY(!dialog->planModel->setData(index, Qt::Checked, Qt::CheckStateRole));
        }
        QVERIFY2(dialog->summaryLabel->text().contains(QStringLiteral("Übersprungen: %1").arg(skipped.size())),
                 qPrintable(dialog->summaryLabel->text()));
        if (direction == SyncDirection::Publish)
            continue;
        run(*dialog);
        QCOMPARE(dialog->errorList->count(), 0);
    }
    // The fetch deleted extra.txt and nothing else; the link still leads where it did.
    QVERIFY(!QFileInfo::exists(local(QStringLiteral("extra.txt"))));
    QCOMPARE(QFileInfo(local(QStringLiteral("shortcut"))).symLinkTarget(), local(QStringLiteral("site")));
    QCOMPARE(readFile(local(QStringLiteral("site/a.txt"))), QByteArray("same"));
    QVERIFY(!QFileInfo::exists(local(QStringLiteral("site/remote.txt"))));
    QCOMPARE(readFile(remote(QStringLiteral("shortcut/remote.txt"))), QByteArray("a directory on the server"));
    if (serverShowsLinks) {
        QCOMPARE(readFile(local(QStringLiteral("alias"))), QByteArray("local work"));
        QCOMPARE(readFile(local(QStringLiteral("pipe/inner.txt"))), QByteArray("local work too"));
        QVERIFY(QFileInfo(remote(QStringLiteral("alias"))).isSymLink());
    }
}

// The remote walk goes down 100 levels, the root's included, and stops with the window's words
// before the 101st.
void TestSync::tooDeep()
{
    startServer();
    const QString chain = QStringLiteral("/d").repeated(100);
    QVERIFY(writeRemote(chain.mid(1) + QStringLiteral("/bottom.txt"), "deep down"));
    SyncSetup setup;
    setup.direction = SyncDirection::Publish;
    setup.connection = m_connection;
    setup.localRoot = m_local->path();
    setup.remoteRoot = m_remoteRoot;
    SyncDialog dialog(setup);
    QSignalSpy compared(&dialog, &SyncDialog::compared);
    dialog.compare();
    QTRY_COMPARE_WITH_TIMEOUT(compared.count(), 1, kRunTimeout);
    QCOMPARE(dialog.summaryLabel->text(),
             QStringLiteral("Vergleich fehlgeschlagen: Verzeichnis %1%2 ist zu tief verschachtelt (mehr als 100 Ebenen)")
                 .arg(QString::fromUtf8(m_remoteRoot), chain));
    QVERIFY(!dialog.startButton->isEnabled());

    // One level less is walked to its end.
    const QString fitting = QStringLiteral("d/").repeated(99) + QStringLiteral("bottom.txt");
    QVERIFY(QDir(remote(QStringLiteral("d"))).removeRecursively());
    QVERIFY(writeRemote(fitting, "deep down"));
    auto fits = openDialog(SyncDirection::Fetch);
    QVERIFY(planLines(fits->planModel).contains(QStringLiteral("herunterladen ") + fitting));
}

// Names and wildcard patterns of the block list keep files and whole directories out, on both
// sides: nothing blocked is sent, nor deleted on the server.
void TestSync::blockListPatterns()
{
    startServer();
    QVERIFY(writeFile(m_program->filePath(QStringLiteral("Quarn.dat")), "*.BAK\r\ncach?\r\nthumbs.db\r\n\r\n"));
    QVERIFY(writeFile(local(QStringLiteral("page.html")), "page"));
    QVERIFY(writeFile(local(QStringLiteral("page.html.bak")), "backup"));
    QVERIFY(writeFile(local(QStringLiteral("Thumbs.db")), "thumbs"));
    QVERIFY(writeFile(local(QStringLiteral("cache/a.html")), "cached"));
    QVERIFY(writeFile(local(QStringLiteral("caches/b.html")), "not blocked: five letters after cach"));
    QVERIFY(writeRemote(QStringLiteral("cache/server.html"), "stays on the server"));
    auto dialog = openDialog(SyncDirection::Publish);
    dialog->deleteBox->setChecked(true);
    QCOMPARE(planLines(dialog->planModel),
             (QStringList{QStringLiteral("hochladen caches/b.html"), QStringLiteral("hochladen page.html"),
                          QStringLiteral("Ordner anlegen caches")}));
    QVERIFY(BlockList({QStringLiteral("a?c")}).matches(QStringLiteral("ABC")));
    QVERIFY(!BlockList({QStringLiteral("a?c")}).matches(QStringLiteral("abbc")));
    QVERIFY(BlockList({QStringLiteral("[x]*")}).matches(QStringLiteral("[x]y")));
}

// Over TLS every connection logs in encrypted (vsftpd refuses anything else) and takes the
// self-signed certificate only because it is the one the session accepted.
void TestSync::overTls()
{
    VsftpdOptions options;
    options.tls = true;
    options.requireTls = true;
    VsftpdServer server(options);
    if (!server.start())
        QSKIP(qPrintable(server.errorString()));
    m_remoteDir = server.filesDir() + QStringLiteral("/tls");
    QVERIFY(QDir().mkpath(m_remoteDir));
    QVERIFY(QFile::setPermissions(m_remoteDir, QFileDevice::Permissions(0x7777)));
    m_remoteRoot = "/files/tls";
    m_connection = connectionTo(server.host(), server.port(), server.user(), server.password(), true);
    m_connection.encryptionAsked = Encryption::TlsRequired;
    m_connection.encrypted = true;
    QVERIFY(writeFile(local(QStringLiteral("index.html")), "encrypted"));
    QVERIFY(writeFile(local(QStringLiteral("sub/page.html")), bytes(70000, 1)));

    // A certificate nobody accepted is refused.
    {
        SyncSetup setup;
        setup.connection = m_connection;
        setup.localRoot = m_local->path();
        setup.remoteRoot = m_remoteRoot;
        SyncDialog dialog(setup);
        QSignalSpy compared(&dialog, &SyncDialog::compared);
        dialog.compare();
        QTRY_COMPARE_WITH_TIMEOUT(compared.count(), 1, kRunTimeout);
        QCOMPARE(dialog.summaryLabel->text(),
                 QStringLiteral("Vergleich fehlgeschlagen: Das Zertifikat des Servers wurde nicht angenommen."));
    }

    const QList<QSslCertificate> certificates = QSslCertificate::fromPath(server.certificatePath());
    QCOMPARE(certificates.size(), 1);
    m_connection.certificate = certificates.first();
    auto dialog = openDialog(SyncDirection::Publish);
    run(*dialog);
    QCOMPARE(dialog->errorList->count(), 0);
    QCOMPARE(treeOf(m_remoteDir), treeOf(m_local->path()));
    QVERIFY(!m_log.filter(QRegularExpression(QStringLiteral("^\\[\\d\\] Gesendet: AUTH TLS"))).isEmpty());
}

void TestSync::sessionEncryption_data()
{
    QTest::addColumn<QString>("sessionServer"); // "plain", or "A": TLS with certificate A
    QTest::addColumn<int>("asked");             // the encryption the profile asks for
    QTest::addColumn<QString>("workersServer"); // where the same port leads later: "plain", "A", "B"
    QTest::addColumn<QString>("refusal");       // why no worker logs in; empty when they do
    const int whenAvailable = int(Encryption::TlsIfAvailable);
    const QString noTls = QStringLiteral("Der Server bietet keine Verschlüsselung an.");
    QTest::newRow("TLS when available, got plain FTP") << "plain" << whenAvailable << "plain" << QString();
    QTest::newRow("TLS when available, got it; TLS refused") << "A" << whenAvailable << "plain" << noTls;
    QTest::newRow("TLS required, got it; TLS refused") << "A" << int(Encryption::TlsRequired) << "plain" << noTls;
    QTest::newRow("TLS, the session's certificate") << "A" << whenAvailable << "A" << QString();
    QTest::newRow("TLS, another certificate on the same port")
        << "A" << whenAvailable << "B" << QStringLiteral("Das Zertifikat des Servers wurde nicht angenommen.");
}

// Every connection of a synchronisation keeps what its session reached, wherever the session's
// host and port lead now: after an encrypted session, TLS with no certificate but the one the
// session accepted, and otherwise no login sent at all; after a session that got plain FTP,
// plain FTP again, with nothing asked.
void TestSync::sessionEncryption()
{
    QFETCH(QString, sessionServer);
    QFETCH(int, asked);
    QFETCH(QString, workersServer);
    QFETCH(QString, refusal);

    QTemporaryDir certificateDir;
    QMap<QString, TestCertificate> certificates;
    for (const QString &name : {QStringLiteral("A"), QStringLiteral("B")}) {
        QString error;
        QVERIFY2(makeTestCertificate(certificateDir.path(), name, &certificates[name], &error), qPrintable(error));
    }
    m_pyRoot = std::make_unique<QTemporaryDir>();
    QVERIFY(QDir(m_pyRoot->path()).mkpath(QStringLiteral("site")));
    m_remoteDir = m_pyRoot->filePath(QStringLiteral("site"));
    m_remoteRoot = "/site";
    std::map<QString, std::unique_ptr<PyFtpServer>> servers;
    for (const QString &name : {sessionServer, workersServer}) {
        std::unique_ptr<PyFtpServer> &server = servers[name];
        if (server)
            continue;
        server = std::make_unique<PyFtpServer>(m_pyRoot->path());
        if (name != QLatin1String("plain"))
            server->setCertificate(certificates[name]);
        QVERIFY2(server->start(), qPrintable(server->errorString()));
    }
    Relay relay;
    QVERIFY(relay.port() != 0);

    // The session, through the relay; the user trusts the certificate once.
    relay.pointAt(servers[sessionServer]->port());
    const QString user = servers[sessionServer]->user();
    const QString password = servers[sessionServer]->password();
    FtpClient session;
    session.setHost(relay.host());
    session.setPort(relay.port());
    session.setUsername(user);
    session.setPassword(password);
    session.setPassive(true);
    session.setEncryption(Encryption(asked));
    session.setCertificateCheck([](const QSslCertificate &, const QList<QSslError> &) { return true; });
    try {
        session.connectAndLogin();
    } catch (const AppError &e) {
        QFAIL(qPrintable(e.text()));
    }
    m_connection = captureConnectionSettings(session, user, password);
    session.quit();
    QCOMPARE(m_connection.host, relay.host());
    QCOMPARE(m_connection.port, relay.port());
    QCOMPARE(m_connection.encryptionAsked, Encryption(asked));
    const bool encrypted = sessionServer != QLatin1String("plain");
    QCOMPARE(m_connection.encrypted, encrypted);
    QCOMPARE(m_connection.certificate, encrypted ? QSslCertificate::fromPath(certificates[sessionServer].certificatePath).value(0)
                                                 : QSslCertificate());

    // Its synchronisation, the comparison's connection and the workers', through the same port.
    relay.pointAt(servers[workersServer]->port());
    PyFtpServer &workers = *servers[workersServer];
    workers.clearCommands();
    QVERIFY(writeFile(local(QStringLiteral("index.html")), "page"));
    if (refusal.isEmpty()) {
        auto dialog = openDialog(SyncDirection::Publish);
        run(*dialog);
        QCOMPARE(dialog->errorList->count(), 0);
        QCOMPARE(readFile(remote(QStringLiteral("index.html"))), QByteArray("page"));
        const QStringList wire = workers.commands();
        const qsizetype logins = wire.count(QStringLiteral("USER tester"));
        QVERIFY2(logins >= 2, qPrintable(wire.join(u", "))); // the comparison and a worker at least
        QCOMPARE(wire.count(QStringLiteral("AUTH TLS")), encrypted ? logins : 0);
        return;
    }

    SyncSetup setup;
    setup.connection = m_connection;
    setup.localRoot = m_local->path();
    setup.remoteRoot = m_remoteRoot;
    {
        SyncDialog dialog(setup);
        QSignalSpy compared(&dialog, &SyncDialog::compared);
        dialog.compare();
        QTRY_COMPARE_WITH_TIMEOUT(compared.count(), 1, kRunTimeout);
        QCOMPARE(dialog.summaryLabel->text(), QStringLiteral("Vergleich fehlgeschlagen: ") + refusal);
    }
    PlanRow upload;
    upload.path = QStringLiteral("index.html");
    upload.remotePath = "index.html";
    upload.size = 4;
    SyncRun syncRun(setup, {upload}, 2);
    QMap<int, QString> shown; // what the dialog shows for each connection
    connect(&syncRun, &SyncRun::connectionText, this, [&shown](int connection, const QString &text) {
        shown[connection] = text;
    });
    QSignalSpy finished(&syncRun, &SyncRun::finished);
    syncRun.start();
    QTRY_COMPARE_WITH_TIMEOUT(finished.count(), 1, kRunTimeout);
    QCOMPARE(syncRun.failures(), QStringList{QStringLiteral("index.html: keine Verbindung zum Server")});
    const QString reason = QStringLiteral("keine Verbindung: ") + refusal;
    QCOMPARE(shown, (QMap<int, QString>{{1, reason}, {2, reason}}));
    const QStringList wire = workers.commands();
    QVERIFY(wire.contains(QStringLiteral("AUTH TLS")));
    QVERIFY2(wire.filter(QRegularExpression(QStringLiteral("^(USER|PASS) "))).isEmpty(), qPrintable(wire.join(u", ")));
    QVERIFY(treeOf(m_remoteDir).isEmpty());
}

// The window: without a session the user is told to connect first; with one, "syncron" opens
// the dialog, the remote commands are off while it works, and its lines reach the log.
void TestSync::window()
{
    SessionFixture fixture;
    QString why;
    QVERIFY2(fixture.setUp(&why), qPrintable(why));
    TForm1 &form = fixture.createForm();
    form.synchronisierenmitLW1->trigger();
    QCOMPARE(fixture.answers->errors(), QStringList{QStringLiteral("Bitte zuerst mit dem Server verbinden.")});
    QVERIFY(form.findChildren<SyncDialog *>().isEmpty());

    QVERIFY(writeFile(fixture.workDir() + QStringLiteral("/page.html"), "page"));
    QVERIFY(fixture.connect());
    form.ChangeLocalDir(fixture.workDir());
    form.Button12->click();
    const QList<SyncDialog *> dialogs = form.findChildren<SyncDialog *>();
    QCOMPARE(dialogs.size(), 1);
    SyncDialog *dialog = dialogs.first();
    QVERIFY(dialog->isVisible());
    QVERIFY(!form.Button12->isEnabled());
    QTRY_VERIFY_WITH_TIMEOUT(dialog->startButton->isEnabled(), kRunTimeout);
    QVERIFY(form.Button12->isEnabled());
    QSignalSpy finished(dialog, &SyncDialog::finished);
    dialog->startButton->click();
    QVERIFY(!form.Button3->isEnabled());
    QTRY_COMPARE_WITH_TIMEOUT(finished.count(), 1, kRunTimeout);
    QVERIFY(form.Button3->isEnabled());
    QCOMPARE(readFile(fixture.sitePath(QStringLiteral("page.html"))), QByteArray("page"));
    QStringList log;
    log.append(form.ListBox1->lines());
    QVERIFY(!log.filter(QRegularExpression(QStringLiteral("^\\[\\d\\] Gesendet: STOR /\\.page\\.html\\.\\w+\\.quarn-part"))).isEmpty());
    dialog->cancelButton->click();
    QTRY_VERIFY(form.findChildren<SyncDialog *>().isEmpty());
    fixture.tearDown();
}

// One sync or walk at a time for a session: while a dialog runs, a second one does not start
// and no new one opens; while the window's own walk runs, a dialog does not start. Each says why.
void TestSync::oneAtATime()
{
    SessionFixture fixture;
    QString why;
    QVERIFY2(fixture.setUp(&why), qPrintable(why));
    TForm1 &form = fixture.createForm();
    QVERIFY(writeFile(fixture.workDir() + QStringLiteral("/page.html"), "page"));
    QVERIFY(fixture.connect());
    form.ChangeLocalDir(fixture.workDir());
    form.Button12->click();
    QTRY_COMPARE_WITH_TIMEOUT(form.findChildren<SyncDialog *>().size(), 1, kRunTimeout);
    SyncDialog *first = form.findChildren<SyncDialog *>().first();
    QTRY_VERIFY_WITH_TIMEOUT(first->startButton->isEnabled(), kRunTimeout);
    form.Button12->click();
    QTRY_COMPARE_WITH_TIMEOUT(form.findChildren<SyncDialog *>().size(), 2, kRunTimeout);
    SyncDialog *second = form.findChildren<SyncDialog *>().at(1) == first ? form.findChildren<SyncDialog *>().at(0)
                                                                          : form.findChildren<SyncDialog *>().at(1);
    QTRY_VERIFY_WITH_TIMEOUT(second->startButton->isEnabled(), kRunTimeout);

    QSignalSpy firstFinished(first, &SyncDialog::finished);
    first->startButton->click();
    QVERIFY(first->isBusy());
    second->startButton->click();
    QVERIFY(!second->isBusy());
    QCOMPARE(second->summaryLabel->text(), QStringLiteral("Es läuft bereits ein Abgleich."));
    form.synchronisierenmitLW1->trigger();
    QCOMPARE(fixture.answers->errors(), QStringList{QStringLiteral("Es läuft bereits ein Abgleich.")});
    QCOMPARE(form.findChildren<SyncDialog *>().size(), 2);
    QTRY_COMPARE_WITH_TIMEOUT(firstFinished.count(), 1, kRunTimeout);

    // "Starten" pressed while "Upload Dir" walks.
    QTimer::singleShot(0, second, [second] { second->startButton->click(); });
    form.Button1->click();
    QVERIFY(!second->isBusy());
    QCOMPARE(second->summaryLabel->text(),
             QStringLiteral("Das Fenster arbeitet gerade auf dem Server; bitte warten, bis es fertig ist."));
    QSignalSpy secondFinished(second, &SyncDialog::finished);
    second->startButton->click();
    QVERIFY(second->isBusy());
    QTRY_COMPARE_WITH_TIMEOUT(secondFinished.count(), 1, kRunTimeout);
    fixture.tearDown();
}

// When a run ends, the window's lists show both directories as they now are.
void TestSync::windowShowsTheResult()
{
    SessionFixture fixture;
    QString why;
    QVERIFY2(fixture.setUp(&why), qPrintable(why));
    QVERIFY(writeFile(fixture.workDir() + QStringLiteral("/mine.html"), "mine"));
    QVERIFY(writeFile(fixture.sitePath(QStringLiteral("theirs.html")), "theirs"));
    TForm1 &form = fixture.createForm();
    QVERIFY(fixture.connect());
    form.ChangeLocalDir(fixture.workDir());
    form.RadioGroup1Items->button(0)->click(); // "alle"
    const auto shown = [&form] {
        QStringList names;
        for (int row = 0; row < form.RemoteEntries->rowCount(); ++row)
            names.append(QStringLiteral("remote ") + form.RemoteEntries->name(row));
        for (int i = 0; i < form.FileListBox1->count(); ++i)
            names.append(QStringLiteral("local ") + form.FileListBox1->entry(i));
        names.sort();
        return names;
    };
    QCOMPARE(shown(), (QStringList{QStringLiteral("local mine.html"), QStringLiteral("remote theirs.html")}));
    form.Button12->click();
    QTRY_COMPARE_WITH_TIMEOUT(form.findChildren<SyncDialog *>().size(), 1, kRunTimeout);
    SyncDialog *dialog = form.findChildren<SyncDialog *>().first();
    QTRY_VERIFY_WITH_TIMEOUT(dialog->startButton->isEnabled(), kRunTimeout);
    QSignalSpy compared(dialog, &SyncDialog::compared);
    dialog->directionBox->setCurrentIndex(dialog->directionBox->findText(QStringLiteral("Beide Richtungen")));
    QTRY_COMPARE_WITH_TIMEOUT(compared.count(), 1, kRunTimeout);
    QSignalSpy finished(dialog, &SyncDialog::finished);
    dialog->startButton->click();
    QTRY_COMPARE_WITH_TIMEOUT(finished.count(), 1, kRunTimeout);
    QTRY_COMPARE(shown(), (QStringList{QStringLiteral("local mine.html"), QStringLiteral("local theirs.html"),
                                      QStringLiteral("remote mine.html"), QStringLiteral("remote theirs.html")}));
    QVERIFY(fixture.answers->errors().isEmpty());
    fixture.tearDown();
}

// Closing the main window while a sync runs stops the sync as "Abbrechen" does: the program
// ends once the connections have ended, the dialog is closed and no temporary file stays.
void TestSync::closingTheWindow()
{
    SessionFixture fixture;
    QString why;
    QVERIFY2(fixture.setUp(&why), qPrintable(why));
    TForm1 &form = fixture.createForm();
    for (int i = 0; i < 20; ++i)
        QVERIFY(writeFile(fixture.workDir() + QStringLiteral("/page%1.html").arg(i), bytes(1024 * 1024, char(i))));
    QVERIFY(fixture.connect());
    form.ChangeLocalDir(fixture.workDir());
    form.Button12->click();
    const QList<SyncDialog *> dialogs = form.findChildren<SyncDialog *>();
    QCOMPARE(dialogs.size(), 1);
    const QPointer<SyncDialog> dialog = dialogs.first();
    QTRY_VERIFY_WITH_TIMEOUT(dialog->startButton->isEnabled(), kRunTimeout);
    QString summary;
    connect(dialog, &SyncDialog::finished, this, [&] { summary = dialog->summaryLabel->text(); });
    QSignalSpy formFinished(&form, &TForm1::finished);
    dialog->startButton->click();
    QVERIFY(dialog->isBusy());
    QVERIFY(form.close());
    QTRY_COMPARE_WITH_TIMEOUT(formFinished.count(), 1, kRunTimeout);
    QVERIFY2(summary.startsWith(QLatin1String("Abgebrochen")), qPrintable(summary));
    QTRY_VERIFY(!dialog);
    const QStringList left = QDir(fixture.siteDir()).entryList(QDir::Files | QDir::Hidden);
    QVERIFY2(left.filter(QStringLiteral(".quarn-part")).isEmpty(), qPrintable(left.join(u", ")));
    fixture.tearDown();
}

QMap<QString, QString> TestSync::planReasons(const PlanModel *model)
{
    QMap<QString, QString> reasons;
    for (const PlanRow &row : model->rows()) {
        reasons.insert(actionText(row.action) + QLatin1Char(' ') + row.path,
                       (row.checked ? QString() : QStringLiteral("[ ] ")) + (row.conflict ? QStringLiteral("! ") : QString())
                           + row.reason);
    }
    return reasons;
}

// Fetching never takes a local change: without a record, a file whose archive mark says it was
// written since it was last sent or fetched; with one, a file changed since the last sync. Such
// a row is an unticked conflict, and only the user's tick overwrites it.
void TestSync::localWorkNotFetchedOver()
{
    startServer();
    QVERIFY(writeRemote(QStringLiteral("draft.html"), "<p>the server's draft</p>"));
    QVERIFY(writeFile(local(QStringLiteral("draft.html")), "<p>my work of the afternoon</p>"));
    QVERIFY(writeRemote(QStringLiteral("mine.txt"), "server"));
    QVERIFY(writeRemote(QStringLiteral("both.txt"), "server"));
    QVERIFY(writeRemote(QStringLiteral("theirs.txt"), "server"));

    // No record yet: the archive mark tells local work.
    auto dialog = openDialog(SyncDirection::Fetch);
    QCOMPARE(planReasons(dialog->planModel),
             (QMap<QString, QString>{{QStringLiteral("herunterladen draft.html"), QStringLiteral("[ ] ! lokal geändert")},
                                     {QStringLiteral("herunterladen mine.txt"), QStringLiteral("fehlt lokal")},
                                     {QStringLiteral("herunterladen both.txt"), QStringLiteral("fehlt lokal")},
                                     {QStringLiteral("herunterladen theirs.txt"), QStringLiteral("fehlt lokal")}}));
    QVERIFY2(dialog->summaryLabel->text().contains(QStringLiteral("Konflikte: 1")), qPrintable(dialog->summaryLabel->text()));
    run(*dialog);
    QCOMPARE(dialog->errorList->count(), 0);
    QCOMPARE(readFile(local(QStringLiteral("draft.html"))), QByteArray("<p>my work of the afternoon</p>"));

    // With the record: changed here, changed on both sides, changed there.
    QVERIFY(writeFile(local(QStringLiteral("mine.txt")), "edited locally, longer"));
    QVERIFY(writeFile(local(QStringLiteral("both.txt")), "edited locally"));
    QVERIFY(writeRemote(QStringLiteral("both.txt"), "edited on the server"));
    QVERIFY(writeRemote(QStringLiteral("theirs.txt"), "edited on the server"));
    dialog = openDialog(SyncDirection::Fetch);
    QCOMPARE(planReasons(dialog->planModel),
             (QMap<QString, QString>{{QStringLiteral("herunterladen draft.html"), QStringLiteral("[ ] ! lokal geändert")},
                                     {QStringLiteral("herunterladen mine.txt"), QStringLiteral("[ ] ! lokal geändert")},
                                     {QStringLiteral("herunterladen both.txt"), QStringLiteral("[ ] ! beide geändert")},
                                     {QStringLiteral("herunterladen theirs.txt"), QStringLiteral("Größe verschieden")}}));
    // The user takes the server's draft after all.
    for (int row = 0; row < dialog->planModel->rowCount(); ++row) {
        if (dialog->planModel->rows().at(row).path == QLatin1String("draft.html"))
            QVERIFY(dialog->planModel->setData(dialog->planModel->index(row, PlanModel::ActionColumn), Qt::Checked,
                                               Qt::CheckStateRole));
    }
    run(*dialog);
    QCOMPARE(dialog->errorList->count(), 0);
    QCOMPARE(readFile(local(QStringLiteral("draft.html"))), QByteArray("<p>the server's draft</p>"));
    QCOMPARE(readFile(local(QStringLiteral("theirs.txt"))), QByteArray("edited on the server"));
    QCOMPARE(readFile(local(QStringLiteral("mine.txt"))), QByteArray("edited locally, longer"));
    QCOMPARE(readFile(local(QStringLiteral("both.txt"))), QByteArray("edited locally"));
}

// Publishing never takes a change made on the server since the last publish: the row is an
// unticked conflict, and so is the deletion of a file changed there; a local change alone goes.
void TestSync::serverChangeNotPublishedOver()
{
    startServer();
    for (const QString &name : {QStringLiteral("news.html"), QStringLiteral("both.html"), QStringLiteral("mine.html"),
                               QStringLiteral("gone.html")})
        QVERIFY(writeFile(local(name), "<p>first</p>"));
    auto dialog = openDialog(SyncDirection::Publish);
    run(*dialog);
    QCOMPARE(dialog->errorList->count(), 0);

    QVERIFY(writeRemote(QStringLiteral("news.html"), "<p>a colleague's news</p>"));
    QVERIFY(writeRemote(QStringLiteral("both.html"), "<p>the server's edit</p>"));
    QVERIFY(writeFile(local(QStringLiteral("both.html")), "<p>my edit</p>"));
    QVERIFY(writeFile(local(QStringLiteral("mine.html")), "<p>my edit</p>"));
    QVERIFY(writeRemote(QStringLiteral("gone.html"), "<p>edited there, deleted here</p>"));
    QVERIFY(QFile::remove(local(QStringLiteral("gone.html"))));
    dialog = openDialog(SyncDirection::Publish);
    dialog->deleteBox->setChecked(true);
    QCOMPARE(planReasons(dialog->planModel),
             (QMap<QString, QString>{{QStringLiteral("hochladen news.html"), QStringLiteral("[ ] ! auf dem Server geändert")},
                                     {QStringLiteral("hochladen both.html"), QStringLiteral("[ ] ! beide geändert")},
                                     {QStringLiteral("hochladen mine.html"), QStringLiteral("Größe verschieden")},
                                     {QStringLiteral("auf dem Server löschen gone.html"),
                                      QStringLiteral("[ ] ! auf dem Server geändert")}}));
    run(*dialog);
    QCOMPARE(dialog->errorList->count(), 0);
    QCOMPARE(readFile(remote(QStringLiteral("news.html"))), QByteArray("<p>a colleague's news</p>"));
    QCOMPARE(readFile(remote(QStringLiteral("both.html"))), QByteArray("<p>the server's edit</p>"));
    QCOMPARE(readFile(remote(QStringLiteral("gone.html"))), QByteArray("<p>edited there, deleted here</p>"));
    QCOMPARE(readFile(remote(QStringLiteral("mine.html"))), QByteArray("<p>my edit</p>"));
}

// Right after a publish, fetching has nothing to do (the server's copies are newer, but they are
// what was sent), and neither has publishing again.
void TestSync::publishThenFetchPlansNothing()
{
    startServer();
    QVERIFY(writeFile(local(QStringLiteral("index.html")), "<html>start</html>"));
    QVERIFY(writeFile(local(QStringLiteral("img/logo.png")), bytes(5000, 9)));
    QVERIFY(writeFile(local(QStringLiteral("a/b/c.txt")), "deep"));
    // Written an hour ago: the server's copies are newer, whatever its clock's resolution.
    for (const QString &name : {QStringLiteral("index.html"), QStringLiteral("img/logo.png"), QStringLiteral("a/b/c.txt")})
        QVERIFY(setAnHourAgo(local(name)));
    auto dialog = openDialog(SyncDirection::Publish);
    run(*dialog);
    QCOMPARE(dialog->errorList->count(), 0);

    dialog = openDialog(SyncDirection::Fetch);
    QCOMPARE(planReasons(dialog->planModel), (QMap<QString, QString>{}));
    QCOMPARE(dialog->summaryLabel->text(), QStringLiteral("Nichts zu tun: beide Seiten sind gleich."));
    dialog = openDialog(SyncDirection::Publish);
    QCOMPARE(planReasons(dialog->planModel), (QMap<QString, QString>{}));
}

// A run stopped in the middle leaves a record of what arrived: fetching then takes nothing of it
// back, and the next publish sends exactly the rest.
void TestSync::recordSurvivesCancelledRun()
{
    startServer();
    const QByteArray old = "the old version";
    QStringList names;
    for (int i = 0; i < 12; ++i) {
        const QString name = QStringLiteral("dir%1/file%2.bin").arg(i % 3).arg(i);
        names.append(name);
        QVERIFY(writeFile(local(name), bytes(3 * 1024 * 1024, char(i))));
        QVERIFY(setAnHourAgo(local(name)));
        // Older than the local files: without history the newer side goes.
        if (i % 2 == 0)
            QVERIFY(writeRemote(name, old) && setHoursAgo(remote(name), 2));
    }
    auto dialog = openDialog(SyncDirection::Publish);
    dialog->connectionsBox->setValue(1);
    // Stopped once the first file has arrived; how many more arrive before the stop takes hold
    // is up to the machine, and the checks below hold for any number.
    connect(dialog->progressBar, &QProgressBar::valueChanged, dialog.get(), [&dialog] {
        const SyncRun *running = dialog->findChild<SyncRun *>();
        if (running && running->filesDone() > 0 && dialog->cancelButton->text() == QLatin1String("Abbrechen"))
            dialog->cancelButton->click();
    });
    run(*dialog);
    QStringList arrived, missing;
    for (const QString &name : std::as_const(names))
        (readFile(remote(name)) == readFile(local(name)) ? arrived : missing).append(name);
    QVERIFY(!arrived.isEmpty());

    // Nothing that arrived comes back; what the server still has in its old version is local
    // work, not to be fetched over.
    dialog = openDialog(SyncDirection::Fetch);
    for (const PlanRow &row : dialog->planModel->rows()) {
        QVERIFY2(!arrived.contains(row.path), qPrintable(row.path));
        QVERIFY2(!row.checked && row.conflict, qPrintable(row.path + QStringLiteral(": ") + row.reason));
    }

    dialog = openDialog(SyncDirection::Publish);
    QStringList planned;
    for (const PlanRow &row : dialog->planModel->rows()) {
        if (row.movesData())
            planned.append(row.path);
    }
    planned.sort();
    missing.sort();
    QCOMPARE(planned, missing);
    if (!missing.isEmpty()) {
        run(*dialog);
        QCOMPARE(dialog->errorList->count(), 0);
    }
    QCOMPARE(treeOf(m_remoteDir), treeOf(m_local->path()));
}

// A record file that is no database (garbage bytes) means no history: it is set aside, the
// summary says so, the plan is made as without a record, and a new record takes over.
void TestSync::damagedRecord()
{
    startServer();
    QByteArray garbage = bytes(8192, 42);
    garbage.replace(0, 6, "SQLite"); // almost a database header
    QVERIFY(writeFile(m_program->filePath(QStringLiteral("Abgleich.sqlite")), garbage));
    QVERIFY(writeFile(local(QStringLiteral("index.html")), "<html>start</html>"));
    QVERIFY(setAnHourAgo(local(QStringLiteral("index.html"))));

    auto dialog = openDialog(SyncDirection::Publish);
    QVERIFY2(dialog->summaryLabel->text().contains(QStringLiteral("war beschädigt")), qPrintable(dialog->summaryLabel->text()));
    QCOMPARE(planLines(dialog->planModel), QStringList{QStringLiteral("hochladen index.html")});
    const QStringList aside = QDir(m_program->path()).entryList({QStringLiteral("Abgleich.sqlite.beschädigt-*")}, QDir::Files);
    QCOMPARE(aside.size(), 1);
    QCOMPARE(readFile(m_program->filePath(aside.first())), garbage);
    run(*dialog);
    QCOMPARE(dialog->errorList->count(), 0);

    dialog = openDialog(SyncDirection::Fetch);
    QCOMPARE(planLines(dialog->planModel), QStringList());
    QVERIFY(!dialog->summaryLabel->text().contains(QStringLiteral("beschädigt")));
}

// "Beide Richtungen": each side's changes go to the other, deletions since the record are
// offered (ticked only when asked for), and a file changed on both sides waits for the user.
void TestSync::bothWays()
{
    startServer();
    QVERIFY(writeFile(local(QStringLiteral("mine.txt")), "first"));
    QVERIFY(writeFile(local(QStringLiteral("sub/drop.txt")), "first"));
    QVERIFY(writeFile(local(QStringLiteral("both.txt")), "first"));
    QVERIFY(writeRemote(QStringLiteral("theirs.txt"), "first"));
    QVERIFY(writeRemote(QStringLiteral("gone.txt"), "first"));
    auto dialog = openDialog(SyncDirection::Publish);
    QSignalSpy compared(dialog.get(), &SyncDialog::compared);
    dialog->directionBox->setCurrentIndex(dialog->directionBox->findText(QStringLiteral("Beide Richtungen")));
    QTRY_COMPARE_WITH_TIMEOUT(compared.count(), 1, kRunTimeout);
    QCOMPARE(planReasons(dialog->planModel),
             (QMap<QString, QString>{{QStringLiteral("hochladen mine.txt"), QStringLiteral("fehlt auf dem Server")},
                                     {QStringLiteral("hochladen both.txt"), QStringLiteral("fehlt auf dem Server")},
                                     {QStringLiteral("Ordner anlegen sub"), QStringLiteral("fehlt auf dem Server")},
                                     {QStringLiteral("hochladen sub/drop.txt"), QStringLiteral("fehlt auf dem Server")},
                                     {QStringLiteral("herunterladen theirs.txt"), QStringLiteral("fehlt lokal")},
                                     {QStringLiteral("herunterladen gone.txt"), QStringLiteral("fehlt lokal")}}));
    run(*dialog);
    QCOMPARE(dialog->errorList->count(), 0);
    QCOMPARE(treeOf(m_remoteDir), treeOf(m_local->path()));

    QVERIFY(writeFile(local(QStringLiteral("mine.txt")), "edited here"));
    QVERIFY(writeRemote(QStringLiteral("theirs.txt"), "edited there"));
    QVERIFY(writeFile(local(QStringLiteral("both.txt")), "edited here"));
    QVERIFY(writeRemote(QStringLiteral("both.txt"), "edited there too"));
    QVERIFY(QFile::remove(local(QStringLiteral("sub/drop.txt"))));
    QVERIFY(QFile::remove(remote(QStringLiteral("gone.txt"))));
    dialog = openDialog(SyncDirection::Both);
    QMap<QString, QString> reasons = planReasons(dialog->planModel);
    // The conflict goes the way of the newer copy when ticked; which one that is is not the point.
    QString conflict = reasons.take(QStringLiteral("hochladen both.txt"));
    if (conflict.isEmpty())
        conflict = reasons.take(QStringLiteral("herunterladen both.txt"));
    QCOMPARE(conflict, QStringLiteral("[ ] ! beide geändert"));
    QCOMPARE(reasons,
             (QMap<QString, QString>{{QStringLiteral("hochladen mine.txt"), QStringLiteral("lokal geändert")},
                                     {QStringLiteral("herunterladen theirs.txt"), QStringLiteral("auf dem Server geändert")},
                                     {QStringLiteral("auf dem Server löschen sub/drop.txt"), QStringLiteral("[ ] lokal gelöscht")},
                                     {QStringLiteral("lokal löschen gone.txt"), QStringLiteral("[ ] auf dem Server gelöscht")}}));
    dialog->deleteBox->setChecked(true);
    for (const PlanRow &row : dialog->planModel->rows())
        QCOMPARE(row.checked, !row.conflict);
    run(*dialog);
    QCOMPARE(dialog->errorList->count(), 0);
    QCOMPARE(readFile(remote(QStringLiteral("mine.txt"))), QByteArray("edited here"));
    QCOMPARE(readFile(local(QStringLiteral("theirs.txt"))), QByteArray("edited there"));
    QCOMPARE(readFile(local(QStringLiteral("both.txt"))), QByteArray("edited here"));
    QCOMPARE(readFile(remote(QStringLiteral("both.txt"))), QByteArray("edited there too"));
    QVERIFY(!QFileInfo::exists(remote(QStringLiteral("sub/drop.txt"))));
    QVERIFY(!QFileInfo::exists(local(QStringLiteral("gone.txt"))));

    // Only the conflict is left.
    dialog = openDialog(SyncDirection::Both);
    QCOMPARE(dialog->planModel->rows().size(), 1);
    QCOMPARE(dialog->planModel->rows().at(0).path, QStringLiteral("both.txt"));

    // Directories the server deleted: one with what was synced in it goes, when asked; one that
    // got a new file here meanwhile is a conflict.
    QVERIFY(writeFile(local(QStringLiteral("old/page.txt")), "first"));
    dialog = openDialog(SyncDirection::Both);
    run(*dialog);
    QVERIFY(QDir(remote(QStringLiteral("old"))).removeRecursively());
    QVERIFY(QDir(remote(QStringLiteral("sub"))).removeRecursively());
    QVERIFY(writeFile(local(QStringLiteral("sub/new.txt")), "new here"));
    dialog = openDialog(SyncDirection::Both);
    dialog->deleteBox->setChecked(true);
    reasons = planReasons(dialog->planModel);
    reasons.remove(QStringLiteral("hochladen both.txt"));
    reasons.remove(QStringLiteral("herunterladen both.txt"));
    QCOMPARE(reasons, (QMap<QString, QString>{{QStringLiteral("lokal löschen old"), QStringLiteral("auf dem Server gelöscht")},
                                              {QStringLiteral("lokal löschen sub"), QStringLiteral("[ ] ! lokal geändert")}}));
    run(*dialog);
    QCOMPARE(dialog->errorList->count(), 0);
    QVERIFY(!QFileInfo::exists(local(QStringLiteral("old"))));
    QCOMPARE(readFile(local(QStringLiteral("sub/new.txt"))), QByteArray("new here"));
}


// The comparison's connections are the run's: "Starten" logs in only the connections the
// comparison did not have, and the ones it no longer needs say goodbye.
void TestSync::runUsesTheComparisonsLogins_data()
{
    QTest::addColumn<int>("runConnections");
    QTest::addColumn<int>("logins");
    QTest::newRow("as many") << 3 << 3;
    QTest::newRow("fewer") << 2 << 3;
    QTest::newRow("more") << 4 << 4;
}

void TestSync::runUsesTheComparisonsLogins()
{
    QFETCH(int, runConnections);
    QFETCH(int, logins);
    startServer();
    for (int dir = 0; dir < 4; ++dir) {
        for (int file = 0; file < 3; ++file)
            QVERIFY(writeFile(local(QStringLiteral("d%1/e%1/f%2.txt").arg(dir).arg(file)), bytes(100 + file, char(dir))));
        QVERIFY(writeRemote(QStringLiteral("d%1/e%1/old.txt").arg(dir), "old"));
    }
    SyncSetup setup;
    setup.direction = SyncDirection::Publish;
    setup.connection = m_connection;
    setup.localRoot = m_local->path();
    setup.remoteRoot = m_remoteRoot;
    SyncDialog dialog(setup);
    dialog.connectionsBox->setValue(3);
    m_py->clearCommands();
    compare(dialog);
    const auto users = [this] { return m_py->commands().filter(QRegularExpression(QStringLiteral("^USER "))).size(); };
    QCOMPARE(users(), 3);

    dialog.connectionsBox->setValue(runConnections);
    run(dialog);
    QVERIFY2(dialog.errorList->count() == 0, qPrintable(dialog.errorList->count() ? dialog.errorList->item(0)->text() : QString()));
    QVERIFY(dialog.summaryLabel->text().startsWith(QStringLiteral("Fertig: 12 von 12 Dateien")));
    QCOMPARE(users(), logins);
    QTRY_COMPARE(m_py->commands().filter(QRegularExpression(QStringLiteral("^QUIT"))).size(), logins);
}

void TestSync::walkOverSeveralConnections_data()
{
    QTest::addColumn<bool>("vsftpd");
    QTest::addColumn<bool>("passive");
    QTest::newRow("pyftpdlib passive") << false << true;
    QTest::newRow("vsftpd passive") << true << true;
}

// Listed over four connections at once, a tree of nested directories gives the very plan that
// one connection gives: the same rows, remote names, reasons, deletions with their contents, and
// the temporary files other runs left.
void TestSync::walkOverSeveralConnections()
{
    QFETCH(bool, vsftpd);
    startServer();
    for (int dir = 0; dir < 6; ++dir) {
        const QString path = QStringLiteral("site%1/a/b%1/c").arg(dir);
        QVERIFY(writeFile(local(path + QStringLiteral("/same.txt")), "same"));
        QVERIFY(writeRemote(path + QStringLiteral("/same.txt"), "same"));
        QVERIFY(writeFile(local(path + QStringLiteral("/grown.txt")), "longer now"));
        QVERIFY(writeRemote(path + QStringLiteral("/grown.txt"), "short"));
        QVERIFY(writeFile(local(QStringLiteral("site%1/new %1/page.html").arg(dir)), "new"));
        QVERIFY(writeRemote(QStringLiteral("site%1/a/gone%1/deep/old.txt").arg(dir), "old"));
        QVERIFY(writeRemote(QStringLiteral("site%1/a/gone%1/older.txt").arg(dir), "older"));
    }
    QVERIFY(writeRemote(QStringLiteral("site3/a/") + partName(QStringLiteral("x.html"), newRunToken()), "half"));
    QVERIFY(writeRemote(QStringLiteral("site0/") + partName(QStringLiteral("y.html"), newRunToken()), "half"));

    const auto plan = [this](int connections) {
        SyncSetup setup;
        setup.direction = SyncDirection::Publish;
        setup.connection = m_connection;
        setup.localRoot = m_local->path();
        setup.remoteRoot = m_remoteRoot;
        SyncDialog dialog(setup);
        dialog.connectionsBox->setValue(connections);
        dialog.deleteBox->setChecked(true);
        QStringList rows;
        compare(dialog);
        for (const PlanRow &row : dialog.planModel->rows()) {
            QStringList contents;
            for (const auto &entry : row.contentFiles + row.contentDirs)
                contents.append(entry.first + u'=' + QString::fromUtf8(entry.second));
            rows.append(QStringLiteral("%1 %2 (%3) %4 %5 [%6]")
                            .arg(actionText(row.action), row.path, QString::fromUtf8(row.remotePath))
                            .arg(row.size)
                            .arg(row.reason, contents.join(u", ")));
        }
        return rows;
    };
    const QStringList serial = plan(1);
    QCOMPARE(serial.filter(QStringLiteral("auf dem Server löschen")).size(), 6);
    // vsftpd's LIST leaves out hidden names.
    QCOMPARE(serial.filter(QStringLiteral("Rest eines abgebrochenen Abgleichs")).size(), vsftpd ? 0 : 2);
    QCOMPARE(serial.filter(QStringLiteral("Größe verschieden")).size(), 6);
    QCOMPARE(plan(4), serial);
}

// A connection the comparison handed over that the server has closed meanwhile: the worker logs
// in again for its first file, and a later loss still gets the one fresh login.
void TestSync::handedOverConnectionLost()
{
    startServer();
    for (const char *name : {"a.txt", "b.txt", "c.txt"})
        QVERIFY(writeFile(local(QLatin1String(name)), QByteArray("content of ") + name));
    SyncSetup setup;
    setup.direction = SyncDirection::Publish;
    setup.connection = m_connection;
    setup.localRoot = m_local->path();
    setup.remoteRoot = m_remoteRoot;
    SyncDialog dialog(setup);
    dialog.connectionsBox->setValue(1);
    compare(dialog);
    m_py->dropConnection(QStringLiteral("STOR"), QStringLiteral("*a.txt*"));
    m_py->dropConnection(QStringLiteral("STOR"), QStringLiteral("*c.txt*"));
    m_py->clearCommands();
    run(dialog);
    QVERIFY2(dialog.errorList->count() == 0, qPrintable(dialog.errorList->count() ? dialog.errorList->item(0)->text() : QString()));
    QCOMPARE(treeOf(m_remoteDir).size(), 3);
    QCOMPARE(m_py->commands().filter(QRegularExpression(QStringLiteral("^USER "))).size(), 2);
}

// A server directory that may be entered but not listed (vsftpd: "226 Transfer done (but failed
// to open directory).") is unknown, not empty: a fetch that deletes what the server lacks keeps
// the local copies, and the rest of the tree is compared as usual.
void TestSync::unreadableServerDirectory_data()
{
    QTest::addColumn<bool>("vsftpd");
    QTest::addColumn<bool>("passive");
    QTest::newRow("vsftpd passive") << true << true;
    QTest::newRow("vsftpd active") << true << false;
}

void TestSync::unreadableServerDirectory()
{
    startServer();
    QVERIFY(writeRemote(QStringLiteral("sub/x.txt"), "x"));
    QVERIFY(writeRemote(QStringLiteral("sub/y.txt"), "y"));
    QVERIFY(writeRemote(QStringLiteral("new.txt"), "new on the server"));
    // Root's, and only to be entered: vsftpd's anonymous user cannot list it.
    QVERIFY(QFile::setPermissions(remote(QStringLiteral("sub")), QFileDevice::ExeOwner | QFileDevice::ReadOwner
                                      | QFileDevice::WriteOwner | QFileDevice::ExeGroup | QFileDevice::ExeOther));
    const auto restore = qScopeGuard([this] { QFile::setPermissions(remote(QStringLiteral("sub")), QFileDevice::Permissions(0x7777)); });
    QVERIFY(writeFile(local(QStringLiteral("sub/x.txt")), "x"));
    QVERIFY(writeFile(local(QStringLiteral("sub/y.txt")), "y"));
    QVERIFY(writeFile(local(QStringLiteral("gone.txt")), "only here"));

    auto dialog = openDialog(SyncDirection::Fetch);
    dialog->deleteBox->setChecked(true);
    QCOMPARE(planLines(dialog->planModel).join(QLatin1Char(',')),
             QStringLiteral("herunterladen new.txt,lokal löschen gone.txt,nicht lesbar sub"));
    for (const PlanRow &row : dialog->planModel->rows()) {
        if (row.action != PlanRow::Unreadable)
            continue;
        QVERIFY2(row.reason.contains(QStringLiteral("failed to open directory")), qPrintable(row.reason));
        QVERIFY(!row.checked);
    }
    QVERIFY2(dialog->summaryLabel->text().contains(QStringLiteral("Nicht lesbar: 1")), qPrintable(dialog->summaryLabel->text()));
    QVERIFY(dialog->summaryLabel->accessibleName().contains(QStringLiteral("Nicht lesbar: 1")));
    run(*dialog);
    QCOMPARE(dialog->errorList->count(), 0);
    QCOMPARE(readFile(local(QStringLiteral("sub/x.txt"))), QByteArray("x"));
    QCOMPARE(readFile(local(QStringLiteral("sub/y.txt"))), QByteArray("y"));
    QVERIFY(!QFileInfo::exists(local(QStringLiteral("gone.txt"))));
    QCOMPARE(readFile(local(QStringLiteral("new.txt"))), QByteArray("new on the server"));
}

// A local directory that cannot be opened is unknown, not empty: a publish that deletes what is
// missing locally keeps the server's copies. Root reads everything: the comparison runs without
// the capabilities that let it, so that the directory's mode really refuses it.
void TestSync::unreadableLocalDirectory()
{
    startServer();
    QVERIFY(writeRemote(QStringLiteral("locked/l1.html"), "on the server"));
    QVERIFY(writeRemote(QStringLiteral("stale.html"), "stale"));
    QVERIFY(writeFile(local(QStringLiteral("locked/l1.html")), "on the server"));
    QVERIFY(QFile::setPermissions(local(QStringLiteral("locked")), QFileDevice::Permissions()));
    const auto restore = qScopeGuard([this] {
        QFile::setPermissions(local(QStringLiteral("locked")), QFileDevice::Permissions(0x7700));
    });
    std::unique_ptr<SyncDialog> dialog;
    {
        const PermissionsApply permissions;
        if (!permissions.apply())
            QSKIP(qPrintable(permissions.failure()));
        dialog = openDialog(SyncDirection::Publish);
    }
    dialog->deleteBox->setChecked(true);
    QCOMPARE(planLines(dialog->planModel).join(QLatin1Char(',')),
             QStringLiteral("auf dem Server löschen stale.html,nicht lesbar locked"));
    run(*dialog);
    QCOMPARE(dialog->errorList->count(), 0);
    QCOMPARE(readFile(remote(QStringLiteral("locked/l1.html"))), QByteArray("on the server"));
    QVERIFY(!QFileInfo::exists(remote(QStringLiteral("stale.html"))));
}

// Without history, a server copy newer than the local one is not published over: a conflict
// that says the dates decided. A local copy newer than the server's goes.
void TestSync::serverEditWithoutHistory()
{
    startServer();
    QVERIFY(writeFile(local(QStringLiteral("index.html")), "<p>sent last week</p>"));
    QVERIFY(setHoursAgo(local(QStringLiteral("index.html")), 2));
    QVERIFY(writeRemote(QStringLiteral("index.html"), "<p>sent last week, and edited on the server</p>"));
    QVERIFY(writeRemote(QStringLiteral("about.html"), "old"));
    QVERIFY(setHoursAgo(remote(QStringLiteral("about.html")), 3));
    QVERIFY(writeFile(local(QStringLiteral("about.html")), "<p>new locally</p>"));
    auto dialog = openDialog(SyncDirection::Publish);
    QCOMPARE(planReasons(dialog->planModel),
             (QMap<QString, QString>{{QStringLiteral("hochladen index.html"), QStringLiteral("[ ] ! ohne Verlauf, auf dem Server neuer")},
                                     {QStringLiteral("hochladen about.html"), QStringLiteral("ohne Verlauf, lokal neuer")}}));
    run(*dialog);
    QCOMPARE(readFile(remote(QStringLiteral("index.html"))), QByteArray("<p>sent last week, and edited on the server</p>"));
    QCOMPARE(readFile(remote(QStringLiteral("about.html"))), QByteArray("<p>new locally</p>"));
}

// The record keeps the server's time of what a publish sent (MDTM where the listing tells none),
// so that an edit on the server that keeps the size is a change like any other.
void TestSync::sameSizeServerEdit()
{
    startServer();
    QVERIFY(writeFile(local(QStringLiteral("page.html")), "<p>version A</p>"));
    auto dialog = openDialog(SyncDirection::Publish);
    run(*dialog);
    QCOMPARE(readFile(remote(QStringLiteral("page.html"))), QByteArray("<p>version A</p>"));

    // Edited on the server, same size, a minute later than it was sent.
    const QDateTime sent = QFileInfo(remote(QStringLiteral("page.html"))).lastModified();
    QVERIFY(writeRemote(QStringLiteral("page.html"), "<p>version B</p>"));
    {
        QFile file(remote(QStringLiteral("page.html")));
        QVERIFY(file.open(QIODevice::ReadWrite) && file.setFileTime(sent.addSecs(60), QFileDevice::FileModificationTime));
    }
    dialog = openDialog(SyncDirection::Both);
    QCOMPARE(planReasons(dialog->planModel),
             (QMap<QString, QString>{{QStringLiteral("herunterladen page.html"), QStringLiteral("auf dem Server geändert")}}));

    // A local edit over it would overwrite that work: a conflict.
    QVERIFY(writeFile(local(QStringLiteral("page.html")), "<p>version C, longer</p>"));
    dialog = openDialog(SyncDirection::Publish);
    QCOMPARE(planReasons(dialog->planModel),
             (QMap<QString, QString>{{QStringLiteral("hochladen page.html"), QStringLiteral("[ ] ! beide geändert")}}));
    QVERIFY(!dialog->startButton->isEnabled());
}

// What a comparison finds alike is noted in the record: a site put there by other means and
// compared once plans nothing the other way round, and a later edit on the server is a change.
void TestSync::agreedAfterComparison()
{
    startServer();
    for (const QString &name : {QStringLiteral("index.html"), QStringLiteral("img/logo.png")}) {
        QVERIFY(writeRemote(name, "alike on both sides"));
        QVERIFY(writeFile(local(name), "alike on both sides"));
        QVERIFY(clearArchiveFlag(local(name)));
    }
    auto dialog = openDialog(SyncDirection::Publish);
    QCOMPARE(planLines(dialog->planModel), QStringList());
    dialog = openDialog(SyncDirection::Fetch);
    QCOMPARE(planLines(dialog->planModel), QStringList());

    QVERIFY(writeRemote(QStringLiteral("index.html"), "edited on the server since"));
    QVERIFY(writeFile(local(QStringLiteral("index.html")), "and edited here, too"));
    dialog = openDialog(SyncDirection::Publish);
    QCOMPARE(planReasons(dialog->planModel),
             (QMap<QString, QString>{{QStringLiteral("hochladen index.html"), QStringLiteral("[ ] ! beide geändert")}}));
}

// The comparison reads the record and writes nothing: what the record should learn (paths found
// alike, a run of which nothing is left) comes over with its result, as a value, and the thread
// that takes the result writes it through a connection of its own. Under ThreadSanitizer this
// is the check that the result crosses by its one hand-over.
void TestSync::recordWrittenByTheTaker()
{
    startServer();
    for (const QString &name : {QStringLiteral("index.html"), QStringLiteral("img/logo.png")}) {
        QVERIFY(writeRemote(name, "alike on both sides"));
        QVERIFY(writeFile(local(name), "alike on both sides"));
        QVERIFY(clearArchiveFlag(local(name)));
    }
    const SyncSetup setup = setupOf(SyncDirection::Publish);
    openRecord(setup)->beginRun(QStringLiteral("zz81"));
    const auto sorted = [](QStringList list) {
        list.sort();
        return list;
    };
    // Qt SQL says so when a connection is used on a thread other than its own.
    QTest::failOnWarning(QRegularExpression(QStringLiteral("does not belong to the calling thread")));

    CompareThread thread(setup, BlockList());
    thread.start();
    QVERIFY(thread.wait(kRunTimeout));
    // The comparison's own connection to the record is gone with its thread.
    QCOMPARE(QSqlDatabase::connectionNames(), QStringList());
    const SyncHistory before = openRecord(setup)->read();
    QCOMPARE(before.entries.keys(), QStringList());
    QCOMPARE(before.unfinishedRuns, QStringList{QStringLiteral("zz81")});

    Comparison comparison = thread.takeResult();
    QVERIFY2(comparison.error.isEmpty(), qPrintable(comparison.error));
    const QStringList alike{QStringLiteral("img"), QStringLiteral("img/logo.png"), QStringLiteral("index.html")};
    QCOMPARE(sorted(comparison.recordUpdates.noted.keys()), alike);
    QCOMPARE(comparison.recordUpdates.finishedRuns, QStringList{QStringLiteral("zz81")});
    recordComparison(setup, comparison);
    for (const std::unique_ptr<WorkerClient> &connection : comparison.connections)
        connection->quit();
    QCOMPARE(QSqlDatabase::connectionNames(), QStringList());
    const SyncHistory after = openRecord(setup)->read();
    QCOMPARE(sorted(after.entries.keys()), alike);
    QCOMPARE(after.unfinishedRuns, QStringList());
}

// A file that became a directory, and a directory that became a file, are rows of their own,
// done in the right order: no failing store, nothing of the other side lost unseen.
void TestSync::kindChanges()
{
    startServer();
    QVERIFY(writeFile(local(QStringLiteral("page")), "a page"));
    QVERIFY(writeFile(local(QStringLiteral("docs/old.txt")), "old"));
    auto dialog = openDialog(SyncDirection::Publish);
    run(*dialog);
    QCOMPARE(dialog->errorList->count(), 0);

    // Locally the page became a directory, and the directory docs a file.
    QVERIFY(QFile::remove(local(QStringLiteral("page"))));
    QVERIFY(writeFile(local(QStringLiteral("page/index.html")), "the page, now a directory"));
    QVERIFY(QFile::remove(local(QStringLiteral("docs/old.txt"))) && QDir().rmdir(local(QStringLiteral("docs"))));
    QVERIFY(writeFile(local(QStringLiteral("docs")), "docs, now one file"));
    dialog = openDialog(SyncDirection::Publish);
    QCOMPARE(planReasons(dialog->planModel),
             (QMap<QString, QString>{{QStringLiteral("aus Datei wird Ordner page"), QStringLiteral("lokal ein Ordner")},
                                     {QStringLiteral("hochladen page/index.html"), QStringLiteral("fehlt auf dem Server")},
                                     {QStringLiteral("aus Ordner wird Datei docs"), QStringLiteral("lokal eine Datei")}}));
    run(*dialog);
    QCOMPARE(dialog->errorList->count(), 0);
    QCOMPARE(readFile(remote(QStringLiteral("page/index.html"))), QByteArray("the page, now a directory"));
    QCOMPARE(readFile(remote(QStringLiteral("docs"))), QByteArray("docs, now one file"));

    // On the server the page's directory becomes a file again: the fetch takes it as such.
    QVERIFY(QFile::remove(remote(QStringLiteral("page/index.html"))) && QDir().rmdir(remote(QStringLiteral("page"))));
    QVERIFY(writeRemote(QStringLiteral("page"), "a page again"));
    dialog = openDialog(SyncDirection::Fetch);
    QCOMPARE(planReasons(dialog->planModel),
             (QMap<QString, QString>{{QStringLiteral("aus Ordner wird Datei page"), QStringLiteral("auf dem Server eine Datei")}}));
    run(*dialog);
    QCOMPARE(dialog->errorList->count(), 0);
    QCOMPARE(readFile(local(QStringLiteral("page"))), QByteArray("a page again"));
}

// What "Upload Dir" sent is noted in the sync record for the directories it worked in: a fetch
// right after it plans nothing, although the server's copies are newer than the local ones.
void TestSync::recordAfterUploadDir()
{
    SessionFixture fixture;
    QString why;
    QVERIFY2(fixture.setUp(&why), qPrintable(why));
    TForm1 &form = fixture.createForm();
    QVERIFY(writeFile(fixture.workDir() + QStringLiteral("/index.html"), "<p>home</p>"));
    QVERIFY(writeFile(fixture.workDir() + QStringLiteral("/img/logo.png"), "logo"));
    for (const QString &name : {QStringLiteral("/index.html"), QStringLiteral("/img/logo.png")})
        QVERIFY(setHoursAgo(fixture.workDir() + name, 1));
    QVERIFY(writeFile(fixture.sitePath(QStringLiteral("news.html")), "<p>news</p>"));
    QVERIFY(setHoursAgo(fixture.sitePath(QStringLiteral("news.html")), 1));
    QVERIFY(fixture.connect());
    form.ChangeLocalDir(fixture.workDir());
    form.Button1->click();
    QTRY_VERIFY_WITH_TIMEOUT(QFileInfo::exists(fixture.sitePath(QStringLiteral("img/logo.png"))), kRunTimeout);
    QTRY_VERIFY_WITH_TIMEOUT(form.Button1->isEnabled(), kRunTimeout);
    form.ChangeLocalDir(fixture.workDir());

    // A file put on the server by other means and fetched by "Download" is known too: the
    // publish after it has nothing to send, although the local copy is new and newer.
    QTRY_VERIFY_WITH_TIMEOUT(fixture.select(QStringLiteral("news.html")), kRunTimeout);
    form.ListView1DblClick();
    QTRY_COMPARE_WITH_TIMEOUT(readFile(fixture.workDir() + QStringLiteral("/news.html")), QByteArray("<p>news</p>"), kRunTimeout);
    QTRY_VERIFY_WITH_TIMEOUT(form.Button1->isEnabled(), kRunTimeout);

    for (const bool fetch : {true, false}) {
        if (fetch)
            form.synchronisierenmitLW1->trigger();
        else
            form.Button12->click();
        const QList<SyncDialog *> dialogs = form.findChildren<SyncDialog *>();
        QCOMPARE(dialogs.size(), 1);
        SyncDialog *dialog = dialogs.first();
        QTRY_VERIFY_WITH_TIMEOUT(!dialog->isBusy() && !dialog->summaryLabel->text().startsWith(QStringLiteral("Vergleiche")),
                                 kRunTimeout);
        QVERIFY2(dialog->summaryLabel->text().startsWith(QStringLiteral("Nichts zu tun")),
                 qPrintable(planLines(dialog->planModel).join(QLatin1Char(','))));
        dialog->cancelButton->click();
        QTRY_VERIFY(form.findChildren<SyncDialog *>().isEmpty());
    }
    fixture.tearDown();
}

// What "alles kopieren" fetched is noted in the sync record as well, handed back from the walk's
// thread when it ends: a publish right after it plans nothing, although the local copies are new.
void TestSync::recordAfterCopyAll()
{
    SessionFixture fixture;
    QString why;
    QVERIFY2(fixture.setUp(&why), qPrintable(why));
    TForm1 &form = fixture.createForm();
    for (const QString &name : {QStringLiteral("index.html"), QStringLiteral("img/logo.png")}) {
        QVERIFY(writeFile(fixture.sitePath(name), name.toUtf8()));
        QVERIFY(setHoursAgo(fixture.sitePath(name), 1));
    }
    QVERIFY(fixture.connect());
    form.ChangeLocalDir(fixture.workDir());
    // A file selected: the whole current directory comes into the local one.
    QTRY_VERIFY_WITH_TIMEOUT(fixture.select(QStringLiteral("index.html")), kRunTimeout);
    form.alleskopieren1->trigger();
    QTRY_VERIFY_WITH_TIMEOUT(form.Button1->isEnabled(), kRunTimeout);
    QCOMPARE(readFile(fixture.workDir() + QStringLiteral("/img/logo.png")), QByteArray("img/logo.png"));
    form.ChangeLocalDir(fixture.workDir());

    form.Button12->click();
    const QList<SyncDialog *> dialogs = form.findChildren<SyncDialog *>();
    QCOMPARE(dialogs.size(), 1);
    SyncDialog *dialog = dialogs.first();
    QTRY_VERIFY_WITH_TIMEOUT(!dialog->isBusy() && !dialog->summaryLabel->text().startsWith(QStringLiteral("Vergleiche")),
                             kRunTimeout);
    QVERIFY2(dialog->summaryLabel->text().startsWith(QStringLiteral("Nichts zu tun")),
             qPrintable(planLines(dialog->planModel).join(QLatin1Char(','))));
    dialog->cancelButton->click();
    QTRY_VERIFY(form.findChildren<SyncDialog *>().isEmpty());
    fixture.tearDown();
}

// Every connection of a sync (the comparison's listings included) gives a silent server the time
// the session gives it, [VERBINDUNG] ZEITLIMIT, not a limit of its own.
void TestSync::workersWaitAsLongAsTheSession_data()
{
    QTest::addColumn<bool>("sftp");
    QTest::newRow("FTP") << false;
    QTest::newRow("SFTP") << true;
}

void TestSync::workersWaitAsLongAsTheSession()
{
    QFETCH(bool, sftp);
    FtpClient session;
    session.setReplyTimeout(7000);
    SyncSetup setup;
    setup.connection = captureConnectionSettings(session, QStringLiteral("u"), QStringLiteral("p"));
    if (sftp)
        setup.connection.protocol = ConnectionSettings::Protocol::Sftp;
    QCOMPARE(setup.connection.replyTimeoutMs, 7000);
    WorkerClient worker(setup, 1, [](const QString &) {});
    QCOMPARE(worker.client().replyTimeout(), 7000);
}

// The same over MLSD, which pure-ftpd and ProFTPD refuse with 550 for a directory their user
// cannot list: unknown, and the local copies stay.
void TestSync::unreadableOverMachineListing_data()
{
    QTest::addColumn<QString>("server");
    QTest::newRow("pure-ftpd") << QStringLiteral("pure-ftpd");
    QTest::newRow("proftpd") << QStringLiteral("proftpd");
}

void TestSync::unreadableOverMachineListing()
{
    QFETCH(QString, server);
    std::unique_ptr<PureFtpdServer> pure;
    std::unique_ptr<ProftpdServer> pro;
    QString files;
    if (server == QLatin1String("pure-ftpd")) {
        pure = std::make_unique<PureFtpdServer>();
        QVERIFY2(pure->start(), qPrintable(pure->errorString()));
        files = pure->filesDir();
        m_connection = connectionTo(pure->host(), pure->port(), pure->user(), pure->password(), true);
    } else {
        pro = std::make_unique<ProftpdServer>();
        QVERIFY2(pro->start(), qPrintable(pro->errorString()));
        files = pro->filesDir();
        m_connection = connectionTo(pro->host(), pro->port(), pro->user(), pro->password(), true);
    }
    m_remoteDir = files + QStringLiteral("/case%1").arg(m_case);
    m_remoteRoot = QStringLiteral("/case%1").arg(m_case).toUtf8();
    QVERIFY(writeFile(m_remoteDir + QStringLiteral("/sub/x.txt"), "x"));
    QVERIFY(writeFile(m_remoteDir + QStringLiteral("/new.txt"), "new on the server"));
    for (const QString &path : {m_remoteDir, m_remoteDir + QStringLiteral("/new.txt")})
        QVERIFY(QFile::setPermissions(path, QFileDevice::Permissions(0x7755)));
    // Root's, and only to be entered by the server's user.
    QVERIFY(QFile::setPermissions(m_remoteDir + QStringLiteral("/sub"), QFileDevice::Permissions(0x7711)));
    QVERIFY(writeFile(local(QStringLiteral("sub/x.txt")), "x"));
    QVERIFY(writeFile(local(QStringLiteral("sub/y.txt")), "y"));

    auto dialog = openDialog(SyncDirection::Fetch);
    dialog->deleteBox->setChecked(true);
    QVERIFY2(m_log.filter(QStringLiteral("MLSD")).size() > 0, qPrintable(m_log.join(QLatin1Char('\n'))));
    QCOMPARE(planLines(dialog->planModel).join(QLatin1Char(',')), QStringLiteral("herunterladen new.txt,nicht lesbar sub"));
    run(*dialog);
    QCOMPARE(dialog->errorList->count(), 0);
    QCOMPARE(readFile(local(QStringLiteral("sub/x.txt"))), QByteArray("x"));
    QCOMPARE(readFile(local(QStringLiteral("sub/y.txt"))), QByteArray("y"));
    QCOMPARE(readFile(local(QStringLiteral("new.txt"))), QByteArray("new on the server"));
}

QTEST_MAIN(TestSync)
#include "tst_sync.moc"
