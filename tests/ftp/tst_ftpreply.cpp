// The reply reader of the control connection and the reader of the 227 reply, on their own.

#include "platform/error.h"
#include "platform/ftp/ftpreply.h"

#include <QtTest>

class TestFtpReply : public QObject
{
    Q_OBJECT
private slots:
    void replies_data();
    void replies();
    void passivePorts_data();
    void passivePorts();
    void listingFailures_data();
    void listingFailures();
};

void TestFtpReply::replies_data()
{
    // Bounds small enough to reach: a line of at most 10 bytes before its LF (a CR counts), a
    // reply of at most 30.
    QTest::addColumn<QByteArray>("bytes");
    QTest::addColumn<QStringList>("replies"); // each as its lines joined by "|"
    QTest::addColumn<QString>("error");       // empty: the reader waits for more
    QTest::newRow("one line") << QByteArray("220 hi\r\n") << QStringList{"220 hi"} << QString();
    QTest::newRow("code alone") << QByteArray("200\r\n") << QStringList{"200"} << QString();
    // The trailing "230" has no line end, so it gives neither a reply nor an error.
    QTest::newRow("bare LF, then half a line") << QByteArray("331 pw\n230") << QStringList{"331 pw"} << QString();
    // Only the starting code followed by a space ends the reply; " 211 b" begins with a space and
    // "211-c" has a hyphen.
    QTest::newRow("multi-line") << QByteArray("211-a\r\n 211 b\r\n211-c\r\n211 e\r\n")
                                << QStringList{"211-a| 211 b|211-c|211 e"} << QString();
    QTest::newRow("another code does not end it") << QByteArray("220-a\r\n221 b\r\n220 c\r\n")
                                                   << QStringList{"220-a|221 b|220 c"} << QString();
    // Nine characters and the CR make exactly 10.
    QTest::newRow("a line as long as it may be") << QByteArray("220 56789\r\n") << QStringList{"220 56789"}
                                                 << QString();
    // Ten characters and the CR make 11. The reply before it is still handed over.
    QTest::newRow("a line too long") << QByteArray("200 ok\r\n220 567890\r\n") << QStringList{"200 ok"}
                                     << QStringLiteral("Die Antwortzeile des Servers ist zu lang.");
    // Refused at 11 bytes without waiting for a line end that may never come.
    QTest::newRow("a line too long, not ended") << QByteArray("220 5678901") << QStringList()
                                                << QStringLiteral("Die Antwortzeile des Servers ist zu lang.");
    // The first three lines hold 23 bytes, or 29 with their line ends, and still fit; the fourth
    // brings 32 or 40 and breaks the bound of 30.
    QTest::newRow("a reply too long") << QByteArray("220-a\r\n220-bbbbb\r\n220-ccccc\r\n220-ddddd\r\n220 e\r\n")
                                      << QStringList() << QStringLiteral("Die Antwort des Servers ist zu lang.");
    QTest::newRow("no code") << QByteArray("hello\r\n") << QStringList()
                             << QStringLiteral("Ungültige Antwort des Servers: hello");
    // After the code the reader accepts a space, a hyphen or the end of the line.
    QTest::newRow("code glued to its text") << QByteArray("220 a\r\n220x\r\n") << QStringList{"220 a"}
                                            << QStringLiteral("Ungültige Antwort des Servers: 220x");
}

// The same replies and the same end, whether the bytes come at once or one by one.
void TestFtpReply::replies()
{
    QFETCH(QByteArray, bytes);
    QFETCH(QStringList, replies);
    QFETCH(QString, error);
    // The first step delivers everything in one piece; the second splits codes, lines and CR LF
    // pairs at every place.
    for (const qsizetype step : {bytes.size(), qsizetype(1)}) {
        FtpReplyReader reader(10, 30);
        QStringList got;
        QString broken;
        for (qsizetype at = 0; at < bytes.size() && broken.isEmpty(); at += step) {
            reader.append(QByteArrayView(bytes).sliced(at, std::min(step, bytes.size() - at)));
            FtpReply reply;
            // One piece may hold several replies, so the reader is drained before the next append.
            for (;;) {
                const FtpReplyReader::Result result = reader.next(reply);
                if (result == FtpReplyReader::Result::Incomplete)
                    break;
                if (result == FtpReplyReader::Result::Broken) {
                    broken = reader.error();
                    break;
                }
                got << QString::fromLatin1(reply.lines.join('|'));
            }
        }
        QCOMPARE(got, replies);
        QCOMPARE(broken, error);
    }
}

