// The synchronisation "Abgleich" over SFTP: the dialog driven offscreen against OpenSSH's sshd
// on loopback, its connections logging in with the settings the session captured (the host key
// it accepted, no question).

#include "platform/remote/remoteconnection.h"
#include "platform/settings/programdir.h"
#include "platform/sftp/sftpclient.h"
#include "sync/syncdialog.h"
#include "tests/fixtures/sshserver.h"
#include "tests/fixtures/treefiles.h"

#include <QCheckBox>
#include <QComboBox>
#include <QCryptographicHash>
#include <QDirIterator>
#include <QLabel>
#include <QListWidget>
#include <QProgressBar>
#include <QPushButton>
#include <QSignalSpy>
#include <QSpinBox>
#include <QTemporaryDir>
#include <QtTest>

#include <memory>

#include <pwd.h>
#include <unistd.h>

namespace {

constexpr int kRunTimeout = 120000;

// "action path" -> "reason", with "[ ] " before the reason of an unticked row and "! " for a
// conflict.
QMap<QString, QString> planReasons(const PlanModel *model)
{
    QMap<QString, QString> reasons;
    for (const PlanRow &row : model->rows()) {
        reasons.insert(actionText(row.action) + QLatin1Char(' ') + row.path,
                       (row.checked ? QString() : QStringLiteral("[ ] ")) + (row.conflict ? QStringLiteral("! ") : QString())
                           + row.reason);
    }
    return reasons;
}

} // namespace

class TestSftpSync : public QObject
{
    Q_OBJECT
private slots:
    void initTestCase();
    void init();
    void cleanup();
    void publishAndFetch();
    void bothWaysWithConflict();
    void cancelInTheMiddle();
    void unreadableServerDirectory();

private:
    std::unique_ptr<SyncDialog> openDialog(SyncDirection direction, int connections = 2);
    static void run(SyncDialog &dialog);
    QString local(const QString &relative) const { return m_local->filePath(relative); }
    QString remoteDir() const { return m_server.filesDir() + QLatin1Char('/') + m_testName; }
    QString remote(const QString &relative) const { return remoteDir() + QLatin1Char('/') + relative; }
    static bool writeFile(const QString &path, const QByteArray &content);
    // A file on the server, owned (with the directories made for it) by the server's user, who
    // must replace and delete it.
    bool writeRemote(const QString &relative, const QByteArray &content) const;

    SshServer m_server;
    QTemporaryDir m_home;
    std::unique_ptr<QTemporaryDir> m_program;
    std::unique_ptr<QTemporaryDir> m_local;
    ConnectionSettings m_connection;
    QString m_testName;
    QStringList m_log;
};

bool TestSftpSync::writeFile(const QString &path, const QByteArray &content)
{
    QDir().mkpath(QFileInfo(path).path());
    QFile file(path);
    return file.open(QIODevice::WriteOnly | QIODevice::Truncate) && file.write(content) == content.size();
}

bool TestSftpSync::writeRemote(const QString &relative, const QByteArray &content) const
{
    if (!writeFile(remote(relative), content))
        return false;
    const passwd *user = ::getpwnam(SshServer::passwordUser().toLocal8Bit().constData());
    if (!user)
        return false;
    for (QString path = remote(relative); path.startsWith(remoteDir()); path = QFileInfo(path).path()) {
        if (::chown(QFile::encodeName(path).constData(), user->pw_uid, user->pw_gid) != 0)
            return false;
    }
    return true;
}

void TestSftpSync::initTestCase()
{
    if (::geteuid() != 0)
        QSKIP("The SFTP tests create system users for sshd and need root.");
    QVERIFY2(m_server.start(), qPrintable(m_server.errorString()));
    // The user's own ~/.ssh/known_hosts is one of the lists looked in: an empty home of its own.
    QVERIFY(m_home.isValid());
    qputenv("HOME", QFile::encodeName(m_home.path()));

    // What the window's session keeps once the user has trusted the key for this session.
    SftpClient client;
    client.setHost(m_server.host());
    client.setPort(m_server.port());
    client.setUsername(SshServer::passwordUser());
    client.setPassword(SshServer::password());
    client.setHostKeyCheck([](const HostKeyInfo &) { return true; });
    try {
        client.connectAndLogin();
    } catch (const AppError &e) {
        QFAIL(qPrintable(e.text()));
    }
    m_connection = captureConnectionSettings(client, SshServer::passwordUser(), SshServer::password(), QString(),
                                             QString(), false);
    client.quit();
    QVERIFY(!m_connection.hostKey.isEmpty());
}

