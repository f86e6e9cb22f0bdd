/*
 * Decides whether a server's host key is already listed for a host and port, and records keys the
 * user accepts. A lookup turns host and port into one lower-case name, reads the files line by
 * line into entries and tests each entry's host column against that name. The class keeps only the
 * two paths and reads the files anew on each call, so a key written by trust counts at the next
 * check. Only the second file is ever rewritten.
 */
#include "platform/settings/hostkeys.h"

#include "platform/error.h"
#include "platform/settings/programdir.h"

#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QMessageAuthenticationCode>
#include <QRegularExpression>
#include <QSaveFile>

namespace {

// One usable line of a known_hosts file.
struct Entry
{
    QByteArray hosts; // the first column as written
    QString type;
    QByteArray key;   // decoded
    QByteArray line;  // as written, for rewriting the file
};

// Gives the usable lines in file order. With allLines the caller also gets the skipped ones,
// comments and markers included, so that a rewrite can carry them over.
QList<Entry> readEntries(const QString &path, QList<QByteArray> *allLines = nullptr)
{
    QList<Entry> entries;
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return entries;
    // A known_hosts file of a few thousand lines is a few hundred KiB; anything past 16 MiB is not one.
    const QByteArray content = file.read(16 << 20);
    for (QByteArray line : content.split('\n')) {
        if (line.endsWith('\r'))
            line.chop(1);
        if (allLines)
            allLines->append(line);
        const QByteArray trimmed = line.trimmed();
        if (trimmed.isEmpty() || trimmed.startsWith('#') || trimmed.startsWith('@'))
            continue;
        const QList<QByteArray> fields = trimmed.simplified().split(' ');
        if (fields.size() < 3)
            continue;
        Entry entry;
        entry.hosts = fields[0];
        entry.type = QString::fromLatin1(fields[1]);
        // Strict decoding drops a line with a damaged key; lenient decoding would skip the bad
        // characters and yield some other key.
        const auto decoded = QByteArray::fromBase64Encoding(fields[2], QByteArray::AbortOnBase64DecodingErrors);
        if (!decoded)
            continue;
        entry.key = *decoded;
        entry.line = line;
        entries.append(entry);
    }
    return entries;
}

// OpenSSH's host patterns: "*" any run of characters, "?" one character, without regard to case.
// Everything else stands for itself, the brackets of "[host]:port" too.
bool matchesPattern(const QString &name, const QString &pattern)
{
    if (!pattern.contains(u'*') && !pattern.contains(u'?'))
        return name.compare(pattern, Qt::CaseInsensitive) == 0;
    QString expression;
    // Each literal character is escaped, so the dots in "*.example.org" match only dots: the name
    // "a.example.org" fits, "example.org" does not.
    for (const QChar c : pattern)
        expression += c == u'*' ? QStringLiteral(".*") : c == u'?' ? QStringLiteral(".") : QRegularExpression::escape(c);
    return QRegularExpression(QRegularExpression::anchoredPattern(expression), QRegularExpression::CaseInsensitiveOption)
        .match(name)
        .hasMatch();
}

// The salt is the HMAC key and the name its message. The hash depends on every byte, so case
// cannot be ignored here, and a name with a port is hashed whole, brackets included.
bool hashedMatches(const QByteArray &entry, const QString &name)
{
    // |1|base64(salt)|base64(HMAC-SHA1(salt, name))
    const QList<QByteArray> parts = entry.split('|');
    if (parts.size() != 4 || parts[1] != "1")
        return false;
    const QByteArray salt = QByteArray::fromBase64(parts[2]);
    const QByteArray hash = QByteArray::fromBase64(parts[3]);
    return QMessageAuthenticationCode::hash(name.toUtf8(), salt, QCryptographicHash::Sha1) == hash;
}

// Whether the first column of a line names `name` ("host" or "[host]:port", in lower case).
bool hostsMatch(const QByteArray &hosts, const QString &name)
{
    if (hosts.startsWith('|'))
        return hashedMatches(hosts, name);
    bool matched = false;
    for (const QByteArray &item : hosts.split(',')) {
        const bool negated = item.startsWith('!');
        const QString pattern = QString::fromUtf8(negated ? item.mid(1) : item);
        if (pattern.isEmpty() || !matchesPattern(name, pattern))
            continue;
        // A negation outweighs a match wherever it stands in the list:
        // "*.example.org,!old.example.org" rejects old.example.org although the first item had
        // matched. It rules out this line only; other lines may still name the host.
        if (negated)
            return false;
        matched = true;
    }
    return matched;
}

} // namespace

