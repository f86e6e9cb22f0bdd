// The FTP client with explicit TLS (RFC 4217) and over IPv6 (RFC 2428), against real servers on
// loopback: pyftpdlib with and without its TLS handler (its command log read back), vsftpd with
// TLS (data connections must resume the control connection's session), with TLS required, and
// on ::1; and a scripted server for a handshake that the server breaks off.

#include "tests/fixtures/listinglines.h"
#include "ftprecorder.h"
#include "testfiles.h"
#include "tests/fixtures/ftpservers.h"
#include "tests/fixtures/scriptedserver.h"

#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QLoggingCategory>
#include <QRandomGenerator>
#include <QTemporaryDir>
#include <QtTest>

#include <memory>

namespace {

const QString noTlsText = QStringLiteral("Der Server bietet keine Verschlüsselung an.");
const QString refusedCertificateText = QStringLiteral("Das Zertifikat des Servers wurde nicht angenommen.");

QSslCertificate loadCertificate(const QString &path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? QSslCertificate(file.readAll(), QSsl::Pem) : QSslCertificate();
}

// What a client was asked about certificates.
struct CertificateQuestions
{
    int asked = 0;
    QSslCertificate certificate;
    QList<QSslError::SslError> reasons;
    bool answer = true;

    void install(FtpClient &client)
    {
        client.setCertificateCheck([this](const QSslCertificate &c, const QList<QSslError> &errors) {
            ++asked;
            certificate = c;
            for (const QSslError &e : errors)
                reasons << e.error();
            return answer;
        });
    }
};

// The status lines a client reported.
QStringList statusLines(const RecordedClient &c)
{
    QStringList out;
    for (const QString &e : c.only(QStringLiteral("status: ")))
        out << e.mid(8);
    return out;
}

} // namespace

class TestFtpTls : public QObject
{
    Q_OBJECT
private slots:
    void initTestCase();
    void encryptionChoices_data();
    void encryptionChoices();
    void refusedCertificateSendsNothingMore();
    void handshakeBrokenOff();
    void transfersOverTls_data();
    void transfersOverTls();
    void cancelTlsDownloadThenNextCommand_data();
    void cancelTlsDownloadThenNextCommand();
    void ipv6_data();
    void ipv6();

private:
    std::unique_ptr<RecordedClient> client(const QString &host, quint16 port, const QString &user,
                                           const QString &password, bool passive, Encryption encryption,
                                           CertificateQuestions *questions)
    {
        auto c = std::make_unique<RecordedClient>(host, port, user, password, passive);
        c->client.setEncryption(encryption);
        questions->install(c->client);
        return c;
    }

    QTemporaryDir m_work;
    TestCertificate m_certificate;
    QTemporaryDir m_plainRoot;
    QTemporaryDir m_tlsRoot;
    std::unique_ptr<PyFtpServer> m_plain;
    std::unique_ptr<PyFtpServer> m_tls;
};

void TestFtpTls::initTestCase()
{
    QLoggingCategory::setFilterRules(QStringLiteral("quarn.protocol.debug=false"));
    QVERIFY(m_work.isValid());
    QString error;
    QVERIFY2(makeTestCertificate(m_work.path(), QStringLiteral("pyftpd"), &m_certificate, &error), qPrintable(error));
    m_plain = std::make_unique<PyFtpServer>(m_plainRoot.path());
    QVERIFY2(m_plain->start(), qPrintable(m_plain->errorString()));
    m_tls = std::make_unique<PyFtpServer>(m_tlsRoot.path());
    m_tls->setCertificate(m_certificate);
    QVERIFY2(m_tls->start(), qPrintable(m_tls->errorString()));
}

