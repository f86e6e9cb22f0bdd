#include "session/remotesession.h"

#include "platform/error.h"
#include "platform/files/localtree.h"
#include "platform/remote/remoteclient.h"
#include "platform/remote/takeup.h"
#include "platform/walklimit.h"
#include "sync/synctree.h"

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <algorithm>

#include <cstdio>

#include <dirent.h>
#include <sys/stat.h>
#include <unistd.h>

AppError LocalDirCannotBeOpened(const QString &path)
{
    return AppError(QStringLiteral("Verzeichnis ") + path + QStringLiteral(" kann nicht geöffnet werden"));
}

namespace {

bool canListDirectory(const QString &path)
{
    DIR *handle = ::opendir(QFile::encodeName(path).constData());
    if (!handle)
        return false;
    ::closedir(handle);
    return true;
}

// The directory on the way from the root down to `parent` (parent included) that `path` is
// itself, reached again through a link; empty when there is none. Every step of the way is
// taken as the path reads, so a link passed on the way counts as the directory it leads to:
// these are exactly the directories that the walk is in at the moment.
QString ancestorReachedAgain(const QString &parent, const QString &path)
{
    struct stat target;
    if (::stat(QFile::encodeName(path).constData(), &target) != 0)
        return QString();
    QString way = QDir::cleanPath(parent);
    for (;;) {
        struct stat step;
        if (::stat(QFile::encodeName(way).constData(), &step) == 0 && step.st_dev == target.st_dev
            && step.st_ino == target.st_ino)
            return way;
        const qsizetype slash = way.lastIndexOf(u'/');
        if (slash < 0 || way == u"/")
            return QString();
        way = slash == 0 ? QStringLiteral("/") : way.left(slash);
    }
}

// A tree upload goes into a local sub-directory only when it can really list it and when it does
// not lead back to a directory that the walk is already in. Otherwise the walk would meet the
// entries of a directory it has walked already, again and again: it ends here instead, before
// anything is made or sent for that sub-directory.
void checkCanWalkInto(const QString &parent, const QString &path)
{
    if (!QFileInfo(path).isDir() || !canListDirectory(path))
        throw LocalDirCannotBeOpened(path);
    const QString ancestor = ancestorReachedAgain(parent, path);
    if (!ancestor.isEmpty())
        throw AppError(QStringLiteral("Verzeichnis ") + path + QStringLiteral(" verweist auf ") + ancestor
                       + QStringLiteral(" und kann nicht hochgeladen werden"));
}

// The existing file that a download into `path` replaces: the file itself, or the one a link
// there leads to. Empty for a new name, and where the client is to write (or refuse) in place as
// ever: a directory, a read-only file, a directory that takes no temporary file.
QString replacedFile(const QString &path)
{
    const QFileInfo info(path);
    if (!info.isFile() || !(info.permissions() & QFileDevice::WriteOwner))
        return QString();
    const QString file = info.isSymLink() ? info.canonicalFilePath() : path;
    if (file.isEmpty() || ::access(QFile::encodeName(QFileInfo(file).path()).constData(), W_OK) != 0)
        return QString();
    return file;
}

// One directory level of a recursive walk (download or delete).
class WalkLevel
{
public:
    // `current` is the remote directory the walk is in, `name` the one it goes into.
    WalkLevel(int &depth, const QString &current, const QString &name) : m_depth(depth)
    {
        if (m_depth >= walkLevelLimit)
            throw walkTooDeep(current.endsWith(u'/') ? current + name : current + u'/' + name);
        ++m_depth;
    }
    ~WalkLevel() { --m_depth; }
    WalkLevel(const WalkLevel &) = delete;
    WalkLevel &operator=(const WalkLevel &) = delete;

private:
    int &m_depth;
};

// The walk flag of a job, for its whole run (walks call each other).
class WalkScope
{
public:
    explicit WalkScope(bool &walking) : m_walking(walking), m_was(walking) { m_walking = true; }
    ~WalkScope() { m_walking = m_was; }
    WalkScope(const WalkScope &) = delete;
    WalkScope &operator=(const WalkScope &) = delete;

private:
    bool &m_walking;
    const bool m_was;
};

} // namespace

