#include "platform/files/localtree.h"

#include "platform/files/fileattributes.h"
#include "platform/files/fileattributes_p.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QList>
#include <QStorageInfo>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <fnmatch.h>
#include <set>
#include <sys/stat.h>
#include <utility>

namespace {

// The kernel tells whether a directory is a mount's root in one call; the mount table, which
// QStorageInfo reads and parses whole, is the way for kernels that do not.
bool isMountRoot(const QByteArray &dir)
{
    struct statx st;
    if (::statx(AT_FDCWD, dir.constData(), 0, 0, &st) == 0 && (st.stx_attributes_mask & STATX_ATTR_MOUNT_ROOT))
        return st.stx_attributes & STATX_ATTR_MOUNT_ROOT;
    const QString path = QFile::decodeName(dir);
    const QString canonical = QFileInfo(path).canonicalFilePath();
    return !canonical.isEmpty() && QStorageInfo(path).rootPath() == canonical;
}

// A ";"-separated list of wildcard patterns, matched as Windows matches them: "*" and "*.*" match
// every name, and "name.*" also matches "name" without an extension.
class Mask
{
public:
    explicit Mask(const QString &mask)
    {
        for (const QString &pattern : mask.split(u';', Qt::SkipEmptyParts)) {
            if (pattern == u"*" || pattern == u"*.*")
                m_all = true;
            else
                m_patterns.append(QFile::encodeName(pattern));
        }
    }

    bool matches(const char *name) const
    {
        if (m_all)
            return true;
        for (const QByteArray &pattern : m_patterns) {
            if (::fnmatch(pattern.constData(), name, 0) == 0)
                return true;
            if (pattern.endsWith(".*") && !std::strchr(name, '.')
                && ::fnmatch(pattern.left(pattern.size() - 2).constData(), name, 0) == 0)
                return true;
        }
        return false;
    }

private:
    bool m_all = false;
    QList<QByteArray> m_patterns;
};

enum class EntryKind { Directory, File, System };

// Whether a look-up failed because there is nothing there (any more): an entry removed since the
// directory was listed, a directory replaced by a file, a link that leads nowhere or in a circle.
bool nothingThere(int error)
{
    return error == ENOENT || error == ENOTDIR || error == ELOOP;
}

// Why a directory or an entry could not be read, in a few words.
QString unreadableReason(int error)
{
    switch (error) {
    case EACCES:
    case EPERM:
        return QStringLiteral("keine Berechtigung");
    case ENOENT:
        return QStringLiteral("nicht vorhanden");
    case ENOTDIR:
        return QStringLiteral("kein Verzeichnis");
    default:
        return QStringLiteral("Fehler des Systems: ") + QString::fromLocal8Bit(std::strerror(error));
    }
}

// What an entry is, links counting as what they lead to; anything but a file or a directory,
// and a link that leads nowhere, is a system entry. *st is filled (following links) when the
// entry had to be looked up; *error holds the errno of a look-up that failed.
EntryKind kindOf(int dirFd, const dirent *entry, struct stat *st, bool *haveStat, bool *isLink, int *error)
{
    switch (entry->d_type) {
    case DT_DIR:
        return EntryKind::Directory;
    case DT_REG:
        return EntryKind::File;
    case DT_LNK:
        *isLink = true;
        break;
    case DT_UNKNOWN:
        // The file system does not tell the type in the directory: looked up without following
        // first, so that a link is known as one.
        if (::fstatat(dirFd, entry->d_name, st, AT_SYMLINK_NOFOLLOW) != 0) {
            *error = errno;
            return EntryKind::System;
        }
        if (!S_ISLNK(st->st_mode)) {
            *haveStat = true;
            return S_ISDIR(st->st_mode) ? EntryKind::Directory
                   : S_ISREG(st->st_mode) ? EntryKind::File
                                          : EntryKind::System;
        }
        *isLink = true;
        break;
    default:
        return EntryKind::System;
    }
    if (::fstatat(dirFd, entry->d_name, st, 0) != 0) {
        *error = errno;
        return EntryKind::System;
    }
    *haveStat = true;
    return S_ISDIR(st->st_mode) ? EntryKind::Directory : S_ISREG(st->st_mode) ? EntryKind::File : EntryKind::System;
}

bool isDotEntry(const char *name)
{
    return name[0] == '.' && (name[1] == 0 || (name[1] == '.' && name[2] == 0));
}

int attributeWord(TFileTypeSet set)
{
    static constexpr int bits[] = {faReadOnly, faHidden, faSysFile, faVolumeID, faDirectory, faArchive};
    int word = 0;
    for (int member = ftReadOnly; member <= ftArchive; ++member) {
        if (set.contains(TFileType(member)))
            word |= bits[member];
    }
    return word;
}

class Reader
{
public:
    Reader(const LocalTreeRules &rules, const std::function<void(const LocalEntry &)> &visit,
           const std::function<void(const QString &, const QString &)> &unreadable)
        : m_rules(rules)
        , m_visit(visit)
        , m_unreadable(unreadable)
        , m_mask(rules.mask)
        , m_word(attributeWord(rules.fileTypes))
        , m_everyFile(rules.fileTypes.contains(ftNormal))
        , m_needReadOnly(!m_everyFile && (m_word & faReadOnly))
        , m_needArchive(!m_everyFile && (m_word & faArchive))
    {
        if (m_needArchive || rules.fileMarks)
            ArchiveMarks::refreshStore();
    }