void TestSftpSync::init()
{
    m_program = std::make_unique<QTemporaryDir>();
    m_local = std::make_unique<QTemporaryDir>();
    QVERIFY(m_program->isValid() && m_local->isValid());
    setProgramDirForTests(m_program->path());
    m_testName = QString::fromLatin1(QTest::currentTestFunction());
    QDir(remoteDir()).removeRecursively();
    QVERIFY(writeRemote(QStringLiteral(".keep"), QByteArray()));
    QVERIFY(QFile::remove(remote(QStringLiteral(".keep"))));
    m_log.clear();
}

void TestSftpSync::cleanup()
{
    QDir(remoteDir()).removeRecursively();
}

std::unique_ptr<SyncDialog> TestSftpSync::openDialog(SyncDirection direction, int connections)
{
    SyncSetup setup;
    setup.direction = direction;
    setup.connection = m_connection;
    setup.localRoot = m_local->path();
    setup.remoteRoot = remoteDir().toUtf8();
    auto dialog = std::make_unique<SyncDialog>(setup);
    dialog->connectionsBox->setValue(connections);
    connect(dialog.get(), &SyncDialog::logLine, this, [this](const QString &line) { m_log.append(line); });
    QSignalSpy compared(dialog.get(), &SyncDialog::compared);
    dialog->compare();
    [&] {
        QTRY_COMPARE_WITH_TIMEOUT(compared.count(), 1, kRunTimeout);
        QVERIFY2(!dialog->summaryLabel->text().startsWith(QLatin1String("Vergleich fehlgeschlagen")),
                 qPrintable(dialog->summaryLabel->text()));
    }();
    return dialog;
}

void TestSftpSync::run(SyncDialog &dialog)
{
    QSignalSpy finished(&dialog, &SyncDialog::finished);
    QVERIFY(dialog.startButton->isEnabled());
    dialog.startButton->click();
    QTRY_COMPARE_WITH_TIMEOUT(finished.count(), 1, kRunTimeout);
    QVERIFY2(dialog.errorList->count() == 0, qPrintable(dialog.errorList->count() ? dialog.errorList->item(0)->text() : QString()));
}