RemoteSession::RemoteSession(RemoteClient *client)
    : m_client(client)
{
}

void RemoteSession::setClient(RemoteClient *client)
{
    m_client = client;
    m_restStream.reset();
    m_lineForm.clear();
}

void RemoteSession::setConnectionSettings(const ConnectionSettings &settings)
{
    m_settings = settings;
    m_restStream.reset();
}

void RemoteSession::beginJob()
{
    m_takeUpsLeft = 1;
}

// ---------------------------------------------------------------------------------------------
// Lost connections

void RemoteSession::resumable(const std::function<void(bool again)> &step, bool transfer)
{
    const QByteArray dir = m_currentDir;
    for (bool again = false;; again = true) {
        const bool wasTogether = together();
        m_transferCancelled = false;
        try {
            step(again);
            return;
        } catch (const AppError &e) {
            // A transfer the user cancelled is no loss, whatever ended it then (a server that
            // would not confirm the abort has lost its connection for it).
            if (m_transferCancelled || !takeup::isLoss(e, *m_client))
                throw;
            // A server that mishandled commands sent together is taken up on top of the loss
            // the job may take up: that one stays for the network's.
            if (wasTogether && !together())
                ++m_takeUpsLeft;
            if (!takeUp(dir))
                throw;
        }
        // A transfer says itself from which byte it goes on.
        if (!transfer && note) {
            note(QStringLiteral("Verbindung verloren, neu angemeldet; es geht in %1 weiter.").arg(remoteNameToText(dir)));
        }
    }
}

bool RemoteSession::takeUp(const QByteArray &dir)
{
    if (!m_settings || m_takeUpsLeft <= 0 || stopped())
        return false;
    --m_takeUpsLeft;
    try {
        logInAgain(dir);
    } catch (const AppError &e) {
        if (note)
            note(QStringLiteral("Verbindung verloren; neue Anmeldung fehlgeschlagen: %1").arg(e.text()));
        return false;
    }
    return true;
}

void RemoteSession::logInAgain(const QByteArray &dir)
{
    if (!m_settings)
        throw AppError(QStringLiteral("Nicht verbunden."));
    m_lineForm.clear(); // a new connection shows its lines anew
    // The session's own connect asks the user about a certificate or a host key; the new login
    // takes only the one the session accepted then, and the window's switches as they are now.
    takeup::logInAgain(*m_client, *m_settings);
    m_restStream.reset();
    m_client->changeDir(dir);
    m_currentDir = dir;
    if (reconnected)
        reconnected(m_client->encrypted());
}

bool RemoteSession::restartsStreams()
{
    if (!m_restStream)
        m_restStream = m_client->offers(RemoteClient::Capability::RestartFromByte);
    return *m_restStream;
}

void RemoteSession::transferTakenUp(const QByteArray &name, qint64 from)
{
    if (!note)
        return;
    const QString lost = QStringLiteral("Verbindung verloren, neu angemeldet; ");
    if (from > 0)
        note(lost + QStringLiteral("%1 wird ab Byte %2 fortgesetzt.").arg(remoteNameToText(name)).arg(from));
    else
        note(lost + QStringLiteral("%1 wird von vorn übertragen.").arg(remoteNameToText(name)));
}

void RemoteSession::setCurrentDir(const QByteArray &dir)
{
    m_currentDir = dir;
    tellChanged();
}

void RemoteSession::clear()
{
    m_settings.reset();
    m_restStream.reset();
    m_currentDir = QByteArrayLiteral("/");
    m_listing.clear();
    m_lineForm.clear();
    m_entries.entries.clear();
    m_entriesStale = false;
    tellChanged();
}

