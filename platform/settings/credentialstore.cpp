#include "platform/settings/credentialstore.h"

#include "platform/settings/inifile.h"

#include <QEventLoop>
#include <QtGlobal>

#include <qt6keychain/keychain.h>

namespace {

// Before, every password lived under the one service "Quarn", so that a keyring manager listed
// them all as "Quarn". The Secret Service backend labels an entry with its service name, so each
// profile now has a service of its own that names it; entries of the old form are still read and
// moved over when they are.
const QString kOldService = QStringLiteral("Quarn");
const QString kKeyService = QStringLiteral("Quarn SSH-Schlüssel");
const QString kPasswordSection = QStringLiteral("PASSWORT");

// Profile names match without regard to case, in the store as in the settings file.
QString storeKey(const QString &profile)
{
    return profile.trimmed().toLower();
}

// The service, and with it the label a keyring manager shows: "Quarn: " and the folded name, the
// form a lookup of any spelling of the name finds.
QString profileService(const QString &key)
{
    return QStringLiteral("Quarn: ") + key;
}

// Runs a keychain job to its end. The jobs answer asynchronously; the local loop keeps the
// window processing events meanwhile.
void runJob(QKeychain::Job &job, const QString &key)
{
    // The job lives on the caller's stack and its error and text are read after the run, so the
    // library must not delete it.
    job.setAutoDelete(false);
    // Never let the library keep a password in a plain settings file when no store answers.
    job.setInsecureFallback(false);
    job.setKey(key);
    QEventLoop loop;
    bool done = false;
    QObject::connect(&job, &QKeychain::Job::finished, &loop, [&] {
        done = true;
        loop.quit();
    });
    job.start();
    // If finished came during start(), quit() had no running loop to end, and entering it now
    // would wait forever.
    if (!done)
        loop.exec();
}

} // namespace

CredentialStore &CredentialStore::instance()
{
    static CredentialStore store;
    return store;
}

void CredentialStore::fallBackToMemory(const QString &reason)
{
    // The local loop in runJob() lets further calls in while one is waiting; when several fail,
    // only the first warns and emits.
    if (m_memoryOnly)
        return;
    m_memoryOnly = true;
    qWarning("Passwortspeicher nicht erreichbar: %s", qUtf8Printable(reason));
    emit unavailable(QStringLiteral("Kein Passwortspeicher verfügbar: Passwörter gelten nur bis zum Programmende."));
}

std::optional<QString> CredentialStore::lookupEntry(const QString &service, const QString &key)
{
    if (!m_memoryOnly) {
        QKeychain::ReadPasswordJob job(service);
        runJob(job, key);
        if (job.error() == QKeychain::NoError)
            return job.textData();
        // A missing entry is the answer of a working keychain, so it causes no fallback.
        if (job.error() == QKeychain::EntryNotFound)
            return std::nullopt;
        fallBackToMemory(job.errorString());
    }
    // The line feed keeps equal keys of the two services apart: "a" is "Quarn\na" for a password
    // and "Quarn SSH-Schlüssel\na" for a passphrase.
    const auto it = m_memory.constFind(service + u'\n' + key);
    if (it == m_memory.constEnd())
        return std::nullopt;
    return *it;
}

void CredentialStore::storeEntry(const QString &service, const QString &key, const QString &secret)
{
    if (!m_memoryOnly) {
        QKeychain::WritePasswordJob job(service);
        job.setTextData(secret);
        runJob(job, key);
        if (job.error() == QKeychain::NoError)
            return;
        fallBackToMemory(job.errorString());
    }
    m_memory.insert(service + u'\n' + key, secret);
}

void CredentialStore::removeEntry(const QString &service, const QString &key)
{
    if (!m_memoryOnly) {
        QKeychain::DeletePasswordJob job(service);
        runJob(job, key);
        // Removing what is not there counts as done.
        if (job.error() == QKeychain::NoError || job.error() == QKeychain::EntryNotFound)
            return;
        fallBackToMemory(job.errorString());
    }
    m_memory.remove(service + u'\n' + key);
}

std::optional<QString> CredentialStore::lookup(const QString &profile)
{
    const QString key = storeKey(profile);
    if (std::optional<QString> password = lookupEntry(profileService(key), key))
        return password;
    std::optional<QString> old = lookupEntry(kOldService, key);
    if (!old)
        return std::nullopt;
    // Move the entry to its own service; the old one goes only once the new one is in the store,
    // so that a failing write loses nothing.
    storeEntry(profileService(key), key, *old);
    if (!m_memoryOnly)
        removeEntry(kOldService, key);
    return old;
}

void CredentialStore::store(const QString &profile, const QString &password)
{
    const QString key = storeKey(profile);
    storeEntry(profileService(key), key, password);
    // An entry of the old form would otherwise linger in the keyring with the old password.
    if (!m_memoryOnly)
        removeEntry(kOldService, key);
}

void CredentialStore::remove(const QString &profile)
{
    const QString key = storeKey(profile);
    removeEntry(profileService(key), key);
    removeEntry(kOldService, key);
}

std::optional<QString> CredentialStore::keyPassphrase(const QString &keyFile)
{
    // Unlike a profile name, the key file's path is used as given, so case and blanks count.
    return lookupEntry(kKeyService, keyFile);
}

void CredentialStore::storeKeyPassphrase(const QString &keyFile, const QString &passphrase)
{
    storeEntry(kKeyService, keyFile, passphrase);
}

void CredentialStore::removeKeyPassphrase(const QString &keyFile)
{
    removeEntry(kKeyService, keyFile);
}

QString CredentialStore::passwordFor(IniFile &ini, const QString &profile)
{
    // An empty stored password is still an answer; only a missing entry leads to the settings
    // file.
    if (const std::optional<QString> password = lookup(profile))
        return *password;
    return ini.readString(kPasswordSection, profile, QString());
}

void CredentialStore::savePassword(IniFile &ini, const QString &profile, const QString &password)
{
    store(profile, password);
    ini.deleteKey(kPasswordSection, profile);
}

void CredentialStore::removePassword(IniFile &ini, const QString &profile)
{
    // Both places are cleared, since passwordFor() would otherwise still find the settings file's
    // entry.
    remove(profile);
    ini.deleteKey(kPasswordSection, profile);
}

bool CredentialStore::usingMemoryOnly() const
{
    return m_memoryOnly;
}

void CredentialStore::resetForTests()
{
    m_memoryOnly = false;
    m_memory.clear();
}