// Each of the three choices against a server with TLS and one without: what goes over the wire
// (the server's own command log), whether the session is encrypted, and for "TLS required"
// against a plain server: no user name and no password ever sent.
void TestFtpTls::encryptionChoices_data()
{
    QTest::addColumn<int>("encryption");
    QTest::addColumn<bool>("tlsServer");
    QTest::addColumn<QStringList>("wire");
    QTest::addColumn<bool>("encrypted");
    QTest::addColumn<QString>("error");

    const QStringList plainLogin{"USER tester", "PASS ***", "TYPE I", "SYST", "LIST", "QUIT"};
    const QStringList tlsLogin{"AUTH TLS", "USER tester", "PASS ***", "PBSZ 0", "PROT P", "TYPE I", "SYST", "LIST", "QUIT"};
    QStringList fallback = plainLogin;
    fallback.prepend("AUTH TLS");
    QTest::newRow("plain only, tls server") << 0 << true << plainLogin << false << "";
    QTest::newRow("plain only, plain server") << 0 << false << plainLogin << false << "";
    QTest::newRow("tls if offered, tls server") << 1 << true << tlsLogin << true << "";
    QTest::newRow("tls if offered, plain server") << 1 << false << fallback << false << "";
    QTest::newRow("tls required, tls server") << 2 << true << tlsLogin << true << "";
    QTest::newRow("tls required, plain server") << 2 << false << QStringList{"AUTH TLS"} << false << noTlsText;
}

void TestFtpTls::encryptionChoices()
{
    QFETCH(int, encryption);
    QFETCH(bool, tlsServer);
    QFETCH(QStringList, wire);
    QFETCH(bool, encrypted);
    QFETCH(QString, error);
    PyFtpServer &server = tlsServer ? *m_tls : *m_plain;
    server.clearCommands();
    CertificateQuestions questions;
    auto c = client(server.host(), server.port(), server.user(), server.password(), true, Encryption(encryption),
                    &questions);

    QCOMPARE(RecordedClient::errorOf([&] { c->client.connectAndLogin(); }), error);
    if (error.isEmpty()) {
        QCOMPARE(c->client.encrypted(), encrypted);
        c->client.setTransferType(ftASCII); // the listing checks the data connection's protection
        c->client.setTransferType(ftBinary);
        c->client.list();
        c->client.quit();
        QTRY_VERIFY(server.commands().contains(QStringLiteral("QUIT")));
    } else {
        QVERIFY(!c->client.connected());
        QVERIFY(!c->client.encrypted());
    }
    QStringList commands = server.commands();
    commands.removeAll(QStringLiteral("TYPE A"));
    commands.removeAll(QStringLiteral("TYPE I"));
    commands.removeAll(QStringLiteral("PASV"));
    QStringList expected = wire;
    expected.removeAll(QStringLiteral("TYPE I"));
    QCOMPARE(commands, expected);

    // The self-signed certificate was put to the question once, with its reason; the log names
    // the TLS version and cipher.
    QCOMPARE(questions.asked, encrypted ? 1 : 0);
    if (encrypted) {
        QCOMPARE(questions.certificate, loadCertificate(m_certificate.certificatePath));
        QVERIFY(questions.reasons.contains(QSslError::SelfSignedCertificate));
    }
    const QStringList status = statusLines(*c);
    const QStringList tlsLines = status.filter(QStringLiteral("TLS-Verbindung: TLSv1."));
    QCOMPARE(tlsLines.size(), encrypted ? 1 : 0);
    const bool fellBack = encryption == 1 && !tlsServer;
    QCOMPARE(status.contains(QStringLiteral("Der Server bietet keine Verschlüsselung an; die Verbindung ist unverschlüsselt.")),
             fellBack);
    // What went over the control connection shows in the log as sent, in plain text also
    // when it was encrypted on the wire.
    QCOMPARE(c->only(QStringLiteral("log: Gesendet: user ")).size(), error.isEmpty() ? 1 : 0);
}

// A certificate the user refuses ends the connect right after the handshake: nothing more
// reaches the server, neither user name nor password.
void TestFtpTls::refusedCertificateSendsNothingMore()
{
    m_tls->clearCommands();
    CertificateQuestions questions;
    questions.answer = false;
    auto c = client(m_tls->host(), m_tls->port(), m_tls->user(), m_tls->password(), true,
                    Encryption::TlsIfAvailable, &questions);
    QCOMPARE(RecordedClient::errorOf([&] { c->client.connectAndLogin(); }), refusedCertificateText);
    QCOMPARE(questions.asked, 1);
    QVERIFY(!c->client.connected());
    QCOMPARE(c->only(QStringLiteral("disconnected")).size(), 1);
    // The server logs each command before it answers it. A plain login on the same server that
    // has been answered shows that the first session sent nothing after AUTH TLS.
    CertificateQuestions again;
    auto plain = client(m_tls->host(), m_tls->port(), m_tls->user(), m_tls->password(), true, Encryption::Plain,
                        &again);
    plain->client.connectAndLogin();
    plain->client.quit();
    QCOMPARE(m_tls->commands().mid(0, 3), (QStringList{"AUTH TLS", "USER tester", "PASS ***"}));
}

