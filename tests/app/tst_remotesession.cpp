// The remote session without a window: its command sequences against a real pyftpdlib server,
// the bytes it sends for an entry, and a walk that keeps its own local directory.
#include "tests/fixtures/listinglines.h"
#include "session/remotesession.h"
#include "app/remotelistmodel.h"

#include "platform/error.h"
#include "platform/ftp/ftpclient.h"
#include "platform/remote/remoteconnection.h"
#include "tests/fixtures/ftpservers.h"
#include "tests/fixtures/scriptedserver.h"

#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QTemporaryDir>
#include <QtTest>

#include <memory>

namespace {

// The local side as the window gives it: every entry listed, directories as "[name]" first.
class Local : public LocalSide
{
public:
    QStringList enteredDirs;
    QStringList receivedFiles;
    std::function<void()> onFile; // what the user does while the walk goes on

    QStringList entries(const QString &dir) override
    {
        QStringList result{QStringLiteral("[.]"), QStringLiteral("[..]")};
        for (const QString &name : QDir(dir).entryList(QDir::Dirs | QDir::NoDotAndDotDot, QDir::Name))
            result.append(u'[' + name + u']');
        result += QDir(dir).entryList(QDir::Files, QDir::Name);
        return result;
    }
    void entered(const QString &dir) override { enteredDirs.append(dir); }
    bool sent(const QString &, const LocalIdentity &) override
    {
        if (onFile)
            onFile();
        return false;
    }
    void received(const QString &path) override
    {
        receivedFiles.append(path);
        if (onFile)
            onFile();
    }
};

void writeFile(const QString &path, const QByteArray &content)
{
    QVERIFY(QDir().mkpath(QFileInfo(path).path()));
    QFile file(path);
    QVERIFY(file.open(QIODevice::WriteOnly));
    QCOMPARE(file.write(content), content.size());
}

QStringList files(const QString &root)
{
    QStringList result;
    QDirIterator it(root, QDir::Files, QDirIterator::Subdirectories);
    while (it.hasNext())
        result.append(QDir(root).relativeFilePath(it.next()));
    result.sort();
    return result;
}

} // namespace

class TestRemoteSession : public QObject
{
    Q_OBJECT
private slots:
    void init();
    void cleanup();
    void walksSendTheirSequences_data();
    void walksSendTheirSequences();
    void eachRowByItsOwnBytes();
    void walkKeepsItsLocalDirectory();
    void stopEndsTheWalk();
    void transferCutShortIsAnError_data();
    void transferCutShortIsAnError();
    void walksAgainstVsftpdAlike();
    void serverThatMishandlesPipelining_data();
    void serverThatMishandlesPipelining();

private:
    QString served(const QString &path = QString()) const { return m_dir->filePath(QStringLiteral("server/") + path); }
    QString local(const QString &path = QString()) const { return m_dir->filePath(QStringLiteral("local/") + path); }
    // The bytes the list sends for the entry shown with this caption.
    QByteArray bytesOf(const QString &caption) const;

    std::unique_ptr<QTemporaryDir> m_dir;
    std::unique_ptr<PyFtpServer> m_server;
    std::unique_ptr<FtpClient> m_client;
    std::unique_ptr<RemoteSession> m_session;
};

void TestRemoteSession::init()
{
    m_dir = std::make_unique<QTemporaryDir>();
    QVERIFY(QDir().mkpath(served()) && QDir().mkpath(local()));
    m_server = std::make_unique<PyFtpServer>(served());
    QVERIFY2(m_server->start(), qPrintable(m_server->errorString()));
    m_client = std::make_unique<FtpClient>();
    m_client->setHost(m_server->host());
    m_client->setPort(m_server->port());
    m_client->setUsername(m_server->user());
    m_client->setPassword(m_server->password());
    m_client->setPassive(true);
    m_client->connectAndLogin();
    m_session = std::make_unique<RemoteSession>(m_client.get());
}

void TestRemoteSession::cleanup()
{
    m_session.reset();
    m_client.reset();
    m_server.reset();
    QDir::setCurrent(QDir::tempPath());
    m_dir.reset();
}

