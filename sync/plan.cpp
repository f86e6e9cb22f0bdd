#include "sync/plan.h"

#include "platform/remote/remoteclient.h"

#include <QMap>
#include <QSet>

#include <algorithm>
#include <optional>

namespace {

// How far the server's clock may lag behind ours: where the record holds no server time of a
// file, a server time later than the moment it was noted, by more than this, is a change. A file
// unchanged since then was last written before it (or, just sent, in that very moment).
constexpr qint64 clockMarginSecs = 2;

QString parentOf(const QString &path)
{
    const qsizetype slash = path.lastIndexOf(QLatin1Char('/'));
    return slash < 0 ? QString() : path.left(slash);
}

// A set of paths, asked whether a path is one of them or lies below one.
class PathSet
{
public:
    void insert(const QString &path) { m_paths.insert(path); }
    bool isEmpty() const { return m_paths.isEmpty(); }
    bool contains(const QString &path) const { return m_paths.contains(path); }
    bool coversPath(const QString &path) const
    {
        if (m_paths.isEmpty())
            return false;
        if (m_paths.contains(path))
            return true;
        for (qsizetype slash = path.indexOf(QLatin1Char('/')); slash > 0; slash = path.indexOf(QLatin1Char('/'), slash + 1)) {
            if (m_paths.contains(path.left(slash)))
                return true;
        }
        return false;
    }

private:
    QSet<QString> m_paths;
};

// Seconds since the epoch, where the time is known: the server tells no finer.
std::optional<qint64> secondsOf(const QDateTime &time)
{
    if (!time.isValid())
        return std::nullopt;
    return time.toSecsSinceEpoch();
}

// Which side's copy is newer, to the second, where both tell their time.
enum class Newer { Unknown, Same, Local, Server };
Newer newerOf(const TreeEntry &local, const TreeEntry &remote)
{
    const auto mine = secondsOf(local.modified);
    const auto theirs = secondsOf(remote.modified);
    if (!mine || !theirs)
        return Newer::Unknown;
    return *mine == *theirs ? Newer::Same : *mine > *theirs ? Newer::Local : Newer::Server;
}

QString conflictReason(bool localChanged, bool serverChanged)
{
    return localChanged && serverChanged ? QStringLiteral("beide geändert")
        : localChanged                   ? QStringLiteral("lokal geändert")
                                         : QStringLiteral("auf dem Server geändert");
}

void setConflict(PlanRow &row, const QString &reason)
{
    row.conflict = true;
    row.checked = false;
    row.reason = reason;
}

// The relative remote path of a new entry: below a directory the server has, under that
// directory's own bytes; otherwise the text as UTF-8.
QByteArray newRemotePath(const Tree &remote, const QString &path)
{
    const qsizetype slash = path.lastIndexOf(QLatin1Char('/'));
    if (slash > 0) {
        const auto parent = remote.constFind(path.left(slash));
        if (parent != remote.cend())
            return parent->remotePath + '/' + textToRemoteName(path.mid(slash + 1));
    }
    return textToRemoteName(path);
}

// Everything the planning of one pair of trees asks again and again.
class Planner
{
public:
    Planner(SyncDirection direction, const Tree &local, const Tree &remote, bool deleteExtra,
            const std::function<bool(const QString &path)> &changedSinceUpload, const SyncHistory &history)
        : m_direction(direction)
        , m_local(local)
        , m_remote(remote)
        , m_deleteExtra(deleteExtra)
        , m_changedSinceUpload(changedSinceUpload)
        , m_history(history)
    {
        if (m_history.known) {
            for (auto it = m_history.entries.cbegin(); it != m_history.entries.cend(); ++it) {
                if (it->isDir)
                    m_recordedDirs.insert(it.key());
                for (qsizetype slash = it.key().indexOf(QLatin1Char('/')); slash > 0;
                     slash = it.key().indexOf(QLatin1Char('/'), slash + 1))
                    m_recordedDirs.insert(it.key().left(slash));
            }
        }
        // What a walk could not classify or read, with the reasons of both sides.
        for (const Tree *tree : {&m_local, &m_remote}) {
            for (auto it = tree->cbegin(); it != tree->cend(); ++it) {
                if (!it->unreadable.isEmpty()) {
                    m_unreadable[it.key()].append(it->unreadable);
                    m_unseen.insert(it.key());
                    for (QString up = parentOf(it.key()); !up.isEmpty(); up = parentOf(up))
                        m_holdsUnseen.insert(up);
                } else if (!it->skipped.isEmpty()) {
                    m_skipped[it.key()].append(it->skipped);
                    m_unseen.insert(it.key());
                }
            }
        }
    }

