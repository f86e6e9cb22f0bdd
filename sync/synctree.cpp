#include "sync/synctree.h"

#include "platform/error.h"
#include "platform/files/localtree.h"
#include "platform/remote/remoteclient.h"
#include "platform/walklimit.h"
#include "sync/blocklist.h"

#include <QDir>
#include <QRandomGenerator>
#include <QRegularExpression>
#include <QSet>

#include <algorithm>
#include <optional>

namespace {

// The names a walk lets into the tree. The test for a leading dot also drops "." and ".." from a
// server's listing, as well as the temporary files partName makes.
bool offered(const QString &name, const BlockList &blocked)
{
    return !name.isEmpty() && !name.startsWith(QLatin1Char('.')) && !name.contains(QLatin1Char('/'))
        && !blocked.matches(name);
}

// The root is the empty path, so entries directly below it get their bare name with no leading
// slash. The plan's searches for a slash beyond position 0 count on that.
QString childPath(const QString &parent, const QString &name)
{
    return parent.isEmpty() ? name : parent + QLatin1Char('/') + name;
}

QByteArray childPath(const QByteArray &parent, const QByteArray &name)
{
    return parent.isEmpty() ? name : parent + '/' + name;
}

// What the walk makes of one entry of a listing: a plain file or directory, a skipped entry with
// the reason, or nothing (a line that names no entry).
bool takenEntry(const RemoteEntry &listed, QString *skipped)
{
    switch (listed.kind) {
    case RemoteEntry::Kind::NoEntry:
        return false;
    case RemoteEntry::Kind::Link:
        *skipped = QStringLiteral("auf dem Server eine Verknüpfung");
        break;
    case RemoteEntry::Kind::Other:
        *skipped = QStringLiteral("auf dem Server von unbekannter Art");
        break;
    case RemoteEntry::Kind::File:
    case RemoteEntry::Kind::Directory:
        break;
    }
    return true;
}

// A listing's sizes and times as the tree keeps them: a directory has no size, a size the
// listing does not tell counts as 0, a time not exact to the second as none.
TreeEntry treeEntryOf(const RemoteEntry &listed)
{
    TreeEntry entry;
    entry.isDir = listed.isDir();
    if (!entry.isDir)
        entry.size = qMax<qint64>(listed.size, 0);
    if (listed.exactTime())
        entry.modified = listed.modified;
    return entry;
}

} // namespace

QString partName(const QString &name, const QString &token)
{
    // "index.html" with token "k3x9" becomes ".index.html.k3x9.quarn-part". The leading dot keeps
    // the file out of the trees while it is being written, and isPartName has to recognise the
    // same form; change the two together.
    return QLatin1Char('.') + name + QLatin1Char('.') + token + QLatin1String(".quarn-part");
}

QByteArray partName(const QByteArray &name, const QString &token)
{
    // The same form for the server's bytes. The name goes in unconverted, and Latin-1 loses
    // nothing of a token made of digits and lower-case letters.
    return '.' + name + '.' + token.toLatin1() + ".quarn-part";
}

QString newRunToken()
{
    // Base 36 gives digits and lower-case letters only, at most 13 of them for 64 bits, which is
    // just what the pattern in isPartName accepts.
    return QString::number(QRandomGenerator::global()->generate64(), 36);
}

bool isPartName(const QString &name)
{
    return !partToken(name).isEmpty();
}

QString partToken(const QString &name)
{
    static const QRegularExpression made(QStringLiteral("^\\..+\\.([0-9a-z]+)\\.quarn-part$"));
    return made.match(name).captured(1);
}

QByteArray joinRemote(const QByteArray &root, const QByteArray &relative)
{
    // An empty relative path means the root itself. "/www" and "a" give "/www/a", and the root "/"
    // gives "/a" rather than "//a".
    if (relative.isEmpty())
        return root;
    return root.endsWith('/') ? root + relative : root + '/' + relative;
}

