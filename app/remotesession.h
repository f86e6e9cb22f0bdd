#pragma once

#include "app/remotelistmodel.h"

#include <QByteArray>
#include <QList>
#include <QString>
#include <QStringList>

#include <functional>

class AppError;
class FtpClient;

// The error of a local directory that a walk cannot list.
AppError LocalDirCannotBeOpened(const QString &path);

// The local side of a walk, as the window has it: what a local directory lists under the
// window's selection, and what the window shows while the walk goes on. The walk keeps the
// local directory it is in itself; the window may show what it likes meanwhile, and a click in
// the local pane never moves the walk.
class LocalSide
{
public:
    virtual ~LocalSide() = default;
    // The entries of a local directory as the file list shows them under the selection in force:
    // "[.]", "[..]", "[name]" for a directory, the name for a file.
    virtual QStringList entries(const QString &dir) = 0;
    // The walk is in this local directory now.
    virtual void entered(const QString &dir) = 0;
    // "Upload Dir" has sent this file; true when the file list no longer shows it (its archive
    // mark was cleared and only marked files are listed).
    virtual bool sent(const QString &path) = 0;
    // "alles kopieren" has written this file, or failed to.
    virtual void received(const QString &path) = 0;
};

// The remote session under the main window: the FTP client, the current remote directory as
// the server's bytes, the entries of the last listing with their raw names, and the command
// sequences on them: showing a directory, the commands on single entries and the three tree
// walks. It knows no widget: the window reads its widgets, calls the session and shows what it
// holds (the model for the remote list, currentDir() for the label).
//
// Every sequence is the one the window has always sent; names go back to the server as the
// bytes it listed them with.
class RemoteSession
{
public:
    explicit RemoteSession(FtpClient *client);

    FtpClient *client() const { return m_client; }
    RemoteListModel *model() { return &m_model; }
    const RemoteListModel *model() const { return &m_model; }

    // The current remote directory as the server sent it in its PWD reply, as the window shows
    // it.
    QByteArray currentDir() const { return m_shown.dir; }
    // Where the next listing starts from before any reply ("/" at start and after a disconnect,
    // or a profile's start directory).
    void setCurrentDir(const QByteArray &dir);
    // The lines of the last listing, as the server sent them and the window shows them.
    QList<QByteArray> listing() const { return m_shown.listing; }
    // After a disconnect: directory "/", no entries.
    void clear();

    // CWD, TYPE A, PWD (its reply is the current directory) and LIST (its lines the entries).
    void changeDir(const QByteArray &path);
    // PWD, then changeDir to the directory it names: the list shows the server's state after a
    // command.
    void showServerState();

    // Single entries. download: TYPE I, SIZE, RETR into localPath. store: TYPE I, STOR of a
    // local file under name, then showServerState(). remove: RMD or DELE, then
    // showServerState(). rename: RNFR, RNTO, then showServerState(). makeDir: MKD, then
    // changeDir to the current directory.
    void download(const QByteArray &name, const QString &localPath);
    void store(const QString &localPath, const QByteArray &name);
    void remove(const QByteArray &name, bool isDir);
    void rename(const QByteArray &from, const QByteArray &to);
    void makeDir(const QByteArray &name);

    // "Upload Dir": the tree below localDir into the current remote directory. Every file goes
    // out as store() sends it; a directory the list shows is entered by its listed bytes, any
    // other is made first (MKD, its local name as UTF-8).
    void uploadTree(const QString &localDir, LocalSide &local);
    // "alles kopieren" of the directory entry `row` of the list into a new directory of that
    // name below localDir, or (row -1) of the current remote directory into localDir itself.
    void downloadTree(int row, const QString &localDir, LocalSide &local);
    // "alles löschen" of the directory entry `row` of the list, or (row -1) of everything in the
    // current remote directory, which stays. Downloads and deletes go down 100 directory levels
    // at the most.
    void deleteTree(int row);

    // Asked between the steps of a walk: true ends the walk where it stands (the window has
    // closed).
    std::function<bool()> stopRequested;
    // The size that SIZE reported, told before RETR starts (the progress bar's maximum).
    std::function<void(qint64)> expectSize;
    // The current directory or the entries have changed: the directory is the new one, the
    // entries are gone while the server sends the listing, and come once it has.
    std::function<void()> changed;

    // A tree walk on a thread of its own. Between beginWalk() and endWalk() the session's
    // sequences run on that thread and read the entries of their own listings, never the
    // model; what they reach goes to `reached` (called on the walk's thread), and the window
    // shows it with show(), as often as it likes: the model and what currentDir() and
    // listing() answer change only there. Both ends are called on the window's thread, while
    // the walk's thread does not run.
    struct State
    {
        QByteArray dir;
        QList<QByteArray> listing;
    };
    void beginWalk();
    void endWalk();
    std::function<void(const State &)> reached;
    void show(const State &state);

    // The plain-name rule for local paths and walks (see IsPlainName), on the row's caption.
    bool isPlainRow(int row) const;
    bool isDirRow(int row) const;
    QString nameOfRow(int row) const;
    // The bytes to send for a row's name: as listed while the caption shows the listed name,
    // the caption's text as UTF-8 once it was edited.
    QByteArray bytesOfRow(int row) const;

private:
    bool stopped() const { return stopRequested && stopRequested(); }
    void tellChanged();
    void uploadInto(const QString &dir, LocalSide &local);
    void downloadInto(const QString &dir, LocalSide &local);
    void deleteHere(const QByteArray &dir, const QString &name, bool removeDir);
    int rowOfDirectory(const QString &name) const;

    FtpClient *m_client;
    RemoteListModel m_model;
    // Where the sequences stand; the window's copy is m_shown.
    QByteArray m_currentDir = QByteArrayLiteral("/");
    QList<QByteArray> m_listing;
    State m_shown{QByteArrayLiteral("/"), {}};
    // The entries the sequences read: the model itself, or during a walk a copy of their own,
    // made from the newest listing when the walk first asks for an entry (most listings of an
    // upload are never read by the walk itself).
    const RemoteListModel &rows() const;
    bool m_walking = false;
    mutable RemoteListModel m_walkRows;
    mutable bool m_walkRowsStale = false;
    int m_walkDepth = 0; // directory levels the running walk is down
};
