/*
 * Reports file attributes from stat data and keeps a per-file archive mark whose sense is
 * inverted: a regular file shows faArchive as long as no mark matches it. A mark records device,
 * inode, size and modification time, so a changed or copied file stops matching without any
 * clean-up. setMark tries an extended attribute on the file first and falls back to MarkStore, a
 * log shared through the user's data directory; isMarked accepts either place. Checking a mark
 * does not reread the log, so callers run ArchiveMarks::refreshStore first, as the functions at
 * the end do.
 */
#include "platform/files/fileattributes.h"
#include "platform/files/fileattributes_p.h"

#include <QDir>
#include <QFileInfo>
#include <QFile>
#include <QHash>
#include <QMutex>
#include <QSaveFile>
#include <QStandardPaths>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <sys/xattr.h>

namespace {

constexpr char kMarkAttribute[] = "user.quarn.archived";

// What makes a file "the same file, unchanged" for the archive mark. Writing the file changes its
// modification time (and mostly its size); a copy is a new inode.
struct Identity
{
    quint64 device = 0;
    quint64 inode = 0;
    qint64 size = 0;
    qint64 mtimeNs = 0;
};

Identity identityOf(const struct stat &st)
{
    // Seconds and nanoseconds become one number so that two writes within the same second still
    // differ: 5 s and 7 ns give 5000000007.
    return {quint64(st.st_dev), quint64(st.st_ino), qint64(st.st_size),
            qint64(st.st_mtim.tv_sec) * 1000000000 + qint64(st.st_mtim.tv_nsec)};
}

// The value of the extended attribute: "device inode size mtime-ns" in decimal.
struct EncodedIdentity
{
    // Four 64-bit numbers take at most 20 characters each, so with three spaces and the terminator
    // 84 bytes are needed at most.
    char text[96];
    // Excludes the terminating null, which is not stored in the attribute either.
    int length;
};

EncodedIdentity encode(const Identity &id)
{
    EncodedIdentity e;
    e.length = std::snprintf(e.text, sizeof e.text, "%llu %llu %lld %lld", static_cast<unsigned long long>(id.device),
                             static_cast<unsigned long long>(id.inode), static_cast<long long>(id.size),
                             static_cast<long long>(id.mtimeNs));
    return e;
}

// When true, extended attributes are neither read nor written, so marks already held in them no
// longer count.
bool g_storeOnly = false;

// Marks of files whose file system takes no user extended attributes (or refuses them for this
// file, as for a read-only file of a normal user). One line per change, appended:
//   + device inode size mtime-ns
//   - device inode
// The file is read again whenever another program changed it and rewritten compactly when it
// holds far more lines than marks. The window's thread reads marks while a tree walk clears them
// on a thread of its own: every entry point holds the store's lock.
class MarkStore
{
public:
    static MarkStore &instance()
    {
        static MarkStore store;
        return store;
    }

    // Answers from memory alone; a change made by another program shows only after refresh().
    bool contains(const Identity &id) const
    {
        const QMutexLocker lock(&m_mutex);
        return containsLocked(id);
    }

    void refresh()
    {
        const QMutexLocker lock(&m_mutex);
        refreshLocked();
    }

    // Returns true once the mark is on record. An identical mark adds no line, so repeated calls
    // do not grow the log; a new stamp for the same inode replaces the old one.
    bool put(const Identity &id)
    {
        const QMutexLocker lock(&m_mutex);
        refreshLocked();
        if (containsLocked(id))
            return true;
        if (!append(QByteArray("+ ") + QByteArray::number(id.device) + ' ' + QByteArray::number(id.inode) + ' '
                    + QByteArray::number(id.size) + ' ' + QByteArray::number(id.mtimeNs) + '\n'))
            return false;
        m_marks.insert(Key{id.device, id.inode}, Stamp{id.size, id.mtimeNs});
        return true;
    }

    // Matches on device and inode only, so a stale mark with an older size or time goes too.
    // Having nothing to remove counts as success.
    bool remove(const Identity &id)
    {
        const QMutexLocker lock(&m_mutex);
        refreshLocked();
        const Key key{id.device, id.inode};
        if (!m_marks.contains(key))
            return true;
        if (!append(QByteArray("- ") + QByteArray::number(id.device) + ' ' + QByteArray::number(id.inode) + '\n'))
            return false;
        m_marks.remove(key);
        return true;
    }

private:
    // The Locked methods expect m_mutex to be held already. The mutex is not recursive, so calling
    // contains() or refresh() from put() or remove() would deadlock.
    bool containsLocked(const Identity &id) const
    {
        const auto it = m_marks.constFind(Key{id.device, id.inode});
        return it != m_marks.constEnd() && it->size == id.size && it->mtimeNs == id.mtimeNs;
    }

