#include "platform/files/localpane.h"

#include "platform/files/fileattributes.h"
#include "platform/files/fileattributes_p.h"

#include <QApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QFontMetrics>
#include <QKeyEvent>
#include <QLabel>
#include <QMouseEvent>
#include <QSignalBlocker>
#include <QStorageInfo>
#include <QStyledItemDelegate>

#include <algorithm>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <fnmatch.h>
#include <sys/stat.h>

namespace {

// Entries of the tree and the list sort alphabetically without regard to case; names that differ
// only in case keep a fixed order.
bool lessWithoutCase(const QString &a, const QString &b)
{
    const int c = a.compare(b, Qt::CaseInsensitive);
    return c != 0 ? c < 0 : a < b;
}

// The root path of the mount a path lies on ("the drive of a path").
QString mountRootOf(const QString &path)
{
    return QStorageInfo(path).rootPath();
}

// The kernel tells whether a directory is a mount's root in one call; the mount table, which
// QStorageInfo reads and parses whole, is the way for kernels that do not.
bool isMountRoot(const QString &dir)
{
    struct statx st;
    if (::statx(AT_FDCWD, QFile::encodeName(dir).constData(), 0, 0, &st) == 0
        && (st.stx_attributes_mask & STATX_ATTR_MOUNT_ROOT))
        return st.stx_attributes & STATX_ATTR_MOUNT_ROOT;
    const QString canonical = QFileInfo(dir).canonicalFilePath();
    return !canonical.isEmpty() && mountRootOf(dir) == canonical;
}

// Shows the hourglass while a big directory is read; restores the cursor however the reading ends.
class WaitCursor
{
public:
    WaitCursor() = default;
    WaitCursor(const WaitCursor &) = delete;
    WaitCursor &operator=(const WaitCursor &) = delete;
    ~WaitCursor()
    {
        if (m_engaged)
            QApplication::restoreOverrideCursor();
    }
    void engage()
    {
        if (!m_engaged) {
            QApplication::setOverrideCursor(Qt::WaitCursor);
            m_engaged = true;
        }
    }

private:
    bool m_engaged = false;
};

// A ";"-separated list of wildcard patterns, matched as Windows matches them: "*" and "*.*" match
// every name, and "name.*" also matches "name" without an extension.
class Mask
{
public:
    explicit Mask(const QString &mask)
    {
        for (const QString &pattern : mask.split(u';', Qt::SkipEmptyParts)) {
            if (pattern == u"*" || pattern == u"*.*")
                m_all = true;
            else
                m_patterns.append(QFile::encodeName(pattern));
        }
    }

