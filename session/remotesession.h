#pragma once

#include "session/entrylines.h"
#include "session/listedentries.h"
#include "platform/error.h"
#include "platform/files/fileattributes.h"
#include "platform/remote/connectionsettings.h"
#include "platform/remote/remoteentry.h"

#include <QByteArray>
#include <QList>
#include <QString>
#include <QStringList>

#include <functional>
#include <optional>

class RemoteClient;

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
    // "Upload Dir" has sent this file, which was `before` when its transfer began; true when
    // the file list no longer shows it (its archive mark was cleared and only marked files are
    // listed).
    virtual bool sent(const QString &path, const LocalIdentity &before) = 0;
    // "alles kopieren" has written this file, or failed to.
    virtual void received(const QString &path) = 0;
};

// The remote session: the client (FTP or SFTP), the current remote directory as the server's bytes, the
// entries of the last listing with their raw names, and the command sequences on them: showing
// a directory, the commands on single entries and the three tree walks. It lives on the
// session's thread for the whole connection and knows no widget. Its jobs name entries by the
// bytes the list sends for them; the window hands it, with each job, the entries its list shows
// (setShown: values, in its order, with its captions as edited), and shows what it reports
// through `changed`.
//
// Every sequence is the one the window has always sent (but for the file's entry that an
// "Upload Dir" over SFTP reads after each store in place of the whole directory); names go back
// to the server as the bytes it listed them with.
//
// A connection lost during a transfer or a walk (the control connection broken, or a transfer
// cut short by its data connection) is taken up again once per job, when the session knows how
// it connected (setConnectionSettings): it logs in again with those settings, goes back to the
// directory the step began in and goes on where it stopped, a walk with the entry it was on.
// What a loss is, the new login and the byte a transfer goes on from are the take-up rule's
// (platform/remote/takeup.h): a download goes on from what it had written, when the connection
// offers RestartFromByte, an upload from what the server holds, when that can be this upload's
// (the server had given the store its go), is less than the whole file, and the local file has not
// changed since the upload began; else either starts over. A resumed file is checked by its
// size at the end. A second loss in the same job, or a login that fails, ends it with the
// loss's error. Without a loss every sequence goes out as before.
//
// While a walk runs on a connection that offers it (RemoteClient::Capability::CommandsTogether),
// commands whose replies do not decide what is sent next go out together; the commands, their
// order and their arguments stay the same. A server that mishandles that loses its connection, which is taken up as any lost one,
// and the step goes again one command at a time.
class RemoteSession
{
public:
    explicit RemoteSession(RemoteClient *client);

    // The client the session speaks through from now on (the window's FTP or SFTP client, by
    // the profile it connects); set between jobs only.
    void setClient(RemoteClient *client);

    // How the session connected: what a lost connection is logged in again with. Without it a
    // lost connection ends the job.
    void setConnectionSettings(const ConnectionSettings &settings);
    // A job begins: it may take up a lost connection once.
    void beginJob();
    // Logs in again with the settings the session connected with (the certificate or host key
    // it accepted then, and no question) and goes to `dir` on the server; throws the login's or
    // the directory's error. What a lost connection is taken up with, and a connection the
    // server closed while the session was idle.
    void logInAgain(const QByteArray &dir);

    RemoteClient *client() const { return m_client; }

    // The current remote directory as the server named it when asked where it stands.
    QByteArray currentDir() const { return m_currentDir; }
    // Where the next listing starts from before any reply ("/" at start and after a disconnect,
    // or a profile's start directory).
    void setCurrentDir(const QByteArray &dir);
    // The entries of the last listing, in the server's order.
    RemoteListing listing() const { return m_listing; }
    // After a disconnect: directory "/", no entries.
    void clear();

    // The entries of the current directory as the window's list shows them: in its order and
    // with its captions as edited in place. A walk of the current directory reads these; every
    // listing a job reads replaces them, in the same order.
    void setShown(const ListedEntries &shown);
    // The entries the sequences read.
    const ListedEntries &entries() const;

    // Into `path` and where the server then stands (RemoteClient::enterDirectory, which is the
    // current directory from then on), and its listing (the entries).
    void changeDir(const QByteArray &path);
    // Where the server stands, then changeDir to it (RemoteClient::enterServerDirectory): the
    // list shows the server's state after a command.
    void showServerState();

    // Single entries. download: readyTransfer with the name (its size), then get() into
    // localPath. Where that replaces a local file (not when it goes on from its end), get()
    // writes a temporary file beside it (partName), which takes its place, with its permissions,
    // only once it is whole: as long as the size told, or at the transfer's normal end where none
    // was told. A failure or a cancel
    // removes the temporary file and leaves the old one as it was; a loss taken up goes on in
    // the temporary file. A cancelled download into a new name keeps what came ("Teilweise
    // heruntergeladen: <path> (<n> Bytes)."); a cancelled transfer, download or upload, notes
    // "Übertragung abgebrochen.". store: readyTransfer, put() of a local file under name, then
    // showServerState(); within a walk, over a client that tells
    // one entry alone (RemoteClient::listEntry, SFTP) once a listing has shown the line its
    // server's listing would give it (EntryLineForm), that entry takes the file's place in the
    // listing instead, and the directory is not read again. A file of that name the new listing
    // shows with another size than the bytes sent fails with "Die Datei <name> hat auf dem
    // Server <n> Bytes, gesendet wurden <m> Bytes.". remove: removeDir() or deleteFile(), then
    // showServerState(). rename: rename(), then showServerState(). makeDir: makeDir(), then
    // changeDir to the current directory.
    // True when the file came whole (not cancelled, not declined at the question).
    bool download(const QByteArray &name, const QString &localPath);
    void store(const QString &localPath, const QByteArray &name);
    void remove(const QByteArray &name, bool isDir);
    void rename(const QByteArray &from, const QByteArray &to);
    void makeDir(const QByteArray &name);