    void refreshLocked()
    {
        const QString path = ArchiveMarks::storePath();
        // The marks must be dropped here: if the new path has no file, its state equals the
        // default FileState and load() is never reached.
        if (path != m_path) {
            m_path = path;
            m_seen = FileState();
            m_marks.clear();
        }
        if (m_path.isEmpty())
            return;
        const FileState now = stateOnDisk();
        if (now == m_seen)
            return;
        load();
    }

    struct Key
    {
        quint64 device;
        quint64 inode;
        bool operator==(const Key &) const = default;
        friend size_t qHash(const Key &k, size_t seed = 0) { return qHashMulti(seed, k.device, k.inode); }
    };
    struct Stamp
    {
        qint64 size;
        qint64 mtimeNs;
    };
    struct FileState
    {
        bool exists = false;
        quint64 inode = 0;
        qint64 size = 0;
        qint64 mtimeNs = 0;
        bool operator==(const FileState &) const = default;
    };

    // A missing or unreadable path yields the default state, which compares equal between calls
    // and so causes no repeated loading.
    FileState stateOnDisk() const
    {
        struct stat st;
        if (::stat(QFile::encodeName(m_path).constData(), &st) != 0)
            return FileState();
        const Identity id = identityOf(st);
        return FileState{true, id.inode, id.size, id.mtimeNs};
    }

    // Replays the log from the top, the last line for an inode winning: "+ 1 2 10 5", "- 1 2", "+
    // 1 2 12 9" leaves one mark with size 12 and time 9. Lines that do not parse are skipped,
    // among them the empty piece after the final newline.
    void load()
    {
        m_marks.clear();
        int lines = 0;
        QFile file(m_path);
        if (file.open(QIODevice::ReadOnly)) {
            const QList<QByteArray> all = file.readAll().split('\n');
            for (const QByteArray &line : all) {
                const QList<QByteArray> f = line.split(' ');
                bool ok[4] = {false, false, true, true};
                if (f.size() == 5 && f[0] == "+") {
                    const Key key{f[1].toULongLong(&ok[0]), f[2].toULongLong(&ok[1])};
                    const Stamp stamp{f[3].toLongLong(&ok[2]), f[4].toLongLong(&ok[3])};
                    if (ok[0] && ok[1] && ok[2] && ok[3]) {
                        m_marks.insert(key, stamp);
                        ++lines;
                    }
                } else if (f.size() == 3 && f[0] == "-") {
                    const Key key{f[1].toULongLong(&ok[0]), f[2].toULongLong(&ok[1])};
                    if (ok[0] && ok[1]) {
                        m_marks.remove(key);
                        ++lines;
                    }
                }
            }
        }
        // With 10 marks the limit is 276 lines, so the 277th triggers the rewrite. The constant
        // part keeps a small log from being rewritten over and over.
        if (lines > 2 * m_marks.size() + 256)
            compact();
        // Taken after compact(), because the rewrite gives the file a new inode and the next
        // refresh would otherwise load it again.
        m_seen = stateOnDisk();
    }

    // QSaveFile writes to a temporary file and replaces the log at commit, so a reader meets
    // either the old or the new content. If it cannot be opened, the long log simply stays.
    void compact()
    {
        QSaveFile file(m_path);
        if (!file.open(QIODevice::WriteOnly))
            return;
        for (auto it = m_marks.cbegin(); it != m_marks.cend(); ++it)
            file.write(QByteArray("+ ") + QByteArray::number(it.key().device) + ' '
                       + QByteArray::number(it.key().inode) + ' ' + QByteArray::number(it->size) + ' '
                       + QByteArray::number(it->mtimeNs) + '\n');
        file.commit();
    }

    bool append(const QByteArray &line)
    {
        if (m_path.isEmpty() || !QDir().mkpath(QFileInfo(m_path).absolutePath()))
            return false;
        QFile file(m_path);
        if (!file.open(QIODevice::Append) || file.write(line) != line.size())
            return false;
        // Closing flushes the buffered line, so the state read next includes it and our own append
        // is not taken for a foreign change.
        file.close();
        m_seen = stateOnDisk();
        return true;
    }

    mutable QMutex m_mutex;
    QString m_path;
    FileState m_seen;
    QHash<Key, Stamp> m_marks;
};

// Trailing slashes are cut first, so "/home/.cache/" is judged by ".cache". For "/" the name is
// empty and counts as not hidden.
bool isHiddenName(QStringView path)
{
    while (path.size() > 1 && path.endsWith(u'/'))
        path.chop(1);
    const QStringView name = path.mid(path.lastIndexOf(u'/') + 1);
    return name.startsWith(u'.') && name != u"." && name != u"..";
}

bool setMark(const QByteArray &path, const struct stat &st)
{
    const Identity id = identityOf(st);
    if (!g_storeOnly) {
        const EncodedIdentity value = encode(id);
        // Setting an attribute leaves the modification time alone, so the mark does not invalidate
        // itself.
        if (::setxattr(path.constData(), kMarkAttribute, value.text, size_t(value.length), 0) == 0)
            return true;
        // The path is gone, so a store entry would be pointless.
        if (errno == ENOENT || errno == ENOTDIR)
            return false;
        // ENOTSUP: the file system takes no user attributes. EACCES/EPERM: a normal user may not
        // set them on a file without write permission (a read-only file stays read-only).
    }
    return MarkStore::instance().put(id);
}

bool removeMark(const QByteArray &path, const struct stat &st)
{
    // The result is ignored because a missing attribute also reports an error; the isMarked call
    // below decides whether the mark is really gone.
    if (!g_storeOnly)
        ::removexattr(path.constData(), kMarkAttribute);
    const bool removed = MarkStore::instance().remove(identityOf(st));
    return removed && !ArchiveMarks::isMarked(path.constData(), st);
}

} // namespace

