// Connect and disconnect, the remote listing, the commands on remote entries, the protocol log and the
// transfer progress.
#include "app/Unit1.h"

#include "app/remotelisting.h"
#include "platform/remote/trafficlogger.h"
#include "platform/settings/inifile.h"
#include "platform/ui/dialogs.h"
#include "platform/ui/profilecombobox.h"

#include <QDir>
#include <QCheckBox>
#include <QHeaderView>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QLocale>
#include <QProgressBar>
#include <QPushButton>
#include <QSplitter>

#include <climits>
#include <optional>
#include <utility>

namespace {

// Runs one step of an operation and then its clean-up, also when the step fails; the step's
// error goes on after the clean-up.
template <typename Body, typename Cleanup>
void withCleanup(Body &&body, Cleanup &&cleanup)
{
    try {
        body();
    } catch (...) {
        cleanup();
        throw;
    }
    cleanup();
}

// The selected entry as a command uses it, taken from the list at once: the list may be refilled
// or cleared while the command waits on the network.
struct SelectedName
{
    bool isDir = false;
    QString text;     // the bare name as the caption shows it
    QByteArray bytes; // the name as it goes to the server
};

std::optional<SelectedName> selectedName(const TForm1 *form)
{
    const int row = form->SelectedEntry();
    if (row < 0)
        return std::nullopt;
    const RemoteListModel &entries = *form->RemoteEntries;
    return SelectedName{entries.isDir(row), entries.name(row), entries.bytes(row)};
}

bool isAscii(const QString &text)
{
    for (QChar c : text)
        if (c.unicode() >= 0x80)
            return false;
    return true;
}

// The status line during a transfer: the average speed so far.
QString speedText(TWorkMode mode, double kilobytesPerSecond)
{
    // "0.00 KB/s": two decimals with the user's decimal separator, no group separators.
    QLocale locale;
    locale.setNumberOptions(locale.numberOptions() | QLocale::OmitGroupSeparator);
    const QString prefix = mode == wmRead ? QStringLiteral("Download speed ") : QStringLiteral("Uploade speed ");
    return prefix + locale.toString(kilobytesPerSecond, 'f', 2) + QStringLiteral(" KB/s");
}

} // namespace

template <typename Body>
void TForm1::componentEvent(Body &&body) noexcept
{
    // The component raises its events from inside its own calls; an error travelling back
    // through its signal would leave it in no known state. The error is shown here and ends
    // the handler only.
    try {
        runHandler(this, body);
    } catch (...) {
    }
}

// ---------------------------------------------------------------------------------------------
// Remote names

QByteArray TForm1::RemoteName(const QString &text) const
{
    // Text that is plain ASCII is the same bytes in every encoding a server name may come in.
    if (isAscii(text))
        return text.toLatin1();
    if (text == Label6->text() && remoteNameToText(m_shown.dir) == text)
        return m_shown.dir;
    // A name of the list shown, by the bytes it was listed in.
    for (int row = 0; row < RemoteEntries->rowCount(); ++row)
        if (RemoteEntries->name(row) == text)
            return RemoteEntries->bytes(row);
    return textToRemoteName(text);
}

// ---------------------------------------------------------------------------------------------
// Connect and disconnect

