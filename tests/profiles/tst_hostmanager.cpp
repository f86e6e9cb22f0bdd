// Runs inside tests/settings/with-keyring.sh: a private D-Bus session with an unlocked
// gnome-keyring, so that passwords go to a real credential store.
#include "profiles/Unit2.h"

#include "platform/settings/credentialstore.h"
#include "platform/settings/inifile.h"
#include "platform/settings/programdir.h"
#include "platform/ui/dialogs.h"
#include "platform/ui/profilecombobox.h"
#include "tests/tools/filebytes.h"
#include "tests/tools/taborder.h"

#include <QApplication>
#include <QComboBox>
#include <QDir>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTimer>
#include <QtTest>

namespace {

// What the keyring holds for a profile. The store's own tests show that its answers are the
// keyring's; cleanup() checks that it never fell back to memory.
std::optional<QString> keyringEntry(const QString &profile)
{
    return CredentialStore::instance().lookup(profile);
}

QStringList fields(const TForm2 &form)
{
    return {form.Edit1->text(), form.Edit2->text(), form.Edit3->text(), form.Edit4->text(), form.Edit5->text()};
}

// Shows the dialog as the user meets it, with the name box in focus for typing.
void open(TForm2 &form)
{
    form.show();
    QApplication::setActiveWindow(&form);
    QVERIFY(QTest::qWaitForWindowActive(&form));
    form.ComboBox1->setFocus();
}

void setFields(TForm2 &form, const QStringList &values)
{
    QLineEdit *edits[] = {form.Edit1, form.Edit2, form.Edit3, form.Edit4, form.Edit5};
    for (int i = 0; i < 5; ++i)
        edits[i]->setText(values[i]);
}

const QByteArray kTwoProfiles = "[HOSTS]\r\nA=a.example\r\nB=b.example\r\n"
                                "[NAME]\r\nA=anna\r\nB=bert\r\n"
                                "[PASSWORT]\r\nB=alt-b\r\n"
                                "[DIRL]\r\nA=/home/anna/web\r\nB=/home/bert/web\r\n"
                                "[DIRW]\r\nA=/htdocs\r\nB=/www\r\n"
                                "[TLS]\r\nB=2\r\n";

} // namespace

class TestHostManager : public QObject
{
    Q_OBJECT
private slots:
    void initTestCase();
    void init();
    void cleanup();
    void passwordGoesToTheStoreOnly();
    void deleteThenSaveBringsTheProfileBack();
    void profileWithoutHostIsNotListed();
    void changeDuringThePasswordLookup();
    void newNameEmptiesFieldsAndKeepsTheOldProfile();
    void emptyNameIsRefused_data();
    void emptyNameIsRefused();
    void refusedWriteKeepsTheDialogOpen();
    void cancelWritesNothing();
    void encryptionIsKeptPerProfile_data();
    void encryptionIsKeptPerProfile();
    void protocolIsKeptPerProfile_data();
    void protocolIsKeptPerProfile();
    void layout();

private:
    QString iniPath() const { return m_dir->filePath("Quarn.ini"); }
    std::unique_ptr<QTemporaryDir> m_dir;
};

void TestHostManager::initTestCase()
{
    QVERIFY2(qEnvironmentVariableIsSet("DBUS_SESSION_BUS_ADDRESS"), "run inside with-keyring.sh");
}

void TestHostManager::init()
{
    m_dir = std::make_unique<QTemporaryDir>();
    QVERIFY(m_dir->isValid());
    setProgramDirForTests(m_dir->path());
    CredentialStore::instance().resetForTests();
}

void TestHostManager::cleanup()
{
    for (const char *name : {"web", "a", "b", "wneu", "neu"})
        CredentialStore::instance().remove(QString::fromLatin1(name));
    QVERIFY(!CredentialStore::instance().usingMemoryOnly());
}