Tree walkLocal(const QString &root, const BlockList &blocked, Leftovers *leftovers)
{
    // What the local pane lists under "alle" with its directories, all the way down.
    LocalTreeRules rules;
    rules.fileTypes = {ftDirectory, ftNormal};
    rules.blocked = [&blocked](const QString &name) { return blocked.matches(name); };
    if (leftovers) {
        // Of the hidden names only the temporary files are read.
        rules.fileTypes = {ftDirectory, ftNormal, ftHidden};
        rules.blocked = [&blocked](const QString &name) {
            return (name.startsWith(QLatin1Char('.')) && !isPartName(name)) || blocked.matches(name);
        };
    }
    rules.links = LocalLinks::Report;
    rules.depth = 0;
    rules.fileDetails = true;
    rules.fileMarks = true;
    Tree tree;
    QString rootUnreadable;
    const auto unreadable = [&tree, &rootUnreadable](const QString &path, const QString &reason) {
        if (path.isEmpty()) {
            rootUnreadable = reason;
            return;
        }
        // A directory is in the tree already; an entry that could not be examined is not, and
        // stands there as what it is: unknown.
        tree[path].unreadable = QStringLiteral("lokal nicht lesbar: ") + reason;
    };
    const bool read = readLocalTree(root, rules, [&tree, leftovers](const LocalEntry &found) {
        if (found.name.startsWith(QLatin1Char('.'))) {
            if (found.isDir || found.isLink)
                return;
            leftovers->append({found.path, QByteArray(), found.size});
            return;
        }
        // Nothing below a directory that only looks like a temporary file.
        const QString parent = found.path.left(qMax<qsizetype>(0, found.path.lastIndexOf(QLatin1Char('/'))));
        if (parent.startsWith(QLatin1Char('.')) || parent.contains(QLatin1String("/.")))
            return;
        TreeEntry entry;
        if (found.isLink)
            entry.skipped = QStringLiteral("lokal eine Verknüpfung");
        entry.isDir = found.isDir;
        entry.size = found.size;
        entry.modified = found.modified;
        entry.identity = found.identity;
        entry.changedSinceUpload = found.archive;
        tree.insert(found.path, entry);
    }, unreadable);
    // Nothing of the tree is known: it must not pass for an empty one.
    if (!read)
        throw AppError(QStringLiteral("Der lokale Ordner %1 ist nicht lesbar: %2")
                           .arg(QDir::toNativeSeparators(root), rootUnreadable.isEmpty() ? QStringLiteral("Fehler") : rootUnreadable));
    return tree;
}

QList<TreeEntry> readRemoteDir(RemoteClient &client, const QByteArray &dir, bool machineListing, bool hiddenToo)
{
    RemoteListing listing;
    if (machineListing) {
        listing = client.machineList(dir);
    } else if (hiddenToo) {
        // A server that takes "-a" for a name refuses it, or lists nothing: its plain listing
        // then, without the hidden names (an empty directory costs one more listing).
        try {
            listing = client.listDir(dir, true);
        } catch (const AppError &) {
            if (!client.connected())
                throw;
        }
        if (listing.isEmpty())
            listing = client.listDir(dir, false);
    } else {
        listing = client.listDir(dir, false);
    }
    QList<TreeEntry> entries;
    for (const RemoteEntry &read : std::as_const(listing)) {
        QString skipped;
        // A listing of hidden names shows the directory itself and its parent too.
        if (!takenEntry(read, &skipped) || read.name == "." || read.name == "..")
            continue;
        TreeEntry entry = skipped.isEmpty() ? treeEntryOf(read) : TreeEntry();
        entry.skipped = skipped;
        entry.remotePath = read.name;
        entries.append(entry);
    }
    return entries;
}

// The shared walk with a single worker on the calling thread. begin has to come first, because
// work waits for it and nobody else would call it. An error met on the way is thrown by take.
Tree walkRemote(RemoteClient &client, const QByteArray &root, bool machineListing, const BlockList &blocked,
                const std::atomic<bool> &cancelled, Leftovers *leftovers)
{
    SharedRemoteWalk walk(root, blocked, cancelled);
    walk.begin(machineListing);
    walk.work(client);
    return walk.take(leftovers);
}

// The walk starts with the root as its one pending directory: empty relative paths, at level 1.
SharedRemoteWalk::SharedRemoteWalk(const QByteArray &root, const BlockList &blocked, const std::atomic<bool> &cancelled)
    : m_root(root)
    , m_blocked(blocked)
    , m_cancelled(cancelled)
    , m_pending{{QString(), QByteArray(), 1}}
{
}

void SharedRemoteWalk::begin(bool machineListing, bool hiddenToo)
{
    {
        const std::lock_guard lock(m_mutex);
        m_machineListing = machineListing;
        m_hiddenToo = hiddenToo;
        m_begun = true;
    }
    m_changed.notify_all();
}

// Only the first error is kept, as later ones are often just its consequences. A worker that wakes
// to find an error set returns without taking another directory.
void SharedRemoteWalk::fail(std::exception_ptr error)
{
    {
        const std::lock_guard lock(m_mutex);
        if (!m_error)
            m_error = std::move(error);
    }
    m_changed.notify_all();
}

