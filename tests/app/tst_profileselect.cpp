// Picking a profile on the main window, and the web path mapping in the status line.
#include "app/Unit1.h"
#include "platform/settings/credentialstore.h"
#include "platform/settings/inifile.h"
#include "platform/settings/programdir.h"
#include "platform/ui/dialogs.h"
#include "platform/ui/profilecombobox.h"

#include <QLabel>
#include <QLineEdit>
#include <QTemporaryDir>
#include <QTimer>
#include <QtTest>

namespace {
// Types into the profile box as the user does, key by key, into the shown window.
void typeProfile(TForm1 &form, const QString &text)
{
    form.show();
    form.ComboBox1->setFocus();
    QTest::keyClicks(form.ComboBox1, text);
}
} // namespace

class TestProfileSelect : public QObject
{
    Q_OBJECT
private slots:
    void init();
    void selectionFillsHostUserAndPassword();
    void olderPasswortEntryShowsUntilSaved();
    void deletedProfileEmptiesTheFields();
    void selectionDuringThePasswordLookup();
    void webPathGoesToTheStatusLine();

private:
    std::unique_ptr<QTemporaryDir> m_dir;
};

void TestProfileSelect::init()
{
    m_dir = std::make_unique<QTemporaryDir>();
    setProgramDirForTests(m_dir->path());
    CredentialStore::instance().resetForTests();
}

void TestProfileSelect::selectionFillsHostUserAndPassword()
{
    IniFile ini = IniFile::settings();
    ini.writeString("HOSTS", "Web", "ftp.example.org");
    ini.writeString("NAME", "Web", "maintainer");
    CredentialStore::instance().savePassword(ini, "Web", "geheim");
    ini.writeString("HOSTS", "Archiv", "archiv.example.org");

    DialogAnswers answers;
    TForm1 form;
    QCOMPARE(form.ComboBox1->count(), 2);
    // Typing the beginning of a name in another case completes it and selects the profile.
    typeProfile(form, "we");
    QCOMPARE(form.ComboBox1->selectedText(), QStringLiteral("Web"));
    QCOMPARE(form.Edit1->text(), QStringLiteral("ftp.example.org"));
    QCOMPARE(form.Edit2->text(), QStringLiteral("maintainer"));
    QCOMPARE(form.Edit3->text(), QStringLiteral("geheim"));
    QVERIFY(answers.calls.isEmpty());
}

void TestProfileSelect::olderPasswortEntryShowsUntilSaved()
{
    IniFile ini = IniFile::settings();
    ini.writeString("HOSTS", "Alt", "alt.example.org");
    ini.writeString("PASSWORT", "Alt", "klartext");
    {
        TForm1 form;
        typeProfile(form, "A");
        QCOMPARE(form.Edit3->text(), QStringLiteral("klartext"));
    }
    CredentialStore::instance().savePassword(ini, "Alt", "neu");
    QVERIFY(ini.readString("PASSWORT", "Alt", "-") == "-");
    TForm1 form;
    typeProfile(form, "a");
    QCOMPARE(form.Edit3->text(), QStringLiteral("neu"));
}

void TestProfileSelect::deletedProfileEmptiesTheFields()
{
    IniFile ini = IniFile::settings();
    ini.writeString("HOSTS", "Web", "ftp.example.org");
    ini.writeString("NAME", "Web", "maintainer");
    TForm1 form;
    // Removed meanwhile (by the host manager): the listed name now reads empty fields.
    ini.deleteKey("HOSTS", "Web");
    ini.deleteKey("NAME", "Web");
    form.Edit1->setText("x");
    typeProfile(form, "W");
    QCOMPARE(form.Edit1->text(), QString());
    QCOMPARE(form.Edit2->text(), QString());
}

// The keyring answers while window events run (it may ask to be unlocked first). Another
// profile selected meanwhile keeps its own password: the answer for the first one is dropped.
void TestProfileSelect::selectionDuringThePasswordLookup()
{
    IniFile ini = IniFile::settings();
    ini.writeString("HOSTS", "Alpha", "alpha.example.org");
    ini.writeString("NAME", "Alpha", "anna");
    CredentialStore::instance().savePassword(ini, "Alpha", "passwort-von-alpha");
    ini.writeString("HOSTS", "Beta", "beta.example.org");
    ini.writeString("NAME", "Beta", "bert");
    CredentialStore::instance().savePassword(ini, "Beta", "passwort-von-beta");
    QVERIFY(!CredentialStore::instance().usingMemoryOnly());

    DialogAnswers answers;
    TForm1 form;
    bool nested = false;
    // Runs at the first event processing, which is the wait for Alpha's password.
    QTimer::singleShot(0, &form, [&] {
        nested = true;
        QCOMPARE(form.ComboBox1->selectedText(), QStringLiteral("Alpha"));
        QCOMPARE(form.Edit3->text(), QString());
        QTest::keyClick(form.ComboBox1, Qt::Key_Down);
        QCOMPARE(form.ComboBox1->selectedText(), QStringLiteral("Beta"));
    });
    typeProfile(form, "A");
    QVERIFY(nested);
    QCOMPARE(form.ComboBox1->selectedText(), QStringLiteral("Beta"));
    QCOMPARE(form.Edit1->text(), QStringLiteral("beta.example.org"));
    QCOMPARE(form.Edit2->text(), QStringLiteral("bert"));
    QCOMPARE(form.Edit3->text(), QStringLiteral("passwort-von-beta"));
    QVERIFY(answers.calls.isEmpty());
    CredentialStore::instance().remove("Alpha");
    CredentialStore::instance().remove("Beta");
}

void TestProfileSelect::webPathGoesToTheStatusLine()
{
    TForm1 form;
    form.Label1->setText("/web/site/htdocs");
    form.Label6->setText("/htdocs/images");
    form.synchronisierenmitWEB1->trigger();
    QCOMPARE(form.statusText(), QStringLiteral("/web/site/htdocs/images"));
}

QTEST_MAIN(TestProfileSelect)
#include "tst_profileselect.moc"
