#include "profiles/Unit2.h"

#include "platform/settings/credentialstore.h"
#include "platform/settings/inifile.h"
#include "platform/ui/dialogs.h"
#include "platform/ui/profilecombobox.h"
#include "profiles/encryptionsetting.h"
#include "profiles/protocolsetting.h"
#include "tools/dialogparts.h"

#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>

namespace {

QLabel *makeLabel(QWidget *parent, const QString &text, int top, QWidget *field)
{
    auto *label = new QLabel(text, parent);
    label->move(8, top);
    label->adjustSize();
    label->setBuddy(field);
    field->setAccessibleName(text);
    return label;
}

QLineEdit *makeEdit(QWidget *parent, int left, int top, int width)
{
    auto *edit = new QLineEdit(parent);
    edit->setGeometry(left, top, width, 21);
    return edit;
}

// The fields start at 104, right of their labels in the design's small font. Where the
// platform's font makes a label wider, the fields begin after the widest label and keep their
// right edges, so that no label is hidden under its field.
void makeRoomForLabels(const QList<QLabel *> &labels, const QList<QWidget *> &fields)
{
    int left = 104;
    for (const QLabel *label : labels)
        left = qMax(left, label->geometry().right() + 7);
    for (QWidget *field : fields) {
        const QRect place = field->geometry();
        field->setGeometry(left, place.top(), place.right() + 1 - left, place.height());
    }
}

// The profile name as a key: the settings file ignores blanks around key names, so the
// credential store must not see them either.
QString profileKey(const QString &text)
{
    return text.trimmed();
}

} // namespace

TForm2::TForm2(QWidget *owner) : QDialog(owner)
{
    setWindowTitle(QStringLiteral("Quarn Host's"));
    // Three rows taller than the design: the protocol, the encryption choice and the key file
    // stand under the fields, and the buttons below them.
    placeDialog(this, 458, 276, 393, 273);

    // Created in tab order.
    Button1 = makeButton(this, QStringLiteral("beenden"), 304, 208);
    ComboBox1 = new ProfileComboBox(this);
    ComboBox1->setGeometry(232, 8, 145, 21);
    ComboBox1->setAccessibleName(QStringLiteral("Profil"));
    Edit1 = makeEdit(this, 104, 8, 121);
    Edit2 = makeEdit(this, 104, 32, 121);
    Edit3 = makeEdit(this, 104, 56, 121);
    Edit3->setEchoMode(QLineEdit::Password);
    Edit4 = makeEdit(this, 104, 80, 273);
    Edit5 = makeEdit(this, 104, 104, 273);
    ComboBox3 = new QComboBox(this);
    ComboBox3->setGeometry(104, 128, 273, 21);
    ComboBox3->addItems(protocolChoices());
    ComboBox2 = new QComboBox(this);
    ComboBox2->setGeometry(104, 152, 273, 21);
    ComboBox2->addItems(encryptionChoices());
    Edit6 = makeEdit(this, 104, 176, 273);
    Edit6->setPlaceholderText(QStringLiteral("leer: Passwort oder ssh-agent"));
    Button2 = makeButton(this, QStringLiteral("abbrechen"), 224, 208);
    Button3 = makeButton(this, QStringLiteral("löschen"), 144, 208);
    setTabChain({Button1, ComboBox1, Edit1, Edit2, Edit3, Edit4, Edit5, ComboBox3, ComboBox2, Edit6, Button2, Button3});

    Label1 = makeLabel(this, QStringLiteral("Host"), 16, Edit1);
    Label2 = makeLabel(this, QStringLiteral("Name"), 40, Edit2);
    Label3 = makeLabel(this, QStringLiteral("Passwort"), 64, Edit3);
    Label4 = makeLabel(this, QStringLiteral("Startdirectory lokal"), 88, Edit4);
    Label5 = makeLabel(this, QStringLiteral("Stratdirectory WEB"), 112, Edit5);
    Label7 = makeLabel(this, QStringLiteral("Protokoll"), 136, ComboBox3);
    Label6 = makeLabel(this, QStringLiteral("Verschlüsselung"), 160, ComboBox2);
    Label8 = makeLabel(this, QStringLiteral("Schlüsseldatei"), 184, Edit6);
    makeRoomForLabels({Label1, Label2, Label3, Label4, Label5, Label7, Label6, Label8},
                      {Edit1, Edit2, Edit3, Edit4, Edit5, ComboBox3, ComboBox2, Edit6});
    ComboBox3Change();

    connect(ComboBox1, &ProfileComboBox::entryChanged, this, &TForm2::ComboBox1Change);
    connect(ComboBox3, &QComboBox::currentIndexChanged, this, &TForm2::ComboBox3Change);
    connect(Button1, &QPushButton::clicked, this, &TForm2::Button1Click);
    connect(Button2, &QPushButton::clicked, this, &TForm2::Button2Click);
    connect(Button3, &QPushButton::clicked, this, &TForm2::Button3Click);

    FormCreate();
}

