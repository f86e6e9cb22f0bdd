#include "platform/files/localpane.h"

#include "platform/files/localtree.h"

#include <QApplication>
#include <QDir>
#include <QFontMetrics>
#include <QKeyEvent>
#include <QLabel>
#include <QMouseEvent>
#include <QSignalBlocker>
#include <QStorageInfo>
#include <QStyledItemDelegate>

#include <algorithm>

namespace {

// The root path of the mount a path lies on ("the drive of a path").
QString mountRootOf(const QString &path)
{
    return QStorageInfo(path).rootPath();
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

// The entry texts of a directory under a file-type set and a mask, unsorted: "[name]" for a
// directory ("[.]" and "[..]" included), the name for a file.
QStringList listEntries(const QString &dir, TFileTypeSet set, const QString &mask, WaitCursor *cursor)
{
    LocalTreeRules rules;
    rules.fileTypes = set;
    rules.dotEntries = true;
    rules.mask = mask;
    QStringList texts;
    readLocalTree(dir, rules, [&](const LocalEntry &entry) {
        texts.append(entry.isDir ? u'[' + entry.name + u']' : entry.name);
        if (texts.size() == 100 && cursor)
            cursor->engage();
    });
    return texts;
}

// Names of the sub-directories the tree shows: hidden and system ones left out.
QStringList subDirectories(const QString &dir)
{
    LocalTreeRules rules;
    rules.fileTypes = {ftDirectory};
    QStringList names;
    readLocalTree(dir, rules, [&](const LocalEntry &entry) { names.append(entry.name); });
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
        texts = listEntries(m_directory, m_fileType, m_mask, &cursor);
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
    QStringList texts = listEntries(dir, set, mask, nullptr);
    std::sort(texts.begin(), texts.end(), lessWithoutCase);
    return texts;
}
