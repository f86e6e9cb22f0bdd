#pragma once

#include "app/remotelistmodel.h"
#include "app/remotelistview.h"
#include "session/remotesession.h"
#include "session/sessioncontroller.h"
#include "session/sessionreports.h"
#include "session/threadinbox.h"
#include "platform/remote/connectionsettings.h"
#include "platform/error.h"
#include "platform/files/localpane.h"
#include "platform/ui/linelistbox.h"
#include "platform/ui/protocollog.h"
#include "platform/remote/remoteclient.h"
#include "sync/syncrecord.h"

#include <QHash>
#include <QList>
#include <QMainWindow>
#include <QString>

#include <atomic>
#include <chrono>
#include <functional>

class FramePacer;
class ProfileComboBox;
class TrafficLogger;
class QAbstractButton;
class QAction;
class QButtonGroup;
class QCheckBox;
class QCloseEvent;
class QGroupBox;
class QKeyEvent;
class QLabel;
class QLineEdit;
class QListWidget;
class QMenu;
class QMenuBar;
class QProgressBar;
class QPushButton;
class QSplitter;
class QSplitterHandle;
class QStatusBar;

// A second line for the error box of a failed connect, made by the window from the server's
// words (the error's text) and the connection's settings: for a plain FTP login that the server
// refused for want of encryption, where to switch it on. Empty when there is nothing to add.
QString ConnectErrorHint(const ConnectionSettings &settings, const AppError &error);

// The main window: the local pane on the left, the server's directory on the right, the command
// column, the protocol log and the status line. Its layout is restored from Quarn.ini when it is
// created and saved when it closes.
//
// The window is split over several files by concern: Unit1.cpp (construction, layout, create and
// close, command enabling), Unit1_local.cpp (local pane), Unit1_remote.cpp (session, listing,
// entry commands, protocol log, transfer progress), Unit1_transfers.cpp (uploads, recursive
// download and delete), Unit1_tools.cpp (profiles and the side dialogs).
class TForm1 : public QMainWindow
{
    Q_OBJECT
public:
    explicit TForm1(QWidget *parent = nullptr);
    ~TForm1() override;

    // ---- Menus -------------------------------------------------------------------------------
    QMenuBar *MainMenu1 = nullptr;
    QMenu *Datei1 = nullptr;     // "Datei"
    QMenu *Aktionen1 = nullptr;  // "Aktionen"
    QMenu *Info1 = nullptr;      // "Info"
    QAction *Sperrliste1 = nullptr;
    QAction *Verwalten1 = nullptr;
    QAction *N1 = nullptr;
    QAction *beenden1 = nullptr;
    QAction *allesLschen2 = nullptr;
    QAction *alleskopieren2 = nullptr;
    QAction *N2 = nullptr;
    // The main menu's two sync entries, spelled as the program has always spelled them; the
    // context menu's twins below run the same handlers.
    QAction *synkronisierenmitWEB1 = nullptr;
    QAction *ssnkronisierenmitLW1 = nullptr;
    QAction *Hilfe1 = nullptr;

    // The context menu of the remote list.
    QMenu *PopupMenu1 = nullptr;
    QAction *alleslschen1 = nullptr;
    QAction *alleskopieren1 = nullptr;
    QAction *N3 = nullptr;
    QAction *synchronisierenmitWEB1 = nullptr;
    QAction *synchronisierenmitLW1 = nullptr;

    // ---- Areas and splitters -----------------------------------------------------------------
    // ClientArea stacks the main area over the protocol log; Panel2, Panel3, Panel4, Panel5 and
    // Panel7 are splitters too, so that the bars between their parts can be dragged. The
    // SplitterN members are the draggable bars.
    QSplitter *ClientArea = nullptr;
    QSplitter *Panel2 = nullptr; // main area: Panel5 | Panel4 | Panel3
    QSplitter *Panel3 = nullptr; // remote area: Panel7 | Panel8
    QSplitter *Panel4 = nullptr; // file column: FileListBox1 over Panel10
    QSplitter *Panel5 = nullptr; // directory column: DirectoryListBox1 over Panel11
    QWidget *Panel6 = nullptr;   // login strip
    QSplitter *Panel7 = nullptr; // Panel6 over ListView1 over Panel9
    QWidget *Panel8 = nullptr;   // command column
    QWidget *Panel9 = nullptr;   // strip under the remote list
    QWidget *Panel10 = nullptr;  // strip under the file list
    QWidget *Panel11 = nullptr;  // strip under the directory tree
    QSplitterHandle *Splitter1 = nullptr; // main area | protocol log
    QSplitterHandle *Splitter2 = nullptr; // local pane | remote area
    QSplitterHandle *Splitter3 = nullptr; // directory column | file column
    QSplitterHandle *Splitter4 = nullptr; // login strip | remote list
    QSplitterHandle *Splitter5 = nullptr; // remote list | command column
    QSplitterHandle *Splitter6 = nullptr; // remote list | Panel9
    QSplitterHandle *Splitter7 = nullptr; // file list | Panel10
    QSplitterHandle *Splitter8 = nullptr; // directory tree | Panel11