void RemoteSession::setShown(const ListedEntries &shown)
{
    m_entries = shown;
    m_entriesStale = false;
}

const ListedEntries &RemoteSession::entries() const
{
    if (m_entriesStale) {
        m_entries = ListedEntries::of(m_listing, m_entries.order);
        m_entriesStale = false;
    }
    return m_entries;
}

// ---------------------------------------------------------------------------------------------
// Directories and single entries

bool RemoteSession::together() const
{
    return m_walking && m_client->offers(RemoteClient::Capability::CommandsTogether);
}

void RemoteSession::changeDir(const QByteArray &path)
{
    m_currentDir = m_client->enterDirectory(path, together());
    listCurrentDir();
}

void RemoteSession::listCurrentDir()
{
    // The directory and its entries are shown together once the listing is in; a failed
    // listing leaves none. (Emptying the list first would lay it out twice per listing.)
    m_listing.clear();
    try {
        m_listing = m_client->list();
        m_lineForm.learn(m_listing);
    } catch (...) {
        m_entriesStale = true;
        tellChanged();
        throw;
    }
    m_entriesStale = true;
    tellChanged();
}

void RemoteSession::tellChanged()
{
    if (changed)
        changed(State{m_currentDir, m_listing});
}

void RemoteSession::showServerState()
{
    m_currentDir = m_client->enterServerDirectory(m_currentDir, together());
    listCurrentDir();
}

std::optional<AppError> RemoteSession::removeThenShowServerState(const QByteArray &name, bool isDir, bool again)
{
    const RemoteClient::Removal removal = m_client->removeEntered(name, isDir, m_currentDir, together());
    if (removal.entered)
        m_currentDir = *removal.entered;
    // Removed already, before the connection was lost? The listing tells; else the refusal
    // stands.
    if (removal.refusal && !again)
        throw *removal.refusal;
    if (removal.entered)
        listCurrentDir();
    else
        showServerState();
    return removal.refusal;
}

