// The main window with encrypted profiles: the host manager's choice read at connect, the
// certificate question answered through the dialog seam and remembered in Quarn.ini, the
// encryption shown while connected; and an IPv6 address with a port in the host field.

#include "tst_session_fixture.h"

#include "platform/ui/certificatedialog.h"

#include <QCheckBox>
#include <QLineEdit>
#include <QListWidget>
#include <QSslCertificate>
#include <QtTest>

namespace {

QString fingerprintOf(const QString &certificatePath)
{
    QFile file(certificatePath);
    if (!file.open(QIODevice::ReadOnly))
        return QString();
    return certificateFingerprint(QSslCertificate(file.readAll(), QSsl::Pem));
}

} // namespace

class TestTlsSession : public QObject
{
    Q_OBJECT
private slots:
    void init();
    void cleanup();
    void trustDecisions();
    void requiredTlsAgainstAPlainServer();
    void lostConnectionLogsInAgainOverTls();
    void ipv6AddressWithPort_data();
    void ipv6AddressWithPort();

private:
    // Replaces the fixture's server by one that offers TLS with a certificate of its own.
    bool useTlsServer(QString *error)
    {
        if (!makeTestCertificate(m_certificates.path(), QStringLiteral("server"), &m_certificate, error))
            return false;
        f.server = std::make_unique<PyFtpServer>(f.siteDir());
        f.server->setCertificate(m_certificate);
        if (!f.server->start()) {
            *error = f.server->errorString();
            return false;
        }
        return true;
    }

    QString trustKey() const { return certificateTrustKey(f.server->host(), f.server->port()); }

    SessionFixture f;
    QTemporaryDir m_certificates;
    TestCertificate m_certificate;
};

void TestTlsSession::init()
{
    QString error;
    if (!f.setUp(&error))
        QSKIP(qPrintable(error));
    f.createForm();
}

void TestTlsSession::cleanup()
{
    f.tearDown();
}

// The session loses its connection during a download of a server whose certificate the user
// trusted once: the new login is encrypted again and takes that certificate without asking.
void TestTlsSession::lostConnectionLogsInAgainOverTls()
{
    QString error;
    QVERIFY2(useTlsServer(&error), qPrintable(error));
    QVERIFY(SessionFixture::writeFile(f.sitePath(QStringLiteral("datei.txt")), "Inhalt"));
    TForm1 &form = *f.form;
    f.settings().writeString("HOSTS", "Sicher", f.hostField());
    f.settings().writeString("TLS", "Sicher", "1");
    f.answers->choices = {0}; // "Einmal vertrauen"
    QVERIFY(f.connect(QStringLiteral("Sicher")));
    QCOMPARE(f.answers->calls.size(), 1);
    f.server->dropConnection(QStringLiteral("RETR"), QStringLiteral("datei.txt"));
    f.server->clearCommands();

    QVERIFY(f.select(QStringLiteral("datei.txt")));
    form.Button3->click();

    QCOMPARE(f.answers->calls.size(), 1);
    QVERIFY(f.answers->errors().isEmpty());
    QFile local(f.workDir() + QStringLiteral("/datei.txt"));
    QVERIFY(local.open(QIODevice::ReadOnly));
    QCOMPARE(local.readAll(), QByteArray("Inhalt"));
    const QStringList wire = f.wire();
    QCOMPARE(wire.mid(0, 3), (QStringList{"TYPE I", "SIZE datei.txt", "RETR datei.txt"}));
    QCOMPARE(wire.mid(3, 6), (QStringList{"AUTH TLS", "USER tester", "PASS ***", "PBSZ 0", "PROT P", "TYPE I"}));
    QCOMPARE(wire.last(), QStringLiteral("RETR datei.txt"));
    QVERIFY(form.Connected());
    QCOMPARE(form.EncryptionLabel->text(), QStringLiteral("TLS-verschlüsselt"));
}