    QList<PlanRow> plan()
    {
        QList<PlanRow> rows = m_direction == SyncDirection::Both ? bothWays() : oneWay();
        untickBelowUntickedDirs(rows);
        appendInformative(rows);
        return rows;
    }

private:
    bool publishing() const { return m_direction == SyncDirection::Publish; }

    const RecordEntry *recordOf(const QString &path) const
    {
        if (!m_history.known)
            return nullptr;
        const auto found = m_history.entries.constFind(path);
        return found == m_history.entries.cend() || found->isDir ? nullptr : &*found;
    }
    bool knownToRecord(const QString &path, bool isDir) const
    {
        return isDir ? m_recordedDirs.contains(path) : recordOf(path) != nullptr;
    }
    bool markSet(const QString &path) const { return m_changedSinceUpload && m_changedSinceUpload(path); }

    // Since the record, or by the archive mark where the record does not know the file.
    bool localChanged(const QString &path, const TreeEntry &entry) const
    {
        if (const RecordEntry *recorded = recordOf(path))
            return changedLocally(*recorded, entry);
        return markSet(path);
    }

    // The target's side of a path about to be replaced or deleted changed since the record (or
    // the record does not know it, which tells no more): for a directory, anything in it.
    bool targetChanged(const QString &path, const TreeEntry &entry, bool targetIsServer) const
    {
        if (entry.isDir)
            return !m_recordedDirs.contains(path);
        const RecordEntry *recorded = recordOf(path);
        if (!recorded)
            return true;
        return targetIsServer ? changedOnServer(*recorded, entry) : changedLocally(*recorded, entry);
    }

    PlanRow newRow(const QString &path) const
    {
        PlanRow row;
        row.path = path;
        const auto there = m_remote.constFind(path);
        row.remotePath = there != m_remote.cend() ? there->remotePath : newRemotePath(m_remote, path);
        return row;
    }

    // A directory of `target` with what the walk listed in it, for a row that removes it; whether
    // any of it changed on that side since the record. `strict`: what the record does not know
    // counts as changed too.
    bool collectContents(PlanRow &row, const Tree &target, bool targetIsServer, bool strict) const
    {
        bool changed = false;
        const QString below = row.path + QLatin1Char('/');
        for (auto it = target.lowerBound(below); it != target.cend() && it.key().startsWith(below); ++it) {
            if (m_unseen.coversPath(it.key()))
                continue;
            if (it->isDir) {
                row.contentDirs.append({it.key(), it->remotePath});
                changed = changed || (strict && !m_recordedDirs.contains(it.key()));
                continue;
            }
            row.contentFiles.append({it.key(), it->remotePath});
            row.size += it->size;
            if (const RecordEntry *recorded = recordOf(it.key()))
                changed = changed || (targetIsServer ? changedOnServer(*recorded, *it) : changedLocally(*recorded, *it));
            else
                changed = changed || strict;
        }
        std::stable_sort(row.contentDirs.begin(), row.contentDirs.end(), [](const auto &a, const auto &b) {
            return a.first.count(QLatin1Char('/')) > b.first.count(QLatin1Char('/'));
        });
        return changed;
    }