void TestFtpReply::passivePorts_data()
{
    QTest::addColumn<QByteArray>("line");
    QTest::addColumn<int>("port"); // 0: refused
    // The last two numbers are the high and low byte: 195 * 256 + 80 = 50000.
    QTest::newRow("usual") << QByteArray("227 Entering Passive Mode (127,0,0,1,195,80).") << 50000;
    QTest::newRow("without brackets") << QByteArray("227 =10,0,0,1,4,1") << 1025;
    // 999 is no address byte but does no harm; only the port's numbers count: 0 * 256 + 21.
    QTest::newRow("the address is not looked at") << QByteArray("227 (999,0,0,1,0,21)") << 21;
    // "1,2,3" is too short a run and is passed over; the later group would give 23.
    QTest::newRow("the first six numbers") << QByteArray("227 1,2,3 (1,2,3,4,0,22) 5,6,7,8,0,23") << 22;
    QTest::newRow("port 0") << QByteArray("227 (127,0,0,1,0,0)") << 0;
    // Taken as it stands, 256 * 256 + 1 = 65537 would not fit a port.
    QTest::newRow("a number above 255") << QByteArray("227 (127,0,0,1,256,1)") << 0;
    QTest::newRow("five numbers") << QByteArray("227 (127,0,0,1,4)") << 0;
    QTest::newRow("nothing") << QByteArray("227") << 0;
}

void TestFtpReply::passivePorts()
{
    QFETCH(QByteArray, line);
    QFETCH(int, port);
    try {
        QCOMPARE(int(passivePort(line)), port);
        // Reached only when nothing was thrown; without it a returned 0 would pass for a refusal.
        QVERIFY(port != 0);
    } catch (const AppError &e) {
        // A refusal is right only for rows that expect 0, and its text must quote the whole line.
        QCOMPARE(port, 0);
        QCOMPARE(e.text(), QStringLiteral("Ungültige Antwort des Servers: ") + QString::fromLatin1(line));
    }
}

void TestFtpReply::listingFailures_data()
{
    QTest::addColumn<int>("code");
    QTest::addColumn<QList<QByteArray>>("lines");
    QTest::addColumn<QByteArray>("failure");
    using Lines = QList<QByteArray>;
    QTest::newRow("vsftpd") << 226 << Lines{"226 Transfer done (but failed to open directory)."}
                            << QByteArray("226 Transfer done (but failed to open directory).");
    QTest::newRow("pure-ftpd, in a line before the last")
        << 226 << Lines{"226-Sorry, we were unable to read [.]", "226-Options: -l ", "226 0 matches total"}
        << QByteArray("226-Sorry, we were unable to read [.]");
    QTest::newRow("any case") << 250 << Lines{"250 COULD NOT OPEN DIRECTORY"} << QByteArray("250 COULD NOT OPEN DIRECTORY");
    QTest::newRow("access is denied") << 226 << Lines{"226 Access is denied."} << QByteArray("226 Access is denied.");
    QTest::newRow("vsftpd, complete") << 226 << Lines{"226 Directory send OK."} << QByteArray();
    QTest::newRow("pure-ftpd, complete") << 226 << Lines{"226-Options: -l ", "226 0 matches total"} << QByteArray();
    QTest::newRow("proftpd, complete") << 226 << Lines{"226 Transfer complete"} << QByteArray();
    QTest::newRow("a refusal is no positive reply") << 550 << Lines{"550 Permission denied."} << QByteArray();
}

// The lines of a positive reply to a listing that say the directory could not be read.
void TestFtpReply::listingFailures()
{
    QFETCH(int, code);
    QFETCH(QList<QByteArray>, lines);
    QFETCH(QByteArray, failure);
    FtpReply reply;
    reply.code = code;
    reply.lines = lines;
    QCOMPARE(listingFailureLine(reply), failure);
}

QTEST_GUILESS_MAIN(TestFtpReply)
#include "tst_ftpreply.moc"