// "TLS verlangen" against a server with a self-signed certificate: the user is shown it and
// trusts it for good; the next connect asks nothing; a stored fingerprint that no longer
// matches is a warning, and the connect goes on only when the user accepts the new certificate.
void TestTlsSession::trustDecisions()
{
    QString error;
    QVERIFY2(useTlsServer(&error), qPrintable(error));
    QVERIFY(QDir(f.siteDir()).mkpath(QStringLiteral("htdocs")));
    TForm1 &form = *f.form;
    f.settings().writeString("HOSTS", "Sicher", f.hostField());
    f.settings().writeString("TLS", "Sicher", "2");
    const QString fingerprint = fingerprintOf(m_certificate.certificatePath);
    QVERIFY(!fingerprint.isEmpty());

    // First connect: the question, answered "Immer vertrauen".
    f.answers->choices = {1};
    QVERIFY(f.connect(QStringLiteral("Sicher")));
    QCOMPARE(f.answers->calls.size(), 1);
    const DialogCall question = f.answers->calls[0];
    QCOMPARE(question.kind, DialogCall::Choice);
    QCOMPARE(question.caption, QStringLiteral("Unbekanntes Zertifikat"));
    QCOMPARE(question.buttons, (QStringList{"Einmal vertrauen", "Immer vertrauen", "Abbrechen"}));
    QVERIFY2(question.text.contains(QStringLiteral("SHA-256-Fingerabdruck: ") + fingerprint), qPrintable(question.text));
    QCOMPARE(f.settings().readString("ZERTIFIKATE", trustKey(), {}), fingerprint);
    QCOMPARE(f.wire(), (QStringList{"AUTH TLS", "USER tester", "PASS ***", "PBSZ 0", "PROT P", "TYPE I", "SYST", "CWD /",
                                    "TYPE A", "PWD", "LIST"}));
    QCOMPARE(f.captions(), QStringList{"[htdocs]"});
    QCOMPARE(form.EncryptionLabel->accessibleName(), QStringLiteral("Verschlüsselung"));
    QCOMPARE(form.EncryptionLabel->text(), QStringLiteral("TLS-verschlüsselt"));
    const QStringList log = form.ListBox1->lines();
    QVERIFY2(!log.filter(QRegularExpression(QStringLiteral("^TLS-Verbindung: TLSv1\\.[23], \\S+\\.$"))).isEmpty(),
             qPrintable(log.join('\n')));
    QVERIFY(log.contains(QStringLiteral("Gesendet: pass ***<EOL>")));
    QVERIFY(log.filter(f.server->password()).isEmpty());

    form.Button9->click(); // disconnect
    QVERIFY(!form.Connected());
    QCOMPARE(form.EncryptionLabel->text(), QString());

    // Trusted before: no question.
    f.answers->calls.clear();
    QVERIFY(f.connect(QStringLiteral("Sicher")));
    QVERIFY(f.answers->calls.isEmpty());
    form.Button9->click();

    // The stored fingerprint no longer matches: a warning; "Abbrechen" connects nothing and keeps
    // what was stored; accepting for good replaces it.
    const QString stale = QStringLiteral("AA:BB:CC");
    f.settings().writeString("ZERTIFIKATE", trustKey(), stale);
    QTRY_COMPARE(f.server->commands().count(QStringLiteral("QUIT")), 2); // the goodbyes are not awaited
    f.server->clearCommands();
    f.answers->calls.clear();
    f.answers->choices = {2};
    f.fillLogin(QStringLiteral("Sicher"));
    form.Button9->click();
    QVERIFY(!form.Connected());
    QCOMPARE(form.Button9->text(), QStringLiteral("Verbinden"));
    QCOMPARE(form.EncryptionLabel->text(), QString());
    QCOMPARE(f.answers->calls.size(), 2);
    QCOMPARE(f.answers->calls[0].caption, QStringLiteral("Zertifikat geändert"));
    QVERIFY2(f.answers->calls[0].text.contains(QStringLiteral("abfangen")), qPrintable(f.answers->calls[0].text));
    QCOMPARE(f.answers->errors(), QStringList{"Das Zertifikat des Servers wurde nicht angenommen."});
    QCOMPARE(f.settings().readString("ZERTIFIKATE", trustKey(), {}), stale);

    f.answers->calls.clear();
    f.answers->choices = {1};
    QVERIFY(f.connect(QStringLiteral("Sicher")));
    QCOMPARE(f.answers->calls.size(), 1);
    QCOMPARE(f.answers->calls[0].caption, QStringLiteral("Zertifikat geändert"));
    QCOMPARE(f.settings().readString("ZERTIFIKATE", trustKey(), {}), fingerprint);
    // Nothing went out after the refused handshake: the server saw the next connect's AUTH TLS
    // right after the refused one's.
    QCOMPARE(f.wire().mid(0, 3), (QStringList{"AUTH TLS", "AUTH TLS", "USER tester"}));
}