void TForm1::Button9Click()
{
    // "Trennen" during a connect ends it, whatever the fields show now.
    if (Connecting()) {
        CancelConnect();
        return;
    }
    UnlessClosed([&] {
        LoginFields fields;
        fields.host = Edit1->text();
        fields.profile = ComboBox1->currentText();
        if (fields.host.isEmpty() || fields.profile.isEmpty())
            return;

        // Connecting and disconnecting wait on the network with the commands as they are;
        // closing the window meanwhile waits for this click to unwind.
        const RemoteOperation operation(this, RemoteOperation::CommandsAsTheyAre);

        // Saving the password may wait for the credential store, with window events running: the
        // button is off already so that a second click cannot start another connect meanwhile.
        Button9->setEnabled(false);
        try {
            SaveProfileFields(fields.profile);
        } catch (...) {
            Button9->setEnabled(true);
            throw;
        }
        if (ClosePending())
            return;

        if (Connected()) {
            withCleanup(
                [&] {
                    if (!JobRunning()) {
                        QuitSession();
                        return;
                    }
                    // A job runs (this click is nested in its wait): it is ended from here and
                    // finds its connection closed.
                    QuitDuringJob();
                    WaitForJob();
                },
                [&] { ClearRemoteSide(); });
            return;
        }

        // A host that never greets, or a server that stalls in the first listing, must not hold
        // the window: while the connect runs, "abbrechen" and "Trennen" end it.
        const QString caption = Button9->text();
        const bool wasDefault = Button9->isDefault();
        m_controller->beginConnect();
        Button11->setEnabled(true);
        SetCaption(Button9, QStringLiteral("Trennen"));
        Button9->setDefault(false); // Enter in a field must not end the connect
        Button9->setEnabled(true);
        fields.user = Edit2->text();
        fields.password = Edit3->text();
        fields.passive = CheckBox2->isChecked();
        try {
            withCleanup(
                [&] {
                    const ConnectPlan plan = planConnect(IniFile::settings(), fields,
                                                         [this](const SessionQuestion &question) {
                                                             return AnswerQuestion(question);
                                                         });
                    if (plan.cancelled) {
                        m_controller->cancelConnect();
                        return;
                    }
                    try {
                        m_controller->connectProfile(plan);
                    } catch (const AppError &error) {
                        const QString hint = ConnectErrorHint(plan.settings, error);
                        if (hint.isEmpty())
                            throw;
                        throw AppError(error.text() + QLatin1Char('\n') + hint);
                    }
                    if (ClosePending())
                        return;

                    m_controller->enterStartDir(fields.profile);
                    ChangeRemoteDirTo(RemoteDir());
                    if (ClosePending())
                        return;

                    // Without drive letters the path alone says where the local pane goes.
                    const QString localStart = SessionController::localStartDir(fields.profile);
                    if (!localStart.isEmpty())
                        ChangeLocalDir(localStart);

                    SetCommandsState(true);
                },
                [&] {
                    m_controller->endConnect();
                    Button11->setEnabled(FTransferring);
                    Button9->setEnabled(true);
                    if (m_controller->connectCancelled()) {
                        ClearRemoteSide();
                    } else if (Connected()) {
                        SetCaption(Button9, QStringLiteral("Trennen"));
                        Button9->setDefault(false);
                        ShowEncryption();
                    } else {
                        SetCaption(Button9, caption);
                        Button9->setDefault(wasDefault);
                    }
                });
        } catch (const AppError &) {
            // A connect the user ended is no error.
            if (!m_controller->connectCancelled())
                throw;
        }
    });
}

void TForm1::ConnectSession(const ConnectionSettings &settings)
{
    m_controller->connectSession(settings);
}

void TForm1::CancelConnect()
{
    m_controller->cancelConnect();
}

void TForm1::ClearRemoteSide()
{
    // A job that the disconnect ends unwinds first: the session is its until then.
    WaitForJob();
    RunJob([&] { Session->clear(); });
    SetCommandsState(false);
    SetCaption(Button9, QStringLiteral("Verbinden"));
    Button9->setEnabled(true);
    Button9->setDefault(true);
}

void TForm1::keyPressEvent(QKeyEvent *event)
{
    // After a disconnect "Verbinden" is the default button: Enter connects again with the
    // profile shown. The key arrives here only when the control with the focus did not use it.
    const bool enter = event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter;
    const Qt::KeyboardModifiers modifiers = event->modifiers() & ~Qt::KeypadModifier;
    if (enter && modifiers == Qt::NoModifier && Button9->isDefault() && Button9->isEnabled()
        && Button9->isVisible()) {
        event->accept();
        Button9->click();
        return;
    }
    QMainWindow::keyPressEvent(event);
}

void TForm1::AbortForClose()
{
    // The window is gone: the operation that still waits on the network is stopped, so that
    // it unwinds and the program can end. Its error is shown to no one (ClosePending).
    try {
        QuitDuringJob();
    } catch (const AppError &) {
    }
}

