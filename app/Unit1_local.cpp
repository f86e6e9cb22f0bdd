// The local pane: drive box, directory tree and file list, linked to each other, and the
// "Auswahl" between all files and the files marked as changed.
#include "app/Unit1.h"

#include <QButtonGroup>

void TForm1::ChangeLocalDir(const QString &path)
{
    DirectoryListBox1->setDirectory(path);
}

void TForm1::RefreshFileList()
{
    FileListBox1->refresh();
}

QString TForm1::LocalDir() const
{
    return DirectoryListBox1->directory();
}

TFileTypeSet TForm1::FileType() const
{
    return FileListBox1->fileType();
}

void TForm1::SetFileType(TFileTypeSet set)
{
    FileListBox1->setFileType(set);
}

int TForm1::RadioGroup1ItemIndex() const
{
    return RadioGroup1Items->checkedId();
}

void TForm1::RadioGroup1Click()
{
    if (RadioGroup1ItemIndex() == 0)
        SetFileType({ftNormal});
    else
        SetFileType({ftArchive});
    RefreshFileList();
}
