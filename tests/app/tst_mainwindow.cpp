/*
 * Drives the main window through its own controls and methods: start, stored layout, menus,
 * command states, closing, accessible names, keyboard and refused logins. A test that needs stored
 * settings writes Quarn.ini first, then builds the window, which reads the file while it is
 * constructed, then acts and checks widgets, recorded dialogs or the file saved at closing. Each
 * run gets a new temporary directory with separate program and working directories. Tests that
 * look at geometry show the window and wait until it is exposed. The last test logs in to real FTP
 * servers and is skipped where they cannot start.
 */
#include "tests/fixtures/listinglines.h"
#include "app/Unit1.h"

#include "platform/files/fileattributes.h"
#include "platform/remote/trafficlogger.h"
#include "platform/settings/credentialstore.h"
#include "platform/settings/inifile.h"
#include "platform/settings/programdir.h"
#include "platform/ui/dialogs.h"
#include "platform/ui/framepacer.h"
#include "platform/ui/profilecombobox.h"
#include "tests/fixtures/ftpservers.h"

#include <QAbstractScrollArea>
#include <QAccessible>
#include <QApplication>
#include <QButtonGroup>
#include <QCheckBox>
#include <QComboBox>
#include <QFile>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QMenu>
#include <QMenuBar>
#include <QProgressBar>
#include <QPushButton>
#include <QSignalSpy>
#include <QSizeGrip>
#include <QSplitter>
#include <QStatusBar>
#include <QTemporaryDir>
#include <QTreeView>
#include <QScrollBar>
#include <QScreen>
#include <QStyleOptionButton>
#include <QtTest>

#include <memory>

// QtTest calls init before and cleanup after each test function, and again for each data row, so
// no window, settings file or recorded dialog carries over. The window stays in m_form after a
// test's last line; locals of a test, such as a spy or a server, are gone before cleanup destroys
// it.
class TestMainWindow : public QObject
{
    Q_OBJECT
private slots:
    void initTestCase();
    void init();
    void cleanup();

    void firstStartWithoutSettings();
    void menusAtStart_data();
    void menusAtStart();
    void storedGeometry_data();
    void storedGeometry();
    void maximizedCloseWritesOnlyMax();
    void storedLayoutOfThePanes();
    void profileNamesInFileOrder();
    void enableCommandsNests();
    void outrightSetEndsRunningOperations();
    void menusFollowTheSelection();
    void remoteListSortedByCaption();
    void refusedSettingsWriteKeepsWindowOpen();
    void closeCommands_data();
    void closeCommands();
    void closingDuringAnOperationEndsWhenItUnwinds();
    void auswahlChoosesTheFileList();
    void everyControlHasAnAccessibleName();
    void cancelButtonInSight();
    void enterPressesTheFocusedButton_data();
    void enterPressesTheFocusedButton();
    void logLinesStayReachable();
    void encryptionHint_data();
    void encryptionHint();
    void loginRefusedForWantOfEncryption_data();
    void loginRefusedForWantOfEncryption();

private:
    TForm1 &createForm();
    void writeSettings(const QByteArray &text);
    IniFile settings() const { return IniFile(programFile(QStringLiteral("Quarn.ini"))); }
    QStringList commandButtonsEnabled() const;

    // Members are destroyed in reverse order: the window first, then the dialog recorder, then the
    // directory, just as cleanup does. Keep this order when adding members.
    std::unique_ptr<QTemporaryDir> m_dir;
    std::unique_ptr<DialogAnswers> m_answers;
    std::unique_ptr<TForm1> m_form;
};

// Set before a window exists: the expected order of the remote list, for instance "a.txt" before
// "A.txt", is that of the German locale.
void TestMainWindow::initTestCase()
{
    QLocale::setDefault(QLocale(QLocale::German, QLocale::Germany));
}

// The program directory is redirected before a window is built, so Quarn.ini is sought in the
// temporary directory and not beside the test program. The local pane starts in the current
// directory, hence the separate work directory: files a test creates there do not mix with the
// settings file.
void TestMainWindow::init()
{
    m_dir = std::make_unique<QTemporaryDir>();
    QVERIFY(m_dir->isValid());
    QVERIFY(QDir(m_dir->path()).mkpath(QStringLiteral("program")));
    QVERIFY(QDir(m_dir->path()).mkpath(QStringLiteral("work")));
    setProgramDirForTests(m_dir->filePath(QStringLiteral("program")));
    QVERIFY(QDir::setCurrent(m_dir->filePath(QStringLiteral("work"))));
    m_answers = std::make_unique<DialogAnswers>();
}

// The order matters: the window uses the dialog recorder and both directories, so it goes first.
// The process then leaves the work directory before that is removed, so that it does not keep a
// current directory that no longer exists.
void TestMainWindow::cleanup()
{
    m_form.reset();
    m_answers.reset();
    QDir::setCurrent(QDir::tempPath());
    m_dir.reset();
}

// Builds the window without showing it and keeps it until cleanup. Settings must be written before
// this call, because the constructor already applies them: a stored MAX=1 makes the window
// maximized before show() is called.
TForm1 &TestMainWindow::createForm()
{
    m_form = std::make_unique<TForm1>();
    return *m_form;
}

// QVERIFY returns only from this helper: a failed open marks the test as failed, but the caller
// goes on. The file is closed on return, so its bytes are written out before the window is built.
void TestMainWindow::writeSettings(const QByteArray &text)
{
    QFile file(programFile(QStringLiteral("Quarn.ini")));
    QVERIFY(file.open(QIODevice::WriteOnly));
    file.write(text);
}

// The captions of the enabled buttons of the command column, top to bottom.
QStringList TestMainWindow::commandButtonsEnabled() const
{
    // The fixed order of the buttons makes the result comparable with a plain list. Button1,
    // Button2 and Button11 are not part of it and are checked on their own.
    QStringList result;
    for (QPushButton *b : {m_form->Button9, m_form->Button7, m_form->Button8, m_form->Button5, m_form->Button4,
                           m_form->Button3, m_form->Button12, m_form->Button10})
        if (b->isEnabled())
            result.append(b->text());
    return result;
}