    // "Upload Dir": the tree below localDir into the current remote directory. Every file goes
    // out as store() sends it; a directory the list shows is entered by its listed bytes, any
    // other is made first (makeDir, its local name as UTF-8).
    void uploadTree(const QString &localDir, LocalSide &local);
    // "alles kopieren" of the directory `dir` of the current directory (the bytes the list sends
    // for it) into a new directory of its name below localDir, or (an empty `dir`) of the current
    // remote directory into localDir itself.
    void downloadTree(const QByteArray &dir, const QString &localDir, LocalSide &local);
    // "alles löschen" of the directory `dir` of the current directory, or (an empty `dir`) of
    // everything in the current remote directory, which stays. Downloads and deletes go down 100
    // directory levels at the most.
    void deleteTree(const QByteArray &dir);

    // Asked between the steps of a walk: true ends the walk where it stands (the window has
    // closed).
    std::function<bool()> stopRequested;
    // The size the server told, before the download starts (the progress bar's maximum).
    std::function<void(qint64)> expectSize;
    // Where the session stands: the directory and the entries of its listing. Told on the
    // session's thread whenever either changes (the listing is empty while the server sends
    // it).
    struct State
    {
        QByteArray dir;
        RemoteListing listing;
    };
    std::function<void(const State &)> changed;
    // A line for the protocol log and the status line, in the program's voice.
    std::function<void(const QString &)> note;
    // The lost connection is logged in again: connected, and whether over TLS.
    std::function<void(bool encrypted)> reconnected;
    // Asked between the size and the transfer when a download would replace a local file that is
    // shorter than the server's: Resume goes on from its end (the file is then checked by size at
    // the end), Replace downloads it whole, Cancel ends the download with nothing retrieved.
    // Not asked while a walk runs, nor without it.
    enum class Existing { Resume, Replace, Cancel };
    std::function<Existing(const QString &localPath, qint64 localSize, qint64 serverSize)> askExisting;

private:
    bool stopped() const { return stopRequested && stopRequested(); }
    void tellChanged();
    void uploadInto(const QString &dir, LocalSide &local);
    void downloadInto(const QString &dir, LocalSide &local);
    // "alles kopieren" of one directory: `name` as its local name.
    void downloadDir(const QByteArray &remote, const QString &name, const QString &localDir, LocalSide &local);
    void deleteHere(const QByteArray &dir, const QString &name, bool removeDir);
    // A walk runs and the connection takes commands together.
    bool together() const;
    // The listing of the directory just entered: its entries become the listing.
    void listCurrentDir();
    // Deletes the file (or removes the directory) `name` of the current directory, then
    // showServerState(). A refusal ends it with the error, unless the step goes `again` after a
    // lost connection: then it comes back (none when accepted) for the listing to judge.
    std::optional<AppError> removeThenShowServerState(const QByteArray &name, bool isDir, bool again);

    // Runs one step of a job. When the connection is lost in it and the job may still take it
    // up, the session logs in again, goes back to the directory the step began in, and runs the
    // step again with `again` true; otherwise the loss ends the job. `transfer`: the step says
    // itself from which byte it goes on; any other step is noted with its directory.
    void resumable(const std::function<void(bool again)> &step, bool transfer = false);
    // Takes up a lost connection: false when it cannot (no settings, taken up once already in
    // this job, the walk stopped), and the error stands.
    bool takeUp(const QByteArray &dir);
    // Whether the connection offers RestartFromByte; asked once per connection, and only when a
    // transfer is to be taken up.
    bool restartsStreams();
    void transferTakenUp(const QByteArray &name, qint64 from);
    // The entry of a file just stored, asked for alone, into the listing in place of the one
    // of that name or added to it, and told; false (with nothing asked) when its line cannot be
    // made that way.
    bool showStoredEntry(const QByteArray &name);
    void checkStored(const QByteArray &name, qint64 sent);

    RemoteClient *m_client;
    QByteArray m_currentDir = QByteArrayLiteral("/");
    RemoteListing m_listing;
    // How the server writes its listing's lines, learnt from every listing of this connection.
    EntryLineForm m_lineForm;
    // The entries the sequences read, made from the newest listing in the list's order when a
    // sequence first asks for an entry (most listings of an upload are never read by the walk
    // itself).
    mutable ListedEntries m_entries;
    mutable bool m_entriesStale = false;
    int m_walkDepth = 0; // directory levels the running walk is down
    bool m_walking = false;

    std::optional<ConnectionSettings> m_settings;
    int m_takeUpsLeft = 1;            // lost connections the running job may still take up
    std::optional<bool> m_restStream; // the connection's answer to restartsStreams()
    bool m_transferCancelled = false; // the running step's transfer ended by the user's cancel
};