    // ---- Local pane --------------------------------------------------------------------------
    DriveComboBox *DriveComboBox1 = nullptr;
    DirectoryListBox *DirectoryListBox1 = nullptr;
    FileListBox *FileListBox1 = nullptr;
    QLabel *Label1 = nullptr; // the local directory, shortened to the tree's width
    QGroupBox *RadioGroup1 = nullptr; // "Auswahl"
    QButtonGroup *RadioGroup1Items = nullptr; // id 0 "alle", id 1 "archiv"
    QCheckBox *CheckBox1 = nullptr; // "Archivbyte zurücksetzen"
    QPushButton *Button1 = nullptr; // "Upload Dir"
    QPushButton *Button2 = nullptr; // "Upload Datei"

    // ---- Login strip -------------------------------------------------------------------------
    ProfileComboBox *ComboBox1 = nullptr;
    QLabel *Label2 = nullptr; // "Host"
    QLineEdit *Edit1 = nullptr;
    QLabel *Label3 = nullptr; // "Name"
    QLineEdit *Edit2 = nullptr;
    QLabel *Label4 = nullptr; // "Passwort"
    QLineEdit *Edit3 = nullptr;
    QPushButton *Button11 = nullptr; // "abbrechen"

    // ---- Remote side -------------------------------------------------------------------------
    RemoteListView *ListView1 = nullptr; // remote entries over RemoteEntries, sorted by caption
    LineListBox *ListBox2 = nullptr;  // raw lines of the last listing, never shown
    QCheckBox *CheckBox3 = nullptr;   // "Protokoll"
    QCheckBox *CheckBox2 = nullptr;   // "Passivmodus"
    QLabel *Label5 = nullptr;         // "Webordner:"
    QLabel *Label6 = nullptr;         // the current remote directory

    // ---- Command column, in column order (the order EnableCommands relies on) ----------------
    QPushButton *Button10 = nullptr; // "beenden"
    QPushButton *Button3 = nullptr;  // "Download" / "CD"
    QPushButton *Button4 = nullptr;  // "&Löschen"
    QPushButton *Button5 = nullptr;  // "umbenennen"
    QPushButton *Button7 = nullptr;  // "neuer Ordner"
    QPushButton *Button8 = nullptr;  // "Ordner zurück"
    QPushButton *Button12 = nullptr; // "syncron"
    QPushButton *Button9 = nullptr;  // "Verbinden" / "Trennen"

    // ---- Bottom ------------------------------------------------------------------------------
    ProtocolLog *ListBox1 = nullptr; // protocol log
    QStatusBar *StatusBar1 = nullptr;
    QProgressBar *ProgressBar1 = nullptr; // over status panel 0
    // At the status bar's right end: whether the session is encrypted, while connected.
    QLineEdit *EncryptionLabel = nullptr;

    // ---- Components --------------------------------------------------------------------------
    // The clients and the session on them are the session controller's and live on its
    // thread (see RunJob): a job's body calls them there; the window itself only asks the
    // controller. IdFTP1 is the FTP client, IdSFTP1 the SFTP one, for a profile that speaks
    // SFTP; the session speaks through the one the profile asked for at its connect.
    RemoteClient *IdFTP1() const;
    RemoteClient *IdSFTP1() const;
    TrafficLogger *IdLogDebug1 = nullptr;
    // Paces the window's repaints while a job runs; its idle time-out bounds a job's frames.
    FramePacer *IdAntiFreeze1 = nullptr;
    // The remote session, for a job's body (`Session->changeDir(path)`): the current remote
    // directory, the listing's entries and the walks. It gives the session on the session's
    // thread only.
    class SessionOnItsThread
    {
    public:
        explicit SessionOnItsThread(const TForm1 *form) : m_form(form) {}
        RemoteSession *operator->() const;

    private:
        const TForm1 *m_form;
    };
    const SessionOnItsThread Session{this};
    // The entries the remote list shows: the newest listing the session reported.
    RemoteListModel *RemoteEntries = nullptr;

