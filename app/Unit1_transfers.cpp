// Uploads of files and directory trees, the recursive download and the recursive delete.
#include "app/Unit1.h"

#include "app/remotelisting.h"
#include "platform/files/fileattributes.h"
#include "platform/ui/dialogs.h"

#include <QCheckBox>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QLabel>
#include <QTreeWidget>

#include <dirent.h>
#include <sys/stat.h>

namespace {

// Keeps the remote commands off for one remote operation, and turns them on again however the
// operation ends.
class CommandsOff
{
public:
    explicit CommandsOff(TForm1 *form) : m_form(form) { m_form->EnableCommands(false); }
    ~CommandsOff() { m_form->EnableCommands(true); }
    CommandsOff(const CommandsOff &) = delete;
    CommandsOff &operator=(const CommandsOff &) = delete;

private:
    TForm1 *m_form;
};


// One directory level of a recursive walk (download or delete). A server whose directory lists
// itself, broken or hostile, would lead the walk down for ever; no real site is this deep, and
// this many levels take a small part of any stack.
class WalkLevel
{
public:
    static constexpr int limit = 100;

    // `current` is the remote directory the walk is in, `name` the one it goes into.
    WalkLevel(int &depth, const QString &current, const QString &name) : m_depth(depth)
    {
        if (m_depth >= limit) {
            const QString path = current.endsWith(u'/') ? current + name : current + u'/' + name;
            throw AppError(QStringLiteral("Verzeichnis %1 ist zu tief verschachtelt (mehr als %2 Ebenen)")
                               .arg(path)
                               .arg(limit));
        }
        ++m_depth;
    }
    ~WalkLevel() { --m_depth; }
    WalkLevel(const WalkLevel &) = delete;
    WalkLevel &operator=(const WalkLevel &) = delete;

private:
    int &m_depth;
};

AppError cannotOpen(const QString &path)
{
    return AppError(QStringLiteral("Verzeichnis ") + path + QStringLiteral(" kann nicht geöffnet werden"));
}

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
        throw cannotOpen(path);
    const QString ancestor = ancestorReachedAgain(parent, path);
    if (!ancestor.isEmpty())
        throw AppError(QStringLiteral("Verzeichnis ") + path + QStringLiteral(" verweist auf ") + ancestor
                       + QStringLiteral(" und kann nicht hochgeladen werden"));
}

// True when the remote list shows a directory of exactly this name, with regard to case; a
// file of that name does not count.
bool remoteDirectoryListed(const QTreeWidget *list, const QString &name)
{
    for (int position = 0; position < list->topLevelItemCount(); ++position) {
        const RemoteCaption entry = SplitDirMarker(list->topLevelItem(position)->text(0));
        if (entry.isDir && entry.name == name)
            return true;
    }
    return false;
}

// The first entry of the remote list, in list order, whose name is plain; nullptr when none is.
const QTreeWidgetItem *firstPlainEntry(const QTreeWidget *list)
{
    for (int position = 0; position < list->topLevelItemCount(); ++position) {
        const QTreeWidgetItem *item = list->topLevelItem(position);
        if (IsPlainName(SplitDirMarker(item->text(0)).name))
            return item;
    }
    return nullptr;
}

// Sends a local file under its local name (as UTF-8) into the current remote directory, then
// has `list` show the directory the server reports, so that the remote list shows the new file.
template <typename List>
void storeFile(TForm1 *form, const QString &path, const QString &name, List &&list)
{
    const CommandsOff off(form);
    form->IdFTP1->setTransferType(ftBinary);
    form->IdFTP1->put(path, textToRemoteName(name));
    list(form->IdFTP1->retrieveCurrentDir());
}

