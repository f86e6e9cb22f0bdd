// Runs inside with-keyring.sh without a secrets service (no D-Bus session, or a session that
// offers none). Passwords then live in memory only, and nothing may reach a file.
#include "platform/settings/credentialstore.h"
#include "platform/settings/inifile.h"
#include "platform/settings/programdir.h"

#include <QDirIterator>
#include <QFile>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QtTest>

namespace {

// Distinctive enough not to turn up in a file by chance, since the search below looks for its
// bytes.
const QString kPassword = QStringLiteral("nur-im-speicher-4711");
const QString kNotice =
    QStringLiteral("Kein Passwortspeicher verfügbar: Passwörter gelten nur bis zum Programmende.");

QByteArray readBytes(const QString &path)
{
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

// Every file below dir that holds the password.
QStringList filesHoldingPassword(const QString &dir)
{
    QStringList found;
    // Hidden takes in dot files and dot directories, where programs tend to keep their data below
    // a home directory.
    QDirIterator it(dir, QDir::Files | QDir::Hidden | QDir::System, QDirIterator::Subdirectories);
    while (it.hasNext()) {
        const QString path = it.next();
        if (readBytes(path).contains(kPassword.toUtf8()))
            found.append(path);
    }
    return found;
}

} // namespace

class TestCredentialStoreWithoutStore : public QObject
{
    Q_OBJECT
private slots:
    void init();
    void memoryOnly();
    void settingsFileFallback();
    void noticeComesBackAfterReset();

private:
    CredentialStore &store = CredentialStore::instance();
    // Shared by the tests of this class and deleted together with the test object.
    QTemporaryDir m_programDir;
};

void TestCredentialStoreWithoutStore::init()
{
    // Also makes the notice due again, so each test can count it from zero.
    store.resetForTests();
    setProgramDirForTests(m_programDir.path());
}

void TestCredentialStoreWithoutStore::memoryOnly()
{
    QSignalSpy unavailable(&store, &CredentialStore::unavailable);
    // The first access finds that there is no store: it answers nullopt, switches to memory and
    // emits the notice once.
    QCOMPARE(store.lookup("Kunde"), std::nullopt);
    QVERIFY(store.usingMemoryOnly());
    QCOMPARE(unavailable.count(), 1);
    QCOMPARE(unavailable.first().first().toString(), kNotice);

    store.store("Kunde", kPassword);
    store.store("", "leer");
    QCOMPARE(store.lookup("KUNDE"), std::optional<QString>(kPassword));
    QCOMPARE(store.lookup(""), std::optional<QString>("leer"));
    store.remove("kunde");
    QCOMPARE(store.lookup("Kunde"), std::nullopt);
    // Stored again after the removal, so that the password is held in memory while the files are
    // searched for it.
    store.store("Kunde", kPassword);
    // Seven more calls since the first lookup, and still one notice.
    QCOMPARE(unavailable.count(), 1);

    const QString home = qEnvironmentVariable("QUARN_TEST_HOME");
    // Without the variable the search would not look at the test home, and an empty result would
    // prove nothing.
    QVERIFY2(!home.isEmpty(), "run through with-keyring.sh");
    QCOMPARE(filesHoldingPassword(home), QStringList());
    QCOMPARE(filesHoldingPassword(m_programDir.path()), QStringList());
}

void TestCredentialStoreWithoutStore::settingsFileFallback()
{
    IniFile ini = IniFile::settings();
    ini.writeString("PASSWORT", "Alt", "klartext");
    QCOMPARE(store.passwordFor(ini, "alt"), "klartext");

    // The plain-text line leaves the file even though the new password is kept in memory alone.
    store.savePassword(ini, "ALT", kPassword);
    QCOMPARE(ini.readSection("PASSWORT"), QStringList());
    QCOMPARE(store.passwordFor(ini, "Alt"), kPassword);
    QCOMPARE(filesHoldingPassword(m_programDir.path()), QStringList());

    store.removePassword(ini, "alt");
    // An empty answer shows that neither the memory nor the file still holds a password.
    QCOMPARE(store.passwordFor(ini, "Alt"), "");
}

void TestCredentialStoreWithoutStore::noticeComesBackAfterReset()
{
    QSignalSpy unavailable(&store, &CredentialStore::unavailable);
    // Two calls without a store share one notice. After the reset the next lookup emits another,
    // and as the spy is not cleared the count rises to 2.
    store.store("a", "1");
    store.store("b", "2");
    QCOMPARE(unavailable.count(), 1);
    store.resetForTests();
    QCOMPARE(store.lookup("a"), std::nullopt); // the memory is forgotten as well
    QCOMPARE(unavailable.count(), 2);
}

QTEST_GUILESS_MAIN(TestCredentialStoreWithoutStore)
#include "tst_credentialstore_nostore.moc"