void SharedRemoteWalk::work(RemoteClient &client)
{
    for (;;) {
        Pending next;
        bool machineListing = false;
        bool hiddenToo = false;
        {
            std::unique_lock lock(m_mutex);
            // A directory being listed elsewhere may still hold more to list.
            m_changed.wait(lock, [this] { return (m_begun && !m_pending.isEmpty()) || finishedLocked(); });
            if (m_error || m_pending.isEmpty())
                return;
            next = m_pending.takeFirst();
            machineListing = m_machineListing;
            hiddenToo = m_hiddenToo;
            ++m_listing;
        }
        QList<TreeEntry> entries;
        QString refused;
        try {
            if (m_cancelled)
                throw AppError(QStringLiteral("Abgebrochen."));
            const QByteArray dir = joinRemote(m_root, next.relativeBytes);
            if (next.level > walkLevelLimit)
                throw walkTooDeep(remoteNameToText(dir));
            try {
                entries = readRemoteDir(client, dir, machineListing, hiddenToo);
            } catch (const AppError &e) {
                // A directory below the root that the server would not enter or list, while it
                // goes on talking: unknown, and the rest of the tree is still worth the walk.
                if (next.relative.isEmpty() || !client.connected() || m_cancelled)
                    throw;
                refused = e.text();
            }
        } catch (...) {
            {
                const std::lock_guard lock(m_mutex);
                --m_listing;
                if (!m_error)
                    m_error = std::current_exception();
            }
            m_changed.notify_all();
            return;
        }
        QList<QString> timesWanted;
        {
            const std::lock_guard lock(m_mutex);
            if (!refused.isEmpty()) {
                auto found = m_tree.find(next.relative);
                if (found != m_tree.end())
                    found->unreadable = QStringLiteral("auf dem Server nicht lesbar: ") + refused;
            }
            for (TreeEntry &entry : entries) {
                const QByteArray name = entry.remotePath;
                const QString text = remoteNameToText(name);
                if (!entry.isDir && entry.skipped.isEmpty() && isPartName(text) && !m_blocked.matches(text)) {
                    m_leftovers.append({childPath(next.relative, text), childPath(next.relativeBytes, name), entry.size});
                    continue;
                }
                // Beyond what offered() keeps out, a remote name holding "\" could not be one
                // local path component.
                if (!offered(text, m_blocked) || text.contains(QLatin1Char('\\')))
                    continue;
                const QString path = childPath(next.relative, text);
                entry.remotePath = childPath(next.relativeBytes, name);
                if (entry.isDir)
                    m_pending.append({path, entry.remotePath, next.level + 1});
                else if (m_timeWanted && entry.skipped.isEmpty() && !entry.modified.isValid() && m_timeWanted(path, entry))
                    timesWanted.append(path);
                m_tree.insert(path, std::move(entry));
            }
            if (timesWanted.isEmpty())
                --m_listing;
        }
        m_changed.notify_all();
        if (timesWanted.isEmpty())
            continue;
        // The server's times of this directory's files, all asked together, while the other
        // connections go on with its sub-directories.
        QList<QByteArray> names;
        {
            const std::lock_guard lock(m_mutex);
            for (const QString &path : std::as_const(timesWanted))
                names.append(joinRemote(m_root, m_tree.value(path).remotePath));
        }
        QList<QDateTime> times;
        std::exception_ptr error;
        try {
            if (!m_cancelled)
                times = client.modificationTimes(names);
        } catch (...) {
            error = std::current_exception();
        }
        {
            const std::lock_guard lock(m_mutex);
            --m_listing;
            for (qsizetype i = 0; i < times.size() && i < timesWanted.size(); ++i)
                m_tree[timesWanted.at(i)].modified = times.at(i);
            if (error && !m_error)
                m_error = error;
        }
        m_changed.notify_all();
        if (error)
            return;
    }
}

void SharedRemoteWalk::askTimes(std::function<bool(const QString &path, const TreeEntry &entry)> wanted)
{
    const std::lock_guard lock(m_mutex);
    m_timeWanted = std::move(wanted);
}

// Called once, after the workers have returned: the tree is moved out. If any of them failed, the
// first error is thrown and the caller gets no partial tree, in which unlisted files would look
// deleted.
Tree SharedRemoteWalk::take(Leftovers *leftovers)
{
    const std::lock_guard lock(m_mutex);
    if (m_error)
        std::rethrow_exception(m_error);
    if (leftovers) {
        // Listed in whatever order the connections came to them: shown in path order.
        std::sort(m_leftovers.begin(), m_leftovers.end(),
                  [](const Leftover &a, const Leftover &b) { return a.path < b.path; });
        leftovers->append(m_leftovers);
    }
    return std::move(m_tree);
}

