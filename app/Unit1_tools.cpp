// The profile box and the side dialogs: host manager, block list, help, web path mapping.
#include "app/Unit1.h"

#include "platform/settings/credentialstore.h"
#include "platform/settings/inifile.h"
#include "platform/ui/profilecombobox.h"
#include "platform/remote/trafficlogger.h"
#include "profiles/Unit2.h"
#include "sync/syncdialog.h"
#include "tools/Unit3.h"
#include "tools/Unit4.h"
#include "tools/webpath.h"

#include <QCheckBox>
#include <QLabel>
#include <QLineEdit>
#include <QSignalBlocker>

#include <algorithm>

namespace {
// Profile names match as the settings file matches its keys: without regard to case or to
// blanks around them.
bool sameProfile(const QString &a, const QString &b)
{
    return !a.trimmed().isEmpty() && a.trimmed().compare(b.trimmed(), Qt::CaseInsensitive) == 0;
}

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
    setup.remoteRoot = form->RemoteDir();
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
    m_loadedProfile = name;
}

void TForm1::ComboBox1Change()
{
    if (ComboBox1->selectEntryNamed())
        ComboBox1Select();
}

void TForm1::SaveProfileFields(const QString &profile)
{
    IniFile ini = IniFile::settings();
    const QStringList stored = ini.readSection(QStringLiteral("HOSTS"));
    const bool known = std::any_of(stored.begin(), stored.end(),
                                   [&](const QString &name) { return sameProfile(name, profile); });
    // Fields typed while the box names a stored profile they were not loaded from (its name
    // typed over another's fields, say) are used for this connect only: written under that
    // name, they would replace the stored host and login with whatever stood there.
    if (known && !sameProfile(m_loadedProfile, profile))
        return;
    const bool listed = ComboBox1->findText(profile, Qt::MatchFixedString) >= 0;
    if (!listed)
        ComboBox1->addItem(profile);
    ini.writeString(QStringLiteral("HOSTS"), profile, Edit1->text());
    ini.writeString(QStringLiteral("NAME"), profile, Edit2->text());
    CredentialStore::instance().savePassword(ini, profile, Edit3->text());
    // From now on the fields are this profile's.
    m_loadedProfile = profile;
}

void TForm1::RefillProfileList()
{
    const QString text = ComboBox1->currentText();
    const QStringList names = IniFile::settings().readSection(QStringLiteral("HOSTS"));
    const QSignalBlocker quiet(ComboBox1);
    ComboBox1->clear();
    ComboBox1->addItems(names);
    // The entry stays selected when the fields show it; a name that only the text matches is
    // left for the next selection, so that the fields are never taken for that profile's.
    int selected = -1;
    for (int i = 0; i < names.size() && selected < 0; ++i)
        if (sameProfile(names[i], text) && sameProfile(names[i], m_loadedProfile))
            selected = i;
    ComboBox1->setCurrentIndex(selected);
    ComboBox1->setEditText(text);
}

void TForm1::Verwalten1Click()
{
    TForm2 dialog(this);
    const bool saved = dialog.exec() == QDialog::Accepted;
    const QString savedName = dialog.ComboBox1->currentText();
    // A profile saved or deleted there is in the box (or gone from it) at once.
    RefillProfileList();
    // The profile shown was changed there: the fields show what it holds now, so that
    // "Verbinden" does not write the old values back over the new ones.
    if (saved && sameProfile(savedName, ComboBox1->currentText())) {
        ComboBox1->selectEntryNamed();
        ComboBox1Select();
    }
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