// The selected remote entry that "alles kopieren" and "alles löschen" start from. They start
// nothing while another remote operation runs, with no entry selected, or for a directory
// whose name is not plain.
bool walkStartsFrom(const TForm1 *form, RemoteCaption *entry)
{
    const QTreeWidgetItem *selected = form->SelectedEntry();
    if (form->RemoteOperationRunning() || !selected)
        return false;
    *entry = SplitDirMarker(selected->text(0));
    return !entry->isDir || IsPlainName(entry->name);
}

} // namespace

// ---------------------------------------------------------------------------------------------
// Uploads

void TForm1::Button2Click()
{
    UnlessClosed([&] {
        // Without a session the marks are only cleared. A session that ends while the files go
        // out ends the command: the files not sent keep their marks.
        const bool session = IdFTP1->connected();
        const int count = FileListBox1->count();
        for (int position = 0; position < count && position < FileListBox1->count(); ++position) {
            if (ClosePending())
                return;
            if (!FileListBox1->isEntrySelected(position))
                continue;
            const QString entry = FileListBox1->entry(position);
            const QString path = LocalPath(LocalDir(), entry);
            if (IdFTP1->connected())
                storeFile(this, path, entry, [this](const QByteArray &dir) { ChangeRemoteDirTo(dir); });
            else if (session)
                return;
            if (CheckBox1->isChecked())
                clearArchiveFlag(path);
        }
    });
}

void TForm1::Button1Click()
{
    UnlessClosed([&] {
        const CommandsOff off(this);
        const bool all = RadioGroup1ItemIndex() == 0;
        SetFileType(all ? TFileTypeSet{ftDirectory, ftNormal} : TFileTypeSet{ftDirectory, ftArchive});
        UploadTree(LocalDir());
        SetFileType(all ? TFileTypeSet{ftNormal} : TFileTypeSet{ftArchive});
    });
}

void TForm1::UploadTree(const QString &dir)
{
    ChangeLocalDir(dir);
    // A directory that could not be entered leaves the pane where it was; its entries are not
    // the ones to send.
    if (LocalDir() != QDir::cleanPath(dir))
        throw cannotOpen(dir);

    int position = 0;
    // Files sent since the list was last read that it will no longer show once read again.
    int dropped = 0;
    while (position < FileListBox1->count() && !ClosePending()) {
        const QString entry = FileListBox1->entry(position);
        if (entry == u"[.]" || entry == u"[..]") {
            ++position;
            continue;
        }
        if (entry.startsWith(u'[')) {
            const QString saved = LocalDir();
            const QString name = entry.mid(1, entry.size() - 2);
            const QString path = LocalPath(saved, name);
            checkCanWalkInto(saved, path);
            // A directory made here gets the local name as UTF-8; one that exists is entered by
            // the bytes the server listed it with.
            QByteArray remote = textToRemoteName(name);
            if (remoteDirectoryListed(ListView1, name))
                remote = RemoteName(name);
            else
                IdFTP1->makeDir(remote);
            ChangeRemoteDirTo(remote);
            UploadTree(path);
            if (ClosePending())
                return;
            ChangeRemoteDirTo(QByteArrayLiteral(".."));
            ChangeLocalDir(saved);
            // The list read again no longer holds the dropped files, which all stood before the
            // sub-directory: the position points at the sub-directory again.
            position -= dropped;
            dropped = 0;
        } else {
            const QString path = LocalPath(LocalDir(), entry);
            storeFile(this, path, entry, [this](const QByteArray &dir) { ChangeRemoteDirTo(dir); });
            if (CheckBox1->isChecked() && clearArchiveFlag(path)
                && FileType() == TFileTypeSet{ftDirectory, ftArchive})
                ++dropped;
        }
        ++position;
    }
}

// ---------------------------------------------------------------------------------------------
// Recursive download

void TForm1::alleskopieren1Click()
{
    UnlessClosed([&] {
        RemoteCaption entry;
        if (!walkStartsFrom(this, &entry))
            return;

        const CommandsOff off(this);
        SetFileType({ftDirectory, ftNormal});
        if (entry.isDir)
            DownloadTree(entry.name, true);
        else
            DownloadTree(Label6->text(), false);
        SetFileType(RadioGroup1ItemIndex() == 0 ? TFileTypeSet{ftNormal} : TFileTypeSet{ftArchive, ftNormal});
    });
}

