// The FTP client against real servers on loopback: pyftpdlib (its command log read back),
// vsftpd and pure-ftpd, in passive and active mode.

#include "tests/fixtures/listinglines.h"
#include "ftprecorder.h"
#include "testfiles.h"
#include "tests/fixtures/ftpservers.h"

#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QLoggingCategory>
#include <QRandomGenerator>
#include <QTemporaryDir>
#include <QtTest>

#include <memory>

namespace {

// Runs one FTP client class against live loopback servers and checks both ends: what the client
// returned or reported as events, and what the server logged or left on disk. Most tests use the
// shared PyFtpServer, started once and cleared of options and logged commands before each row,
// with a numbered directory per row so that leftovers cannot collide. The vsftpd and pure-ftpd
// tests start their own server on first use and skip if it does not start. Cancels are made from
// the onWork callback, so they happen inside a running transfer; the commands after them show that
// replies still match requests.
const QString closedText = QStringLiteral("Die Verbindung wurde erfolgreich geschlossen.");

// A file that cannot be opened gives the same empty array as an empty one, so a comparison of two
// results means something only when the content is known to be non-empty, as with the kept > 0
// check in cancelThenNextCommand.
QByteArray readAll(const QString &path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// The work events of one transfer: begin, running totals in blocks of at most 32 KiB, end.
void checkWork(const QStringList &events, const QString &mode, qint64 max, qint64 size, bool complete = true)
{
    // The begin events are gathered into a list so that the comparison below catches a missing
    // one, a second one and a wrong mode or maximum at once.
    const QStringList begins = [&] {
        QStringList out;
        for (const QString &e : events)
            if (e.startsWith(QLatin1String("begin ")))
                out << e;
        return out;
    }();
    // Uploads announce the file size as the maximum, downloads and listings announce 0. A failing
    // check returns from this helper only; the calling test runs on, although it is already marked
    // as failed.
    QCOMPARE(begins, QStringList{QStringLiteral("begin %1 %2").arg(mode).arg(max)});
    qint64 last = 0;
    int ends = 0;
    for (const QString &e : events) {
        if (e.startsWith(QLatin1String("work "))) {
            QCOMPARE(e.section(QLatin1Char(' '), 1, 1), mode);
            const qint64 count = e.section(QLatin1Char(' '), 2, 2).toLongLong();
            // Totals must rise strictly, so a repeated total fails, and so does a total of 0. An
            // empty file must therefore produce no work event at all, which leaves last at 0 and
            // equal to its size.
            QVERIFY(count > last);
            // Each step is at most 32 KiB: 64 MiB takes at least 67108864 / 32768 = 2048 work
            // events.
            QVERIFY(count - last <= 32768);
            last = count;
        } else if (e.startsWith(QLatin1String("end "))) {
            QCOMPARE(e, QStringLiteral("end %1").arg(mode));
            ++ends;
        }
    }
    // One end event is required in every case, also when the transfer was cancelled.
    QCOMPARE(ends, 1);
    // For a cancelled transfer the final total is not predictable, so callers pass complete =
    // false and size is then ignored.
    if (complete)
        QCOMPARE(last, size);
}

// One row per data connection mode.
void addModeRows()
{
    // Passive comes first. The vsftpd and pure-ftpd tests rely on that order, since they stop
    // their server at the end of the active row.
    QTest::addColumn<bool>("passive");
    QTest::newRow("passive") << true;
    QTest::newRow("active") << false;
}

// One row per kind of transfer and data connection mode.
void addModeKindRows(std::initializer_list<const char *> kinds)
{
    QTest::addColumn<bool>("passive");
    QTest::addColumn<QString>("kind");
    // Makes one row for each pair: three kinds give six rows, from "get, passive" to "put,
    // active".
    for (bool passive : {true, false}) {
        for (const char *kind : kinds)
            QTest::addRow("%s, %s", kind, passive ? "passive" : "active") << passive << QString::fromLatin1(kind);
    }
}

} // namespace

// Qt Test runs the private slots in the order of their declaration and pairs each test with the
// slot of the same name ending in _data, which supplies its rows. Helpers must stay outside the
// slots section, or they could be taken for tests.
class TestFtpServers : public QObject
{
    Q_OBJECT
private slots:
    void initTestCase();
    void init();
    void loginListAndCommandLog_data();
    void loginListAndCommandLog();
    void roundTrip_data();
    void roundTrip();
    void entryCommands();
    void refusals_data();
    void refusals();
    void cancelThenNextCommand_data();
    void cancelThenNextCommand();
    void disconnectInsideTransfer_data();
    void disconnectInsideTransfer();
    void fileCutWhileUploading();
    void vsftpd_data();
    void vsftpd();
    void pureFtpdCancel_data();
    void pureFtpdCancel();

private:
    // The client comes back already logged in to the shared server. It lives on the heap so that
    // the address which onWork lambdas and errorOf calls refer to stays the same.
    std::unique_ptr<RecordedClient> connectedClient(bool passive)
    {
        auto c = std::make_unique<RecordedClient>(m_server->host(), m_server->port(), m_server->user(),
                                                  m_server->password(), passive);
        c->client.connectAndLogin();
        return c;
    }

