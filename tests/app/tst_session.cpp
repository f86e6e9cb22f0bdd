// Connecting and disconnecting from the main window, the protocol log and the status line,
// against a real FTP server.
#include "tst_session_fixture.h"

#include "platform/settings/credentialstore.h"
#include "sync/syncdialog.h"
#include "tests/fixtures/scriptedserver.h"

#include <QCheckBox>
#include <QLabel>
#include <QListWidget>
#include <QProgressBar>
#include <QLoggingCategory>
#include <QSignalSpy>
#include <QSplitter>
#include <QStatusBar>
#include <QTimer>

#include <atomic>

namespace {

// captureProtocol appends here and passwordNeverShows reads it. A Qt message handler is a plain
// function without user data, so the lines have to travel through a global; whoever installs the
// handler clears the list first, or lines from an earlier data row would count as new ones.
QStringList g_debugOutput;

// Keeps the messages of the protocol category and drops the rest without passing them on, so it
// should be installed only around the code under observation. The category pointer may be null,
// and the QByteArray makes the comparison one of text, not of pointers.
void captureProtocol(QtMsgType, const QMessageLogContext &context, const QString &message)
{
    if (context.category && QByteArray(context.category) == "quarn.protocol")
        g_debugOutput.append(message);
}

} // namespace

// Each test drives the window as a user would, mostly through Button9, which connects or
// disconnects depending on the state, and then compares three views of the result: the commands
// the server received, the widgets, and the saved profile. QtTest calls init and cleanup around
// every test and every data row, so no test may count on a window or session left by another.
class TestSession : public QObject
{
    Q_OBJECT

private slots:
    void init();
    void cleanup();

    void connectWithANewProfile();
    void disconnectClearsTheRemoteSide();
    void enterConnectsAgainAfterADisconnect();
    void emptyHostOrProfileDoesNothing_data();
    void emptyHostOrProfileDoesNothing();
    void profileNameListedOnce();
    void refusedLogin();
    void unusableHostField_data();
    void unusableHostField();
    void connectCancelled_data();
    void connectCancelled();
    void startDirectories();
    void refusedRemoteStartDirectory();
    void serverDropsTheConnection();
    void passwordNeverShows_data();
    void passwordNeverShows();
    void logOffDuringConnect();
    void passiveModeAtTheNextDataConnection();
    void furtherConnectionsLogInAsTheSessionDid();

private:
    SessionFixture f;
};

// A setup that fails skips the test with its reason instead of failing it. QSKIP returns from the
// function, so the window is created only on a working setup.
void TestSession::init()
{
    QString error;
    if (!f.setUp(&error))
        QSKIP(qPrintable(error));
    f.createForm();
}

// Runs after a failed test too, so a test may return early or end while still connected.
void TestSession::cleanup()
{
    f.tearDown();
}

