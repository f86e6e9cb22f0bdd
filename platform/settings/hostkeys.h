#pragma once

#include <QByteArray>
#include <QList>
#include <QStringList>
#include <QString>

// What the server showed as its host key, and what the lists of known hosts say about it.
struct HostKeyInfo
{
    enum State {
        Known,   // the key is listed for this host
        Unknown, // nothing is listed for this host
        Changed  // other keys are listed for this host: of the same type, or only of other types
    };

    QString host;
    quint16 port = 22;
    QString keyType;     // "ssh-ed25519", "ecdsa-sha2-nistp256", "ssh-rsa", ...
    QByteArray key;      // the key as the server sent it (the blob of a known_hosts line, decoded)
    QString fingerprint; // "SHA256:" + base64 of the key's SHA-256, without padding, as OpenSSH shows it
    State state = Unknown;
};

// The OpenSSH form of a key's fingerprint: "SHA256:" and base64 without padding.
QString hostKeyFingerprint(const QByteArray &key);
// The type named at the start of a key blob ("ssh-ed25519"); empty when the blob is malformed.
QString hostKeyType(const QByteArray &key);

// The host keys the user trusts: the user's own ~/.ssh/known_hosts, which is read and never
// written, and Quarn's list `known_hosts` beside Quarn.ini, to which "Immer vertrauen" adds.
// Both in OpenSSH's format: plain and hashed ("|1|salt|hash") host names, "[host]:port" for
// ports other than 22, comma lists, the patterns "*" and "?", negations "!"; lines with a marker
// ("@cert-authority", "@revoked") and lines that cannot be read are passed over. Files that are
// missing are empty lists.
class HostKeys
{
public:
    // The user's file and Quarn's file (filesDir()/known_hosts).
    HostKeys();
    HostKeys(const QString &userFile, const QString &ownFile);

    QString userFile() const { return m_userFile; }
    QString ownFile() const { return m_ownFile; }

    // The state of `key` for host:port, looked up in both files.
    HostKeyInfo::State check(const QString &host, quint16 port, const QByteArray &key) const;
    // The key types listed for host:port in both files, in the order found.
    QStringList knownTypes(const QString &host, quint16 port) const;
    // Adds the key to Quarn's file, replacing any plain entry of the same type for exactly that
    // host and port. Written as a whole through a temporary file. Throws AppError "Datei <path>
    // kann nicht geschrieben werden" when that fails.
    void trust(const QString &host, quint16 port, const QByteArray &key) const;
    void trust(const HostKeyInfo &info) const { trust(info.host, info.port, info.key); }

    // The name a known_hosts line uses for host:port: "host", or "[host]:port" unless port 22.
    static QString entryName(const QString &host, quint16 port);

private:
    QString m_userFile;
    QString m_ownFile;
};
