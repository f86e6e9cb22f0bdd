/*
 * Checks which certificates and host keys the user ends up trusting, what the question says, and
 * what is stored in the ini file afterwards. The certificates are made once for the run, while
 * each test row gets its own program directory, so no stored fingerprint carries over from one row
 * to the next. The table of decisions is answered through DialogAnswers, which also records the
 * questions asked. The Enter tests create no DialogAnswers: a timer finds the open message box and
 * presses Return in it.
 */
#include "platform/settings/inifile.h"
#include "platform/settings/programdir.h"
#include "platform/ui/certificatedialog.h"
#include "platform/ui/dialogs.h"
#include "platform/ui/hostkeydialog.h"
#include "tests/fixtures/ftpservers.h"

#include <QApplication>
#include <QFile>
#include <QMessageBox>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTimer>
#include <QtTest>

namespace {

// A file that cannot be opened and one without a PEM certificate both give a null certificate, so
// the caller has to check isNull().
QSslCertificate loadCertificate(const QString &path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return QSslCertificate();
    return QSslCertificate(file.readAll(), QSsl::Pem);
}

} // namespace

// The user's trust decisions on certificates that Qt could not verify, against certificates
// made by openssl for the test.
class TestCertificateDialog : public QObject
{
    Q_OBJECT
private slots:
    void initTestCase();
    void init();
    void decisions_data();
    void decisions();
    void questionShowsTheCertificate();
    void enterDoesNotTrust_data();
    void enterDoesNotTrust();

private:
    QTemporaryDir m_certificates;
    QSslCertificate m_certificate;
    // Supplies only the fingerprint stored as "other"; the certificate shown to the user is
    // m_certificate in each test.
    QSslCertificate m_other;
    std::unique_ptr<QTemporaryDir> m_dir;
};

void TestCertificateDialog::initTestCase()
{
    QVERIFY(m_certificates.isValid());
    TestCertificate first, second;
    QString error;
    QVERIFY2(makeTestCertificate(m_certificates.path(), "first", &first, &error), qPrintable(error));
    QVERIFY2(makeTestCertificate(m_certificates.path(), "second", &second, &error), qPrintable(error));
    m_certificate = loadCertificate(first.certificatePath);
    m_other = loadCertificate(second.certificatePath);
    QVERIFY(!m_certificate.isNull());
    QVERIFY(!m_other.isNull());
    // With equal fingerprints the "changed" rows would be the same case as "trusted before".
    QVERIFY(certificateFingerprint(m_certificate) != certificateFingerprint(m_other));
}

void TestCertificateDialog::init()
{
    // The new directory is created before the assignment deletes the old one, so the two paths
    // differ and nothing of the previous row can be read again.
    m_dir = std::make_unique<QTemporaryDir>();
    QVERIFY(m_dir->isValid());
    setProgramDirForTests(m_dir->path());
}

// stored: the fingerprint Quarn.ini holds for the server before ("none", "same" as the
// server's, "other"); choice: the button pressed (-1: no question may be asked).
void TestCertificateDialog::decisions_data()
{
    QTest::addColumn<QString>("host");
    QTest::addColumn<QString>("stored");
    QTest::addColumn<int>("choice");
    QTest::addColumn<bool>("accepted");
    QTest::addColumn<QString>("storedAfter");

    // The choice counts the buttons from the left: 0 trusts once, 1 trusts and stores, 2 cancels.
    // Only 1 may alter the stored fingerprint.
    QTest::newRow("unknown, once") << "localhost" << "none" << 0 << true << "none";
    QTest::newRow("unknown, always") << "localhost" << "none" << 1 << true << "same";
    QTest::newRow("unknown, cancel") << "localhost" << "none" << 2 << false << "none";
    QTest::newRow("trusted before") << "localhost" << "same" << -1 << true << "same";
    QTest::newRow("trusted before, other case") << "LocalHost" << "same" << -1 << true << "same";
    QTest::newRow("changed, cancel") << "localhost" << "other" << 2 << false << "other";
    QTest::newRow("changed, once") << "localhost" << "other" << 0 << true << "other";
    QTest::newRow("changed, always") << "localhost" << "other" << 1 << true << "same";
    // The host itself contains colons and must still give a key that can be written to the ini
    // file and read back.
    QTest::newRow("ipv6, always") << "::1" << "none" << 1 << true << "same";
}