    // ---- Transfer state ----------------------------------------------------------------------
    // Set by "abbrechen" on the window's thread, taken at the next work event on the session's
    // thread.
    std::atomic<bool> FCancelRequested = false;
    bool FTransferring = false;
    qint64 FExpectedSize = 0;
    // The last computed transfer speed in KB/s; 0 at start and at every work begin and work end.
    // The window's own, read and written on its thread only.
    double FLastSpeed = 0;
    // Milliseconds on a steady clock, which setting the system's clock does not move: the speed
    // is measured on it. Tests give a clock of their own.
    std::function<qint64()> TransferClock = [] {
        return qint64(std::chrono::duration_cast<std::chrono::milliseconds>(
                          std::chrono::steady_clock::now().time_since_epoch())
                          .count());
    };
    qint64 FTransferStart = 0; // TransferClock's reading at work begin

    // ---- Shell -------------------------------------------------------------------------------
    void FormCreate();
    // Saves the layout; throws AppError when the settings file refuses a write.
    void FormClose();
    void Button10Click();
    void beenden1Click();

    // Remote commands on (true) or off (false) for one remote operation. Operations nest: every
    // EnableCommands(false) must be matched by an EnableCommands(true), also when the operation
    // fails, and the commands come back only when the outermost operation ends.
    void EnableCommands(bool enable);
    // Sets the commands outright, outside any operation (window creation, disconnect, the end of
    // a connect). Operations still running when it is called no longer count: their closing
    // EnableCommands(true) calls change nothing.
    void SetCommandsState(bool enable);
    // True while a remote operation runs; handlers that start one do nothing then.
    bool RemoteOperationRunning() const;
    // A dialog "Abgleich" starts (true) or ends (false) its work on the server: the remote
    // commands are off meanwhile, as for any remote operation.
    void SyncBusyChanged(bool busy);
    // True while a dialog "Abgleich" works on the server.
    bool SyncBusy() const { return m_syncsBusy > 0; }
    // A sync run has ended, however: the local list and the remote list of the current
    // directory are read again, the remote one as a job of the window's (when connected and no
    // other operation runs).
    void SyncFinished();
    // Why the dialog `asking` may not compare or start now, in the words it shows: another
    // dialog "Abgleich" works, or the window's own remote operation runs. Empty when it may:
    // one sync or walk at a time per session.
    QString SyncRefusal(const QObject *asking) const;
    // The enabled state of the remote commands as EnableCommands left it.
    bool CommandsEnabled() const { return m_commandsEnabled; }

    void PopupMenu1Popup();
    void ListView1Change();

    // Text of status panel 1, the only panel the program writes text into.
    void setStatusText(const QString &text);
    // Adds a line at the end of the protocol log and selects it, which scrolls it into view
    // (within a frame; see ProtocolLog).
    void AddLogLine(const QString &text);
    QString statusText() const;

    // Sets a button's caption and keeps its accessible name in step (without the "&" marker).
    static void SetCaption(QAbstractButton *button, const QString &caption);

    // The row of the selected entry of the remote list, -1 when none is.
    int SelectedEntry() const;

    // One remote operation, held for its whole run, however it ends. Closing the window waits
    // for every operation to unwind, and the protocol log shows its last line when it ends.
    // Commands off (the default): the remote commands are off from its start until it ends;
    // operations nest, and the commands come back when the outermost one ends
    // (EnableCommands). Connecting and disconnecting wait on the network with the commands as
    // they are (SetCommandsState sets them outright at their end).
    class RemoteOperation
    {
    public:
        enum Commands { CommandsOff, CommandsAsTheyAre };
        explicit RemoteOperation(TForm1 *form, Commands commands = CommandsOff);
        ~RemoteOperation();
        RemoteOperation(const RemoteOperation &) = delete;
        RemoteOperation &operator=(const RemoteOperation &) = delete;

    private:
        TForm1 *m_form;
        Commands m_commands;
    };

    // ---- Closing while an operation runs -----------------------------------------------------
    // True once the window has been closed: running operations should stop and show nothing.
    bool ClosePending() const { return m_closePending; }
    // Runs a command's body. A command that the closing of the window cut short ends with the
    // error of the closed connection; once the window has closed, that error is shown to no one.
    template <typename Body>
    void UnlessClosed(Body &&body) const
    {
        try {
            body();
        } catch (const AppError &) {
            if (!ClosePending())
                throw;
        }
    }
    // Called when the window has closed while an operation runs: stops the session client's
    // running call (FTP or SFTP) so that the operation unwinds.
    void AbortForClose();