bool RemoteSession::download(const QByteArray &name, const QString &localPath)
{
    bool declined = false; // the user kept the local file
    qint64 written = -1; // what this download has put into the file it writes, once the server took it
    qint64 told = -1;    // the size the server gave
    bool cancelled = false;
    bool decided = false; // which file the transfer writes
    // The file the transfer writes: the local file itself, or, where it would replace one, a temporary
    // file beside it that takes the old one's place only once it is complete. Until then the old
    // file stays as it was, whatever becomes of the transfer (a full disk, a cancel, a loss).
    QString writing = localPath;
    QString replaced;
    const auto dropTemporary = [&] {
        if (!replaced.isEmpty())
            QFile::remove(writing);
    };
    try {
        resumable(
            [&](bool again) {
                // Asked before the size: the size it tells is checked against the retrieval after it.
                const bool restart = again && written > 0 && restartsStreams();
                const qint64 size = m_client->readyTransfer(name, together());
                told = size;
                if (expectSize)
                    expectSize(size);
                qint64 from = 0;
                if (again) {
                    from = takeup::downloadFrom(written, size, restart);
                    transferTakenUp(name, from);
                }
                // Decided once, before the first transfer: a loss taken up goes on in the same file.
                if (!decided) {
                    decided = true;
                    const QFileInfo existing(localPath);
                    if (askExisting && !m_walking && existing.isFile() && existing.size() > 0 && existing.size() < size) {
                        switch (askExisting(localPath, existing.size(), size)) {
                        case Existing::Resume:
                            from = existing.size();
                            break;
                        case Existing::Replace:
                            break;
                        case Existing::Cancel:
                            declined = true;
                            return;
                        }
                    }
                    if (from == 0)
                        replaced = replacedFile(localPath);
                    if (!replaced.isEmpty()) {
                        const QFileInfo target(replaced);
                        writing = LocalPath(target.path(), partName(target.fileName(), newRunToken()));
                    }
                }
                try {
                    m_client->get(name, writing, from);
                } catch (const ConnectionLostError &) {
                    m_transferCancelled = m_client->lastTransferCancelled();
                    if (m_client->lastRetrievedSize() >= 0)
                        written = m_client->lastRetrievedSize();
                    throw;
                } catch (const AppError &e) {
                    m_transferCancelled = m_client->lastTransferCancelled();
                    // The error names the file the user knows, not its temporary one.
                    if (writing == localPath)
                        throw;
                    throw AppError(QString(e.text()).replace(QDir::toNativeSeparators(writing),
                                                             QDir::toNativeSeparators(localPath)));
                }
                written = m_client->lastRetrievedSize();
                cancelled = m_client->lastTransferCancelled();
            },
            true);
    } catch (...) {
        dropTemporary();
        throw;
    }
    // A cancel that came with the last block leaves the file whole.
    if (cancelled && !(told >= 0 && written == told)) {
        dropTemporary();
        // A new file keeps what came, so that it can be continued later.
        if (replaced.isEmpty() && written > 0 && note)
            note(QStringLiteral("Teilweise heruntergeladen: %1 (%2 Bytes).").arg(QDir::toNativeSeparators(localPath)).arg(written));
        if (note)
            note(QStringLiteral("Übertragung abgebrochen."));
        return false;
    }
    if (declined)
        return false;
    if (replaced.isEmpty())
        return told < 0 || written == told;
    const qint64 arrived = QFileInfo(writing).size();
    if (told >= 0 && arrived != told) {
        dropTemporary();
        throw AppError(QStringLiteral("Die Datei %1 kam mit %2 Bytes an, der Server hatte %3 Bytes angekündigt.")
                           .arg(remoteNameToText(name))
                           .arg(arrived)
                           .arg(told));
    }
    // The new file takes the old one's permissions with its place.
    QFile::setPermissions(writing, QFile::permissions(replaced));
    if (std::rename(QFile::encodeName(writing).constData(), QFile::encodeName(replaced).constData()) != 0) {
        dropTemporary();
        throw AppError(QStringLiteral("Datei %1 kann nicht erstellt werden").arg(QDir::toNativeSeparators(localPath)));
    }
    return true;
}

void RemoteSession::store(const QString &localPath, const QByteArray &name)
{
    // The file as it was when the upload began: only that file may go on from where it stopped.
    const QFileInfo began(localPath);
    const qint64 size = began.size();
    const QDateTime modified = began.lastModified();
    // Whether the server has given this upload its go (which opens the file for it): until then
    // the file of that name on the server is whatever was there before, none of this upload's
    // bytes.
    bool ours = false;
    resumable(
        [&](bool again) {
            qint64 from = 0;
            if (again) {
                const QFileInfo now(localPath);
                const bool unchanged = now.isFile() && now.size() == size && now.lastModified() == modified;
                // The server is asked what it holds only when that can be this upload's.
                if (ours && unchanged && restartsStreams())
                    from = takeup::uploadFrom(m_client->readyTransfer(name, false), size, ours, unchanged, true);
                transferTakenUp(name, from);
            }
            m_client->readyTransfer(QByteArray(), together());
            qint64 sent = 0;
            try {
                sent = m_client->put(localPath, name, from);
            } catch (const AppError &) {
                ours = ours || m_client->lastPutStarted();
                m_transferCancelled = m_client->lastTransferCancelled();
                if (m_transferCancelled && note)
                    note(QStringLiteral("Übertragung abgebrochen."));
                throw;
            }
            ours = true;
            if (!m_walking || !showStoredEntry(name))
                showServerState();
            checkStored(name, sent);
        },
        true);
}