// Walks one window from first start to close with no Quarn.ini present: design values first, then
// the file it leaves. The expected file holds the same numbers as the window showed, so a change
// of a design size has to be made in both halves.
void TestMainWindow::firstStartWithoutSettings()
{
    TForm1 &form = createForm();
    form.show();
    QVERIFY(QTest::qWaitForWindowExposed(&form));

    QCOMPARE(form.windowTitle(), QStringLiteral("Quarn Version 1.0"));
    QVERIFY(!form.isMaximized());
    // The stored position and size refer to the outer frame, so frameGeometry is compared, which
    // needs the window to be exposed.
    QCOMPARE(form.frameGeometry(), QRect(260, 200, 750, 385));
    const QList<int> widths{100, 40, 70, 50, 70, 22, 55};
    for (int i = 0; i < widths.size(); ++i)
        QCOMPARE(form.ListView1->columnWidth(i), widths[i]);
    QCOMPARE(form.ListView1->model()->headerData(6, Qt::Horizontal).toString(), QStringLiteral("Rechte"));

    QCOMPARE(form.ComboBox1->count(), 0);
    QCOMPARE(form.ComboBox1->currentText(), QString());
    QCOMPARE(form.Edit1->text(), QString());
    QCOMPARE(form.Edit3->echoMode(), QLineEdit::Password);

    QCOMPARE(commandButtonsEnabled(), (QStringList{"Verbinden", "beenden"}));
    QVERIFY(!form.Button1->isEnabled());
    QVERIFY(!form.Button2->isEnabled());
    QVERIFY(!form.Button11->isEnabled());
    QVERIFY(!form.RemoteOperationRunning());
    QCOMPARE(form.Label6->text(), QStringLiteral("/"));

    QVERIFY(form.CheckBox1->isChecked());
    QVERIFY(form.CheckBox3->isChecked());
    QVERIFY(!form.CheckBox2->isChecked());
    QCOMPARE(form.RadioGroup1ItemIndex(), 1);
    QVERIFY(form.FileType() == TFileTypeSet{ftArchive});
    QCOMPARE(form.LocalDir(), QDir::currentPath());
    QVERIFY(form.IdLogDebug1->isActive());
    QCOMPARE(form.IdAntiFreeze1->idleTimeOut(), 50);
    QVERIFY(!form.FTransferring && !form.FCancelRequested && form.FExpectedSize == 0);
    QVERIFY(form.ListBox2->isHidden());

    // The strips and the log keep the design's sizes.
    QCOMPARE(form.Panel6->height(), 64);
    QCOMPARE(form.Panel9->height(), 33);
    QCOMPARE(form.Panel10->height(), 66);
    QCOMPARE(form.Panel11->height(), 120);
    QCOMPARE(form.ListBox1->height(), 65);
    // The command column is 92 wide whatever the font; its captions fit its 75-wide buttons.
    QCOMPARE(form.Panel8->minimumWidth(), 92);
    QCOMPARE(form.Panel8->maximumWidth(), 92);
    QCOMPARE(form.Panel8->width(), 92);
    for (QPushButton *b : {form.Button9, form.Button7, form.Button8, form.Button5, form.Button4, form.Button3,
                           form.Button12, form.Button10}) {
        QCOMPARE(b->x(), 8);
        QCOMPARE(b->width(), 75);
        // Asks the style for the room inside the button's frame and compares it with the caption's
        // width. The & is taken out first, since it marks the shortcut letter in "&Löschen" and is
        // not drawn.
        QStyleOptionButton option;
        option.initFrom(b);
        option.text = b->text();
        const QRect contents = b->style()->subElementRect(QStyle::SE_PushButtonContents, &option, b);
        QVERIFY2(b->fontMetrics().horizontalAdvance(QString(b->text()).remove(QLatin1Char('&'))) <= contents.width(),
                 qPrintable(b->text()));
    }

    // Tab order of the command column, top to bottom.
    QStringList tabOrder;
    // Follows the focus chain for eight steps from the first button. The cast is right only while
    // those eight widgets are push buttons standing next to each other in the chain.
    for (QWidget *w = form.Button9; tabOrder.size() < 8; w = w->nextInFocusChain())
        tabOrder.append(static_cast<QPushButton *>(w)->text());
    QCOMPARE(tabOrder, (QStringList{"Verbinden", "neuer Ordner", "Ordner zurück", "umbenennen", "&Löschen",
                                    "Download", "syncron", "beenden"}));

    QCOMPARE(form.ProgressBar1->parentWidget(), form.StatusBar1);
    QCOMPARE(form.ProgressBar1->geometry(), QRect(1, 2, 199, 17));
    QCOMPARE(form.ProgressBar1->maximum(), 100);
    // Raises the credential store's signal by hand, in place of a real keyring failure, and
    // expects its text in the status bar.
    emit CredentialStore::instance().unavailable(QStringLiteral("Kein Schlüsselbund"));
    QCOMPARE(form.statusText(), QStringLiteral("Kein Schlüsselbund"));

    QSignalSpy finished(&form, &TForm1::finished);
    QVERIFY(form.close());
    QCOMPARE(finished.count(), 1);
    QVERIFY(m_answers->calls.isEmpty());

    // Read after the close, which is what writes the layout. The window object still exists, so
    // its panel widths can be compared with the stored ones further down.
    IniFile ini = settings();
    QCOMPARE(ini.readSection(QStringLiteral("FORM")),
             (QStringList{"MAX", "TOP", "LEFT", "HEIGHT", "WIDTH", "c0", "c1", "c2", "c3", "c4", "c5", "c6",
                          "pa1", "pa4", "pa5", "pa6", "pa8", "pa9", "pa10", "pa11"}));
    QCOMPARE(ini.readString("FORM", "MAX", "?"), QStringLiteral("0"));
    QCOMPARE(ini.readInteger("FORM", "TOP", 0), 200);
    QCOMPARE(ini.readInteger("FORM", "LEFT", 0), 260);
    QCOMPARE(ini.readInteger("FORM", "HEIGHT", 0), 385);
    QCOMPARE(ini.readInteger("FORM", "WIDTH", 0), 750);
    for (int i = 0; i < widths.size(); ++i)
        QCOMPARE(ini.readInteger("FORM", QStringLiteral("c%1").arg(i), 0), widths[i]);
    // pa1 is the height of ListBox1; pa4, pa5, pa6 and pa8 are panel widths, pa9, pa10 and pa11
    // panel heights.
    QCOMPARE(ini.readInteger("FORM", "pa1", 0), 65);
    QCOMPARE(ini.readInteger("FORM", "pa4", 0), form.Panel4->width());
    QCOMPARE(ini.readInteger("FORM", "pa5", 0), form.Panel5->width());
    QCOMPARE(ini.readInteger("FORM", "pa6", 0), form.Panel6->width());
    QCOMPARE(ini.readInteger("FORM", "pa8", 0), 92);
    QCOMPARE(ini.readInteger("FORM", "pa9", 0), 33);
    QCOMPARE(ini.readInteger("FORM", "pa10", 0), 66);
    QCOMPARE(ini.readInteger("FORM", "pa11", 0), 120);
}