// ---------------------------------------------------------------------------------------------
// The remote directory

void TForm1::ChangeRemoteDir(const QString &path)
{
    ChangeRemoteDirTo(RemoteName(path));
}

void TForm1::ChangeRemoteDirTo(const QByteArray &path)
{
    const RemoteOperation operation(this);
    RunJob([&] { Session->changeDir(path); });
}

// ---------------------------------------------------------------------------------------------
// Commands on remote entries

void TForm1::ListView1Click()
{
    const int row = SelectedEntry();
    if (!Connected() || row < 0)
        return;
    SetCaption(Button3, RemoteEntries->isDir(row) ? QStringLiteral("CD") : QStringLiteral("Download"));
}

void TForm1::ListView1DblClick()
{
    UnlessClosed([&] {
        if (!Connected() || RemoteOperationRunning())
            return;
        const std::optional<SelectedName> selected = selectedName(this);
        if (!selected)
            return;
        if (selected->isDir) {
            ChangeRemoteDirTo(selected->bytes);
            return;
        }
        // Only a plain name becomes a local path.
        if (!IsPlainName(selected->text))
            return;

        const RemoteOperation operation(this);
        const QString path = LocalPath(LocalDir(), selected->text);
        bool whole = false;
        withCleanup([&] { RunTransfer([&] { RunJob([&] { whole = Session->download(selected->bytes, path); }); }); },
                    [&] { RefreshFileList(); });
        // What came whole is alike on both sides now: the sync record learns it.
        if (const LocalIdentity identity = localIdentity(path); whole && identity.isValid()) {
            RecordEntry noted;
            noted.local = identity;
            noted.remoteSize = identity.size;
            noted.notedAt = QDateTime::currentDateTimeUtc();
            NoteTransfers(RemoteDir(), QDir::cleanPath(LocalDir()), {{selected->text, noted}});
        }
    });
}

void TForm1::Button8Click()
{
    UnlessClosed([&] {
        if (Connected() && !RemoteOperationRunning())
            ChangeRemoteDirTo(QByteArrayLiteral(".."));
    });
}

void TForm1::Button4Click()
{
    UnlessClosed([&] {
        if (!Connected() || RemoteOperationRunning())
            return;
        const std::optional<SelectedName> selected = selectedName(this);
        if (!selected)
            return;
        const RemoteOperation operation(this);
        RunJob([&] { Session->remove(selected->bytes, selected->isDir); });
    });
}

void TForm1::Button5Click()
{
    UnlessClosed([&] {
        if (RemoteOperationRunning())
            return;
        const std::optional<SelectedName> shown = selectedName(this);
        if (!shown)
            return;
        // Cancel ends the command: renaming an entry to its own name is nothing a user asks for.
        const std::optional<QString> newName =
            inputQuery(this, QStringLiteral("Neuer Name"), QStringLiteral("Name"), shown->text);
        if (!newName || newName->isEmpty())
            return;
        // The input box is modal; the entry is looked at again once it has closed.
        const std::optional<SelectedName> selected = selectedName(this);
        if (!selected)
            return;
        const RemoteOperation operation(this);
        const QByteArray to = textToRemoteName(*newName);
        RunJob([&] { Session->rename(selected->bytes, to); });
    });
}

void TForm1::Button7Click()
{
    UnlessClosed([&] {
        if (RemoteOperationRunning())
            return;
        // Cancel ends the command, rather than creating a folder named by the default text.
        const std::optional<QString> name = inputQuery(this, QStringLiteral("Verzeichnis erstellen"),
                                                       QStringLiteral("Name"), QStringLiteral("Neuer Ordner"));
        if (!name || name->isEmpty())
            return;
        const RemoteOperation operation(this);
        const QByteArray bytes = textToRemoteName(*name);
        RunJob([&] { Session->makeDir(bytes); });
    });
}

// ---------------------------------------------------------------------------------------------
// Protocol log and status line

void TForm1::IdLogDebug1LogItem(QString &text) noexcept
{
    // The client shows the password to its logger as "***" already.
    componentEvent([&] { AddLogLine(text); });
}

