// A listing of the FTP client is complete or fails: against real servers (vsftpd, pure-ftpd,
// ProFTPD, pyftpdlib) with a full, an empty and an unreadable directory, and against a scripted
// server for the replies the real ones do not give here. And the batches of MDTM.

#include "ftprecorder.h"
#include "tests/fixtures/ftpservers.h"
#include "tests/fixtures/scriptedserver.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QLoggingCategory>
#include <QTemporaryDir>
#include <QtTest>

#include <map>
#include <memory>

#include <sys/stat.h>
#include <unistd.h>

namespace {

const QString lineBreakText = QStringLiteral("Ungültiger Name: enthält einen Zeilenumbruch");

void writeFile(const QString &path, const QByteArray &bytes)
{
    QFile file(path);
    QVERIFY(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
    QCOMPARE(file.write(bytes), bytes.size());
}

// The entry names of a listing, without "." and ".." and the lines that name no entry (the
// "total" line some servers send first, MLSD's lines of the directory and its parent).
QStringList namesOf(const RemoteListing &listing)
{
    QStringList names;
    for (const RemoteEntry &entry : listing) {
        const QString name = QString::fromUtf8(entry.name);
        if (entry.namesEntry() && name != u"." && name != u"..")
            names << name;
    }
    names.sort();
    return names;
}

// One real server of a kind, with a directory of its own that the tests fill: `files` on the
// local side is `remote` on the server.
struct Site
{
    std::unique_ptr<VsftpdServer> vsftpd;
    std::unique_ptr<PureFtpdServer> pureFtpd;
    std::unique_ptr<ProftpdServer> proftpd;
    std::unique_ptr<QTemporaryDir> pyRoot;
    std::unique_ptr<PyFtpServer> pyftpdlib;
    QString host, user, password, files, remote, error;
    quint16 port = 0;

    bool start(const QString &kind)
    {
        bool started = false;
        if (kind == u"vsftpd") {
            vsftpd = std::make_unique<VsftpdServer>();
            started = vsftpd->start();
            error = vsftpd->errorString();
            if (started)
                take(*vsftpd, vsftpd->filesDir(), vsftpd->remoteFilesDir());
        } else if (kind == u"pure-ftpd") {
            pureFtpd = std::make_unique<PureFtpdServer>();
            started = pureFtpd->start();
            error = pureFtpd->errorString();
            if (started)
                take(*pureFtpd, pureFtpd->filesDir(), QString());
        } else if (kind == u"proftpd") {
            proftpd = std::make_unique<ProftpdServer>();
            started = proftpd->start();
            error = proftpd->errorString();
            if (started)
                take(*proftpd, proftpd->filesDir(), QString());
        } else {
            pyRoot = std::make_unique<QTemporaryDir>();
            pyftpdlib = std::make_unique<PyFtpServer>(pyRoot->path());
            started = pyftpdlib->start();
            error = pyftpdlib->errorString();
            if (started)
                take(*pyftpdlib, pyRoot->path(), QString());
        }
        return started;
    }

    template <typename S>
    void take(const S &server, const QString &local, const QString &remoteDir)
    {
        host = server.host();
        port = server.port();
        user = server.user();
        password = server.password();
        files = local;
        remote = remoteDir;
    }
};

} // namespace

class TestFtpListing : public QObject
{
    Q_OBJECT
private slots:
    void initTestCase();
    void realServers_data();
    void realServers();
    void scripted_data();
    void scripted();
    void modificationTimes_data();
    void modificationTimes();
    void sizeBeforeRenameTellsTheTime_data();
    void sizeBeforeRenameTellsTheTime();

private:
    Site *site(const QString &kind);
    std::map<QString, std::unique_ptr<Site>> m_sites;
};

void TestFtpListing::initTestCase()
{
    QLoggingCategory::setFilterRules(QStringLiteral("quarn.protocol.debug=false"));
}

// Started on first use, with a full, an empty and an unreadable directory: the servers run as
// a user of their own ("ftp", "nobody"), and "locked" belongs to root with mode 0711, so that
// they may enter it but not read it. (pyftpdlib runs as root, which reads every directory.)
Site *TestFtpListing::site(const QString &kind)
{
    auto found = m_sites.find(kind);
    if (found != m_sites.end())
        return found->second.get();
    auto made = std::make_unique<Site>();
    if (!made->start(kind))
        return nullptr;
    const QString files = made->files;
    QDir(files).mkpath(QStringLiteral("full/sub"));
    QDir(files).mkpath(QStringLiteral("empty"));
    QDir(files).mkpath(QStringLiteral("locked"));
    writeFile(files + QStringLiteral("/full/a.txt"), "a");
    writeFile(files + QStringLiteral("/locked/inside.txt"), "x");
    if (::chown(QFile::encodeName(files + QStringLiteral("/locked")).constData(), 0, 0) != 0
        || ::chmod(QFile::encodeName(files + QStringLiteral("/locked")).constData(), 0711) != 0)
        return nullptr;
    return m_sites.emplace(kind, std::move(made)).first->second.get();
}

void TestFtpListing::realServers_data()
{
    QTest::addColumn<QString>("server");
    QTest::addColumn<QString>("form");  // "list", "list -a", "mlsd"
    QTest::addColumn<QString>("dir");   // "full", "empty", "locked"
    QTest::addColumn<QString>("error"); // empty: the listing is complete
    const QString vsftpdFailed = QStringLiteral("226 Transfer done (but failed to open directory).");
    const QString pureFailed = QStringLiteral("226-Sorry, we were unable to read [.]");
    struct Row
    {
        const char *server;
        const char *form;
        const char *dir;
        QString error;
    };
    const QList<Row> rows{
        {"vsftpd", "list", "full", {}},
        {"vsftpd", "list", "empty", {}},
        {"vsftpd", "list", "locked", vsftpdFailed},
        {"vsftpd", "list -a", "full", {}},
        {"vsftpd", "list -a", "locked", vsftpdFailed},
        {"pure-ftpd", "list", "full", {}},
        {"pure-ftpd", "list", "empty", {}},
        {"pure-ftpd", "list", "locked", pureFailed},
        {"pure-ftpd", "list -a", "locked", pureFailed},
        {"pure-ftpd", "mlsd", "full", {}},
        {"pure-ftpd", "mlsd", "empty", {}},
        {"pure-ftpd", "mlsd", "locked", QStringLiteral("550 Can't check for file existence")},
        // ProFTPD answers LIST of an unreadable directory with nothing and "226 Transfer
        // complete", as for an empty one: only its MLSD tells.
        {"proftpd", "list", "full", {}},
        {"proftpd", "list", "empty", {}},
        {"proftpd", "mlsd", "full", {}},
        {"proftpd", "mlsd", "empty", {}},
        {"proftpd", "mlsd", "locked", QStringLiteral("550 /locked: Permission denied")},
        {"pyftpdlib", "list", "full", {}},
        {"pyftpdlib", "list", "empty", {}},
        {"pyftpdlib", "mlsd", "full", {}},
        {"pyftpdlib", "mlsd", "empty", {}},
    };
    for (const Row &row : rows) {
        QTest::addRow("%s, %s, %s", row.server, row.form, row.dir)
            << QString::fromLatin1(row.server) << QString::fromLatin1(row.form) << QString::fromLatin1(row.dir)
            << row.error;
    }
}

void TestFtpListing::realServers()
{
    QFETCH(QString, server);
    QFETCH(QString, form);
    QFETCH(QString, dir);
    QFETCH(QString, error);
    Site *s = site(server);
    QVERIFY2(s, "the server did not start");
    RecordedClient c(s->host, s->port, s->user, s->password);
    c.client.connectAndLogin();
    const QByteArray path = textToRemoteName(s->remote + QLatin1Char('/') + dir);
    const bool machine = form == u"mlsd";
    RemoteListing lines;
    const QString got = RecordedClient::errorOf([&] {
        lines = machine ? c.client.machineList(path) : c.client.listDir(path, form == u"list -a");
    });
    QCOMPARE(got, error);
    QVERIFY(c.client.connected());
    if (error.isEmpty()) {
        const QStringList expected = dir == u"full" ? QStringList{QStringLiteral("a.txt"), QStringLiteral("sub")} : QStringList();
        QCOMPARE(namesOf(lines), expected);
    }
    // The session is in step: the next command reads its own reply.
    c.client.changeDir(textToRemoteName(s->remote + QStringLiteral("/full")));
    QCOMPARE(c.client.retrieveCurrentDir(), textToRemoteName(s->remote + QStringLiteral("/full")));
    c.client.quit();
}

void TestFtpListing::scripted_data()
{
    QTest::addColumn<QString>("form");        // "list", "mlsd"
    QTest::addColumn<QByteArray>("data");     // sent on the data connection
    QTest::addColumn<QByteArray>("closing");  // the replies after the data, as sent; "silence", "close"
    QTest::addColumn<QString>("error");       // empty: complete
    QTest::addColumn<int>("lines");
    QTest::addColumn<bool>("staysConnected");
    struct Row
    {
        const char *name;
        QByteArray data;
        QByteArray closing;
        QString error;
        int lines;
        bool staysConnected;
    };
    const QString cut = QStringLiteral("The remote host closed the connection");
    const QList<Row> rows{
        {"complete", "a\r\nb\r\n", "226 Transfer complete.\r\n", {}, 2, true},
        {"empty", "", "226 Transfer complete.\r\n", {}, 0, true},
        // Entries whose names say "denied" are entries: only the reply is read for a failure.
        {"names that read like a failure", "permission denied\r\n", "226 Transfer complete.\r\n", {}, 1, true},
        {"vsftpd: 226 but failed to open", "", "226 Transfer done (but failed to open directory).\r\n",
         QStringLiteral("226 Transfer done (but failed to open directory)."), 0, true},
        {"pure-ftpd: 226 of several lines, unable to read", "",
         "226-Sorry, we were unable to read [.]\r\n226-Options: -l \r\n226 0 matches total\r\n",
         QStringLiteral("226-Sorry, we were unable to read [.]"), 0, true},
        {"226 that says access is denied", "", "226 Access is denied.\r\n", QStringLiteral("226 Access is denied."), 0,
         true},
        {"IIS: 550 after 150", "", "550 Access is denied.\r\n", QStringLiteral("550 Access is denied."), 0, true},
        {"450 after 150", "a\r\n", "450 Transfer aborted. Link to file server lost.\r\n",
         QStringLiteral("450 Transfer aborted. Link to file server lost."), 0, true},
        {"451 after 150", "a\r\n", "451 Requested action aborted: local error in processing.\r\n",
         QStringLiteral("451 Requested action aborted: local error in processing."), 0, true},
        {"data cut, 426", "a\r\nb", "426 Connection closed; transfer aborted.\r\n",
         QStringLiteral("426 Connection closed; transfer aborted."), 0, true},
        {"421 after 150", "a\r\n", "421 Service not available, closing control connection.\r\n",
         QStringLiteral("421 Service not available, closing control connection."), 0, false},
        {"data cut, then the server closes", "a\r\nb", "close", cut, 0, false},
        {"no final reply", "a\r\n", "silence", QStringLiteral("Der Server antwortet nicht."), 0, false},
    };
    for (const char *form : {"list", "mlsd"}) {
        for (const Row &row : rows) {
            QTest::addRow("%s, %s", form, row.name) << QString::fromLatin1(form) << row.data << row.closing << row.error
                                                    << row.lines << row.staysConnected;
        }
    }
}

// The server takes the listing (150), sends the data, closes the data connection and ends as
// the row says. An error never comes with lines, and a connection that stays up is in step.
void TestFtpListing::scripted()
{
    QFETCH(QString, form);
    QFETCH(QByteArray, data);
    QFETCH(QByteArray, closing);
    QFETCH(QString, error);
    QFETCH(int, lines);
    QFETCH(bool, staysConnected);
    const bool machine = form == u"mlsd";
    ScriptedServer server([=](ScriptedSession &s) {
        s.login();
        s.expectDataChannel(true);
        s.expect(machine ? "MLSD d" : "list");
        s.reply("150 Here it comes.");
        s.openData();
        if (!data.isEmpty())
            s.sendData(data);
        s.closeData();
        if (closing == "close") {
            s.closeControl();
            return;
        }
        if (closing != "silence")
            s.send(closing);
        if (closing.startsWith("421")) {
            s.closeControl();
            return;
        }
        if (closing == "silence") {
            if (!s.clientClosed(10000))
                s.fail(QStringLiteral("the client kept the connection"));
            return;
        }
        s.expect("PWD");
        s.reply("257 \"/d\" is the current directory");
    });
    QVERIFY(server.start());
    RecordedClient c(server.host(), server.port(), QStringLiteral("tester"), QStringLiteral("geheim"));
    c.client.connectAndLogin();
    c.client.setReplyTimeout(closing == "silence" ? 300 : 10000);
    c.events.clear();
    RemoteListing got;
    bool lost = false;
    QString text;
    AppError::Kind kind = AppError::Kind::Local;
    int code = 0;
    try {
        got = machine ? c.client.machineList("d") : c.client.list();
    } catch (const ConnectionLostError &e) {
        lost = true;
        text = e.text();
        kind = e.kind();
    } catch (const AppError &e) {
        text = e.text();
        kind = e.kind();
        code = e.replyCode();
    }
    QCOMPARE(text, error);
    // The error says what happened as a value too: a refusal carries the server's code.
    if (lost)
        QCOMPARE(kind, AppError::Kind::Lost);
    else if (closing == "silence")
        QCOMPARE(kind, AppError::Kind::TimedOut);
    else if (error.size() > 3 && (error.at(0) == u'4' || error.at(0) == u'5') && error.at(3) == u' ') {
        QCOMPARE(kind, AppError::Kind::Refused);
        QCOMPARE(code, error.left(3).toInt());
    }
    QCOMPARE(got.size(), lines);
    if (closing == "close")
        QVERIFY(lost);
    if (closing == "silence") {
        // One wait of the time limit, then the connection is closed.
        QCOMPARE(c.only("status: Der Server antwortet"),
                 QStringList{"status: Der Server antwortet seit 0,3 Sekunden nicht; die Verbindung wurde geschlossen."});
    }
    if (staysConnected) {
        QVERIFY(c.client.connected());
        QCOMPARE(c.client.retrieveCurrentDir(), QByteArray("/d"));
    } else {
        // Seen now, or at the next command.
        RecordedClient::errorOf([&] { c.client.retrieveCurrentDir(); });
        QVERIFY(!c.client.connected());
    }
    QVERIFY2(server.finish(), qPrintable(server.failure()));
}

void TestFtpListing::modificationTimes_data()
{
    QTest::addColumn<bool>("pipelining");
    QTest::newRow("pipelining") << true;
    QTest::newRow("one at a time") << false;
}

// MDTM of each name, against pyftpdlib: with pipelining all of them go out before the first
// reply is in, without it one after the other; a name the server does not know gets no time.
void TestFtpListing::modificationTimes()
{
    QFETCH(bool, pipelining);
    Site *s = site(QStringLiteral("pyftpdlib"));
    QVERIFY2(s, "the server did not start");
    QDir(s->files).mkpath(QStringLiteral("times"));
    const QString dir = s->files + QStringLiteral("/times/");
    writeFile(dir + QStringLiteral("a.txt"), "a");
    writeFile(dir + QStringLiteral("b.txt"), "b");
    const QDateTime aTime = QDateTime(QDate(2021, 3, 4), QTime(5, 6, 7), Qt::UTC);
    const QDateTime bTime = QDateTime(QDate(2022, 11, 12), QTime(13, 14, 15), Qt::UTC);
    {
        QFile a(dir + QStringLiteral("a.txt"));
        QVERIFY(a.open(QIODevice::ReadWrite) && a.setFileTime(aTime, QFileDevice::FileModificationTime));
        QFile b(dir + QStringLiteral("b.txt"));
        QVERIFY(b.open(QIODevice::ReadWrite) && b.setFileTime(bTime, QFileDevice::FileModificationTime));
    }
    RecordedClient c(s->host, s->port, s->user, s->password);
    c.client.setPipelining(pipelining);
    c.client.connectAndLogin();
    c.client.changeDir("/times");
    s->pyftpdlib->clearCommands();
    c.events.clear();
    const QList<QDateTime> times = c.client.modificationTimes({"a.txt", "missing", "b.txt"});
    QCOMPARE(times, (QList<QDateTime>{aTime, QDateTime(), bTime}));
    QCOMPARE(s->pyftpdlib->commands(), (QStringList{"MDTM a.txt", "MDTM missing", "MDTM b.txt"}));
    // In the client's log: all three sent before any reply (one round trip), or each after the
    // reply before.
    // Replies that came in one piece show as one line: a run of them counts once.
    QStringList order;
    for (const QString &e : c.only(QStringLiteral("log: "))) {
        const QString what = e.contains(QLatin1String("Gesendet: MDTM")) ? QStringLiteral("send") : QStringLiteral("reply");
        if (what == QLatin1String("send") || order.isEmpty() || order.last() != what)
            order << what;
    }
    QCOMPARE(order, pipelining ? (QStringList{"send", "send", "send", "reply"})
                               : (QStringList{"send", "reply", "send", "reply", "send", "reply"}));
    QVERIFY(c.client.modificationTimes({}).isEmpty());

    // A name with a line break: nothing goes out, not even the names before it.
    s->pyftpdlib->clearCommands();
    QCOMPARE(RecordedClient::errorOf([&] { c.client.modificationTimes({"a.txt", "b\r\nDELE a.txt"}); }),
             lineBreakText);
    QCOMPARE(c.client.retrieveCurrentDir(), QByteArray("/times"));
    QCOMPARE(s->pyftpdlib->commands(), pipelining ? QStringList{"PWD"} : (QStringList{"MDTM a.txt", "PWD"}));
    QVERIFY(QFileInfo::exists(dir + QStringLiteral("a.txt")));
    c.client.quit();
}

void TestFtpListing::sizeBeforeRenameTellsTheTime_data()
{
    QTest::addColumn<bool>("pipelining");
    QTest::addColumn<bool>("withTime");
    QTest::newRow("pipelining, with the time") << true << true;
    QTest::newRow("pipelining, without") << true << false;
    QTest::newRow("one at a time, with the time") << false << true;
}

// The first half of the rename sends SIZE, MDTM and RNFR together (against pyftpdlib); without
// a time asked for, the commands are the ones it always sent.
void TestFtpListing::sizeBeforeRenameTellsTheTime()
{
    QFETCH(bool, pipelining);
    QFETCH(bool, withTime);
    Site *s = site(QStringLiteral("pyftpdlib"));
    QVERIFY2(s, "the server did not start");
    QDir(s->files).mkpath(QStringLiteral("rename"));
    const QString dir = s->files + QStringLiteral("/rename/");
    writeFile(dir + QStringLiteral(".p.part"), "12345");
    QFile::remove(dir + QStringLiteral("p.txt"));
    const QDateTime time = QDateTime(QDate(2023, 1, 2), QTime(3, 4, 5), Qt::UTC);
    {
        QFile part(dir + QStringLiteral(".p.part"));
        QVERIFY(part.open(QIODevice::ReadWrite) && part.setFileTime(time, QFileDevice::FileModificationTime));
    }
    RecordedClient c(s->host, s->port, s->user, s->password);
    c.client.setPipelining(pipelining);
    c.client.connectAndLogin();
    c.client.changeDir("/rename");
    s->pyftpdlib->clearCommands();
    c.events.clear();
    QDateTime modified;
    QCOMPARE(c.client.sizeBeforeRename(".p.part", withTime ? &modified : nullptr), 5);
    QCOMPARE(modified, withTime ? time : QDateTime());
    // Replies that came in one piece show as one line: a run of them counts once.
    QStringList order;
    for (const QString &e : c.only(QStringLiteral("log: "))) {
        const QString what = e.contains(QLatin1String("Gesendet: "))
            ? e.section(QLatin1String("Gesendet: "), 1).section(u' ', 0, 0)
            : QStringLiteral("reply");
        if (what != QLatin1String("reply") || order.isEmpty() || order.last() != what)
            order << what;
    }
    if (pipelining && withTime)
        QCOMPARE(order, (QStringList{"SIZE", "MDTM", "RNFR", "reply"}));
    else if (pipelining)
        QCOMPARE(order, (QStringList{"SIZE", "RNFR", "reply"}));
    else
        QCOMPARE(order, (QStringList{"SIZE", "reply", "MDTM", "reply"}));
    c.client.renameAfterSize(".p.part", "p.txt", false);
    QVERIFY(QFileInfo::exists(dir + QStringLiteral("p.txt")));
    QVERIFY(!QFileInfo::exists(dir + QStringLiteral(".p.part")));

    // A file the server does not have: no size, no time; the rename is refused.
    writeFile(dir + QStringLiteral("x"), "x");
    modified = time;
    QCOMPARE(c.client.sizeBeforeRename("nothing", &modified), -1);
    QVERIFY(!modified.isValid());
    QVERIFY(!RecordedClient::errorOf([&] { c.client.renameAfterSize("nothing", "other", false); }).isEmpty());
    QCOMPARE(RecordedClient::errorOf([&] { c.client.sizeBeforeRename("a\nb", &modified); }), lineBreakText);
    QVERIFY(c.client.connected());
    c.client.quit();
}

QTEST_GUILESS_MAIN(TestFtpListing)
#include "tst_ftplisting.moc"