bool RemoteSession::showStoredEntry(const QByteArray &name)
{
    // Nothing is asked before a listing has shown how this server writes its lines.
    if (!m_lineForm.known())
        return false;
    std::optional<RemoteEntry> entry = m_client->listEntry(name);
    if (!entry)
        return false;
    const QByteArray line = m_lineForm.lineOf(*entry, QDateTime::currentSecsSinceEpoch());
    if (line.isEmpty())
        return false;
    if (line != EntryLine(*entry))
        entry->line = line;
    const auto listed = std::find_if(m_listing.begin(), m_listing.end(),
                                     [&](const RemoteEntry &e) { return e.namesEntry() && e.name == name; });
    if (listed != m_listing.end())
        *listed = std::move(*entry);
    else
        m_listing.append(std::move(*entry));
    m_entriesStale = true;
    tellChanged();
    return true;
}

void RemoteSession::checkStored(const QByteArray &name, qint64 sent)
{
    // The server calls a store complete when its data connection ends, also one a middlebox cut
    // short: the listing read anyway tells what it really keeps.
    for (const RemoteEntry &entry : std::as_const(m_listing)) {
        if (entry.isFile() && entry.name == name)
            takeup::checkStored(name, entry.size, sent);
    }
}

void RemoteSession::remove(const QByteArray &name, bool isDir)
{
    if (isDir)
        m_client->removeDir(name);
    else
        m_client->deleteFile(name);
    showServerState();
}

void RemoteSession::rename(const QByteArray &from, const QByteArray &to)
{
    m_client->rename(from, to);
    showServerState();
}

void RemoteSession::makeDir(const QByteArray &name)
{
    m_client->makeDir(name);
    changeDir(m_currentDir);
}

// ---------------------------------------------------------------------------------------------
// "Upload Dir"

void RemoteSession::uploadTree(const QString &localDir, LocalSide &local)
{
    const WalkScope walk(m_walking);
    const QString dir = QDir::cleanPath(localDir);
    if (!QFileInfo(dir).isDir() || !canListDirectory(dir))
        throw LocalDirCannotBeOpened(dir);
    uploadInto(dir, local);
}

void RemoteSession::uploadInto(const QString &dir, LocalSide &local)
{
    local.entered(dir);
    QStringList entries = local.entries(dir);
    int position = 0;
    // Files sent since the list was last read that it will no longer show once read again.
    int dropped = 0;
    while (position < entries.size() && !stopped()) {
        const QString entry = entries.at(position);
        if (entry == u"[.]" || entry == u"[..]") {
            ++position;
            continue;
        }
        if (entry.startsWith(u'[')) {
            const QString name = entry.mid(1, entry.size() - 2);
            const QString path = LocalPath(dir, name);
            checkCanWalkInto(dir, path);
            // A directory made here gets the local name as UTF-8; one that exists is entered by
            // the bytes the server listed it with.
            const ListedEntry *listed = this->entries().directory(name);
            const bool exists = listed != nullptr;
            const QByteArray remote = exists ? listed->bytes() : textToRemoteName(name);
            resumable([&](bool again) {
                if (!exists) {
                    try {
                        m_client->makeDir(remote);
                    } catch (const ConnectionLostError &) {
                        throw;
                    } catch (const AppError &) {
                        // Made already, before the connection was lost: entering it tells.
                        if (!again)
                            throw;
                    }
                }
                changeDir(remote);
            });
            uploadInto(path, local);
            if (stopped())
                return;
            resumable([&](bool) { changeDir(QByteArrayLiteral("..")); });
            local.entered(dir);
            entries = local.entries(dir);
            // The list read again no longer holds the dropped files, which all stood before the
            // sub-directory: the position points at the sub-directory again.
            position -= dropped;
            dropped = 0;
        } else {
            const QString path = LocalPath(dir, entry);
            // As it is read: a change written while it goes up is not what the server got.
            const LocalIdentity before = localIdentity(path);
            store(path, textToRemoteName(entry));
            if (local.sent(path, before))
                ++dropped;
        }
        ++position;
    }
}

// ---------------------------------------------------------------------------------------------
// "alles kopieren"