void TForm2::FormCreate()
{
    runHandler(this, [this] { ComboBox1->addItems(IniFile::settings().readSection(QStringLiteral("HOSTS"))); });
}

void TForm2::ComboBox1Change()
{
    runHandler(this, [this] {
        // The selected list entry names the profile, not the typed text; no selection reads as
        // the empty name, which has no entries.
        const QString name = profileKey(ComboBox1->selectedText());
        const int lookup = ++m_profileLookups;
        QString host, user, password, localDir, remoteDir, keyFile;
        Encryption encryption = Encryption::Plain;
        RemoteProtocol protocol = RemoteProtocol::Ftp;
        if (!name.isEmpty()) {
            IniFile ini = IniFile::settings();
            host = ini.readString(QStringLiteral("HOSTS"), name, QString());
            user = ini.readString(QStringLiteral("NAME"), name, QString());
            password = CredentialStore::instance().passwordFor(ini, name);
            localDir = ini.readString(QStringLiteral("DirL"), name, QString());
            remoteDir = ini.readString(QStringLiteral("DirW"), name, QString());
            encryption = profileEncryption(ini, name);
            protocol = profileProtocol(ini, name);
            keyFile = profileKeyFile(ini, name);
        }
        // The password lookup may wait for the keyring with window events running. A change of
        // the name box meanwhile has filled the fields for its own profile; these values, for a
        // profile no longer selected, must not go beside them.
        if (lookup != m_profileLookups)
            return;
        Edit1->setText(host);
        Edit2->setText(user);
        Edit3->setText(password);
        Edit4->setText(localDir);
        Edit5->setText(remoteDir);
        ComboBox2->setCurrentIndex(int(encryption));
        ComboBox3->setCurrentIndex(int(protocol));
        Edit6->setText(keyFile);
    });
}

// TLS applies to FTP only, a key file to SFTP only: the other is shown but cannot be changed.
void TForm2::ComboBox3Change()
{
    const bool sftp = RemoteProtocol(ComboBox3->currentIndex()) == RemoteProtocol::Sftp;
    ComboBox2->setEnabled(!sftp);
    Edit6->setEnabled(sftp);
}

void TForm2::Button1Click()
{
    runHandler(this, [this] {
        // An empty name would key a profile without a name in the settings file and a password
        // for nobody in the credential store.
        const QString name = profileKey(ComboBox1->currentText());
        if (name.isEmpty())
            throw AppError(QStringLiteral("Bitte einen Profilnamen angeben."));
        IniFile ini = IniFile::settings();
        ini.writeString(QStringLiteral("HOSTS"), name, Edit1->text());
        ini.writeString(QStringLiteral("NAME"), name, Edit2->text());
        CredentialStore::instance().savePassword(ini, name, Edit3->text());
        ini.writeString(QStringLiteral("DIRL"), name, Edit4->text());
        ini.writeString(QStringLiteral("DIRW"), name, Edit5->text());
        saveProfileEncryption(ini, name, Encryption(ComboBox2->currentIndex()));
        saveProfileProtocol(ini, name, RemoteProtocol(ComboBox3->currentIndex()));
        saveProfileKeyFile(ini, name, Edit6->text());
        accept();
    });
}

void TForm2::Button2Click()
{
    reject();
}

void TForm2::Button3Click()
{
    runHandler(this, [this] {
        const QString name = profileKey(ComboBox1->currentText());
        if (name.isEmpty())
            return;
        IniFile ini = IniFile::settings();
        ini.deleteKey(QStringLiteral("HOSTS"), name);
        ini.deleteKey(QStringLiteral("NAME"), name);
        ini.deleteKey(QStringLiteral("PASSWORT"), name);
        ini.deleteKey(QStringLiteral("DirL"), name);
        ini.deleteKey(QStringLiteral("DirW"), name);
        deleteProfileEncryption(ini, name);
        deleteProfileProtocol(ini, name);
        CredentialStore::instance().remove(name);
    });
}
