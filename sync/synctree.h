#pragma once

#include <QByteArray>
#include <QDateTime>
#include <QList>
#include <QMap>
#include <QString>

#include <atomic>
#include <functional>

class BlockList;
class FtpClient;

// One side of a synchronisation: every file and directory below a root, keyed by its path
// relative to the root ("img/logo.png", "/" between the parts). Remote names are kept as the
// server's bytes (remotePath); the key is their text, so that a name matches its local twin.
struct TreeEntry
{
    bool isDir = false;
    qint64 size = 0;
    QDateTime modified;    // UTC; invalid when the side does not tell it
    QByteArray remotePath; // remote side: the relative path as the server's bytes
};
using Tree = QMap<QString, TreeEntry>;

// The name of the temporary file an upload or download goes to before it replaces its target.
// It begins with "." so that the walks (and the local pane) never offer it.
QString partName(const QString &name);
QByteArray partName(const QByteArray &name);

// Joins a root and a relative path ("/" between them, one only).
QByteArray joinRemote(const QByteArray &root, const QByteArray &relative);

// The local tree as the local pane offers it under "alle": no hidden entries (names beginning
// with "."), no special files, no dangling links; minus every entry whose name the block list
// holds (a blocked directory with all it holds). A directory reached again through a link is
// not walked twice.
Tree walkLocal(const QString &root, const BlockList &blocked);

// The remote tree below root, by MLSD when `machineListing` (exact sizes, UTC times), otherwise
// by CWD and LIST in the Unix or the Windows format (names from the listing, sizes from its size
// field, no times). Only plain files and directories count: links, the "total" line and lines
// of no known kind are left out. Hidden and blocked names are left out as on the local side.
// `cancelled` is asked before each directory.
Tree walkRemote(FtpClient &client, const QByteArray &root, bool machineListing, const BlockList &blocked,
                const std::atomic<bool> &cancelled);

enum class SyncDirection { Publish, Fetch };

// One row of the plan.
struct PlanRow
{
    enum Action { Upload, MakeRemoteDir, DeleteRemote, Download, MakeLocalDir, DeleteLocal };
    Action action = Upload;
    QString path;          // relative path as text
    QByteArray remotePath; // relative remote path as bytes
    bool isDir = false;
    qint64 size = 0;       // bytes to move (files), or the size of what is deleted
    QString reason;
    bool targetExists = false; // an upload or download replaces a file that is there
    bool checked = true;
    // A directory to delete: what it holds, deepest first, directories after their contents.
    QList<QPair<QString, QByteArray>> contentFiles;
    QList<QPair<QString, QByteArray>> contentDirs;

    bool isDeletion() const { return action == DeleteRemote || action == DeleteLocal; }
    bool movesData() const { return action == Upload || action == Download; }
};

// Compares the trees. Publish: a file goes up when the server lacks it, its size differs or
// `changedSinceUpload` says so (the archive mark); a missing directory is made. Fetch: a file
// comes down when it is missing locally, its size differs or the server's time is newer than the
// local file's. With `deleteExtra`, what the target side has beyond the source is deleted (a
// directory as a whole, in one row). Rows come in path order, directories before their contents.
QList<PlanRow> makePlan(SyncDirection direction, const Tree &local, const Tree &remote, bool deleteExtra,
                        const std::function<bool(const QString &path)> &changedSinceUpload);

// The action's German name as the plan shows it.
QString actionText(PlanRow::Action action);