// Follows one connect with a profile name not seen before through all its traces: commands,
// widgets, log, settings file and credential store.
void TestSession::connectWithANewProfile()
{
    QVERIFY(f.writeFile(f.sitePath(QStringLiteral("index.html")), "<html>"));
    QVERIFY(QDir(f.siteDir()).mkdir(QStringLiteral("docs")));
    TForm1 &form = *f.form;

    QVERIFY(f.connect(QStringLiteral("Neu")));
    QVERIFY(f.answers->errors().isEmpty());
    // The login sends binary type first, and the listing then switches to ASCII. wire() shows the
    // password masked and leaves out the PORT command that the listing also sends;
    // passiveModeAtTheNextDataConnection reads that one through commands().
    QCOMPARE(f.wire(), QStringList({"USER tester", "PASS ***", "TYPE I", "SYST", "CWD /", "TYPE A", "PWD", "LIST"}));
    QCOMPARE(form.Button9->text(), QStringLiteral("Trennen"));
    // Button9 becomes the default button only once a session has ended; see
    // enterConnectsAgainAfterADisconnect.
    QVERIFY(!form.Button9->isDefault());
    QVERIFY(form.Button9->isEnabled());
    QVERIFY(form.CommandsEnabled());
    QCOMPARE(form.Label6->text(), QStringLiteral("/"));
    QCOMPARE(f.captions(), QStringList({"[docs]", "index.html"}));
    QCOMPARE(form.statusText(), QStringLiteral("Transfer complete."));
    // After the listing the bar is empty, not busy.
    QCOMPARE(form.ProgressBar1->maximum(), 100);
    QCOMPARE(form.ProgressBar1->value(), 0);

    // The log: status and logger lines in their order, the password only as "***".
    const QStringList log = form.ListBox1->lines();
    // "Verbunden." stands here twice because the status and the logger each report it. With the
    // log switched off during the connect just one of them remains, as logOffDuringConnect checks.
    QCOMPARE(log.mid(0, 3), QStringList({"Verbinden mit 127.0.0.1.", "Verbunden.", "Verbunden."}));
    QVERIFY(log.contains(QStringLiteral("Gesendet: user tester<EOL>")));
    QVERIFY(log.contains(QStringLiteral("Gesendet: pass ***<EOL>")));
    // The newest line is the current one, so the log follows its end.
    QCOMPARE(form.ListBox1->currentRow(), form.ListBox1->count() - 1);

    // The profile: in the list, in the settings file without its password, the password in
    // the credential store.
    QCOMPARE(form.ComboBox1->findText(QStringLiteral("Neu")), 0);
    IniFile ini = f.settings();
    QCOMPARE(ini.readString("HOSTS", "Neu", {}), f.hostField());
    QCOMPARE(ini.readString("NAME", "Neu", {}), QStringLiteral("tester"));
    // Read as raw bytes and not through IniFile, so that the password is found under whatever
    // section or key it might have been written.
    QFile file(ini.path());
    QVERIFY(file.open(QIODevice::ReadOnly));
    const QByteArray text = file.readAll();
    QVERIFY(!text.contains("geheim"));
    // Upper-cased first, so a key such as "Passwort" is caught as well.
    QVERIFY(!text.toUpper().contains("PASSWORT"));
    // Stored for "Neu" but looked up as "neu": the store must not distinguish case. The optional
    // keeps a missing entry apart from an empty password.
    QCOMPARE(CredentialStore::instance().lookup(QStringLiteral("neu")), std::optional<QString>(QStringLiteral("geheim")));
}

// Disconnecting saves the profile, sends QUIT and empties the remote side; the test looks at each
// of these after a single click.
void TestSession::disconnectClearsTheRemoteSide()
{
    QVERIFY(f.writeFile(f.sitePath(QStringLiteral("index.html")), "<html>"));
    IniFile ini = f.settings();
    // Plants a plain-text password in the settings file, which saving the profile has to remove.
    ini.writeString("PASSWORT", "Test", "alt");
    TForm1 &form = *f.form;
    QVERIFY(f.connect());
    QCOMPARE(form.ListView1->entryCount(), 1);
    f.server->clearCommands();

    // "Trennen" saves the profile from the fields once more.
    form.Edit2->setText(QStringLiteral("anders"));
    form.Button9->click();
    // Polled, because the server may record the command only after the click has returned.
    QTRY_COMPARE(f.wire(), QStringList({"QUIT"}));
    QVERIFY(f.answers->errors().isEmpty());
    QCOMPARE(ini.readString("NAME", "Test", {}), QStringLiteral("anders"));
    // The fallback "none" comes back only if the key is gone; a key left with an empty value would
    // give an empty string and fail.
    QCOMPARE(ini.readString("PASSWORT", "Test", QStringLiteral("none")), QStringLiteral("none"));
    QVERIFY(!form.Connected());
    QCOMPARE(form.Button9->text(), QStringLiteral("Verbinden"));
    QVERIFY(form.Button9->isDefault());
    QVERIFY(form.Button9->isEnabled());
    QVERIFY(!form.CommandsEnabled());
    QCOMPARE(form.Label6->text(), QStringLiteral("/"));
    QCOMPARE(form.ListView1->entryCount(), 0);
    QCOMPARE(form.ListBox2->count(), 0);
    QCOMPARE(form.statusText(), QStringLiteral("Disconnected."));
    const QStringList log = form.ListBox1->lines();
    QCOMPARE(log.last(), QStringLiteral("Verbindung aufgehoben."));
    QVERIFY(log.contains(QStringLiteral("Gesendet: Quit<EOL>")));
    QVERIFY(log.contains(QStringLiteral("Nicht verbunden.")));
}