    // A fresh directory of the server, entered by the client.
    QString useDir(RecordedClient &c, const QString &name)
    {
        // Creates the directory directly on disk, below the root that the server serves, so no MKD
        // appears in the command log.
        QDir(m_root.path()).mkpath(name);
        // The path is absolute, so the result does not depend on the directory the client was in.
        c.client.changeDir(textToRemoteName(QLatin1Char('/') + name));
        // Returns the path on disk, with which tests look at the server's files without going
        // through the client under test.
        return m_root.filePath(name);
    }

    // The directory the server serves; m_local holds the client's side of the transfers.
    QTemporaryDir m_root;
    QTemporaryDir m_local;
    // Declared after m_root and so destroyed before it: the server goes first, then the directory
    // it serves.
    std::unique_ptr<PyFtpServer> m_server;
    // Shared by the tests and increased before each use, so every numbered directory name is used
    // once, also across the rows of one test.
    int m_dirs = 0;
};

void TestFtpServers::initTestCase()
{
    QLoggingCategory::setFilterRules(QStringLiteral("quarn.protocol.debug=false"));
    QVERIFY(m_root.isValid());
    m_server = std::make_unique<PyFtpServer>(m_root.path(), QStringLiteral("Geheim 42"));
    QVERIFY2(m_server->start(), qPrintable(m_server->errorString()));
}

void TestFtpServers::init()
{
    // Qt Test calls init before every row, not just once per test. Without this, refusals and
    // canned listings set by one row would still act in the next, and the positions checked in the
    // command log would shift.
    m_server->clearOptions();
    m_server->clearCommands();
}

void TestFtpServers::loginListAndCommandLog_data()
{
    addModeRows();
}

void TestFtpServers::loginListAndCommandLog()
{
    QFETCH(bool, passive);
    // The directory is filled before the login, so the log holds only what the client itself
    // sends.
    const QString dir = QStringLiteral("list%1").arg(++m_dirs);
    QDir(m_root.path()).mkpath(dir + QStringLiteral("/sub"));
    makeFile(m_root.filePath(dir + QStringLiteral("/a b.txt")), 3);

    auto c = connectedClient(passive);
    QVERIFY(c->client.connected());
    c->client.changeDir(dir.toUtf8());
    // Set before the listing so that TYPE A has a known place in the log, ahead of PWD.
    c->client.setTransferType(ftASCII);
    QCOMPARE(c->client.retrieveCurrentDir(), QByteArray("/") + dir.toUtf8());
    // Drops the events of the login and the commands so far; checkWork expects the events of a
    // single transfer.
    c->events.clear();
    const QList<QByteArray> lines = linesOf(c->client.list());
    QCOMPARE(lines.size(), 2);
    QVERIFY(lines[0].endsWith(" a b.txt") && lines[0].startsWith('-'));
    QVERIFY(lines[1].endsWith(" sub") && lines[1].startsWith('d'));
    // linesOf drops the line ends, while the work events count raw bytes: two lines with a CRLF
    // each add 4.
    checkWork(c->events, QStringLiteral("r"), 0, lines[0].size() + lines[1].size() + 4);
    c->client.quit();
    QVERIFY(!c->client.connected());

    // The server may log the last command a little after quit returns, so the log is polled. The
    // raw log keeps the client's spelling, hence "Quit" and not "QUIT".
    QTRY_VERIFY(m_server->rawCommands().contains(QStringLiteral("Quit")));
    const QStringList raw = m_server->rawCommands();
    QCOMPARE(raw.mid(0, 4), (QStringList{"user tester", "pass ***", "type I", "syst"}));
    const QStringList commands = m_server->commands();
    QCOMPARE(commands.mid(0, 4), (QStringList{"USER tester", "PASS ***", "TYPE I", "SYST"}));
    // Entries 0 to 3 are the login, 4 to 6 these commands, 7 opens the data connection, and 8
    // onwards must be exactly the listing and the quit. An additional command anywhere makes the
    // test fail.
    QCOMPARE(commands.mid(4, 3), (QStringList{"CWD " + dir, "TYPE A", "PWD"}));
    // Only the start of PORT is fixed, because the last two numbers encode a port that differs
    // from run to run.
    QVERIFY(commands[7].startsWith(passive ? QStringLiteral("PASV") : QStringLiteral("PORT 127,0,0,1,")));
    QCOMPARE(raw.mid(8), (QStringList{"list", "Quit"}));
}

void TestFtpServers::roundTrip_data()
{
    QTest::addColumn<bool>("passive");
    // QTest requires each value to have exactly the column's type, which is why the sizes below
    // are written as qint64 and not as plain int.
    QTest::addColumn<qint64>("size");
    QTest::addColumn<bool>("random");
    for (bool passive : {true, false}) {
        const char *mode = passive ? "passive" : "active";
        QTest::addRow("all byte values, %s", mode) << passive << qint64(1024) << false;
        QTest::addRow("empty, %s", mode) << passive << qint64(0) << false;
        QTest::addRow("64 MiB, %s", mode) << passive << qint64(64) * 1024 * 1024 << true;
    }
}

void TestFtpServers::roundTrip()
{
    QFETCH(bool, passive);
    QFETCH(qint64, size);
    QFETCH(bool, random);
    auto c = connectedClient(passive);
    const QString remoteDir = useDir(*c, QStringLiteral("trip%1").arg(++m_dirs));
    const QString source = m_local.filePath(QStringLiteral("source"));
    const QString target = m_local.filePath(QStringLiteral("target"));
    makeFile(source, size, random);
    // The download replaces a longer file of the same name.
    makeFile(target, size + 100000, true);

    // Upload and download are checked separately, so the events are cleared before each.
    c->events.clear();
    c->client.put(source, "up load.bin");
    checkWork(c->events, QStringLiteral("w"), size, size);
    // The hash is taken from the server's disk, so an error in the upload cannot be hidden by a
    // matching one in the download.
    QCOMPARE(hashOf(remoteDir + QStringLiteral("/up load.bin")), hashOf(source));
    QCOMPARE(c->client.size("up load.bin"), size);

    c->events.clear();
    c->client.get("up load.bin", target);
    checkWork(c->events, QStringLiteral("r"), 0, size);
    // The target was 100000 bytes longer before; its size now shows that no old tail is left
    // behind the new content.
    QCOMPARE(QFileInfo(target).size(), size);
    QCOMPARE(hashOf(target), hashOf(source));
    c->client.quit();
}

void TestFtpServers::entryCommands()
{
    auto c = connectedClient(true);
    const QString dir = useDir(*c, QStringLiteral("entries"));
    c->client.makeDir("neuer Ordner");
    QVERIFY(QFileInfo(dir + QStringLiteral("/neuer Ordner")).isDir());
    c->client.makeDir(textToRemoteName(QStringLiteral("Grüße")));
    QVERIFY(QFileInfo(dir + QStringLiteral("/Grüße")).isDir());
    c->client.changeDir("neuer Ordner");
    QCOMPARE(c->client.retrieveCurrentDir(), QByteArray("/entries/neuer Ordner"));
    c->client.changeDir("..");
    c->client.rename("neuer Ordner", "umbenannt");
    QVERIFY(QFileInfo(dir + QStringLiteral("/umbenannt")).isDir());
    c->client.removeDir("umbenannt");
    QVERIFY(!QFileInfo::exists(dir + QStringLiteral("/umbenannt")));
    makeFile(dir + QStringLiteral("/weg.txt"), 10);
    QCOMPARE(c->client.size("weg.txt"), qint64(10));
    c->client.deleteFile("weg.txt");
    QVERIFY(!QFileInfo::exists(dir + QStringLiteral("/weg.txt")));
    // A missing file is reported as -1 and not as an error, unlike the refusals tested below.
    QCOMPARE(c->client.size("weg.txt"), qint64(-1));
    c->client.quit();
    QTRY_VERIFY(m_server->commands().contains(QStringLiteral("QUIT")));
    const QStringList commands = m_server->commands();
    // Checks only that each command was sent, not the order. RNFR and RNTO together are the one
    // rename call.
    for (const char *expected : {"MKD neuer Ordner", "MKD Grüße", "CWD neuer Ordner", "PWD", "CWD ..",
                                    "RNFR neuer Ordner", "RNTO umbenannt", "RMD umbenannt", "SIZE weg.txt",
                                    "DELE weg.txt"})
        QVERIFY2(commands.contains(QString::fromUtf8(expected)), expected);
}

void TestFtpServers::refusals_data()
{
    // The operation picks the branch in refusals(); "RETR" has none of its own and lands in the
    // final else.
    QTest::addColumn<QString>("operation");
    QTest::addColumn<QString>("error");
    QTest::newRow("wrong password") << "login" << "530 Authentication failed.";
    QTest::newRow("missing directory") << "CWD" << "550 No such file or directory.";
    QTest::newRow("refused store") << "STOR" << "550 Not allowed.";
    QTest::newRow("refused delete") << "DELE" << "550 Kein Zugriff.";
    QTest::newRow("refused directory removal") << "RMD" << "550 Not allowed.";
    QTest::newRow("directory not empty") << "RMD full" << "550 Directory not empty.";
    QTest::newRow("missing file") << "RETR" << "550 No such file or directory.";
}

void TestFtpServers::refusals()
{
    QFETCH(QString, operation);
    QFETCH(QString, error);
    // A refused login leaves no session, so this row needs its own client and returns before the
    // checks that the session goes on.
    if (operation == QLatin1String("login")) {
        RecordedClient c(m_server->host(), m_server->port(), m_server->user(), QStringLiteral("falsch"));
        QCOMPARE(RecordedClient::errorOf([&] { c.client.connectAndLogin(); }), error);
        QVERIFY(!c.client.connected());
        QCOMPARE(c.only("disconnected").size(), 1);
        return;
    }
    auto c = connectedClient(true);
    const QString dir = useDir(*c, QStringLiteral("refuse%1").arg(++m_dirs));
    makeFile(dir + QStringLiteral("/bad.txt"), 5);
    QDir(dir).mkpath(QStringLiteral("bad dir"));
    QDir(dir).mkpath(QStringLiteral("full/inner"));
    makeFile(m_local.filePath(QStringLiteral("bad.txt")), 5);
    // All refusals are set for every row, but each row triggers at most one. Without a text of its
    // own a refusal is expected to answer "550 Not allowed."; the directory "full" does not match
    // "bad*", so its error comes from the server's real attempt to remove it.
    m_server->refuse(QStringLiteral("STOR"), QStringLiteral("bad*"));
    m_server->refuse(QStringLiteral("DELE"), QStringLiteral("*/bad.txt"), QStringLiteral("550 Kein Zugriff."));
    m_server->refuse(QStringLiteral("RMD"), QStringLiteral("bad*"));
    const QString got = RecordedClient::errorOf([&] {
        if (operation == QLatin1String("CWD"))
            c->client.changeDir("nowhere");
        else if (operation == QLatin1String("STOR"))
            c->client.put(m_local.filePath(QStringLiteral("bad.txt")), "bad.txt");
        else if (operation == QLatin1String("DELE"))
            c->client.deleteFile("bad.txt");
        else if (operation == QLatin1String("RMD"))
            c->client.removeDir("bad dir");
        else if (operation == QLatin1String("RMD full"))
            c->client.removeDir("full");
        else
            c->client.get("nothing", m_local.filePath(QStringLiteral("nothing")));
    });
    QCOMPARE(got, error);
    // A refused operation must leave the server's entries as they were.
    QVERIFY(QFileInfo::exists(dir + QStringLiteral("/bad.txt")));
    QVERIFY(QFileInfo::exists(dir + QStringLiteral("/bad dir")));
    // The session goes on.
    QVERIFY(c->client.connected());
    // Replaces the listing of this directory by a line without an entry and one that fits no
    // listing format and holds a byte invalid in UTF-8. Both must arrive byte for byte, and the
    // second must be kept as Other, not dropped.
    m_server->setListing(QLatin1Char('/') + QFileInfo(dir).fileName(), QByteArray("total 5\r\nhostile \xff line\r\n"));
    const RemoteListing listing = c->client.list();
    QCOMPARE(linesOf(listing), (QList<QByteArray>{"total 5", "hostile \xff line"}));
    QCOMPARE(listing[0].kind, RemoteEntry::Kind::NoEntry);
    QCOMPARE(listing[1].kind, RemoteEntry::Kind::Other);
    c->client.quit();
}

void TestFtpServers::cancelThenNextCommand_data()
{
    addModeKindRows({"get", "list", "put"});
}

void TestFtpServers::cancelThenNextCommand()
{
    QFETCH(bool, passive);
    QFETCH(QString, kind);
    // Large enough that the cancel comes long before the end: the first work event reports at most
    // 32 KiB of 16 MiB, one block of 512.
    const qint64 size = 16 * 1024 * 1024;
    auto c = connectedClient(passive);
    const QString dirName = QStringLiteral("cancel%1").arg(++m_dirs);
    const QString dir = useDir(*c, dirName);
    makeFile(dir + QStringLiteral("/big.bin"), size, true);
    const QString local = m_local.filePath(QStringLiteral("cancelled"));
    makeFile(local, size, true);
    QByteArray listing;
    // Each line is 47 to 51 bytes with its CRLF, about 2 MB in all, so the listing needs at least
    // 62 work events and can be cancelled midway.
    for (int i = 0; i < 40000; ++i)
        listing += "-rw-r--r-- 1 owner group 1 Jan 1 2020 entry " + QByteArray::number(i) + "\r\n";
    m_server->setListing(QLatin1Char('/') + dirName, listing);

    bool aborted = false;
    c->onWork = [&](qint64) {
        // Work events can still arrive after the abort; the flag keeps it to one abort per
        // transfer.
        if (!aborted) {
            aborted = true;
            c->client.abort(); // the window's cancel, acted on at the next work event
        }
    };
    c->events.clear();
    QList<QByteArray> lines;
    const QString error = RecordedClient::errorOf([&] {
        if (kind == QLatin1String("get"))
            c->client.get("big.bin", local);
        else if (kind == QLatin1String("list"))
            lines = linesOf(c->client.list());
        else
            c->client.put(local, "up.bin");
    });
    // The callback refers to local variables and would also run in the listing further down, so it
    // is removed as soon as the transfer is over.
    c->onWork = nullptr;
    QVERIFY(aborted);
    // A cancelled download or listing returns normally with what it has; a cancelled upload ends
    // with the error of the closed connection.
    QCOMPARE(error, kind == QLatin1String("put") ? closedText : QString());
    checkWork(c->events, kind == QLatin1String("put") ? QStringLiteral("w") : QStringLiteral("r"),
              kind == QLatin1String("put") ? size : 0, 0, false);
    if (kind == QLatin1String("get")) {
        // The local file had the full size before the download, so a smaller size also shows that
        // the old content was replaced.
        const qint64 kept = QFileInfo(local).size();
        QVERIFY(kept > 0 && kept < size);
        // What was kept must be an exact beginning of the remote file, without gaps or foreign
        // bytes.
        QCOMPARE(readAll(local), readAll(dir + QStringLiteral("/big.bin")).left(kept));
    } else if (kind == QLatin1String("list")) {
        QVERIFY(!lines.isEmpty() && lines.size() < 40000);
        QCOMPARE(lines.first(), QByteArray("-rw-r--r-- 1 owner group 1 Jan 1 2020 entry 0"));
    }
    // The connection is in step: the next commands read their own replies.
    QVERIFY(c->client.connected());
    // If a reply to the cancelled transfer or to ABOR were still unread, it would be taken for the
    // answer to PWD and the path would not match.
    QCOMPARE(c->client.retrieveCurrentDir(), QByteArray("/") + dirName.toUtf8());
    m_server->clearOptions();
    c->client.changeDir("/");
    QVERIFY(c->client.list().size() > 0);
    QCOMPARE(c->client.size(dirName.toUtf8() + "/big.bin"), size);
    c->client.quit();
    // No polling is needed here: ABOR was sent before the commands above, and those have already
    // been answered.
    QVERIFY(m_server->commands().contains(QStringLiteral("ABOR")));
}

void TestFtpServers::disconnectInsideTransfer_data()
{
    addModeKindRows({"get", "put"});
}

void TestFtpServers::disconnectInsideTransfer()
{
    QFETCH(bool, passive);
    QFETCH(QString, kind);
    const qint64 size = 4 * 1024 * 1024;
    auto c = connectedClient(passive);
    const QString dir = useDir(*c, QStringLiteral("disconnect%1").arg(++m_dirs));
    makeFile(dir + QStringLiteral("/big.bin"), size, true);
    const QString local = m_local.filePath(QStringLiteral("disconnected"));
    makeFile(local, size, true);
    // Here the connection goes away while get or put is still on the call stack, so the transfer
    // must notice on return that its session has ended.
    c->onWork = [&](qint64) {
        // The window's disconnect during a transfer: abort, then quit, nested in the transfer.
        c->client.abort();
        c->client.quit();
    };
    c->events.clear();
    const QString error = RecordedClient::errorOf([&] {
        if (kind == QLatin1String("get"))
            c->client.get("big.bin", local);
        else
            c->client.put(local, "up.bin");
    });
    c->onWork = nullptr;
    // Both directions must report the same error, unlike a plain cancel, where a download ends
    // without one.
    QCOMPARE(error, QStringLiteral("Nicht verbunden."));
    QVERIFY(!c->client.connected());
    // The nested quit and the unwinding transfer both see the end of the session, yet it may be
    // reported only once, and the transfer must still send its one end event.
    QCOMPARE(c->only("disconnected").size(), 1);
    QCOMPARE(c->only("end ").size(), 1);
    // A new session works.
    c->client.connectAndLogin();
    // The new session starts in the root, not in the directory the old one had entered.
    QCOMPARE(c->client.retrieveCurrentDir(), QByteArray("/"));
    c->client.quit();
}

void TestFtpServers::fileCutWhileUploading()
{
    auto c = connectedClient(true);
    const QString dirName = QStringLiteral("cut%1").arg(++m_dirs);
    useDir(*c, dirName);
    const QString local = m_local.filePath(QStringLiteral("cut while sent"));
    // 200000 bytes take at least seven blocks. The cut to 50000 happens at the first work event,
    // when at most 32768 have been counted, so the upload is certain to run into the missing part.
    makeFile(local, 200000, true);
    bool cut = false;
    c->onWork = [&](qint64) {
        if (!cut) {
            cut = true;
            QVERIFY(QFile::resize(local, 50000)); // another program rewrites the file meanwhile
        }
    };
    QCOMPARE(RecordedClient::errorOf([&] { c->client.put(local, "cut.bin"); }),
             QStringLiteral("Datei %1 hat sich während des Hochladens geändert").arg(local));
    c->onWork = nullptr;
    QVERIFY(cut);
    // The store's replies were read: the session goes on in step.
    QVERIFY(c->client.connected());
    QCOMPARE(c->client.retrieveCurrentDir(), QByteArray("/") + dirName.toUtf8());
    c->client.quit();
}

void TestFtpServers::vsftpd_data()
{
    addModeRows();
}

void TestFtpServers::vsftpd()
{
    QFETCH(bool, passive);
    // Static, so both rows share one server. It is started here and not in initTestCase, so a
    // machine where it cannot start skips only this test.
    static std::unique_ptr<VsftpdServer> server;
    if (!server) {
        server = std::make_unique<VsftpdServer>();
        if (!server->start()) {
            // The text is copied first, because the server that holds it is destroyed before the
            // skip. With the pointer empty again, the next row makes its own attempt.
            const QString why = server->errorString();
            server.reset();
            QSKIP(qPrintable(why));
        }
    }
    const QString files = server->filesDir();
    // Both rows work in the same server directory, so the names on the server carry the mode.
    const QString name = passive ? QStringLiteral("passive") : QStringLiteral("active");
    makeFile(files + QStringLiteral("/big ") + name, 8 * 1024 * 1024, true);
    makeFile(m_local.filePath(QStringLiteral("bytes")), 1024);

    RecordedClient c(server->host(), server->port(), server->user(), server->password(), passive);
    c.client.connectAndLogin();
    QVERIFY(c.client.systemDescription().startsWith(QLatin1String("UNIX")));
    c.client.changeDir(textToRemoteName(server->remoteFilesDir()));
    QCOMPARE(c.client.retrieveCurrentDir(), textToRemoteName(server->remoteFilesDir()));
    QCOMPARE(RecordedClient::errorOf([&] { c.client.changeDir("/etc"); }), QStringLiteral("550 Failed to change directory."));

    c.client.makeDir(name.toUtf8());
    c.client.changeDir(name.toUtf8());
    c.client.put(m_local.filePath(QStringLiteral("bytes")), "bytes");
    QCOMPARE(c.client.size("bytes"), qint64(1024));
    c.client.get("bytes", m_local.filePath(QStringLiteral("back")));
    QCOMPARE(readAll(m_local.filePath(QStringLiteral("back"))), readAll(m_local.filePath(QStringLiteral("bytes"))));
    c.client.rename("bytes", "renamed");
    c.client.setTransferType(ftASCII);
    const QList<QByteArray> lines = linesOf(c.client.list());
    // Exactly one line, with the new name, shows that the rename left no entry under the old one.
    QCOMPARE(lines.size(), 1);
    QVERIFY(lines[0].endsWith(" renamed"));
    c.client.setTransferType(ftBinary);
    c.client.deleteFile("renamed");
    c.client.changeDir("..");
    c.client.removeDir(name.toUtf8());
    QVERIFY(!QFileInfo::exists(files + QLatin1Char('/') + name));

    // Cancel a download; the next command reads its own reply.
    bool aborted = false;
    c.onWork = [&](qint64) {
        if (!aborted) {
            aborted = true;
            c.client.abort();
        }
    };
    const QString partial = m_local.filePath(QStringLiteral("partial"));
    // Called without errorOf, since a cancelled download is expected to return without an error.
    c.client.get(textToRemoteName(QStringLiteral("big ") + name), partial);
    c.onWork = nullptr;
    QVERIFY(aborted);
    QVERIFY(QFileInfo(partial).size() < 8 * 1024 * 1024);
    QCOMPARE(c.client.retrieveCurrentDir(), textToRemoteName(server->remoteFilesDir()));
    QCOMPARE(c.client.size(textToRemoteName(QStringLiteral("big ") + name)), qint64(8 * 1024 * 1024));

    // Cancel an upload: it ends with the closed connection's error, the session goes on.
    aborted = false;
    c.onWork = [&](qint64) {
        if (!aborted) {
            aborted = true;
            c.client.abort();
        }
    };
    // The file does not exist yet, and the mode in its name keeps that true for the second row.
    // The first put must fail on the local file; only the second one, after makeFile, transfers
    // and is cancelled.
    const QString upload = m_local.filePath(QStringLiteral("upload ") + name);
    QCOMPARE(RecordedClient::errorOf([&] { c.client.put(upload, "up " + name.toUtf8()); }),
             QStringLiteral("Datei %1 kann nicht geöffnet werden").arg(upload));
    makeFile(upload, 8 * 1024 * 1024, true);
    QCOMPARE(RecordedClient::errorOf([&] { c.client.put(upload, "up " + name.toUtf8()); }), closedText);
    c.onWork = nullptr;
    QVERIFY(aborted);
    QCOMPARE(c.client.retrieveCurrentDir(), textToRemoteName(server->remoteFilesDir()));
    // Removes the part of the upload that the server kept, so that the shared directory is clean
    // for the next row.
    c.client.deleteFile("up " + name.toUtf8());
    c.client.quit();
    if (!passive)
        server.reset(); // the last row
}

void TestFtpServers::pureFtpdCancel_data()
{
    addModeRows();
}

void TestFtpServers::pureFtpdCancel()
{
    // pure-ftpd answers an ABOR sometimes with two replies and sometimes with a single 226
    // for both; every cancel must end and leave the session in step.
    QFETCH(bool, passive);
    static std::unique_ptr<PureFtpdServer> server;
    const qint64 size = 50 * 1024 * 1024;
    if (!server) {
        server = std::make_unique<PureFtpdServer>();
        if (!server->start()) {
            const QString why = server->errorString();
            server.reset();
            QSKIP(qPrintable(why));
        }
        // Made once for both rows, as they only read it. The root then holds a single entry, which
        // the listing check below counts on.
        makeFile(server->filesDir() + QStringLiteral("/big.bin"), size, true);
        QFile::setPermissions(server->filesDir() + QStringLiteral("/big.bin"),
                              QFile::ReadOwner | QFile::WriteOwner | QFile::ReadGroup | QFile::ReadOther);
    }
    RecordedClient c(server->host(), server->port(), server->user(), server->password(), passive);
    c.client.connectAndLogin();
    const QString partial = m_local.filePath(QStringLiteral("pure partial"));
    for (int attempt = 0; attempt < 10; ++attempt) {
        // A cancel after a different number of blocks each time.
        int works = 0;
        c.onWork = [&](qint64) {
            // Attempt 0 cancels at the first work event, attempt 9 at the tenth, after at most
            // 327680 of 50 MiB. The test for equality means later events do not abort again.
            if (++works == attempt + 1)
                c.client.abort();
        };
        c.client.get("big.bin", partial);
        // works belongs to one pass of the loop and the callback refers to it, so it must be
        // removed before the pass ends and before list() reports work of its own.
        c.onWork = nullptr;
        // Shows that the transfer really reached the event at which the cancel is made; the
        // message names the attempt.
        QVERIFY2(works > attempt, qPrintable(QString::number(attempt)));
        QVERIFY(QFileInfo(partial).size() < size);
        // PWD and then a full listing, with its own data connection, must both work after every
        // cancel, whichever way the server answered it.
        QCOMPARE(c.client.retrieveCurrentDir(), QByteArray("/"));
        c.client.setTransferType(ftASCII);
        const QList<QByteArray> lines = linesOf(c.client.list());
        QCOMPARE(lines.size(), 1);
        QVERIFY(lines.first().endsWith(" big.bin"));
        // Back to binary, because the next pass downloads again and compares sizes in bytes.
        c.client.setTransferType(ftBinary);
    }
    c.client.quit();
    if (!passive)
        server.reset(); // the last row
}

// Runs the tests with a QCoreApplication, so no display is needed. The moc file is included below
// because the class with Q_OBJECT is defined in this source file and not in a header.
QTEST_GUILESS_MAIN(TestFtpServers)
#include "tst_ftpservers.moc"