void TForm1::DownloadTree(const QString &name, bool intoSubdirectory)
{
    const WalkLevel level(m_walkDepth, Label6->text(), name);
    if (intoSubdirectory) {
        // The bytes of the name as the server listed it, while the list still shows it.
        const QByteArray remote = RemoteName(name);
        const QString path = LocalPath(LocalDir(), name);
        if (!QFileInfo(path).isDir() && !QDir().mkdir(path))
            throw AppError(QStringLiteral("Verzeichnis ") + path + QStringLiteral(" kann nicht erstellt werden"));
        ChangeLocalDir(path);
        // The files must land in the new directory, never in the one above it.
        if (LocalDir() != QDir::cleanPath(path))
            throw cannotOpen(path);
        ChangeRemoteDirTo(remote);
    }

    const int count = ListView1->topLevelItemCount();
    for (int position = 0; position < count && position < ListView1->topLevelItemCount(); ++position) {
        if (ClosePending())
            return;
        const RemoteCaption entry = SplitDirMarker(ListView1->topLevelItem(position)->text(0));
        if (!IsPlainName(entry.name))
            continue;
        if (entry.isDir) {
            DownloadTree(entry.name, true);
            if (ClosePending())
                return;
            ChangeLocalDir(QStringLiteral(".."));
            ChangeRemoteDirTo(QByteArrayLiteral(".."));
            continue;
        }
        const QByteArray remote = RemoteName(entry.name);
        try {
            IdFTP1->setTransferType(ftBinary);
            FExpectedSize = IdFTP1->size(remote);
            IdFTP1->get(remote, LocalPath(LocalDir(), entry.name));
        } catch (...) {
            RefreshFileList();
            throw;
        }
        RefreshFileList();
    }
}

// ---------------------------------------------------------------------------------------------
// Recursive delete

void TForm1::alleslschen1Click()
{
    UnlessClosed([&] {
        RemoteCaption entry;
        if (!walkStartsFrom(this, &entry))
            return;

        if (entry.isDir) {
            const CommandsOff off(this);
            DeleteRemoteTree(entry.name, true);
        } else if (askOkCancel(this, QStringLiteral("alles löschen"), QStringLiteral("Achtung"))) {
            const CommandsOff off(this);
            DeleteRemoteTree(Label6->text(), false);
        }
    });
}

void TForm1::DeleteRemoteTree(const QString &dir, bool removeDir)
{
    const WalkLevel level(m_walkDepth, Label6->text(), dir);
    // The bytes of the directory as the server listed it (or reported it), while shown.
    const QByteArray remote = RemoteName(dir);
    ChangeRemoteDirTo(remote);

    QString lastDeleted;
    while (!ClosePending()) {
        const QTreeWidgetItem *first = firstPlainEntry(ListView1);
        if (!first)
            break;
        const QString caption = first->text(0);
        const RemoteCaption entry = SplitDirMarker(caption);
        // A server that confirms a delete but lists the entry again would hold the walk on it
        // for ever.
        if (caption == lastDeleted)
            throw AppError(entry.name + QStringLiteral(" wurde gelöscht, wird aber weiter angezeigt"));
        if (entry.isDir) {
            DeleteRemoteTree(entry.name, true);
        } else {
            IdFTP1->deleteFile(RemoteName(entry.name));
            ChangeRemoteDirTo(IdFTP1->retrieveCurrentDir());
        }
        lastDeleted = caption;
    }

    if (removeDir && !ClosePending()) {
        ChangeRemoteDirTo(QByteArrayLiteral(".."));
        IdFTP1->removeDir(remote);
        ChangeRemoteDirTo(IdFTP1->retrieveCurrentDir());
    }
}