    // Reads one directory (dir: its path as the file system's bytes) and, within the depth, the
    // directories it holds. False when it cannot be opened or read to its end.
    bool read(QByteArray dir, const QString &relative, int level)
    {
        DIR *handle = ::opendir(dir.constData());
        if (!handle) {
            // A sub-directory that is gone since its parent was listed holds nothing indeed.
            const int error = errno;
            if (relative.isEmpty() || !nothingThere(error))
                report(relative, error);
            return false;
        }
        const int dirFd = ::dirfd(handle);
        struct stat self;
        if (::fstat(dirFd, &self) == 0 && !m_seen.insert({self.st_dev, self.st_ino}).second) {
            ::closedir(handle);
            return true; // read already, by another way
        }
        // A mount's root is the drive's root: no "." and "..", as on Windows.
        const bool dotEntries = m_rules.dotEntries && (m_word & faDirectory) && !isMountRoot(dir);
        const bool deeper = m_rules.depth <= 0 || level < m_rules.depth;
        if (!dir.endsWith('/'))
            dir += '/';
        const qsizetype prefix = dir.size();

        struct SubDir
        {
            QByteArray rawName; // as the file system has it: a name that is no valid text stays reachable
            QString name;
            QString path;
        };
        QList<SubDir> subDirs;
        LocalEntry found;
        found.level = level;
        int readError = 0;
        for (;;) {
            // readdir tells an error from the end only by errno.
            errno = 0;
            const dirent *entry = ::readdir(handle);
            if (!entry) {
                readError = errno;
                break;
            }
            const char *name = entry->d_name;
            if (!take(dirFd, entry, dotEntries, dir, prefix, relative, &found))
                continue;
            found.path = pathOf(relative, found.name);
            m_visit(found);
            if (found.isDir && deeper && !isDotEntry(name))
                subDirs.append({QByteArray(name), found.name, found.path});
        }
        ::closedir(handle);
        if (readError)
            report(relative, readError);

        std::sort(subDirs.begin(), subDirs.end(),
                  [](const SubDir &a, const SubDir &b) { return lessWithoutCase(a.name, b.name); });
        for (const SubDir &sub : std::as_const(subDirs)) {
            dir.truncate(prefix);
            dir.append(sub.rawName);
            read(dir, sub.path, level + 1);
        }
        return readError == 0;
    }

private:
    static QString pathOf(const QString &relative, const QString &name)
    {
        return relative.isEmpty() ? name : relative + u'/' + name;
    }

    void report(const QString &path, int error) const
    {
        if (m_unreadable)
            m_unreadable(path, unreadableReason(error));
    }