// Enter in a field works through the window's default button, so the test follows when Button9 is
// the default: not at the start, not while connected, but after a disconnect.
void TestSession::enterConnectsAgainAfterADisconnect()
{
    TForm1 &form = *f.form;
    form.show();
    // The keys need a window that is really on screen, hence the wait before the first one.
    QVERIFY(QTest::qWaitForWindowExposed(&form));
    // Before the first disconnect Enter does nothing.
    f.fillLogin();
    QTest::keyClick(form.Edit1, Qt::Key_Return);
    QVERIFY(!form.Connected());

    form.Button9->click();
    QVERIFY(form.Connected());
    QTest::keyClick(form.Edit1, Qt::Key_Return); // connected: no default button
    QVERIFY(form.Connected());
    form.Button9->click();
    QVERIFY(!form.Connected());
    // The keypad's Enter is a key code of its own in Qt, so it is tried here in place of Return.
    QTest::keyClick(form.Edit2, Qt::Key_Enter, Qt::KeypadModifier);
    QVERIFY(form.Connected());
    QCOMPARE(form.Button9->text(), QStringLiteral("Trennen"));
}

// The second column picks the field to empty: true clears the host, false the profile name, never
// both.
void TestSession::emptyHostOrProfileDoesNothing_data()
{
    QTest::addColumn<bool>("connected");
    QTest::addColumn<bool>("emptyHost");
    QTest::newRow("connect, no host") << false << true;
    QTest::newRow("connect, no profile") << false << false;
    QTest::newRow("disconnect, no host") << true << true;
    QTest::newRow("disconnect, no profile") << true << false;
}

// With either field empty a click on Button9 must change nothing, and that includes an open
// session, which stays open.
void TestSession::emptyHostOrProfileDoesNothing()
{
    QFETCH(bool, connected);
    QFETCH(bool, emptyHost);
    TForm1 &form = *f.form;
    if (connected)
        QVERIFY(f.connect());
    else
        f.fillLogin();
    f.server->clearCommands();
    const QString caption = form.Button9->text();

    if (emptyHost)
        form.Edit1->clear();
    else
        form.ComboBox1->setEditText(QString());
    form.Button9->click();
    QCOMPARE(form.Connected(), connected);
    QCOMPARE(form.Button9->text(), caption);
    QVERIFY(f.wire().isEmpty());
    QVERIFY(f.answers->calls.isEmpty());
    // A connected row already wrote the settings file in its first connect. In the other rows the
    // file must still be missing, which shows that the ignored click saved nothing.
    QCOMPARE(QFile::exists(f.settings().path()), connected);
}

// Profile names are compared without regard to case and the first spelling stays: connecting as
// "MEIN server" after "Mein Server" leaves one entry, under the old name, in both the list and the
// file.
void TestSession::profileNameListedOnce()
{
    TForm1 &form = *f.form;
    QVERIFY(f.connect(QStringLiteral("Mein Server")));
    form.Button9->click(); // disconnect
    f.fillLogin(QStringLiteral("MEIN server"));
    form.Button9->click();
    QVERIFY(form.Connected());
    QCOMPARE(form.ComboBox1->count(), 1);
    QCOMPARE(form.ComboBox1->itemText(0), QStringLiteral("Mein Server"));
    QCOMPARE(f.settings().readSection("HOSTS"), QStringList({"Mein Server"}));
}

void TestSession::refusedLogin()
{
    TForm1 &form = *f.form;
    f.fillLogin(QStringLiteral("Falsch"));
    // Replaces the password from fillLogin, so only the password is wrong and the server refuses
    // at PASS.
    form.Edit3->setText(QStringLiteral("falsch"));
    form.Button9->click();

    QCOMPARE(f.answers->errors().size(), 1);
    QVERIFY2(f.answers->errors().first().contains(QLatin1String("Authentication failed")),
             qPrintable(f.answers->errors().first()));
    QTRY_VERIFY(f.wire().contains(QStringLiteral("PASS ***")));
    QVERIFY(!form.Connected());
    QCOMPARE(form.Button9->text(), QStringLiteral("Verbinden"));
    // No session has existed yet, so the failed attempt does not make this the default button.
    QVERIFY(!form.Button9->isDefault());
    QVERIFY(form.Button9->isEnabled());
    QVERIFY(!form.CommandsEnabled());
    // The profile is kept although the login failed, so the user can correct it and try again.
    QCOMPARE(form.ComboBox1->findText(QStringLiteral("Falsch")), 0);
    QCOMPARE(f.settings().readString("HOSTS", "Falsch", {}), f.hostField());
}

