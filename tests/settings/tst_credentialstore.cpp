// Runs inside with-keyring.sh: a private D-Bus session with an unlocked gnome-keyring.
#include "platform/settings/credentialstore.h"
#include "platform/settings/inifile.h"

#include <QFile>
#include <QProcess>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QtTest>

#include <qt6keychain/keychain.h>

namespace {

// The service under which a profile's password lives: one per profile, so that a keyring
// manager's list names each.
QString profileService(const QString &storeKey)
{
    return QStringLiteral("Quarn: ") + storeKey;
}

// What gnome-keyring itself holds for the store key, asked without our code in between.
std::optional<QString> keyringEntry(const QString &storeKey, const QString &service)
{
    QProcess tool;
    tool.start("secret-tool", {"lookup", "user", storeKey, "server", service});
    if (!tool.waitForFinished(30000))
        return QStringLiteral("<secret-tool hangs>");
    if (tool.exitStatus() != QProcess::NormalExit || tool.exitCode() != 0)
        return std::nullopt;
    return QString::fromUtf8(tool.readAllStandardOutput());
}

std::optional<QString> keyringEntry(const QString &storeKey)
{
    return keyringEntry(storeKey, profileService(storeKey));
}

// The labels of all keyring entries for the store key, as a keyring manager lists them.
QStringList keyringLabels(const QString &storeKey)
{
    QProcess tool;
    tool.start("secret-tool", {"search", "--all", "user", storeKey});
    if (!tool.waitForFinished(30000))
        return {QStringLiteral("<secret-tool hangs>")};
    QStringList labels;
    const QStringList lines = QString::fromUtf8(tool.readAllStandardOutput()).split(u'\n');
    for (const QString &line : lines) {
        if (line.startsWith(QLatin1String("label = ")))
            labels << line.mid(8);
    }
    labels.sort();
    return labels;
}

// An entry as the program wrote it before each profile had a service of its own: one service
// "Quarn" for all, through the same library.
void writeOldEntry(const QString &storeKey, const QString &password)
{
    QKeychain::WritePasswordJob job(QStringLiteral("Quarn"));
    job.setAutoDelete(false);
    job.setInsecureFallback(false);
    job.setKey(storeKey);
    job.setTextData(password);
    QSignalSpy finished(&job, &QKeychain::Job::finished);
    job.start();
    QVERIFY(finished.count() == 1 || finished.wait(30000));
    QCOMPARE(job.error(), QKeychain::NoError);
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
    void labelNamesProfile();
    void oldEntryFoundAndMoved();
    void removeTakesBothForms();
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

// A keyring manager lists each profile's entry under a label of its own.
void TestCredentialStore::labelNamesProfile()
{
    store.store(QString::fromUtf8("Kunde Müller"), "eins");
    store.store("Zweite Seite", "zwei");
    QCOMPARE(keyringLabels(QString::fromUtf8("kunde müller")), QStringList{QString::fromUtf8("Quarn: kunde müller")});
    QCOMPARE(keyringLabels("zweite seite"), QStringList{"Quarn: zweite seite"});
    store.remove(QString::fromUtf8("Kunde Müller"));
    store.remove("Zweite Seite");
}

// A password saved by an earlier Quarn (service "Quarn" for all profiles) is still found, under
// any spelling of the name, and moves to the profile's own entry on that first read.
void TestCredentialStore::oldEntryFoundAndMoved()
{
    writeOldEntry("alte seite", "von früher");
    QCOMPARE(keyringLabels("alte seite"), QStringList{"Quarn"});

    QCOMPARE(store.lookup("Alte Seite"), std::optional<QString>("von früher"));
    QCOMPARE(keyringEntry("alte seite"), std::optional<QString>("von früher"));
    QCOMPARE(keyringEntry("alte seite", "Quarn"), std::nullopt);
    QCOMPARE(keyringLabels("alte seite"), QStringList{"Quarn: alte seite"});

    store.resetForTests();
    QCOMPARE(store.lookup("ALTE SEITE"), std::optional<QString>("von früher"));
    QVERIFY(!store.usingMemoryOnly());

    // Saving over an old entry leaves no stale copy of the old password behind.
    writeOldEntry("noch eine", "alt");
    store.store("Noch Eine", "neu");
    QCOMPARE(keyringEntry("noch eine", "Quarn"), std::nullopt);
    QCOMPARE(store.lookup("noch eine"), std::optional<QString>("neu"));

    store.remove("alte seite");
    store.remove("noch eine");
}

// Removing a profile's password leaves it in neither form, where both happen to exist.
void TestCredentialStore::removeTakesBothForms()
{
    store.store("Beide", "neu");
    writeOldEntry("beide", "alt");
    QCOMPARE(keyringLabels("beide"), (QStringList{"Quarn", "Quarn: beide"}));
    store.remove("BEIDE");
    QCOMPARE(keyringLabels("beide"), QStringList());
    QCOMPARE(store.lookup("beide"), std::nullopt);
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