    // A file on one side and a directory on the other. `towardsServer`: the server's entry gives
    // way to the local one. `targetWasChanged`: the entry that gives way changed since the record;
    // `bothSidesChanged`: both sides changed its kind since.
    PlanRow kindChange(const QString &path, bool towardsServer, bool targetWasChanged, bool bothSidesChanged) const
    {
        const TreeEntry &from = towardsServer ? m_local.value(path) : m_remote.value(path);
        PlanRow row = newRow(path);
        row.isDir = from.isDir;
        if (from.isDir) {
            row.action = towardsServer ? PlanRow::RemoteBecomesDir : PlanRow::LocalBecomesDir;
            row.reason = towardsServer ? QStringLiteral("lokal ein Ordner") : QStringLiteral("auf dem Server ein Ordner");
        } else {
            row.action = towardsServer ? PlanRow::RemoteBecomesFile : PlanRow::LocalBecomesFile;
            row.reason = towardsServer ? QStringLiteral("lokal eine Datei") : QStringLiteral("auf dem Server eine Datei");
            row.size = from.size;
            row.remoteModified = towardsServer ? QDateTime() : from.modified;
        }
        if (!m_history.known || (!knownToRecord(path, true) && !knownToRecord(path, false))) {
            setConflict(row, row.reason + QStringLiteral(", ohne Verlauf"));
        } else if (bothSidesChanged) {
            setConflict(row, row.reason + QStringLiteral(", beide geändert"));
        } else if (targetWasChanged) {
            setConflict(row, row.reason + (towardsServer ? QStringLiteral(", auf dem Server geändert")
                                                         : QStringLiteral(", lokal geändert")));
        }
        return row;
    }

    // Rows of a directory that gives way to a file: what the target holds in it is part of it.
    void addContentsOfReplaced(PlanRow &row, bool targetIsServer)
    {
        if (row.action != PlanRow::RemoteBecomesFile && row.action != PlanRow::LocalBecomesFile)
            return;
        const Tree &target = targetIsServer ? m_remote : m_local;
        if (collectContents(row, target, targetIsServer, true) && !row.conflict)
            setConflict(row, row.reason + (targetIsServer ? QStringLiteral(", auf dem Server geändert")
                                                          : QStringLiteral(", lokal geändert")));
        m_consumed.insert(row.path);
    }

    // The deletion rows of what `target` holds beyond `source`: a directory with what was listed
    // in it, in one row, except where it holds what could not be seen.
    void deletions(QList<PlanRow> &rows, const Tree &source, const Tree &target, bool targetIsServer)
    {
        QMap<QString, PlanRow> byTop;
        for (auto it = target.cbegin(); it != target.cend(); ++it) {
            const QString &path = it.key();
            if (source.contains(path) || m_unseen.coversPath(path) || m_consumed.coversPath(path))
                continue;
            // A directory that holds what could not be read is not deleted as a whole; what else
            // it holds has rows of its own.
            if (m_holdsUnseen.contains(path))
                continue;
            QString top = path;
            for (qsizetype slash = path.indexOf(QLatin1Char('/')); slash > 0; slash = path.indexOf(QLatin1Char('/'), slash + 1)) {
                const QString up = path.left(slash);
                if (!source.contains(up) && !m_holdsUnseen.contains(up)) {
                    top = up;
                    break;
                }
            }
            if (top != path)
                continue; // part of its top directory's row
            PlanRow row = newRow(path);
            row.action = targetIsServer ? PlanRow::DeleteRemote : PlanRow::DeleteLocal;
            row.remotePath = it->remotePath;
            row.isDir = it->isDir;
            row.reason = targetIsServer ? QStringLiteral("fehlt lokal") : QStringLiteral("fehlt auf dem Server");
            bool changed = false;
            if (it->isDir) {
                changed = collectContents(row, target, targetIsServer, false);
            } else {
                row.size = it->size;
                const RecordEntry *recorded = recordOf(path);
                changed = recorded && (targetIsServer ? changedOnServer(*recorded, *it) : changedLocally(*recorded, *it));
            }
            if (changed)
                setConflict(row, conflictReason(!targetIsServer, targetIsServer));
            byTop.insert(path, row);
        }
        for (const PlanRow &row : std::as_const(byTop))
            rows.append(row);
    }