// A host field that names no host or no usable port ends the click with the reason, before
// anything goes out; the profile is saved all the same, as with any failed connect.
void TestSession::unusableHostField_data()
{
    QTest::addColumn<QString>("host");
    QTest::addColumn<QString>("error");
    QTest::newRow("port 0") << "127.0.0.1:0" << "Der Port muss zwischen 1 und 65535 liegen, nicht 0.";
    QTest::newRow("port too big") << "127.0.0.1:70000" << "Der Port muss zwischen 1 und 65535 liegen, nicht 70000.";
    QTest::newRow("port not a number") << "127.0.0.1:ftp" << "Ungültiger Port: ftp.";
    QTest::newRow("url") << "ftp://127.0.0.1" << "Ungültiger Host: ftp://127.0.0.1.";
}

void TestSession::unusableHostField()
{
    QFETCH(QString, host);
    QFETCH(QString, error);
    TForm1 &form = *f.form;
    f.fillLogin(QStringLiteral("Kaputt"));
    form.Edit1->setText(host);
    form.Button9->click();
    // Comparing the whole list also proves that the error was shown only once.
    QCOMPARE(f.answers->errors(), QStringList{error});
    QVERIFY(!form.Connected());
    QCOMPARE(form.Button9->text(), QStringLiteral("Verbinden"));
    QVERIFY(form.Button9->isEnabled());
    QVERIFY(f.wire().isEmpty());
    // The host is saved as typed, bad port included.
    QCOMPARE(f.settings().readString("HOSTS", "Kaputt", {}), host);
}

void TestSession::connectCancelled_data()
{
    QTest::addColumn<bool>("greets");
    QTest::addColumn<QString>("button");
    QTest::newRow("no greeting, abbrechen") << false << "abbrechen";
    QTest::newRow("no greeting, Trennen") << false << "Trennen";
    QTest::newRow("listing stalls, abbrechen") << true << "abbrechen";
    QTest::newRow("listing stalls, Trennen") << true << "Trennen";
}