    bool matches(const char *name) const
    {
        if (m_all)
            return true;
        for (const QByteArray &pattern : m_patterns) {
            if (::fnmatch(pattern.constData(), name, 0) == 0)
                return true;
            if (pattern.endsWith(".*") && !std::strchr(name, '.')
                && ::fnmatch(pattern.left(pattern.size() - 2).constData(), name, 0) == 0)
                return true;
        }
        return false;
    }

private:
    bool m_all = false;
    QList<QByteArray> m_patterns;
};

enum class EntryKind { Directory, File, System };

// Links count as what they lead to; anything but a file or a directory, and a link that leads
// nowhere, is a system entry. *st is filled when the entry had to be looked up.
EntryKind kindOf(int dirFd, const dirent *entry, struct stat *st, bool *haveStat)
{
    switch (entry->d_type) {
    case DT_DIR:
        return EntryKind::Directory;
    case DT_REG:
        return EntryKind::File;
    case DT_LNK:
    case DT_UNKNOWN:
        if (::fstatat(dirFd, entry->d_name, st, 0) != 0)
            return EntryKind::System;
        *haveStat = true;
        return S_ISDIR(st->st_mode) ? EntryKind::Directory
               : S_ISREG(st->st_mode) ? EntryKind::File
                                      : EntryKind::System;
    default:
        return EntryKind::System;
    }
}

bool isDotEntry(const char *name)
{
    return name[0] == '.' && (name[1] == 0 || (name[1] == '.' && name[2] == 0));
}

int attributeWord(TFileTypeSet set)
{
    static constexpr int bits[] = {faReadOnly, faHidden, faSysFile, faVolumeID, faDirectory, faArchive};
    int word = 0;
    for (int member = ftReadOnly; member <= ftArchive; ++member) {
        if (set.contains(TFileType(member)))
            word |= bits[member];
    }
    return word;
}

// The entry texts of a directory under a file-type set and a mask, unsorted. Reads the directory
// once and looks up only what the set needs to decide on an entry.
QStringList listEntries(const QString &dir, TFileTypeSet set, const Mask &mask, WaitCursor *cursor)
{
    const int word = attributeWord(set);
    const bool everyFile = set.contains(ftNormal);
    const bool needReadOnly = !everyFile && (word & faReadOnly);
    const bool needArchive = !everyFile && (word & faArchive);
    // A mount's root is the drive's root: no "." and "..", as on Windows.
    const bool dotEntries = (word & faDirectory) && !isMountRoot(dir);
    constexpr int passedOverUnlessAsked = faHidden | faSysFile | faVolumeID | faDirectory;

    QByteArray path = QFile::encodeName(dir);
    DIR *handle = ::opendir(path.constData());
    if (!handle)
        return {};
    const int dirFd = ::dirfd(handle);
    if (!path.endsWith('/'))
        path += '/';
    const qsizetype prefix = path.size();
    if (needArchive)
        ArchiveMarks::refreshStore();

    QStringList texts;
    while (const dirent *entry = ::readdir(handle)) {
        const char *name = entry->d_name;
        const bool dot = isDotEntry(name);
        int attributes = 0;
        if (dot) {
            if (!dotEntries)
                continue;
        } else if (name[0] == '.') {
            attributes |= faHidden;
            if (!(word & faHidden))
                continue;
        }
        if (!mask.matches(name))
            continue;

        struct stat st;
        bool haveStat = false;
        const EntryKind kind = dot ? EntryKind::Directory : kindOf(dirFd, entry, &st, &haveStat);
        if (kind == EntryKind::System)
            continue; // never listed, under any set
        if (kind == EntryKind::Directory)
            attributes |= faDirectory;
        if (attributes & ~word & passedOverUnlessAsked)
            continue;

        if (!everyFile) {
            const bool needStat = needReadOnly || (needArchive && kind == EntryKind::File);
            if (needStat && !haveStat && ::fstatat(dirFd, name, &st, 0) != 0)
                continue;
            if (needReadOnly && !(st.st_mode & S_IWUSR))
                attributes |= faReadOnly;
            if (needArchive && kind == EntryKind::File) {
                path.truncate(prefix);
                path.append(name);
                if (!ArchiveMarks::isMarked(path.constData(), st))
                    attributes |= faArchive;
            }
            if (!(attributes & word))
                continue;
        }

        const QString text = QFile::decodeName(name);
        texts.append(kind == EntryKind::Directory ? u'[' + text + u']' : text);
        if (texts.size() == 100 && cursor)
            cursor->engage();
    }
    ::closedir(handle);
    return texts;
}

// Names of the sub-directories the tree shows: hidden and system ones left out.
QStringList subDirectories(const QString &dir)
{
    DIR *handle = ::opendir(QFile::encodeName(dir).constData());
    if (!handle)
        return {};
    const int dirFd = ::dirfd(handle);
    QStringList names;
    while (const dirent *entry = ::readdir(handle)) {
        if (entry->d_name[0] == '.')
            continue; // ".", ".." and hidden directories
        struct stat st;
        bool haveStat = false;
        if (kindOf(dirFd, entry, &st, &haveStat) == EntryKind::Directory)
            names.append(QFile::decodeName(entry->d_name));
    }
    ::closedir(handle);
    std::sort(names.begin(), names.end(), lessWithoutCase);
    return names;
}

// Cuts the first directory from the directory part of a shortened path, leaving ".../" in its
// place: "/home/me/" becomes "/.../me/", "/.../me/" becomes "/.../", ".../" becomes "".
void cutFirstDirectory(QString &dir)
{
    if (dir == u"/") {
        dir.clear();
        return;
    }
    const bool rooted = dir.startsWith(u'/');
    if (rooted)
        dir.remove(0, 1);
    // Only the marker put there by an earlier cut is dropped here; a directory's own name may
    // begin with "." on this system.
    if (dir.startsWith(u".../"))
        dir.remove(0, 4);
    const qsizetype slash = dir.indexOf(u'/');
    if (slash >= 0)
        dir = QStringLiteral(".../") + dir.mid(slash + 1);
    else
        dir.clear();
    if (rooted)
        dir.prepend(u'/');
}

// A path taken relative to a directory, with "." and ".." resolved as the path reads; ".." at
// the root stays at the root.
QString resolvedPath(const QString &dir, const QString &path)
{
    QString resolved = QDir::cleanPath(QDir::isAbsolutePath(path) ? path : dir + u'/' + path);
    while (resolved.startsWith(u"/..") && (resolved.size() == 3 || resolved.at(3) == u'/'))
        resolved.remove(0, 3);
    return resolved.isEmpty() ? QStringLiteral("/") : resolved;
}

enum TreeRole { PathRole = Qt::UserRole, DepthRole };

// Indents each tree entry by its depth below the mount's root.
class TreeIndentDelegate : public QStyledItemDelegate
{
public:
    using QStyledItemDelegate::QStyledItemDelegate;
    static constexpr int indent = 10;

