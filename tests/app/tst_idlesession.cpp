// A session whose server closes it while it is idle: the window sees it when it happens, and the
// next command logs in again as the session connected, back where the label stands. Against
// servers that close idle sessions themselves: pyftpdlib and vsftpd with a timeout of a few
// seconds, more than any pause between the commands of a connect (plain and over TLS), and sshd
// that gives up on a client that does not answer its probes.
#include "tst_session_fixture.h"

#include "tests/fixtures/sshserver.h"

#include <QCheckBox>
#include <QLabel>
#include <QtTest>

#include <unistd.h>

namespace {

// How long the FTP servers let a session idle. A server closes it within a few seconds; the
// limit only says when to give up waiting for that.
constexpr int kIdleSeconds = 3;
constexpr int kDropLimitMs = 60000;

// Whether `expected` stands in `lines` in this order (other lines between them allowed).
bool inOrder(const QStringList &lines, const QStringList &expected)
{
    qsizetype at = 0;
    for (const QString &line : lines) {
        if (at < expected.size() && line == expected.at(at))
            ++at;
    }
    return at == expected.size();
}

QString dropped()
{
    return QStringLiteral("Verbindung vom Server getrennt");
}

} // namespace

class TestIdleSession : public QObject
{
    Q_OBJECT

private slots:
    void init();
    void cleanup();

    void nextCommandLogsInAgain_data();
    void nextCommandLogsInAgain();
    void trennenAfterTheServerClosed();
    void sftpNextCommandLogsInAgain();

private:
    SessionFixture f;
};

void TestIdleSession::init()
{
    QString error;
    if (!f.setUp(&error))
        QSKIP(qPrintable(error));
    f.createForm();
}

void TestIdleSession::cleanup()
{
    f.tearDown();
}

void TestIdleSession::nextCommandLogsInAgain_data()
{
    QTest::addColumn<bool>("vsftpd");
    QTest::addColumn<bool>("tls");
    QTest::newRow("pyftpdlib") << false << false;
    QTest::newRow("pyftpdlib over TLS") << false << true;
    QTest::newRow("vsftpd") << true << false;
    QTest::newRow("vsftpd over TLS") << true << true;
}