void TestCertificateDialog::decisions()
{
    QFETCH(QString, host);
    QFETCH(QString, stored);
    QFETCH(int, choice);
    QFETCH(bool, accepted);
    QFETCH(QString, storedAfter);
    const quint16 port = 2121;
    const QString key = certificateTrustKey(host, port);
    // "none" gives a null string, which equals the default that readString returns for an absent
    // key, so the same mapping serves for writing and for the check afterwards.
    const auto fingerprintOf = [&](const QString &which) {
        return which == "same" ? certificateFingerprint(m_certificate)
            : which == "other" ? certificateFingerprint(m_other)
                               : QString();
    };
    IniFile ini = IniFile::settings();
    if (stored != "none")
        ini.writeString("ZERTIFIKATE", key, fingerprintOf(stored));
    // This entry must neither count as trust for port 2121 nor be changed by the decision about
    // it; it is read back below.
    ini.writeString("ZERTIFIKATE", certificateTrustKey(host, 21), "AA:BB"); // another port of the host

    DialogAnswers answers;
    if (choice >= 0)
        answers.choices = {choice};
    const QList<QSslError> errors{QSslError(QSslError::SelfSignedCertificate, m_certificate)};
    QCOMPARE(confirmServerCertificate(nullptr, host, port, m_certificate, errors), accepted);

    QCOMPARE(answers.calls.size(), choice >= 0 ? 1 : 0);
    if (choice >= 0) {
        const DialogCall &call = answers.calls[0];
        QCOMPARE(call.kind, DialogCall::Choice);
        QCOMPARE(call.buttons, (QStringList{"Einmal vertrauen", "Immer vertrauen", "Abbrechen"}));
        // A stored fingerprint that differs changes both the caption and the text: only then does
        // the question mention interception.
        QCOMPARE(call.caption, stored == "other" ? QStringLiteral("Zertifikat geändert") : QStringLiteral("Unbekanntes Zertifikat"));
        QCOMPARE(call.text.contains("abfangen"), stored == "other");
    }
    QCOMPARE(ini.readString("ZERTIFIKATE", key, QString()), fingerprintOf(storedAfter));
    QCOMPARE(ini.readString("ZERTIFIKATE", certificateTrustKey(host, 21), QString()), QStringLiteral("AA:BB"));

    // The next connect with the same certificate asks only when it was not stored.
    answers.calls.clear();
    // No further answer is prepared, so a second question counts as refused. After "unknown, once"
    // nothing is stored: one more question and false. After "unknown, always" the fingerprint
    // matches: no question and true.
    QCOMPARE(confirmServerCertificate(nullptr, host, port, m_certificate, errors), storedAfter == "same");
    QCOMPARE(answers.calls.size(), storedAfter == "same" ? 0 : 1);
}

void TestCertificateDialog::questionShowsTheCertificate()
{
    const QList<QSslError> errors{QSslError(QSslError::SelfSignedCertificate, m_certificate),
                                  QSslError(QSslError::HostNameMismatch, m_certificate)};
    const QString text = certificateQuestionText("::1", 2121, m_certificate, errors, false);
    const QString fingerprint = certificateFingerprint(m_certificate);
    // SHA-256 has 32 bytes: 64 hex digits and 31 separators make 95 characters, which is 32 * 3 -
    // 1.
    QCOMPARE(fingerprint.size(), 32 * 3 - 1);
    // An IPv6 address is put in brackets so that the colon before the port can be told from those
    // of the address.
    QVERIFY2(text.contains("Host: [::1]:2121"), qPrintable(text));
    QVERIFY2(text.contains("SHA-256-Fingerabdruck: " + fingerprint), qPrintable(text));
    QVERIFY2(text.contains("Ausgestellt für: localhost"), qPrintable(text));
    QVERIFY2(text.contains("Ausgestellt von: localhost"), qPrintable(text));
    QVERIFY2(text.contains(m_certificate.expiryDate().toLocalTime().toString("dd.MM.yyyy HH:mm:ss")), qPrintable(text));
    QVERIFY2(text.contains(m_certificate.effectiveDate().toLocalTime().toString("dd.MM.yyyy HH:mm:ss")), qPrintable(text));
    for (const QSslError &error : errors)
        QVERIFY2(text.contains(error.errorString()), qPrintable(text));
    QVERIFY(!text.contains("abfangen"));

    // The last argument says that another certificate was stored before; with true the text has to
    // open with the warning.
    const QString changed = certificateQuestionText("ftp.example.org", 21, m_certificate, errors, true);
    QVERIFY2(changed.startsWith("WARNUNG: Der Server ftp.example.org:21 zeigt ein anderes Zertifikat"), qPrintable(changed));
    QVERIFY2(changed.contains("Der Fingerabdruck stimmt nicht mit dem gespeicherten überein."), qPrintable(changed));
}