// A server that accepts AUTH TLS and then closes instead of shaking hands: a clear error, the
// connection closed, and no fallback to plain FTP.
void TestFtpTls::handshakeBrokenOff()
{
    ScriptedServer server([](ScriptedSession &s) {
        s.reply("220 Scripted.");
        s.expect("AUTH TLS");
        s.reply("234 Proceed.");
        s.closeControl();
    });
    QVERIFY(server.start());
    CertificateQuestions questions;
    auto c = client(server.host(), server.port(), "tester", "geheim", true, Encryption::TlsIfAvailable, &questions);
    QCOMPARE(RecordedClient::errorOf([&] { c->client.connectAndLogin(); }),
             QStringLiteral("Der Server hat die Verbindung während des TLS-Aufbaus geschlossen."));
    QVERIFY(!c->client.connected());
    QCOMPARE(questions.asked, 0);
    QVERIFY2(server.finish(), qPrintable(server.failure()));
    QCOMPARE(server.received(), QList<QByteArray>{"AUTH TLS"});
}

// vsftpd accepts a data connection only when it resumes the control connection's TLS session:
// a listing and a byte-exact upload and download in both modes, with TLS offered and with TLS
// required by the server.
void TestFtpTls::transfersOverTls_data()
{
    QTest::addColumn<bool>("passive");
    QTest::addColumn<bool>("requireTls");
    for (bool requireTls : {false, true}) {
        for (bool passive : {true, false})
            QTest::addRow("%s, %s", requireTls ? "tls required" : "tls offered", passive ? "passive" : "active")
                << passive << requireTls;
    }
}

void TestFtpTls::transfersOverTls()
{
    QFETCH(bool, passive);
    QFETCH(bool, requireTls);
    VsftpdOptions options;
    options.tls = true;
    options.requireTls = requireTls;
    VsftpdServer server(options);
    QVERIFY2(server.start(), qPrintable(server.errorString()));
    const QString source = m_work.filePath(QStringLiteral("source.bin"));
    const QString target = m_work.filePath(QStringLiteral("target.bin"));
    makeFile(source, 3 * 1024 * 1024 + 17, true);
    const QString small = m_work.filePath(QStringLiteral("small.bin"));
    makeFile(small, 700, true);
    const QString empty = m_work.filePath(QStringLiteral("empty.bin"));
    makeFile(empty, 0, true);

    CertificateQuestions questions;
    auto c = client(server.host(), server.port(), server.user(), server.password(), passive,
                    Encryption::TlsRequired, &questions);
    c->client.connectAndLogin();
    QVERIFY(c->client.encrypted());
    QCOMPARE(questions.asked, 1);
    QCOMPARE(questions.certificate, loadCertificate(server.certificatePath()));
    c->client.changeDir(server.remoteFilesDir().toUtf8());
    c->client.put(source, "hoch geladen.bin");
    QCOMPARE(hashOf(server.filesDir() + QStringLiteral("/hoch geladen.bin")), hashOf(source));
    c->client.setTransferType(ftASCII);
    const QList<QByteArray> lines = linesOf(c->client.list());
    QCOMPARE(lines.size(), 1);
    QVERIFY(lines[0].endsWith(" hoch geladen.bin"));
    QVERIFY(lines[0].startsWith('-'));
    c->client.setTransferType(ftBinary);
    c->client.get("hoch geladen.bin", target);
    QCOMPARE(hashOf(target), hashOf(source));
    // Small files end right after the handshake, empty ones before it.
    for (const QString &file : {small, empty}) {
        c->client.put(file, "klein.bin");
        QCOMPARE(hashOf(server.filesDir() + QStringLiteral("/klein.bin")), hashOf(file));
        c->client.get("klein.bin", target);
        QCOMPARE(hashOf(target), hashOf(file));
    }
    c->client.quit();
}