// The server ends the idle session: the status bar says so while "Trennen" and the commands stay;
// "Ordner zurück" then logs in again (over TLS with the certificate accepted before, without a
// question), goes back into the directory the label shows and goes up from there.
void TestIdleSession::nextCommandLogsInAgain()
{
    QFETCH(bool, vsftpd);
    QFETCH(bool, tls);
    TForm1 &form = *f.form;

    std::unique_ptr<VsftpdServer> vs;
    QString host = f.hostField();
    QString user = f.server->user();
    QString password = f.server->password();
    QString top = QStringLiteral("/");
    TestCertificate certificate;
    QTemporaryDir certificates;
    if (vsftpd) {
        if (::geteuid() != 0)
            QSKIP("vsftpd needs root");
        VsftpdOptions options;
        options.tls = tls;
        options.log = true;
        options.idleTimeout = kIdleSeconds;
        vs = std::make_unique<VsftpdServer>(options);
        QVERIFY2(vs->start(), qPrintable(vs->errorString()));
        QVERIFY(QDir(vs->filesDir()).mkpath(QStringLiteral("www")));
        host = vs->host() + QLatin1Char(':') + QString::number(vs->port());
        user = vs->user();
        password = vs->password();
        top = vs->remoteFilesDir();
    } else {
        QString error;
        f.server = std::make_unique<PyFtpServer>(f.siteDir());
        f.server->setIdleTimeout(kIdleSeconds);
        if (tls) {
            QVERIFY2(makeTestCertificate(certificates.path(), QStringLiteral("server"), &certificate, &error),
                     qPrintable(error));
            f.server->setCertificate(certificate);
        }
        QVERIFY2(f.server->start(), qPrintable(f.server->errorString()));
        QVERIFY(QDir(f.siteDir()).mkpath(QStringLiteral("www")));
        host = f.hostField();
    }
    const auto commands = [&] { return vsftpd ? vs->commands() : f.wire(); };
    const QString start = top.endsWith(u'/') ? top + QStringLiteral("www") : top + QStringLiteral("/www");
    f.settings().writeString("DIRW", "Leerlauf", start);
    f.settings().writeString("TLS", "Leerlauf", tls ? "1" : "0");
    f.answers->choices = {0}; // a certificate of its own: "Einmal vertrauen"

    form.ComboBox1->setEditText(QStringLiteral("Leerlauf"));
    form.Edit1->setText(host);
    form.Edit2->setText(user);
    form.Edit3->setText(password);
    form.Button9->click();
    QVERIFY2(form.Connected(), qPrintable(f.answers->errors().join(u'\n')));
    QCOMPARE(form.Label6->text(), start);
    const int questions = int(f.answers->calls.size());
    const QString encryption = tls ? QStringLiteral("TLS-verschlüsselt") : QStringLiteral("unverschlüsselt");
    QCOMPARE(form.EncryptionLabel->text(), encryption);

    // Seen when it happens, with nothing clicked.
    QTRY_VERIFY_WITH_TIMEOUT(form.Dropped(), kDropLimitMs);
    QCOMPARE(form.EncryptionLabel->text(), dropped());
    QCOMPARE(form.statusText(), QStringLiteral("Disconnected."));
    QVERIFY(form.ListBox1->lines().contains(QStringLiteral("Nicht verbunden.")));
    // Its last words are logged (vsftpd over TLS leaves without any).
    if (!(vsftpd && tls)) {
        QVERIFY2(!form.ListBox1->lines().filter(QRegularExpression(QStringLiteral("^Erh\\.: 421 "))).isEmpty(),
                 qPrintable(form.ListBox1->lines().join(u'\n')));
    }
    QVERIFY(form.Connected());
    QCOMPARE(form.Button9->text(), QStringLiteral("Trennen"));
    QVERIFY(form.CommandsEnabled());
    QCOMPARE(form.Label6->text(), start);

    const qsizetype before = commands().size();
    form.Button8->click();
    QVERIFY2(f.answers->errors().isEmpty(), qPrintable(f.answers->errors().join(u'\n')));
    QCOMPARE(int(f.answers->calls.size()), questions);
    QCOMPARE(form.Label6->text(), top);
    QCOMPARE(form.EncryptionLabel->text(), encryption);
    QVERIFY(!form.Dropped());
    QVERIFY(form.Connected());
    QVERIFY(form.ListBox1->lines().contains(QStringLiteral("Neu angemeldet; es geht in %1 weiter.").arg(start)));

    // On the wire: a new login, into the label's directory, then the command.
    QStringList expected{QStringLiteral("USER ") + user, QStringLiteral("CWD ") + start, QStringLiteral("CWD .."),
                         QStringLiteral("PWD"), QStringLiteral("LIST")};
    if (tls)
        expected.prepend(QStringLiteral("AUTH TLS"));
    QTRY_VERIFY2(inOrder(commands().mid(before), expected), qPrintable(commands().mid(before).join(u'\n')));
    QCOMPARE(commands().mid(before).filter(QRegularExpression(QStringLiteral("^USER "))).size(), 1);
}

// "Trennen" after the server has closed the session ends it as any disconnect does, with no
// error and nothing sent.
void TestIdleSession::trennenAfterTheServerClosed()
{
    f.server = std::make_unique<PyFtpServer>(f.siteDir());
    f.server->setIdleTimeout(kIdleSeconds);
    QVERIFY2(f.server->start(), qPrintable(f.server->errorString()));
    TForm1 &form = *f.form;
    QVERIFY(f.connect());
    QTRY_VERIFY_WITH_TIMEOUT(form.Dropped(), kDropLimitMs);
    f.server->clearCommands();

    form.Button9->click();
    QVERIFY(f.answers->errors().isEmpty());
    QVERIFY(!form.Connected());
    QVERIFY(!form.Dropped());
    QCOMPARE(form.Button9->text(), QStringLiteral("Verbinden"));
    QVERIFY(form.Button9->isDefault());
    QVERIFY(!form.CommandsEnabled());
    QCOMPARE(form.Label6->text(), QStringLiteral("/"));
    QVERIFY(form.EncryptionLabel->text().isEmpty());
    QVERIFY(f.wire().isEmpty());
}

