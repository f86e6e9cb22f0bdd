#pragma once

#include <QHash>
#include <QObject>
#include <QString>

#include <optional>

class IniFile;

// Passwords of the host profiles, in the platform's credential store (QtKeychain: Secret
// Service on Linux), key = the profile name folded to lower case, service "Quarn: " + that key
// (which a keyring manager shows as the entry's label); entries under the older service "Quarn"
// are still found and moved to the new form when read. Where no
// store answers, passwords are held in memory for the running program only and nothing is
// written to any file; the unavailable() signal says so, once.
class CredentialStore : public QObject
{
    Q_OBJECT
public:
    static CredentialStore &instance();

    // Raw store access. lookup gives std::nullopt when the store holds no password for the name.
    std::optional<QString> lookup(const QString &profile);
    void store(const QString &profile, const QString &password);
    void remove(const QString &profile);

    // The profile's password: the store first, else the PASSWORT entry of the settings file,
    // else empty.
    QString passwordFor(IniFile &ini, const QString &profile);
    // Saves the password to the store and removes the profile's PASSWORT entry from the file.
    void savePassword(IniFile &ini, const QString &profile, const QString &password);
    // Removes the password from the store and the PASSWORT entry.
    void removePassword(IniFile &ini, const QString &profile);

    // Passphrases of SSH key files the user asked to keep: in the same store under the service
    // "Quarn SSH-Schlüssel", key = the key file's path as given (memory only, as the passwords,
    // where no store answers).
    std::optional<QString> keyPassphrase(const QString &keyFile);
    void storeKeyPassphrase(const QString &keyFile, const QString &passphrase);
    void removeKeyPassphrase(const QString &keyFile);

    bool usingMemoryOnly() const;

    // Tests: forget the memory fallback and probe the store again.
    void resetForTests();

signals:
    void unavailable(const QString &message);

private:
    CredentialStore() = default;
    std::optional<QString> lookupEntry(const QString &service, const QString &key);
    void storeEntry(const QString &service, const QString &key, const QString &secret);
    void removeEntry(const QString &service, const QString &key);
    // The store failed for a reason other than a missing entry: from now on passwords live in
    // memory only, and the status line is told so once.
    void fallBackToMemory(const QString &reason);

    bool m_memoryOnly = false;
    QHash<QString, QString> m_memory; // service + '\n' + key -> secret, memory-only mode
};