// A host that never greets, or a server that stalls in the connect's listing: the user ends the
// connect from the window and can connect again.
void TestSession::connectCancelled()
{
    QFETCH(bool, greets);
    QFETCH(QString, button);
    // Set by the server's script and read by the timer's slot; atomic, as the two may run in
    // different threads.
    std::atomic<bool> stalled{false};
    ScriptedServer server([&](ScriptedSession &s) {
        // Follows a normal connect as far as the listing and leaves "list" unanswered. Without a
        // greeting the script goes straight to the silent wait, so the client hangs at the very
        // start.
        if (greets) {
            s.login();
            s.expect("CWD /");
            s.reply("250 OK.");
            s.expect("type A");
            s.reply("200 OK.");
            s.expect("PWD");
            s.reply("257 \"/\" is the current directory.");
            s.expectDataChannel(false);
            s.expect("list");
        }
        stalled = true;
        // The cancel has to close the connection as well: if the client is still there after 20
        // seconds, the script fails and server.finish() reports it below.
        if (!s.clientClosed(20000))
            s.fail(QStringLiteral("the client stayed connected"));
    });
    QVERIFY(server.start());
    TForm1 &form = *f.form;
    f.fillLogin();
    form.Edit1->setText(server.host() + QLatin1Char(':') + QString::number(server.port()));

    // The click, from inside the connect's wait, once the server has stopped answering.
    bool clicked = false;
    // Button9's click() does not return until the connect has ended, so the second click must come
    // from the event loop running inside it. The timer polls every 10 ms for the moment when the
    // server has gone silent.
    QTimer click;
    click.setInterval(10);
    QObject::connect(&click, &QTimer::timeout, &form, [&] {
        // The timer keeps firing after the cancel; without the flag it would press a button again,
        // and Button9 might by then mean "Verbinden".
        if (!stalled || clicked)
            return;
        clicked = true;
        // A failure here leaves only the lambda, not the test, but QtTest still records it.
        QVERIFY(form.Button11->isEnabled());
        QCOMPARE(form.Button9->text(), QStringLiteral("Trennen"));
        QVERIFY(form.Button9->isEnabled());
        (button == QLatin1String("abbrechen") ? form.Button11 : form.Button9)->click();
    });
    click.start();
    form.Button9->click();
    click.stop();

    // Guards against a connect that ended by itself before the timer could cancel it.
    QVERIFY(clicked);
    QVERIFY2(server.finish(), qPrintable(server.failure()));
    // Cancelling is the user's own wish and must not bring up any message.
    QVERIFY2(f.answers->calls.isEmpty(), qPrintable(f.answers->errors().join(QLatin1Char('\n'))));
    QVERIFY(!form.Connected());
    QCOMPARE(form.Button9->text(), QStringLiteral("Verbinden"));
    QVERIFY(form.Button9->isEnabled());
    QVERIFY(!form.Button11->isEnabled());
    QVERIFY(!form.CommandsEnabled());
    QCOMPARE(form.Label6->text(), QStringLiteral("/"));
    QCOMPARE(form.ListView1->entryCount(), 0);

    // The next "Verbinden" works.
    QVERIFY(f.connect());
    QVERIFY(f.answers->calls.isEmpty());
    QVERIFY(form.CommandsEnabled());
}

void TestSession::startDirectories()
{
    QVERIFY(QDir(f.siteDir()).mkpath(QStringLiteral("www/sub")));
    // The space in the name checks that such a path survives the trip through the settings file.
    const QString local = QDir(f.workDir()).filePath(QStringLiteral("site copy"));
    QVERIFY(QDir().mkpath(local));
    IniFile ini = f.settings();
    // DIRW holds the remote and DIRL the local start directory of a profile; both must be there
    // before the connect reads them.
    ini.writeString("DIRW", "Test", "/www");
    ini.writeString("DIRL", "Test", local);
    TForm1 &form = *f.form;

    QVERIFY(f.connect());
    QVERIFY(f.answers->errors().isEmpty());
    QCOMPARE(f.wire().mid(4), QStringList({"CWD /www", "TYPE A", "PWD", "LIST"}));
    QCOMPARE(form.Label6->text(), QStringLiteral("/www"));
    QCOMPARE(f.captions(), QStringList({"[sub]"}));
    QCOMPARE(form.LocalDir(), local);
}

// A remote start directory that the server refuses costs one error message and the listing, but
// not the session.
void TestSession::refusedRemoteStartDirectory()
{
    f.settings().writeString("DIRW", "Test", "/fehlt");
    const QString local = f.workDir() + QStringLiteral("/lokal");
    // The local directory does exist, so the check at the end can only mean that it was not
    // applied after the refusal, not that it could not be opened.
    QVERIFY(QDir().mkpath(local));
    f.settings().writeString("DIRL", "Test", local);
    TForm1 &form = *f.form;

    QVERIFY(f.connect());
    QCOMPARE(f.answers->errors().size(), 1);
    QVERIFY2(f.answers->errors().first().contains(QLatin1String("No such file or directory")),
             qPrintable(f.answers->errors().first()));
    // Nothing follows the refused CWD: no PWD and no LIST.
    QCOMPARE(f.wire().mid(4), QStringList({"CWD /fehlt"}));
    // The label shows the directory that was asked for, even though the server never entered it.
    QCOMPARE(form.Label6->text(), QStringLiteral("/fehlt"));
    QCOMPARE(form.ListView1->entryCount(), 0);
    QVERIFY(form.CommandsEnabled());
    QVERIFY(form.LocalDir() != local);
}

