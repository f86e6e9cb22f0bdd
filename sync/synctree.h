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
// skipped entry, whatever it leads to. With
// `leftovers`, the temporary files of other runs go there.
Tree walkLocal(const QString &root, const BlockList &blocked, Leftovers *leftovers = nullptr);

// The entries of one remote directory as the walk reads them, by MLSD when `machineListing`,
// otherwise by CWD and LIST (with `hiddenToo`, LIST asking for hidden names as well, see
// RemoteClient::listDir): each with its name as the server's bytes in remotePath, a link or a
// line of no known kind as a skipped entry; lines that name no entry, and "." and "..", are left
// out.
QList<TreeEntry> readRemoteDir(RemoteClient &client, const QByteArray &dir, bool machineListing, bool hiddenToo = false);

// The remote tree below root, by MLSD when `machineListing` (exact sizes, UTC times), otherwise
// by CWD and LIST in the Unix or the Windows format (names from the listing, sizes from its size
// field, no times). Links and lines of no known kind are skipped entries (a link under its own
// name, without " -> target"); the "total" line and MLSD's entries for the directory itself and
// its parent are no entries. Hidden and blocked names are left out as on the local side. The
// walk goes down walkLevelLimit levels at the most, root included. `cancelled` is asked before
// each directory. With `leftovers`, the temporary files of other runs that the listings show go
// there (a server whose LIST leaves out hidden names shows none).
Tree walkRemote(RemoteClient &client, const QByteArray &root, bool machineListing, const BlockList &blocked,
                const std::atomic<bool> &cancelled, Leftovers *leftovers = nullptr);

// The same walk shared by several connections, each on its own thread: every connection lists
// the next directory that none has taken yet, so that a tree of many directories costs the
// round trips of its listings divided among the connections. Each directory is listed with the
// same commands as by walkRemote, and the tree is the same, whichever connection listed what.
// The first error (or the cancel) ends the walk for all.
class SharedRemoteWalk
{
public:
    SharedRemoteWalk(const QByteArray &root, const BlockList &blocked, const std::atomic<bool> &cancelled);
    SharedRemoteWalk(const SharedRemoteWalk &) = delete;
    SharedRemoteWalk &operator=(const SharedRemoteWalk &) = delete;

    // The listings can begin: the server lists by MLSD when `machineListing`; LIST asks for
    // hidden names too with `hiddenToo` (the tree is the same, the leftovers may be more). Until
    // then (or until fail) work() waits.
    void begin(bool machineListing, bool hiddenToo = false);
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
    QList<Pending> m_pending;
    int m_listing = 0; // directories being listed now
    std::exception_ptr m_error;
    Tree m_tree;
    Leftovers m_leftovers;
};

// Publish: local changes go to the server ("syncron"); Fetch: the server's come here
// ("synchronisieren mit LW"); Both: each side's changes go to the other ("Beide Richtungen").
enum class SyncDirection { Publish, Fetch, Both };

// One row of the plan.
struct PlanRow
{
    // Skip: an entry a walk could not classify, shown so that the user knows; it never runs.
    // RemoveLocalLeftover, RemoveRemoteLeftover: a temporary file another run left behind.
    enum Action { Upload, MakeRemoteDir, DeleteRemote, Download, MakeLocalDir, DeleteLocal, Skip,
                  RemoveLocalLeftover, RemoveRemoteLeftover };
    Action action = Upload;
    QString path;          // relative path as text
    QByteArray remotePath; // relative remote path as bytes
    bool isDir = false;
    qint64 size = 0;       // bytes to move (files), or the size of what is deleted
    QString reason;
    bool targetExists = false; // an upload or download replaces a file that is there
    bool checked = true; // never for Skip; a conflict only when the user ticks it
    // Running the row would overwrite (or delete) what changed on its target side since the last
    // sync; the reason says which side changed.
    bool conflict = false;
    QDateTime remoteModified; // a download: the server's time of the file as compared
    // A directory to delete: what the walk listed in it, deepest first, directories after their
    // contents. What it did not list stays, and so do the directories that hold it.
    QList<QPair<QString, QByteArray>> contentFiles;
    QList<QPair<QString, QByteArray>> contentDirs;
    // A file to send or fetch: both sides as compared, for the look just before it runs. The
    // local file's identity (invalid: none there), the server's size (-1: none there) and time.
    LocalIdentity localSeen;
    qint64 remoteSizeSeen = -1;
    QDateTime remoteTimeSeen;

    bool isDeletion() const { return action == DeleteRemote || action == DeleteLocal; }
    bool movesData() const { return action == Upload || action == Download; }
    bool removesLeftover() const { return action == RemoveLocalLeftover || action == RemoveRemoteLeftover; }
};

// Compares the trees. A file the target side lacks is sent; a missing directory is made.
//
// A file both sides have, which the sync record knows: unchanged on both sides since the record,
// it stays as it is; changed on the source side only, it goes. Changed on the target side, the
// row is a conflict, unticked, with the reason "lokal geändert", "auf dem Server geändert" or
// "beide geändert": only the user's tick overwrites it. Locally "changed" means another identity
// than recorded; on the server another size, or another time where both times are known.
//
// A file the record does not know (no history, or not this path), as before: publish sends it
// when its size differs or `changedSinceUpload` says so (the archive mark); fetch takes it when
// its size differs or the server's time is newer than the local file's, but never over a local
// file whose archive mark says it changed: that is a conflict "lokal geändert".
//
// With `deleteExtra`, what the target side has beyond the source is deleted (a directory with
// what the walk listed in it, in one row); a deletion of what changed since the record is a
// conflict.
//
// Both: a file changed on one side since the record goes to the other; changed on both, it is a
// conflict "beide geändert" (unticked, sent the way of the newer copy). A file the record does
// not know goes up when its archive mark says it was written, unless the server's copy is newer
// still (a conflict), and otherwise comes down where the sides differ. What one side deleted
// since the record is offered as a deletion on the other ("auf dem Server gelöscht", "lokal
// gelöscht"), ticked only with `deleteExtra`; a deletion of what changed there since is a
// conflict. What the record does not know and one side lacks is copied. A skipped entry on either side is a Skip row, and nothing at or below its path gets
// another row. Rows come in path order, directories before their contents, Skip rows last.
QList<PlanRow> makePlan(SyncDirection direction, const Tree &local, const Tree &remote, bool deleteExtra,
                        const std::function<bool(const QString &path)> &changedSinceUpload,
                        const SyncHistory &history = SyncHistory());

// The rows that remove what other runs left behind, ticked, in path order: the local side's,
// then the server's.
QList<PlanRow> leftoverRows(const Leftovers &local, const Leftovers &remote);

// Since the record: the local file has another identity (or none could be read).
bool changedLocally(const RecordEntry &recorded, const TreeEntry &local);
// Since the record: the server's file has another size, or another time where both are known.
bool changedOnServer(const RecordEntry &recorded, const TreeEntry &remote);

// The action's German name as the plan shows it.
QString actionText(PlanRow::Action action);
