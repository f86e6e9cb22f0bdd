#pragma once

#include "sync/syncrecord.h"
#include "sync/synctree.h"

#include <QByteArray>
#include <QDateTime>
#include <QList>
#include <QPair>
#include <QString>

#include <functional>

// Publish: local changes go to the server ("syncron"); Fetch: the server's come here
// ("synchronisieren mit LW"); Both: each side's changes go to the other ("Beide Richtungen").
enum class SyncDirection { Publish, Fetch, Both };

// One row of the plan.
struct PlanRow
{
    // Skip: an entry a walk could not classify, shown so that the user knows; it never runs.
    // Unreadable: a directory (or entry) one side could not read; it never runs, and nothing at
    // or below it has a row.
    // RemoveLocalLeftover, RemoveRemoteLeftover: a temporary file another run left behind.
    // RemoteBecomesDir, LocalBecomesDir: the target's file gives way to a directory (removed, then
    // the directory made; what goes into it has rows of its own). RemoteBecomesFile,
    // LocalBecomesFile: the target's directory, with what the walk listed in it, gives way to
    // the source's file (contentFiles and contentDirs removed first, then the file sent).
    enum Action { Upload, MakeRemoteDir, DeleteRemote, Download, MakeLocalDir, DeleteLocal, Skip,
                  RemoveLocalLeftover, RemoveRemoteLeftover, Unreadable,
                  RemoteBecomesDir, LocalBecomesDir, RemoteBecomesFile, LocalBecomesFile };
    Action action = Upload;
    QString path;          // relative path as text
    QByteArray remotePath; // relative remote path as bytes
    bool isDir = false;
    qint64 size = 0;       // bytes to move (files), or the size of what is deleted
    QString reason;
    bool targetExists = false; // an upload or download replaces a file that is there
    bool checked = true; // never for Skip and Unreadable; a conflict only when the user ticks it
    // Running the row would overwrite (or delete) what changed on its target side since the last
    // sync, or what the program cannot tell unchanged; the reason says which side changed.
    bool conflict = false;
    QDateTime remoteModified; // a download: the server's time of the file as compared
    // A directory to delete (or to give way to a file): what the walk listed in it, deepest
    // first, directories after their contents. What it did not list stays, and so do the
    // directories that hold it.
    QList<QPair<QString, QByteArray>> contentFiles;
    QList<QPair<QString, QByteArray>> contentDirs;
    // A file to send, fetch or delete: both sides as compared, for the look just before it runs.
    // The local file's identity (invalid: none there), the server's size (-1: none there) and time.
    LocalIdentity localSeen;
    qint64 remoteSizeSeen = -1;
    QDateTime remoteTimeSeen;

    bool isDeletion() const { return action == DeleteRemote || action == DeleteLocal; }
    bool movesData() const
    {
        return action == Upload || action == Download || action == RemoteBecomesFile || action == LocalBecomesFile;
    }
    bool sends() const { return action == Upload || action == RemoteBecomesFile; }
    bool fetches() const { return action == Download || action == LocalBecomesFile; }
    // Rows that make a directory, which what goes into it waits for.
    bool makesDir() const
    {
        return action == MakeRemoteDir || action == MakeLocalDir || action == RemoteBecomesDir || action == LocalBecomesDir;
    }
    bool removesLeftover() const { return action == RemoveLocalLeftover || action == RemoveRemoteLeftover; }
    // Rows that only inform: never ticked, never run.
    bool informs() const { return action == Skip || action == Unreadable; }
};