QString hostKeyFingerprint(const QByteArray &key)
{
    QByteArray encoded = QCryptographicHash::hash(key, QCryptographicHash::Sha256).toBase64(QByteArray::OmitTrailingEquals);
    return QStringLiteral("SHA256:") + QString::fromLatin1(encoded);
}

QString hostKeyType(const QByteArray &key)
{
    // The blob starts with a big-endian 32-bit length and then the type: 00 00 00 0b is 11, the
    // length of "ssh-ed25519".
    if (key.size() < 4)
        return QString();
    const quint32 length = (quint32(quint8(key[0])) << 24) | (quint32(quint8(key[1])) << 16)
        | (quint32(quint8(key[2])) << 8) | quint32(quint8(key[3]));
    if (length == 0 || length > 64 || qsizetype(length) > key.size() - 4)
        return QString();
    return QString::fromLatin1(key.mid(4, length));
}

HostKeys::HostKeys()
    : HostKeys(QDir::homePath() + QStringLiteral("/.ssh/known_hosts"), programFile(QStringLiteral("known_hosts")))
{
}

HostKeys::HostKeys(const QString &userFile, const QString &ownFile)
    : m_userFile(userFile)
    , m_ownFile(ownFile)
{
}

QString HostKeys::entryName(const QString &host, quint16 port)
{
    const QString name = host.toLower();
    return port == 22 ? name : QStringLiteral("[%1]:%2").arg(name).arg(port);
}

HostKeyInfo::State HostKeys::check(const QString &host, quint16 port, const QByteArray &key) const
{
    const QString name = entryName(host, port);
    const QString type = hostKeyType(key);
    bool listed = false;
    for (const QString &path : {m_userFile, m_ownFile}) {
        for (const Entry &entry : readEntries(path)) {
            if (!hostsMatch(entry.hosts, name))
                continue;
            // A match in either file settles it, even after other keys were seen. This lets a key
            // accepted through trust count as known while the user's file still lists an old one.
            // A malformed key has an empty type, which no entry has, so it is never known.
            if (entry.type == type && entry.key == key)
                return HostKeyInfo::Known;
            listed = true;
        }
    }
    // A host we know that shows a key we do not: another key of its type, or a type we never
    // saw from it. Either is a change the user has to look at.
    return listed ? HostKeyInfo::Changed : HostKeyInfo::Unknown;
}

QStringList HostKeys::knownTypes(const QString &host, quint16 port) const
{
    const QString name = entryName(host, port);
    QStringList types;
    for (const QString &path : {m_userFile, m_ownFile})
        for (const Entry &entry : readEntries(path))
            if (hostsMatch(entry.hosts, name) && !types.contains(entry.type))
                types.append(entry.type);
    return types;
}

void HostKeys::trust(const QString &host, quint16 port, const QByteArray &key) const
{
    const QString name = entryName(host, port);
    const QString type = hostKeyType(key);
    QList<QByteArray> lines;
    const QList<Entry> entries = readEntries(m_ownFile, &lines);
    QByteArray content;
    for (const QByteArray &line : lines) {
        bool replaced = false;
        // Only a line whose whole host column is this name gives way. Hashed names, patterns and
        // comma lists stay, since they may serve other hosts or cannot be compared as text.
        for (const Entry &entry : entries)
            if (entry.line == line && entry.type == type && QString::fromUtf8(entry.hosts).toLower() == name)
                replaced = true;
        if (!replaced && !line.isEmpty())
            content += line + '\n';
    }
    content += name.toUtf8() + ' ' + type.toLatin1() + ' ' + key.toBase64() + '\n';

    const AppError cannotWrite(QStringLiteral("Datei ") + m_ownFile + QStringLiteral(" kann nicht geschrieben werden"));
    QDir().mkpath(QFileInfo(m_ownFile).absolutePath());
    QSaveFile file(m_ownFile);
    // The old file stays in place until commit succeeds, so a failed or short write leaves the
    // list as it was. A directory that could not be created shows up here as a failed open.
    if (!file.open(QIODevice::WriteOnly) || file.write(content) != content.size() || !file.commit())
        throw cannotWrite;
}