// An empty menu stands for the popup menu, an empty caption for a separator. The two synchronising
// entries start disabled in the main menu but enabled in the popup, so the rows of the two menus
// differ there.
void TestMainWindow::menusAtStart_data()
{
    QTest::addColumn<QString>("menu");
    QTest::addColumn<int>("position");
    QTest::addColumn<QString>("member");
    QTest::addColumn<QString>("caption");
    QTest::addColumn<bool>("enabled");

    QTest::newRow("Sperrliste") << "Datei" << 0 << "Sperrliste1" << "Sperrliste" << true;
    QTest::newRow("Host verwalten") << "Datei" << 1 << "Verwalten1" << "Host verwalten" << true;
    QTest::newRow("N1") << "Datei" << 2 << "N1" << "" << true;
    QTest::newRow("beenden") << "Datei" << 3 << "beenden1" << "beenden" << true;
    QTest::newRow("alles Löschen") << "Aktionen" << 0 << "allesLschen2" << "alles Löschen" << true;
    QTest::newRow("alles kopieren") << "Aktionen" << 1 << "alleskopieren2" << "alles kopieren" << true;
    QTest::newRow("N2") << "Aktionen" << 2 << "N2" << "" << true;
    QTest::newRow("mit WEB") << "Aktionen" << 3 << "synkronisierenmitWEB1" << "synchronisieren mit WEB" << false;
    QTest::newRow("mit LW") << "Aktionen" << 4 << "ssnkronisierenmitLW1" << "synchronisieren mit LW" << false;
    QTest::newRow("Hilfe") << "Info" << 0 << "Hilfe1" << "Hilfe" << true;
    QTest::newRow("popup alles löschen") << "" << 0 << "alleslschen1" << "alles löschen" << true;
    QTest::newRow("popup alles kopieren") << "" << 1 << "alleskopieren1" << "alles kopieren" << true;
    QTest::newRow("N3") << "" << 2 << "N3" << "" << true;
    QTest::newRow("popup mit WEB") << "" << 3 << "synchronisierenmitWEB1" << "synchronisieren mit WEB" << true;
    QTest::newRow("popup mit LW") << "" << 4 << "synchronisierenmitLW1" << "synchronisieren mit LW" << true;
}

void TestMainWindow::menusAtStart()
{
    QFETCH(QString, menu);
    QFETCH(int, position);
    QFETCH(QString, member);
    QFETCH(QString, caption);
    QFETCH(bool, enabled);

    TForm1 &form = createForm();
    // Maps the member names in the rows to the actions, so that a row checks that the entry at a
    // position is that very member and not another with the same caption.
    const QHash<QString, QAction *> members{
        {"Sperrliste1", form.Sperrliste1}, {"Verwalten1", form.Verwalten1}, {"N1", form.N1},
        {"beenden1", form.beenden1}, {"allesLschen2", form.allesLschen2}, {"alleskopieren2", form.alleskopieren2},
        {"N2", form.N2}, {"synkronisierenmitWEB1", form.synkronisierenmitWEB1},
        {"ssnkronisierenmitLW1", form.ssnkronisierenmitLW1}, {"Hilfe1", form.Hilfe1},
        {"alleslschen1", form.alleslschen1}, {"alleskopieren1", form.alleskopieren1}, {"N3", form.N3},
        {"synchronisierenmitWEB1", form.synchronisierenmitWEB1}, {"synchronisierenmitLW1", form.synchronisierenmitLW1},
    };

    QStringList titles;
    for (QAction *a : form.MainMenu1->actions())
        titles.append(a->text());
    QCOMPARE(titles, (QStringList{"Datei", "Aktionen", "Info"}));

    QMenu *owner = form.PopupMenu1;
    for (QAction *a : form.MainMenu1->actions())
        if (a->text() == menu)
            owner = a->menu();
    // value() gives a null pointer for a position past the end, so a missing entry fails the next
    // comparison and is not read out of range.
    QAction *action = owner->actions().value(position);
    QCOMPARE(action, members.value(member));
    QCOMPARE(action->isSeparator(), caption.isEmpty());
    QCOMPARE(action->text(), caption);
    QCOMPARE(action->isEnabled(), enabled);
}

// The form column holds lines for the [FORM] section; a key left out keeps its default, LEFT 260,
// TOP 200, WIDTH 750, HEIGHT 385. QRect takes left before top, so TOP=40 and LEFT=30 become a
// rectangle at (30, 40).
void TestMainWindow::storedGeometry_data()
{
    QTest::addColumn<QByteArray>("form");
    QTest::addColumn<QRect>("outer");

    QTest::newRow("stored") << QByteArray("TOP=40\nLEFT=30\nHEIGHT=420\nWIDTH=760\n") << QRect(30, 40, 760, 420);
    QTest::newRow("too narrow") << QByteArray("WIDTH=600\n") << QRect(260, 200, 750, 385);
    QTest::newRow("too low") << QByteArray("HEIGHT=200\n") << QRect(260, 200, 750, 385);
    // Text that is no number falls back to the default, so TOP stays 200, while $64 is read as
    // hexadecimal and gives 100.
    QTest::newRow("not a number") << QByteArray("TOP=abc\nLEFT=$64\n") << QRect(100, 200, 750, 385);

    // Values no screen can show are brought within the screen the window lies on.
    const QRect screen = QGuiApplication::primaryScreen()->availableGeometry();
    // The rows below assume that the smallest window fits on the screen, so a smaller screen fails
    // here instead of giving odd results later.
    QVERIFY(screen.width() >= 750 && screen.height() >= 385);
    QTest::newRow("huge height") << QByteArray("HEIGHT=2147483647\n") << QRect(260, 200, 750, screen.height());
    QTest::newRow("huge width") << QByteArray("WIDTH=2147483647\n") << QRect(260, 200, screen.width(), 385);
    // bottom() is the last row inside the rectangle, so bottom() + 1 is the edge below it. On an
    // available area of 1080 rows from 0, the window's top would be 1080 - 385 = 695. The same
    // holds for right() in the next row.
    QTest::newRow("huge top") << QByteArray("TOP=2147483647\n")
                              << QRect(260, screen.bottom() + 1 - 385, 750, 385);
    QTest::newRow("huge left") << QByteArray("LEFT=2147483647\n")
                               << QRect(screen.right() + 1 - 750, 200, 750, 385);
    QTest::newRow("far off, up and left") << QByteArray("TOP=-2147483648\nLEFT=-2147483648\n")
                                          << QRect(screen.left(), screen.top(), 750, 385);
    QTest::newRow("everything huge")
        << QByteArray("TOP=2147483647\nLEFT=2147483647\nHEIGHT=2147483647\nWIDTH=2147483647\n")
        << screen;
    // Columns and panes get extreme values here while the window's own keys are absent, so the
    // outer size must be the default; storedGeometry then checks the columns and strips against
    // the screen.
    QTest::newRow("huge panes and columns")
        << QByteArray("c0=2147483647\nc1=-2147483648\nc6=2147483647\npa1=2147483647\npa4=2147483647\n"
                      "pa5=-5\npa6=2147483647\npa8=2147483647\npa9=2147483647\npa10=2147483647\n"
                      "pa11=-2147483648\n")
        << QRect(260, 200, 750, 385);
}

