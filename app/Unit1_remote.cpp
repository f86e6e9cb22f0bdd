// The FTP session, the remote listing, the commands on remote entries, the protocol log and the
// transfer progress.
#include "app/Unit1.h"

void TForm1::Button9Click()
{
}

void TForm1::ChangeRemoteDir(const QString &path)
{
    Q_UNUSED(path);
}

void TForm1::ListView1Click()
{
}

void TForm1::ListView1DblClick()
{
}

void TForm1::Button4Click()
{
}

void TForm1::Button5Click()
{
}

void TForm1::Button7Click()
{
}

void TForm1::Button8Click()
{
}

void TForm1::IdLogDebug1LogItem(QString &text)
{
    Q_UNUSED(text);
}

void TForm1::IdFTP1Status(FtpStatus kind, const QString &text)
{
    Q_UNUSED(kind);
    Q_UNUSED(text);
}

void TForm1::IdFTP1Disconnected()
{
}

void TForm1::CheckBox3Click()
{
}

void TForm1::CheckBox2Click()
{
}

void TForm1::IdFTP1WorkBegin(TWorkMode mode, qint64 workCountMax)
{
    Q_UNUSED(mode);
    Q_UNUSED(workCountMax);
}

void TForm1::IdFTP1Work(TWorkMode mode, qint64 workCount)
{
    Q_UNUSED(mode);
    Q_UNUSED(workCount);
}

void TForm1::IdFTP1WorkEnd(TWorkMode mode)
{
    Q_UNUSED(mode);
}

void TForm1::Button11Click()
{
}

// The window was closed while an operation runs. The program ends once that operation has
// unwound; ending the transfer in progress lets it unwind at once.
void TForm1::AbortForClose()
{
    if (FTransferring)
        IdFTP1->abort();
}