// An old PASSWORT entry shows until the password is saved; then the password is in the keyring
// and nowhere in Quarn.ini. A name that differs only in case is the same profile.
void TestHostManager::passwordGoesToTheStoreOnly()
{
    writeBytes(iniPath(), "[HOSTS]\r\nWeb=ftp.example.org\r\n[NAME]\r\nWeb=hans\r\n[PASSWORT]\r\nWeb=Alt-Geheim-1\r\n"
                          "[DIRL]\r\nWeb=/home/hans/web\r\n[DIRW]\r\nWeb=/htdocs\r\n");
    IniFile ini = IniFile::settings();
    QCOMPARE(CredentialStore::instance().passwordFor(ini, "Web"), QStringLiteral("Alt-Geheim-1"));

    DialogAnswers answers;
    TForm2 form(nullptr);
    open(form);
    QTest::keyClicks(form.ComboBox1, "WEB");
    QCOMPARE(form.ComboBox1->selectedIndex(), 0);
    QCOMPARE(fields(form), (QStringList{"ftp.example.org", "hans", "Alt-Geheim-1", "/home/hans/web", "/htdocs"}));

    form.Edit1->setText("ftp2.example.org");
    form.Edit3->setText("Neu-Geheim-2");
    form.Button1->click();
    QVERIFY(!form.isVisible());
    QCOMPARE(form.result(), int(QDialog::Accepted));
    QCOMPARE(answers.calls.size(), 0);

    const QByteArray file = readBytes(iniPath());
    QVERIFY2(!file.contains("Geheim"), file.constData());
    QVERIFY2(!file.contains("TLS"), file.constData()); // a plain profile stores what it always did
    QCOMPARE(ini.readString("PASSWORT", "Web", "-"), QStringLiteral("-"));
    QCOMPARE(keyringEntry("Web"), std::optional<QString>("Neu-Geheim-2"));
    QCOMPARE(CredentialStore::instance().passwordFor(ini, "web"), QStringLiteral("Neu-Geheim-2"));
    QCOMPARE(ini.readSection("HOSTS").size(), 1);
    QCOMPARE(ini.readString("HOSTS", "Web", ""), QStringLiteral("ftp2.example.org"));

    TForm2 again(nullptr);
    open(again);
    QTest::keyClick(again.ComboBox1, Qt::Key_Down);
    QCOMPARE(fields(again), (QStringList{"ftp2.example.org", "hans", "Neu-Geheim-2", "/home/hans/web", "/htdocs"}));
}

void TestHostManager::deleteThenSaveBringsTheProfileBack()
{
    writeBytes(iniPath(), kTwoProfiles);
    CredentialStore::instance().store("B", "pw-b");
    DialogAnswers answers;
    TForm2 form(nullptr);
    open(form);
    QTest::keyClick(form.ComboBox1, Qt::Key_Down);
    QTest::keyClick(form.ComboBox1, Qt::Key_Down);
    const QStringList shown{"b.example", "bert", "pw-b", "/home/bert/web", "/www"};
    QCOMPARE(fields(form), shown);
    QCOMPARE(form.ComboBox2->currentText(), QStringLiteral("Explizites FTP über TLS verlangen"));

    form.Button3->click();
    QVERIFY(form.isVisible());
    IniFile ini = IniFile::settings();
    QCOMPARE(ini.readSection("HOSTS"), QStringList{"A"});
    for (const char *section : {"NAME", "PASSWORT", "DIRL", "DIRW", "TLS"})
        QCOMPARE(ini.readString(section, "B", "-"), QStringLiteral("-"));
    QCOMPARE(keyringEntry("B"), std::nullopt);
    QCOMPARE(form.ComboBox1->count(), 2);
    QCOMPARE(form.ComboBox1->currentText(), QStringLiteral("B"));
    QCOMPARE(fields(form), shown);

    form.Button1->click();
    QVERIFY(!form.isVisible());
    QCOMPARE(ini.readSection("HOSTS"), (QStringList{"A", "B"}));
    QCOMPARE(ini.readString("NAME", "B", ""), QStringLiteral("bert"));
    QCOMPARE(ini.readString("DIRL", "B", ""), QStringLiteral("/home/bert/web"));
    QCOMPARE(ini.readString("DIRW", "B", ""), QStringLiteral("/www"));
    QCOMPARE(ini.readString("TLS", "B", ""), QStringLiteral("2"));
    QCOMPARE(keyringEntry("B"), std::optional<QString>("pw-b"));
    QCOMPARE(answers.calls.size(), 0);
}