// "abbrechen" during a download over TLS: the transfer stops, and the next command works.
void TestFtpTls::cancelTlsDownloadThenNextCommand_data()
{
    QTest::addColumn<bool>("passive");
    QTest::newRow("passive") << true;
    QTest::newRow("active") << false;
}

void TestFtpTls::cancelTlsDownloadThenNextCommand()
{
    QFETCH(bool, passive);
    VsftpdOptions options;
    options.tls = true;
    VsftpdServer server(options);
    QVERIFY2(server.start(), qPrintable(server.errorString()));
    const qint64 size = 64 * 1024 * 1024;
    makeFile(server.filesDir() + QStringLiteral("/gross.bin"), size, true);
    QFile::setPermissions(server.filesDir() + QStringLiteral("/gross.bin"),
                          QFile::ReadOwner | QFile::WriteOwner | QFile::ReadOther | QFile::ReadGroup);

    CertificateQuestions questions;
    auto c = client(server.host(), server.port(), server.user(), server.password(), passive,
                    Encryption::TlsRequired, &questions);
    c->client.connectAndLogin();
    c->client.changeDir(server.remoteFilesDir().toUtf8());
    c->onWork = [&](qint64) { c->client.abort(); };
    const QString target = m_work.filePath(QStringLiteral("abgebrochen.bin"));
    c->client.get("gross.bin", target); // an aborted download returns without error
    c->onWork = nullptr;
    QVERIFY(QFileInfo(target).size() < size);
    QVERIFY(c->client.connected());

    c->client.setTransferType(ftASCII);
    const QList<QByteArray> lines = linesOf(c->client.list());
    QCOMPARE(lines.size(), 1);
    QVERIFY(lines[0].endsWith(" gross.bin"));
    QCOMPARE(c->client.retrieveCurrentDir(), QByteArray("/files"));
    c->client.quit();
}

// Over IPv6 data connections go by EPSV and EPRT, in both modes, with and without TLS.
void TestFtpTls::ipv6_data()
{
    QTest::addColumn<bool>("passive");
    QTest::addColumn<bool>("tls");
    for (bool tls : {false, true}) {
        for (bool passive : {true, false})
            QTest::addRow("%s, %s", tls ? "tls" : "plain", passive ? "passive" : "active") << passive << tls;
    }
}

void TestFtpTls::ipv6()
{
    QFETCH(bool, passive);
    QFETCH(bool, tls);
    VsftpdOptions options;
    options.ipv6 = true;
    options.tls = tls;
    VsftpdServer server(options);
    QVERIFY2(server.start(), qPrintable(server.errorString()));
    const QString source = m_work.filePath(QStringLiteral("v6.bin"));
    const QString target = m_work.filePath(QStringLiteral("v6-zurück.bin"));
    makeFile(source, 1024 * 1024 + 3, true);

    CertificateQuestions questions;
    auto c = client(server.host(), server.port(), server.user(), server.password(), passive,
                    tls ? Encryption::TlsRequired : Encryption::Plain, &questions);
    c->client.connectAndLogin();
    QCOMPARE(c->client.encrypted(), tls);
    c->client.changeDir(server.remoteFilesDir().toUtf8());
    c->client.put(source, "v6.bin");
    QCOMPARE(hashOf(server.filesDir() + QStringLiteral("/v6.bin")), hashOf(source));
    c->client.setTransferType(ftASCII);
    QCOMPARE(c->client.list().size(), 1);
    c->client.setTransferType(ftBinary);
    c->client.get("v6.bin", target);
    QCOMPARE(hashOf(target), hashOf(source));
    const QStringList sent = c->only(QStringLiteral("log: Gesendet: "));
    QCOMPARE(sent.filter(passive ? QStringLiteral("Gesendet: EPSV<EOL>") : QStringLiteral("Gesendet: EPRT |2|::1|")).size(), 3);
    QVERIFY(sent.filter(QStringLiteral("PASV")).isEmpty());
    QVERIFY(sent.filter(QStringLiteral("PORT ")).isEmpty());
    c->client.quit();
}

QTEST_MAIN(TestFtpTls)
#include "tst_ftptls.moc"
