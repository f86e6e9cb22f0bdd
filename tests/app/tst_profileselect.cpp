// Picking a profile on the main window, and the web path mapping in the status line.
#include "app/Unit1.h"
#include "platform/settings/credentialstore.h"
#include "platform/settings/inifile.h"
#include "platform/settings/programdir.h"
#include "platform/ui/dialogs.h"
#include "platform/ui/profilecombobox.h"
#include "profiles/Unit2.h"

#include <QApplication>
#include <QLabel>
#include <QPushButton>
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

// Opens "Host verwalten" from the main window and, once it shows, lets `fill` work on it.
void inHostManager(TForm1 &form, const std::function<void(TForm2 &)> &fill)
{
    bool done = false;
    std::function<void()> answer = [&] {
        auto *dialog = qobject_cast<TForm2 *>(QApplication::activeModalWidget());
        if (!dialog) {
            QTimer::singleShot(10, answer);
            return;
        }
        fill(*dialog);
        done = true;
        if (dialog->isVisible())
            dialog->reject();
    };
    QTimer::singleShot(0, answer);
    form.Verwalten1->trigger();
    QVERIFY(done);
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
    void hostManagerProfileListedAtOnce();
    void hostManagerChangeReachesTheFields();
    void wholeNameLoadsTheProfile_data();
    void wholeNameLoadsTheProfile();
    void connectKeepsAStoredProfileNotLoaded();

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

// A profile saved in the host manager is in the profile box as soon as the dialog has closed,
// and typing its name loads it; one deleted there is gone.
void TestProfileSelect::hostManagerProfileListedAtOnce()
{
    IniFile ini = IniFile::settings();
    ini.writeString("HOSTS", "Alt", "alt.example.org");
    ini.writeString("HOSTS", "Weg", "weg.example.org");
    DialogAnswers answers;
    TForm1 form;
    QCOMPARE(form.ComboBox1->count(), 2);
    inHostManager(form, [](TForm2 &dialog) {
        dialog.ComboBox1->setEditText("Weg");
        dialog.Button3->click();
        dialog.ComboBox1->setEditText("Neu");
        dialog.Edit1->setText("neu.example.org:2121");
        dialog.Edit2->setText("nora");
        dialog.Edit3->setText("neu-geheim");
        dialog.ComboBox3->setCurrentIndex(1); // SFTP
        dialog.Button1->click();
    });
    QCOMPARE(answers.errors(), QStringList());
    QCOMPARE(form.ComboBox1->count(), 2);
    QCOMPARE(form.ComboBox1->itemText(0), QStringLiteral("Alt"));
    QCOMPARE(form.ComboBox1->itemText(1), QStringLiteral("Neu"));
    QCOMPARE(form.ComboBox1->currentText(), QString());
    typeProfile(form, "neu");
    QCOMPARE(form.ComboBox1->selectedText(), QStringLiteral("Neu"));
    QCOMPARE(form.Edit1->text(), QStringLiteral("neu.example.org:2121"));
    QCOMPARE(form.Edit2->text(), QStringLiteral("nora"));
    QCOMPARE(form.Edit3->text(), QStringLiteral("neu-geheim"));
    CredentialStore::instance().remove("Neu");
}

// The profile the fields show, changed in the host manager, shows its new values: "Verbinden"
// would otherwise write the old ones back.
void TestProfileSelect::hostManagerChangeReachesTheFields()
{
    IniFile ini = IniFile::settings();
    ini.writeString("HOSTS", "Web", "alt.example.org");
    ini.writeString("NAME", "Web", "anna");
    DialogAnswers answers;
    TForm1 form;
    typeProfile(form, "Web");
    QCOMPARE(form.Edit1->text(), QStringLiteral("alt.example.org"));
    inHostManager(form, [](TForm2 &dialog) {
        dialog.ComboBox1->setFocus();
        QTest::keyClicks(dialog.ComboBox1, "web");
        QCOMPARE(dialog.Edit1->text(), QStringLiteral("alt.example.org"));
        dialog.Edit1->setText("neu.example.org");
        dialog.Button1->click();
    });
    QCOMPARE(form.ComboBox1->selectedText(), QStringLiteral("Web"));
    QCOMPARE(form.Edit1->text(), QStringLiteral("neu.example.org"));
    QCOMPARE(form.Edit2->text(), QStringLiteral("anna"));
}

// A stored profile's whole name, in any case, loads it, also where completion offered a longer
// name first and its rest was deleted.
void TestProfileSelect::wholeNameLoadsTheProfile_data()
{
    QTest::addColumn<QString>("keys"); // "<" is Backspace, ">" Delete
    QTest::addColumn<QString>("profile");
    QTest::addColumn<QString>("host");
    QTest::newRow("typed") << "WEBSHOP" << "Webshop" << "shop.example.org";
    QTest::newRow("completion deleted") << "web>" << "Web" << "web.example.org";
    QTest::newRow("backspace to the name") << "webs<<" << "Web" << "web.example.org";
    QTest::newRow("no such name") << "x" << "" << "";
}

void TestProfileSelect::wholeNameLoadsTheProfile()
{
    QFETCH(QString, keys);
    QFETCH(QString, profile);
    QFETCH(QString, host);
    IniFile ini = IniFile::settings();
    ini.writeString("HOSTS", "Webshop", "shop.example.org");
    ini.writeString("HOSTS", "Web", "web.example.org");
    DialogAnswers answers;
    TForm1 form;
    form.show();
    form.ComboBox1->setFocus();
    for (const QChar c : keys) {
        if (c == u'<')
            QTest::keyClick(form.ComboBox1, Qt::Key_Backspace);
        else if (c == u'>')
            QTest::keyClick(form.ComboBox1, Qt::Key_Delete);
        else
            QTest::keyClicks(form.ComboBox1, QString(c));
        QCoreApplication::processEvents();
    }
    QCOMPARE(form.ComboBox1->selectedText(), profile);
    QCOMPARE(form.Edit1->text(), host);
}

// "Verbinden" with the name of a stored profile whose entries the fields were not loaded from
// (it was stored after the window filled its list) connects with the fields but leaves the
// stored profile as it was.
void TestProfileSelect::connectKeepsAStoredProfileNotLoaded()
{
    DialogAnswers answers;
    TForm1 form;
    IniFile ini = IniFile::settings();
    ini.writeString("HOSTS", "Web", "ftp.example.org");
    ini.writeString("NAME", "Web", "maintainer");
    CredentialStore::instance().savePassword(ini, "Web", "geheim");
    typeProfile(form, "web");
    QCOMPARE(form.ComboBox1->count(), 0);
    form.Edit1->setText("127.0.0.1:0"); // refused before anything goes out
    form.Edit2->setText("jemand");
    form.Edit3->setText("anderes");
    form.Button9->click();
    QCOMPARE(answers.errors().size(), 1);
    QCOMPARE(ini.readString("HOSTS", "Web", {}), QStringLiteral("ftp.example.org"));
    QCOMPARE(ini.readString("NAME", "Web", {}), QStringLiteral("maintainer"));
    QCOMPARE(CredentialStore::instance().passwordFor(ini, "Web"), QStringLiteral("geheim"));

    // Loaded from it, edited and connected: the edit is saved, as always.
    TForm1 again;
    typeProfile(again, "Web");
    QCOMPARE(again.Edit1->text(), QStringLiteral("ftp.example.org"));
    again.Edit1->setText("127.0.0.1:0");
    again.Button9->click();
    QCOMPARE(ini.readString("HOSTS", "Web", {}), QStringLiteral("127.0.0.1:0"));
    CredentialStore::instance().remove("Web");
}

QTEST_MAIN(TestProfileSelect)
#include "tst_profileselect.moc"
