// Runs inside with-keyring.sh: a private D-Bus session with an unlocked gnome-keyring.
#include "platform/settings/credentialstore.h"
#include "platform/settings/inifile.h"

#include <QFile>
#include <QProcess>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QtTest>

namespace {

// What gnome-keyring itself holds for the store key, asked without our code in between.
std::optional<QString> keyringEntry(const QString &storeKey, const QString &service = QStringLiteral("Quarn"))
{
    // The two attributes, user and server, identify an entry; the service tells profile passwords
    // from key passphrases.
    QProcess tool;
    tool.start("secret-tool", {"lookup", "user", storeKey, "server", service});
    // The marker equals no expected value, so a hanging tool fails the comparison instead of
    // passing for a missing entry.
    if (!tool.waitForFinished(30000))
        return QStringLiteral("<secret-tool hangs>");
    // A failed lookup means no entry. An entry with an empty password is different: it comes back
    // as an empty string, not as nullopt.
    if (tool.exitStatus() != QProcess::NormalExit || tool.exitCode() != 0)
        return std::nullopt;
    return QString::fromUtf8(tool.readAllStandardOutput());
}

QByteArray readBytes(const QString &path)
{
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

} // namespace

class TestCredentialStore : public QObject
{
    Q_OBJECT
private slots:
    void init();
    void storeLookupRemove_data();
    void storeLookupRemove();
    void lookupOfUnknownName();
    void keyPassphrases();
    void settingsFileFallback();

private:
    // One instance serves all tests in this class, so whatever it holds in memory would carry over
    // without init().
    CredentialStore &store = CredentialStore::instance();
};

void TestCredentialStore::init()
{
    // Clears the memory of the store but not the keyring, which keeps its entries from one test to
    // the next. The tests therefore remove what they stored.
    store.resetForTests();
}

void TestCredentialStore::storeLookupRemove_data()
{
    QTest::addColumn<QString>("stored");
    QTest::addColumn<QString>("asked");
    QTest::addColumn<QString>("password");
    QTest::newRow("other case") << "Kunde A" << "kUNDE a" << "geheim";
    QTest::newRow("umlauts") << QString::fromUtf8("Müller") << QString::fromUtf8("MÜLLER") << QString::fromUtf8("pässwört");
    // An empty profile name is a valid key, with an entry of its own.
    QTest::newRow("empty profile name") << "" << "" << "leer";
    QTest::newRow("empty password") << "ohne" << "OHNE" << "";
}

void TestCredentialStore::storeLookupRemove()
{
    QFETCH(QString, stored);
    QFETCH(QString, asked);
    QFETCH(QString, password);
    QSignalSpy unavailable(&store, &CredentialStore::unavailable);

    // A first value that differs from the final one shows that the second store() replaces it and
    // leaves no stale answer.
    store.store(stored, "alt");
    store.store(stored, password); // replaces
    QCOMPARE(store.lookup(asked), std::optional<QString>(password));
    QVERIFY(!store.usingMemoryOnly());
    // The keyring holds the name in lower case: "Kunde A" is filed as "kunde a". That is how a
    // lookup in other case finds it.
    QCOMPARE(keyringEntry(stored.toLower()), std::optional<QString>(password));

    store.resetForTests(); // nothing held in memory: the answer comes from the keyring
    QCOMPARE(store.lookup(stored), std::optional<QString>(password));

    // Removes under the other spelling, then checks through the store and in the keyring itself.
    store.remove(asked);
    QCOMPARE(store.lookup(stored), std::nullopt);
    QCOMPARE(keyringEntry(stored.toLower()), std::nullopt);
    store.remove(asked); // removing what is gone is no error
    QCOMPARE(unavailable.count(), 0);
}

void TestCredentialStore::lookupOfUnknownName()
{
    // A name that is not found must not be mistaken for a missing keyring, which would switch the
    // store to memory only.
    QCOMPARE(store.lookup("nie gespeichert"), std::nullopt);
    QVERIFY(!store.usingMemoryOnly());
}

// A key file's passphrase lives beside the passwords, by the file's path as written, and never
// answers for a profile of that name (nor the other way round).
void TestCredentialStore::keyPassphrases()
{
    // The capitals matter: unlike profile names, paths keep their case, so the lower-case path
    // below finds nothing.
    const QString keyFile = QStringLiteral("/home/anna/.ssh/Id_Ed25519");
    store.storeKeyPassphrase(keyFile, QStringLiteral("lange Passphrase"));
    QCOMPARE(keyringEntry(keyFile, QStringLiteral("Quarn SSH-Schlüssel")),
             std::optional<QString>(QStringLiteral("lange Passphrase")));
    store.resetForTests();
    QCOMPARE(store.keyPassphrase(keyFile), std::optional<QString>(QStringLiteral("lange Passphrase")));
    QCOMPARE(store.keyPassphrase(keyFile.toLower()), std::nullopt);
    QCOMPARE(store.lookup(keyFile), std::nullopt);
    // A profile named like the path gets its own entry under the other service, so the passphrase
    // survives both this store() and the later remove().
    store.store(keyFile, QStringLiteral("Profilpasswort"));
    QCOMPARE(store.keyPassphrase(keyFile), std::optional<QString>(QStringLiteral("lange Passphrase")));
    store.remove(keyFile);
    store.removeKeyPassphrase(keyFile);
    QCOMPARE(store.keyPassphrase(keyFile), std::nullopt);
    QVERIFY(!store.usingMemoryOnly());
}

void TestCredentialStore::settingsFileFallback()
{
    QTemporaryDir dir;
    const QString path = dir.filePath("Quarn.ini");
    QFile f(path);
    QVERIFY(f.open(QIODevice::WriteOnly));
    f.write("[HOSTS]\r\nAlt=ftp.example.de\r\n[PASSWORT]\r\nAlt=klartext\r\nAnderer=x\r\n");
    f.close();
    IniFile ini(path);

    // With nothing in the keyring the answer comes from the [PASSWORT] section, without regard to
    // case. A name known to neither gives an empty string.
    QCOMPARE(store.passwordFor(ini, "ALT"), "klartext");
    QCOMPARE(store.passwordFor(ini, "niemand"), "");

    // Saving moves the password: it goes into the keyring and its plain-text line leaves the file,
    // while the line of the other profile stays.
    store.savePassword(ini, "alt", "neu-4711");
    QCOMPARE(readBytes(path), QByteArray("[HOSTS]\r\nAlt=ftp.example.de\r\n[PASSWORT]\r\nAnderer=x\r\n"));
    QCOMPARE(store.passwordFor(ini, "Alt"), "neu-4711");
    QCOMPARE(keyringEntry("alt"), std::optional<QString>("neu-4711"));

    // Puts a plain-text line back beside the keyring entry, so that removePassword() has to clear
    // both. If either stayed, passwordFor() would still find a password.
    ini.writeString("PASSWORT", "Alt", "wieder");
    store.removePassword(ini, "ALT");
    QCOMPARE(readBytes(path), QByteArray("[HOSTS]\r\nAlt=ftp.example.de\r\n[PASSWORT]\r\nAnderer=x\r\n"));
    QCOMPARE(store.passwordFor(ini, "Alt"), "");
    QCOMPARE(keyringEntry("alt"), std::nullopt);
}

// No widgets are used, so a QCoreApplication without a display is enough.
QTEST_GUILESS_MAIN(TestCredentialStore)
#include "tst_credentialstore.moc"
