// Uploads of files and directory trees, the recursive download and the recursive delete.
#include "app/Unit1.h"

void TForm1::Button1Click()
{
}

void TForm1::Button2Click()
{
}

void TForm1::UploadTree(const QString &dir)
{
    Q_UNUSED(dir);
}

void TForm1::alleskopieren1Click()
{
}

void TForm1::DownloadTree(const QString &name, bool intoSubdirectory)
{
    Q_UNUSED(name);
    Q_UNUSED(intoSubdirectory);
}

void TForm1::alleslschen1Click()
{
}

void TForm1::DeleteRemoteTree(const QString &dir, bool removeDir)
{
    Q_UNUSED(dir);
    Q_UNUSED(removeDir);
}