QByteArray TestRemoteSession::bytesOf(const QString &caption) const
{
    for (const ListedEntry &entry : m_session->entries().entries)
        if (entry.caption == caption)
            return entry.bytes();
    return QByteArray();
}

// Every walk on a small tree, command by command: a directory and a file below /t.
void TestRemoteSession::walksSendTheirSequences_data()
{
    QTest::addColumn<QString>("walk");
    QTest::addColumn<QStringList>("wire");
    QTest::newRow("upload") << "upload"
                            << QStringList{"MKD sub", "CWD sub", "PWD", "PASV", "LIST",
                                           "TYPE I", "PASV", "STOR b.txt", "PWD", "CWD /t/sub", "TYPE A", "PWD", "PASV", "LIST",
                                           "CWD ..", "PWD", "PASV", "LIST",
                                           "TYPE I", "PASV", "STOR a.txt", "PWD", "CWD /t", "TYPE A", "PWD", "PASV", "LIST"};
    QTest::newRow("download") << "download"
                              << QStringList{"CWD t", "PWD", "PASV", "LIST",
                                             "CWD sub", "PWD", "PASV", "LIST",
                                             "TYPE I", "SIZE b.txt", "PASV", "RETR b.txt",
                                             "CWD ..", "TYPE A", "PWD", "PASV", "LIST",
                                             "TYPE I", "SIZE a.txt", "PASV", "RETR a.txt"};
    QTest::newRow("delete") << "delete"
                            << QStringList{"CWD t", "PWD", "PASV", "LIST",
                                           "CWD sub", "PWD", "PASV", "LIST",
                                           "DELE b.txt", "PWD", "CWD /t/sub", "PWD", "PASV", "LIST",
                                           "CWD ..", "PWD", "PASV", "LIST",
                                           "RMD sub", "PWD", "CWD /t", "PWD", "PASV", "LIST",
                                           "DELE a.txt", "PWD", "CWD /t", "PWD", "PASV", "LIST",
                                           "CWD ..", "PWD", "PASV", "LIST",
                                           "RMD t", "PWD", "CWD /", "PWD", "PASV", "LIST"};
}

void TestRemoteSession::walksSendTheirSequences()
{
    QFETCH(QString, walk);
    QFETCH(QStringList, wire);
    Local side;
    if (walk == u"upload") {
        writeFile(local(QStringLiteral("a.txt")), "a");
        writeFile(local(QStringLiteral("sub/b.txt")), "b");
        QVERIFY(QDir().mkpath(served(QStringLiteral("t"))));
        m_session->changeDir("/t");
        m_server->clearCommands();
        m_session->uploadTree(local(), side);
        QCOMPARE(files(served(QStringLiteral("t"))), QStringList({"a.txt", "sub/b.txt"}));
        QCOMPARE(m_session->currentDir(), QByteArray("/t"));
    } else {
        writeFile(served(QStringLiteral("t/a.txt")), "a");
        writeFile(served(QStringLiteral("t/sub/b.txt")), "b");
        m_session->changeDir("/");
        m_server->clearCommands();
        if (walk == u"download") {
            m_session->downloadTree(bytesOf(QStringLiteral("[t]")), local(), side);
            QCOMPARE(files(local()), QStringList({"t/a.txt", "t/sub/b.txt"}));
            QCOMPARE(m_session->currentDir(), QByteArray("/t"));
        } else {
            m_session->deleteTree(bytesOf(QStringLiteral("[t]")));
            QVERIFY(!QFileInfo::exists(served(QStringLiteral("t"))));
            QCOMPARE(m_session->currentDir(), QByteArray("/"));
            QCOMPARE(m_session->entries().size(), 0);
        }
    }
    QCOMPARE(m_server->commands(), wire);
}