void TestMainWindow::storedGeometry()
{
    QFETCH(QByteArray, form);
    QFETCH(QRect, outer);
    writeSettings("[FORM]\n" + form);

    TForm1 &window = createForm();
    window.show();
    QVERIFY(QTest::qWaitForWindowExposed(&window));
    QCOMPARE(window.frameGeometry(), outer);
    // Every control paints, and no pane or column is larger than the screen.
    QVERIFY(!window.grab().isNull());
    const QRect screen = window.screen()->availableGeometry();
    for (int i = 0; i < window.ListView1->model()->columnCount(); ++i)
        QVERIFY(window.ListView1->columnWidth(i) >= 0 && window.ListView1->columnWidth(i) <= screen.width());
    for (QWidget *strip : {window.Panel9, window.Panel10, window.Panel11, static_cast<QWidget *>(window.ListBox1)})
        QVERIFY(strip->height() <= screen.height());

    // The outer size never goes below the minimum.
    window.resize(300, 100);
    // resize sets the inner size while the limit is on the frame, so it is the frame that must
    // stop at 750 by 385.
    QCOMPARE(window.frameGeometry().size(), QSize(750, 385));
}

// The stored place and size must survive a close while maximized: TOP, LEFT, HEIGHT and WIDTH keep
// the values written here and not those of the full screen, while columns and panes are saved as
// usual.
void TestMainWindow::maximizedCloseWritesOnlyMax()
{
    writeSettings("[FORM]\nMAX=1\nTOP=10\nLEFT=20\nHEIGHT=400\nWIDTH=777\n");
    TForm1 &form = createForm();
    QVERIFY(form.isMaximized());
    form.show();
    QVERIFY(QTest::qWaitForWindowExposed(&form));
    QVERIFY(form.isMaximized());
    QVERIFY(form.close());

    const QString original = QStringLiteral("MAX=1,TOP=10,LEFT=20,HEIGHT=400,WIDTH=777");
    QStringList now;
    IniFile ini = settings();
    for (const char *key : {"MAX", "TOP", "LEFT", "HEIGHT", "WIDTH"})
        now.append(QStringLiteral("%1=%2").arg(key, ini.readString("FORM", key, "?")));
    QCOMPARE(now.join(','), original);
    QCOMPARE(ini.readInteger("FORM", "c0", 0), 100);
    QCOMPARE(ini.readInteger("FORM", "pa11", 0), 120);
}

void TestMainWindow::storedLayoutOfThePanes()
{
    writeSettings("[FORM]\nc0=150\nc6=80\npa1=10\npa4=300\npa5=300\npa6=10\npa8=200\npa9=50\npa10=80\npa11=140\n");
    TForm1 &form = createForm();
    // Taken before the window is shown, to hold the later width against it: the stored pa8=200
    // must leave the command column alone.
    const int designCommandColumn = form.Panel8->width();
    form.show();
    QVERIFY(QTest::qWaitForWindowExposed(&form));

    QCOMPARE(form.ListView1->columnWidth(0), 150);
    QCOMPARE(form.ListView1->columnWidth(1), 40);
    QCOMPARE(form.ListView1->columnWidth(6), 80);
    QCOMPARE(form.Panel9->height(), 50);
    QCOMPARE(form.Panel10->height(), 80);
    QCOMPARE(form.Panel11->height(), 140);
    // The log, the local columns and the command column start from the design.
    QCOMPARE(form.ListBox1->height(), 65);
    QCOMPARE(form.Panel8->width(), designCommandColumn);
    // The stored 300 must not be taken over for either panel.
    QVERIFY(form.Panel4->width() < 300);
    QVERIFY(form.Panel5->width() < 300);
}

// The list must follow the [HOSTS] section, not the alphabet. zeta also has a [NAME] entry, yet no
// profile is selected at start, so the index is -1 and the text and host fields stay empty.
void TestMainWindow::profileNamesInFileOrder()
{
    writeSettings("[HOSTS]\nzeta=z.example\nAlpha=a.example\nmitte=m.example\n[NAME]\nzeta=u\n");
    TForm1 &form = createForm();
    QStringList names;
    for (int i = 0; i < form.ComboBox1->count(); ++i)
        names.append(form.ComboBox1->itemText(i));
    QCOMPARE(names, (QStringList{"zeta", "Alpha", "mitte"}));
    QCOMPARE(form.ComboBox1->selectedIndex(), -1);
    QCOMPARE(form.ComboBox1->currentText(), QString());
    QCOMPARE(form.Edit1->text(), QString());
}

// EnableCommands counts: false opens an operation, true closes one, and the commands return only
// when the outermost closes. The calls below go through depths 1, 2, 1, 2, 1 and 0, and the six
// commands must stay off until the 0.
void TestMainWindow::enableCommandsNests()
{
    TForm1 &form = createForm();
    // The connect and disconnect button, "beenden" and "abbrechen" are never touched.
    form.Button9->setEnabled(false);
    // These three are set to the opposite of their state at start, so a call that reset them would
    // show at the end.
    form.Button10->setEnabled(false);
    form.Button11->setEnabled(true);

    const QStringList six{"neuer Ordner", "Ordner zurück", "umbenennen", "&Löschen", "Download", "syncron"};
    form.SetCommandsState(true);
    QCOMPARE(commandButtonsEnabled(), six);
    QVERIFY(form.Button1->isEnabled() && form.Button2->isEnabled());

    form.EnableCommands(false); // a tree upload
    QCOMPARE(commandButtonsEnabled(), QStringList());
    QVERIFY(!form.Button1->isEnabled() && !form.Button2->isEnabled());
    form.EnableCommands(false); // its directory change
    form.EnableCommands(true);
    QVERIFY(form.RemoteOperationRunning());
    QCOMPARE(commandButtonsEnabled(), QStringList());
    form.EnableCommands(false); // a single upload inside it
    form.EnableCommands(true);
    QCOMPARE(commandButtonsEnabled(), QStringList());
    QVERIFY(!form.Button1->isEnabled());
    form.EnableCommands(true); // the tree upload ends
    QVERIFY(!form.RemoteOperationRunning());
    QCOMPARE(commandButtonsEnabled(), six);
    QVERIFY(form.Button1->isEnabled() && form.Button2->isEnabled());

    QVERIFY(!form.Button9->isEnabled());
    QVERIFY(!form.Button10->isEnabled());
    QVERIFY(form.Button11->isEnabled());
}

// SetCommandsState(false) inside an operation does not end it: the two openings still need their
// two closings, and RemoteOperationRunning stays true until then. What it changes is the outcome:
// the last closing leaves the commands off, with just "Verbinden" and "beenden" enabled in the
// column.
void TestMainWindow::outrightSetEndsRunningOperations()
{
    TForm1 &form = createForm();
    form.SetCommandsState(true);
    form.EnableCommands(false);
    form.EnableCommands(false);
    form.SetCommandsState(false); // a disconnect inside the operation
    QVERIFY(form.RemoteOperationRunning());
    form.EnableCommands(true);
    form.EnableCommands(true);
    // With no connection the commands stay off until a connect succeeds.
    QVERIFY(!form.RemoteOperationRunning());
    QCOMPARE(commandButtonsEnabled(), (QStringList{"Verbinden", "beenden"}));
    QVERIFY(!form.Button1->isEnabled());

    // A directory change that fails while connecting still brings the commands back.
    form.EnableCommands(false);
    // The closing switches the commands on even though they were off when this pair began, so it
    // does not restore an earlier state. A SetCommandsState(false) between opening and closing, as
    // above, is what keeps them off.
    form.EnableCommands(true);
    QVERIFY(form.CommandsEnabled());
}