    // ---- Local pane (Unit1_local.cpp) --------------------------------------------------------
    void ChangeLocalDir(const QString &path);
    void RefreshFileList();
    QString LocalDir() const;
    TFileTypeSet FileType() const;
    void SetFileType(TFileTypeSet set);
    int RadioGroup1ItemIndex() const; // 0 "alle", 1 "archiv"
    void RadioGroup1Click();

    // ---- Session, listing, entry commands, protocol log, progress (Unit1_remote.cpp) ---------
    void Button9Click();
    void ChangeRemoteDir(const QString &path);
    void ListView1Click();
    void ListView1DblClick();
    void Button4Click();
    void Button5Click();
    void Button7Click();
    void Button8Click();
    // The component's events run inside its own calls: their handlers never throw back into it.
    void IdLogDebug1LogItem(QString &text) noexcept;
    void IdFTP1Status(RemoteStatus kind, const QString &text) noexcept;
    void IdFTP1Disconnected() noexcept;
    void CheckBox3Click();
    void CheckBox2Click();
    void IdFTP1WorkBegin(TWorkMode mode, qint64 workCountMax) noexcept;
    void IdFTP1Work(TWorkMode mode, qint64 workCount) noexcept;
    void IdFTP1WorkEnd(TWorkMode mode) noexcept;
    // Cancels the running transfer, or a connect in progress with its first listing.
    void Button11Click();
    // The bytes to send for a remote name or path that the window shows: the bytes the server
    // sent for it while the text still shows them, otherwise the text as UTF-8.
    QByteArray RemoteName(const QString &text) const;
    // Whether the session is open, as its last report said: connected, or meant to be while
    // the server has closed its connection (the next job logs in again first).
    bool Connected() const { return m_controller->state().open(); }
    // The server closed the session's connection, or it was lost in a job and not taken up.
    bool Dropped() const { return m_controller->state().dropped; }
    bool Encrypted() const { return m_controller->state().encrypted; }
    // Whether the session's last connect chose the SFTP client.
    bool SftpSession() const { return m_controller->state().sftp; }
    // Connects the session and logs in (on the session's thread), and keeps the settings it
    // connected with, with the certificate it accepted.
    void ConnectSession(const ConnectionSettings &settings);
    // How the session connected, captured when its connect succeeded: every further connection
    // of the session (the sync's) uses it, never the login fields, which may show another
    // profile by then.
    const ConnectionSettings &SessionSettings() const { return m_controller->settings(); }
    // The current remote directory as the window shows it, as the server's bytes.
    QByteArray RemoteDir() const { return m_shown.dir; }

    // ---- The session's thread (Unit1_session.cpp) --------------------------------------------
    // Runs a job on the session's thread: `body` calls the session and its client there, and
    // reads nothing of the window's but values made before the job started. The window stays
    // live meanwhile and shows what the job reports once a frame; RunJob returns when the job
    // has ended and everything it reported is shown, with the job's error. The rows of the
    // remote list go to the session with the job, so that a row number means the same there.
    // One job at a time: handlers start one only while no remote operation runs.
    void RunJob(const std::function<void()> &body);
    // A tree walk: a job with a local side that reads local directories on the session's
    // thread under the file list's selection and reports what it reaches.
    void RunWalk(const std::function<void(LocalSide &)> &body);
    // What a transfer of the window's left alike on both sides, by path below the local and the
    // remote directory it worked in, for the sync record.
    void NoteTransfers(const QByteArray &remoteRoot, const QString &localRoot, const QHash<QString, RecordEntry> &entries);
    // True while a job runs, and while a walk does.
    bool JobRunning() const { return m_controller->jobRunning(); }
    bool WalkRunning() const { return m_controller->walkRunning(); }

    // ---- Uploads, recursive download and delete (Unit1_transfers.cpp) ------------------------
    void Button1Click();
    void Button2Click();
    void alleskopieren1Click();
    void alleslschen1Click();
    // Runs the job of a transfer command. When it fails, the status line says so instead of
    // the "Transfer complete." of the last transfer's end; the error goes on.
    void RunTransfer(const std::function<void()> &job);