// Two names that read alike go to the server as the bytes each was listed with.
void TestRemoteSession::eachRowByItsOwnBytes()
{
    RemoteListModel shown;
    shown.setListing(entriesOf({"drwxr-xr-x 2 o g 0 Jan  1 10:00 caf\xc3\xa9", "drwxr-xr-x 2 o g 0 Jan  1 10:00 caf\xe9",
                      "-rw-r--r-- 1 o g 1 Jan  1 10:00 plain.txt"}));
    // A caption edited in place is sent as typed.
    QVERIFY(shown.setData(shown.index(2, 0), QStringLiteral("neu.txt")));
    // The session reads the entries as the list shows them.
    m_session->setShown(shown.shown());
    const ListedEntries &rows = m_session->entries();
    QCOMPARE(rows.at(0).name(), rows.at(1).name());
    QCOMPARE(rows.at(0).bytes(), QByteArray("caf\xc3\xa9"));
    QCOMPARE(rows.at(1).bytes(), QByteArray("caf\xe9"));
    QVERIFY(rows.at(1).isDir());
    QVERIFY(!rows.at(2).isDir());
    QCOMPARE(bytesOf(QStringLiteral("neu.txt")), QByteArray("neu.txt"));
}

// Whatever the user does in the local pane meanwhile, "alles kopieren" writes every file into
// the directory it made for it, and nothing anywhere else.
void TestRemoteSession::walkKeepsItsLocalDirectory()
{
    for (const char *path : {"t/1.txt", "t/2.txt", "t/sub/3.txt", "t/sub/4.txt", "t/5.txt"})
        writeFile(served(QString::fromLatin1(path)), path);
    QVERIFY(QDir().mkpath(local(QStringLiteral("copy"))));
    QVERIFY(QDir().mkpath(local(QStringLiteral("clicked"))));
    m_session->changeDir("/");
    Local side;
    // The user clicks another folder after every file; the process's directory follows.
    side.onFile = [this] { QDir::setCurrent(local(QStringLiteral("clicked"))); };
    m_session->downloadTree(bytesOf(QStringLiteral("[t]")), local(QStringLiteral("copy")), side);
    QCOMPARE(files(local(QStringLiteral("copy"))),
             QStringList({"t/1.txt", "t/2.txt", "t/5.txt", "t/sub/3.txt", "t/sub/4.txt"}));
    QCOMPARE(files(local(QStringLiteral("clicked"))), QStringList());
    QCOMPARE(side.enteredDirs, QStringList({local(QStringLiteral("copy/t")), local(QStringLiteral("copy/t/sub")),
                                        local(QStringLiteral("copy/t"))}));
}

// A walk asked to stop ends where it stands: the window has closed.
void TestRemoteSession::stopEndsTheWalk()
{
    for (const char *path : {"1.txt", "2.txt", "3.txt"})
        writeFile(local(QString::fromLatin1(path)), path);
    QVERIFY(QDir().mkpath(served(QStringLiteral("t"))));
    m_session->changeDir("/t");
    Local side;
    int sent = 0;
    side.onFile = [&] { ++sent; };
    m_session->stopRequested = [&] { return sent >= 1; };
    m_session->uploadTree(local(), side);
    QCOMPARE(files(served(QStringLiteral("t"))), QStringList({"1.txt"}));
}


// A middlebox that cuts the data connection after 300,000 bytes, while vsftpd sees nothing wrong
// ("226 Transfer complete."): the size the server told, or the listing read after the upload,
// shows the file short.
void TestRemoteSession::transferCutShortIsAnError_data()
{
    QTest::addColumn<bool>("upload");
    QTest::newRow("download") << false;
    QTest::newRow("upload") << true;
}

