// Uploads of files and directory trees, the recursive download and the recursive delete: the
// handlers read the window, the session walks.
#include "app/Unit1.h"
#include "sync/syncrecord.h"

#include "platform/files/fileattributes.h"
#include "platform/ui/dialogs.h"

#include <QDir>
#include <QLabel>
#include <QCheckBox>

namespace {

// The row of the selected remote entry that "alles kopieren" and "alles löschen" start from,
// -1 when they start nothing: while another remote operation runs, with no entry selected, or
// for a directory whose name is not plain.
int walkStart(TForm1 *form)
{
    // The context menu stays open to a sync's commands-off: it says why nothing starts.
    if (form->SyncBusy())
        form->setStatusText(QStringLiteral("Während eines Abgleichs ist das nicht möglich."));
    const int row = form->SelectedEntry();
    if (form->RemoteOperationRunning() || row < 0)
        return -1;
    return !form->RemoteEntries->isDir(row) || form->RemoteEntries->isPlain(row) ? row : -1;
}

} // namespace

void TForm1::RunTransfer(const std::function<void()> &job)
{
    try {
        job();
    } catch (...) {
        // Only the end of the last transfer is corrected; what came after it (a lost connection,
        // a cancel) already says more.
        if (statusText() == QStringLiteral("Transfer complete."))
            setStatusText(QStringLiteral("Übertragung fehlgeschlagen."));
        throw;
    }
}

// ---------------------------------------------------------------------------------------------
// Uploads

void TForm1::Button2Click()
{
    UnlessClosed([&] {
        // Without a session the marks are only cleared. A session that ends while the files go
        // out ends the command: the files not sent keep their marks.
        if (RemoteOperationRunning())
            return;
        const bool session = Connected();
        // What went up, alike on both sides now: the sync record learns it at the end.
        QHash<QString, RecordEntry> sent;
        const QByteArray remoteDir = RemoteDir();
        const QString localDir = QDir::cleanPath(LocalDir());
        const auto noteSent = qScopeGuard([&] { NoteTransfers(remoteDir, localDir, sent); });
        const int count = FileListBox1->count();
        for (int position = 0; position < count && position < FileListBox1->count(); ++position) {
            if (ClosePending())
                return;
            if (!FileListBox1->isEntrySelected(position))
                continue;
            const QString entry = FileListBox1->entry(position);
            const QString path = LocalPath(LocalDir(), entry);
            // As it is read: a change written while it goes up is not what the server got.
            const LocalIdentity before = localIdentity(path);
            if (Connected()) {
                const RemoteOperation operation(this);
                const QByteArray name = textToRemoteName(entry);
                RunTransfer([&] { RunJob([&] { Session->store(path, name); }); });
                if (before.isValid()) {
                    RecordEntry noted;
                    noted.local = before;
                    noted.remoteSize = before.size;
                    noted.notedAt = QDateTime::currentDateTimeUtc();
                    sent.insert(entry, noted);
                }
            } else if (session) {
                return;
            }
            if (CheckBox1->isChecked())
                clearArchiveFlag(path, before);
        }
    });
}

void TForm1::Button1Click()
{
    UnlessClosed([&] {
        if (RemoteOperationRunning())
            return;
        const RemoteOperation operation(this);
        const bool all = RadioGroup1ItemIndex() == 0;
        SetFileType(all ? TFileTypeSet{ftDirectory, ftNormal} : TFileTypeSet{ftDirectory, ftArchive});
        const QString dir = LocalDir();
        RunTransfer([&] { RunWalk([&](LocalSide &local) { Session->uploadTree(dir, local); }); });
        SetFileType(all ? TFileTypeSet{ftNormal} : TFileTypeSet{ftArchive});
    });
}

// ---------------------------------------------------------------------------------------------
// Recursive download

void TForm1::alleskopieren1Click()
{
    UnlessClosed([&] {
        const int row = walkStart(this);
        if (row < 0)
            return;

        const RemoteOperation operation(this);
        SetFileType({ftDirectory, ftNormal});
        // A directory is copied into a new local directory of its name, a file's directory
        // into the local directory itself.
        const QByteArray start = RemoteEntries->isDir(row) ? RemoteEntries->bytes(row) : QByteArray();
        const QString dir = LocalDir();
        RunTransfer([&] { RunWalk([&](LocalSide &local) { Session->downloadTree(start, dir, local); }); });
        SetFileType(RadioGroup1ItemIndex() == 0 ? TFileTypeSet{ftNormal} : TFileTypeSet{ftArchive, ftNormal});
    });
}

// ---------------------------------------------------------------------------------------------
// Recursive delete

void TForm1::alleslschen1Click()
{
    UnlessClosed([&] {
        const int row = walkStart(this);
        if (row < 0)
            return;

        if (RemoteEntries->isDir(row)) {
            const RemoteOperation operation(this);
            const QByteArray dir = RemoteEntries->bytes(row);
            RunWalk([&](LocalSide &) { Session->deleteTree(dir); });
        } else if (askOkCancel(this, QStringLiteral("alles löschen"), QStringLiteral("Achtung"))) {
            const RemoteOperation operation(this);
            // The question was modal: the list may show other rows now, and the walk starts
            // from the current directory, whatever they are.
            RunWalk([&](LocalSide &) { Session->deleteTree(QByteArray()); });
        }
    });
}