// sshd asks an idle client for a sign of life and closes the connection when none comes: the
// next command logs in again with the host key accepted before, asking nothing.
void TestIdleSession::sftpNextCommandLogsInAgain()
{
    if (::geteuid() != 0)
        QSKIP("The SFTP tests create system users for sshd and need root.");
    QTemporaryDir home;
    QVERIFY(home.isValid());
    // The user's own ~/.ssh/known_hosts is one of the lists looked in: an empty home of its own.
    const QByteArray oldHome = qgetenv("HOME");
    qputenv("HOME", QFile::encodeName(home.path()));
    const auto restoreHome = qScopeGuard([&] { qputenv("HOME", oldHome); });
    SshServer server;
    server.setClientAliveSeconds(1);
    QVERIFY2(server.start(), qPrintable(server.errorString()));
    const QString start = server.filesDir() + QStringLiteral("/leerlauf");
    QVERIFY(QDir().mkpath(start));
    const QString host = server.host() + QLatin1Char(':') + QString::number(server.port());
    f.settings().writeString("HOSTS", "SSH", host);
    f.settings().writeString("PROTOKOLL", "SSH", "1");
    f.settings().writeString("DIRW", "SSH", start);
    f.answers->choices = {0}; // "Einmal vertrauen"
    TForm1 &form = *f.form;
    form.ComboBox1->setEditText(QStringLiteral("SSH"));
    form.Edit1->setText(host);
    form.Edit2->setText(SshServer::passwordUser());
    form.Edit3->setText(SshServer::password());
    form.Button9->click();
    QVERIFY2(form.Connected(), qPrintable(f.answers->errors().join(u'\n')));
    QCOMPARE(f.answers->calls.size(), 1);
    QCOMPARE(form.Label6->text(), start);
    const auto logins = [&] { return server.log().count("Accepted password for " + SshServer::passwordUser().toLatin1()); };
    QCOMPARE(logins(), 1);

    QTRY_VERIFY_WITH_TIMEOUT(form.Dropped(), kDropLimitMs);
    QCOMPARE(form.EncryptionLabel->text(), dropped());
    QCOMPARE(form.Button9->text(), QStringLiteral("Trennen"));
    QVERIFY(form.CommandsEnabled());
    QVERIFY(!form.CheckBox2->isEnabled()); // still an SFTP session: no passive mode to choose

    form.Button8->click();
    QVERIFY2(f.answers->errors().isEmpty(), qPrintable(f.answers->errors().join(u'\n')));
    QCOMPARE(f.answers->calls.size(), 1); // the host key accepted before, no question
    QCOMPARE(form.Label6->text(), server.filesDir());
    QVERIFY(f.captions().contains(QStringLiteral("[leerlauf]")));
    QCOMPARE(form.EncryptionLabel->text(), QStringLiteral("SSH-verschlüsselt"));
    QTRY_COMPARE(logins(), 2);
    const QStringList log = form.ListBox1->lines();
    // Into the start directory at the connect and at the new login, then up.
    const QString into = QStringLiteral("SFTP: Verzeichnis wechseln ") + start;
    QVERIFY2(inOrder(log, {into, into, QStringLiteral("Neu angemeldet; es geht in %1 weiter.").arg(start), into + QStringLiteral("/..")}),
             qPrintable(log.join(u'\n')));
    QCOMPARE(log.count(into), 2);
}

QUARN_SESSION_TEST_MAIN(TestIdleSession)
#include "tst_idlesession.moc"