void TestRemoteSession::transferCutShortIsAnError()
{
    QFETCH(bool, upload);
    const qint64 cut = 300000;
    VsftpdOptions options;
    options.relay = RelayOptions{0, 0, {RelayCut{true, upload, cut, 0}}};
    VsftpdServer server(options);
    if (!server.start())
        QSKIP(qPrintable(server.errorString()));
    FtpClient client;
    client.setHost(server.host());
    client.setPort(server.port());
    client.setUsername(server.user());
    client.setPassword(server.password());
    client.setPassive(true);
    client.connectAndLogin();
    RemoteSession session(&client);
    session.changeDir(server.remoteFilesDir().toUtf8());

    QByteArray content(1000000, Qt::Uninitialized);
    for (qsizetype i = 0; i < content.size(); ++i)
        content[i] = char((i * 13 + i / 509) & 0xff);
    const QString mine = local(QStringLiteral("big.bin"));
    const QString theirs = server.filesDir() + QStringLiteral("/big.bin");
    QString error;
    if (upload) {
        writeFile(mine, content);
        try {
            session.store(mine, "big.bin");
        } catch (const AppError &e) {
            error = e.text();
        }
        QCOMPARE(error, QStringLiteral("Die Datei big.bin hat auf dem Server 300000 Bytes, gesendet wurden 1000000 Bytes."));
        QCOMPARE(QFileInfo(theirs).size(), cut);
    } else {
        writeFile(theirs, content);
        QFile::setPermissions(theirs, QFile::permissions(theirs) | QFileDevice::ReadOther);
        try {
            session.download("big.bin", mine);
        } catch (const AppError &e) {
            error = e.text();
        }
        QCOMPARE(error, QStringLiteral("Die Datei big.bin kam mit 300000 Bytes an, der Server hatte 1000000 Bytes angekündigt."));
        // What came stays, for a later try to go on from.
        QFile file(mine);
        QVERIFY(file.open(QIODevice::ReadOnly));
        QVERIFY(file.readAll() == content.left(cut));
    }
    QTRY_COMPARE(server.relay()->cutsDone().size(), 1);
    // The session goes on.
    session.changeDir(server.remoteFilesDir().toUtf8());
    QVERIFY(client.connected());
    client.quit();
}

void TestRemoteSession::serverThatMishandlesPipelining_data()
{
    QTest::addColumn<QString>("fault");
    QTest::addColumn<bool>("lostLater"); // the connection is lost once more, at the delete
    QTest::newRow("switched off") << "off" << false;
    QTest::newRow("answers out of order") << "order" << false;
    QTest::newRow("closes the connection") << "close" << false;
    QTest::newRow("answers only the first command") << "silent" << false;
    QTest::newRow("answers out of order, later a lost connection") << "order" << true;
}

// "alles löschen" in /t, which holds one file. The walk sends its commands together; a server
// that mishandles that loses the connection, the session logs in again, and the walk goes on
// one command at a time, each command alone in the server's read, with the sequence it has
// always had. Switched off, the walk never sends commands together. That take-up leaves the
// job the one it may take up for a lost connection.
void TestRemoteSession::serverThatMishandlesPipelining()
{
    QFETCH(QString, fault);
    QFETCH(bool, lostLater);
    const auto listing = [](ScriptedSession &s, const QByteArray &lines) {
        s.expectDataChannel(true);
        s.expect("list");
        s.reply("150 Here it comes.");
        s.openData();
        s.sendData(lines);
        s.closeData();
        s.reply("226 Done.");
    };
    const auto answer = [](ScriptedSession &s, const QByteArray &command, const QByteArray &reply) {
        s.expect(command);
        s.reply(reply);
    };
    const QByteArray here = "257 \"/t\" is the current directory.";
    ScriptedServer server([&](ScriptedSession &s) {
        if (fault != u"off") {
            s.login();
            s.expect("CWD /t");
            if (fault == u"order") {
                s.reply("200 Type set.");
            } else {
                s.reply("250 OK.");
                if (fault == u"close")
                    s.closeControl();
            }
            if (fault != u"close" && !s.clientClosed(20000))
                s.fail(QStringLiteral("the client kept the connection"));
            s.acceptAgain();
        }
        s.requireCommandsAlone();
        s.login();
        if (fault != u"off")
            answer(s, "CWD /t", "250 OK."); // back to where the step began
        answer(s, "CWD /t", "250 OK.");
        answer(s, "type A", "200 Type set.");
        answer(s, "PWD", here);
        listing(s, "-rw-r--r-- 1 o g 5 Mar 7 14:05 f.txt\r\n");
        if (lostLater) {
            s.expect("DELE f.txt");
            s.closeControl();
            s.acceptAgain();
            s.login("tester", "geheim", "A");
            answer(s, "CWD /t", "250 OK.");
        }
        answer(s, "DELE f.txt", "250 Deleted.");
        answer(s, "PWD", here);
        answer(s, "CWD /t", "250 OK.");
        answer(s, "PWD", here);
        listing(s, "");
        s.expect("Quit");
    });
    server.keepListening();
    QVERIFY(server.start());
    FtpClient client;
    ConnectionSettings settings;
    settings.host = server.host();
    settings.port = server.port();
    settings.user = QStringLiteral("tester");
    settings.password = QStringLiteral("geheim");
    settings.passive = true;
    applyToClient(settings, client);
    client.setPipelining(fault != u"off");
    // The silent server is given up on after this long.
    client.setReplyTimeout(fault == u"silent" ? 3000 : 30000);
    client.connectAndLogin();
    RemoteSession session(&client);
    session.setConnectionSettings(settings);
    QStringList notes;
    session.note = [&](const QString &text) { notes << text; };
    session.setCurrentDir("/t");
    session.beginJob();
    try {
        session.deleteTree(QByteArray());
    } catch (const AppError &e) {
        QFAIL(qPrintable(e.text()));
    }
    QVERIFY(!client.pipelining());
    QCOMPARE(notes.size(), (fault == u"off" ? 0 : 1) + (lostLater ? 1 : 0));
    client.quit();
    QVERIFY2(server.finish(), qPrintable(server.failure()));
}