// The four digits stand for delete all, copy all, with WEB and with LW. Without a selection the
// two menus are opposites, 1100 in the main menu and 0011 in the popup; with one both give 1111. A
// new listing drops the selection, so both must then go back.
void TestMainWindow::menusFollowTheSelection()
{
    TForm1 &form = createForm();
    form.show();
    QVERIFY(QTest::qWaitForWindowExposed(&form));

    auto popupState = [&form] {
        // popup() returns at once, unlike exec(), so the entries can be read while the menu is
        // open. It is hidden again because an open popup takes the input.
        form.PopupMenu1->popup(form.mapToGlobal(QPoint(400, 150)));
        const QString state = QStringLiteral("%1%2%3%4").arg(
            form.alleslschen1->isEnabled() ? "1" : "0", form.alleskopieren1->isEnabled() ? "1" : "0",
            form.synchronisierenmitWEB1->isEnabled() ? "1" : "0", form.synchronisierenmitLW1->isEnabled() ? "1" : "0");
        form.PopupMenu1->hide();
        return state;
    };
    auto mainMenuState = [&form] {
        return QStringLiteral("%1%2%3%4").arg(
            form.allesLschen2->isEnabled() ? "1" : "0", form.alleskopieren2->isEnabled() ? "1" : "0",
            form.synkronisierenmitWEB1->isEnabled() ? "1" : "0", form.ssnkronisierenmitLW1->isEnabled() ? "1" : "0");
    };

    form.RemoteEntries->setListing(entriesOf({"drwxr-xr-x 2 owner group 4096 Mar  7 14:05 docs",
                                       "-rw-r--r-- 1 o g 10 Mar  7 14:05 index.html"}));
    QCOMPARE(popupState(), QStringLiteral("0011"));
    QCOMPARE(mainMenuState(), QStringLiteral("1100"));

    const int file = form.ListView1->findEntry(QStringLiteral("index.html"));
    form.ListView1->selectEntry(file);
    QCOMPARE(form.SelectedEntry(), file);
    QCOMPARE(mainMenuState(), QStringLiteral("1111"));
    QCOMPARE(popupState(), QStringLiteral("1111"));

    form.RemoteEntries->setListing(entriesOf({})); // a new listing
    QCOMPARE(mainMenuState(), QStringLiteral("1100"));
    QCOMPARE(popupState(), QStringLiteral("0011"));
}

void TestMainWindow::remoteListSortedByCaption()
{
    TForm1 &form = createForm();
    QList<QByteArray> lines;
    for (const char *caption : {"b.txt", "[zdir]", "A.txt", "a.txt", "10.txt", "[Bilder]"}) {
        const QByteArray name(caption);
        // Builds a LIST line from a caption: for "[zdir]", mid(1, 4) cuts out "zdir" and the line
        // starts with d, from which the model makes the brackets again.
        lines.append(name.startsWith('[') ? "drwxr-xr-x 2 o g 0 Jan  1 10:00 " + name.mid(1, name.size() - 2)
                                          : "-rw-r--r-- 1 o g 0 Jan  1 10:00 " + name);
    }
    form.RemoteEntries->setListing(entriesOf(lines));
    auto captions = [&form] {
        QStringList result;
        for (int row = 0; row < form.ListView1->entryCount(); ++row)
            result.append(form.ListView1->caption(row));
        return result;
    };
    QCOMPARE(captions(), (QStringList{"[Bilder]", "[zdir]", "10.txt", "a.txt", "A.txt", "b.txt"}));

    // An edited caption takes its sorted place.
    const QModelIndex last = form.ListView1->model()->index(5, 0);
    QVERIFY(form.ListView1->model()->flags(last) & Qt::ItemIsEditable);
    // Row 5 is "b.txt" here. As "0.txt" it must move to the front of the files but stay behind the
    // directories.
    QVERIFY(form.ListView1->model()->setData(last, QStringLiteral("0.txt")));
    QCOMPARE(captions(), (QStringList{"[Bilder]", "[zdir]", "0.txt", "10.txt", "a.txt", "A.txt"}));
    QCOMPARE(form.ListView1->selectionMode(), QAbstractItemView::SingleSelection);
}

void TestMainWindow::refusedSettingsWriteKeepsWindowOpen()
{
    // A directory under the name Quarn.ini makes the write fail whatever the user's rights, root
    // included, as a file cannot replace a directory.
    QVERIFY(QDir().mkpath(programFile(QStringLiteral("Quarn.ini"))));
    TForm1 &form = createForm();
    form.show();
    QVERIFY(QTest::qWaitForWindowExposed(&form));
    QSignalSpy finished(&form, &TForm1::finished);

    const QString error = QStringLiteral("In %1 kann nicht geschrieben werden.").arg(IniFile::settings().path());
    // close() must return false and leave the window open, so the layout is not lost without
    // notice. The second attempt tries to save again and reports again, and finished is not
    // emitted for either.
    QVERIFY(!form.close());
    QVERIFY(form.isVisible());
    QCOMPARE(m_answers->errors(), QStringList{error});
    QVERIFY(!form.close());
    QCOMPARE(m_answers->errors(), (QStringList{error, error}));
    QCOMPARE(finished.count(), 0);

    QVERIFY(QDir(programFile(QStringLiteral("Quarn.ini"))).removeRecursively());
    QVERIFY(form.close());
    QCOMPARE(finished.count(), 1);
    QCOMPARE(settings().readInteger("FORM", "WIDTH", 0), 750);
}

void TestMainWindow::closeCommands_data()
{
    QTest::addColumn<bool>("menu");
    QTest::newRow("button beenden") << false;
    QTest::newRow("menu beenden") << true;
}

// Button and menu entry must both act like the window's own close: the window is hidden, finished
// is emitted once and the layout is saved.
void TestMainWindow::closeCommands()
{
    QFETCH(bool, menu);
    TForm1 &form = createForm();
    form.show();
    QVERIFY(QTest::qWaitForWindowExposed(&form));
    QSignalSpy finished(&form, &TForm1::finished);
    if (menu)
        form.beenden1->trigger();
    else
        form.Button10->click();
    QVERIFY(!form.isVisible());
    QCOMPARE(finished.count(), 1);
    QCOMPARE(settings().readString("FORM", "MAX", "?"), QStringLiteral("0"));
}