    QList<PlanRow> oneWay()
    {
        const bool publish = publishing();
        const Tree &source = publish ? m_local : m_remote;
        const Tree &target = publish ? m_remote : m_local;
        QList<PlanRow> rows;
        for (auto it = source.cbegin(); it != source.cend(); ++it) {
            const QString &path = it.key();
            if (m_unseen.coversPath(path) || m_consumed.coversPath(path))
                continue;
            const TreeEntry &from = *it;
            const auto there = target.constFind(path);
            PlanRow row = newRow(path);
            row.isDir = from.isDir;
            if (there == target.cend()) {
                // Where nothing below could be seen, nothing is sent into it either.
                row.action = from.isDir ? (publish ? PlanRow::MakeRemoteDir : PlanRow::MakeLocalDir)
                                        : (publish ? PlanRow::Upload : PlanRow::Download);
                if (!from.isDir) {
                    row.size = from.size;
                    row.remoteModified = publish ? QDateTime() : from.modified;
                }
                row.reason = publish ? QStringLiteral("fehlt auf dem Server") : QStringLiteral("fehlt lokal");
                if (knownToRecord(path, from.isDir)) {
                    // The target had it at the last sync and deleted it since: that is its
                    // user's work too.
                    const bool sourceChanged = !from.isDir
                        && (publish ? changedLocally(*recordOf(path), from) : changedOnServer(*recordOf(path), from));
                    QString reason = publish ? QStringLiteral("auf dem Server gelöscht") : QStringLiteral("lokal gelöscht");
                    if (sourceChanged)
                        reason += publish ? QStringLiteral(", lokal geändert") : QStringLiteral(", auf dem Server geändert");
                    setConflict(row, reason);
                }
                rows.append(row);
                continue;
            }
            if (there->isDir != from.isDir) {
                PlanRow change = kindChange(path, publish, targetChanged(path, *there, publish), false);
                addContentsOfReplaced(change, publish);
                rows.append(change);
                continue;
            }
            if (from.isDir)
                continue;
            if (fileRow(row, publish ? from : *there, publish ? *there : from))
                rows.append(row);
        }
        if (m_deleteExtra)
            deletions(rows, source, target, publish);
        return rows;
    }

    // Both sides hold a file: whether it goes, and why. `mine` and `theirs` are the local and
    // the server's entry.
    bool fileRow(PlanRow &row, const TreeEntry &mine, const TreeEntry &theirs) const
    {
        const bool publish = publishing();
        const QString &path = row.path;
        row.action = publish ? PlanRow::Upload : PlanRow::Download;
        row.size = publish ? mine.size : theirs.size;
        row.targetExists = true;
        if (!publish)
            row.remoteModified = theirs.modified;
        const bool sizeDiffers = mine.size != theirs.size;
        const Newer newer = newerOf(mine, theirs);
        if (const RecordEntry *recorded = recordOf(path)) {
            const bool localCh = changedLocally(*recorded, mine);
            const bool serverCh = changedOnServer(*recorded, theirs);
            const bool sourceCh = publish ? localCh : serverCh;
            const bool targetCh = publish ? serverCh : localCh;
            const bool differ = sizeDiffers || (!publish && newer == Newer::Server);
            // Unchanged since the record on the source side, the file has nothing to send; a
            // change on the target side alone is shown only where the sides visibly differ.
            if (!sourceCh && (!targetCh || !differ))
                return false;
            if (targetCh)
                setConflict(row, conflictReason(localCh, serverCh));
            else if (sizeDiffers)
                row.reason = QStringLiteral("Größe verschieden");
            else
                row.reason = publish ? QStringLiteral("seit dem letzten Hochladen geändert")
                                     : QStringLiteral("auf dem Server geändert");
            return true;
        }
        // No history: what the archive mark and the dates say. A server copy written since a run
        // of ours began that never ended may be what that run sent before the record could note
        // it: newer, but no one else's work.
        const bool marked = markSet(path);
        if (publish) {
            if (!sizeDiffers && !marked)
                return false;
            const bool oursPerhaps = m_history.unfinishedSince.isValid() && theirs.modified.isValid()
                && theirs.modified.toSecsSinceEpoch() + clockMarginSecs >= m_history.unfinishedSince.toSecsSinceEpoch();
            if (newer == Newer::Server && !oursPerhaps)
                setConflict(row, QStringLiteral("ohne Verlauf, auf dem Server neuer"));
            else if (newer == Newer::Local)
                row.reason = QStringLiteral("ohne Verlauf, lokal neuer");
            else
                row.reason = sizeDiffers ? QStringLiteral("Größe verschieden")
                                         : QStringLiteral("seit dem letzten Hochladen geändert");
            return true;
        }
        if (!sizeDiffers && newer != Newer::Server)
            return false;
        if (marked)
            setConflict(row, QStringLiteral("lokal geändert"));
        else if (newer == Newer::Local)
            setConflict(row, QStringLiteral("ohne Verlauf, lokal neuer"));
        else if (newer == Newer::Server)
            row.reason = QStringLiteral("ohne Verlauf, auf dem Server neuer");
        else
            row.reason = QStringLiteral("Größe verschieden");
        return true;
    }