// A tree with blanks and umlauts in its names goes up byte for byte over four connections, the
// next comparison finds nothing to do, a changed file replaces its target on a server that will
// not rename over it, and what changed on the server comes down byte for byte.
void TestSftpSync::publishAndFetch()
{
    QVERIFY(writeFile(local(QStringLiteral("index.html")), "<html>start</html>"));
    QVERIFY(writeFile(local(QStringLiteral("Ordner mit Blank/Grüße aus Köln.txt")), "umlauts and blanks"));
    QVERIFY(writeFile(local(QStringLiteral("a/b/daten.bin")), bytes(300000, 3)));
    QVERIFY(writeFile(local(QStringLiteral("a/groß.bin")), bytes(3 * 1024 * 1024 + 17, 5)));
    for (int i = 0; i < 8; ++i)
        QVERIFY(writeFile(local(QStringLiteral("seiten/seite %1.html").arg(i)), bytes(2048 + i, char(i))));
    QVERIFY(QDir().mkpath(local(QStringLiteral("leer"))));
    QVERIFY(writeFile(local(QStringLiteral(".hidden")), "never sent"));

    auto dialog = openDialog(SyncDirection::Publish, 4);
    QVERIFY(dialog->summaryLabel->text().startsWith(QStringLiteral("12 Dateien hochladen")));
    run(*dialog);
    QVERIFY(dialog->summaryLabel->text().startsWith(QStringLiteral("Fertig: 12 von 12 Dateien")));
    QMap<QString, QByteArray> expected = treeOf(m_local->path());
    expected.remove(QStringLiteral(".hidden"));
    QCOMPARE(treeOf(remoteDir()), expected);

    // Four connections of their own, each line with its number; every file went up under its
    // temporary name; the password never shows.
    for (int n = 1; n <= 4; ++n)
        QVERIFY2(!m_log.filter(QRegularExpression(QStringLiteral("^\\[%1\\] ").arg(n))).isEmpty(), qPrintable(m_log.join('\n')));
    QCOMPARE(m_log.filter(QRegularExpression(QStringLiteral("^\\[\\d\\] SFTP: Datei schreiben /.*/\\.[^/]+\\.\\w+\\.quarn-part$")))
                 .size(),
             12);
    QVERIFY(m_log.filter(SshServer::password()).isEmpty());

    dialog = openDialog(SyncDirection::Publish);
    QCOMPARE(dialog->summaryLabel->text(), QStringLiteral("Nichts zu tun: beide Seiten sind gleich."));

    // OpenSSH's rename will not replace a file: the target is deleted, and the rename follows.
    QVERIFY(writeFile(local(QStringLiteral("Ordner mit Blank/Grüße aus Köln.txt")), "the second version"));
    dialog = openDialog(SyncDirection::Publish, 1);
    m_log.clear();
    run(*dialog);
    QCOMPARE(readFile(remote(QStringLiteral("Ordner mit Blank/Grüße aus Köln.txt"))), QByteArray("the second version"));
    const QString target = remote(QStringLiteral("Ordner mit Blank/Grüße aus Köln.txt"));
    const QStringList requests =
        m_log.filter(QRegularExpression(QStringLiteral("^\\[1\\] (SFTP: (Umbenennen|Datei löschen) |Fehler)")));
    QCOMPARE(requests.size(), 4);
    QVERIFY2(requests[0].startsWith(QStringLiteral("[1] SFTP: Umbenennen ")) && requests[0].endsWith(QStringLiteral(" -> ") + target),
             qPrintable(requests[0]));
    QVERIFY2(requests[1].startsWith(QStringLiteral("[1] Fehler: ")), qPrintable(requests[1]));
    QCOMPARE(requests[2], QStringLiteral("[1] SFTP: Datei löschen ") + target);
    QCOMPARE(requests[3], requests[0]);

    // The server's changes come down.
    QVERIFY(writeRemote(QStringLiteral("neu auf dem Server/Übersicht.txt"), "from the server"));
    QVERIFY(writeRemote(QStringLiteral("a/b/daten.bin"), bytes(400000, 11)));
    dialog = openDialog(SyncDirection::Fetch, 3);
    QCOMPARE(planReasons(dialog->planModel),
             (QMap<QString, QString>{{QStringLiteral("herunterladen a/b/daten.bin"), QStringLiteral("Größe verschieden")},
                                     {QStringLiteral("lokal Ordner anlegen neu auf dem Server"), QStringLiteral("fehlt lokal")},
                                     {QStringLiteral("herunterladen neu auf dem Server/Übersicht.txt"),
                                      QStringLiteral("fehlt lokal")}}));
    run(*dialog);
    expected = treeOf(remoteDir());
    expected.insert(QStringLiteral(".hidden"), "never sent");
    QCOMPARE(treeOf(m_local->path()), expected);
}

// "Beide Richtungen": each side's change goes to the other, and a file changed on both sides
// since the last sync waits, unticked, for the user.
void TestSftpSync::bothWaysWithConflict()
{
    QVERIFY(writeFile(local(QStringLiteral("mine.txt")), "first"));
    QVERIFY(writeFile(local(QStringLiteral("beide Seiten.txt")), "first"));
    QVERIFY(writeRemote(QStringLiteral("theirs ü.txt"), "first"));
    auto dialog = openDialog(SyncDirection::Both);
    run(*dialog);
    QCOMPARE(treeOf(remoteDir()), treeOf(m_local->path()));

    QVERIFY(writeFile(local(QStringLiteral("mine.txt")), "edited here"));
    QVERIFY(writeRemote(QStringLiteral("theirs ü.txt"), "edited there"));
    QVERIFY(writeFile(local(QStringLiteral("beide Seiten.txt")), "edited here"));
    QVERIFY(writeRemote(QStringLiteral("beide Seiten.txt"), "edited there too"));
    dialog = openDialog(SyncDirection::Both);
    QMap<QString, QString> reasons = planReasons(dialog->planModel);
    // The conflict goes the way of the newer copy when ticked; which one that is is not the point.
    QString conflict = reasons.take(QStringLiteral("hochladen beide Seiten.txt"));
    if (conflict.isEmpty())
        conflict = reasons.take(QStringLiteral("herunterladen beide Seiten.txt"));
    QCOMPARE(conflict, QStringLiteral("[ ] ! beide geändert"));
    QCOMPARE(reasons, (QMap<QString, QString>{{QStringLiteral("hochladen mine.txt"), QStringLiteral("lokal geändert")},
                                              {QStringLiteral("herunterladen theirs ü.txt"),
                                               QStringLiteral("auf dem Server geändert")}}));
    run(*dialog);
    QCOMPARE(readFile(remote(QStringLiteral("mine.txt"))), QByteArray("edited here"));
    QCOMPARE(readFile(local(QStringLiteral("theirs ü.txt"))), QByteArray("edited there"));
    QCOMPARE(readFile(local(QStringLiteral("beide Seiten.txt"))), QByteArray("edited here"));
    QCOMPARE(readFile(remote(QStringLiteral("beide Seiten.txt"))), QByteArray("edited there too"));

    // Only the conflict is left.
    dialog = openDialog(SyncDirection::Both);
    QCOMPARE(dialog->planModel->rows().size(), 1);
    QCOMPARE(dialog->planModel->rows().at(0).path, QStringLiteral("beide Seiten.txt"));
}