namespace ArchiveMarks {

bool isMarked(const char *path, const struct stat &st)
{
    const Identity id = identityOf(st);
    if (!g_storeOnly) {
        const EncodedIdentity expected = encode(id);
        char value[sizeof expected.text];
        const ssize_t n = ::getxattr(path, kMarkAttribute, value, sizeof value);
        // A failed read gives -1, which never equals the positive expected length. A value too
        // long for the buffer fails the same way.
        if (n == expected.length && std::memcmp(value, expected.text, size_t(n)) == 0)
            return true;
    }
    return MarkStore::instance().contains(id);
}

void refreshStore()
{
    MarkStore::instance().refresh();
}

QString storePath()
{
    const QString dataDir = QStandardPaths::writableLocation(QStandardPaths::GenericDataLocation);
    if (dataDir.isEmpty())
        return QString();
    return dataDir + QStringLiteral("/quarn/archive-marks");
}

void setStoreOnly(bool storeOnly)
{
    g_storeOnly = storeOnly;
}

} // namespace ArchiveMarks

// Returns -1 if the path cannot be examined. For a link, hidden comes from the link's own name and
// the other flags from its target, since the second stat overwrites st.
int fileGetAttr(const QString &path)
{
    const QByteArray native = QFile::encodeName(path);
    struct stat st;
    if (native.isEmpty() || ::lstat(native.constData(), &st) != 0)
        return -1;
    int attributes = isHiddenName(path) ? faHidden : 0;
    if (S_ISLNK(st.st_mode) && ::stat(native.constData(), &st) != 0)
        return attributes | faSysFile; // a dangling link
    if (S_ISDIR(st.st_mode))
        attributes |= faDirectory;
    else if (!S_ISREG(st.st_mode))
        attributes |= faSysFile;
    // Looks at the owner's write bit, not at whether the current user may write.
    if (!(st.st_mode & S_IWUSR))
        attributes |= faReadOnly;
    if (S_ISREG(st.st_mode)) {
        ArchiveMarks::refreshStore();
        if (!ArchiveMarks::isMarked(native.constData(), st))
            attributes |= faArchive;
    }
    return attributes;
}

// Only the faArchive bit of attributes is acted on; the others are ignored without an error.
bool fileSetAttr(const QString &path, int attributes)
{
    const QByteArray native = QFile::encodeName(path);
    struct stat st;
    if (native.isEmpty() || ::stat(native.constData(), &st) != 0)
        return false;
    if (!S_ISREG(st.st_mode))
        return true; // only files carry the archive flag
    ArchiveMarks::refreshStore();
    return (attributes & faArchive) ? removeMark(native, st) : setMark(native, st);
}

LocalIdentity localIdentityOf(const struct stat &st)
{
    const Identity id = identityOf(st);
    return {id.device, id.inode, id.size, id.mtimeNs};
}

// Follows links, and returns a default-constructed identity for anything but a reachable regular
// file.
LocalIdentity localIdentity(const QString &path)
{
    struct stat st;
    const QByteArray native = QFile::encodeName(path);
    if (native.isEmpty() || ::stat(native.constData(), &st) != 0 || !S_ISREG(st.st_mode))
        return {};
    return localIdentityOf(st);
}

// Clears the flag only if the file still has the identity the caller took earlier. A file that
// grew from 10 to 12 bytes since then is refused and keeps its archive flag.
bool clearArchiveFlag(const QString &path, const LocalIdentity &sent)
{
    const QByteArray native = QFile::encodeName(path);
    struct stat st;
    if (!sent.isValid() || native.isEmpty() || ::stat(native.constData(), &st) != 0 || !S_ISREG(st.st_mode))
        return false;
    if (localIdentityOf(st) != sent)
        return false;
    ArchiveMarks::refreshStore();
    // The mark names the identity read here: a write after this look-up no longer matches it.
    return setMark(native, st);
}

bool clearArchiveFlag(const QString &path)
{
    const int attributes = fileGetAttr(path);
    // Must come before the mask: -1 has all bits set and would pass as a valid combination.
    if (attributes < 0)
        return false;
    return fileSetAttr(path, attributes & 0x3FDF);
}