    QList<PlanRow> bothWays()
    {
        // Every path of either side, parents before their contents.
        QMap<QString, bool> paths;
        for (auto it = m_local.cbegin(); it != m_local.cend(); ++it)
            paths.insert(it.key(), true);
        for (auto it = m_remote.cbegin(); it != m_remote.cend(); ++it)
            paths.insert(it.key(), true);

        QList<PlanRow> rows;
        QMap<QString, PlanRow> deletions; // directories deleted on one side, with what the other still has
        for (auto p = paths.cbegin(); p != paths.cend(); ++p) {
            const QString &path = p.key();
            if (m_unseen.coversPath(path) || m_consumed.coversPath(path))
                continue;
            const auto mine = m_local.constFind(path);
            const auto theirs = m_remote.constFind(path);
            const bool here = mine != m_local.cend();
            const bool there = theirs != m_remote.cend();

            // Inside a directory the other side deleted: part of that directory's row.
            QString top;
            for (qsizetype slash = path.indexOf(QLatin1Char('/')); slash > 0 && top.isEmpty();
                 slash = path.indexOf(QLatin1Char('/'), slash + 1)) {
                if (deletions.contains(path.left(slash)))
                    top = path.left(slash);
            }
            if (!top.isEmpty()) {
                PlanRow &dir = deletions[top];
                const TreeEntry &entry = here ? *mine : *theirs;
                if (entry.isDir) {
                    dir.contentDirs.append({path, entry.remotePath});
                    if (!m_recordedDirs.contains(path))
                        dir.conflict = true; // made since the record
                } else {
                    dir.contentFiles.append({path, entry.remotePath});
                    dir.size += entry.size;
                    const RecordEntry *recorded = recordOf(path);
                    if (!recorded || (here ? changedLocally(*recorded, entry) : changedOnServer(*recorded, entry)))
                        dir.conflict = true;
                }
                continue;
            }

            PlanRow row = newRow(path);
            if (here && there) {
                if (mine->isDir && theirs->isDir)
                    continue;
                if (mine->isDir != theirs->isDir) {
                    rows.append(bothWaysKindChange(path, *mine, *theirs));
                    continue;
                }
                if (bothWaysFileRow(row, *mine, *theirs))
                    rows.append(row);
                continue;
            }

            const TreeEntry &entry = here ? *mine : *theirs;
            row.isDir = entry.isDir;
            const RecordEntry *recorded = recordOf(path);
            if (!knownToRecord(path, entry.isDir)) {
                // New on this side since the record (or no record): the other side gets it.
                if (entry.isDir) {
                    row.action = here ? PlanRow::MakeRemoteDir : PlanRow::MakeLocalDir;
                } else {
                    row.action = here ? PlanRow::Upload : PlanRow::Download;
                    row.size = entry.size;
                    row.remoteModified = here ? QDateTime() : entry.modified;
                }
                row.reason = here ? QStringLiteral("fehlt auf dem Server") : QStringLiteral("fehlt lokal");
                rows.append(row);
                continue;
            }
            // Deleted on the other side since the record: offered as a deletion here.
            row.action = here ? PlanRow::DeleteLocal : PlanRow::DeleteRemote;
            row.reason = here ? QStringLiteral("auf dem Server gelöscht") : QStringLiteral("lokal gelöscht");
            row.checked = m_deleteExtra;
            if (entry.isDir) {
                if (m_holdsUnseen.contains(path))
                    continue; // holds what could not be read: never deleted as a whole
                deletions.insert(path, row);
                continue;
            }
            row.size = entry.size;
            if (here ? changedLocally(*recorded, entry) : changedOnServer(*recorded, entry)) {
                // Changed here, deleted there: the user decides; ticked, the change goes back.
                row.action = here ? PlanRow::Upload : PlanRow::Download;
                row.targetExists = false;
                row.remoteModified = here ? QDateTime() : entry.modified;
                setConflict(row, here ? QStringLiteral("auf dem Server gelöscht, lokal geändert")
                                      : QStringLiteral("lokal gelöscht, auf dem Server geändert"));
            }
            rows.append(row);
        }
        for (PlanRow &row : deletions) {
            if (row.conflict)
                setConflict(row, conflictReason(row.action == PlanRow::DeleteLocal, row.action == PlanRow::DeleteRemote));
            std::stable_sort(row.contentDirs.begin(), row.contentDirs.end(), [](const auto &a, const auto &b) {
                return a.first.count(QLatin1Char('/')) > b.first.count(QLatin1Char('/'));
            });
            rows.append(row);
        }
        return rows;
    }