    void paint(QPainter *painter, const QStyleOptionViewItem &option, const QModelIndex &index) const override
    {
        QStyleOptionViewItem indented = option;
        indented.rect.adjust(index.data(DepthRole).toInt() * indent, 0, 0, 0);
        QStyledItemDelegate::paint(painter, indented, index);
    }
    QSize sizeHint(const QStyleOptionViewItem &option, const QModelIndex &index) const override
    {
        return QStyledItemDelegate::sizeHint(option, index) + QSize(index.data(DepthRole).toInt() * indent, 0);
    }
};

} // namespace

QString ShortenPath(const QString &path, int maxWidth, const QFontMetrics &metrics)
{
    QString result = path;
    const qsizetype nameStart = path.lastIndexOf(u'/') + 1;
    QString dir = path.left(nameStart);
    const QString name = path.mid(nameStart);
    while (!dir.isEmpty() && metrics.horizontalAdvance(result) > maxWidth) {
        if (dir == u"/.../")
            dir = QStringLiteral(".../");
        else
            cutFirstDirectory(dir);
        result = dir + name;
    }
    return result;
}

// ---------------------------------------------------------------------------------------------
// DriveComboBox

DriveComboBox::DriveComboBox(QWidget *parent)
    : QComboBox(parent)
{
    refreshDrives();
    connect(this, &QComboBox::activated, this, [this](int index) { setDrive(itemData(index).toString()); });
}

void DriveComboBox::setDirList(DirectoryListBox *dirList)
{
    m_dirList = dirList;
    if (!dirList)
        return;
    if (dirList->m_drives != this)
        dirList->setDriveCombo(this);
    showDrive(mountRootOf(dirList->directory()));
}

QString DriveComboBox::drive() const
{
    return m_selectedRoot;
}

void DriveComboBox::setDrive(const QString &root)
{
    if (root.isEmpty() || root == m_selectedRoot)
        return;
    if (findData(root) < 0)
        refreshDrives();
    if (findData(root) < 0) {
        showDrive(m_selectedRoot); // no such mount: the box keeps showing the old one
        return;
    }
    showDrive(root);
    if (!m_dirList || mountRootOf(m_dirList->directory()) == root)
        return;
    m_dirList->setDirectory(m_dirList->currentDirOfDrive(root));
    if (mountRootOf(m_dirList->directory()) != root)
        m_dirList->setDirectory(root); // the directory last shown there is gone
    // A mount that cannot be entered leaves the tree where it was; the box follows the tree.
    showDrive(mountRootOf(m_dirList->directory()));
}