// Trusting a server takes a deliberate choice: Enter on the shown question, also with a trust
// button focused, answers "Abbrechen" and stores nothing.
void TestCertificateDialog::enterDoesNotTrust_data()
{
    QTest::addColumn<bool>("hostKey");
    QTest::addColumn<QString>("focused"); // the button that has the focus when Enter is pressed
    QTest::newRow("certificate") << false << QString();
    QTest::newRow("certificate, trust once focused") << false << QStringLiteral("Einmal vertrauen");
    QTest::newRow("certificate, trust always focused") << false << QStringLiteral("Immer vertrauen");
    QTest::newRow("host key") << true << QString();
    QTest::newRow("host key, trust always focused") << true << QStringLiteral("Immer vertrauen");
}

void TestCertificateDialog::enterDoesNotTrust()
{
    QFETCH(bool, hostKey);
    QFETCH(QString, focused);
    // Filled while the box is open, because the box is out of reach once the confirm call has
    // returned.
    QString defaultButton;
    bool pressed = false;
    // Runs once the question is shown (its event loop is running).
    std::function<void()> answer = [&] {
        auto *box = qobject_cast<QMessageBox *>(QApplication::activeModalWidget());
        // The timer may fire before the box is the active modal widget; it then tries again after
        // 10 ms.
        if (!box) {
            QTimer::singleShot(10, answer);
            return;
        }
        if (box->defaultButton())
            defaultButton = box->defaultButton()->text();
        // Without a named button the key goes to the box itself, which leaves the choice to its
        // default button.
        QWidget *target = box;
        if (!focused.isEmpty()) {
            for (QAbstractButton *button : box->buttons())
                if (button->text() == focused)
                    target = button;
            QVERIFY(target != box);
            target->setFocus();
        }
        pressed = true;
        QTest::keyClick(target, Qt::Key_Return);
        // A trust button that took the key would have closed the box already; make sure the
        // test ends either way.
        if (box->isVisible())
            QTimer::singleShot(0, box, [box] { box->reject(); });
    };
    // Has to be queued before the confirm call, which blocks until the box is closed; the timer
    // fires in the event loop of the box.
    QTimer::singleShot(0, answer);

    bool accepted = true;
    if (hostKey) {
        HostKeyInfo info;
        info.host = QStringLiteral("sftp.example.org");
        info.keyType = QStringLiteral("ssh-ed25519");
        info.key = QByteArray(32, 'k');
        info.fingerprint = QStringLiteral("SHA256:abc");
        info.state = HostKeyInfo::Unknown;
        accepted = confirmHostKey(nullptr, info);
        // The key must still be unknown after the refusal, so the question stored nothing.
        QCOMPARE(HostKeys().check(info.host, info.port, info.key), HostKeyInfo::Unknown);
    } else {
        const QList<QSslError> errors{QSslError(QSslError::SelfSignedCertificate, m_certificate)};
        accepted = confirmServerCertificate(nullptr, "ftp.example.org", 2121, m_certificate, errors);
        // The program directory is fresh for this row, so any entry in the section would come from
        // this question.
        QCOMPARE(IniFile::settings().readSection("ZERTIFIKATE"), QStringList());
    }
    // Without this check a confirm call that refused without asking would pass as well.
    QVERIFY(pressed);
    QCOMPARE(defaultButton, QStringLiteral("Abbrechen"));
    QVERIFY(!accepted);
}

QTEST_MAIN(TestCertificateDialog)
#include "tst_certificatedialog.moc"
