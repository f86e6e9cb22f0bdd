// The profile box and the side dialogs: host manager, block list, help, web path mapping.
#include "app/Unit1.h"

#include "platform/settings/credentialstore.h"
#include "platform/settings/inifile.h"
#include "platform/ui/profilecombobox.h"
#include "platform/ftp/trafficlogger.h"
#include "profiles/Unit2.h"
#include "sync/syncdialog.h"
#include "tools/Unit3.h"
#include "tools/Unit4.h"
#include "tools/webpath.h"

#include <QCheckBox>
#include <QLabel>
#include <QLineEdit>

namespace {
// The side dialogs are modal, owned by the main window, and gone once they have closed, also
// when an error escapes from them.
template <typename Dialog>
void showModal(TForm1 *owner)
{
    Dialog dialog(owner);
    dialog.exec();
}

// The dialog "Abgleich" for the local directory and the current remote directory, with the open
// session's connection settings. It stays open beside the window; while it works on the server,
// the remote commands are off as for any remote operation.
void openSync(TForm1 *form, SyncDirection direction)
{
    if (!form->Connected())
        throw AppError(QStringLiteral("Bitte zuerst mit dem Server verbinden."));
    // One sync at a time for a session: a second dialog would work beside the first.
    if (form->SyncBusy())
        throw AppError(form->SyncRefusal(nullptr));
    if (form->RemoteOperationRunning())
        return;
    SyncSetup setup;
    setup.direction = direction;
    setup.connection = form->SessionSettings();
    setup.localRoot = form->LocalDir();
    setup.remoteRoot = form->RemoteName(form->Label6->text());
    setup.logging = form->IdLogDebug1->isActive();
    auto *dialog = new SyncDialog(setup, form);
    dialog->setAttribute(Qt::WA_DeleteOnClose);
    QObject::connect(dialog, &SyncDialog::busyChanged, form, &TForm1::SyncBusyChanged);
    dialog->setWorkCheck([form, dialog] { return form->SyncRefusal(dialog); });
    QObject::connect(dialog, &SyncDialog::logLine, form, &TForm1::AddLogLine);
    // Queued: the lists are read again from the window's own event loop, never inside the
    // dialog's handler.
    QObject::connect(dialog, &SyncDialog::finished, form, &TForm1::SyncFinished, Qt::QueuedConnection);
    dialog->show();
    dialog->compare();
}
} // namespace

void TForm1::ComboBox1Select()
{
    // The name comes from the list entry selected now, not from the typed text.
    const QString name = ComboBox1->selectedText();
    const int lookup = ++m_profileLookups;
    IniFile ini = IniFile::settings();
    Edit1->setText(ini.readString(QStringLiteral("HOSTS"), name, QString()));
    Edit2->setText(ini.readString(QStringLiteral("NAME"), name, QString()));
    // The store may wait for the keyring (to be unlocked, say) with window events running. A
    // selection made meanwhile fills the fields itself; this password, for a profile no longer
    // selected, would go to the other profile's host and user, and be saved under its name.
    const QString password = CredentialStore::instance().passwordFor(ini, name);
    if (lookup != m_profileLookups)
        return;
    Edit3->setText(password);
}

void TForm1::Verwalten1Click()
{
    showModal<TForm2>(this);
}

void TForm1::Sperrliste1Click()
{
    showModal<TForm4>(this);
}

void TForm1::Hilfe1Click()
{
    showModal<TForm3>(this);
}

void TForm1::synchronisierenmitWEB1Click()
{
    setStatusText(WebPathFor(Label1->text(), Label6->text()));
}

void TForm1::synchronisierenmitLW1Click()
{
    openSync(this, SyncDirection::Fetch);
}

void TForm1::Button12Click()
{
    openSync(this, SyncDirection::Publish);
}