// "TLS verlangen" against a server without TLS: the reason, no connection, and neither user
// name nor password sent (the next connect's USER follows the refused AUTH TLS directly).
void TestTlsSession::requiredTlsAgainstAPlainServer()
{
    TForm1 &form = *f.form;
    f.settings().writeString("HOSTS", "Sicher", f.hostField());
    f.settings().writeString("TLS", "Sicher", "2");
    f.fillLogin(QStringLiteral("Sicher"));
    form.Button9->click();
    QVERIFY(!form.Connected());
    QCOMPARE(f.answers->errors(), QStringList{"Der Server bietet keine Verschlüsselung an."});
    QCOMPARE(form.EncryptionLabel->text(), QString());

    // The same profile, set to TLS when available: connected, and shown as unencrypted.
    f.settings().writeString("TLS", "Sicher", "1");
    QVERIFY(f.connect(QStringLiteral("Sicher")));
    QCOMPARE(form.EncryptionLabel->text(), QStringLiteral("unverschlüsselt"));
    QCOMPARE(f.wire().mid(0, 4), (QStringList{"AUTH TLS", "AUTH TLS", "USER tester", "PASS ***"}));
    QVERIFY(form.ListBox1->lines()
                .contains(QStringLiteral("Der Server bietet keine Verschlüsselung an; die Verbindung ist unverschlüsselt.")));
}

// An IPv6 address with a port in the host field; data connections by EPSV or EPRT.
void TestTlsSession::ipv6AddressWithPort_data()
{
    QTest::addColumn<bool>("passive");
    QTest::newRow("passive") << true;
    QTest::newRow("active") << false;
}

void TestTlsSession::ipv6AddressWithPort()
{
    QFETCH(bool, passive);
    VsftpdOptions options;
    options.ipv6 = true;
    VsftpdServer server(options);
    if (!server.start())
        QSKIP(qPrintable(server.errorString()));
    TForm1 &form = *f.form;
    form.CheckBox2->setChecked(passive);
    form.ComboBox1->setEditText(QStringLiteral("Sechs"));
    form.Edit1->setText(QStringLiteral("[::1]:%1").arg(server.port()));
    form.Edit2->setText(server.user());
    form.Edit3->setText(server.password());
    form.Button9->click();
    QVERIFY2(f.answers->calls.isEmpty(), qPrintable(f.answers->errors().join('\n')));
    QVERIFY(form.Connected());
    QCOMPARE(f.captions(), QStringList{"[files]"});
    QCOMPARE(form.EncryptionLabel->text(), QStringLiteral("unverschlüsselt"));
    QVERIFY(!form.ListBox1->lines().filter(passive ? QStringLiteral("Gesendet: EPSV") : QStringLiteral("Gesendet: EPRT |2|::1|")).isEmpty());
    QCOMPARE(f.settings().readString("HOSTS", "Sechs", {}), QStringLiteral("[::1]:%1").arg(server.port()));
}

QTEST_MAIN(TestTlsSession)
#include "tst_tlssession.moc"
