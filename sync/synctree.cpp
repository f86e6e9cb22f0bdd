#include "sync/synctree.h"

#include "platform/error.h"
#include "platform/files/localtree.h"
#include "platform/ftp/listing.h"
#include "platform/remoteclient.h"
#include "platform/walklimit.h"
#include "sync/blocklist.h"

#include <QRandomGenerator>
#include <QRegularExpression>
#include <QSet>

#include <algorithm>
#include <optional>

namespace {

bool offered(const QString &name, const BlockList &blocked)
{
    return !name.isEmpty() && !name.startsWith(QLatin1Char('.')) && !name.contains(QLatin1Char('/'))
        && !blocked.matches(name);
}

QString childPath(const QString &parent, const QString &name)
{
    return parent.isEmpty() ? name : parent + QLatin1Char('/') + name;
}

QByteArray childPath(const QByteArray &parent, const QByteArray &name)
{
    return parent.isEmpty() ? name : parent + '/' + name;
}

// Lines of a listing that name no entry of the directory: blank ones, LIST's "total 12", MLSD's
// entries for the directory itself and its parent.
bool namesNoEntry(const QByteArray &line, bool machineListing)
{
    const QByteArray trimmed = line.trimmed();
    if (trimmed.isEmpty())
        return true;
    if (machineListing) {
        const qsizetype blank = trimmed.indexOf(' ');
        for (const QByteArray &fact : trimmed.left(qMax<qsizetype>(blank, 0)).toLower().split(';')) {
            if (fact == "type=cdir" || fact == "type=pdir")
                return true;
        }
        return false;
    }
    const QList<QByteArray> fields = trimmed.simplified().split(' ');
    bool number = false;
    return fields.size() == 2 && fields.at(0) == "total" && (fields.at(1).toLongLong(&number), number);
}

// What the walk makes of one listing line: a plain file or directory, a skipped entry with the
// reason, or nothing (a line that names no entry); LIST gives a link's name as "name -> target",
// of which the name is kept.
std::optional<ListingEntry> entryOfLine(const QByteArray &line, bool machineListing, QString *skipped)
{
    ListingEntry listed;
    if (machineListing) {
        if (std::optional<ListingEntry> read = readMachineLine(line))
            listed = std::move(*read);
        else
            listed.name = line.trimmed(); // no name to be had: the line stands for it
    } else {
        listed = readListLine(line);
        if (listed.type == ListingType::Link) {
            const qsizetype arrow = listed.name.indexOf(" -> ");
            if (arrow > 0)
                listed.name.truncate(arrow);
        }
    }
    if (listed.type == ListingType::Link) {
        *skipped = QStringLiteral("auf dem Server eine Verknüpfung");
    } else if (listed.type == ListingType::Other) {
        if (namesNoEntry(line, machineListing))
            return std::nullopt;
        *skipped = QStringLiteral("auf dem Server von unbekannter Art");
    }
    return listed;
}

// A listing's sizes and times as the tree keeps them: a directory has no size, a size the
// listing does not tell counts as 0.
TreeEntry treeEntryOf(const ListingEntry &listed)
{
    TreeEntry entry;
    entry.isDir = listed.isDir();
    if (!entry.isDir)
        entry.size = qMax<qint64>(listed.size, 0);
    entry.modified = listed.modified;
    return entry;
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

void setConflict(PlanRow &row, bool localChanged, bool serverChanged)
{
    row.conflict = true;
    row.checked = false;
    row.reason = localChanged && serverChanged ? QStringLiteral("beide geändert")
        : localChanged                         ? QStringLiteral("lokal geändert")
                                               : QStringLiteral("auf dem Server geändert");
}

QList<PlanRow> planBothWays(const Tree &local, const Tree &remote, bool deleteExtra,
                            const std::function<bool(const QString &path)> &changedSinceUpload,
                            const SyncHistory &history, const std::function<bool(const QString &)> &atOrBelowSkipped)
{
    // The directories the record knows: those it made, and those that hold what it recorded.
    QSet<QString> recordedDirs;
    if (history.known) {
        for (auto it = history.entries.cbegin(); it != history.entries.cend(); ++it) {
            if (it->isDir)
                recordedDirs.insert(it.key());
            for (qsizetype slash = it.key().indexOf(QLatin1Char('/')); slash > 0;
                 slash = it.key().indexOf(QLatin1Char('/'), slash + 1))
                recordedDirs.insert(it.key().left(slash));
        }
    }
    const auto recordOf = [&history](const QString &path) -> const RecordEntry * {
        if (!history.known)
            return nullptr;
        const auto found = history.entries.constFind(path);
        return found == history.entries.cend() || found->isDir ? nullptr : &*found;
    };
    const auto archived = [&changedSinceUpload](const QString &path) {
        return !(changedSinceUpload && changedSinceUpload(path));
    };

    // Every path of either side, parents before their contents.
    QMap<QString, bool> paths;
    for (auto it = local.cbegin(); it != local.cend(); ++it)
        paths.insert(it.key(), true);
    for (auto it = remote.cbegin(); it != remote.cend(); ++it)
        paths.insert(it.key(), true);

    QList<PlanRow> rows;
    QMap<QString, PlanRow> deletions; // directories deleted on one side, with what the other still has
    for (auto p = paths.cbegin(); p != paths.cend(); ++p) {
        const QString &path = p.key();
        if (atOrBelowSkipped(path))
            continue;
        const auto mine = local.constFind(path);
        const auto theirs = remote.constFind(path);
        const bool here = mine != local.cend();
        const bool there = theirs != remote.cend();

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
            const RecordEntry *recorded = recordOf(path);
            if (entry.isDir) {
                dir.contentDirs.append({path, entry.remotePath});
                if (!recordedDirs.contains(path))
                    dir.conflict = true; // made since the record
            } else {
                dir.contentFiles.append({path, entry.remotePath});
                dir.size += entry.size;
                if (!recorded || (here ? changedLocally(*recorded, entry) : changedOnServer(*recorded, entry)))
                    dir.conflict = true;
            }
            continue;
        }

        PlanRow row;
        row.path = path;
        row.remotePath = there ? theirs->remotePath : newRemotePath(remote, path);
        if (here && there) {
            if (mine->isDir || theirs->isDir)
                continue; // both directories, or one of each: left alone
            row.targetExists = true;
            const bool serverNewer = theirs->modified.isValid() && mine->modified.isValid()
                && theirs->modified > mine->modified;
            bool localChanged = false;
            bool serverChanged = false;
            if (const RecordEntry *recorded = recordOf(path)) {
                localChanged = changedLocally(*recorded, *mine);
                serverChanged = changedOnServer(*recorded, *theirs);
            } else if (!archived(path)) {
                // Written since it was last sent or fetched; a server copy newer still was
                // written there since, too.
                localChanged = true;
                serverChanged = serverNewer;
            } else if (theirs->size != mine->size) {
                serverChanged = true;
            }
            if (!localChanged && !serverChanged)
                continue;
            const bool download = serverChanged && (!localChanged || serverNewer);
            row.action = download ? PlanRow::Download : PlanRow::Upload;
            row.size = download ? theirs->size : mine->size;
            row.remoteModified = theirs->modified;
            if (localChanged && serverChanged)
                setConflict(row, true, true);
            else
                row.reason = localChanged ? QStringLiteral("lokal geändert") : QStringLiteral("auf dem Server geändert");
            rows.append(row);
            continue;
        }

        const TreeEntry &entry = here ? *mine : *theirs;
        row.isDir = entry.isDir;
        const RecordEntry *recorded = recordOf(path);
        const bool known = entry.isDir ? recordedDirs.contains(path) : recorded != nullptr;
        if (!known) {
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
        row.checked = deleteExtra;
        if (entry.isDir) {
            deletions.insert(path, row);
            continue;
        }
        row.size = entry.size;
        if (here ? changedLocally(*recorded, entry) : changedOnServer(*recorded, entry)) {
            // Changed here, deleted there: the user decides; ticked, the change goes back.
            row.action = here ? PlanRow::Upload : PlanRow::Download;
            row.targetExists = false;
            row.remoteModified = here ? QDateTime() : entry.modified;
            setConflict(row, true, true);
        }
        rows.append(row);
    }
    for (PlanRow &row : deletions) {
        if (row.conflict)
            setConflict(row, row.action == PlanRow::DeleteLocal, row.action == PlanRow::DeleteRemote);
        std::sort(row.contentDirs.begin(), row.contentDirs.end(), [](const auto &a, const auto &b) {
            return a.first.count(QLatin1Char('/')) > b.first.count(QLatin1Char('/'));
        });
        rows.append(row);
    }
    return rows;
}

} // namespace

QString partName(const QString &name, const QString &token)
{
    return QLatin1Char('.') + name + QLatin1Char('.') + token + QLatin1String(".quarn-part");
}

QByteArray partName(const QByteArray &name, const QString &token)
{
    return '.' + name + '.' + token.toLatin1() + ".quarn-part";
}

QString newRunToken()
{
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
    readLocalTree(root, rules, [&tree, leftovers](const LocalEntry &found) {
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
    });
    return tree;
}

QList<TreeEntry> readRemoteDir(RemoteClient &client, const QByteArray &dir, bool machineListing, bool hiddenToo)
{
    QList<QByteArray> lines;
    if (machineListing) {
        lines = client.machineList(dir);
    } else if (hiddenToo) {
        // A server that takes "-a" for a name refuses it, or lists nothing: its plain listing
        // then, without the hidden names (an empty directory costs one more listing).
        try {
            lines = client.listDir(dir, true);
        } catch (const AppError &) {
            if (!client.connected())
                throw;
        }
        if (lines.isEmpty())
            lines = client.listDir(dir, false);
    } else {
        lines = client.listDir(dir, false);
    }
    QList<TreeEntry> entries;
    for (const QByteArray &line : std::as_const(lines)) {
        QString skipped;
        const std::optional<ListingEntry> read = entryOfLine(line, machineListing, &skipped);
        // A listing of hidden names shows the directory itself and its parent too.
        if (!read || read->name == "." || read->name == "..")
            continue;
        TreeEntry entry = skipped.isEmpty() ? treeEntryOf(*read) : TreeEntry();
        entry.skipped = skipped;
        entry.remotePath = read->name;
        entries.append(entry);
    }
    return entries;
}

Tree walkRemote(RemoteClient &client, const QByteArray &root, bool machineListing, const BlockList &blocked,
                const std::atomic<bool> &cancelled, Leftovers *leftovers)
{
    SharedRemoteWalk walk(root, blocked, cancelled);
    walk.begin(machineListing);
    walk.work(client);
    return walk.take(leftovers);
}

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
        try {
            if (m_cancelled)
                throw AppError(QStringLiteral("Abgebrochen."));
            const QByteArray dir = joinRemote(m_root, next.relativeBytes);
            if (next.level > walkLevelLimit)
                throw walkTooDeep(remoteNameToText(dir));
            entries = readRemoteDir(client, dir, machineListing, hiddenToo);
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
        {
            const std::lock_guard lock(m_mutex);
            --m_listing;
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
                m_tree.insert(path, std::move(entry));
            }
        }
        m_changed.notify_all();
    }
}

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
    case PlanRow::RemoveLocalLeftover:
    case PlanRow::RemoveRemoteLeftover:
        return QStringLiteral("Rest eines abgebrochenen Abgleichs entfernen");
    }
    return QString();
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

