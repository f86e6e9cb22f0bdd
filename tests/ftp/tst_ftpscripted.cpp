// The FTP client against a scripted server: replies that must be byte-exact or faulty.

#include "tests/fixtures/listinglines.h"
#include "ftprecorder.h"
#include "tests/fixtures/scriptedserver.h"

#include <QDeadlineTimer>
#include <QHostInfo>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTemporaryDir>
#include <QThread>

#include <mutex>
#include <QTimer>
#include <QtTest>

#include <atomic>
#include <condition_variable>
#include <memory>

namespace {

// Qt's own socket error text, which is why it is English while the client's own messages are
// German. The tests in which the server drops the connection compare the thrown text with it in
// full.
const QString closedByServer = QStringLiteral("The remote host closed the connection");
// What an upload reports when an abort cuts it off with part of the file still unsent. Aborted
// downloads and listings end without an error instead, keeping what had arrived.
const QString closedText = QStringLiteral("Die Verbindung wurde erfolgreich geschlossen.");
const QString lineBreakText = QStringLiteral("Ungültiger Name: enthält einen Zeilenumbruch");

// Address and port are read from the server here, once, so the tests call start() first. The heap
// object also serves as context for timers and connections made with c.get(), which therefore end
// with the client.
std::unique_ptr<RecordedClient> clientFor(const ScriptedServer &server, bool passive = true)
{
    return std::make_unique<RecordedClient>(server.host(), server.port(), QStringLiteral("tester"),
                                            QStringLiteral("geheim"), passive);
}

// A file that cannot be opened gives the same empty array as an empty file. Tests that care
// whether a file is there at all ask QFile::exists as well.
QByteArray fileBytes(const QString &path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// A failing QVERIFY or QCOMPARE returns only from this helper: the test is marked as failed, but
// its caller carries on. The bytes reach the disk when the local QFile is destroyed, so the file
// is complete once the helper returns.
void writeFile(const QString &path, const QByteArray &bytes)
{
    QFile file(path);
    QVERIFY(file.open(QIODevice::WriteOnly));
    QCOMPARE(file.write(bytes), bytes.size());
}

// Test data in which a lost, doubled or moved block shows. Byte i is 7i plus i/256, cut to eight
// bits: byte 1 is 7, byte 255 is 249, byte 256 is 1. Without the i/256 part each run of 256 bytes
// would equal the one before; with it the sequence repeats only after 65536 bytes. A shorter
// pattern is the start of a longer one, so a partial transfer can be compared with left().
QByteArray pattern(int size)
{
    // Left unfilled because the loop below writes each byte.
    QByteArray bytes(size, Qt::Uninitialized);
    for (int i = 0; i < size; ++i)
        bytes[i] = char((i * 7 + i / 256) & 0xff);
    return bytes;
}

// What the client's quarn.protocol debug output showed while one is alive.
class ProtocolDebugCapture
{
public:
    // Qt takes a plain function as message handler, so the collected lines and the previous
    // handler are static. Only one capture may be alive at a time: a second one would store
    // capture() itself as the previous handler, and a message would then call it without end.
    ProtocolDebugCapture()
    {
        // Cleared before the handler goes in, so that lines of an earlier capture are not counted
        // for this one.
        s_lines.clear();
        m_previous = qInstallMessageHandler(capture);
        s_previous = m_previous;
    }
    // Puts back the handler found at construction. The collected lines stay in the static list
    // until the next capture clears it.
    ~ProtocolDebugCapture() { qInstallMessageHandler(m_previous); }
    static QStringList lines() { return s_lines; }

private:
    static void capture(QtMsgType type, const QMessageLogContext &context, const QString &message)
    {
        // The category pointer may be null, so it is tested before the comparison. Lines of other
        // categories are not kept.
        if (context.category && QByteArray(context.category) == "quarn.protocol")
            s_lines << message;
        // The message is passed on whether it was kept or not, so the test framework's own output
        // loses nothing.
        s_previous(type, context, message);
    }
    // The destructor restores from this member, while the static callback, which has no object to
    // ask, forwards through s_previous.
    QtMessageHandler m_previous = nullptr;
    static inline QtMessageHandler s_previous = nullptr;
    static inline QStringList s_lines;
};

// A port on which nobody listens.
quint16 deadPort()
{
    // Port 0 lets the system choose a free port. The number is read before probe is destroyed at
    // the end of the function, which closes the listening socket again. Nothing reserves the port
    // afterwards, so it is meant to be used at once.
    QTcpServer probe;
    probe.listen(QHostAddress::LocalHost, 0);
    return probe.serverPort();
}

} // namespace

class TestFtpScripted : public QObject
{
    Q_OBJECT
private slots:
    void connectAndQuitReportInOrder();
    void failedConnectClosesTwice_data();
    void failedConnectClosesTwice();
    void loginSequence_data();
    void loginSequence();
    void typeSetBeforeConnectIsUsedAtLogin();
    void replyInTwoPieces();
    void replyInOneBytePieces();
    void multiLineReplies();
    void badReplies_data();
    void badReplies();
    void serverCloseIsSeenAtTheNextRead();
    void droppedDuringLogin_data();
    void droppedDuringLogin();
    void cancelInsideConnect_data();
    void cancelInsideConnect();
    void connectTimesOutWithoutGreeting();
    void connectGoesOnAfterApplicationQuit();
    void silentServerTimesOut();
    void silenceClosesTheConnection_data();
    void silenceClosesTheConnection();
    void slowServerIsNotCut_data();
    void slowServerIsNotCut();
    void unsettledAbortClosesTheConnection_data();
    void unsettledAbortClosesTheConnection();
    void passwordMaskedWhereItIsSent_data();
    void passwordMaskedWhereItIsSent();
    void serverThatKeepsSendingIsCutOff();
    void listingWithTooManyLines();
    void droppedDuringTransfer_data();
    void droppedDuringTransfer();
    void abortThenNextCommand_data();
    void abortThenNextCommand();
    void abortAndQuitFromAnotherThread_data();
    void abortAndQuitFromAnotherThread();
    void abortAndQuitInsideWait();
    void failingWorkBeginHandlerGetsNoWorkEnd();
    void passiveGoesToControlPeer();
    void activeDropsStrangers();
    void activeServerCannotConnect();
    void modeSwitchCountsFromTheNextTransfer();
    void lineBreakInNameIsNeverSent_data();
    void lineBreakInNameIsNeverSent();
    void currentDir_data();
    void currentDir();
    void size_data();
    void size();
    void listingLines_data();
    void listingLines();
    void refusedRetrievalKeepsLocalFile();
    void retrievalOfAnotherSizeThanTold_data();
    void retrievalOfAnotherSizeThanTold();
    void typeOnlyOnChange();
    void commandsSentTogether_data();
    void commandsSentTogether();
    void syncStepsSentTogether_data();
    void syncStepsSentTogether();
    void refusalsAreValues_data();
    void refusalsAreValues();
    void capabilitiesByName();
    void eventsWhileACallWaits_data();
    void eventsWhileACallWaits();
};

void TestFtpScripted::connectAndQuitReportInOrder()
{
    // The script sends no reply to Quit, and the expected events show none: the client closes as
    // soon as it has sent the command. A client that waited for a 221 would stall here.
    ScriptedServer server([](ScriptedSession &s) {
        s.login();
        s.expect("Quit");
        if (!s.clientClosed())
            s.fail(QStringLiteral("client did not close"));
    });
    QVERIFY(server.start());
    auto c = clientFor(server);
    c->client.setHost(QStringLiteral("localhost"));
    c->client.connectAndLogin();
    QVERIFY(c->client.connected());
    QCOMPARE(c->client.systemDescription(), QStringLiteral("UNIX Type: L8"));
    c->client.quit();
    QVERIFY(!c->client.connected());
    // The whole list is compared, so an extra, missing or moved event fails. Two orders matter in
    // particular: the status lines come before "disconnected", and the logger's closing line comes
    // after it. The password appears as three asterisks although the server received the real one.
    QCOMPARE(c->events, (QStringList{
                            "status: Host-Name localhost wird aufgelöst.",
                            "status: Verbinden mit 127.0.0.1.",
                            "log: Verbunden.",
                            "status: Verbunden.",
                            "log: Erh.: 220 Scripted server ready.<EOL>",
                            "log: Gesendet: user tester<EOL>",
                            "log: Erh.: 331 Password required.<EOL>",
                            "log: Gesendet: pass ***<EOL>",
                            "log: Erh.: 230 Logged in.<EOL>",
                            "log: Gesendet: type I<EOL>",
                            "log: Erh.: 200 Type set.<EOL>",
                            "log: Gesendet: syst<EOL>",
                            "log: Erh.: 215 UNIX Type: L8<EOL>",
                            "log: Gesendet: Quit<EOL>",
                            "status: Verbindung zu 127.0.0.1 wird getrennt.",
                            "status: Nicht verbunden.",
                            "disconnected",
                            "log: Verbindung aufgehoben.",
                        }));
    QVERIFY2(server.finish(), qPrintable(server.failure()));

    // A second quit finds nothing open: only the logger speaks.
    c->events.clear();
    c->client.quit();
    QCOMPARE(c->events, QStringList{"log: Verbindung aufgehoben."});
}

// The column before holds the status lines up to the failure, and shownAddress what the closing
// line names. A refused connection has an address to show; a name that was never resolved has
// none, so the name itself is shown and no "Verbinden mit" line appears.
void TestFtpScripted::failedConnectClosesTwice_data()
{
    QTest::addColumn<QString>("host");
    QTest::addColumn<QStringList>("before");
    QTest::addColumn<QString>("shownAddress");
    QTest::newRow("refused") << QStringLiteral("127.0.0.1") << QStringList{"status: Verbinden mit 127.0.0.1."}
                             << QStringLiteral("127.0.0.1");
    // A name with an empty label is refused by the resolver itself, without asking any name
    // server: the same answer on every machine, with a network or without.
    QTest::newRow("unknown host") << QStringLiteral("quarn..invalid")
                                  << QStringList{"status: Host-Name quarn..invalid wird aufgelöst."}
                                  << QStringLiteral("quarn..invalid");
}

// The double closing of the name shows only in the log: its line comes twice, while the status
// lines and "disconnected" come once.
void TestFtpScripted::failedConnectClosesTwice()
{
    QFETCH(QString, host);
    QFETCH(QStringList, before);
    QFETCH(QString, shownAddress);
    const quint16 port = deadPort();
    RecordedClient c(host, port, QStringLiteral("tester"), QStringLiteral("geheim"));

    // The error is the network layer's own text.
    QString expected;
    QHostAddress numeric;
    // setAddress accepts only numeric addresses, so it tells the two rows apart. The same failure
    // is then provoked with plain Qt classes, which gives the expected text in whatever wording
    // this platform uses.
    if (numeric.setAddress(host)) {
        QTcpSocket reference;
        reference.connectToHost(numeric, port);
        reference.waitForConnected(5000);
        expected = reference.errorString();
    } else {
        expected = QHostInfo::fromName(host).errorString();
    }
    // An empty expectation would equal the result of a connect that reported no error, and the
    // test would prove nothing.
    QVERIFY(!expected.isEmpty());

    QCOMPARE(RecordedClient::errorOf([&] { c.client.connectAndLogin(); }), expected);
    QVERIFY(!c.client.connected());
    const QStringList closing{
        "status: Verbindung zu " + shownAddress + " wird getrennt.",
        "status: Nicht verbunden.",
        "disconnected",
        "log: Verbindung aufgehoben.",
        "log: Verbindung aufgehoben.",
    };
    QCOMPARE(c.events, before + closing);
}

// Each row gives the replies in the order of the login steps. Those after a refusal stay empty,
// because the script ends at the refusal and never gets to them.
void TestFtpScripted::loginSequence_data()
{
    QTest::addColumn<QByteArray>("greeting");
    QTest::addColumn<QByteArray>("user");
    QTest::addColumn<QByteArray>("pass"); // empty: no pass expected
    QTest::addColumn<QByteArray>("type");
    QTest::addColumn<QByteArray>("syst");
    // Empty for a login that succeeds. Otherwise it is the refusing reply itself, and the script
    // compares each reply with it to find the step at which the client must close. The two
    // therefore have to agree exactly, code included.
    QTest::addColumn<QString>("error");
    QTest::newRow("password asked") << QByteArray("220 hi") << QByteArray("331 pw?") << QByteArray("230 in")
                                    << QByteArray("200 ok") << QByteArray("215 UNIX") << QString();
    QTest::newRow("USER answered 230 sends no pass")
        << QByteArray("220 hi") << QByteArray("230 no password needed") << QByteArray() << QByteArray("200 ok")
        << QByteArray("215 UNIX") << QString();
    QTest::newRow("SYST 200") << QByteArray("220 hi") << QByteArray("331 pw?") << QByteArray("230 in")
                              << QByteArray("200 ok") << QByteArray("200 UNIX") << QString();
    QTest::newRow("SYST 500") << QByteArray("220 hi") << QByteArray("331 pw?") << QByteArray("230 in")
                              << QByteArray("200 ok") << QByteArray("500 What?") << QString();
    // Unlike the 500 in the row above, a 502 to the same command ends the login. The two rows
    // together fix where the line is drawn.
    QTest::newRow("SYST 502 fails") << QByteArray("220 hi") << QByteArray("331 pw?") << QByteArray("230 in")
                                    << QByteArray("200 ok") << QByteArray("502 Command not implemented.")
                                    << QStringLiteral("502 Command not implemented.");
    QTest::newRow("greeting 421 fails") << QByteArray("421 Too many users.") << QByteArray() << QByteArray()
                                        << QByteArray() << QByteArray() << QStringLiteral("421 Too many users.");
    QTest::newRow("USER 530 fails") << QByteArray("220 hi") << QByteArray("530 Not for you.") << QByteArray()
                                    << QByteArray() << QByteArray() << QStringLiteral("530 Not for you.");
    // A 332 asks for an account, which the client does not supply. The row also makes sure that no
    // password is sent after it, through the passSent check in the test.
    QTest::newRow("USER 332 fails") << QByteArray("220 hi") << QByteArray("332 Need account.") << QByteArray()
                                    << QByteArray() << QByteArray() << QStringLiteral("332 Need account.");
    QTest::newRow("PASS 530 fails") << QByteArray("220 hi") << QByteArray("331 pw?")
                                    << QByteArray("530 Login incorrect.") << QByteArray() << QByteArray()
                                    << QStringLiteral("530 Login incorrect.");
    QTest::newRow("TYPE 504 fails") << QByteArray("220 hi") << QByteArray("331 pw?") << QByteArray("230 in")
                                    << QByteArray("504 No such type.") << QByteArray()
                                    << QStringLiteral("504 No such type.");
    // The two bytes c3 bc are one letter in UTF-8. The row fails if the reply is decoded byte by
    // byte, which would give two characters in the error text.
    QTest::newRow("umlaut in the refusal") << QByteArray("220 hi") << QByteArray("530 F\xc3\xbcr dich nicht.")
                                           << QByteArray() << QByteArray() << QByteArray()
                                           << QStringLiteral("530 Für dich nicht.");
}

void TestFtpScripted::loginSequence()
{
    QFETCH(QByteArray, greeting);
    QFETCH(QByteArray, user);
    QFETCH(QByteArray, pass);
    QFETCH(QByteArray, type);
    QFETCH(QByteArray, syst);
    QFETCH(QString, error);
    // Empty when the login should succeed. It then matches no reply, since the only empty reply
    // such a row has is the one for the password, and that step is skipped.
    const QByteArray failing = error.toUtf8();
    ScriptedServer server([=](ScriptedSession &s) {
        // Each step answers; a refusal must make the client close the connection.
        const auto answer = [&](const QByteArray &reply) {
            s.reply(reply);
            // Anything but the expected refusal lets the script go on. After the refusal it waits
            // for the client's close and returns false, which ends the script, so a further
            // command from the client is never answered.
            if (reply != failing)
                return true;
            if (!s.clientClosed())
                s.fail(QStringLiteral("the client kept the connection after a refusal"));
            return false;
        };
        if (!answer(greeting))
            return;
        s.expect("user tester");
        if (!answer(user))
            return;
        if (!pass.isEmpty()) {
            s.expect("pass geheim");
            if (!answer(pass))
                return;
        }
        s.expect("type I");
        if (!answer(type))
            return;
        s.expect("syst");
        if (!answer(syst))
            return;
        s.expect("Quit");
    });
    QVERIFY(server.start());
    auto c = clientFor(server);
    QCOMPARE(RecordedClient::errorOf([&] { c->client.connectAndLogin(); }), error);
    // A refusal at any step of the login leaves the client unconnected, even where the password
    // had already been accepted, as in the TYPE and SYST rows.
    QCOMPARE(c->client.connected(), error.isEmpty());
    if (error.isEmpty()) {
        QVERIFY(!c->events.contains("disconnected"));
        c->client.quit();
    }
    // Holds for both outcomes: a refusal closes the connection inside connectAndLogin, while a
    // successful login is closed by the quit just above.
    QCOMPARE(c->only("disconnected").size(), 1);
    QCOMPARE(c->only("log: Verbindung aufgehoben.").size(), 1); // closed once
    QVERIFY2(server.finish(), qPrintable(server.failure()));
    // Looks at what the server really received, not at the log. In the rows with a 230, 332 or 530
    // to the user name the pass column is empty, and no line starting with pass may have arrived.
    bool passSent = false;
    for (const QByteArray &line : server.received())
        passSent = passSent || line.startsWith("pass");
    QCOMPARE(passSent, !pass.isEmpty());
}

void TestFtpScripted::typeSetBeforeConnectIsUsedAtLogin()
{
    ScriptedServer server([](ScriptedSession &s) {
        s.login("tester", "geheim", "A");
        s.expect("Quit");
    });
    QVERIFY(server.start());
    auto c = clientFor(server);
    c->client.setTransferType(ftASCII);
    c->client.connectAndLogin();
    QCOMPARE(c->client.transferType(), ftASCII);
    c->client.quit();
    QVERIFY2(server.finish(), qPrintable(server.failure()));
}

void TestFtpScripted::replyInTwoPieces()
{
    ScriptedServer server([](ScriptedSession &s) {
        s.send("220 Wel");
        // The pause makes the two halves arrive in separate reads. Without it the system could
        // deliver them together, and the joining of pieces would go untested.
        s.pause(300);
        s.send("come\r\n");
        s.expect("user tester");
        // A 230 to the user name logs in at once, so the script goes straight on to the type and
        // expects no password.
        s.reply("230 ok");
        s.expect("type I");
        s.reply("200 ok");
        s.expect("syst");
        s.reply("215 UNIX");
        s.expect("Quit");
    });
    QVERIFY(server.start());
    auto c = clientFor(server);
    c->client.connectAndLogin();
    c->client.quit();
    const QStringList received = c->only("log: Erh.: ");
    QVERIFY(received.size() >= 2);
    // The log shows text as it was read, piece by piece, with the EOL mark only where a line end
    // came. The reply itself is put together separately: login succeeds only because "220 Wel" and
    // "come" are understood as one line.
    QCOMPARE(received[0], QStringLiteral("log: Erh.: 220 Wel"));
    QCOMPARE(received[1], QStringLiteral("log: Erh.: come<EOL>"));
    QVERIFY2(server.finish(), qPrintable(server.failure()));
}

void TestFtpScripted::replyInOneBytePieces()
{
    ScriptedServer server([](ScriptedSession &s) {
        // Sends each byte by itself, the added line end included. A read can thus end inside the
        // code, between the code and its hyphen or blank, or between CR and LF, and none of these
        // may be taken for a finished or a broken reply.
        const auto trickle = [&](const QByteArray &reply) {
            for (char byte : reply + "\r\n")
                s.send(QByteArray(1, byte));
        };
        // Two lines in one call: the helper adds only the last line end, so the one between them
        // is written out. The hyphen after the first 220 keeps the reply open until the second
        // line.
        trickle("220-Hello\r\n220 there");
        s.expect("user tester");
        trickle("331 pw");
        s.expect("pass geheim");
        trickle("230 ok");
        s.expect("type I");
        trickle("200 ok");
        s.expect("syst");
        trickle("215 UNIX Type: L8");
        s.expect("PWD");
        trickle("257 \"/one/byte\"");
        s.expect("Quit");
    });
    QVERIFY(server.start());
    auto c = clientFor(server);
    c->client.connectAndLogin();
    QCOMPARE(c->client.retrieveCurrentDir(), QByteArray("/one/byte"));
    c->client.quit();
    QVERIFY2(server.finish(), qPrintable(server.failure()));
}

void TestFtpScripted::multiLineReplies()
{
    ScriptedServer server([](ScriptedSession &s) {
        // Only "220 " ends the greeting: not an indented 220, another code or "220-".
        s.send("220-Welcome\r\n 220 indented\r\n221 other code\r\n220-more\r\n220 Ready.\r\n");
        s.expect("user tester");
        s.send("230-Hello\r\n230 Logged in.\r\n");
        s.expect("type I");
        s.reply("200 ok");
        s.expect("syst");
        s.send("215-UNIX\r\n215 Type: L8\r\n");
        s.expect("PWD");
        s.send("257-first \"/wrong\"\r\n257 \"/right\" is current.\r\n");
        s.expect("CWD x");
        s.send("550-No\r\n550 Really not.\r\n");
        s.expect("Quit");
    });
    QVERIFY(server.start());
    auto c = clientFor(server);
    c->client.connectAndLogin();
    // Which line of a reply counts depends on the command. SYST takes the first, so "215-UNIX"
    // gives UNIX and "Type: L8" is dropped. PWD takes the last, so "/wrong" is passed over for
    // "/right". A refusal is also reported with its last line, "550 Really not.".
    QCOMPARE(c->client.systemDescription(), QStringLiteral("UNIX"));
    QCOMPARE(c->client.retrieveCurrentDir(), QByteArray("/right"));
    QCOMPARE(RecordedClient::errorOf([&] { c->client.changeDir("x"); }), QStringLiteral("550 Really not."));
    // The 550 refuses one command and not the session. During login the same kind of reply would
    // have closed the connection.
    QVERIFY(c->client.connected());
    c->client.quit();
    QVERIFY2(server.finish(), qPrintable(server.failure()));
}

void TestFtpScripted::badReplies_data()
{
    QTest::addColumn<QByteArray>("start");
    QTest::addColumn<QByteArray>("repeated"); // sent again and again after start, up to 8 MiB
    QTest::addColumn<QString>("error");
    QTest::newRow("garbage instead of a code") << QByteArray("hello there\r\n") << QByteArray()
                                               << QStringLiteral("Ungültige Antwort des Servers: hello there");
    // Two digits are no code, even with a blank and text after them.
    QTest::newRow("two digits") << QByteArray("22 hi\r\n") << QByteArray()
                                << QStringLiteral("Ungültige Antwort des Servers: 22 hi");
    // A code must be followed by a blank or a hyphen when text comes after it. A bare code is
    // allowed, as the row "213 alone" of the size test shows.
    QTest::newRow("code glued to its text") << QByteArray("220hi\r\n") << QByteArray()
                                            << QStringLiteral("Ungültige Antwort des Servers: 220hi");
    // The line never ends, so a client that waited for its end before checking the length would
    // collect up to 8 MiB.
    QTest::newRow("endless line") << QByteArray("220 ") << QByteArray(16384, 'x')
                                  << QStringLiteral("Die Antwortzeile des Servers ist zu lang.");
    // Each line is complete and only 1006 bytes long, 4 for the code, 1000 of text and 2 for the
    // line end, so the limit on a line does not catch it. About 8,300 of them make up the 8 MiB,
    // and it is the reply as a whole that must be found too long.
    QTest::newRow("endless reply") << QByteArray("220-start\r\n") << (QByteArray("220-") + QByteArray(1000, 'y') + "\r\n")
                                   << QStringLiteral("Die Antwort des Servers ist zu lang.");
}

void TestFtpScripted::badReplies()
{
    QFETCH(QByteArray, start);
    QFETCH(QByteArray, repeated);
    QFETCH(QString, error);
    ScriptedServer server([=](ScriptedSession &s) {
        s.send(start);
        // The amount is an upper bound for the server. The client is expected to close long before
        // it, and the script then checks for that close.
        if (!repeated.isEmpty())
            s.sendRepeated(repeated, 8 * 1024 * 1024);
        if (!s.clientClosed())
            s.fail(QStringLiteral("the client kept the connection"));
    });
    QVERIFY(server.start());
    auto c = clientFor(server);
    QCOMPARE(RecordedClient::errorOf([&] { c->client.connectAndLogin(); }), error);
    QVERIFY(!c->client.connected());
    // The bad reply arrives after the TCP connection was made, so there is something to close, and
    // the close is reported just once.
    QCOMPARE(c->only("disconnected").size(), 1);
    QVERIFY2(server.finish(), qPrintable(server.failure()));
}

void TestFtpScripted::serverCloseIsSeenAtTheNextRead()
{
    ScriptedServer server([](ScriptedSession &s) {
        s.login();
        // Closes without being asked and without a farewell, after the last login reply has been
        // sent.
        s.closeControl();
    });
    QVERIFY(server.start());
    auto c = clientFor(server);
    c->client.connectAndLogin();
    // Waiting for the script here, before the next client call, makes sure that the server has
    // closed already. What follows then tests a close that lies in the past, not one that happens
    // during the call.
    QVERIFY2(server.finish(), qPrintable(server.failure()));
    QTest::qWait(100); // the socket layer may notice the close meanwhile; the component has not read it
    // connected() tells what the client has noted, not what the socket is like at the moment. It
    // stays true until a read meets the close, and only then are the events reported and the error
    // thrown.
    QVERIFY(c->client.connected());
    QVERIFY(!c->events.contains("disconnected"));
    c->events.clear();
    QCOMPARE(RecordedClient::errorOf([&] { c->client.retrieveCurrentDir(); }), closedByServer);
    QVERIFY(!c->client.connected());
    QCOMPARE(c->only("status: "), (QStringList{"status: Verbindung zu 127.0.0.1 wird getrennt.",
                                               "status: Nicht verbunden."}));
    QCOMPARE(c->only("disconnected").size(), 1);
    QCOMPARE(c->events.last(), QStringLiteral("log: Verbindung aufgehoben."));
    // Further calls say so plainly.
    QCOMPARE(RecordedClient::errorOf([&] { c->client.retrieveCurrentDir(); }), QStringLiteral("Nicht verbunden."));
}

// With answered at 2, for example, the greeting and the reply to user are sent, then pass is read
// and the connection dropped. The two rows with a partial reply check that text without its end is
// not taken for an answer: "215 UNIX" lacks only the line end.
void TestFtpScripted::droppedDuringLogin_data()
{
    QTest::addColumn<int>("answered"); // login replies sent before the server drops the connection
    QTest::addColumn<QByteArray>("partial"); // then sends this much of the next reply
    QTest::newRow("before the greeting") << 0 << QByteArray();
    QTest::newRow("inside the greeting") << 0 << QByteArray("220-Welcome\r\n220 Wel");
    QTest::newRow("after user") << 1 << QByteArray();
    QTest::newRow("after pass") << 2 << QByteArray();
    QTest::newRow("after type") << 3 << QByteArray();
    QTest::newRow("inside the syst reply") << 4 << QByteArray("215 UNIX");
}

void TestFtpScripted::droppedDuringLogin()
{
    QFETCH(int, answered);
    QFETCH(QByteArray, partial);
    ScriptedServer server([=](ScriptedSession &s) {
        // commands[i] is what the client sends before replies[i]. The first is empty because the
        // server speaks first. There is one command more than replies, since the last row reads
        // syst and then leaves it without a complete answer.
        const QList<QByteArray> commands{"", "user tester", "pass geheim", "type I", "syst"};
        const QList<QByteArray> replies{"220 hi", "331 pw?", "230 in", "200 ok"};
        for (int i = 0; i < answered; ++i) {
            if (!commands[i].isEmpty())
                s.expect(commands[i]);
            s.reply(replies[i]);
        }
        // The command that gets no answer is read before the close. A TCP socket closed with
        // unread input may reset the connection, and the client would then see another error than
        // the orderly close expected here. With nothing answered the client has not sent anything
        // yet.
        if (answered > 0)
            s.expect(commands[answered]);
        if (!partial.isEmpty())
            s.send(partial);
        s.closeControl();
    });
    QVERIFY(server.start());
    auto c = clientFor(server);
    QCOMPARE(RecordedClient::errorOf([&] { c->client.connectAndLogin(); }), closedByServer);
    QVERIFY(!c->client.connected());
    QCOMPARE(c->only("disconnected").size(), 1);
    QCOMPARE(c->only("log: Verbindung aufgehoben.").size(), 1);
    QVERIFY2(server.finish(), qPrintable(server.failure()));
}

// Four moments, each cancelled in both ways. The moment is named by the start of the event that
// the client reports when the step begins, so that the cancel comes while the client is busy with
// that step.
void TestFtpScripted::cancelInsideConnect_data()
{
    QTest::addColumn<QString>("host");
    QTest::addColumn<QString>("when"); // the event that starts the step the cancel falls into
    QTest::addColumn<bool>("greets");  // the server greets and then never answers USER
    QTest::addColumn<bool>("viaQuit"); // "Trennen" (quit) rather than "abbrechen" (abort)
    for (bool viaQuit : {false, true}) {
        const char *how = viaQuit ? "quit" : "abort";
        QTest::addRow("%s while the name is looked up", how)
            << QStringLiteral("localhost") << QStringLiteral("status: Host-Name") << false << viaQuit;
        // A numeric host skips the lookup, so this status line is the first event. In the rows
        // above, localhost is used because the lookup itself is to be interrupted.
        QTest::addRow("%s while connecting", how)
            << QStringLiteral("127.0.0.1") << QStringLiteral("status: Verbinden mit") << false << viaQuit;
        QTest::addRow("%s while waiting for the greeting", how)
            << QStringLiteral("127.0.0.1") << QStringLiteral("status: Verbunden.") << false << viaQuit;
        QTest::addRow("%s while waiting for the login reply", how)
            << QStringLiteral("127.0.0.1") << QStringLiteral("log: Gesendet: user") << true << viaQuit;
    }
}

void TestFtpScripted::cancelInsideConnect()
{
    // A server that stalls; the user cancels or disconnects while the connect waits, from the
    // window's thread as the session runs it.
    QFETCH(QString, host);
    QFETCH(QString, when);
    QFETCH(bool, greets);
    QFETCH(bool, viaQuit);
    ScriptedServer server([=](ScriptedSession &s) {
        if (greets) {
            s.reply("220 Slow server.");
            s.expect("user tester");
        }
        s.clientClosed(10000);
    });
    QVERIFY(server.start());
    auto c = clientFor(server);
    c->client.setHost(host);
    // The client's status and log lines come on its own thread; the cancel is asked from this
    // one while it waits, where the window would ask it.
    std::atomic<bool> requested = false;
    bool cancelled = false;
    const auto cancelOn = [&](const QString &event) {
        if (event.startsWith(when))
            requested = true;
    };
    connect(
        &c->client, &FtpClient::status, c.get(),
        [&](RemoteStatus, const QString &text) { cancelOn(QStringLiteral("status: ") + text); }, Qt::DirectConnection);
    c->logger.onLogItem = [&](QString &line) { cancelOn(QStringLiteral("log: ") + line); };
    const QString error = c->errorOnThread([&] { c->client.connectAndLogin(); }, [&] {
        if (!cancelled && requested) {
            cancelled = true;
            viaQuit ? c->client.quit() : c->client.abort();
        }
    });
    QCOMPARE(error, QStringLiteral("Nicht verbunden."));
    QVERIFY(cancelled);
    QVERIFY(!c->client.connected());
    QCOMPARE(c->only("disconnected").size(), 1);

    // The client connects again as if nothing had been.
    ScriptedServer next([](ScriptedSession &s) {
        s.login();
        s.expect("Quit");
    });
    QVERIFY(next.start());
    c->client.setHost(next.host());
    c->client.setPort(next.port());
    c->client.connectAndLogin();
    QVERIFY(c->client.connected());
    c->client.quit();
    QVERIFY2(next.finish(), qPrintable(next.failure()));
}

// The plain case of a reply that never comes. The script waits up to ten seconds for the close, a
// hundred times the limit set below, so a slow machine does not fail it.
void TestFtpScripted::silentServerTimesOut()
{
    // Logged in, the server swallows the next command and never answers.
    ScriptedServer server([](ScriptedSession &s) {
        s.login();
        s.expect("PWD");
        if (!s.clientClosed(10000))
            s.fail(QStringLiteral("the client kept the connection"));
    });
    QVERIFY(server.start());
    auto c = clientFor(server);
    c->client.connectAndLogin();
    // Lowered only after the login, so that the login's own replies are not held to a tenth of a
    // second.
    c->client.setReplyTimeout(100);
    QCOMPARE(RecordedClient::errorOf([&] { c->client.retrieveCurrentDir(); }),
             QStringLiteral("Der Server antwortet nicht."));
    QVERIFY(!c->client.connected());
    QVERIFY2(server.finish(), qPrintable(server.failure()));
}

// Covers the places where a transfer can wait: for a reply, for the data connection, for bytes to
// arrive, and for bytes to be taken. Active and passive mode differ in who opens the data
// connection, so some stages appear once for each.
void TestFtpScripted::silenceClosesTheConnection_data()
{
    QTest::addColumn<QString>("call");
    QTest::addColumn<bool>("passive");
    QTest::addColumn<QString>("stage"); // where the server falls silent
    QTest::newRow("reply to a command") << "pwd" << true << "command";
    QTest::newRow("download: 150 and part of the file, passive") << "get" << true << "mid data";
    QTest::newRow("download: 150 and part of the file, active") << "get" << false << "mid data";
    QTest::newRow("download: the closing reply") << "get" << true << "closing reply";
    QTest::newRow("listing: the server's port accepts nothing") << "list" << true << "port accepts nothing";
    QTest::newRow("listing: the data connection carries nothing") << "list" << true << "no data";
    QTest::newRow("listing: the server never connects") << "list" << false << "no data";
    QTest::newRow("upload: the server stops taking data") << "put" << true << "stops reading";
}

// The server falls silent at some step; past the limit the client closes the data connection
// and the control connection, says why, and stands as after any closed connection.
void TestFtpScripted::silenceClosesTheConnection()
{
    QFETCH(QString, call);
    QFETCH(bool, passive);
    QFETCH(QString, stage);
    // An upload stalls only once the buffers between the two ends are full. A small file would
    // vanish into them, and the client would then be waiting for the closing reply instead of for
    // room to write.
    const int fileSize = 16 * 1024 * 1024; // an upload: more than the sockets on both ends hold
    ScriptedServer server([=](ScriptedSession &s) {
        s.login();
        if (stage == QLatin1String("command")) {
            s.expect("PWD");
        } else if (stage == QLatin1String("port accepts nothing")) {
            // The script does not go on to the list command, because the client waits for the data
            // connection before sending it. The last check of the test confirms that.
            s.expectPassiveDataChannelThatAcceptsNothing();
        } else {
            s.expectDataChannel(passive);
            s.expect(call == QLatin1String("get") ? "RETR f" : call == QLatin1String("put") ? "STOR f" : "list");
            s.reply("150 Here it comes.");
            // The stage "no data" means two things. In passive mode the connection is opened but
            // carries nothing; in active mode the server never connects at all. The other stages
            // open it in either mode.
            if (passive || stage != QLatin1String("no data"))
                s.openData();
            if (stage == QLatin1String("mid data") || stage == QLatin1String("closing reply"))
                s.sendData(pattern(50000));
            // The file is complete and its connection closed, but no 226 follows. The limit
            // therefore has to hold for the closing reply as well as for the data.
            if (stage == QLatin1String("closing reply"))
                s.closeData();
        }
        // Silence; the data connection is not read either.
        if (stage != QLatin1String("stops reading") && !s.dataClosedByClient(10000))
            s.fail(QStringLiteral("the client kept the data connection"));
        // Checked after the data connection. A client that gave up only the transfer would leave
        // the control connection open and fail here.
        if (!s.clientClosed(10000))
            s.fail(QStringLiteral("the client kept the connection"));
    });
    QVERIFY(server.start());
    auto c = clientFor(server, passive);
    QCOMPARE(c->client.replyTimeout(), 30000);
    c->client.connectAndLogin();
    // Set after the login, with 30000 checked as the default before it. The 300 milliseconds
    // return in the expected status line as "0,3 Sekunden", in seconds and with a decimal comma.
    c->client.setReplyTimeout(300);
    QTemporaryDir dir;
    const QString local = dir.filePath(QStringLiteral("f"));
    if (call == QLatin1String("put"))
        writeFile(local, pattern(fileSize));
    // Drops the events of the login, so that the lists compared below contain only those of the
    // stalled call.
    c->events.clear();
    const QString error = RecordedClient::errorOf([&] {
        if (call == QLatin1String("pwd"))
            c->client.retrieveCurrentDir();
        else if (call == QLatin1String("list"))
            c->client.list();
        else if (call == QLatin1String("get"))
            c->client.get("f", local);
        else
            c->client.put(local, "f");
    });
    QCOMPARE(error, QStringLiteral("Der Server antwortet nicht."));
    QVERIFY(!c->client.connected());
    // The reason comes first and the two ordinary closing lines after it. The thrown error is
    // shorter and does not name the limit.
    QCOMPARE(c->only("status: "),
             (QStringList{"status: Der Server antwortet seit 0,3 Sekunden nicht; die Verbindung wurde geschlossen.",
                          "status: Verbindung zu 127.0.0.1 wird getrennt.", "status: Nicht verbunden."}));
    QCOMPARE(c->only("disconnected").size(), 1);
    // Compared with each other rather than with a number: a stage before the transfer has neither
    // event, a later one has both. A begin without its end would be the mistake.
    QCOMPARE(c->only("end ").size(), c->only("begin ").size());
    if (stage == QLatin1String("mid data"))
        QCOMPARE(fileBytes(local), pattern(50000)); // what came stays
    QVERIFY2(server.finish(), qPrintable(server.failure()));
    if (stage == QLatin1String("port accepts nothing"))
        QVERIFY(!server.received().contains("list")); // it waited for the data connection itself
}

void TestFtpScripted::slowServerIsNotCut_data()
{
    QTest::addColumn<bool>("download"); // else a reply of many lines
    QTest::newRow("download in pieces") << true;
    QTest::newRow("reply in pieces") << false;
}

// Pieces come with pauses well within the limit, all of them together far beyond it: the
// limit is on silence, not on the whole.
void TestFtpScripted::slowServerIsNotCut()
{
    QFETCH(bool, download);
    // Fifteen pauses of 100 ms add up to 1.5 seconds, more than the limit of 1000 ms set below,
    // while each single pause is a tenth of it. A limit counted from the start of the command
    // would cut both rows off.
    const int pieces = 15;
    const int pauseMs = 100;
    const QByteArray piece = pattern(1000);
    ScriptedServer server([=](ScriptedSession &s) {
        s.login();
        if (download) {
            s.expectDataChannel(true);
            s.expect("RETR slow");
            s.reply("150 Here it comes, slowly.");
            s.openData();
            for (int i = 0; i < pieces; ++i) {
                s.pause(pauseMs);
                s.sendData(piece);
            }
            s.closeData();
            s.reply("226 Done at last.");
        } else {
            s.expect("PWD");
            for (int i = 0; i < pieces; ++i) {
                s.pause(pauseMs);
                // Each piece is a whole line but not the end of the reply, as the hyphen says. The
                // limit must start again with such a line, although the client still has no
                // complete answer.
                s.send("257-thinking\r\n");
            }
            s.reply("257 \"/slow\"");
        }
        s.expect("Quit");
    });
    QVERIFY(server.start());
    auto c = clientFor(server);
    c->client.connectAndLogin();
    c->client.setReplyTimeout(1000);
    QTemporaryDir dir;
    if (download) {
        c->client.get("slow", dir.filePath(QStringLiteral("slow")));
        // Fifteen pieces of 1000 bytes, joined in order. Since the piece is repeated, this checks
        // the amount and the content of each piece, not which one came first.
        QCOMPARE(fileBytes(dir.filePath(QStringLiteral("slow"))), piece.repeated(pieces));
    } else {
        QCOMPARE(c->client.retrieveCurrentDir(), QByteArray("/slow"));
    }
    QVERIFY(c->client.connected());
    c->client.quit();
    QVERIFY2(server.finish(), qPrintable(server.failure()));
}

// In none of the rows is the ABOR settled: the first says nothing, the second stops after the 426,
// and the third goes on talking without ever giving a final reply.
void TestFtpScripted::unsettledAbortClosesTheConnection_data()
{
    QTest::addColumn<QByteArray>("answer");   // the server's first words after ABOR
    QTest::addColumn<QByteArray>("trickled"); // then sent again and again
    QTest::newRow("no answer to ABOR") << QByteArray() << QByteArray();
    QTest::newRow("426, then nothing") << QByteArray("426 Transfer aborted.\r\n") << QByteArray();
    // A 150 only announces that more will follow. Were the abort's limit to start again with each
    // reply, as the reply limit does, it would never run out here.
    QTest::newRow("preliminary replies without end") << QByteArray() << QByteArray("150 Still busy.\r\n");
}

// "abbrechen" from the window's thread while a download runs on a thread of its own; the
// server never settles its replies to ABOR, whatever it says. The download still ends within
// the abort's limit, with the connection closed and a line that says why.
void TestFtpScripted::unsettledAbortClosesTheConnection()
{
    QFETCH(QByteArray, answer);
    QFETCH(QByteArray, trickled);
    std::atomic<bool> stalled{false};
    ScriptedServer server([&](ScriptedSession &s) {
        s.login();
        s.expectDataChannel(true);
        s.expect("RETR f");
        s.reply("150 Here it comes.");
        s.openData();
        s.sendData(pattern(1000));
        stalled = true;
        s.expect("ABOR");
        if (!answer.isEmpty())
            s.send(answer);
        if (!trickled.isEmpty())
            s.trickle(trickled, 20);
        if (!s.dataClosedByClient(10000))
            s.fail(QStringLiteral("the client kept the data connection"));
        if (!s.clientClosed(10000))
            s.fail(QStringLiteral("the client kept the connection"));
    });
    QVERIFY(server.start());
    auto c = clientFor(server);
    c->client.connectAndLogin();
    QCOMPARE(c->client.abortTimeout(), 5000);
    c->client.setAbortTimeout(300);
    // No log handler of the window's on the worker.
    c->client.setIntercept(nullptr);
    QTemporaryDir dir;
    const QString local = dir.filePath(QStringLiteral("f"));

    QThread *const window = QThread::currentThread();
    QString error = QStringLiteral("not run");
    std::mutex handOver; // the worker's last act takes it; so does the window after wait()
    std::unique_ptr<QThread> worker(QThread::create([&] {
        error = RecordedClient::errorOf([&] { c->client.get("f", local); });
        c->client.setThread(window);
        const std::lock_guard lock(handOver);
    }));
    c->client.setThread(worker.get());
    c->events.clear();
    worker->start();
    QTRY_VERIFY(stalled);
    c->client.abort();
    QVERIFY(worker->wait(20000));
    { const std::lock_guard lock(handOver); }

    QCOMPARE(error, QStringLiteral("Nicht verbunden."));
    QVERIFY(!c->client.connected());
    QCOMPARE(c->only("status: "),
             (QStringList{"status: Der Server hat den Abbruch nicht bestätigt; die Verbindung wurde geschlossen.",
                          "status: Verbindung zu 127.0.0.1 wird getrennt.", "status: Nicht verbunden."}));
    QCOMPARE(c->only("disconnected").size(), 1);
    QCOMPARE(c->only("begin ").size(), 1);
    QCOMPARE(c->only("end ").size(), 1);
    QCOMPARE(fileBytes(local), pattern(1000));
    QVERIFY2(server.finish(), qPrintable(server.failure()));
}

void TestFtpScripted::passwordMaskedWhereItIsSent_data()
{
    // A command goes out in pieces of at most 1024 bytes: "pass " and the password's first
    // 1019 bytes fill the first.
    QTest::addColumn<QByteArray>("password");
    QTest::addColumn<QStringList>("logged"); // the pass command's lines
    // The three letters repeat through the whole password, so any five bytes in a row contain them
    // complete. A leak from the middle of a long password is thus found by the same search as one
    // from its start.
    const auto password = [](int size) { return QByteArray("Zz9").repeated(1000).left(size); };
    const QStringList onePiece{"Gesendet: pass ***<EOL>"};
    const QStringList twoPieces{"Gesendet: pass ***", "Gesendet: ***<EOL>"};
    QTest::newRow("short") << QByteArray("Zz9geheim") << onePiece;
    QTest::newRow("not ASCII") << QByteArray("Zz9p\xc3\xa4sswort") << onePiece;
    QTest::newRow("empty") << QByteArray() << onePiece;
    // The first piece holds "pass " and 1019 bytes of the password, the second the remaining 481
    // and the line end. Each piece is masked by itself, so the length of the password shows only
    // as a number of pieces.
    QTest::newRow("two pieces") << password(1500) << twoPieces;
    // Five bytes and 1019 fill the first piece exactly, so the second holds nothing but CR LF. It
    // is logged with asterisks all the same.
    QTest::newRow("only the line end in the second piece") << password(1019) << twoPieces;
    // Five bytes, 1018 and the CR make 1024, and the LF goes out alone. The log must not show the
    // lone CR as a line end; the EOL mark appears once, with the second piece.
    QTest::newRow("line end cut between CR and LF") << password(1018) << twoPieces;
    // The command is 2107 bytes long with its line end: twice 1024 and a last piece of 59.
    QTest::newRow("three pieces") << password(2100)
                                  << QStringList{"Gesendet: pass ***", "Gesendet: ***", "Gesendet: ***<EOL>"};
}

void TestFtpScripted::passwordMaskedWhereItIsSent()
{
    QFETCH(QByteArray, password);
    QFETCH(QStringList, logged);
    ScriptedServer server([=](ScriptedSession &s) {
        s.login("tester", password); // the server gets the password itself
        s.expect("Quit");
    });
    QVERIFY(server.start());
    // Built directly because clientFor has a fixed password. The client takes text and the server
    // is told bytes, so the row with the umlaut also checks that the password goes out as UTF-8.
    RecordedClient c(server.host(), server.port(), QStringLiteral("tester"), QString::fromUtf8(password));
    // The category has to be switched on before the login. Otherwise its lines would be missing,
    // and the search for the password would succeed for want of anything to search.
    QLoggingCategory::setFilterRules(QStringLiteral("quarn.protocol.debug=true"));
    ProtocolDebugCapture debug;
    c.client.connectAndLogin();
    c.client.quit();
    QVERIFY2(server.finish(), qPrintable(server.failure()));

    QStringList sent;
    // Collects the sent lines only and cuts off the five characters of "log: ", so that they can
    // be compared with the texts in the table.
    for (const QString &line : c.only(QStringLiteral("log: Gesendet: ")))
        sent << line.mid(5);
    const QStringList expected = QStringList{"Gesendet: user tester<EOL>"} + logged
        + QStringList{"Gesendet: type I<EOL>", "Gesendet: syst<EOL>", "Gesendet: Quit<EOL>"};
    QCOMPARE(sent, expected);
    // Makes sure that the debug output was captured at all; an empty list would pass the search
    // below without having tested it.
    QVERIFY(!ProtocolDebugCapture::lines().isEmpty());
    // The password must be missing from both places where commands are shown, the recorded events
    // and the debug output. The search covers all lines, including those that were received.
    for (const QStringList &lines : {c.events, ProtocolDebugCapture::lines()}) {
        for (const QString &line : lines)
            QVERIFY2(!line.contains(QLatin1String("Zz9")), qPrintable(line.left(80)));
    }
}

void TestFtpScripted::connectTimesOutWithoutGreeting()
{
    // The server takes the connection and never says a word.
    ScriptedServer server([](ScriptedSession &s) {
        if (!s.clientClosed(10000))
            s.fail(QStringLiteral("the client kept the connection"));
    });
    QVERIFY(server.start());
    auto c = clientFor(server);
    QCOMPARE(c->client.connectTimeout(), 30000);
    // Set before the connect, whose time it limits. The TCP connection itself succeeds, so the
    // test shows that the limit also covers the wait for the greeting. The error names the address
    // and differs from the one for a missing reply.
    c->client.setConnectTimeout(100);
    QCOMPARE(RecordedClient::errorOf([&] { c->client.connectAndLogin(); }),
             QStringLiteral("Zeitüberschreitung beim Verbinden mit 127.0.0.1."));
    QVERIFY(!c->client.connected());
    QCOMPARE(c->only("disconnected").size(), 1);
    QVERIFY2(server.finish(), qPrintable(server.failure()));
}

void TestFtpScripted::connectGoesOnAfterApplicationQuit()
{
    // The window closed while the connect waits: every local event loop started from now on
    // returns at once, but the connect still waits for its answers and ends normally.
    ScriptedServer server([](ScriptedSession &s) {
        s.login();
        s.expect("Quit");
    });
    QVERIFY(server.start());
    auto c = clientFor(server);
    // With a name instead of an address, the lookup is one more wait that has to work after the
    // application was told to quit.
    c->client.setHost(QStringLiteral("localhost"));
    QString error = QStringLiteral("not run");
    // The timer fires inside exec(), so quit() reaches a running loop, and the connect begins with
    // the end already requested. exec() returns only when this function is through, by which time
    // error holds the result.
    QTimer::singleShot(0, c.get(), [&] {
        QCoreApplication::quit();
        error = RecordedClient::errorOf([&] { c->client.connectAndLogin(); });
    });
    QCoreApplication::exec();
    // An empty text means that no error was thrown; the initial "not run" would fail here.
    QCOMPARE(error, QString());
    QVERIFY(c->client.connected());
    c->client.quit();
    QVERIFY2(server.finish(), qPrintable(server.failure()));
}

void TestFtpScripted::serverThatKeepsSendingIsCutOff()
{
    // Text nobody asked for, without end: whether the client meets it before its next command
    // or while it waits for that command's reply, it is cut off.
    ScriptedServer server([](ScriptedSession &s) {
        s.login();
        s.expect("PWD");
        s.reply("257 \"/\"");
        s.sendRepeated("150 Unasked.\r\n", qint64(256) * 1024 * 1024);
        if (!s.clientClosed())
            s.fail(QStringLiteral("the client kept the connection"));
    });
    QVERIFY(server.start());
    auto c = clientFor(server);
    c->client.connectAndLogin();
    QCOMPARE(c->client.retrieveCurrentDir(), QByteArray("/"));
    QCOMPARE(RecordedClient::errorOf([&] { c->client.changeDir("x"); }),
             QStringLiteral("Der Server sendet ungefragt zu viel Text."));
    QVERIFY(!c->client.connected());
    QCOMPARE(c->only("disconnected").size(), 1);
    QVERIFY2(server.finish(), qPrintable(server.failure()));
}

void TestFtpScripted::listingWithTooManyLines()
{
    // Bare line ends: few bytes, but each one a line.
    ScriptedServer server([](ScriptedSession &s) {
        s.login();
        s.expectDataChannel(true);
        s.expect("list");
        s.reply("150 Here it comes.");
        s.openData();
        // Three million line ends make only about 3 MB, which would be an ordinary size for a
        // file. Since each one counts as an empty line, the limit has to be on lines and not on
        // bytes.
        s.sendDataRepeated(QByteArray(1000, '\n'), 3 * 1000 * 1000);
        if (!s.dataClosedByClient())
            s.fail(QStringLiteral("data connection left open"));
        // The client has closed the data connection by now, and this reply belongs to that
        // transfer. It must be read along with it, or the PWD that follows would get the 426 as
        // its answer.
        s.reply("426 Connection closed; transfer aborted.");
        s.expect("PWD");
        s.reply("257 \"/still\"");
        s.expect("Quit");
    });
    QVERIFY(server.start());
    auto c = clientFor(server);
    c->client.connectAndLogin();
    c->events.clear();
    // The client's own reason is reported, not the 426 that its closing of the data connection
    // brought about.
    QCOMPARE(RecordedClient::errorOf([&] { c->client.list(); }),
             QStringLiteral("Die Verzeichnisliste des Servers hat zu viele Zeilen."));
    QCOMPARE(c->only("begin ").size(), 1);
    QCOMPARE(c->only("end ").size(), 1);
    // The session goes on.
    QVERIFY(c->client.connected());
    QCOMPARE(c->client.retrieveCurrentDir(), QByteArray("/still"));
    c->client.quit();
    QVERIFY2(server.finish(), qPrintable(server.failure()));
}

// The column dataMoved tells whether the transfer had begun as seen by the client's events, not
// whether bytes came. In the row "after 150" it is true although the data connection closes empty.
void TestFtpScripted::droppedDuringTransfer_data()
{
    QTest::addColumn<QString>("stage");
    QTest::addColumn<bool>("passive");
    QTest::addColumn<QString>("error");
    QTest::addColumn<bool>("stillConnected");
    QTest::addColumn<bool>("dataMoved");
    QTest::newRow("after 227") << "after 227" << true << closedByServer << false << false;
    QTest::newRow("after PORT") << "after PORT" << false << closedByServer << false << false;
    QTest::newRow("after 150, passive") << "after 150" << true << closedByServer << false << true;
    QTest::newRow("mid data, passive") << "mid data" << true << closedByServer << false << true;
    QTest::newRow("mid data, active") << "mid data" << false << closedByServer << false << true;
    QTest::newRow("data dropped with 426") << "426" << true << "426 Connection closed; transfer aborted." << true
                                           << true;
}

void TestFtpScripted::droppedDuringTransfer()
{
    QFETCH(QString, stage);
    QFETCH(bool, passive);
    QFETCH(QString, error);
    QFETCH(bool, stillConnected);
    QFETCH(bool, dataMoved);
    ScriptedServer server([=](ScriptedSession &s) {
        s.login();
        s.expectDataChannel(passive);
        // The server drops the connection after agreeing on the data connection and before reading
        // RETR. The client is therefore cut off before the transfer begins, which is why these
        // rows expect no begin and no local file.
        if (stage == QLatin1String("after 227") || stage == QLatin1String("after PORT")) {
            s.closeControl();
            s.pause(300); // the data port stays open meanwhile
            return;
        }
        s.expect("RETR file");
        s.reply("150 Opening.");
        s.openData();
        if (stage == QLatin1String("after 150")) {
            // The data connection ends first, in good order, as for an empty file. The client can
            // learn that something is wrong only from the closing reply it does not get.
            s.closeData();
            s.closeControl();
            return;
        }
        s.sendData(pattern(50000));
        s.closeData();
        // Here only the transfer fails. The 426 comes as the closing reply, the client reports it
        // and stays connected, and the PWD proves that no reply was left over.
        if (stage == QLatin1String("426")) {
            s.reply("426 Connection closed; transfer aborted.");
            s.expect("PWD");
            s.reply("257 \"/still\"");
            s.expect("Quit");
            return;
        }
        s.closeControl();
    });
    QVERIFY(server.start());
    auto c = clientFor(server, passive);
    c->client.connectAndLogin();
    QTemporaryDir dir;
    const QString local = dir.filePath(QStringLiteral("file"));
    c->events.clear();
    QCOMPARE(RecordedClient::errorOf([&] { c->client.get("file", local); }), error);
    QCOMPARE(c->client.connected(), stillConnected);
    // A drop is reported once; the row with the 426 must not report any.
    QCOMPARE(c->only("disconnected").size(), stillConnected ? 0 : 1);
    QCOMPARE(c->only("begin ").size(), dataMoved ? 1 : 0);
    QCOMPARE(c->only("end ").size(), dataMoved ? 1 : 0);
    if (stage == QLatin1String("mid data") || stage == QLatin1String("426"))
        QCOMPARE(fileBytes(local), pattern(50000)); // what came stays
    if (!dataMoved)
        QVERIFY(!QFile::exists(local)); // made for nothing: gone again
    if (stillConnected) {
        QCOMPARE(c->client.retrieveCurrentDir(), QByteArray("/still"));
        c->client.quit();
    }
    QVERIFY2(server.finish(), qPrintable(server.failure()));
}

// The rows vary the replies after ABOR, whether the data connection closes before or after them,
// and the kind of transfer. What the client must reach is the same in each: one begin, one end,
// and a session in which the next command gets its own answer.
void TestFtpScripted::abortThenNextCommand_data()
{
    QTest::addColumn<QString>("kind");
    QTest::addColumn<bool>("passive");
    QTest::addColumn<QByteArray>("closing"); // the replies after ABOR
    QTest::addColumn<bool>("replyFirst");    // the server closes its data side after them
    QTest::addColumn<int>("fileSize");       // the store's file
    QTest::addColumn<QString>("error");
    // Replies after ABOR as real servers send them, in every count and order.
    const QByteArray rfc = "426 Transfer aborted.\r\n226 ABOR successful.\r\n";
    // The transfer was already complete when ABOR arrived, so its 226 comes first and the 225
    // answers the abort. For an upload this decides between success and an error.
    const QByteArray late = "226 Transfer complete.\r\n225 No transfer to ABOR.\r\n";
    const QByteArray pureFtpd = "226 Since you see this ABOR must've succeeded\r\n";
    QTest::newRow("get, passive") << "get" << true << rfc << false << 0 << QString();
    QTest::newRow("get, active") << "get" << false << rfc << false << 0 << QString();
    QTest::newRow("get, data closed after the replies") << "get" << true << rfc << true << 0 << QString();
    QTest::newRow("get, transfer already complete") << "get" << true << late << false << 0 << QString();
    // A single 226 could close the transfer, with another reply to come, or answer the ABOR as
    // well. The client cannot tell which by counting: waiting for a second reply would stall here,
    // and not waiting would leave one over in the rows that have two.
    QTest::newRow("get, 226 alone") << "get" << true << pureFtpd << false << 0 << QString();
    QTest::newRow("get, 226 alone, data closed after it") << "get" << true << pureFtpd << true << 0 << QString();
    QTest::newRow("get, 225 alone") << "get" << true << QByteArray("225 ABOR command successful.\r\n") << false << 0
                                    << QString();
    QTest::newRow("get, 226 then 226") << "get" << true
                                       << QByteArray("226 File successfully transferred\r\n226 Since you see "
                                                     "this ABOR must've succeeded\r\n")
                                       << false << 0 << QString();
    QTest::newRow("get, 450 then 226") << "get" << true
                                       << QByteArray("450 Transfer aborted.\r\n226 Abort successful\r\n") << false
                                       << 0 << QString();
    QTest::newRow("get, 451 then 226") << "get" << true
                                       << QByteArray("451 Transfer aborted.\r\n226 Abort successful\r\n") << false
                                       << 0 << QString();
    QTest::newRow("list, passive") << "list" << true << rfc << false << 0 << QString();
    QTest::newRow("list, active") << "list" << false << rfc << false << 0 << QString();
    QTest::newRow("list, 226 alone") << "list" << true << pureFtpd << false << 0 << QString();
    QTest::newRow("put, passive") << "put" << true << rfc << false << 100000 << closedText;
    QTest::newRow("put, active") << "put" << false << rfc << false << 100000 << closedText;
    QTest::newRow("put, 226 alone") << "put" << true << pureFtpd << false << 100000 << closedText;
    // A file of 20000 bytes fits into one block, so it has been handed over whole when the abort
    // is called. The 226 confirms it, and the upload counts as done. The rows with 100000 bytes
    // are cut off in between and report an error.
    QTest::newRow("put, abort with the last block") << "put" << true << late << false << 20000 << QString();
}

void TestFtpScripted::abortThenNextCommand()
{
    QFETCH(QString, kind);
    QFETCH(bool, passive);
    QFETCH(QByteArray, closing);
    QFETCH(bool, replyFirst);
    QFETCH(int, fileSize);
    QFETCH(QString, error);
    const int sent = 40000; // more than one block
    const QByteArray listing = QByteArray("-rw-r--r-- 1 u g 1 Jan 1 2020 name\r\n").repeated(1200);
    ScriptedServer server([=](ScriptedSession &s) {
        s.login();
        s.expectDataChannel(passive);
        if (kind == QLatin1String("put")) {
            s.expect("STOR up");
            s.reply("150 Go ahead.");
            s.openData();
            const QByteArray got = s.receiveData();
            if (got != pattern(fileSize).left(got.size()) || got.size() > fileSize)
                s.fail(QStringLiteral("wrong data"));
            if (fileSize > 32768 && got.size() >= fileSize)
                s.fail(QStringLiteral("the whole file came despite the abort"));
        } else {
            s.expect(kind == QLatin1String("get") ? "RETR down" : "list");
            s.reply("150 Here it comes.");
            s.openData();
            s.sendData(kind == QLatin1String("get") ? pattern(sent) : listing);
        }
        s.expect("ABOR");
        if (!replyFirst)
            s.closeData();
        s.send(closing);
        if (replyFirst)
            s.closeData();
        // However many replies came, the client gets in step again before its next command.
        s.expect("NOOP");
        s.reply("200 NOOP ok.");
        s.expect("PWD");
        s.reply("257 \"/after\" is current.");
        s.expect("Quit");
    });
    QVERIFY(server.start());
    auto c = clientFor(server, passive);
    c->client.connectAndLogin();
    QTemporaryDir dir;
    const QString local = dir.filePath(QStringLiteral("file"));
    bool aborted = false;
    c->onWork = [&](qint64) {
        if (!aborted) {
            aborted = true;
            c->client.abort();
        }
    };
    QString got;
    if (kind == QLatin1String("get")) {
        got = RecordedClient::errorOf([&] { c->client.get("down", local); });
        const QByteArray bytes = fileBytes(local);
        QVERIFY(bytes.size() > 0 && bytes.size() < sent);
        QCOMPARE(bytes, pattern(sent).left(bytes.size()));
    } else if (kind == QLatin1String("list")) {
        got = RecordedClient::errorOf([&] { QVERIFY(c->client.list().size() > 0); });
    } else {
        writeFile(local, pattern(fileSize));
        got = RecordedClient::errorOf([&] {
            try {
                c->client.put(local, "up");
            } catch (const AppError &e) {
                // The user's cancel, not a failure of the server's.
                QCOMPARE(e.kind(), AppError::Kind::Cancelled);
                throw;
            }
        });
    }
    QCOMPARE(got, error);
    QVERIFY(aborted);
    QCOMPARE(c->only("begin ").size(), 1);
    QCOMPARE(c->only("end ").size(), 1);
    QVERIFY(c->client.connected());
    // The replies that followed the abort are consumed: the next command reads its own.
    QCOMPARE(c->client.retrieveCurrentDir(), QByteArray("/after"));
    c->client.quit();
    QVERIFY2(server.finish(), qPrintable(server.failure()));
}

void TestFtpScripted::abortAndQuitFromAnotherThread_data()
{
    QTest::addColumn<bool>("viaQuit");
    QTest::newRow("abort") << false;
    QTest::newRow("quit") << true;
}

// The client works on a thread of its own (as during a tree walk); the window's thread asks it
// to abort or quit while its call waits on a stalled listing. The waiting thread does it: an
// abort ends the listing with what came (and the session goes on), a quit ends the call with
// the closed connection.
void TestFtpScripted::abortAndQuitFromAnotherThread()
{
    QFETCH(bool, viaQuit);
    std::atomic<bool> stalled{false};
    ScriptedServer server([&](ScriptedSession &s) {
        s.login();
        s.expectDataChannel(true);
        s.expect("list");
        s.reply("150 Here it comes.");
        s.openData();
        s.sendData("-rw-r--r-- 1 u g 1 Jan 1 2020 name\r\n");
        stalled = true;
        if (viaQuit) {
            s.expect("Quit");
            return;
        }
        s.expect("ABOR");
        s.closeData();
        s.send("426 Transfer aborted.\r\n226 ABOR successful.\r\n");
        s.expect("NOOP");
        s.reply("200 NOOP ok.");
        s.expect("PWD");
        s.reply("257 \"/after\" is current.");
        s.expect("Quit");
    });
    QVERIFY(server.start());
    auto c = clientFor(server);
    c->client.connectAndLogin();
    // No log handler of the window's on the worker.
    c->client.setIntercept(nullptr);

    QThread *const window = QThread::currentThread();
    QString error;
    QList<QByteArray> lines;
    std::mutex handOver; // the worker's last act takes it; so does the window after wait()
    std::unique_ptr<QThread> worker(QThread::create([&] {
        error = RecordedClient::errorOf([&] { lines = linesOf(c->client.list()); });
        c->client.setThread(window);
        const std::lock_guard lock(handOver);
    }));
    c->client.setThread(worker.get());
    worker->start();
    QTRY_VERIFY(stalled);
    viaQuit ? c->client.quit() : c->client.abort();
    QVERIFY(worker->wait(10000));
    { const std::lock_guard lock(handOver); }

    QCOMPARE(c->client.thread(), window);
    if (viaQuit) {
        QCOMPARE(error, QStringLiteral("Nicht verbunden."));
        QVERIFY(!c->client.connected());
        QCOMPARE(c->only("disconnected").size(), 1);
    } else {
        QCOMPARE(error, QString());
        QCOMPARE(lines.size(), 1);
        QCOMPARE(c->client.retrieveCurrentDir(), QByteArray("/after"));
        c->client.quit();
    }
    QVERIFY2(server.finish(), qPrintable(server.failure()));
}

void TestFtpScripted::abortAndQuitInsideWait()
{
    // A stalled transfer; the user disconnects while the client waits.
    ScriptedServer server([](ScriptedSession &s) {
        s.login();
        s.expectDataChannel(true);
        s.expect("RETR slow");
        s.reply("150 Here it comes, slowly.");
        s.openData();
        s.sendData(pattern(1000));
        s.expect("ABOR");
        s.expect("Quit");
        if (!s.clientClosed())
            s.fail(QStringLiteral("the client kept the connection"));
    });
    QVERIFY(server.start());
    auto c = clientFor(server);
    c->client.connectAndLogin();
    QTemporaryDir dir;
    const QString local = dir.filePath(QStringLiteral("slow"));
    // Like the window's disconnect button, clicked on this thread once data has come, while the
    // transfer waits for more.
    std::atomic<bool> dataCame = false;
    c->onWork = [&](qint64) { dataCame = true; };
    bool clicked = false;
    c->events.clear();
    QCOMPARE(c->errorOnThread([&] { c->client.get("slow", local); },
                              [&] {
                                  if (!clicked && dataCame) {
                                      clicked = true;
                                      c->client.abort();
                                      c->client.quit();
                                  }
                              }),
             QStringLiteral("Nicht verbunden."));
    QVERIFY(!c->client.connected());
    QCOMPARE(c->only("disconnected").size(), 1);
    QCOMPARE(c->only("begin ").size(), 1);
    QCOMPARE(c->only("end ").size(), 1);
    QCOMPARE(fileBytes(local), pattern(1000));
    QVERIFY2(server.finish(), qPrintable(server.failure()));
}

void TestFtpScripted::failingWorkBeginHandlerGetsNoWorkEnd()
{
    ScriptedServer server([](ScriptedSession &s) {
        s.login();
        s.expectDataChannel(true);
        s.expect("RETR f");
        s.reply("150 Opening.");
        s.openData();
        // The handler fails after the data connection has been opened. The client must close it on
        // the way out, although not a single byte was transferred.
        if (!s.dataClosedByClient())
            s.fail(QStringLiteral("data connection left open"));
        // Read by the client before the handler's error goes on to the caller; otherwise the PWD
        // would be answered with it.
        s.reply("426 Closed.");
        s.expect("PWD");
        s.reply("257 \"/\"");
        s.expect("Quit");
    });
    QVERIFY(server.start());
    auto c = clientFor(server);
    c->client.connectAndLogin();
    QTemporaryDir dir;
    // Stands for a window whose handler fails at the start of a transfer. The connection is kept
    // so that it can be undone before further calls.
    const auto connection = connect(&c->client, &FtpClient::workBegin, this,
                                    [] { throw AppError(QStringLiteral("handler failed")); });
    c->events.clear();
    // The handler's own text arrives unchanged and is not replaced by the server's 426.
    QCOMPARE(RecordedClient::errorOf([&] { c->client.get("f", dir.filePath(QStringLiteral("f"))); }),
             QStringLiteral("handler failed"));
    disconnect(connection);
    // The end is meant for those who went through the beginning. A handler that failed there has
    // nothing to finish.
    QCOMPARE(c->only("end ").size(), 0);
    QCOMPARE(c->client.retrieveCurrentDir(), QByteArray("/"));
    c->client.quit();
    QVERIFY2(server.finish(), qPrintable(server.failure()));
}

void TestFtpScripted::passiveGoesToControlPeer()
{
    ScriptedServer server([](ScriptedSession &s) {
        s.login();
        // The 227 names another host; the server listens on 127.0.0.1.
        s.serveTransfer(true, "list", "one\r\ntwo\r\n", "10,9,8,7");
        s.expect("Quit");
    });
    QVERIFY(server.start());
    auto c = clientFor(server);
    c->client.connectAndLogin();
    QCOMPARE(linesOf(c->client.list()), (QList<QByteArray>{"one", "two"}));
    c->client.quit();
    QVERIFY2(server.finish(), qPrintable(server.failure()));
}

void TestFtpScripted::activeDropsStrangers()
{
    ScriptedServer server([](ScriptedSession &s) {
        s.login();
        s.expectDataChannel(false);
        s.connectStranger();
        s.expect("list");
        s.reply("150 Here.");
        if (!s.strangerDropped())
            s.fail(QStringLiteral("the client kept a stranger's connection"));
        s.openData();
        s.sendData("mine\r\n");
        s.closeData();
        s.reply("226 Done.");
        s.expect("Quit");
    });
    QVERIFY(server.start());
    auto c = clientFor(server, false);
    c->client.connectAndLogin();
    QCOMPARE(linesOf(c->client.list()), QList<QByteArray>{"mine"});
    c->client.quit();
    QVERIFY2(server.finish(), qPrintable(server.failure()));
}

void TestFtpScripted::activeServerCannotConnect()
{
    ScriptedServer server([](ScriptedSession &s) {
        s.login();
        s.expectDataChannel(false);
        s.expect("RETR f");
        s.reply("150 Opening.");
        // The 150 promised a transfer, but no data connection follows. While the client waits for
        // it, it must watch the control connection too, or it would miss this reply and run into
        // its time limit.
        s.reply("425 Can't open data connection.");
        s.expect("PWD");
        s.reply("257 \"/\"");
        s.expect("Quit");
    });
    QVERIFY(server.start());
    auto c = clientFor(server, false);
    c->client.connectAndLogin();
    QTemporaryDir dir;
    QCOMPARE(RecordedClient::errorOf([&] { c->client.get("f", dir.filePath(QStringLiteral("f"))); }),
             QStringLiteral("425 Can't open data connection."));
    // Without a data connection nothing has begun, even though the 150 was received.
    QVERIFY(c->only("begin ").isEmpty());
    QCOMPARE(c->client.retrieveCurrentDir(), QByteArray("/"));
    c->client.quit();
    QVERIFY2(server.finish(), qPrintable(server.failure()));
}

void TestFtpScripted::modeSwitchCountsFromTheNextTransfer()
{
    ScriptedServer server([](ScriptedSession &s) {
        s.login();
        for (bool passive : {true, false})
            s.serveTransfer(passive, "list", "entry\r\n");
        s.expect("Quit");
    });
    QVERIFY(server.start());
    auto c = clientFor(server, true);
    c->client.connectAndLogin();
    c->onWork = [&](qint64) { c->client.setPassive(false); }; // "Passivmodus" unticked meanwhile
    QCOMPARE(linesOf(c->client.list()), QList<QByteArray>{"entry"});
    QCOMPARE(linesOf(c->client.list()), QList<QByteArray>{"entry"});
    c->client.quit();
    QVERIFY2(server.finish(), qPrintable(server.failure()));
}

// Each row names the command that would carry the bad name. Renaming appears twice, once for the
// old name and once for the new.
void TestFtpScripted::lineBreakInNameIsNeverSent_data()
{
    QTest::addColumn<QString>("operation");
    for (const char *op : {"CWD", "SIZE", "RETR", "STOR", "MKD", "RMD", "DELE", "RNFR", "RNTO"})
        QTest::newRow(op) << QString::fromLatin1(op);
}

void TestFtpScripted::lineBreakInNameIsNeverSent()
{
    QFETCH(QString, operation);
    ScriptedServer server([](ScriptedSession &s) {
        s.login();
        s.expect("PWD");
        s.reply("257 \"/\"");
        s.expect("Quit");
    });
    QVERIFY(server.start());
    auto c = clientFor(server);
    c->client.connectAndLogin();
    QTemporaryDir dir;
    const QString local = dir.filePath(QStringLiteral("local"));
    // Sent as it stands, this would reach the server as two commands, the second of them a
    // deletion. The rows for SIZE and STOR use a lone LF and a lone CR, so each of the two
    // characters must be refused by itself as well.
    const QByteArray evil = "x\r\nDELE important";
    const QString error = RecordedClient::errorOf([&] {
        if (operation == QLatin1String("CWD"))
            c->client.changeDir(evil);
        else if (operation == QLatin1String("SIZE"))
            c->client.size("x\nDELE y");
        else if (operation == QLatin1String("RETR"))
            c->client.get(evil, local);
        else if (operation == QLatin1String("STOR")) {
            // The file is made first, so that the upload cannot fail for want of it and the name
            // on the server is what gets refused.
            writeFile(local, "data");
            c->client.put(local, "a\rb");
        } else if (operation == QLatin1String("MKD"))
            c->client.makeDir(evil);
        else if (operation == QLatin1String("RMD"))
            c->client.removeDir(evil);
        else if (operation == QLatin1String("DELE"))
            c->client.deleteFile(evil);
        else if (operation == QLatin1String("RNFR"))
            c->client.rename(evil, "fine");
        else
            c->client.rename("fine", evil);
    });
    QCOMPARE(error, lineBreakText);
    if (operation == QLatin1String("RETR"))
        QVERIFY(!QFile::exists(local));
    // The refused call leaves the session untouched, and the next command works as usual.
    QCOMPARE(c->client.retrieveCurrentDir(), QByteArray("/"));
    c->client.quit();
    QVERIFY2(server.finish(), qPrintable(server.failure()));
    // The first four lines are user, pass, type and syst. After them nothing but PWD and Quit may
    // have come, so the transfers did not even ask for a data connection, and renaming to a bad
    // name did not send its RNFR with the good one.
    QCOMPARE(server.received().mid(4), (QList<QByteArray>{"PWD", "Quit"})); // nothing in between
}

// The path is what stands between the first two quotation marks of the last line. With fewer than
// two the result is empty and no error is thrown. The bytes are returned as they came: fc and df
// are not valid UTF-8 and would be lost in a conversion to text.
void TestFtpScripted::currentDir_data()
{
    QTest::addColumn<QByteArray>("reply");
    QTest::addColumn<QByteArray>("path");
    QTest::newRow("plain") << QByteArray("257 \"/a b\" is the current directory.\r\n") << QByteArray("/a b");
    // A doubled quotation mark inside a path is not joined into one. The second mark ends the
    // path, so "/x" is returned and the rest is dropped.
    QTest::newRow("embedded quotes are not unescaped") << QByteArray("257 \"/x\"\"y\" here\r\n") << QByteArray("/x");
    QTest::newRow("no quotes") << QByteArray("257 /somewhere\r\n") << QByteArray();
    QTest::newRow("one quote") << QByteArray("257 \"/unfinished\r\n") << QByteArray();
    QTest::newRow("last line counts") << QByteArray("257-\"/first\"\r\n257 \"/last\"\r\n") << QByteArray("/last");
    QTest::newRow("bytes kept") << QByteArray("257 \"/gr\xfc\xdf\"\r\n") << QByteArray("/gr\xfc\xdf");
}

void TestFtpScripted::currentDir()
{
    QFETCH(QByteArray, reply);
    QFETCH(QByteArray, path);
    ScriptedServer server([=](ScriptedSession &s) {
        s.login();
        s.expect("PWD");
        s.send(reply);
        // The second request is refused, which does throw. A reply without a usable path and a
        // refusal are thus two different results for the caller.
        s.expect("PWD");
        s.reply("550 No.");
        s.expect("Quit");
    });
    QVERIFY(server.start());
    auto c = clientFor(server);
    c->client.connectAndLogin();
    QCOMPARE(c->client.retrieveCurrentDir(), path);
    QCOMPARE(RecordedClient::errorOf([&] { c->client.retrieveCurrentDir(); }), QStringLiteral("550 No."));
    c->client.quit();
    QVERIFY2(server.finish(), qPrintable(server.failure()));
}

// The value -1 stands for a size that is not known. It is returned for a refusal as well as for a
// reply that cannot be read, and in neither case is an error thrown.
void TestFtpScripted::size_data()
{
    QTest::addColumn<QByteArray>("reply");
    QTest::addColumn<qint64>("size");
    QTest::newRow("213") << QByteArray("213 1234") << qint64(1234);
    // 99999999999 is more than 4294967296, so it would be cut if the number passed through 32 bits
    // anywhere on its way.
    QTest::newRow("beyond 32 bits") << QByteArray("213 99999999999") << qint64(99999999999);
    QTest::newRow("213 without a number") << QByteArray("213 abc") << qint64(-1);
    QTest::newRow("213 alone") << QByteArray("213") << qint64(-1);
    QTest::newRow("550") << QByteArray("550 No such file.") << qint64(-1);
    QTest::newRow("500") << QByteArray("500 Unknown command.") << qint64(-1);
}

void TestFtpScripted::size()
{
    QFETCH(QByteArray, reply);
    QFETCH(qint64, size);
    ScriptedServer server([=](ScriptedSession &s) {
        s.login();
        s.expect("SIZE my file");
        s.reply(reply);
        s.expect("Quit");
    });
    QVERIFY(server.start());
    auto c = clientFor(server);
    c->client.connectAndLogin();
    QCOMPARE(c->client.size("my file"), size);
    c->client.quit();
    QVERIFY2(server.finish(), qPrintable(server.failure()));
}

// CR, LF and CR LF each end a line, and text after the last end still counts as one. Empty lines
// are kept, so a single line end gives one empty line, while no data at all gives an empty list.
void TestFtpScripted::listingLines_data()
{
    QTest::addColumn<QByteArray>("raw");
    QTest::addColumn<QList<QByteArray>>("lines");
    QTest::newRow("CR LF") << QByteArray("a\r\nb\r\n") << QList<QByteArray>{"a", "b"};
    QTest::newRow("mixed ends, no final end") << QByteArray("a\nb\rc\r\nd") << QList<QByteArray>{"a", "b", "c", "d"};
    QTest::newRow("empty line kept") << QByteArray("a\r\n\r\nb") << QList<QByteArray>{"a", "", "b"};
    // The first CR ends "x", and the CR LF after it ends an empty line. Taking any run of CR and
    // LF as one end would lose that line.
    QTest::newRow("CR then CR LF") << QByteArray("x\r\r\n") << QList<QByteArray>{"x", ""};
    QTest::newRow("nothing") << QByteArray() << QList<QByteArray>{};
    QTest::newRow("only a line end") << QByteArray("\r\n") << QList<QByteArray>{""};
    // The length is given because the text would otherwise be cut at its NUL before it was ever
    // sent. The NUL ends the listing for the client: "b" is still returned, while "c" and "d" are
    // dropped.
    QTest::newRow("NUL ends the text") << QByteArray("a\r\nb\0c\r\nd", 10) << QList<QByteArray>{"a", "b"};
    QTest::newRow("bytes kept") << QByteArray("-rw 1 u g 5 Jan 1 2020 gr\xfc\xdf\r\n")
                                << QList<QByteArray>{"-rw 1 u g 5 Jan 1 2020 gr\xfc\xdf"};
}

void TestFtpScripted::listingLines()
{
    QFETCH(QByteArray, raw);
    QFETCH(QList<QByteArray>, lines);
    ScriptedServer server([=](ScriptedSession &s) {
        s.login();
        s.serveTransfer(true, "list", raw);
        s.expect("Quit");
    });
    QVERIFY(server.start());
    auto c = clientFor(server);
    c->client.connectAndLogin();
    QCOMPARE(linesOf(c->client.list()), lines);
    c->client.quit();
    QVERIFY2(server.finish(), qPrintable(server.failure()));
}

void TestFtpScripted::refusedRetrievalKeepsLocalFile()
{
    ScriptedServer server([](ScriptedSession &s) {
        s.login();
        s.expectDataChannel(true);
        s.expect("RETR old");
        s.reply("550 No such file.");
        s.expectDataChannel(true);
        s.expect("RETR new");
        s.reply("550 No such file.");
        // After the two refused downloads only Quit may follow. The three calls that fail on a
        // local file must therefore send nothing, not even a request for a data connection.
        s.expect("Quit");
    });
    QVERIFY(server.start());
    auto c = clientFor(server);
    c->client.connectAndLogin();
    QTemporaryDir dir;
    const QString old = dir.filePath(QStringLiteral("old"));
    writeFile(old, "precious");
    // The old content must survive, so the file may not be emptied before the server has agreed to
    // send. A file that was not there before, as in the second download, must not remain either.
    QCOMPARE(RecordedClient::errorOf([&] { c->client.get("old", old); }), QStringLiteral("550 No such file."));
    QCOMPARE(fileBytes(old), QByteArray("precious"));
    const QString fresh = dir.filePath(QStringLiteral("new"));
    QCOMPARE(RecordedClient::errorOf([&] { c->client.get("new", fresh); }), QStringLiteral("550 No such file."));
    QVERIFY(!QFile::exists(fresh));
    QVERIFY(c->only("begin ").isEmpty());
    // A local file that cannot be made stops the download before anything is sent.
    QCOMPARE(RecordedClient::errorOf([&] { c->client.get("x", dir.filePath(QStringLiteral("no/such/dir"))); }),
             QStringLiteral("Datei %1 kann nicht erstellt werden").arg(dir.filePath(QStringLiteral("no/such/dir"))));
    // The file can now be read but not written. The download must notice this before it asks the
    // server, and must not get round it by removing the file.
    QFile::setPermissions(old, QFile::ReadOwner | QFile::ReadGroup | QFile::ReadOther);
    QCOMPARE(RecordedClient::errorOf([&] { c->client.get("old", old); }),
             QStringLiteral("Datei %1 kann nicht erstellt werden").arg(old));
    QCOMPARE(fileBytes(old), QByteArray("precious"));
    QCOMPARE(RecordedClient::errorOf([&] { c->client.put(dir.filePath(QStringLiteral("missing")), "x"); }),
             QStringLiteral("Datei %1 kann nicht geöffnet werden").arg(dir.filePath(QStringLiteral("missing"))));
    c->client.quit();
    QVERIFY2(server.finish(), qPrintable(server.failure()));
}

// A size can be announced in the 150 or by an earlier SIZE. The rows show which announcement
// counts, when it is forgotten, and that both too few and too many bytes are an error.
void TestFtpScripted::retrievalOfAnotherSizeThanTold_data()
{
    QTest::addColumn<bool>("ascii");
    QTest::addColumn<QByteArray>("sizeOf");     // the name SIZE asks for; empty: no SIZE
    QTest::addColumn<QByteArray>("sizeReply");
    QTest::addColumn<bool>("commandBetween");  // PWD between SIZE and the retrieval
    QTest::addColumn<QByteArray>("transferReply");
    QTest::addColumn<int>("sent");
    QTest::addColumn<qint64>("told");          // -1: no error
    const QByteArray opening = "150 Opening BINARY mode data connection for file (%1 bytes).";
    // Works on a copy, because replace changes the array it is called on. tells(40000), for
    // instance, ends in "(40000 bytes).".
    const auto tells = [&](int n) { return QByteArray(opening).replace("%1", QByteArray::number(n)); };
    QTest::newRow("150 tells more than comes") << false << QByteArray() << QByteArray() << false << tells(100000) << 50000
                                               << qint64(100000);
    QTest::newRow("150 tells less than comes") << false << QByteArray() << QByteArray() << false << tells(40000) << 50000
                                               << qint64(40000);
    QTest::newRow("150 tells what comes") << false << QByteArray() << QByteArray() << false << tells(50000) << 50000
                                          << qint64(-1);
    // An announced size of 0 is a number like any other. It agrees with an empty transfer and must
    // not be confused with no announcement.
    QTest::newRow("150 tells an empty file, nothing comes")
        << false << QByteArray() << QByteArray() << false << tells(0) << 0 << qint64(-1);
    QTest::newRow("SIZE tells more than comes") << false << QByteArray("file") << QByteArray("213 100000") << false
                                                << QByteArray("150 Opening.") << 50000 << qint64(100000);
    QTest::newRow("SIZE tells what comes") << false << QByteArray("file") << QByteArray("213 50000") << false
                                           << QByteArray("150 Opening.") << 50000 << qint64(-1);
    // The two announcements differ, 99 and 50000, and 50000 bytes come. The newer one in the 150
    // is used, so there is no error.
    QTest::newRow("150 counts over SIZE") << false << QByteArray("file") << QByteArray("213 99") << false << tells(50000)
                                          << 50000 << qint64(-1);
    // The size was asked for another name, so it says nothing about this file and is not compared.
    QTest::newRow("SIZE of another name") << false << QByteArray("other") << QByteArray("213 100000") << false
                                          << QByteArray("150 Opening.") << 50000 << qint64(-1);
    QTest::newRow("SIZE refused") << false << QByteArray("file") << QByteArray("550 No such file.") << false
                                  << QByteArray("150 Opening.") << 50000 << qint64(-1);
    // The same size as in the row that fails, but with a PWD in between. After another command the
    // size no longer counts, since the file may have changed in the meantime.
    QTest::newRow("a command between SIZE and RETR") << false << QByteArray("file") << QByteArray("213 100000") << true
                                                     << QByteArray("150 Opening.") << 50000 << qint64(-1);
    // In text mode the line ends may be rewritten on the way, so the number of bytes need not
    // match. Both announcements say 100000, only 50000 bytes arrive, and this is still no error.
    QTest::newRow("text mode changes line ends") << true << QByteArray("file") << QByteArray("213 100000") << false
                                                 << tells(100000) << 50000 << qint64(-1);
}

void TestFtpScripted::retrievalOfAnotherSizeThanTold()
{
    QFETCH(bool, ascii);
    QFETCH(QByteArray, sizeOf);
    QFETCH(QByteArray, sizeReply);
    QFETCH(bool, commandBetween);
    QFETCH(QByteArray, transferReply);
    QFETCH(int, sent);
    QFETCH(qint64, told);
    ScriptedServer server([=](ScriptedSession &s) {
        s.login();
        if (ascii) {
            s.expect("type A");
            s.reply("200 Switching to ASCII mode.");
        }
        if (!sizeOf.isEmpty()) {
            s.expect("SIZE " + sizeOf);
            s.reply(sizeReply);
        }
        if (commandBetween) {
            s.expect("PWD");
            s.reply("257 \"/\"");
        }
        s.expectDataChannel(true);
        s.expect("RETR file");
        s.reply(transferReply);
        s.openData();
        // The data connection ends early, as when a middlebox cut it; the server finds nothing wrong.
        s.sendData(pattern(sent));
        s.closeData();
        // The server reports success, so a shortened file can be noticed only by counting the
        // bytes against the announcement.
        s.reply("226 Transfer complete.");
        s.expect("PWD");
        s.reply("257 \"/still\"");
        s.expect("Quit");
    });
    QVERIFY(server.start());
    auto c = clientFor(server);
    c->client.connectAndLogin();
    if (ascii)
        c->client.setTransferType(ftASCII);
    // The order of these calls is what the table is about: the size has to be asked directly
    // before the download to be used, and the PWD comes in between where the row wants it
    // forgotten.
    if (!sizeOf.isEmpty())
        c->client.size(sizeOf);
    if (commandBetween)
        c->client.retrieveCurrentDir();
    QTemporaryDir dir;
    const QString local = dir.filePath(QStringLiteral("file"));
    // For 50000 bytes received and 100000 announced, the text names both numbers in this order. A
    // told of -1 gives an empty text, which means that no error is expected.
    const QString expected = told < 0 ? QString()
                                      : QStringLiteral("Die Datei file kam mit %1 Bytes an, der Server hatte %2 Bytes "
                                                       "angekündigt.")
                                            .arg(sent)
                                            .arg(told);
    QCOMPARE(RecordedClient::errorOf([&] { c->client.get("file", local); }), expected);
    // What came stays, for a later try to go on from.
    QCOMPARE(fileBytes(local), pattern(sent));
    // The transfer's replies were read: the session goes on.
    QCOMPARE(c->client.retrieveCurrentDir(), QByteArray("/still"));
    c->client.quit();
    QVERIFY2(server.finish(), qPrintable(server.failure()));
}

// The script contains three type commands, while the type is set in six places below. The other
// three are not sent: two name the type already in use, and one comes while a transfer is running.
void TestFtpScripted::typeOnlyOnChange()
{
    ScriptedServer server([](ScriptedSession &s) {
        s.login();
        s.expect("type A");
        s.reply("200 ok");
        s.serveTransfer(true, "RETR f", "abc");
        s.expect("type I");
        s.reply("200 ok");
        s.expect("type A");
        s.reply("504 Not now.");
        s.expect("Quit");
    });
    QVERIFY(server.start());
    auto c = clientFor(server);
    c->client.connectAndLogin();
    c->client.setTransferType(ftBinary); // already binary: nothing sent
    c->client.setTransferType(ftASCII);
    c->client.setTransferType(ftASCII);
    QTemporaryDir dir;
    c->onWork = [&](qint64) { c->client.setTransferType(ftBinary); }; // data connection open: nothing sent
    c->client.get("f", dir.filePath(QStringLiteral("f")));
    c->onWork = nullptr;
    // The change asked for during the transfer was dropped, not put off until its end. The client
    // still reports the type that the server has.
    QCOMPARE(c->client.transferType(), ftASCII);
    c->client.setTransferType(ftBinary);
    QCOMPARE(c->client.transferType(), ftBinary);
    // The last of the type commands is refused. The error is thrown, and the client must not keep
    // the type it asked for in vain.
    QCOMPARE(RecordedClient::errorOf([&] { c->client.setTransferType(ftASCII); }), QStringLiteral("504 Not now."));
    QCOMPARE(c->client.transferType(), ftBinary); // the server kept binary
    c->client.quit();
    QVERIFY2(server.finish(), qPrintable(server.failure()));
}

void TestFtpScripted::eventsWhileACallWaits_data()
{
    QTest::addColumn<bool>("callersThread"); // whose events are looked at
    QTest::newRow("the caller's run") << true;
    QTest::newRow("the client's own do not") << false;
}

// As the session runs its jobs: the client on a thread of its own, the caller only waiting. The
// caller's events run while the call waits for its reply (the server answers only once one has);
// on the client's own thread nothing runs inside the wait, so that no handler nests in it.
void TestFtpScripted::eventsWhileACallWaits()
{
    QFETCH(bool, callersThread);
    // The caller's event, handed to the server's thread, which waits for it itself.
    std::mutex ranMutex;
    std::condition_variable ranChanged;
    bool callerRan = false;
    ScriptedServer server([&](ScriptedSession &s) {
        s.login();
        s.expect("PWD");
        if (callersThread) {
            std::unique_lock lock(ranMutex);
            if (!ranChanged.wait_for(lock, std::chrono::seconds(10), [&] { return callerRan; }))
                s.fail(QStringLiteral("the caller's events did not run while the call waited"));
        } else {
            s.pause(200);
        }
        s.reply("257 \"/slow\"");
        s.expect("Quit");
    });
    QVERIFY(server.start());
    auto c = clientFor(server);
    c->client.connectAndLogin();
    QTimer callers;
    connect(&callers, &QTimer::timeout, this, [&] {
        {
            const std::lock_guard lock(ranMutex);
            callerRan = true;
        }
        ranChanged.notify_all();
    });
    if (callersThread)
        callers.start(1);
    QByteArray dir;
    int ownRan = -1;
    const QString error = c->errorOnThread([&] {
        QTimer own; // due at once, at the first look at the thread's events
        int ran = 0;
        QObject::connect(&own, &QTimer::timeout, [&] { ++ran; });
        own.start(0);
        dir = c->client.retrieveCurrentDir();
        ownRan = ran;
    });
    callers.stop();
    QCOMPARE(error, QString());
    QCOMPARE(dir, QByteArray("/slow"));
    QCOMPARE(ownRan, 0);
    c->client.quit();
    QVERIFY2(server.finish(), qPrintable(server.failure()));
}

void TestFtpScripted::commandsSentTogether_data()
{
    QTest::addColumn<QByteArray>("firstReply"); // what the server answers the first command
    QTest::addColumn<QString>("then");          // "answer" the rest, "close", or "wait" for the client
    QTest::addColumn<QString>("error");         // "": none, "lost": any lost connection, else the text
    QTest::addColumn<bool>("pipeliningAfter");
    QTest::addColumn<bool>("passive");
    QTest::newRow("answered in order") << QByteArray("250 OK.") << "answer" << "" << true << true;
    QTest::newRow("answered in order, active") << QByteArray("250 OK.") << "answer" << "" << true << false;
    QTest::newRow("first command refused") << QByteArray("550 No such directory.") << "answer"
                                           << "550 No such directory." << true << true;
    // A 257 is an answer to PWD, not to CWD, so the first reply already shows that the order
    // cannot be relied on. The server then only waits: the client has to close the connection
    // itself, because it can no longer pair the replies.
    QTest::newRow("answered out of order") << QByteArray("257 \"/t\" is the current directory.") << "wait"
        << "Der Server beantwortet gebündelte Befehle nicht der Reihe nach; es geht einzeln weiter." << false << true;
    QTest::newRow("closed after the first reply") << QByteArray("250 OK.") << "close" << "lost" << false << true;
}

// "CWD", "TYPE", "PWD" and "PASV" go out together and their replies are read in order, each
// paired with its command; the listing after them takes the data connection they made ready. A
// refusal is reported once every reply is in, and the next command reads its own. A server that
// answers out of order or drops the connection ends pipelining for the session.
void TestFtpScripted::commandsSentTogether()
{
    QFETCH(QByteArray, firstReply);
    QFETCH(QString, then);
    QFETCH(QString, error);
    QFETCH(bool, pipeliningAfter);
    QFETCH(bool, passive);
    ScriptedServer server([=](ScriptedSession &s) {
        s.login();
        s.expect("CWD /t");
        s.reply(firstReply);
        if (then == u"close") {
            s.closeControl();
            return;
        }
        if (then == u"wait") {
            if (!s.clientClosed())
                s.fail(QStringLiteral("the client kept the connection"));
            return;
        }
        s.expect("type A");
        s.reply("200 Type set.");
        s.expect("PWD");
        s.reply("257 \"/t\" is the current directory.");
        s.expectDataChannel(passive);
        if (error.isEmpty()) {
            s.expect("list");
            s.reply("150 Here it comes.");
            s.openData();
            s.sendData("-rw-r--r-- 1 o g 5 Mar 7 14:05 a.txt\r\n");
            s.closeData();
            s.reply("226 Done.");
        }
        s.expect("PWD");
        s.reply("257 \"/still\"");
        s.expect("Quit");
    });
    QVERIFY(server.start());
    auto c = clientFor(server, passive);
    c->client.connectAndLogin();
    QVERIFY(c->client.pipelining());
    QByteArray dir;
    bool lost = false;
    const QString text = RecordedClient::errorOf([&] {
        try {
            dir = c->client.enterDir("/t", ftASCII);
        } catch (const ConnectionLostError &) {
            lost = true;
            throw;
        }
    });
    QCOMPARE(c->client.pipelining(), pipeliningAfter);
    if (!pipeliningAfter) {
        QVERIFY(lost);
        if (error != u"lost")
            QCOMPARE(text, error);
        QVERIFY(!c->client.connected());
        QVERIFY2(server.finish(), qPrintable(server.failure()));
        return;
    }
    QCOMPARE(text, error);
    if (error.isEmpty()) {
        QCOMPARE(dir, QByteArray("/t"));
        QCOMPARE(c->client.transferType(), ftASCII);
        QCOMPARE(linesOf(c->client.list()), QList<QByteArray>{"-rw-r--r-- 1 o g 5 Mar 7 14:05 a.txt"});
    }
    // The replies owed to the rest of the batch were read: the next command gets its own.
    QCOMPARE(c->client.retrieveCurrentDir(), QByteArray("/still"));
    c->client.quit();
    QVERIFY2(server.finish(), qPrintable(server.failure()));
    // The log shows every command on its own line, in the order they went out.
    QStringList sent{"log: Gesendet: user tester<EOL>", "log: Gesendet: pass ***<EOL>", "log: Gesendet: type I<EOL>",
                     "log: Gesendet: syst<EOL>", "log: Gesendet: CWD /t<EOL>", "log: Gesendet: type A<EOL>",
                     "log: Gesendet: PWD<EOL>"};
    const QStringList port = c->only(QStringLiteral("log: Gesendet: PORT "));
    sent << (passive ? QStringLiteral("log: Gesendet: PASV<EOL>") : port.value(0));
    if (error.isEmpty())
        sent << "log: Gesendet: list<EOL>";
    sent << "log: Gesendet: PWD<EOL>" << "log: Gesendet: Quit<EOL>";
    QCOMPARE(c->only(QStringLiteral("log: Gesendet")), sent);
}

// Only the reply to RNFR varies. The size before it is answered with 213 in both rows, so the
// refusal has to be told apart from the first reply of the same pair.
void TestFtpScripted::syncStepsSentTogether_data()
{
    QTest::addColumn<QByteArray>("renameFromReply");
    QTest::addColumn<QString>("error");
    QTest::newRow("renamed") << QByteArray("350 Ready.") << "";
    QTest::newRow("RNFR refused") << QByteArray("550 No such file.") << "550 No such file.";
}

// What the sync sends per file goes out in as few round trips as the replies allow: the MKDs of
// a run together (a refused one is reported, the others are made); SIZE of the stored file with
// its RNFR; RNTO with the data connection of the next transfer, which takes it without another
// PASV. The server answers the MKDs, SIZE and RNFR only once every command of their batch is in,
// so a client that waits in between hangs.
void TestFtpScripted::syncStepsSentTogether()
{
    QFETCH(QByteArray, renameFromReply);
    QFETCH(QString, error);
    ScriptedServer server([=](ScriptedSession &s) {
        s.login();
        s.expect("MKD /a");
        s.expect("MKD /a/b");
        s.expect("MKD /c");
        s.reply("257 \"/a\" created.");
        s.reply("550 Create directory operation failed.");
        s.reply("257 \"/c\" created.");
        s.expect("SIZE /a/.p.part");
        s.expect("RNFR /a/.p.part");
        s.reply("213 5");
        s.reply(renameFromReply);
        s.expect("RNTO /a/p");
        s.reply(error.isEmpty() ? "250 Renamed." : "503 RNFR first.");
        s.expectDataChannel(true);
        if (error.isEmpty()) {
            s.expect("list");
            s.reply("150 Here it comes.");
            s.openData();
            s.sendData("-rw-r--r-- 1 o g 5 Mar 7 14:05 p\r\n");
            s.closeData();
            s.reply("226 Done.");
        }
        s.expect("Quit");
    });
    QVERIFY(server.start());
    auto c = clientFor(server, true);
    c->client.connectAndLogin();
    QStringList refusals;
    c->client.makeDirs({"/a", "/a/b", "/c"}, refusals);
    QCOMPARE(refusals, (QStringList{QString(), QStringLiteral("550 Create directory operation failed."), QString()}));
    QCOMPARE(c->client.sizeBeforeRename("/a/.p.part"), 5);
    const QString text = RecordedClient::errorOf([&] { c->client.renameAfterSize("/a/.p.part", "/a/p", true); });
    QCOMPARE(text, error);
    if (error.isEmpty())
        QCOMPARE(linesOf(c->client.list()), QList<QByteArray>{"-rw-r--r-- 1 o g 5 Mar 7 14:05 p"});
    c->client.quit();
    QVERIFY2(server.finish(), qPrintable(server.failure()));
}

void TestFtpScripted::refusalsAreValues_data()
{
    QTest::addColumn<QString>("step"); // "cwd", "dele", "rmd"
    QTest::addColumn<bool>("together");
    QTest::addColumn<QByteArray>("reply");
    QTest::addColumn<int>("code");
    QTest::addColumn<QString>("words");
    QTest::newRow("CWD refused") << "cwd" << false << QByteArray("550 No such directory.") << 550
                                 << "No such directory.";
    QTest::newRow("DELE refused") << "dele" << false << QByteArray("550 Permission denied.") << 550 << "Permission denied.";
    QTest::newRow("DELE refused, together") << "dele" << true << QByteArray("450 Busy, try later.") << 450
                                            << "Busy, try later.";
    QTest::newRow("RMD refused, together") << "rmd" << true << QByteArray("550 Directory not empty.") << 550
                                           << "Directory not empty.";
    QTest::newRow("DELE accepted, together") << "dele" << true << QByteArray("250 Deleted.") << 0 << "";
}

// A refusal is an error value: the line shown as it came, its code, and the server's words
// without the code. A delete or remove that is refused hands its refusal back; one at a time
// nothing follows it, sent together the server's directory is entered all the same, with the
// same commands in the same order.
void TestFtpScripted::refusalsAreValues()
{
    QFETCH(QString, step);
    QFETCH(bool, together);
    QFETCH(QByteArray, reply);
    QFETCH(int, code);
    QFETCH(QString, words);
    ScriptedServer server([=](ScriptedSession &s) {
        s.login();
        s.expect(step == u"cwd" ? "CWD /x" : step == u"dele" ? "DELE f" : "RMD d");
        s.reply(reply);
        if (together) {
            s.expect("PWD");
            s.reply("257 \"/t\" is the current directory.");
            s.expect("CWD /t");
            s.reply("250 OK.");
            s.expect("type A");
            s.reply("200 Type set.");
            s.expect("PWD");
            s.reply("257 \"/t\" is the current directory.");
            s.expectDataChannel(true);
        }
        s.expect("PWD");
        s.reply("257 \"/still\"");
        s.expect("Quit");
    });
    QVERIFY(server.start());
    auto c = clientFor(server);
    c->client.connectAndLogin();
    std::optional<AppError> refusal;
    std::optional<QByteArray> entered;
    if (step == u"cwd") {
        try {
            c->client.changeDir("/x");
        } catch (const AppError &e) {
            refusal = e;
        }
    } else {
        RemoteClient &client = c->client;
        const RemoteClient::Removal removal = client.removeEntered(step == u"dele" ? "f" : "d", step == u"rmd", "/t", together);
        refusal = removal.refusal;
        entered = removal.entered;
    }
    QCOMPARE(refusal.has_value(), code != 0);
    if (refusal) {
        QCOMPARE(refusal->kind(), AppError::Kind::Refused);
        QCOMPARE(refusal->text(), QString::fromLatin1(reply));
        QCOMPARE(refusal->replyCode(), code);
        QCOMPARE(refusal->serverWords(), words);
    }
    QCOMPARE(entered.has_value(), together);
    if (together)
        QCOMPARE(*entered, QByteArray("/t"));
    // Every reply owed was read: the next command gets its own.
    QCOMPARE(c->client.retrieveCurrentDir(), QByteArray("/still"));
    c->client.quit();
    QVERIFY2(server.finish(), qPrintable(server.failure()));
}

// What a connection offers is asked for by name: FTP reads its server's feature list for each
// question that depends on it, and answers from its pipelining switch without a command.
void TestFtpScripted::capabilitiesByName()
{
    ScriptedServer server([](ScriptedSession &s) {
        s.login();
        for (int i = 0; i < 3; ++i) {
            s.expect("FEAT");
            s.send("211-Features:\r\n MDTM\r\n REST STREAM\r\n SIZE\r\n211 End\r\n");
        }
        s.expect("Quit");
    });
    QVERIFY(server.start());
    auto c = clientFor(server);
    c->client.connectAndLogin();
    RemoteClient &client = c->client;
    QVERIFY(client.offers(RemoteClient::Capability::CommandsTogether));
    QVERIFY(client.offers(RemoteClient::Capability::RestartFromByte));
    QVERIFY(!client.offers(RemoteClient::Capability::MachineListing));
    QVERIFY(client.offers(RemoteClient::Capability::ServerTimes));
    QVERIFY(client.offers(RemoteClient::Capability::RenameOverFile));
    c->client.setPipelining(false);
    QVERIFY(!client.offers(RemoteClient::Capability::CommandsTogether));
    c->client.quit();
    QVERIFY2(server.finish(), qPrintable(server.failure()));
}

// Supplies a main function with a core application and no window system. The application's event
// loop is needed by the timers, and the tests can run on a machine without a display.
QTEST_GUILESS_MAIN(TestFtpScripted)
#include "tst_ftpscripted.moc"
