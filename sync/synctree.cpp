#include "sync/synctree.h"

#include "platform/error.h"
#include "platform/files/localtree.h"
#include "platform/ftp/ftpclient.h"
#include "platform/ftp/listing.h"
#include "sync/blocklist.h"

#include <algorithm>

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

// Plain files and directories count; links, MLSD's "cdir" and "pdir", the "total" line and
// whatever else a listing holds do not.
bool isTreeEntry(const ListingEntry &listed)
{
    return listed.type == ListingType::File || listed.type == ListingType::Directory;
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

} // namespace

QString partName(const QString &name)
{
    return QLatin1Char('.') + name + QLatin1String(".quarn-part");
}

QByteArray partName(const QByteArray &name)
{
    return '.' + name + ".quarn-part";
}

QByteArray joinRemote(const QByteArray &root, const QByteArray &relative)
{
    if (relative.isEmpty())
        return root;
    return root.endsWith('/') ? root + relative : root + '/' + relative;
}

Tree walkLocal(const QString &root, const BlockList &blocked)
{
    // What the local pane lists under "alle" with its directories, all the way down.
    LocalTreeRules rules;
    rules.fileTypes = {ftDirectory, ftNormal};
    rules.blocked = [&blocked](const QString &name) { return blocked.matches(name); };
    rules.links = LocalLinks::Follow;
    rules.depth = 0;
    rules.fileDetails = true;
    Tree tree;
    readLocalTree(root, rules, [&tree](const LocalEntry &found) {
        TreeEntry entry;
        entry.isDir = found.isDir;
        entry.size = found.size;
        entry.modified = found.modified;
        tree.insert(found.path, entry);
    });
    return tree;
}

Tree walkRemote(FtpClient &client, const QByteArray &root, bool machineListing, const BlockList &blocked,
                const std::atomic<bool> &cancelled)
{
    Tree tree;
    QList<QPair<QString, QByteArray>> pending{{QString(), QByteArray()}};
    while (!pending.isEmpty()) {
        if (cancelled)
            throw AppError(QStringLiteral("Abgebrochen."));
        const auto [relative, relativeBytes] = pending.takeFirst();
        const QByteArray dir = joinRemote(root, relativeBytes);
        QList<ListingEntry> listing;
        if (machineListing) {
            for (const QByteArray &line : client.machineList(dir)) {
                if (std::optional<ListingEntry> listed = readMachineLine(line))
                    listing.append(std::move(*listed));
            }
        } else {
            client.changeDir(dir);
            for (const QByteArray &line : client.list())
                listing.append(readListLine(line));
        }
        for (const ListingEntry &listed : std::as_const(listing)) {
            if (!isTreeEntry(listed))
                continue;
            const QString text = remoteNameToText(listed.name);
            // Beyond what offered() keeps out, a remote name holding "\" could not be one local
            // path component.
            if (!offered(text, blocked) || text.contains(QLatin1Char('\\')))
                continue;
            const QString path = childPath(relative, text);
            TreeEntry entry = treeEntryOf(listed);
            entry.remotePath = childPath(relativeBytes, listed.name);
            tree.insert(path, entry);
            if (entry.isDir)
                pending.append({path, entry.remotePath});
        }
    }
    return tree;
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
    }
    return QString();
}

QList<PlanRow> makePlan(SyncDirection direction, const Tree &local, const Tree &remote, bool deleteExtra,
                        const std::function<bool(const QString &path)> &changedSinceUpload)
{
    const bool publish = direction == SyncDirection::Publish;
    const Tree &source = publish ? local : remote;
    const Tree &target = publish ? remote : local;
    QList<PlanRow> rows;

    for (auto it = source.cbegin(); it != source.cend(); ++it) {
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
                if (there->size != from.size)
                    row.reason = QStringLiteral("Größe verschieden");
                else if (publish && changedSinceUpload && changedSinceUpload(it.key()))
                    row.reason = QStringLiteral("seit dem letzten Hochladen geändert");
                else if (!publish && from.modified.isValid() && there->modified.isValid()
                         && from.modified > there->modified)
                    row.reason = QStringLiteral("auf dem Server neuer");
                else
                    continue;
            }
        }
        rows.append(row);
    }

    if (!deleteExtra)
        return rows;
    // What the target has beyond the source; a directory goes as a whole, in one row.
    QMap<QString, PlanRow> deletions;
    for (auto it = target.cbegin(); it != target.cend(); ++it) {
        if (source.contains(it.key()))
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
            continue;
        }
        PlanRow &row = deletions[top];
        row.action = publish ? PlanRow::DeleteRemote : PlanRow::DeleteLocal;
        row.path = it.key();
        row.remotePath = it->remotePath;
        row.isDir = it->isDir;
        if (!it->isDir)
            row.size = it->size;
        row.reason = publish ? QStringLiteral("fehlt lokal") : QStringLiteral("fehlt auf dem Server");
    }
    for (PlanRow &row : deletions) {
        std::sort(row.contentDirs.begin(), row.contentDirs.end(), [](const auto &a, const auto &b) {
            return a.first.count(QLatin1Char('/')) > b.first.count(QLatin1Char('/'));
        });
        rows.append(row);
    }
    return rows;
}