void TestSession::serverDropsTheConnection()
{
    QVERIFY(QDir(f.siteDir()).mkpath(QStringLiteral("www")));
    TForm1 &form = *f.form;
    QVERIFY(f.connect());
    // Moves away from "/" first, so that a path kept after the drop can be told from one that was
    // reset.
    form.ListView1->selectEntry(f.entry(QStringLiteral("[www]")));
    form.ListView1DblClick();
    QCOMPARE(form.Label6->text(), QStringLiteral("/www"));

    // The server goes away: the window sees it at once, and the session stays open for the user.
    f.server->stop();
    // Dropped() and Connected() are separate states: after the drop both are true, and only the
    // failed new login clears them.
    QTRY_VERIFY_WITH_TIMEOUT(form.Dropped(), 30000);
    QCOMPARE(form.statusText(), QStringLiteral("Disconnected."));
    QCOMPARE(form.ListBox1->lines().last(), QStringLiteral("Verbindung aufgehoben."));
    QCOMPARE(form.EncryptionLabel->text(), QStringLiteral("Verbindung vom Server getrennt"));
    QVERIFY(form.Connected());
    QCOMPARE(form.Button9->text(), QStringLiteral("Trennen"));
    QCOMPARE(form.Label6->text(), QStringLiteral("/www"));
    QVERIFY(form.CommandsEnabled());

    // The next command logs in again; with no server there, that fails as a connect does, and
    // the window is not connected any more.
    form.Button8->click();
    QCOMPARE(f.answers->errors().size(), 1);
    QVERIFY2(f.answers->errors().first().contains(QLatin1String("Connection refused")),
             qPrintable(f.answers->errors().first()));
    QVERIFY(!form.Connected());
    QVERIFY(!form.Dropped());
    QCOMPARE(form.Button9->text(), QStringLiteral("Verbinden"));
    QVERIFY(form.Button9->isDefault());
    QCOMPARE(form.Label6->text(), QStringLiteral("/"));
    QCOMPARE(form.ListView1->entryCount(), 0);
    QVERIFY(!form.CommandsEnabled());
    QVERIFY(form.EncryptionLabel->text().isEmpty());

    // The next click connects anew.
    QVERIFY(f.server->start());
    // Taken again after the restart, so that the field names the server as it listens now.
    form.Edit1->setText(f.hostField());
    form.Button9->click();
    // Still the one error from the refused login; the new connect adds none.
    QCOMPARE(f.answers->errors().size(), 1);
    QVERIFY(form.Connected());
    QCOMPARE(form.Button9->text(), QStringLiteral("Trennen"));
    // The transfer type is still ASCII from the last listing: it is the type the login sends.
    QCOMPARE(f.wire(), QStringList({"USER tester", "PASS ***", "TYPE A", "SYST", "CWD /", "PWD", "LIST"}));
    QCOMPARE(form.Label6->text(), QStringLiteral("/"));
}

// The one-character row demands that the letter "Z" appears in no line at all. The longest
// password has 4 * 600 = 2400 characters.
void TestSession::passwordNeverShows_data()
{
    QTest::addColumn<QString>("password");
    QTest::newRow("one character") << QStringLiteral("Z");
    QTest::newRow("ordinary") << QStringLiteral("Zz9-Zz9-Zz9");
    // Longer than one write of the control connection: it goes out in several pieces.
    QTest::newRow("very long") << QStringLiteral("Zz9-").repeated(600);
}

void TestSession::passwordNeverShows()
{
    QFETCH(QString, password);
    QString error;
    // init() has already set up a server with the usual password, so everything is built again
    // with the one from this row.
    f.tearDown();
    if (!f.setUp(&error, password))
        QSKIP(qPrintable(error));
    f.createForm();
    // The category's debug messages have to be enabled, or the handler would have nothing to
    // capture.
    QLoggingCategory::setFilterRules(QStringLiteral("quarn.protocol.debug=true"));
    g_debugOutput.clear();
    const QtMessageHandler previous = qInstallMessageHandler(captureProtocol);
    f.fillLogin();
    f.form->Button9->click();
    // Put back before the first check, since a failing check returns and would leave the handler
    // installed for later tests.
    qInstallMessageHandler(previous);

    const QStringList log = f.form->ListBox1->lines();
    QVERIFY(log.contains(QStringLiteral("Gesendet: user tester<EOL>")));
    QVERIFY(g_debugOutput.contains(QStringLiteral("Gesendet: user tester<EOL>")));
    for (const QStringList &lines : {log, g_debugOutput}) {
        bool masked = false;
        for (const QString &line : lines) {
            // The second condition finds fragments: any six characters in a row from the long
            // password contain "Zz9", so a single piece of it is noticed even when the whole never
            // stands in one line.
            QVERIFY2(!line.contains(password) && !line.contains(QLatin1String("Zz9")), qPrintable(line.left(80)));
            // Without this, a log that lacks the password command altogether would pass as well.
            masked = masked || line.startsWith(QLatin1String("Gesendet: pass ***"));
        }
        QVERIFY(masked);
    }
}