bool changedLocally(const RecordEntry &recorded, const TreeEntry &local)
{
    return !local.identity.isValid() || local.identity != recorded.local;
}

bool changedOnServer(const RecordEntry &recorded, const TreeEntry &remote)
{
    if (remote.size != recorded.remoteSize)
        return true;
    return remote.modified.isValid() && recorded.remoteModified.isValid() && remote.modified != recorded.remoteModified;
}

namespace {

QList<PlanRow> planRows(SyncDirection direction, const Tree &local, const Tree &remote, bool deleteExtra,
                        const std::function<bool(const QString &path)> &changedSinceUpload, const SyncHistory &history)
{
    const bool publish = direction == SyncDirection::Publish;
    const Tree &source = publish ? local : remote;
    const Tree &target = publish ? remote : local;
    QList<PlanRow> rows;

    // What a walk could not classify, with the reasons of both sides: nothing at or below such a
    // path is sent, fetched or deleted.
    QMap<QString, QStringList> skipped;
    for (const Tree *tree : {&local, &remote}) {
        for (auto it = tree->cbegin(); it != tree->cend(); ++it) {
            if (!it->skipped.isEmpty())
                skipped[it.key()].append(it->skipped);
        }
    }
    const auto atOrBelowSkipped = [&skipped](const QString &path) {
        if (skipped.isEmpty())
            return false;
        if (skipped.contains(path))
            return true;
        for (qsizetype slash = path.indexOf(QLatin1Char('/')); slash > 0; slash = path.indexOf(QLatin1Char('/'), slash + 1)) {
            if (skipped.contains(path.left(slash)))
                return true;
        }
        return false;
    };

    const auto appendSkipped = [&] {
        for (auto it = skipped.cbegin(); it != skipped.cend(); ++it) {
            PlanRow row;
            row.action = PlanRow::Skip;
            row.path = it.key();
            row.remotePath = remote.value(it.key()).remotePath;
            row.checked = false;
            row.reason = it->join(QStringLiteral(", "));
            rows.append(row);
        }
    };
    if (direction == SyncDirection::Both) {
        rows = planBothWays(local, remote, deleteExtra, changedSinceUpload, history, atOrBelowSkipped);
        appendSkipped();
        return rows;
    }

    // The record's entry of a file, where there is one.
    const auto recordOf = [&history](const QString &path) -> std::optional<RecordEntry> {
        if (!history.known)
            return std::nullopt;
        const auto found = history.entries.constFind(path);
        if (found == history.entries.cend() || found->isDir)
            return std::nullopt;
        return *found;
    };
    const auto markConflict = [](PlanRow &row, bool localChanged, bool serverChanged) {
        row.conflict = true;
        row.checked = false;
        row.reason = localChanged && serverChanged ? QStringLiteral("beide geändert")
            : localChanged                         ? QStringLiteral("lokal geändert")
                                                   : QStringLiteral("auf dem Server geändert");
    };
    // A deletion would take what changed on the target side since the record.
    const auto changedOnTarget = [&](const QString &path, const TreeEntry &entry) {
        const auto recorded = recordOf(path);
        if (!recorded || entry.isDir)
            return false;
        return publish ? changedOnServer(*recorded, entry) : changedLocally(*recorded, entry);
    };

    for (auto it = source.cbegin(); it != source.cend(); ++it) {
        if (atOrBelowSkipped(it.key()))
            continue;
        const TreeEntry &from = it.value();
        const auto there = target.constFind(it.key());
        PlanRow row;
        row.path = it.key();
        // The server's bytes where the server has the entry, otherwise the text as UTF-8.
        row.remotePath = publish ? (remote.contains(it.key()) ? remote.value(it.key()).remotePath
                                                               : textToRemoteName(it.key()))
                                 : from.remotePath;
        if (publish && !remote.contains(it.key())) {
            // A new entry below a directory the server has under its own bytes keeps those.
            const qsizetype slash = it.key().lastIndexOf(QLatin1Char('/'));
            if (slash > 0) {
                const auto parent = remote.constFind(it.key().left(slash));
                if (parent != remote.cend())
                    row.remotePath = parent->remotePath + '/' + textToRemoteName(it.key().mid(slash + 1));
            }
        }
        row.isDir = from.isDir;
        if (from.isDir) {
            if (there != target.cend())
                continue;
            row.action = publish ? PlanRow::MakeRemoteDir : PlanRow::MakeLocalDir;
            row.reason = publish ? QStringLiteral("fehlt auf dem Server") : QStringLiteral("fehlt lokal");
        } else {
            row.action = publish ? PlanRow::Upload : PlanRow::Download;
            row.size = from.size;
            if (there == target.cend()) {
                row.reason = publish ? QStringLiteral("fehlt auf dem Server") : QStringLiteral("fehlt lokal");
            } else if (there->isDir) {
                continue; // a directory of that name stands in the way: left alone
            } else {
                row.targetExists = true;
                const bool sizeDiffers = there->size != from.size;
                const bool serverNewer = !publish && from.modified.isValid() && there->modified.isValid()
                    && from.modified > there->modified;
                const auto recorded = recordOf(it.key());
                if (recorded) {
                    const bool localChanged = changedLocally(*recorded, publish ? from : *there);
                    const bool serverChanged = changedOnServer(*recorded, publish ? *there : from);
                    const bool sourceChanged = publish ? localChanged : serverChanged;
                    const bool targetChanged = publish ? serverChanged : localChanged;
                    // Unchanged since the record on the source side, the file has nothing to
                    // send; a change on the target side alone is shown only where the sides
                    // visibly differ.
                    if (!sourceChanged && (!targetChanged || !(sizeDiffers || serverNewer)))
                        continue;
                    if (targetChanged)
                        markConflict(row, localChanged, serverChanged);
                    else if (sizeDiffers)
                        row.reason = QStringLiteral("Größe verschieden");
                    else if (publish)
                        row.reason = QStringLiteral("seit dem letzten Hochladen geändert");
                    else
                        row.reason = serverNewer ? QStringLiteral("auf dem Server neuer")
                                                 : QStringLiteral("auf dem Server geändert");
                } else if (sizeDiffers) {
                    row.reason = QStringLiteral("Größe verschieden");
                } else if (publish && changedSinceUpload && changedSinceUpload(it.key())) {
                    row.reason = QStringLiteral("seit dem letzten Hochladen geändert");
                } else if (serverNewer) {
                    row.reason = QStringLiteral("auf dem Server neuer");
                } else {
                    continue;
                }
                // Without a record the archive mark is all that tells local work: a file written
                // since it was last sent or fetched is not fetched over.
                if (!recorded && !publish && changedSinceUpload && changedSinceUpload(it.key()))
                    markConflict(row, true, false);
            }
            if (!publish)
                row.remoteModified = from.modified;
        }
        rows.append(row);
    }

    if (!deleteExtra) {
        appendSkipped();
        return rows;
    }
    // What the target has beyond the source; a directory with what was listed in it, in one row.
    QMap<QString, PlanRow> deletions;
    for (auto it = target.cbegin(); it != target.cend(); ++it) {
        if (source.contains(it.key()) || atOrBelowSkipped(it.key()))
            continue;
        QString top = it.key();
        for (qsizetype slash = it.key().indexOf(QLatin1Char('/')); slash > 0;
             slash = it.key().indexOf(QLatin1Char('/'), slash + 1)) {
            if (!source.contains(it.key().left(slash))) {
                top = it.key().left(slash);
                break;
            }
        }
        if (top != it.key()) {
            PlanRow &dir = deletions[top];
            if (it->isDir)
                dir.contentDirs.append({it.key(), it->remotePath});
            else {
                dir.contentFiles.append({it.key(), it->remotePath});
                dir.size += it->size;
            }
            if (changedOnTarget(it.key(), *it))
                dir.conflict = true;
            continue;
        }
        PlanRow &row = deletions[top];
        row.conflict = row.conflict || changedOnTarget(it.key(), *it);
        row.action = publish ? PlanRow::DeleteRemote : PlanRow::DeleteLocal;
        row.path = it.key();
        row.remotePath = it->remotePath;
        row.isDir = it->isDir;
        if (!it->isDir)
            row.size = it->size;
        row.reason = publish ? QStringLiteral("fehlt lokal") : QStringLiteral("fehlt auf dem Server");
    }
    for (PlanRow &row : deletions) {
        if (row.conflict)
            markConflict(row, !publish, publish);
        std::sort(row.contentDirs.begin(), row.contentDirs.end(), [](const auto &a, const auto &b) {
            return a.first.count(QLatin1Char('/')) > b.first.count(QLatin1Char('/'));
        });
        rows.append(row);
    }
    appendSkipped();
    return rows;
}

} // namespace

QList<PlanRow> makePlan(SyncDirection direction, const Tree &local, const Tree &remote, bool deleteExtra,
                        const std::function<bool(const QString &path)> &changedSinceUpload, const SyncHistory &history)
{
    QList<PlanRow> rows = planRows(direction, local, remote, deleteExtra, changedSinceUpload, history);
    // What a file to send or fetch was on each side, for the look just before it goes.
    for (PlanRow &row : rows) {
        if (!row.movesData())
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
