#include "app/remotesession.h"

#include "app/remotelisting.h"
#include "platform/error.h"
#include "platform/files/localpane.h"
#include "platform/ftp/ftpclient.h"
#include "platform/ftp/listing.h"
#include "platform/walklimit.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <dirent.h>
#include <sys/stat.h>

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

} // namespace

RemoteSession::RemoteSession(FtpClient *client)
    : m_client(client)
{
}

void RemoteSession::setCurrentDir(const QByteArray &dir)
{
    m_currentDir = dir;
    tellChanged();
}

void RemoteSession::clear()
{
    m_currentDir = QByteArrayLiteral("/");
    m_listing.clear();
    m_rows.clear();
    m_rowsStale = false;
    tellChanged();
}

void RemoteSession::setRows(const RemoteListModel::Rows &rows)
{
    m_rows.setRows(rows);
    m_rowsStale = false;
}

const RemoteListModel &RemoteSession::rows() const
{
    if (m_rowsStale) {
        m_rows.setListing(m_listing);
        m_rowsStale = false;
    }
    return m_rows;
}

int RemoteSession::rowOfDirectory(const QString &name) const
{
    for (int row = 0; row < rows().rowCount(); ++row)
        if (rows().isDir(row) && rows().name(row) == name)
            return row;
    return -1;
}

// ---------------------------------------------------------------------------------------------
// Directories and single entries

void RemoteSession::changeDir(const QByteArray &path)
{
    m_client->changeDir(path);
    m_client->setTransferType(ftASCII);
    m_currentDir = m_client->retrieveCurrentDir();
    // The directory and its entries are shown together once the listing is in; a failed
    // listing leaves none. (Emptying the list first would lay it out twice per listing.)
    m_listing.clear();
    try {
        m_listing = m_client->list();
    } catch (...) {
        m_rowsStale = true;
        tellChanged();
        throw;
    }
    m_rowsStale = true;
    tellChanged();
}

void RemoteSession::tellChanged()
{
    if (changed)
        changed(State{m_currentDir, m_listing});
}

void RemoteSession::showServerState()
{
    changeDir(m_client->retrieveCurrentDir());
}

void RemoteSession::download(const QByteArray &name, const QString &localPath)
{
    m_client->setTransferType(ftBinary);
    const qint64 size = m_client->size(name);
    if (expectSize)
        expectSize(size);
    m_client->get(name, localPath);
}

void RemoteSession::store(const QString &localPath, const QByteArray &name)
{
    m_client->setTransferType(ftBinary);
    const qint64 sent = m_client->put(localPath, name);
    showServerState();
    // The server calls a store complete when its data connection ends, also one a middlebox cut
    // short: the listing read anyway tells what it really keeps.
    for (const QByteArray &line : std::as_const(m_listing)) {
        const ListingEntry entry = readListLine(line);
        if (entry.type == ListingType::File && entry.name == name && entry.size >= 0 && entry.size != sent) {
            throw AppError(QStringLiteral("Die Datei %1 hat auf dem Server %2 Bytes, gesendet wurden %3 Bytes.")
                               .arg(remoteNameToText(name))
                               .arg(entry.size)
                               .arg(sent));
        }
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
            const int row = rowOfDirectory(name);
            QByteArray remote = textToRemoteName(name);
            if (row >= 0)
                remote = rows().bytes(row);
            else
                m_client->makeDir(remote);
            changeDir(remote);
            uploadInto(path, local);
            if (stopped())
                return;
            changeDir(QByteArrayLiteral(".."));
            local.entered(dir);
            entries = local.entries(dir);
            // The list read again no longer holds the dropped files, which all stood before the
            // sub-directory: the position points at the sub-directory again.
            position -= dropped;
            dropped = 0;
        } else {
            const QString path = LocalPath(dir, entry);
            store(path, textToRemoteName(entry));
            if (local.sent(path))
                ++dropped;
        }
        ++position;
    }
}

// ---------------------------------------------------------------------------------------------
// "alles kopieren"

void RemoteSession::downloadTree(int row, const QString &localDir, LocalSide &local)
{
    const QString current = remoteNameToText(m_currentDir);
    const WalkLevel level(m_walkDepth, current, row < 0 ? current : rows().name(row));
    if (row < 0) {
        downloadInto(QDir::cleanPath(localDir), local);
        return;
    }
    // The row is read before anything changes the list.
    const QByteArray remote = rows().bytes(row);
    const QString path = LocalPath(QDir::cleanPath(localDir), rows().name(row));
    if (!QFileInfo(path).isDir() && !QDir().mkdir(path))
        throw AppError(QStringLiteral("Verzeichnis ") + path + QStringLiteral(" kann nicht erstellt werden"));
    // The files must land in the new directory, never in the one above it.
    if (!canListDirectory(path))
        throw LocalDirCannotBeOpened(path);
    local.entered(path);
    changeDir(remote);
    downloadInto(QDir::cleanPath(path), local);
}

void RemoteSession::downloadInto(const QString &dir, LocalSide &local)
{
    const int count = rows().rowCount();
    for (int position = 0; position < count && position < rows().rowCount(); ++position) {
        if (stopped())
            return;
        if (!rows().isPlain(position))
            continue;
        if (rows().isDir(position)) {
            downloadTree(position, dir, local);
            if (stopped())
                return;
            local.entered(dir);
            changeDir(QByteArrayLiteral(".."));
            continue;
        }
        const QString path = LocalPath(dir, rows().name(position));
        try {
            download(rows().bytes(position), path);
        } catch (...) {
            local.received(path);
            throw;
        }
        local.received(path);
    }
}

// ---------------------------------------------------------------------------------------------
// "alles löschen"

void RemoteSession::deleteTree(int row)
{
    if (row < 0)
        deleteHere(m_currentDir, remoteNameToText(m_currentDir), false);
    else
        deleteHere(rows().bytes(row), rows().name(row), true);
}

void RemoteSession::deleteHere(const QByteArray &dir, const QString &name, bool removeDir)
{
    const WalkLevel level(m_walkDepth, remoteNameToText(m_currentDir), name);
    changeDir(dir);
    QString lastDeleted;
    while (!stopped()) {
        int first = 0;
        while (first < rows().rowCount() && !rows().isPlain(first))
            ++first;
        if (first == rows().rowCount())
            break;
        const QString caption = rows().caption(first);
        // A server that confirms a delete but lists the entry again would hold the walk on it
        // for ever.
        if (caption == lastDeleted)
            throw AppError(rows().name(first) + QStringLiteral(" wurde gelöscht, wird aber weiter angezeigt"));
        if (rows().isDir(first)) {
            deleteHere(rows().bytes(first), rows().name(first), true);
        } else {
            m_client->deleteFile(rows().bytes(first));
            showServerState();
        }
        lastDeleted = caption;
    }

    if (removeDir && !stopped()) {
        changeDir(QByteArrayLiteral(".."));
        m_client->removeDir(dir);
        showServerState();
    }
}