void RemoteSession::downloadTree(const QByteArray &dir, const QString &localDir, LocalSide &local)
{
    const WalkScope walk(m_walking);
    if (dir.isEmpty()) {
        const QString current = remoteNameToText(m_currentDir);
        const WalkLevel level(m_walkDepth, current, current);
        downloadInto(QDir::cleanPath(localDir), local);
        return;
    }
    downloadDir(dir, remoteNameToText(dir), localDir, local);
}

void RemoteSession::downloadDir(const QByteArray &remote, const QString &name, const QString &localDir, LocalSide &local)
{
    const WalkLevel level(m_walkDepth, remoteNameToText(m_currentDir), name);
    const QString path = LocalPath(QDir::cleanPath(localDir), name);
    if (!QFileInfo(path).isDir() && !QDir().mkdir(path))
        throw AppError(QStringLiteral("Verzeichnis ") + path + QStringLiteral(" kann nicht erstellt werden"));
    // The files must land in the new directory, never in the one above it.
    if (!canListDirectory(path))
        throw LocalDirCannotBeOpened(path);
    local.entered(path);
    resumable([&](bool) { changeDir(remote); });
    downloadInto(QDir::cleanPath(path), local);
}

void RemoteSession::downloadInto(const QString &dir, LocalSide &local)
{
    const int count = entries().size();
    for (int position = 0; position < count && position < entries().size(); ++position) {
        if (stopped())
            return;
        // Read before anything changes the list.
        const ListedEntry entry = entries().at(position);
        if (!entry.isPlain())
            continue;
        if (entry.isDir()) {
            downloadDir(entry.bytes(), entry.name(), dir, local);
            if (stopped())
                return;
            local.entered(dir);
            resumable([&](bool) { changeDir(QByteArrayLiteral("..")); });
            continue;
        }
        const QString path = LocalPath(dir, entry.name());
        try {
            download(entry.bytes(), path);
        } catch (...) {
            local.received(path);
            throw;
        }
        local.received(path);
    }
}

// ---------------------------------------------------------------------------------------------
// "alles löschen"

void RemoteSession::deleteTree(const QByteArray &dir)
{
    const WalkScope walk(m_walking);
    if (dir.isEmpty())
        deleteHere(m_currentDir, remoteNameToText(m_currentDir), false);
    else
        deleteHere(dir, remoteNameToText(dir), true);
}

void RemoteSession::deleteHere(const QByteArray &dir, const QString &name, bool removeDir)
{
    const WalkLevel level(m_walkDepth, remoteNameToText(m_currentDir), name);
    resumable([&](bool) { changeDir(dir); });
    QString lastDeleted;
    while (!stopped()) {
        int first = 0;
        while (first < entries().size() && !entries().at(first).isPlain())
            ++first;
        if (first == entries().size())
            break;
        // Read before anything changes the list.
        const ListedEntry entry = entries().at(first);
        // A server that confirms a delete but lists the entry again would hold the walk on it
        // for ever.
        if (entry.caption == lastDeleted)
            throw AppError(entry.name() + QStringLiteral(" wurde gelöscht, wird aber weiter angezeigt"));
        if (entry.isDir()) {
            deleteHere(entry.bytes(), entry.name(), true);
        } else {
            const QByteArray file = entry.bytes();
            // Deleted already, before the connection was lost? The listing tells: a file still
            // there is tried once more and its error stands then.
            resumable([&](bool again) { removeThenShowServerState(file, false, again); });
        }
        lastDeleted = entry.caption;
    }

    if (removeDir && !stopped()) {
        resumable([&](bool) { changeDir(QByteArrayLiteral("..")); });
        resumable([&](bool again) {
            const std::optional<AppError> refused = removeThenShowServerState(dir, true, again);
            // Removed already, before the connection was lost, unless the listing still shows it.
            for (int position = 0; refused && position < entries().size(); ++position) {
                if (entries().at(position).isDir() && entries().at(position).bytes() == dir)
                    throw *refused;
            }
        });
    }
}
