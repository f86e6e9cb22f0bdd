// Uploads of files and directory trees, the recursive download and the recursive delete: the
// handlers read the window, the session walks.
#include "app/Unit1.h"

#include "platform/files/fileattributes.h"
#include "platform/ui/dialogs.h"

#include <QCheckBox>
#include <QElapsedTimer>

namespace {

// The local pane as a walk's local side. The walk says which directory it is in; the pane is
// moved there to read its entries under the selection in force, and shows it while the walk
// goes on. A click elsewhere in the pane meanwhile only changes what the pane shows.
class PaneSide : public LocalSide
{
public:
    explicit PaneSide(TForm1 *form) : m_form(form) {}

    QStringList entries(const QString &dir) override
    {
        if (m_form->LocalDir() != dir)
            m_form->ChangeLocalDir(dir);
        // A directory the pane could not enter: its entries are not the ones shown.
        if (m_form->LocalDir() != dir)
            throw LocalDirCannotBeOpened(dir);
        QStringList result;
        for (int position = 0; position < m_form->FileListBox1->count(); ++position)
            result.append(m_form->FileListBox1->entry(position));
        return result;
    }

    void entered(const QString &dir) override { m_form->ChangeLocalDir(dir); }

    bool sent(const QString &path) override
    {
        return m_form->CheckBox1->isChecked() && clearArchiveFlag(path)
               && m_form->FileType() == TFileTypeSet{ftDirectory, ftArchive};
    }

    // The file list is read again at most once a frame while files come in, and once the walk
    // is over: reading a directory of many files after each of them would cost more, the
    // fuller it gets, than the files themselves.
    void received(const QString &) override
    {
        m_refreshPending = true;
        if (!m_sinceRefresh.isValid() || m_sinceRefresh.elapsed() >= kFrameMs)
            refresh();
    }

    ~PaneSide() override
    {
        if (m_refreshPending)
            refresh();
    }

private:
    static constexpr int kFrameMs = 16;

    void refresh()
    {
        m_refreshPending = false;
        m_sinceRefresh.start();
        m_form->RefreshFileList();
    }

    TForm1 *m_form;
    bool m_refreshPending = false;
    QElapsedTimer m_sinceRefresh;
};

// The row of the selected remote entry that "alles kopieren" and "alles löschen" start from,
// -1 when they start nothing: while another remote operation runs, with no entry selected, or
// for a directory whose name is not plain.
int walkStart(const TForm1 *form)
{
    const int row = form->SelectedEntry();
    if (form->RemoteOperationRunning() || row < 0)
        return -1;
    return !form->Session->isDirRow(row) || form->Session->isPlainRow(row) ? row : -1;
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
            if (IdFTP1->connected()) {
                const RemoteOperation operation(this);
                Session->store(path, textToRemoteName(entry));
            } else if (session) {
                return;
            }
            if (CheckBox1->isChecked())
                clearArchiveFlag(path);
        }
    });
}

void TForm1::Button1Click()
{
    UnlessClosed([&] {
        const RemoteOperation operation(this);
        const bool all = RadioGroup1ItemIndex() == 0;
        SetFileType(all ? TFileTypeSet{ftDirectory, ftNormal} : TFileTypeSet{ftDirectory, ftArchive});
        PaneSide pane(this);
        Session->uploadTree(LocalDir(), pane);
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
        PaneSide pane(this);
        // A directory is copied into a new local directory of its name, a file's directory
        // into the local directory itself.
        Session->downloadTree(Session->isDirRow(row) ? row : -1, LocalDir(), pane);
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

        if (Session->isDirRow(row)) {
            const RemoteOperation operation(this);
            Session->deleteTree(row);
        } else if (askOkCancel(this, QStringLiteral("alles löschen"), QStringLiteral("Achtung"))) {
            const RemoteOperation operation(this);
            Session->deleteTree(-1);
        }
    });
}