// A close while operations run hides the window at once but holds back finished until the
// outermost operation has ended. Two operations are opened and the guard adds a third;
// EnableCommands(true) and the end of the block leave one. Switching the commands off ends none,
// so it is the last EnableCommands(true) that brings the count to 0 and the signal.
void TestMainWindow::closingDuringAnOperationEndsWhenItUnwinds()
{
    TForm1 &form = createForm();
    form.show();
    QVERIFY(QTest::qWaitForWindowExposed(&form));
    QSignalSpy finished(&form, &TForm1::finished);

    form.SetCommandsState(true);
    form.EnableCommands(false); // a recursive download
    form.EnableCommands(false); // one of its listings, during which the window is closed
    {
        const TForm1::RemoteOperation connect(&form, TForm1::RemoteOperation::CommandsAsTheyAre); // and a connect running as well
        QVERIFY(form.close());
        QVERIFY(!form.isVisible());
        QVERIFY(form.ClosePending());
        form.EnableCommands(true);
    }
    QCOMPARE(finished.count(), 0);
    form.SetCommandsState(false); // the disconnect of the connect frame
    QCOMPARE(finished.count(), 0);
    form.EnableCommands(true); // the outermost operation ends
    QCOMPARE(finished.count(), 1);
    QVERIFY(form.close()); // nothing more happens on a second close
    QCOMPARE(finished.count(), 1);
}

void TestMainWindow::auswahlChoosesTheFileList()
{
    QDir work(QDir::currentPath());
    QVERIFY(work.mkdir(QStringLiteral("sub")));
    for (const char *name : {"changed.txt", "saved.txt"}) {
        QFile file(work.filePath(QString::fromLatin1(name)));
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.write("x");
    }
    // A new file counts as changed; clearing the archive flag marks it as saved. The pane starts
    // on "archiv", which lists changed files alone, and "alle" lists both.
    QVERIFY(clearArchiveFlag(work.filePath(QStringLiteral("saved.txt"))));

    TForm1 &form = createForm();
    auto entries = [&form] {
        QStringList result;
        for (int i = 0; i < form.FileListBox1->count(); ++i)
            result.append(form.FileListBox1->entry(i));
        return result;
    };
    QCOMPARE(entries(), QStringList{"changed.txt"});

    form.RadioGroup1Items->button(0)->click();
    QCOMPARE(form.RadioGroup1ItemIndex(), 0);
    QVERIFY(form.FileType() == TFileTypeSet{ftNormal});
    QCOMPARE(entries(), (QStringList{"changed.txt", "saved.txt"}));
    form.RadioGroup1Items->button(1)->click();
    QVERIFY(form.FileType() == TFileTypeSet{ftArchive});
    QCOMPARE(entries(), QStringList{"changed.txt"});

    // The tree, the list, the label and the process follow a move of the pane.
    form.ChangeLocalDir(QStringLiteral("sub"));
    // The relative path is resolved against the pane's directory, and the process's current
    // directory moves along with it.
    QCOMPARE(form.LocalDir(), work.filePath(QStringLiteral("sub")));
    QCOMPARE(QDir::currentPath(), form.LocalDir());
    QCOMPARE(form.FileListBox1->directory(), form.LocalDir());
    QVERIFY(form.Label1->text().endsWith(QStringLiteral("sub")));
    QCOMPARE(entries(), QStringList());
    form.ChangeLocalDir(QStringLiteral(".."));
    QCOMPARE(form.LocalDir(), work.path());
}

// A control that Qt builds inside another one (scroll bars, viewports, a combo box's popup, the header of a list, the size grip, the menu bar's overflow menu) is announced as
// part of its owner.
static bool isInnerPartOfAControl(const QWidget *widget, const QWidget *window)
{
    // The edit line of an editable combo box takes the focus itself and is announced on its own.
    if (auto *box = qobject_cast<const QComboBox *>(widget->parentWidget()); box && box->lineEdit() == widget)
        return false;
    if (widget->objectName().startsWith(QLatin1String("qt_")) || qobject_cast<const QSizeGrip *>(widget))
        return true;
    // A menu added to the bar is found among the bar's actions; the overflow menu has the bar as
    // parent too but is not among them. So a proper menu returns false here and needs a name of
    // its own.
    if (auto *menu = qobject_cast<const QMenu *>(widget))
        if (auto *bar = qobject_cast<const QMenuBar *>(menu->parent()))
            return !bar->actions().contains(menu->menuAction());
    for (const QWidget *p = widget->parentWidget(); p && p != window; p = p->parentWidget())
        if (qobject_cast<const QAbstractScrollArea *>(p) || qobject_cast<const QComboBox *>(p)
            || p->objectName().startsWith(QLatin1String("qt_")))
            return true;
    return false;
}

void TestMainWindow::everyControlHasAnAccessibleName()
{
    TForm1 &form = createForm();
    form.show();
    QVERIFY(QTest::qWaitForWindowExposed(&form));
    // Combo boxes that show a text must still be announced by their names, not by the text.
    form.ComboBox1->addItem(QStringLiteral("meinserver"));
    form.ComboBox1->setCurrentIndex(0);
    QVERIFY(!form.DriveComboBox1->currentText().isEmpty());
    // Asks as a screen reader would. A widget without an interface gives an empty name and so is
    // reported as unnamed.
    auto announced = [](QWidget *w) {
        QAccessibleInterface *iface = QAccessible::queryAccessibleInterface(w);
        return iface ? iface->text(QAccessible::Name) : QString();
    };

    // Failures are collected and reported together, with class and parent class, so one run names
    // them all.
    QStringList unnamed;
    for (QWidget *w : form.findChildren<QWidget *>()) {
        if (isInnerPartOfAControl(w, &form))
            continue;
        // A label is read out by its own text.
        if (auto *label = qobject_cast<QLabel *>(w)) {
            if (!label->accessibleName().isEmpty())
                unnamed.append(QStringLiteral("label with a name of its own: ") + label->text());
            continue;
        }
        if (announced(w).isEmpty())
            unnamed.append(QStringLiteral("%1 in %2").arg(QString::fromLatin1(w->metaObject()->className()),
                                                           QString::fromLatin1(w->parent()->metaObject()->className())));
    }
    QVERIFY2(unnamed.isEmpty(), qPrintable(unnamed.join(QStringLiteral(", "))));

    // Menu entries are announced by their captions.
    for (QMenu *menu : form.findChildren<QMenu *>()) {
        if (isInnerPartOfAControl(menu, &form))
            continue;
        QVERIFY(!menu->accessibleName().isEmpty());
        for (QAction *a : menu->actions())
            QVERIFY(a->isSeparator() || !a->text().isEmpty());
    }

    // The names are expected without the & of a caption: Button4 shows "&Löschen" and is announced
    // as "Löschen".
    const QList<QPair<QWidget *, QString>> expected{
        {form.Button4, "Löschen"}, {form.Button9, "Verbinden"}, {form.CheckBox1, "Archivbyte zurücksetzen"},
        {form.RadioGroup1Items->button(0), "alle"}, {form.RadioGroup1Items->button(1), "archiv"},
        {form.Edit1, "Host"}, {form.Edit2, "Name"}, {form.Edit3, "Passwort"}, {form.ComboBox1, "Profil"},
        {form.ComboBox1->lineEdit(), "Profil"},
        {form.ListView1, "Serverdateien"}, {form.FileListBox1, "Lokale Dateien"},
        {form.DirectoryListBox1, "Lokale Verzeichnisse"}, {form.DriveComboBox1, "Laufwerk"},
        {form.ListBox1, "Protokoll"}, {form.ListBox2, "Rohliste"}, {form.ProgressBar1, "Fortschritt"},
    };
    for (const auto &[widget, name] : expected)
        QCOMPARE(announced(widget), name);
    // The combo boxes still tell their texts as their values.
    QCOMPARE(QAccessible::queryAccessibleInterface(form.ComboBox1)->text(QAccessible::Value),
             QStringLiteral("meinserver"));
    QCOMPARE(QAccessible::queryAccessibleInterface(form.DriveComboBox1)->text(QAccessible::Value),
             form.DriveComboBox1->currentText());

    // A caption changed through SetCaption keeps the name in step.
    TForm1::SetCaption(form.Button3, QStringLiteral("CD"));
    QCOMPARE(form.Button3->accessibleName(), QStringLiteral("CD"));
    QAccessibleInterface *button = QAccessible::queryAccessibleInterface(form.Button3);
    QVERIFY(button);
    QCOMPARE(button->text(QAccessible::Name), QStringLiteral("CD"));
}