void TestHostManager::profileWithoutHostIsNotListed()
{
    writeBytes(iniPath(), "[HOSTS]\r\nA=a.example\r\n[NAME]\r\nghost=geist\r\n[DIRL]\r\nghost=/tmp\r\n");
    TForm2 form(nullptr);
    open(form);
    QCOMPARE(form.ComboBox1->count(), 1);
    QCOMPARE(form.ComboBox1->itemText(0), QStringLiteral("A"));
    QTest::keyClicks(form.ComboBox1, "ghost");
    QCOMPARE(form.ComboBox1->selectedIndex(), -1);
    QCOMPARE(fields(form), QStringList(5));
}

// Picking a profile and then typing a name that completes to none empties the fields; saving
// writes what the user filled in under the new name, and the old profile stays as it was.
// The keyring answers while window events run. A profile chosen meanwhile keeps all five of its
// own fields: the answer for the profile chosen first is dropped.
void TestHostManager::changeDuringThePasswordLookup()
{
    writeBytes(iniPath(), kTwoProfiles);
    IniFile ini = IniFile::settings();
    CredentialStore::instance().savePassword(ini, "A", "passwort-von-a");
    CredentialStore::instance().savePassword(ini, "B", "passwort-von-b");

    DialogAnswers answers;
    TForm2 form(nullptr);
    open(form);
    bool nested = false;
    // Runs at the first event processing, which is the wait for A's password.
    QTimer::singleShot(0, &form, [&] {
        nested = true;
        QCOMPARE(form.ComboBox1->selectedText(), QStringLiteral("A"));
        QCOMPARE(form.Edit1->text(), QString());
        QTest::keyClick(form.ComboBox1, Qt::Key_Down);
        QCOMPARE(form.ComboBox1->selectedText(), QStringLiteral("B"));
    });
    QTest::keyClicks(form.ComboBox1, "a");
    QVERIFY(nested);
    QCOMPARE(form.ComboBox1->selectedText(), QStringLiteral("B"));
    QCOMPARE(fields(form), (QStringList{"b.example", "bert", "passwort-von-b", "/home/bert/web", "/www"}));
    QVERIFY(answers.calls.isEmpty());
}

void TestHostManager::newNameEmptiesFieldsAndKeepsTheOldProfile()
{
    writeBytes(iniPath(), kTwoProfiles);
    DialogAnswers answers;
    TForm2 form(nullptr);
    open(form);
    QTest::keyClicks(form.ComboBox1, "a");
    QCOMPARE(fields(form).at(0), QStringLiteral("a.example"));
    QTest::keyClick(form.ComboBox1, Qt::Key_Backspace); // a deletion selects nothing
    QCOMPARE(fields(form), QStringList(5));
    QTest::keyClicks(form.ComboBox1, "a");
    QCOMPARE(fields(form).at(0), QStringLiteral("a.example"));

    QTest::keyClicks(form.ComboBox1, "x");
    QCOMPARE(fields(form), QStringList(5));
    QCOMPARE(form.ComboBox1->currentText(), QStringLiteral("ax"));
    setFields(form, {"neu.example", "nora", "pw-n", "/home/nora", "/"});
    form.Button1->click();
    QVERIFY(!form.isVisible());

    IniFile ini = IniFile::settings();
    QCOMPARE(ini.readSection("HOSTS"), (QStringList{"A", "B", "ax"}));
    QCOMPARE(ini.readString("HOSTS", "A", ""), QStringLiteral("a.example"));
    QCOMPARE(ini.readString("NAME", "A", ""), QStringLiteral("anna"));
    QCOMPARE(ini.readString("DIRL", "ax", ""), QStringLiteral("/home/nora"));
    QCOMPARE(keyringEntry("ax"), std::optional<QString>("pw-n"));
    QCOMPARE(keyringEntry("A"), std::nullopt);
    CredentialStore::instance().remove("ax");
}

// The empty name keys no profile: saving it is refused with a message, deleting it does
// nothing, and the listed profiles stay as they were.
void TestHostManager::emptyNameIsRefused_data()
{
    QTest::addColumn<QString>("name");
    QTest::newRow("empty") << "";
    QTest::newRow("blanks") << "   ";
}