    // Whether the rules read the entry; if so, fills *found but its path. dir holds the
    // directory's path up to prefix; relative is the directory's path from the root.
    bool take(int dirFd, const dirent *entry, bool dotEntries, QByteArray &dir, qsizetype prefix,
              const QString &relative, LocalEntry *found)
    {
        constexpr int passedOverUnlessAsked = faHidden | faSysFile | faVolumeID | faDirectory;
        const char *name = entry->d_name;
        const bool dot = isDotEntry(name);
        int attributes = 0;
        if (dot) {
            if (!dotEntries)
                return false;
        } else if (name[0] == '.') {
            attributes |= faHidden;
            if (!(m_word & faHidden))
                return false;
        }
        if (!m_mask.matches(name))
            return false;
        bool named = false;
        if (!dot && m_rules.blocked) {
            found->name = QFile::decodeName(name);
            named = true;
            if (m_rules.blocked(found->name))
                return false;
        }

        struct stat st;
        bool haveStat = false;
        bool isLink = false;
        int error = 0;
        const EntryKind kind = dot ? EntryKind::Directory : kindOf(dirFd, entry, &st, &haveStat, &isLink, &error);
        if (isLink && m_rules.links == LocalLinks::Report) {
            if (!named)
                found->name = QFile::decodeName(name);
            found->isDir = false;
            found->isLink = true;
            found->size = 0;
            found->modified = QDateTime();
            return true;
        }
        if (isLink && m_rules.links == LocalLinks::LeaveOut)
            return false;
        if (kind == EntryKind::System) {
            // Never read, under any rules; but an entry that could not be looked up may be
            // anything, and is no special file.
            if (error && !nothingThere(error))
                report(pathOf(relative, QFile::decodeName(name)), error);
            return false;
        }
        if (kind == EntryKind::Directory)
            attributes |= faDirectory;
        if (attributes & ~m_word & passedOverUnlessAsked)
            return false;

        const bool isFile = kind == EntryKind::File;
        const bool needStat = (isFile && (m_rules.fileDetails || m_rules.fileMarks)) || m_needReadOnly
            || (m_needArchive && isFile);
        if (needStat && !haveStat) {
            if (::fstatat(dirFd, name, &st, 0) != 0) {
                const int failed = errno;
                if (!nothingThere(failed))
                    report(pathOf(relative, QFile::decodeName(name)), failed);
                return false;
            }
            haveStat = true;
        }
        if (!m_everyFile) {
            if (m_needReadOnly && !(st.st_mode & S_IWUSR))
                attributes |= faReadOnly;
            if (m_needArchive && isFile && !marked(dir, prefix, name, st))
                attributes |= faArchive;
            if (!(attributes & m_word))
                return false;
        }

        if (!named)
            found->name = QFile::decodeName(name);
        found->isDir = kind == EntryKind::Directory;
        found->isLink = isLink;
        if (m_rules.fileDetails) { // without them, size and time stay as they were made: none
            found->size = isFile ? st.st_size : 0;
            found->modified = isFile ? QDateTime::fromMSecsSinceEpoch(
                                           qint64(st.st_mtim.tv_sec) * 1000 + st.st_mtim.tv_nsec / 1000000, Qt::UTC)
                                     : QDateTime();
        }
        if (m_rules.fileMarks) {
            found->identity = isFile ? localIdentityOf(st) : LocalIdentity();
            found->archive = isFile && !marked(dir, prefix, name, st);
        }
        return true;
    }

    // Whether the file name in the directory (dir up to prefix) carries its archive mark.
    static bool marked(QByteArray &dir, qsizetype prefix, const char *name, const struct stat &st)
    {
        dir.truncate(prefix);
        dir.append(name);
        return ArchiveMarks::isMarked(dir.constData(), st);
    }

    const LocalTreeRules &m_rules;
    const std::function<void(const LocalEntry &)> &m_visit;
    const std::function<void(const QString &, const QString &)> &m_unreadable;
    const Mask m_mask;
    const int m_word;
    const bool m_everyFile;
    const bool m_needReadOnly;
    const bool m_needArchive;
    std::set<std::pair<dev_t, ino_t>> m_seen;
};

} // namespace

bool lessWithoutCase(const QString &a, const QString &b)
{
    const int c = a.compare(b, Qt::CaseInsensitive);
    return c != 0 ? c < 0 : a < b;
}

bool readLocalTree(const QString &root, const LocalTreeRules &rules,
                   const std::function<void(const LocalEntry &entry)> &visit,
                   const std::function<void(const QString &path, const QString &reason)> &unreadable)
{
    Reader reader(rules, visit, unreadable);
    return reader.read(QFile::encodeName(root), QString(), 1);
}

QString LocalPath(const QString &dir, const QString &name)
{
    return dir + QDir::separator() + name;
}