// The part of a widget that its parents let be seen, in the window's coordinates.
static QRect shownRect(const QWidget *widget, const QWidget *window)
{
    // Starts with the whole rectangle and cuts it by each parent below the window. This tells
    // clipping only; a sibling drawn on top is not seen here and needs a check of its own.
    QRect rect(widget->mapTo(window, QPoint(0, 0)), widget->size());
    for (const QWidget *p = widget->parentWidget(); p && p != window; p = p->parentWidget())
        rect &= QRect(p->mapTo(window, QPoint(0, 0)), p->size());
    return rect;
}

void TestMainWindow::cancelButtonInSight()
{
    TForm1 &form = createForm();
    form.show();
    QVERIFY(QTest::qWaitForWindowExposed(&form));
    // The Esc checks at the end send keys that act as shortcuts, which need the window to be
    // active.
    form.activateWindow();
    QVERIFY(QTest::qWaitForWindowActive(&form));
    QCOMPARE(form.frameGeometry().size(), QSize(750, 385)); // the default size is the smallest

    QPushButton *cancel = form.Button11;
    // Gives an empty string for success or else the reason, so that a failing QCOMPARE prints it.
    // The checks in turn: no parent clips the button, a click reaches it, and no other visible
    // widget crosses it.
    auto wholeAndUncovered = [&]() -> QString {
        const QRect whole(cancel->mapTo(&form, QPoint(0, 0)), cancel->size());
        if (shownRect(cancel, &form) != whole)
            return QStringLiteral("only partly in sight");
        // QRect's right and bottom lie inside the rectangle, so the corners are points of the
        // button itself. childAt gives the topmost child there, so a widget on top is found.
        for (const QPoint &p : {whole.topLeft(), whole.topRight(), whole.bottomLeft(), whole.bottomRight(), whole.center()})
            if (form.childAt(p) != cancel)
                return QStringLiteral("a click at a corner misses it");
        // Finds overlaps that lie between the tested points. Ancestors and children are left out,
        // since they share the area by nature.
        for (QWidget *w : form.findChildren<QWidget *>()) {
            if (w == cancel || !w->isVisible() || w->isAncestorOf(cancel) || cancel->isAncestorOf(w))
                continue;
            if (shownRect(w, &form).intersects(whole))
                return QStringLiteral("overlaps ") + w->accessibleName() + QLatin1Char(' ')
                    + QString::fromLatin1(w->metaObject()->className());
        }
        return QString();
    };
    QCOMPARE(wholeAndUncovered(), QString());

    // Where the login strip is wide enough, it stands at its place there.
    form.resize(1100, form.height());
    // Waits, because the button may reach Panel6 only after further events that follow the resize.
    QTRY_COMPARE(cancel->parentWidget(), form.Panel6);
    QCOMPARE(cancel->y(), 7);
    QVERIFY(cancel->x() >= 345);
    QVERIFY(cancel->x() > form.Edit2->geometry().right());
    QCOMPARE(wholeAndUncovered(), QString());
    form.resize(1, form.height()); // back to the smallest size
    QTRY_COMPARE(form.frameGeometry().size(), QSize(750, 385));
    QCOMPARE(wholeAndUncovered(), QString());

    // Esc cancels a running transfer, wherever the focus is, as the button does.
    form.Edit1->setFocus();
    // Button11 is disabled here, so Esc must do nothing; once it is enabled, the same key sets
    // FCancelRequested.
    QTest::keyClick(form.Edit1, Qt::Key_Escape);
    QVERIFY(!form.FCancelRequested); // no transfer runs
    cancel->setEnabled(true);        // as at the start of a transfer
    QTest::keyClick(form.Edit1, Qt::Key_Escape);
    QVERIFY(form.FCancelRequested);
}

void TestMainWindow::enterPressesTheFocusedButton_data()
{
    QTest::addColumn<int>("key");
    QTest::addColumn<bool>("inField");
    QTest::addColumn<QString>("pressed");

    QTest::newRow("Return on a button") << int(Qt::Key_Return) << false << "syncron";
    QTest::newRow("keypad Enter on a button") << int(Qt::Key_Enter) << false << "syncron";
    // In a field, Enter presses "Verbinden" while it is the default button (after a disconnect).
    QTest::newRow("Return in a field") << int(Qt::Key_Return) << true << "Verbinden";
}

void TestMainWindow::enterPressesTheFocusedButton()
{
    QFETCH(int, key);
    QFETCH(bool, inField);
    QFETCH(QString, pressed);

    TForm1 &form = createForm();
    form.show();
    QVERIFY(QTest::qWaitForWindowExposed(&form));
    // Button12 has to be enabled, or it could not take the focus or be pressed.
    form.SetCommandsState(true);
    form.Button9->setDefault(true); // as after a disconnect
    // Both buttons are recorded, so the comparison also catches a key that presses the default
    // button in addition to the focused one.
    QStringList clicks;
    for (QPushButton *b : {form.Button9, form.Button12})
        connect(b, &QPushButton::clicked, this, [&clicks, b] { clicks.append(b->text()); });

    QWidget *focus = inField ? static_cast<QWidget *>(form.Edit1) : form.Button12;
    focus->setFocus();
    const Qt::KeyboardModifiers modifiers = key == Qt::Key_Enter ? Qt::KeypadModifier : Qt::NoModifier;
    QTest::keyClick(focus, Qt::Key(key), modifiers);
    QCOMPARE(clicks, QStringList{pressed});
}