void TestHostManager::emptyNameIsRefused()
{
    QFETCH(QString, name);
    writeBytes(iniPath(), kTwoProfiles);
    DialogAnswers answers;
    TForm2 form(nullptr);
    open(form);
    QTest::keyClicks(form.ComboBox1, name);
    setFields(form, {"h", "u", "p", "l", "w"});
    form.Button3->click();
    QCOMPARE(answers.calls.size(), 0);
    form.Button1->click();
    QVERIFY(form.isVisible());
    QCOMPARE(answers.errors(), QStringList{"Bitte einen Profilnamen angeben."});
    QCOMPARE(readBytes(iniPath()), kTwoProfiles);
    QCOMPARE(keyringEntry(""), std::nullopt);
    QCOMPARE(fields(form), (QStringList{"h", "u", "p", "l", "w"}));
}

void TestHostManager::refusedWriteKeepsTheDialogOpen()
{
    const QString dir = m_dir->filePath("fehlt"); // a directory that does not exist
    setProgramDirForTests(dir);
    DialogAnswers answers;
    TForm2 form(nullptr);
    open(form);
    QTest::keyClicks(form.ComboBox1, "neu");
    setFields(form, {"h", "u", "pw", "l", "w"});
    form.Button1->click();
    QVERIFY(form.isVisible());
    QCOMPARE(answers.errors(),
             QStringList{QStringLiteral("In %1 kann nicht geschrieben werden.").arg(QDir::toNativeSeparators(dir + "/Quarn.ini"))});
    QCOMPARE(fields(form), (QStringList{"h", "u", "pw", "l", "w"}));
    QCOMPARE(keyringEntry("neu"), std::nullopt); // nothing after the refused write was done
}

void TestHostManager::cancelWritesNothing()
{
    writeBytes(iniPath(), kTwoProfiles);
    TForm2 form(nullptr);
    open(form);
    QTest::keyClicks(form.ComboBox1, "neu");
    setFields(form, {"h", "u", "pw", "l", "w"});
    form.Button2->click();
    QVERIFY(!form.isVisible());
    form.show();
    form.close(); // the window's close button
    QVERIFY(!form.isVisible());
    QCOMPARE(readBytes(iniPath()), kTwoProfiles);
    QCOMPARE(keyringEntry("neu"), std::nullopt);
}

// The encryption choice of a profile: shown when the profile is picked, saved with it. A profile
// without an entry, or with a value the program does not know, is plain FTP, and plain FTP is
// saved as no entry, so a plain profile's settings stay as they always were.
void TestHostManager::encryptionIsKeptPerProfile_data()
{
    QTest::addColumn<QByteArray>("stored");
    QTest::addColumn<int>("shown");
    QTest::addColumn<int>("chosen");
    QTest::addColumn<QString>("written"); // "-": no entry

    QTest::newRow("none stays none") << QByteArray() << 0 << 0 << "-";
    QTest::newRow("none to required") << QByteArray() << 0 << 2 << "2";
    QTest::newRow("if available kept") << QByteArray("1") << 1 << 1 << "1";
    QTest::newRow("required to plain") << QByteArray("2") << 2 << 0 << "-";
    QTest::newRow("unknown number") << QByteArray("7") << 0 << 1 << "1";
    QTest::newRow("text") << QByteArray("ja") << 0 << 0 << "-";
}

void TestHostManager::encryptionIsKeptPerProfile()
{
    QFETCH(QByteArray, stored);
    QFETCH(int, shown);
    QFETCH(int, chosen);
    QFETCH(QString, written);
    QByteArray file = "[HOSTS]\r\nA=a.example\r\nS=s.example\r\n[TLS]\r\nA=2\r\n";
    if (!stored.isEmpty())
        file += "S=" + stored + "\r\n";
    writeBytes(iniPath(), file);
    DialogAnswers answers;
    TForm2 form(nullptr);
    open(form);
    QCOMPARE(form.ComboBox2->currentIndex(), 0);
    QTest::keyClicks(form.ComboBox1, "s");
    QCOMPARE(form.Edit1->text(), QStringLiteral("s.example"));
    QCOMPARE(form.ComboBox2->currentIndex(), shown);
    form.ComboBox2->setCurrentIndex(chosen);
    form.Button1->click();
    QVERIFY(!form.isVisible());
    QCOMPARE(answers.calls.size(), 0);
    IniFile ini = IniFile::settings();
    QCOMPARE(ini.readString("TLS", "S", "-"), written);
    QCOMPARE(ini.readString("TLS", "A", "-"), QStringLiteral("2"));
    CredentialStore::instance().remove("S");
}

