/*
 * Checks how TrafficLogger words FTP traffic and how server file names turn into text and back. A
 * message handler installed for the whole run diverts the protocol category's debug output into a
 * shared list, while the logger's own callback shows each line first. Tests that read the shared
 * list clear it beforehand, because it outlives each of them. The data-driven tests take their
 * rows from the function of the same name ending in _data.
 */
#include "platform/ftp/ftpclient.h"
#include "platform/remote/trafficlogger.h"

#include <QCoreApplication>
#include <QtTest>

namespace {
QStringList debugLines;
QtMessageHandler previousHandler = nullptr;

void captureDebug(QtMsgType type, const QMessageLogContext &context, const QString &message)
{
    // The category may be null, so it is tested first. Wrapping it in QByteArray compares the
    // characters, not the pointers.
    if (context.category && QByteArray(context.category) == "quarn.protocol" && type == QtDebugMsg) {
        debugLines << message;
        return;
    }
    // Everything else passes on, so the test's own output and warnings still appear.
    previousHandler(type, context, message);
}
}

class TestTrafficLogger : public QObject
{
    Q_OBJECT
private slots:
    void initTestCase();
    void cleanupTestCase();
    void linesShowLineEnds_data();
    void linesShowLineEnds();
    void handlerChangesWhatTheDebugChannelGets();
    void switchedOffSaysNothing();
    void remoteNames_data();
    void remoteNames();
};

void TestTrafficLogger::initTestCase()
{
    // Without this rule the category's debug messages could be filtered out before they reach the
    // handler.
    QLoggingCategory::setFilterRules(QStringLiteral("quarn.protocol.debug=true"));
    previousHandler = qInstallMessageHandler(captureDebug);
}

void TestTrafficLogger::cleanupTestCase()
{
    qInstallMessageHandler(previousHandler);
}

void TestTrafficLogger::linesShowLineEnds_data()
{
    QTest::addColumn<bool>("sent");
    QTest::addColumn<QByteArray>("piece");
    QTest::addColumn<QString>("line");
    QTest::newRow("command") << true << QByteArray("user tester\r\n") << QStringLiteral("Gesendet: user tester<EOL>");
    // One piece gives one log line, however many replies it holds: both CR LF pairs become marks
    // within it.
    QTest::newRow("two reply lines in one piece")
        << false << QByteArray("331 Password\r\n230 OK\r\n") << QStringLiteral("Erh.: 331 Password<EOL>230 OK<EOL>");
    QTest::newRow("half a line") << false << QByteArray("220 Wel") << QStringLiteral("Erh.: 220 Wel");
    QTest::newRow("lone CR and LF stay") << false << QByteArray("a\rb\nc\r") << QStringLiteral("Erh.: a\rb\nc\r");
    QTest::newRow("LF CR is no pair") << false << QByteArray("x\n\ry") << QStringLiteral("Erh.: x\n\ry");
    QTest::newRow("utf8") << false << QByteArray("257 \"/gr\xc3\xbc\xc3\x9f\"\r\n")
                          << QStringLiteral("Erh.: 257 \"/grüß\"<EOL>");
    // FC and DF are not valid UTF-8 here, so the bytes are read as Latin-1 and give the same text
    // as the row above.
    QTest::newRow("latin1") << false << QByteArray("257 \"/gr\xfc\xdf\"\r\n") << QStringLiteral("Erh.: 257 \"/grüß\"<EOL>");
}

void TestTrafficLogger::linesShowLineEnds()
{
    QFETCH(bool, sent);
    QFETCH(QByteArray, piece);
    QFETCH(QString, line);
    TrafficLogger logger;
    logger.setActive(true);
    QStringList lines;
    logger.onLogItem = [&](QString &text) { lines << text; };
    if (sent)
        logger.sent(piece);
    else
        logger.received(piece);
    QCOMPARE(lines, QStringList{line});
}

void TestTrafficLogger::handlerChangesWhatTheDebugChannelGets()
{
    TrafficLogger logger;
    logger.setActive(true);
    // The callback gets the line by reference, so the password it masks is already gone when the
    // debug channel gets the line.
    logger.onLogItem = [](QString &text) { text.replace(QStringLiteral("geheim"), QStringLiteral("***")); };
    debugLines.clear();
    logger.connected();
    logger.sent("pass geheim\r\n");
    logger.disconnected();
    QCOMPARE(debugLines, (QStringList{QStringLiteral("Verbunden."), QStringLiteral("Gesendet: pass ***<EOL>"),
                                      QStringLiteral("Verbindung aufgehoben.")}));
}

void TestTrafficLogger::switchedOffSaysNothing()
{
    TrafficLogger logger;
    QVERIFY(!logger.isActive());
    int calls = 0;
    logger.onLogItem = [&](QString &) { ++calls; };
    debugLines.clear();
    logger.connected();
    logger.received("220 hi\r\n");
    logger.sent("syst\r\n");
    logger.disconnected();
    QCOMPARE(calls, 0);
    QVERIFY(debugLines.isEmpty());
    logger.setActive(true);
    logger.sent("syst\r\n");
    QCOMPARE(calls, 1);
    QCOMPARE(debugLines.size(), 1);
}

void TestTrafficLogger::remoteNames_data()
{
    QTest::addColumn<QByteArray>("bytes");
    QTest::addColumn<QString>("text");
    QTest::newRow("ascii") << QByteArray("index.html") << QStringLiteral("index.html");
    // The literal is split because "b" and "e" are hex digits and would otherwise extend the \xbc
    // escape.
    QTest::newRow("utf8") << QByteArray("\xc3\xbc" "ber uns.txt") << QStringLiteral("über uns.txt");
    QTest::newRow("latin1") << QByteArray("\xfc" "ber uns.txt") << QStringLiteral("über uns.txt");
    // C3 opens a two-byte sequence that never ends, so the whole name falls back to Latin-1, where
    // C3 is "Ã".
    QTest::newRow("truncated utf8") << QByteArray("a\xc3") << QStringLiteral("aÃ");
}

void TestTrafficLogger::remoteNames()
{
    QFETCH(QByteArray, bytes);
    QFETCH(QString, text);
    QCOMPARE(remoteNameToText(bytes), text);
    // Writing is always UTF-8, so a Latin-1 name does not return to its bytes: FC comes back as C3
    // BC.
    QCOMPARE(textToRemoteName(text), text.toUtf8());
}

QTEST_GUILESS_MAIN(TestTrafficLogger)
#include "tst_trafficlogger.moc"