    bool bothWaysFileRow(PlanRow &row, const TreeEntry &mine, const TreeEntry &theirs) const
    {
        const QString &path = row.path;
        row.targetExists = true;
        const Newer newer = newerOf(mine, theirs);
        bool localCh = false;
        bool serverCh = false;
        bool noHistory = false;
        if (const RecordEntry *recorded = recordOf(path)) {
            localCh = changedLocally(*recorded, mine);
            serverCh = changedOnServer(*recorded, theirs);
        } else if (markSet(path)) {
            // Written since it was last sent or fetched; a server copy newer still was written
            // there since, too.
            localCh = true;
            serverCh = newer == Newer::Server;
        } else if (theirs.size != mine.size) {
            // Neither side tells a change of its own: the dates decide, where there are any.
            noHistory = true;
            localCh = newer == Newer::Local;
            serverCh = newer == Newer::Server;
        }
        if (!localCh && !serverCh && !noHistory)
            return false;
        const bool download = serverCh && (!localCh || newer == Newer::Server);
        row.action = download ? PlanRow::Download : PlanRow::Upload;
        row.size = download ? theirs.size : mine.size;
        row.remoteModified = theirs.modified;
        if (noHistory) {
            if (!localCh && !serverCh)
                setConflict(row, QStringLiteral("ohne Verlauf, Größe verschieden"));
            else
                row.reason = localCh ? QStringLiteral("ohne Verlauf, lokal neuer")
                                     : QStringLiteral("ohne Verlauf, auf dem Server neuer");
        } else if (localCh && serverCh) {
            setConflict(row, QStringLiteral("beide geändert"));
        } else {
            row.reason = localCh ? QStringLiteral("lokal geändert") : QStringLiteral("auf dem Server geändert");
        }
        return true;
    }

    PlanRow bothWaysKindChange(const QString &path, const TreeEntry &mine, const TreeEntry &theirs)
    {
        // The side whose kind differs from the record's changed it; the other side may have
        // changed what it holds.
        const bool recordedDir = m_recordedDirs.contains(path);
        const bool recordedFile = recordOf(path) != nullptr;
        const bool localKindChanged = (recordedDir && !mine.isDir) || (recordedFile && mine.isDir);
        const bool serverKindChanged = (recordedDir && !theirs.isDir) || (recordedFile && theirs.isDir);
        const bool towardsServer = localKindChanged || !serverKindChanged;
        const TreeEntry &target = towardsServer ? theirs : mine;
        const bool targetWasChanged = targetChanged(path, target, towardsServer);
        PlanRow row = kindChange(path, towardsServer, targetWasChanged, localKindChanged && serverKindChanged);
        addContentsOfReplaced(row, towardsServer);
        return row;
    }