// The protocol and the key file of a profile: shown when the profile is picked, saved with it,
// deleted with it. FTP and an empty key file are saved as no entry, so an FTP profile's settings
// stay as they always were. TLS applies to FTP only, a key file to SFTP only.
void TestHostManager::protocolIsKeptPerProfile_data()
{
    QTest::addColumn<QByteArray>("stored"); // the profile's lines in PROTOKOLL and SCHLUESSEL
    QTest::addColumn<int>("shown");
    QTest::addColumn<QString>("shownKey");
    QTest::addColumn<int>("chosen");
    QTest::addColumn<QString>("typedKey");
    QTest::addColumn<QString>("written"); // PROTOKOLL; "-": no entry
    QTest::addColumn<QString>("writtenKey");

    QTest::newRow("ftp stays ftp") << QByteArray() << 0 << "" << 0 << "" << "-" << "-";
    QTest::newRow("ftp to sftp with key") << QByteArray() << 0 << "" << 1 << " /home/s/.ssh/id_ed25519 " << "1"
                                          << "/home/s/.ssh/id_ed25519";
    QTest::newRow("sftp kept") << QByteArray("[PROTOKOLL]\r\nS=1\r\n[SCHLUESSEL]\r\nS=/k\r\n") << 1 << "/k" << 1
                               << "/k" << "1" << "/k";
    QTest::newRow("sftp to ftp, key cleared") << QByteArray("[PROTOKOLL]\r\nS=1\r\n[SCHLUESSEL]\r\nS=/k\r\n") << 1
                                              << "/k" << 0 << "" << "-" << "-";
    QTest::newRow("unknown number") << QByteArray("[PROTOKOLL]\r\nS=9\r\n") << 0 << "" << 0 << "" << "-" << "-";
}

void TestHostManager::protocolIsKeptPerProfile()
{
    QFETCH(QByteArray, stored);
    QFETCH(int, shown);
    QFETCH(QString, shownKey);
    QFETCH(int, chosen);
    QFETCH(QString, typedKey);
    QFETCH(QString, written);
    QFETCH(QString, writtenKey);
    writeBytes(iniPath(), "[HOSTS]\r\nA=a.example\r\nS=s.example\r\n" + stored);
    DialogAnswers answers;
    TForm2 form(nullptr);
    open(form);
    QCOMPARE(form.ComboBox3->currentIndex(), 0);
    QVERIFY(form.ComboBox2->isEnabled());
    QVERIFY(!form.Edit6->isEnabled());
    QTest::keyClicks(form.ComboBox1, "s");
    QCOMPARE(form.ComboBox3->currentIndex(), shown);
    QCOMPARE(form.Edit6->text(), shownKey);
    form.ComboBox3->setCurrentIndex(chosen);
    QCOMPARE(form.ComboBox2->isEnabled(), chosen == 0);
    QCOMPARE(form.Edit6->isEnabled(), chosen == 1);
    form.Edit6->setText(typedKey);
    form.Button1->click();
    QVERIFY(!form.isVisible());
    QCOMPARE(answers.calls.size(), 0);
    IniFile ini = IniFile::settings();
    QCOMPARE(ini.readString("PROTOKOLL", "S", "-"), written);
    QCOMPARE(ini.readString("SCHLUESSEL", "S", "-"), writtenKey);
    QCOMPARE(ini.readSection("PROTOKOLL").contains("A"), false);

    TForm2 again(nullptr);
    open(again);
    QTest::keyClicks(again.ComboBox1, "s");
    again.Button3->click();
    QCOMPARE(ini.readString("PROTOKOLL", "S", "-"), QStringLiteral("-"));
    QCOMPARE(ini.readString("SCHLUESSEL", "S", "-"), QStringLiteral("-"));
    CredentialStore::instance().remove("S");
}