void TestMainWindow::logLinesStayReachable()
{
    TForm1 &form = createForm();
    form.show();
    QVERIFY(QTest::qWaitForWindowExposed(&form));
    const QString longLine = QStringLiteral("Erh.: 220-") + QString(400, QLatin1Char('x'));
    form.AddLogLine(QStringLiteral("Verbunden."));
    form.AddLogLine(longLine);
    form.AddLogLine(QStringLiteral("kurz"));
    QCOMPARE(form.ListBox1->count(), 3);
    QCOMPARE(form.ListBox1->currentRow(), 2);
    // Every line is as wide as the widest, so the long one can be scrolled to its end.
    const int needed = form.ListBox1->fontMetrics().horizontalAdvance(longLine);
    // Row 0 holds the short "Verbunden.", yet must be as wide as the long line. The widths may be
    // worked out after the lines are added, hence the wait.
    QTRY_VERIFY(form.ListBox1->lineRect(0).width() >= needed);
    QVERIFY(form.ListBox1->horizontalScrollBar()->maximum() > 0);
}

// The error box's second line for a login refused for want of encryption: only for a plain
// FTP profile, only for a login refusal that names encryption.
void TestMainWindow::encryptionHint_data()
{
    // 0 is plain FTP, 1 TLS asked for, 2 TLS required. The hint needs three things at once: plain
    // FTP, a refusal code such as 530, 421, 550 or 534, and words that name encryption. "500 SSL
    // not understood" names it but has another code; "530 Login incorrect." has the code but not
    // the words.
    QTest::addColumn<int>("encryption"); // Encryption; -1: an SFTP profile
    QTest::addColumn<QString>("serverText");
    QTest::addColumn<bool>("hint");
    QTest::newRow("vsftpd") << 0 << "530 Non-anonymous sessions must use encryption." << true;
    QTest::newRow("vsftpd, anonymous") << 0 << "530 Anonymous sessions must use encryption." << true;
    QTest::newRow("pure-ftpd") << 0
        << "530 Sorry, cleartext sessions and weak ciphers are not accepted on this server." << true;
    QTest::newRow("pure-ftpd closing") << 0 << "421 Please reconnect using TLS security mechanisms." << true;
    QTest::newRow("proftpd") << 0 << "550 SSL/TLS required on the control channel" << true;
    QTest::newRow("policy") << 0 << "534 Policy requires SSL." << true;
    QTest::newRow("password refused") << 0 << "530 Login incorrect." << false;
    QTest::newRow("authentication failed") << 0 << "530 Authentication failed." << false;
    QTest::newRow("no code") << 0 << "Verbindung abgelehnt (TLS)" << false;
    QTest::newRow("another code") << 0 << "500 SSL not understood" << false;
    QTest::newRow("TLS asked already") << 1 << "530 Non-anonymous sessions must use encryption." << false;
    QTest::newRow("TLS required already") << 2 << "530 Non-anonymous sessions must use encryption." << false;
    QTest::newRow("SFTP") << -1 << "530 Non-anonymous sessions must use encryption." << false;
}

void TestMainWindow::encryptionHint()
{
    QFETCH(int, encryption);
    QFETCH(QString, serverText);
    QFETCH(bool, hint);
    ConnectionSettings settings;
    if (encryption < 0)
        settings.protocol = ConnectionSettings::Protocol::Sftp;
    else
        settings.encryptionAsked = Encryption(encryption);
    // The error as the FTP client makes it of a reply: its code and its words beside the line.
    const bool reply = serverText.size() > 4 && serverText.left(3).toInt() >= 100
        && (serverText.at(3) == u' ' || serverText.at(3) == u'-');
    // "530 Login incorrect." is split into 530 and "Login incorrect."; "Verbindung abgelehnt
    // (TLS)" has no number in front, so toInt gives 0 and the error is made without a code.
    const AppError error = reply ? AppError(serverText, AppError::Kind::Refused, serverText.left(3).toInt(), serverText.mid(4))
                                 : AppError(serverText);
    QCOMPARE(ConnectErrorHint(settings, error),
             hint ? QStringLiteral("Der Server verlangt Verschlüsselung: in „Host verwalten“ unter „Verschlüsselung“ einstellbar.")
                  : QString());
}

// Against real servers: vsftpd that refuses logins without TLS (the tests log in as its anonymous
// user, which it refuses in its own words), and a wrong password.
void TestMainWindow::loginRefusedForWantOfEncryption_data()
{
    QTest::addColumn<bool>("requireTls");
    QTest::newRow("server requires TLS") << true;
    QTest::newRow("wrong password") << false;
}

void TestMainWindow::loginRefusedForWantOfEncryption()
{
    QFETCH(bool, requireTls);
    std::unique_ptr<VsftpdServer> vsftpd;
    std::unique_ptr<PyFtpServer> pyftpd;
    QString host, user, password;
    QTemporaryDir root;
    if (requireTls) {
        VsftpdOptions options;
        options.requireTls = true;
        vsftpd = std::make_unique<VsftpdServer>(options);
        // A server that cannot be started skips the row instead of failing it, so the test can run
        // on a machine without one.
        if (!vsftpd->start())
            QSKIP(qPrintable(vsftpd->errorString()));
        host = QStringLiteral("%1:%2").arg(vsftpd->host()).arg(vsftpd->port());
        user = vsftpd->user();
        password = vsftpd->password();
    } else {
        pyftpd = std::make_unique<PyFtpServer>(root.path());
        if (!pyftpd->start())
            QSKIP(qPrintable(pyftpd->errorString()));
        host = QStringLiteral("%1:%2").arg(pyftpd->host()).arg(pyftpd->port());
        user = pyftpd->user();
        // The user is the server's own and just the password is wrong, so the refusal has nothing
        // to do with encryption.
        password = QStringLiteral("falsch");
    }
    TForm1 &form = createForm();
    // No Quarn.ini was written, so this name has no stored profile and the login goes out as plain
    // FTP, the case in which the hint is given.
    form.ComboBox1->setEditText(QStringLiteral("Klartext"));
    form.Edit1->setText(host);
    form.Edit2->setText(user);
    form.Edit3->setText(password);
    form.Button9->click();
    // The login needs answers from the server, so the test waits for the error box to be recorded.
    QTRY_COMPARE(m_answers->errors().size(), 1);
    const QStringList lines = m_answers->errors().first().split(QLatin1Char('\n'));
    QVERIFY(!form.Connected());
    if (requireTls) {
        QCOMPARE(lines, (QStringList{"530 Anonymous sessions must use encryption.",
                                     "Der Server verlangt Verschlüsselung: in „Host verwalten“ unter „Verschlüsselung“ einstellbar."}));
    } else {
        // A single line means no hint. Just the code is compared, since the wording after it
        // belongs to the server.
        QCOMPARE(lines.size(), 1);
        QVERIFY2(lines.first().startsWith(QLatin1String("530 ")), qPrintable(lines.first()));
    }
}

QTEST_MAIN(TestMainWindow)
#include "tst_mainwindow.moc"