    // Rows that wait for a directory the user left unticked (or that is a conflict) are
    // unticked too: without it they could only fail.
    static void untickBelowUntickedDirs(QList<PlanRow> &rows)
    {
        PathSet unticked;
        for (PlanRow &row : rows) {
            if (!unticked.isEmpty() && unticked.coversPath(parentOf(row.path)) && !row.isDeletion())
                row.checked = false;
            if (row.makesDir() && !row.checked)
                unticked.insert(row.path);
        }
    }

    void appendInformative(QList<PlanRow> &rows) const
    {
        for (auto it = m_unreadable.cbegin(); it != m_unreadable.cend(); ++it) {
            PlanRow row;
            row.action = PlanRow::Unreadable;
            row.path = it.key();
            row.remotePath = m_remote.value(it.key()).remotePath;
            row.isDir = m_local.value(it.key()).isDir || m_remote.value(it.key()).isDir;
            row.checked = false;
            row.reason = it->join(QStringLiteral(", "));
            rows.append(row);
        }
        for (auto it = m_skipped.cbegin(); it != m_skipped.cend(); ++it) {
            if (m_unreadable.contains(it.key()))
                continue;
            PlanRow row;
            row.action = PlanRow::Skip;
            row.path = it.key();
            row.remotePath = m_remote.value(it.key()).remotePath;
            row.checked = false;
            row.reason = it->join(QStringLiteral(", "));
            rows.append(row);
        }
    }

    const SyncDirection m_direction;
    const Tree &m_local;
    const Tree &m_remote;
    const bool m_deleteExtra;
    const std::function<bool(const QString &path)> &m_changedSinceUpload;
    const SyncHistory &m_history;
    QSet<QString> m_recordedDirs;
    QMap<QString, QStringList> m_unreadable;
    QMap<QString, QStringList> m_skipped;
    PathSet m_unseen;          // skipped or unreadable: nothing at or below has a row
    QSet<QString> m_holdsUnseen; // directories above an unreadable path
    PathSet m_consumed;        // directories that give way to a file, with all they hold
};

} // namespace

QList<PlanRow> makePlan(SyncDirection direction, const Tree &local, const Tree &remote, bool deleteExtra,
                        const std::function<bool(const QString &path)> &changedSinceUpload, const SyncHistory &history)
{
    QList<PlanRow> rows = Planner(direction, local, remote, deleteExtra, changedSinceUpload, history).plan();
    // What a file to send, fetch or delete was on each side, for the look just before it goes.
    for (PlanRow &row : rows) {
        if (!row.movesData() && !(row.isDeletion() && !row.isDir))
            continue;
        const auto mine = local.constFind(row.path);
        if (mine != local.cend() && !mine->isDir && mine->skipped.isEmpty())
            row.localSeen = mine->identity;
        const auto theirs = remote.constFind(row.path);
        if (theirs != remote.cend() && !theirs->isDir && theirs->skipped.isEmpty()) {
            row.remoteSizeSeen = theirs->size;
            row.remoteTimeSeen = theirs->modified;
        }
    }
    return rows;
}

QList<PlanRow> leftoverRows(const Leftovers &local, const Leftovers &remote)
{
    QList<PlanRow> rows;
    for (const bool onServer : {false, true}) {
        for (const Leftover &found : onServer ? remote : local) {
            PlanRow row;
            row.action = onServer ? PlanRow::RemoveRemoteLeftover : PlanRow::RemoveLocalLeftover;
            row.path = found.path;
            row.remotePath = found.remotePath;
            row.size = found.size;
            row.reason = onServer ? QStringLiteral("auf dem Server") : QStringLiteral("lokal");
            rows.append(row);
        }
    }
    return rows;
}

QList<PlanRow> planRows(SyncDirection direction, const Tree &local, const Tree &remote, bool deleteExtra,
                        const SyncHistory &history, const Leftovers &localLeftovers, const Leftovers &remoteLeftovers)
{
    return makePlan(direction, local, remote, deleteExtra, archiveMarksOf(local), history)
        + leftoverRows(localLeftovers, remoteLeftovers);
}