void TestHostManager::layout()
{
    TForm2 form(nullptr);
    QCOMPARE(form.windowTitle(), QStringLiteral("Quarn Host's"));
    QCOMPARE(form.Edit3->echoMode(), QLineEdit::Password);
    QCOMPARE(form.ComboBox1->currentText(), QString());
    QCOMPARE(form.ComboBox1->selectedIndex(), -1);

    const QList<QWidget *> order{form.Button1, form.ComboBox1, form.Edit1,     form.Edit2, form.Edit3,
                                 form.Edit4,   form.Edit5,     form.ComboBox3, form.ComboBox2, form.Edit6,
                                 form.Button2, form.Button3};
    const QStringList names{"beenden",         "Profil",         "Host",      "Name",   "Passwort",
                            "Startdirectory lokal", "Stratdirectory WEB", "Protokoll", "Verschlüsselung",
                            "Schlüsseldatei", "abbrechen", "löschen"};
    // Design places, with the protocol, the encryption choice and the key file in rows of their
    // own under the fields and the buttons below them; a field may begin further right where the
    // platform's font makes the labels wider than the design's, keeping its right edge.
    const QList<QRect> places{{304, 208, 75, 25},  {232, 8, 145, 21},   {104, 8, 121, 21},  {104, 32, 121, 21},
                              {104, 56, 121, 21},  {104, 80, 273, 21},  {104, 104, 273, 21}, {104, 128, 273, 21},
                              {104, 152, 273, 21}, {104, 176, 273, 21}, {224, 208, 75, 25},  {144, 208, 75, 25}};
    const QList<QLabel *> labels{form.Label1, form.Label2, form.Label3, form.Label4,
                                 form.Label5, form.Label7, form.Label6, form.Label8};
    int labelsRight = 0;
    for (const QLabel *label : labels)
        labelsRight = qMax(labelsRight, label->geometry().right());
    for (int i = 0; i < order.size(); ++i) {
        QCOMPARE(order[i]->accessibleName(), names[i]);
        QRect expected = places[i];
        if (i >= 2 && i <= 9)
            expected.setLeft(qMax(104, labelsRight + 7));
        QCOMPARE(order[i]->geometry(), expected);
    }
    // Tab passes over the control that does not apply to the protocol chosen.
    QList<QWidget *> ftpStops = order;
    ftpStops.removeOne(form.Edit6);
    QCOMPARE(tabStops(&form, form.Button1, ftpStops.size() + 1), ftpStops + QList<QWidget *>{form.Button1});
    form.ComboBox3->setCurrentIndex(1);
    QList<QWidget *> sftpStops = order;
    sftpStops.removeOne(form.ComboBox2);
    QCOMPARE(tabStops(&form, form.Button1, sftpStops.size() + 1), sftpStops + QList<QWidget *>{form.Button1});
    QCOMPARE(form.ComboBox2->isEditable(), false);
    QCOMPARE(form.ComboBox2->count(), 3);
    QCOMPARE(form.ComboBox2->itemText(0), QStringLiteral("Nur einfaches FTP (unsicher)"));
    QCOMPARE(form.ComboBox2->itemText(1), QStringLiteral("Explizites FTP über TLS, wenn verfügbar"));
    QCOMPARE(form.ComboBox2->itemText(2), QStringLiteral("Explizites FTP über TLS verlangen"));
    QCOMPARE(form.ComboBox3->isEditable(), false);
    QCOMPARE(form.ComboBox3->count(), 2);
    QCOMPARE(form.ComboBox3->itemText(0), QStringLiteral("FTP"));
    QCOMPARE(form.ComboBox3->itemText(1), QStringLiteral("SFTP (SSH)"));
    for (int i = 0; i < labels.size(); ++i) {
        QCOMPARE(labels[i]->pos(), QPoint(8, 16 + 24 * i));
        QCOMPARE(labels[i]->text(), names[i + 2]);
        QCOMPARE(labels[i]->buddy(), order[i + 2]);
        QVERIFY(!labels[i]->geometry().intersects(order[i + 2]->geometry()));
    }
}

QTEST_MAIN(TestHostManager)
#include "tst_hostmanager.moc"