// "Abbrechen" while files go up: the transfers stop, no target is cut short, and the next run
// sends the rest. A temporary file stays only where the server did not settle the cancelled
// writes in time and the connection was dropped: the next plan offers it for removal.
void TestSftpSync::cancelInTheMiddle()
{
    for (int i = 0; i < 8; ++i) {
        const QString name = QStringLiteral("dir%1/datei %2.bin").arg(i % 2).arg(i);
        QVERIFY(writeFile(local(name), bytes(3 * 1024 * 1024, char(i))));
        if (i % 2 == 0)
            QVERIFY(writeRemote(name, "the old version"));
    }
    auto dialog = openDialog(SyncDirection::Publish);
    connect(dialog->progressBar, &QProgressBar::valueChanged, dialog.get(), [&dialog](int value) {
        if (value > 0 && dialog->cancelButton->text() == QLatin1String("Abbrechen"))
            dialog->cancelButton->click();
    });
    QSignalSpy finished(dialog.get(), &SyncDialog::finished);
    dialog->startButton->click();
    QTRY_COMPARE_WITH_TIMEOUT(finished.count(), 1, kRunTimeout);
    QVERIFY2(dialog->summaryLabel->text().startsWith(QLatin1String("Abgebrochen")), qPrintable(dialog->summaryLabel->text()));
    QCOMPARE(dialog->errorList->count(), 0);
    const QMap<QString, QByteArray> here = treeOf(m_local->path());
    const QMap<QString, QByteArray> server = treeOf(remoteDir());
    QStringList leftovers;
    for (auto it = server.cbegin(); it != server.cend(); ++it) {
        if (it.key().endsWith(QLatin1String(".quarn-part")))
            leftovers.append(it.key());
        else if (!it.key().endsWith(QLatin1Char('/')))
            QVERIFY2(it.value() == here.value(it.key()) || it.value() == "the old version", qPrintable(it.key()));
    }

    dialog = openDialog(SyncDirection::Publish);
    QStringList offered;
    for (const PlanRow &row : dialog->planModel->rows()) {
        if (actionText(row.action) == QLatin1String("Rest eines abgebrochenen Abgleichs entfernen"))
            offered.append(row.path);
    }
    QCOMPARE(offered.size(), leftovers.size());
    // On a fast loopback every file may have gone before the cancel reached the connections.
    if (dialog->startButton->isEnabled())
        run(*dialog);
    QCOMPARE(treeOf(remoteDir()), here);
}

// A server directory the login cannot read is unknown, not empty: a fetch that deletes what
// the server lacks keeps the local copies of what it holds.
void TestSftpSync::unreadableServerDirectory()
{
    QVERIFY(writeRemote(QStringLiteral("ok.txt"), "ok"));
    QVERIFY(writeFile(remote(QStringLiteral("locked/x.txt")), "x"));
    // Root's, and closed to the server's user.
    QVERIFY(QFile::setPermissions(remote(QStringLiteral("locked")), QFileDevice::ReadOwner | QFileDevice::WriteOwner
                                      | QFileDevice::ExeOwner));
    QVERIFY(writeFile(local(QStringLiteral("ok.txt")), "ok"));
    QVERIFY(writeFile(local(QStringLiteral("locked/x.txt")), "x"));
    QVERIFY(writeFile(local(QStringLiteral("locked/y.txt")), "y"));
    auto dialog = openDialog(SyncDirection::Fetch);
    dialog->deleteBox->setChecked(true);
    QStringList planned;
    for (const PlanRow &row : dialog->planModel->rows())
        planned.append(actionText(row.action) + QLatin1Char(' ') + row.path);
    QCOMPARE(planned, QStringList{QStringLiteral("nicht lesbar locked")});
    QVERIFY(!dialog->startButton->isEnabled());
    QCOMPARE(treeOf(m_local->path()).keys(),
             (QStringList{QStringLiteral("locked/"), QStringLiteral("locked/x.txt"), QStringLiteral("locked/y.txt"),
                          QStringLiteral("ok.txt")}));
}

QTEST_MAIN(TestSftpSync)
#include "tst_sftpsync.moc"