void DriveComboBox::refreshDrives()
{
    QStringList roots;
    for (const QStorageInfo &volume : QStorageInfo::mountedVolumes()) {
        if (volume.isValid() && volume.isReady())
            roots.append(volume.rootPath());
    }
    roots.sort();
    roots.removeDuplicates();
    const QSignalBlocker blocker(this);
    clear();
    for (const QString &root : std::as_const(roots))
        addItem(root, root);
    setCurrentIndex(findData(m_selectedRoot));
}

void DriveComboBox::showDrive(const QString &root)
{
    m_selectedRoot = root;
    if (findData(root) < 0)
        refreshDrives();
    const QSignalBlocker blocker(this);
    setCurrentIndex(findData(root));
}

// ---------------------------------------------------------------------------------------------
// DirectoryListBox

DirectoryListBox::DirectoryListBox(QWidget *parent)
    : QListWidget(parent)
    , m_directory(QDir::currentPath())
{
    setUniformItemSizes(true);
    setItemDelegate(new TreeIndentDelegate(this));
    m_lastDirOfDrive.insert(mountRootOf(m_directory), m_directory);
    rebuild();
}

void DirectoryListBox::setDirLabel(QLabel *label)
{
    m_label = label;
    updateLabel();
}

void DirectoryListBox::setFileList(FileListBox *fileList)
{
    m_fileList = fileList;
    if (fileList)
        fileList->setDirectory(m_directory);
}

void DirectoryListBox::setDriveCombo(DriveComboBox *drives)
{
    m_drives = drives;
    if (!drives)
        return;
    if (drives->m_dirList != this)
        drives->setDirList(this);
    drives->showDrive(mountRootOf(m_directory));
}

QString DirectoryListBox::directory() const
{
    return m_directory;
}

void DirectoryListBox::setDirectory(const QString &path)
{
    if (path.isEmpty() || path == m_directory)
        return;
    // ".." and "." are resolved as the path reads, so that ".." after entering a linked directory
    // leads back to where the link stands, as the path shown in the label says.
    const QString target = resolvedPath(m_directory, path);
    if (!QDir::setCurrent(target))
        return; // cannot be entered: everything stays, nothing is reported
    const QString previous = m_directory;
    m_directory = target;
    const QString mountRoot = mountRootOf(m_directory);
    m_lastDirOfDrive.insert(mountRoot, m_directory);
    rebuild();
    if (m_fileList)
        m_fileList->setDirectory(m_directory);
    updateLabel();
    if (m_drives)
        m_drives->showDrive(mountRoot);
    if (m_directory != previous)
        emit directoryChanged(m_directory);
}

QString DirectoryListBox::currentDirOfDrive(const QString &root) const
{
    return m_lastDirOfDrive.value(root, root);
}

void DirectoryListBox::updateLabel()
{
    if (m_label)
        m_label->setText(ShortenPath(m_directory, width(), m_label->fontMetrics()));
}

void DirectoryListBox::keyPressEvent(QKeyEvent *event)
{
    if ((event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter) && currentItem()) {
        event->accept();
        openItem(currentItem());
        return;
    }
    QListWidget::keyPressEvent(event);
}

void DirectoryListBox::mouseDoubleClickEvent(QMouseEvent *event)
{
    if (event->button() == Qt::LeftButton) {
        if (const QListWidgetItem *item = itemAt(event->position().toPoint())) {
            event->accept();
            openItem(item);
            return;
        }
    }
    QListWidget::mouseDoubleClickEvent(event);
}

void DirectoryListBox::resizeEvent(QResizeEvent *event)
{
    QListWidget::resizeEvent(event);
    updateLabel();
}

void DirectoryListBox::openItem(const QListWidgetItem *item)
{
    // Copied first: moving rebuilds the tree and deletes the item.
    const QString path = item->data(PathRole).toString();
    setDirectory(path);
}