std::function<bool(const QString &path)> archiveMarksOf(const Tree &local)
{
    return [&local](const QString &path) {
        const auto found = local.constFind(path);
        return found != local.cend() && found->changedSinceUpload;
    };
}

bool changedLocally(const RecordEntry &recorded, const TreeEntry &local)
{
    return !local.identity.isValid() || local.identity != recorded.local;
}

bool changedOnServer(const RecordEntry &recorded, const TreeEntry &remote)
{
    if (remote.size != recorded.remoteSize)
        return true;
    if (!remote.modified.isValid())
        return false;
    if (recorded.remoteModified.isValid())
        return remote.modified.toSecsSinceEpoch() != recorded.remoteModified.toSecsSinceEpoch();
    return recorded.notedAt.isValid() && remote.modified.toSecsSinceEpoch() > recorded.notedAt.toSecsSinceEpoch() + clockMarginSecs;
}

QHash<QString, RecordEntry> agreedEntries(const Tree &local, const Tree &remote, const SyncHistory &history,
                                          const std::function<bool(const QString &path)> &changedSinceUpload,
                                          const QDateTime &now)
{
    QHash<QString, RecordEntry> agreed;
    PathSet unseen;
    for (const Tree *tree : {&local, &remote}) {
        for (auto it = tree->cbegin(); it != tree->cend(); ++it) {
            if (!it->unreadable.isEmpty() || !it->skipped.isEmpty())
                unseen.insert(it.key());
        }
    }
    for (auto mine = local.cbegin(); mine != local.cend(); ++mine) {
        const auto theirs = remote.constFind(mine.key());
        if (theirs == remote.cend() || theirs->isDir != mine->isDir || unseen.coversPath(mine.key()))
            continue;
        const auto recorded = history.entries.constFind(mine.key());
        const bool known = recorded != history.entries.cend();
        if (mine->isDir) {
            if (!known || !recorded->isDir) {
                RecordEntry entry;
                entry.isDir = true;
                entry.notedAt = now;
                agreed.insert(mine.key(), entry);
            }
            continue;
        }
        if (mine->size != theirs->size || !mine->identity.isValid())
            continue;
        RecordEntry entry;
        if (known && !recorded->isDir) {
            if (changedLocally(*recorded, *mine) || changedOnServer(*recorded, *theirs))
                continue;
            // Known alike already; only a server time the record lacks is worth a write.
            if (recorded->remoteModified.isValid() || !theirs->modified.isValid())
                continue;
            entry = *recorded;
        } else {
            if (changedSinceUpload && changedSinceUpload(mine.key()))
                continue;
            entry.local = mine->identity;
            entry.remoteSize = theirs->size;
            entry.notedAt = now;
        }
        entry.remoteModified = theirs->modified;
        agreed.insert(mine.key(), entry);
    }
    return agreed;
}

QString actionText(PlanRow::Action action)
{
    switch (action) {
    case PlanRow::Upload:
        return QStringLiteral("hochladen");
    case PlanRow::MakeRemoteDir:
        return QStringLiteral("Ordner anlegen");
    case PlanRow::DeleteRemote:
        return QStringLiteral("auf dem Server löschen");
    case PlanRow::Download:
        return QStringLiteral("herunterladen");
    case PlanRow::MakeLocalDir:
        return QStringLiteral("lokal Ordner anlegen");
    case PlanRow::DeleteLocal:
        return QStringLiteral("lokal löschen");
    case PlanRow::Skip:
        return QStringLiteral("übersprungen");
    case PlanRow::Unreadable:
        return QStringLiteral("nicht lesbar");
    case PlanRow::RemoveLocalLeftover:
    case PlanRow::RemoveRemoteLeftover:
        return QStringLiteral("Rest eines abgebrochenen Abgleichs entfernen");
    case PlanRow::RemoteBecomesDir:
    case PlanRow::LocalBecomesDir:
        return QStringLiteral("aus Datei wird Ordner");
    case PlanRow::RemoteBecomesFile:
    case PlanRow::LocalBecomesFile:
        return QStringLiteral("aus Ordner wird Datei");
    }
    return QString();
}