// The three walks against vsftpd, once with commands sent together and once one at a time: the
// same bytes arrive, and vsftpd receives the very same commands in the same order.
void TestRemoteSession::walksAgainstVsftpdAlike()
{
    QByteArray big(100000, Qt::Uninitialized);
    for (qsizetype i = 0; i < big.size(); ++i)
        big[i] = char((i * 7 + i / 251) & 0xff);
    writeFile(local(QStringLiteral("src/a.txt")), "a\r\nb\n");
    writeFile(local(QStringLiteral("src/empty.bin")), QByteArray());
    writeFile(local(QStringLiteral("src/sub/big.bin")), big);
    writeFile(local(QStringLiteral("src/sub/deeper/c.txt")), "c");
    QList<QStringList> wires;
    for (const bool together : {true, false}) {
        VsftpdOptions options;
        options.log = true;
        VsftpdServer server(options);
        if (!server.start())
            QSKIP(qPrintable(server.errorString()));
        FtpClient client;
        client.setHost(server.host());
        client.setPort(server.port());
        client.setUsername(server.user());
        client.setPassword(server.password());
        client.setPassive(true);
        client.setPipelining(together);
        client.connectAndLogin();
        RemoteSession session(&client);
        Local side;
        session.changeDir(server.remoteFilesDir().toUtf8());
        session.uploadTree(local(QStringLiteral("src")), side);
        const QString copy = local(together ? QStringLiteral("together") : QStringLiteral("alone"));
        QVERIFY(QDir().mkpath(copy));
        session.downloadTree(QByteArray(), copy, side);
        for (const QString &file : files(local(QStringLiteral("src")))) {
            QFile mine(local(QStringLiteral("src/") + file));
            QFile back(copy + u'/' + file);
            QVERIFY(mine.open(QIODevice::ReadOnly) && back.open(QIODevice::ReadOnly));
            QCOMPARE(back.readAll(), mine.readAll());
        }
        QCOMPARE(files(copy), files(local(QStringLiteral("src"))));
        session.deleteTree(QByteArray());
        QCOMPARE(QDir(server.filesDir()).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden), QStringList());
        QCOMPARE(client.pipelining(), together);
        // Every command has had its reply, so the server has logged it.
        wires.append(server.commands());
        client.quit();
    }
    QVERIFY(wires[0].size() > 40);
    QCOMPARE(wires[0], wires[1]);
}

QTEST_GUILESS_MAIN(TestRemoteSession)
#include "tst_remotesession.moc"
