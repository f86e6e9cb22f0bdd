#pragma once

#include "platform/files/localtree.h"

#include <QComboBox>
#include <QHash>
#include <QListWidget>
#include <QPointer>
#include <QString>

class QLabel;
class QFontMetrics;
class QKeyEvent;
class QMouseEvent;
class QResizeEvent;

class DirectoryListBox;
class FileListBox;

// The entries the file list shows for a directory under a file-type set and a mask: "[.]",
// "[..]" and "[name]" for directories, the name for a file, sorted without regard to case
// (readLocalTree, one level); none when the directory cannot be read. Safe on any thread: a
// tree walk reads them on its own.
QStringList FileListEntries(const QString &dir, TFileTypeSet set, const QString &mask = QStringLiteral("*.*"));

// Shortens a path to fit maxWidth pixels in the given font: "/home/me/web/site" becomes
// "/.../me/web/site", "/.../web/site", "/.../site", ".../site" and "site" as needed.
QString ShortenPath(const QString &path, int maxWidth, const QFontMetrics &metrics);

// The drive box: the mounted file systems, by their root path.
class DriveComboBox : public QComboBox
{
    Q_OBJECT
public:
    explicit DriveComboBox(QWidget *parent = nullptr);
    void setDirList(DirectoryListBox *dirList);
    QString drive() const; // root path of the selected mount
    // Selects the mount with this root path; when the tree's directory lies on another mount,
    // the tree moves to the current directory of that mount (the one it last showed there, else
    // its root). Selecting the drive already selected does nothing.
    void setDrive(const QString &root);
    // Re-reads the list of mounts.
    void refreshDrives();

private:
    friend class DirectoryListBox;
    // Shows the mount as selected without moving the tree.
    void showDrive(const QString &root);

    QPointer<DirectoryListBox> m_dirList;
    QString m_selectedRoot;
};

// The directory tree: the path from the mount's root down to the local directory, then the
// local directory's sub-directories (hidden and system ones left out). Double click or Enter on
// an entry moves there. Holds the local directory, which is also the process's current
// directory.
class DirectoryListBox : public QListWidget
{
    Q_OBJECT
public:
    explicit DirectoryListBox(QWidget *parent = nullptr);
    void setDirLabel(QLabel *label);
    void setFileList(FileListBox *fileList);
    void setDriveCombo(DriveComboBox *drives);

    QString directory() const;
    // ChangeLocalDir: an empty path or the current directory itself changes nothing; otherwise
    // the path is resolved against the current directory (".." as the path reads, so that it
    // leads back out of a linked directory); a path that cannot be entered leaves everything as
    // it was, without a message. Then the tree is rebuilt, the file list follows, the label is
    // made again with ShortenPath and the process's current directory is the new directory.
    void setDirectory(const QString &path);
    // The directory last shown on the mount with this root ("current directory of a drive").
    QString currentDirOfDrive(const QString &root) const;
    // Makes the label's caption again (after a resize of the tree).
    void updateLabel();

signals:
    void directoryChanged(const QString &directory);

protected:
    void keyPressEvent(QKeyEvent *event) override;
    void mouseDoubleClickEvent(QMouseEvent *event) override;
    void resizeEvent(QResizeEvent *event) override;

private:
    friend class DriveComboBox;
    void rebuild();
    void openItem(const QListWidgetItem *item);

    QPointer<QLabel> m_label;
    QPointer<FileListBox> m_fileList;
    QPointer<DriveComboBox> m_drives;
    QString m_directory;
    QHash<QString, QString> m_lastDirOfDrive;
};

// The file list: the entries of the local directory under the file-type set and the mask "*.*",
// a sub-directory as "[" + name + "]", a file by its name, sorted without regard to case.
// Hidden and system entries are never listed. Several entries can be selected.
class FileListBox : public QListWidget
{
    Q_OBJECT
public:
    explicit FileListBox(QWidget *parent = nullptr);

    TFileTypeSet fileType() const { return m_fileType; }
    // Reads the list again only when the set differs from the old one.
    void setFileType(TFileTypeSet set);
    QString mask() const { return m_mask; }

    QString directory() const { return m_directory; }
    // Takes over a directory; reads the list again when it differs (with regard to case, as the
    // file system tells names apart).
    void setDirectory(const QString &dir);
    // RefreshFileList: reads the list again from the directory with the current set and mask.
    void refresh();

    QString entry(int position) const { return item(position)->text(); }
    bool isEntrySelected(int position) const { return item(position)->isSelected(); }

private:
    enum class Reading { Anew, Again };
    void readList(Reading reading = Reading::Anew);
    bool changeItems(const QStringList &texts);

    TFileTypeSet m_fileType{ftArchive};
    QString m_mask = QStringLiteral("*.*");
    QString m_directory;
};