void TForm1::IdFTP1Status(RemoteStatus kind, const QString &text) noexcept
{
    Q_UNUSED(kind);
    componentEvent([&] {
        AddLogLine(text);
        setStatusText(text);
    });
}

void TForm1::IdFTP1Disconnected() noexcept
{
    componentEvent([&] {
        setStatusText(QStringLiteral("Disconnected."));
        ShowEncryption();
    });
}

void TForm1::ShowEncryption()
{
    // Passive or active mode is FTP's alone: no choice while an SFTP session is connected.
    CheckBox2->setEnabled(!(Connected() && SftpSession()));
    const SessionController::State state = m_controller->state();
    if (state.dropped)
        EncryptionLabel->setText(QStringLiteral("Verbindung vom Server getrennt"));
    else if (!state.connected)
        EncryptionLabel->clear();
    else if (SftpSession())
        EncryptionLabel->setText(QStringLiteral("SSH-verschlüsselt"));
    else if (state.encrypted)
        EncryptionLabel->setText(QStringLiteral("TLS-verschlüsselt"));
    else
        EncryptionLabel->setText(QStringLiteral("unverschlüsselt"));
}

void TForm1::CheckBox3Click()
{
    const bool on = CheckBox3->isChecked();
    IdLogDebug1->setActive(on);
    if (!on) {
        m_logHeight = ListBox1->height();
        ListBox1->setVisible(false);
        return;
    }
    // The log comes back under the main area, with the bar between them, at its former height.
    ListBox1->setVisible(true);
    const QList<int> sizes = ClientArea->sizes();
    const int total = sizes.value(0) + sizes.value(1);
    const int lowest = ListBox1->minimumHeight();
    const int logHeight = qBound(lowest, m_logHeight, qMax(lowest, total - Panel2->minimumHeight()));
    ClientArea->setSizes({total - logHeight, logHeight});
}

void TForm1::CheckBox2Click()
{
    // Asked of the session's client from here: it takes the mode at its next data connection.
    // The session's other connections follow it as well.
    m_controller->setPassive(CheckBox2->isChecked());
}

// ---------------------------------------------------------------------------------------------
// Transfer progress

void TForm1::IdFTP1WorkBegin(TWorkMode mode, qint64 workCountMax) noexcept
{
    Q_UNUSED(mode);
    componentEvent([&] {
        FTransferring = true;
        Button11->setEnabled(true);
        FTransferStart = TransferClock();
        // Without a size the bar shows that work goes on, without a position.
        const qint64 maximum = qMax<qint64>(workCountMax >= 1 ? workCountMax : FExpectedSize, 0);
        // The bar counts in int; larger sizes are counted in larger units.
        m_progressShift = 0;
        while ((maximum >> m_progressShift) > INT_MAX)
            ++m_progressShift;
        ProgressBar1->setRange(0, int(maximum >> m_progressShift));
        FLastSpeed = 0;
    });
}

void TForm1::IdFTP1Work(TWorkMode mode, qint64 workCount) noexcept
{
    componentEvent([&] {
        const double seconds = (TransferClock() - FTransferStart) / 1000.0;
        if (seconds > 0)
            FLastSpeed = workCount / 1024.0 / seconds;
        setStatusText(speedText(mode, FLastSpeed));
        const qint64 position = workCount >> m_progressShift;
        ProgressBar1->setValue(int(qMin<qint64>(position, ProgressBar1->maximum())));
    });
}

void TForm1::IdFTP1WorkEnd(TWorkMode mode) noexcept
{
    Q_UNUSED(mode);
    componentEvent([&] {
        // A connect keeps its cancel until it has ended, a walk until it has.
        Button11->setEnabled(Connecting() || WalkRunning());
        setStatusText(QStringLiteral("Transfer complete."));
        FExpectedSize = 0;
        FTransferring = false;
        // Idle, the bar is empty: a range of 0 to 0 would show it busy.
        ProgressBar1->setRange(0, 100);
        ProgressBar1->setValue(0);
        FLastSpeed = 0;
    });
}

void TForm1::Button11Click()
{
    if (Connecting()) {
        CancelConnect();
        return;
    }
    FCancelRequested = true;
}
