#pragma once

#include <QByteArray>
#include <QDateTime>
#include <QList>
#include <QMap>
#include <QString>

#include "sync/syncrecord.h"

#include <atomic>
#include <condition_variable>
#include <exception>
#include <functional>
#include <mutex>

class BlockList;
class RemoteClient;

// One side of a synchronisation: every file and directory below a root, keyed by its path
// relative to the root ("img/logo.png", "/" between the parts). Remote names are kept as the
// server's bytes (remotePath); the key is their text, so that a name matches its local twin.
struct TreeEntry
{
    bool isDir = false;
    // Not empty for an entry the walk could not take as a plain file or directory (a link, a
    // line of no known kind): why. Such an entry is shown, never walked into, sent, fetched or
    // deleted, and nothing at its path counts as missing on the other side.
    QString skipped;
    // Not empty for a path this side could not read (a directory that could not be opened or
    // listed to its end, an entry that could not be examined): why, in the words of whoever
    // refused. What lies below it is unknown, not absent: nothing at or below it is deleted or
    // replaced on either side, and nothing is sent into it.
    QString unreadable;
    qint64 size = 0;
    QDateTime modified;    // UTC; invalid when the side does not tell it
    QByteArray remotePath; // remote side: the relative path as the server's bytes
    // Local side: the file's identity, as the walk read it.
    LocalIdentity identity;
    // Local side: whether the file's archive mark says it changed since its last upload, as the
    // comparison found it.
    bool changedSinceUpload = true;
};
using Tree = QMap<QString, TreeEntry>;

// The name of the temporary file an upload or download goes to before it replaces its target.
// It begins with "." so that the walks (and the local pane) never offer it, and carries the
// run's token, so that two runs never write one temporary file.
QString partName(const QString &name, const QString &token);
QByteArray partName(const QByteArray &name, const QString &token);
// A token unique to one run, for partName.
QString newRunToken();
// Whether a name is one that partName made, with any run's token.
bool isPartName(const QString &name);
// The run's token in a name that partName made; empty for any other name.
QString partToken(const QString &name);

// A temporary file (isPartName) that a run which did not end left behind, found by a walk. It is
// no file of the site: the next plan offers to remove it.
struct Leftover
{
    QString path;          // relative path as text
    QByteArray remotePath; // the server's side: the relative path as the server's bytes
    qint64 size = 0;
};
using Leftovers = QList<Leftover>;

// Joins a root and a relative path ("/" between them, one only).
QByteArray joinRemote(const QByteArray &root, const QByteArray &relative);

// The local tree as the local pane offers it under "alle": no hidden entries (names beginning
// with "."), no special files; minus every entry whose name the block list holds (a blocked
// directory with all it holds); each file with its identity and archive mark. A link is a
// skipped entry, whatever it leads to; a directory that cannot be read, or an entry that cannot
// be examined, is an unreadable entry. With `leftovers`, the temporary files of other runs go
// there.
Tree walkLocal(const QString &root, const BlockList &blocked, Leftovers *leftovers = nullptr);

// The entries of one remote directory as the walk reads them, by the machine listing when
// `machineListing`, otherwise by RemoteClient::listDir (with `hiddenToo` asking for hidden
// names as well): each with its name as the server's bytes in remotePath, a link or an
// entry of no known kind as a skipped entry; lines that name no entry, and "." and "..", are
// left out.
QList<TreeEntry> readRemoteDir(RemoteClient &client, const QByteArray &dir, bool machineListing, bool hiddenToo = false);

// The remote tree below root, by the machine listing when `machineListing` (exact sizes, UTC
// times), otherwise by the plain listing in the Unix or the Windows format (names from the
// listing, sizes from its size field, no times). Links and lines of no known kind are skipped entries (a link under its own
// name, without " -> target"); the entries that name none (the "total" line, the machine
// listing's own directory and parent) are left out. Hidden and blocked names are left out as on the local side. A
// directory below the root that the server refuses to list, while the connection stays, is an
// unreadable entry with the server's words; the root refused, or the connection lost, ends the
// walk with the error. The walk goes down walkLevelLimit levels at the most, root included.
// `cancelled` is asked before each directory. With `leftovers`, the temporary files of other runs that the listings show go
// there (a server whose plain listing leaves out hidden names shows none).
Tree walkRemote(RemoteClient &client, const QByteArray &root, bool machineListing, const BlockList &blocked,
                const std::atomic<bool> &cancelled, Leftovers *leftovers = nullptr);

// The same walk shared by several connections, each on its own thread: every connection lists
// the next directory that none has taken yet, so that a tree of many directories costs the
// round trips of its listings divided among the connections. Each directory is listed with the
// same commands as by walkRemote, and the tree is the same, whichever connection listed what.
// A directory refused is an unreadable entry, as in walkRemote; the first other error (or the
// cancel) ends the walk for all.
class SharedRemoteWalk
{
public:
    SharedRemoteWalk(const QByteArray &root, const BlockList &blocked, const std::atomic<bool> &cancelled);
    SharedRemoteWalk(const SharedRemoteWalk &) = delete;
    SharedRemoteWalk &operator=(const SharedRemoteWalk &) = delete;

    // The listings can begin: by the machine listing when `machineListing`; the plain listing
    // asks for hidden names too with `hiddenToo` (the tree is the same, the leftovers may be more). Until
    // then (or until fail) work() waits.
    void begin(bool machineListing, bool hiddenToo = false);
    // Before begin(): the files whose listing tells no time and for which `wanted` holds get the
    // server's time (RemoteClient::modificationTimes), asked for a directory's files together by the connection that listed
    // it. Called on the walking threads: it must only read what does not change meanwhile.
    void askTimes(std::function<bool(const QString &path, const TreeEntry &entry)> wanted);
    // Ends the walk with this error (e.g. the first connection could not log in).
    void fail(std::exception_ptr error);
    // Lists directories over this connection, on the calling thread, until none is left for it,
    // or the walk failed. A connection's error ends the walk; it is not thrown here.
    void work(RemoteClient &client);
    // Once every work() has returned: the tree, with the leftovers in path order; throws the
    // walk's error.
    Tree take(Leftovers *leftovers = nullptr);

private:
    struct Pending
    {
        QString relative;
        QByteArray relativeBytes;
        int level; // the root is level 1
    };
    bool finishedLocked() const { return m_error || (m_pending.isEmpty() && m_listing == 0); }

    const QByteArray m_root;
    const BlockList &m_blocked;
    const std::atomic<bool> &m_cancelled;
    std::mutex m_mutex;
    std::condition_variable m_changed;
    bool m_begun = false;
    bool m_machineListing = false;
    bool m_hiddenToo = false;
    std::function<bool(const QString &path, const TreeEntry &entry)> m_timeWanted;
    QList<Pending> m_pending;
    int m_listing = 0; // directories being listed now
    std::exception_ptr m_error;
    Tree m_tree;
    Leftovers m_leftovers;
};