// Hiding the log stops the logger's lines, while the status lines are still added to the hidden
// list.
void TestSession::logOffDuringConnect()
{
    TForm1 &form = *f.form;
    form.CheckBox3->click();
    QVERIFY(!form.ListBox1->isVisibleTo(&form));
    // Lines from before the connect are cut off by this count, so that only those added by it are
    // compared.
    const int before = form.ListBox1->count();
    QVERIFY(f.connect());

    form.CheckBox3->click();
    QVERIFY(form.ListBox1->isVisibleTo(&form));
    const QStringList log = form.ListBox1->lines().mid(before);
    QCOMPARE(log, QStringList({"Verbinden mit 127.0.0.1.", "Verbunden."}));

    // The log is back below the main area, with the bar between them.
    const int index = form.ClientArea->indexOf(form.ListBox1);
    QCOMPARE(index, form.ClientArea->count() - 1);
    // A list put back into the splitter with no height would be there without being seen.
    QVERIFY(form.ClientArea->sizes().at(index) >= form.ListBox1->minimumHeight());
}

// Changing the mode during a session sends nothing by itself; the next listing opens its data
// connection with PASV.
void TestSession::passiveModeAtTheNextDataConnection()
{
    QVERIFY(QDir(f.siteDir()).mkpath(QStringLiteral("www")));
    TForm1 &form = *f.form;
    QVERIFY(f.connect());
    // The connect's own listing was made in active mode, which gives the change something to
    // change.
    QVERIFY(f.server->commands().filter(QStringLiteral("PORT ")).size() == 1);
    form.CheckBox2->click();
    QVERIFY(form.SessionSettings().passive);
    f.server->clearCommands();
    form.ListView1->selectEntry(f.entry(QStringLiteral("[www]")));
    form.ListView1DblClick();
    // PASV takes the place of PORT, and there is no TYPE A because the transfer type is still
    // ASCII from the first listing.
    QCOMPARE(f.server->commands(), QStringList({"CWD www", "PWD", "PASV", "LIST"}));
}

// The login fields stay editable while connected, and picking another profile fills them with
// its login: the synchronisation's connections still log in as the session did, to the server
// the session is connected to.
void TestSession::furtherConnectionsLogInAsTheSessionDid()
{
    QVERIFY(f.connect());
    TForm1 &form = *f.form;
    // With the session's own login cleared away, a "USER tester" found later can only come from a
    // further connection.
    f.server->clearCommands();
    form.Edit1->setText(QStringLiteral("elsewhere.example"));
    form.Edit2->setText(QStringLiteral("mallory"));
    form.Edit3->setText(QStringLiteral("gestohlen"));

    form.Button12->click(); // "syncron"
    auto *dialog = form.findChild<SyncDialog *>();
    QVERIFY(dialog);
    QSignalSpy compared(dialog, &SyncDialog::compared);
    // wait() runs the event loop, in which the comparison goes on, and gives up after 20 seconds.
    QVERIFY(compared.wait(20000));
    QVERIFY(f.answers->errors().isEmpty());
    QVERIFY2(f.wire().contains(QStringLiteral("USER tester")), qPrintable(f.wire().join(u'|')));
    // Searches the commands in their raw form, so that the edited user name cannot have gone out
    // in any of them.
    QVERIFY(!f.server->rawCommands().join(u'|').contains(QStringLiteral("mallory")));
    dialog->close();
}

QUARN_SESSION_TEST_MAIN(TestSession)
#include "tst_session.moc"