void DirectoryListBox::rebuild()
{
    // The chain from the mount's root down to the directory. A directory reached through a link
    // may not lie below its mount's root as written; its chain then starts at "/".
    QString root = mountRootOf(m_directory);
    const bool below = root == u"/" || m_directory == root || m_directory.startsWith(root + u'/');
    if (root.isEmpty() || !below)
        root = QStringLiteral("/");

    clear();
    auto add = [this](const QString &text, const QString &path, int depth) {
        auto *item = new QListWidgetItem(text, this);
        item->setData(PathRole, path);
        item->setData(DepthRole, depth);
        return item;
    };
    QString path = root;
    int depth = 0;
    QListWidgetItem *current = add(root, root, depth);
    for (const QString &component : m_directory.mid(root.size()).split(u'/', Qt::SkipEmptyParts)) {
        path += (path.endsWith(u'/') ? QString() : QStringLiteral("/")) + component;
        current = add(component, path, ++depth);
    }
    const QString prefix = m_directory.endsWith(u'/') ? m_directory : m_directory + u'/';
    for (const QString &name : subDirectories(m_directory))
        add(name, prefix + name, depth + 1);
    setCurrentItem(current);
}

// ---------------------------------------------------------------------------------------------
// FileListBox

FileListBox::FileListBox(QWidget *parent)
    : QListWidget(parent)
{
    setSelectionMode(QAbstractItemView::ExtendedSelection);
    setUniformItemSizes(true);
}

void FileListBox::setFileType(TFileTypeSet set)
{
    if (set == m_fileType)
        return;
    m_fileType = set;
    readList();
}

void FileListBox::setDirectory(const QString &dir)
{
    if (dir == m_directory)
        return;
    m_directory = dir;
    readList();
}

void FileListBox::refresh()
{
    readList(Reading::Again);
}

void FileListBox::readList(Reading reading)
{
    WaitCursor cursor;
    QStringList texts;
    if (!m_directory.isEmpty()) {
        QDir::setCurrent(m_directory);
        texts = listEntries(m_directory, m_fileType, Mask(m_mask), &cursor);
        std::sort(texts.begin(), texts.end(), lessWithoutCase);
    }
    setUpdatesEnabled(false);
    if (reading == Reading::Again && changeItems(texts)) {
        // As the list is after it was filled anew: nothing selected, no current entry.
        clearSelection();
        selectionModel()->clearCurrentIndex();
    } else {
        clear();
        addItems(texts);
    }
    setUpdatesEnabled(true);
}

// The same directory read again mostly differs by a few entries (files arriving during a copy):
// those are inserted and removed, and the items that stay are kept, rather than the whole list
// being built and laid out anew. False, and nothing changed, when too much differs for that.
bool FileListBox::changeItems(const QStringList &texts)
{
    constexpr int kMostSteps = 32;
    struct Step
    {
        int row;
        qsizetype text; // -1: the item at row goes
    };
    QList<Step> steps;
    const int rows = count();
    int row = 0;
    qsizetype next = 0;
    while (row < rows || next < texts.size()) {
        if (steps.size() > kMostSteps)
            return false;
        if (row < rows && next < texts.size() && item(row)->text() == texts[next]) {
            ++row;
            ++next;
        } else if (row < rows && (next == texts.size() || lessWithoutCase(item(row)->text(), texts[next]))) {
            steps.append({row++, -1});
        } else {
            steps.append({row, next++});
        }
    }
    // Back to front, so that each step's row still counts from the list as it was.
    for (auto step = steps.crbegin(); step != steps.crend(); ++step) {
        if (step->text < 0)
            delete takeItem(step->row);
        else
            insertItem(step->row, texts[step->text]);
    }
    return true;
}

QStringList FileListEntries(const QString &dir, TFileTypeSet set, const QString &mask)
{
    QStringList texts = listEntries(dir, set, Mask(mask), nullptr);
    std::sort(texts.begin(), texts.end(), lessWithoutCase);
    return texts;
}

QString LocalPath(const QString &dir, const QString &name)
{
    return dir + QDir::separator() + name;
}