    // ---- Profiles and side tools (Unit1_tools.cpp) -------------------------------------------
    void ComboBox1Select();
    // A stored profile's name typed out (or left by a deletion) loads it as picking it does.
    void ComboBox1Change();
    void Verwalten1Click();
    // Saves host, user and password under the profile named in the box, for "Verbinden", and
    // lists a new name. A stored profile is written only when the fields were loaded from it.
    void SaveProfileFields(const QString &profile);
    // The profile box lists the profiles of the settings file as they stand now, keeping its text.
    void RefillProfileList();
    void Sperrliste1Click();
    void Hilfe1Click();
    void synchronisierenmitWEB1Click();
    void synchronisierenmitLW1Click();
    // "syncron": the dialog "Abgleich" from the local directory to the server.
    void Button12Click();

signals:
    // The window has closed and no operation runs any more: the program ends now.
    void finished();

protected:
    void closeEvent(QCloseEvent *event) override;
    bool event(QEvent *event) override;
    // Enter that no control took presses the default button, as in a dialog (Unit1_remote.cpp).
    void keyPressEvent(QKeyEvent *event) override;
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    void createControls();
    void fitToFont();
    void bindEvents();
    void setCommandControlsEnabled(bool enable);
    void applyOuterGeometry();
    // Puts "abbrechen" where it can be seen whole (eventFilter, on every resize of the strips).
    void placeCancelButton();
    void followFrame();
    void finishIfIdle();

    // Remote side (Unit1_remote.cpp).
    // Shows a remote directory: the session changes to it, the label and the lists follow.
    void ChangeRemoteDirTo(const QByteArray &path);
    int m_progressShift = 0;        // sizes beyond the bar's range count in units of 2^shift
    int m_logHeight = 65;           // the log's height when "Protokoll" hid it
    // A connect and its first listing run.
    bool Connecting() const { return m_controller->state().connecting; }
    void CancelConnect();
    void ClearRemoteSide();
    // Shows in EncryptionLabel whether the connection is encrypted (nothing while there is none).
    void ShowEncryption();
    // Runs a handler of a component event: its error is shown and goes no further.
    template <typename Body>
    void componentEvent(Body &&body) noexcept;

    // Profiles (Unit1_tools.cpp): profile selections so far; a password lookup that another
    // selection overtook is dropped.
    int m_profileLookups = 0;
    // The profile whose entries the fields were last filled from; empty when none.
    QString m_loadedProfile;


    // The command column's controls in column order.
    QList<QWidget *> m_commandColumn;
    QLabel *m_statusPanel1 = nullptr;
    // Start widths of the two local columns: the design's, or wider where the font needs it.
    int m_directoryColumnWidth = 152;
    int m_fileColumnWidth = 140;
    // The place of "abbrechen" in the login strip: the design's, or further right where the
    // font has pushed the fields there.
    QPoint m_cancelPlace;

    int m_commandDepth = 0;   // operations running since the last outright set
    int m_staleEnables = 0;   // closing enables still owed by operations from before it
    int m_operationFrames = 0;
    int m_syncsBusy = 0;      // dialogs "Abgleich" working on the server, counted in the above
    bool m_commandsEnabled = true;

    // Outer (frame) geometry as restored from the settings; applied again once the window
    // system reports the frame's size.
    QRect m_outerGeometry;
    QMargins m_frameMargins;
    QMargins m_placedWithMargins;
    bool m_placePending = false;
    bool m_placeTimerStarted = false;

    std::atomic<bool> m_closePending = false; // also asked by a walk's thread
    bool m_finished = false;

    // ---- The session's thread (Unit1_session.cpp) --------------------------------------------
    // Shows what the session reported since it was last shown: log lines and statuses, the
    // directories and the remote listing, the transfer's progress, the files received.
    void ShowReports();
    // Called on the window's thread once the running job has ended on the session's.
    void EndJob();
    // Waits for the running job with the window live, showing what it reports once a frame.
    void ShowWhileWaiting(const std::function<bool()> &ended);
    // Answers a question of the session's on the window's thread: the certificate, host key,
    // passphrase or download dialog. A window that has closed asks no one and trusts nothing.
    SessionAnswer AnswerQuestion(const SessionQuestion &question);
    // Asks the session to end the running job's transfer and quit, from a handler nested in the
    // job's wait; the job finds its connection closed.
    void QuitDuringJob();
    // Lets a handler run nested in a job wait until the job has unwound.
    void WaitForJob();
    // "Trennen" while no job runs: the session quits (a connection the server has closed
    // already has nothing left to quit) and is no longer meant to be open.
    void QuitSession();
    // The remote list and the raw lines show where the session stands.
    void ShowRemote(const RemoteSession::State &state);
    // `mayLogIn`: a session whose connection is gone logs in again before the body runs.
    void runJob(const std::function<void()> &body, bool walk, bool mayLogIn = true);
    // Made in the constructor, ended in the destructor.
    void StartSession();
    void StopSession();
    // The session: its thread, clients, jobs, questions and state.
    SessionController *m_controller = nullptr;
    bool m_showing = false; // ShowReports runs
    RemoteSession::State m_shown{QByteArrayLiteral("/"), {}};
    // What the running walk noted, as the reports hand it over with the walk's end.
    SessionReports::WalkNotes m_walkNoted;
};