// The plan: what makes the target side (both sides, for Both) like the source, as a pure function
// of the two trees and the sync record. Rows come in path order, directories before their
// contents, Skip and Unreadable rows last.
//
// What one side could not see decides nothing: an entry a walk could not classify is a Skip row,
// a path one side could not read an Unreadable row, and nothing at or below either has a row of
// its own (nothing there is sent, fetched, replaced or deleted), and a directory that holds one is
// never deleted or replaced as a whole: what else it holds is deleted in rows of their own.
//
// A file both sides have, which the sync record knows: unchanged on both sides since the record,
// it stays as it is; changed on the source side only, it goes. Changed on the target side, the
// row is a conflict, unticked, with the reason "lokal geändert", "auf dem Server geändert" or
// "beide geändert": only the user's tick overwrites it. Locally "changed" means another identity
// than recorded; on the server another size, or another time (changedOnServer).
//
// A file the record does not know: publish considers it when its size differs or its archive
// mark says it changed, fetch when its size differs or the server's copy is newer. Then the dates
// decide, to the second, where both sides tell them: the newer source goes ("ohne Verlauf, lokal
// neuer", "ohne Verlauf, auf dem Server neuer"); a newer target is a conflict, and so is, for a
// fetch, a local file whose archive mark says it was written since it was last sent or fetched
// ("lokal geändert"). Where no time can be had, size and archive mark decide as they always did.
//
// A path the record knows that the target lacks was deleted there since the last sync: putting
// it back is a conflict ("auf dem Server gelöscht", "lokal gelöscht"). A file on one side and a
// directory on the other is a row of its own (…BecomesDir, …BecomesFile), ticked only where the
// record shows that the target side did not change since; what the source side's directory holds
// goes in rows of their own after it. Rows below a directory whose row is unticked are unticked.
//
// With `deleteExtra`, what the target side has beyond the source is deleted (a directory with
// what the walk listed in it, in one row, its size the sum of its files'); a deletion of what
// changed since the record is a conflict.
//
// Both: a file changed on one side since the record goes to the other; changed on both, it is a
// conflict "beide geändert" (unticked, sent the way of the newer copy). Changed on one side and
// deleted on the other, it is a conflict "lokal gelöscht, auf dem Server geändert" or "auf dem
// Server gelöscht, lokal geändert" (ticked, it is copied back). A file the record does not know
// goes the way the archive mark and the dates say (a conflict where they disagree or cannot
// tell). What one side deleted since the record is offered as a deletion on the other ("auf dem
// Server gelöscht", "lokal gelöscht"), ticked only with `deleteExtra`; a deletion of what changed
// there since is a conflict. What the record does not know and one side lacks is copied.
QList<PlanRow> makePlan(SyncDirection direction, const Tree &local, const Tree &remote, bool deleteExtra,
                        const std::function<bool(const QString &path)> &changedSinceUpload,
                        const SyncHistory &history = SyncHistory());

// The rows that remove what other runs left behind, ticked, in path order: the local side's,
// then the server's.
QList<PlanRow> leftoverRows(const Leftovers &local, const Leftovers &remote);

// The plan of a comparison as the dialog offers it: makePlan's rows, the archive marks as the
// local walk read them telling which files changed since they last went up or came down, then
// leftoverRows.
QList<PlanRow> planRows(SyncDirection direction, const Tree &local, const Tree &remote, bool deleteExtra,
                        const SyncHistory &history, const Leftovers &localLeftovers, const Leftovers &remoteLeftovers);

// The archive marks as the local walk read them (TreeEntry::changedSinceUpload), for makePlan and
// agreedEntries; `local` must outlive the function.
std::function<bool(const QString &path)> archiveMarksOf(const Tree &local);

// Since the record: the local file has another identity (or none could be read).
bool changedLocally(const RecordEntry &recorded, const TreeEntry &local);
// Since the record: the server's file has another size, or another time where both are known.
// Where the record holds no time of the server's, a time later than the moment the record noted
// the path is a change too: a file unchanged since then was last written before it.
bool changedOnServer(const RecordEntry &recorded, const TreeEntry &remote);

// After a comparison: what the record should note of the paths both sides hold alike (same
// kind; files of the same size whose local side is unchanged since it was last sent or fetched,
// by the record or the archive mark, and whose server side did not change since the record),
// where the record does not already hold just that. `now` is the time of noting.
QHash<QString, RecordEntry> agreedEntries(const Tree &local, const Tree &remote, const SyncHistory &history,
                                          const std::function<bool(const QString &path)> &changedSinceUpload,
                                          const QDateTime &now);

// The action's German name as the plan shows it.
QString actionText(PlanRow::Action action);
