/*
 * Drives an SftpClient through transfers, listings, renames, logins, host key checks, cancels and
 * failing servers, and compares the results with the files on the server's disk, with sshd's log
 * or with what ssh-keygen prints. One server is started before the tests and shared by them, so
 * files a test leaves there are still present for later ones. A test typically takes a client from
 * makeClient, changes its settings and then logs in. makeClient rewrites the client's own
 * known-hosts file, so a test that wants other content there must write it after that call. Errors
 * arrive as AppError, and several tests compare its German text word for word.
 */
#include "session/entrylines.h"
#include "platform/error.h"
#include "platform/remote/listingline.h"
#include "platform/settings/hostkeys.h"
#include "platform/sftp/sftpclient.h"
#include "tests/fixtures/ftprelay.h"
#include "tests/fixtures/sshserver.h"
#include "tests/ftp/testfiles.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QTcpServer>
#include <QTemporaryDir>
#include <QtTest>

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <csignal>
#include <memory>
#include <thread>

// The SFTP client against OpenSSH's sshd on loopback.
class TestSftpClient : public QObject
{
    Q_OBJECT

private slots:
    // Qt Test calls these slots in the order declared, initTestCase ahead of the tests. A slot
    // ending in _data fills the rows for the test of the same name, which then runs once per row.
    void initTestCase();
    void transfer_data();
    void transfer();
    void listing();
    void unreadableDirectory_data();
    void unreadableDirectory();
    void sizeAndTimeBeforeRename();
    void entryAsListed();
    void restartAt();
    void entryCommands();
    void hostKey_data();
    void hostKey();
    void trustedKeyIsKnownNextTime();
    void changedKeySendsNoUserName();
    void wrongPassword();
    void keyLogin_data();
    void keyLogin();
    void agentLogin();
    void cancelLeavesSessionUsable_data();
    void cancelLeavesSessionUsable();
    void silentServerTimesOut();
    void serverFailsDuringGet_data();
    void serverFailsDuringGet();
    void hostNameIsLookedUp();
    void keyboardInteractivePassword();

private:
    // A client for the password user that trusts the server's keys, logging into `log`.
    std::unique_ptr<SftpClient> makeClient(QStringList *log = nullptr);
    // Replaces the whole content of the client's own list; an empty array leaves a file with no
    // entries.
    void writeOwnKnownHosts(const QByteArray &content);
    QString text(const char *name) const { return m_local.filePath(QString::fromUtf8(name)); }

    // Shared by the tests; its port, keys and files directory stay the same for the run, and its
    // log keeps growing. Tests that read the log therefore remember its length first.
    SshServer m_server;
    QTemporaryDir m_local;
    // Plays the part of the user's OpenSSH list. hostKey fills it for some rows and removes it at
    // both ends of a row, so other tests normally run without it.
    QString m_userKnownHosts;
    // Lies in a subdirectory that does not exist at first, so whoever writes the file creates the
    // directory beforehand.
    QString m_ownKnownHosts;
};

void TestSftpClient::initTestCase()
{
    // A skip in initTestCase skips the whole class, so without root no test gets to use a server
    // that was not started.
    if (::geteuid() != 0)
        QSKIP("The SFTP tests create system users for sshd and need root.");
    // The server has to run before the first _data slot, because hostKey_data and keyLogin_data
    // build their rows from its port, keys and paths.
    QVERIFY2(m_server.start(), qPrintable(m_server.errorString()));
    QVERIFY(m_local.isValid());
    m_userKnownHosts = m_local.filePath(QStringLiteral("user_known_hosts"));
    m_ownKnownHosts = m_local.filePath(QStringLiteral("settings/known_hosts"));
}

void TestSftpClient::writeOwnKnownHosts(const QByteArray &content)
{
    // mkpath succeeds when the directory is already there, so this can run before each write.
    QDir().mkpath(QFileInfo(m_ownKnownHosts).absolutePath());
    QFile file(m_ownKnownHosts);
    // Truncate drops the entries of the previous test or row; a leftover key could otherwise turn
    // an unknown host into a known one.
    QVERIFY(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
    file.write(content);
}

// Gives a client that is set up but not connected, so callers can still change user, host or key
// list before connectAndLogin. A given `log` is captured as a bare pointer and must outlive the
// client; the tests declare the list first, so it is destroyed last.
std::unique_ptr<SftpClient> TestSftpClient::makeClient(QStringList *log)
{
    // With the server's own keys listed, the login finds the host known and needs no host key
    // callback.
    writeOwnKnownHosts(m_server.knownHostsLines());
    auto client = std::make_unique<SftpClient>();
    client->setHost(m_server.host());
    client->setPort(m_server.port());
    client->setUsername(SshServer::passwordUser());
    client->setPassword(SshServer::password());
    client->setHostKeys(HostKeys(m_userKnownHosts, m_ownKnownHosts));
    // Limits for an ordinary login on loopback. serverFailsDuringGet sets another reply timeout
    // once it is logged in.
    client->setConnectTimeout(20000);
    client->setReplyTimeout(20000);
    if (log)
        client->setLog([log](const QString &line) { log->append(line); });
    return client;
}

// ---------------------------------------------------------------------------------------------

void TestSftpClient::transfer_data()
{
    QTest::addColumn<QString>("name");
    QTest::addColumn<qint64>("size");
    QTest::newRow("empty") << QStringLiteral("leer.txt") << qint64(0);
    QTest::newRow("one byte") << QStringLiteral("ein Byte.bin") << qint64(1);
    // 3145745 bytes: 96 blocks of 32 KiB and 17 bytes more, so the last block is a short one.
    QTest::newRow("a few MB, blanks and umlauts") << QStringLiteral("Grüße aus Köln.dat") << qint64(3 * 1024 * 1024 + 17);
}

void TestSftpClient::transfer()
{
    QFETCH(QString, name);
    QFETCH(qint64, size);
    const QString source = m_local.filePath(QStringLiteral("up-") + name);
    makeFile(source, size, true);
    QStringList log;
    auto client = makeClient(&log);
    client->connectAndLogin();

    // -1 means nothing reported yet.
    qint64 lastWork = -1;
    qint64 largestStep = 0;
    // Records the largest jump between two progress reports. The first report is measured from 0:
    // 32768 after -1 gives 32768 - 0, and 65536 after that gives 32768 again. A count that falls
    // back gives a negative step, which max ignores.
    connect(client.get(), &SftpClient::work, this, [&](TWorkMode, qint64 count) {
        largestStep = std::max(largestStep, count - std::max<qint64>(lastWork, 0));
        lastWork = count;
    });
    const QByteArray remote = name.toUtf8();
    QCOMPARE(client->put(source, remote), size);
    // Read from the server's disk, not through the client, so an error made alike in both
    // directions cannot hide.
    QCOMPARE(hashOf(m_server.filesDir() + QLatin1Char('/') + name), hashOf(source));
    QCOMPARE(client->size(remote), size);
    // Progress must be told at least once every 32 KiB. largestStep is not reset before the
    // download, so the second check covers both directions.
    QVERIFY(largestStep <= 32 * 1024);

    const QString target = m_local.filePath(QStringLiteral("down-") + name);
    // Without the reset the first count of the download would be measured against the size of the
    // finished upload. That step would be negative or zero, and too large a first jump would go
    // unnoticed.
    lastWork = -1;
    client->get(remote, target);
    QCOMPARE(hashOf(target), hashOf(source));
    QCOMPARE(QFileInfo(target).size(), size);
    QVERIFY(largestStep <= 32 * 1024);
    client->quit();
    QVERIFY(!client->connected());
    // The log may be shown to people, so the password must not appear in any line of the session,
    // login included.
    for (const QString &line : log)
        QVERIFY2(!line.contains(SshServer::password()), qPrintable(line));
}

// get and put from a start byte: the rest of a file goes on after what either side holds.
void TestSftpClient::restartAt()
{
    // 204803 bytes. The upload is split at 80000, leaving 124803 to send, and the download at
    // 50000, leaving 154803 to fetch.
    const qint64 size = 200 * 1024 + 3;
    const QString source = m_local.filePath(QStringLiteral("weiter-quelle"));
    makeFile(source, size, true);
    QFile whole(source);
    QVERIFY(whole.open(QIODevice::ReadOnly));
    const QByteArray content = whole.readAll();
    const QString part = m_local.filePath(QStringLiteral("weiter-teil"));
    QFile partFile(part);
    QVERIFY(partFile.open(QIODevice::WriteOnly));
    partFile.write(content.left(80000));
    // QFile buffers its writes; closing brings all 80000 bytes to disk before the client reads the
    // file by its path.
    partFile.close();

    auto client = makeClient();
    client->connectAndLogin();
    // put returns the position reached in the remote file, not the bytes sent by this call: 80000
    // here, and 204803 for the continued put although it sends only 124803.
    QCOMPARE(client->put(part, "weiter.bin"), 80000);
    QCOMPARE(client->put(source, "weiter.bin", 80000), size);
    // Equal hashes show that the first 80000 bytes stayed and the rest was joined on without gap
    // or overlap.
    QCOMPARE(hashOf(m_server.filesDir() + QStringLiteral("/weiter.bin")), hashOf(source));

    const QString target = m_local.filePath(QStringLiteral("weiter-ziel"));
    QFile targetFile(target);
    QVERIFY(targetFile.open(QIODevice::WriteOnly));
    // The target starts with the true first 50000 bytes. If the get truncated the file or began at
    // its start, the hash below would differ.
    targetFile.write(content.left(50000));
    targetFile.close();
    client->get("weiter.bin", target, 50000);
    QCOMPARE(hashOf(target), hashOf(source));
    // Counts the 50000 bytes that were already there: 204803, not the 154803 fetched.
    QCOMPARE(client->lastRetrievedSize(), size);

    // The machine listing tells the same file, its time to the second.
    const RemoteListing facts = client->machineList(QFile::encodeName(m_server.filesDir()));
    // Taken from the disk in UTC. Only whole seconds are compared, since the local file system may
    // keep finer fractions than the listing does.
    const QDateTime written = QFileInfo(m_server.filesDir() + QStringLiteral("/weiter.bin")).lastModified().toUTC();
    QVERIFY(std::any_of(facts.begin(), facts.end(), [&](const RemoteEntry &entry) {
        // A machine listing gives parsed facts only, so `line` must be empty here, unlike in the
        // entries of list().
        return entry.isFile() && entry.name == "weiter.bin" && entry.size == size && entry.exactTime()
            && entry.modified.toSecsSinceEpoch() == written.toSecsSinceEpoch() && entry.line.isEmpty();
    }));
    client->deleteFile("weiter.bin");
}

// Lists a directory made for this test alone, so the exact number of entries can be checked
// whatever other tests left in the files directory.
void TestSftpClient::listing()
{
    QStringList log;
    auto client = makeClient(&log);
    client->connectAndLogin();
    client->makeDir("Liste");
    client->changeDir("Liste");
    client->makeDir("Unter Ordner");
    const QString file = m_local.filePath(QStringLiteral("zwölf"));
    makeFile(file, 12);
    client->put(file, "zwölf Bytes.txt");
    client->put(file, "x");

    const RemoteListing listing = client->list();
    // One directory and two files; "." and ".." must not come through.
    QCOMPARE(listing.size(), 3);
    // QMap sorts its keys by bytes, so the comparison below does not depend on the order in which
    // the server sends the entries: "U" comes before "x", and "x" before "z".
    QMap<QByteArray, RemoteEntry> entries;
    for (const RemoteEntry &entry : listing) {
        entries.insert(entry.name, entry);
        // The server's own line comes along, for the list's columns.
        const QStringList columns = listLineColumns(entry.line);
        // Six columns also for names with blanks such as "Unter Ordner": a blank inside the name
        // must not start another column.
        QCOMPARE(columns.size(), 6);
        QVERIFY2(columns.at(5).size() == 10, entry.line.constData()); // "Rechte": drwxr-xr-x
        QVERIFY2(entry.line.endsWith(' ' + entry.name), entry.line.constData());
        QVERIFY(entry.exactTime());
        QVERIFY(entry.mode >= 0);
        QVERIFY(!entry.owner.isEmpty() && !entry.group.isEmpty());
    }
    QCOMPARE(entries.keys(), (QList<QByteArray>{"Unter Ordner", "x", "zwölf Bytes.txt"}));
    QVERIFY(entries["Unter Ordner"].isDir());
    QCOMPARE(entries["zwölf Bytes.txt"].kind, RemoteEntry::Kind::File);
    QCOMPARE(entries["zwölf Bytes.txt"].size, 12);
    QCOMPARE(entries["x"].size, 12);
    QVERIFY(log.contains(QStringLiteral("OK, 3 Einträge")));
    // The log names the absolute path, although list() was called without one after changeDir.
    QVERIFY(log.contains(QStringLiteral("SFTP: Verzeichnis lesen ") + m_server.filesDir() + QStringLiteral("/Liste")));
}

// One entry asked for alone tells its attributes, from which the line the server's listing gives
// it is made (EntryLineForm, learnt from a listing), with its owner, group, rights, size and
// time; before a listing nothing is known, and entries whose line cannot be made from their
// attributes give none.
void TestSftpClient::entryAsListed()
{
    QStringList log;
    auto client = makeClient(&log);
    client->connectAndLogin();
    client->makeDir("Einträge");
    client->changeDir("Einträge");
    const QString local = m_local.filePath(QStringLiteral("eintrag"));
    makeFile(local, 70000);
    client->put(local, "erste");
    // Holds nothing until learn() is given a listing; up to then lineOf returns an empty array, as
    // checked below.
    EntryLineForm form;
    const std::optional<RemoteEntry> first = client->listEntry("erste");
    QVERIFY(first);
    QCOMPARE(first->kind, RemoteEntry::Kind::File);
    QCOMPARE(first->size, 70000);
    QVERIFY(first->exactTime());
    QVERIFY(first->line.isEmpty()); // a single entry comes without the server's line
    QVERIFY(!form.known());
    QCOMPARE(form.lineOf(*first, QDateTime::currentSecsSinceEpoch()), QByteArray());

    const QString remote = m_server.filesDir() + QStringLiteral("/Einträge/");
    struct Case
    {
        QByteArray name;
        // -1 marks entries that are no uploaded files; the link and the directory are made by hand
        // after the loop.
        qint64 size;
        QFile::Permissions rights; // none: as the server made it
        bool made;                 // whether the line can be made from the attributes
    };
    const Case cases[] = {
        {"erste", 70000, {}, true},
        {"leer", 0, {}, true},
        {"Grüße mit  Blanks.txt", 12, {}, true},
        {"nur für mich", 3000, QFile::ReadOwner | QFile::WriteOwner, true},
        {"ausführbar", 5, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner | QFile::ReadGroup | QFile::ExeGroup, true},
        {"alt", 100, {}, false}, // dated 2020: far from the time the zone's offset was seen at
        {"verweis", -1, {}, false},
        {"ordner", -1, {}, false},
    };
    // Uploads each plain file and sets its rights. "erste" is left out of the upload because it is
    // already on the server; it had to exist before the form learnt anything.
    for (const Case &c : cases) {
        const QString path = remote + QString::fromUtf8(c.name);
        if (c.size >= 0 && c.name != "erste") {
            makeFile(local, c.size);
            client->put(local, c.name);
        }
        // An empty flag set counts as false, so those files keep the rights the server gave them.
        // The rights are changed on the server's disk directly, not through the client.
        if (c.rights)
            QVERIFY(QFile::setPermissions(path, c.rights));
    }
    QFile alt(remote + QStringLiteral("alt"));
    // setFileTime needs an open file, and ReadWrite opens it without truncating, so the 100 bytes
    // stay.
    QVERIFY(alt.open(QIODevice::ReadWrite));
    QVERIFY(alt.setFileTime(QDateTime(QDate(2020, 3, 1), QTime(12, 0), Qt::UTC), QFileDevice::FileModificationTime));
    alt.close();
    // The link's target is relative, so it points to "erste" beside it in the same directory.
    QVERIFY(QFile::link(QStringLiteral("erste"), remote + QStringLiteral("verweis")));
    client->makeDir("ordner");

    // The server's own lines, kept by name as the standard that the made lines must match byte for
    // byte.
    QMap<QByteArray, QByteArray> listed;
    const RemoteListing listing = client->list();
    for (const RemoteEntry &entry : listing)
        listed.insert(entry.name, entry.line);
    // Learnt only after all entries exist, from the same listing the made lines are compared with.
    form.learn(listing);
    QVERIFY(form.known());
    for (const Case &c : cases) {
        QVERIFY2(listed.contains(c.name), c.name.constData());
        const std::optional<RemoteEntry> entry = client->listEntry(c.name);
        QVERIFY2(entry, c.name.constData());
        QCOMPARE(entry->name, c.name);
        // The present time is passed in because ls-style lines show a clock time for recent files
        // but the year for old ones, so the same attributes give different lines at different
        // moments.
        const QByteArray made = form.lineOf(*entry, QDateTime::currentSecsSinceEpoch());
        // Where no line can be made the result must be empty; a line that is merely close to the
        // server's would be wrong.
        if (c.made)
            QCOMPARE(made, listed.value(c.name));
        else
            QVERIFY2(made.isEmpty(), made.constData());
    }
    QVERIFY(log.contains(QStringLiteral("SFTP: Eintrag lesen ") + remote + QStringLiteral("leer")));
    QVERIFY(client->connected());
}

void TestSftpClient::entryCommands()
{
    auto client = makeClient();
    client->connectAndLogin();
    // The working directory after login. Later steps compare with it to see that changeDir moves
    // down and ".." leads back.
    const QByteArray home = client->retrieveCurrentDir();
    QCOMPARE(home, QFile::encodeName(m_server.filesDir()));

    client->makeDir("Neu Ordner");
    QVERIFY(QFileInfo(m_server.filesDir() + QStringLiteral("/Neu Ordner")).isDir());
    client->changeDir("Neu Ordner");
    QCOMPARE(client->retrieveCurrentDir(), home + "/Neu Ordner");
    const QString file = m_local.filePath(QStringLiteral("klein"));
    makeFile(file, 100);
    client->put(file, "alt.txt");
    client->rename("alt.txt", "neu ä.txt");
    QVERIFY(QFileInfo::exists(m_server.filesDir() + QStringLiteral("/Neu Ordner/neu ä.txt")));
    QVERIFY(!QFileInfo::exists(m_server.filesDir() + QStringLiteral("/Neu Ordner/alt.txt")));

    // Errors carry the request and the server's reason; the session goes on.
    QVERIFY_THROWS_EXCEPTION(AppError, client->changeDir("neu ä.txt"));
    // Written out instead of using QVERIFY_THROWS_EXCEPTION, because the text of the error is
    // checked too. QFAIL leaves the function if nothing is thrown.
    try {
        client->changeDir("fehlt");
        QFAIL("changeDir into a missing directory");
    } catch (const AppError &e) {
        QVERIFY2(e.text().contains(QStringLiteral("nicht gefunden")), qPrintable(e.text()));
    }
    // size answers -1 instead of throwing, both for a missing name and for a directory.
    QCOMPARE(client->size("fehlt"), -1);
    QCOMPARE(client->size("."), -1);
    client->changeDir("..");
    QCOMPARE(client->retrieveCurrentDir(), home);
    QVERIFY_THROWS_EXCEPTION(AppError, client->removeDir("Neu Ordner")); // not empty
    // A path with a directory part works from the parent. The file has to go first, since
    // removeDir has just refused the directory while it held one.
    client->deleteFile("Neu Ordner/neu ä.txt");
    client->removeDir("Neu Ordner");
    QVERIFY(!QFileInfo::exists(m_server.filesDir() + QStringLiteral("/Neu Ordner")));
    QVERIFY_THROWS_EXCEPTION(AppError, client->deleteFile("fehlt"));
    // A plain SFTP rename leaves an existing target alone (OpenSSH's server refuses it).
    makeFile(m_local.filePath(QStringLiteral("ziel")), 10);
    client->put(m_local.filePath(QStringLiteral("ziel")), "ziel");
    client->put(file, "quelle");
    QVERIFY_THROWS_EXCEPTION(AppError, client->rename("quelle", "ziel"));
    // "ziel" was uploaded with 10 bytes and "quelle" with 100, so the size tells that the refused
    // rename did not replace the target.
    QCOMPARE(QFileInfo(m_server.filesDir() + QStringLiteral("/ziel")).size(), 10);
    client->deleteFile("quelle");
    client->deleteFile("ziel");
    QVERIFY(client->connected());
}

// ---------------------------------------------------------------------------------------------
// Host keys

namespace {

// Makes a fresh key pair with ssh-keygen and returns its public half as "type base64", without the
// comment, ready to follow a host name in a known-hosts line. Returns an empty array if no public
// key file came out.
QByteArray publicKeyLine(const QString &dir, const QString &type)
{
    const QString path = dir + QStringLiteral("/key-") + type;
    // ssh-keygen asks before it overwrites a key, and nobody would answer here; both halves of an
    // earlier pair are removed first.
    QFile::remove(path);
    QFile::remove(path + QStringLiteral(".pub"));
    QProcess keygen;
    // -N passes the passphrase as an argument, so ssh-keygen does not prompt for one.
    keygen.start(QStringLiteral("ssh-keygen"), {QStringLiteral("-q"), QStringLiteral("-t"), type, QStringLiteral("-N"),
                                                QString(), QStringLiteral("-f"), path});
    keygen.waitForFinished(30000);
    QFile file(path + QStringLiteral(".pub"));
    file.open(QIODevice::ReadOnly);
    // The file reads "type base64 comment"; splitting at blanks puts the two wanted parts at 0 and
    // 1.
    const QList<QByteArray> fields = file.readAll().split(' ');
    return fields.size() > 1 ? fields[0] + ' ' + fields[1] : QByteArray();
}

} // namespace

// Each row gives the content of the two known-hosts files and the state the client must find from
// them. The user file "hashed" is no content but a mark, for which hostKey builds a hashed file
// itself.
void TestSftpClient::hostKey_data()
{
    QTest::addColumn<QByteArray>("userFile");
    QTest::addColumn<QByteArray>("ownFile");
    QTest::addColumn<int>("state");

    // OpenSSH writes a host on a port other than 22 as "[host]:port".
    const QByteArray name = "[127.0.0.1]:" + QByteArray::number(m_server.port());
    const QByteArray lines = m_server.knownHostsLines();
    const QByteArray otherEd25519 = publicKeyLine(m_local.path(), QStringLiteral("ed25519"));
    const QByteArray ecdsa = publicKeyLine(m_local.path(), QStringLiteral("ecdsa"));
    // The first line without its host: " ssh-ed25519 AAAA... comment\n".
    const QByteArray firstKey = lines.mid(name.size(), lines.indexOf('\n') + 1 - name.size());
    QTest::newRow("in our own list") << QByteArray() << lines << int(HostKeyInfo::Known);
    QTest::newRow("in the user's list") << lines << QByteArray() << int(HostKeyInfo::Known);
    // "?" stands for one character, so "127.0.0.?" covers 127.0.0.1.
    QTest::newRow("pattern") << ("[127.0.0.?]:" + QByteArray::number(m_server.port()) + firstKey)
                             << QByteArray() << int(HostKeyInfo::Known);
    QTest::newRow("nowhere") << QByteArray() << QByteArray() << int(HostKeyInfo::Unknown);
    // The right key, but listed for port 1: an entry counts only for its own port.
    QTest::newRow("other host") << ("[127.0.0.1]:1" + firstKey) << QByteArray() << int(HostKeyInfo::Unknown);
    // A name without brackets means port 22, so it does not match the server's port.
    QTest::newRow("without the port") << ("127.0.0.1" + firstKey) << QByteArray() << int(HostKeyInfo::Unknown);
    // The wildcard matches, but the negated name after it takes this host out again, and the entry
    // as a whole does not count.
    QTest::newRow("negated") << ("[127.0.0.*]:" + QByteArray::number(m_server.port()) + ",!" + name + firstKey)
                             << QByteArray() << int(HostKeyInfo::Unknown);
    QTest::newRow("other key of its type") << QByteArray() << (name + ' ' + otherEd25519 + '\n') << int(HostKeyInfo::Changed);
    // The host is listed, but only with an ECDSA key, while the server shows a key of another
    // type. That counts as changed, not as unknown; otherwise a different key type would be enough
    // to get the milder question.
    QTest::newRow("only other types") << (name + ' ' + ecdsa + '\n') << QByteArray() << int(HostKeyInfo::Changed);
    QTest::newRow("hashed") << QByteArray("hashed") << QByteArray() << int(HostKeyInfo::Known);
}

void TestSftpClient::hostKey()
{
    QFETCH(QByteArray, userFile);
    QFETCH(QByteArray, ownFile);
    QFETCH(int, state);

    // A failed row returns before its own removal at the end, so each row also starts by removing
    // the file.
    QFile::remove(m_userKnownHosts);
    if (userFile == "hashed") {
        // ssh-keygen -H writes the names as OpenSSH hashes them.
        QFile file(m_userKnownHosts);
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.write(m_server.knownHostsLines());
        file.close();
        QProcess keygen;
        // -H rewrites the file in place. It was closed before, so that its content is on disk, and
        // is opened anew afterwards to read the result.
        keygen.start(QStringLiteral("ssh-keygen"), {QStringLiteral("-H"), QStringLiteral("-f"), m_userKnownHosts});
        QVERIFY(keygen.waitForFinished(30000));
        QVERIFY(file.open(QIODevice::ReadOnly));
        // "|1|" begins a hashed name; without this check the row could pass with plain names.
        QVERIFY(file.readAll().startsWith("|1|"));
    } else if (!userFile.isEmpty()) {
        QFile file(m_userKnownHosts);
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.write(userFile);
    }
    // makeClient has to come first, because it lists the server's real keys in the own file. The
    // row's content then replaces them; the other way round every row would find the key known.
    auto client = makeClient();
    writeOwnKnownHosts(ownFile);
    QList<HostKeyInfo> asked;
    // Accepts unknown keys only, so a row expecting Changed must end with a refused connection.
    client->setHostKeyCheck([&asked](const HostKeyInfo &info) {
        asked.append(info);
        return info.state == HostKeyInfo::Unknown;
    });

    if (state == HostKeyInfo::Changed) {
        try {
            client->connectAndLogin();
            QFAIL("a changed key was accepted");
        } catch (const AppError &e) {
            QCOMPARE(e.text(), QStringLiteral("Der Host-Schlüssel des Servers hat sich geändert; die Verbindung wurde nicht fortgesetzt."));
        }
        QVERIFY(!client->connected());
    } else {
        client->connectAndLogin();
        QVERIFY(client->connected());
    }
    // A known key is accepted without asking; an unknown or changed one is put to the callback
    // exactly once.
    QCOMPARE(asked.size(), state == HostKeyInfo::Known ? 0 : 1);
    // The key details stay readable after a refused connection too.
    const HostKeyInfo info = client->hostKey();
    QCOMPARE(int(info.state), state);
    QCOMPARE(info.host, m_server.host());
    QCOMPARE(info.port, m_server.port());
    if (state != HostKeyInfo::Known) {
        QCOMPARE(asked.first().fingerprint, info.fingerprint);
        QCOMPARE(int(asked.first().state), state);
    }
    // Which of its keys the server shows depends on what the two sides agree on, so both types are
    // allowed for; the raw key is compared for Ed25519 only.
    if (info.keyType == u"ssh-ed25519") {
        QCOMPARE(info.key, m_server.ed25519Key());
        // The fingerprint as OpenSSH shows it.
        QFile::remove(m_local.filePath(QStringLiteral("server.pub")));
        QFile pub(m_local.filePath(QStringLiteral("server.pub")));
        QVERIFY(pub.open(QIODevice::WriteOnly));
        // `key` holds the raw key blob; in base64 behind its type it makes a public key line that
        // ssh-keygen can read.
        pub.write("ssh-ed25519 " + info.key.toBase64() + '\n');
        pub.close();
        QProcess keygen;
        keygen.start(QStringLiteral("ssh-keygen"), {QStringLiteral("-l"), QStringLiteral("-E"), QStringLiteral("sha256"),
                                                    QStringLiteral("-f"), pub.fileName()});
        QVERIFY(keygen.waitForFinished(30000));
        QVERIFY2(keygen.readAll().contains(info.fingerprint.toLatin1()), qPrintable(info.fingerprint));
    } else {
        QVERIFY2(info.keyType.startsWith(QStringLiteral("ssh-rsa")), qPrintable(info.keyType));
    }
    QVERIFY(info.fingerprint.startsWith(QStringLiteral("SHA256:")));
    // OpenSSH leaves off the base64 padding: the 32 bytes of a SHA-256 digest give 44 characters
    // ending in "=", of which 43 are shown.
    QVERIFY(!info.fingerprint.endsWith(u'='));
    QFile::remove(m_userKnownHosts);
}

void TestSftpClient::trustedKeyIsKnownNextTime()
{
    auto client = makeClient();
    // The server's key is listed, but under another host, so the connection still has to ask. The
    // file now has two lines, a comment and this entry, and trust() must keep both.
    writeOwnKnownHosts("# Quarn\n[example.org]:2222 ssh-ed25519 " + m_server.ed25519Key().toBase64() + '\n');
    HostKeyInfo shown;
    // Accepts the key and keeps what was shown, which is later handed to trust().
    client->setHostKeyCheck([&shown](const HostKeyInfo &info) {
        shown = info;
        return true;
    });
    client->connectAndLogin();
    QCOMPARE(int(shown.state), int(HostKeyInfo::Unknown));
    client->quit();

    const HostKeys keys(m_userKnownHosts, m_ownKnownHosts);
    keys.trust(shown);
    keys.trust(shown); // replaces its own entry, adds no second one
    QFile file(m_ownKnownHosts);
    QVERIFY(file.open(QIODevice::ReadOnly));
    const QList<QByteArray> lines = file.readAll().trimmed().split('\n');
    // The comment, the foreign entry and the one new entry. A second trust() that only appended
    // would make it 4.
    QCOMPARE(lines.size(), 3);
    QVERIFY(lines[1].startsWith("[example.org]:2222 "));
    QCOMPARE(int(keys.check(shown.host, shown.port, shown.key)), int(HostKeyInfo::Known));

    // Set up by hand, since makeClient would overwrite the file with the server's keys and the
    // entry written by trust() would no longer be what is tested.
    auto again = std::make_unique<SftpClient>();
    again->setHost(m_server.host());
    again->setPort(m_server.port());
    again->setUsername(SshServer::passwordUser());
    again->setPassword(SshServer::password());
    again->setHostKeys(keys);
    bool asked = false;
    // Notes the question and accepts, so an unwanted question shows up in the check of `asked` and
    // not as a failed connection.
    again->setHostKeyCheck([&asked](const HostKeyInfo &) { return asked = true; });
    again->connectAndLogin();
    QVERIFY(!asked);
    QCOMPARE(int(again->hostKey().state), int(HostKeyInfo::Known));
}

// The host key is checked before any login request goes out, so refusing it must keep the user
// name from the server. sshd's log serves as the witness.
void TestSftpClient::changedKeySendsNoUserName()
{
    auto client = makeClient();
    const QByteArray name = "[127.0.0.1]:" + QByteArray::number(m_server.port());
    writeOwnKnownHosts(name + ' ' + publicKeyLine(m_local.path(), QStringLiteral("ed25519")) + '\n');
    // The log is shared with earlier tests, which did log in with this name; only what is added
    // from here on counts.
    const qsizetype before = m_server.log().size();
    client->setHostKeyCheck([](const HostKeyInfo &) { return false; });
    QVERIFY_THROWS_EXCEPTION(AppError, client->connectAndLogin());
    // sshd has seen the connection end (VERBOSE logs it) and nothing of a login.
    QTRY_VERIFY(m_server.log().mid(before).contains("Connection closed by 127.0.0.1"));
    // Read once the end of the connection has been logged, so traces of a login attempt would
    // already be in it.
    const QByteArray log = m_server.log().mid(before);
    QVERIFY2(!log.contains(SshServer::passwordUser().toLatin1()), log.constData());
    // sshd adds these words when a connection ends after a user name was given but before the
    // login was done.
    QVERIFY(!log.contains("authenticating user"));
}

void TestSftpClient::wrongPassword()
{
    QStringList lines;
    auto client = makeClient(&lines);
    client->setPassword(QStringLiteral("Falsches-Passwort-42"));
    const qsizetype before = m_server.log().size();
    try {
        client->connectAndLogin();
        QFAIL("a wrong password was taken");
    } catch (const AppError &e) {
        // One text covers name, password and key alike, so it does not tell which of them was
        // wrong.
        QCOMPARE(e.text(), QStringLiteral("Anmeldung abgelehnt: Name, Passwort oder Schlüssel falsch."));
    }
    QVERIFY(!client->connected());
    // sshd writes its log from its own processes, so the line may come a little after the client
    // has given up; QTRY_VERIFY waits for it.
    QTRY_VERIFY(m_server.log().mid(before).contains("Failed password for quarnpw"));
    for (const QString &line : lines)
        QVERIFY2(!line.contains(QStringLiteral("Falsches-Passwort-42")), qPrintable(line));
}

// A server that takes passwords only through keyboard-interactive (its PAM asks "Password:")
// gets the profile's password there; a wrong one is refused as with the password method.
void TestSftpClient::keyboardInteractivePassword()
{
    // Needs a server of its own, as the setting is made before the start and m_server must go on
    // taking plain passwords.
    SshServer server;
    server.setKeyboardInteractiveOnly(true);
    QVERIFY2(server.start(), qPrintable(server.errorString()));
    // The right password first, then a wrong one, each with a new client and a new log.
    for (const QString &password : {SshServer::password(), QStringLiteral("Falsches-Passwort-42")}) {
        QStringList lines;
        QDir().mkpath(QFileInfo(m_ownKnownHosts).absolutePath());
        QFile known(m_ownKnownHosts);
        QVERIFY(known.open(QIODevice::WriteOnly | QIODevice::Truncate));
        // This server has its own known-hosts lines. They replace those of m_server until the next
        // makeClient writes them back.
        known.write(server.knownHostsLines());
        known.close();
        SftpClient client;
        client.setHost(server.host());
        client.setPort(server.port());
        client.setUsername(SshServer::passwordUser());
        client.setPassword(password);
        client.setHostKeys(HostKeys(m_userKnownHosts, m_ownKnownHosts));
        client.setConnectTimeout(20000);
        client.setReplyTimeout(20000);
        client.setLog([&lines](const QString &line) { lines.append(line); });
        try {
            client.connectAndLogin();
            // Reached only after a login, so it fails if the wrong password was let in. The catch
            // branch holds the opposite: an error is right only for the wrong password.
            QCOMPARE(password, SshServer::password());
            QCOMPARE(client.retrieveCurrentDir(), server.filesDir().toUtf8());
            client.quit();
        } catch (const AppError &e) {
            QVERIFY2(password != SshServer::password(), qPrintable(e.text() + u'\n' + lines.join(u'\n')));
            QCOMPARE(e.text(), QStringLiteral("Anmeldung abgelehnt: Name, Passwort oder Schlüssel falsch."));
        }
        for (const QString &line : lines)
            QVERIFY2(!line.contains(password), qPrintable(line));
    }
    // Shows that sshd really used this method and the password did not go through the ordinary
    // one.
    QVERIFY(server.log().contains("keyboard-interactive"));
}

// An empty `error` means that the login must succeed; otherwise it is the exact text of the
// AppError.
void TestSftpClient::keyLogin_data()
{
    QTest::addColumn<QString>("key");
    QTest::addColumn<QString>("passphrase");
    QTest::addColumn<QString>("error");
    QTest::newRow("key") << m_server.clientKeyPath() << QString() << QString();
    QTest::newRow("key with passphrase") << m_server.passphraseKeyPath() << SshServer::passphrase() << QString();
    QTest::newRow("wrong passphrase")
        << m_server.passphraseKeyPath() << QStringLiteral("falsch")
        << QStringLiteral("Schlüsseldatei %1 kann nicht gelesen werden (Passphrase falsch oder Format unbekannt).")
               .arg(m_server.passphraseKeyPath());
    QTest::newRow("key nobody accepts") << m_server.otherKeyPath() << QString()
                                        << QStringLiteral("Anmeldung abgelehnt: Name, Passwort oder Schlüssel falsch.");
}

void TestSftpClient::keyLogin()
{
    QFETCH(QString, key);
    QFETCH(QString, passphrase);
    QFETCH(QString, error);
    auto client = makeClient();
    client->setUsername(SshServer::keyUser());
    // Without a password only the key can open the session, so a login proves that the key was
    // used.
    client->setPassword(QString());
    client->setKeyFile(key, passphrase);
    if (!error.isEmpty()) {
        try {
            client->connectAndLogin();
            QFAIL("the login went through");
        } catch (const AppError &e) {
            QCOMPARE(e.text(), error);
        }
        return;
    }
    client->connectAndLogin();
    // The key user is locked into its chroot.
    QCOMPARE(client->retrieveCurrentDir(), QByteArray("/files"));
    const QString file = m_local.filePath(QStringLiteral("für den Käfig"));
    makeFile(file, 1000);
    client->put(file, "im Käfig.bin");
    // The same file seen from outside: the session's "/files" is jailFilesDir() on the host.
    QCOMPARE(hashOf(m_server.jailFilesDir() + QStringLiteral("/im Käfig.bin")), hashOf(file));
    client->changeDir("/");
    const RemoteListing listing = client->list();
    // In the chroot's root only "files" is visible, nothing of the host's own root directory.
    QCOMPARE(listing.size(), 1);
    QCOMPARE(listing.first().name, QByteArray("files"));
}

void TestSftpClient::agentLogin()
{
    SshAgent agent;
    QVERIFY2(agent.start(), qPrintable(agent.errorString()));
    // The agent must be running before it can take a key, and must hold the key before the client
    // asks it.
    QVERIFY2(agent.add(m_server.clientKeyPath()), qPrintable(agent.errorString()));
    QStringList lines;
    auto client = makeClient(&lines);
    client->setUsername(SshServer::keyUser());
    // Neither a password nor a key file is set, so the agent is the only source for the login.
    client->setPassword(QString());
    client->setUseAgent(true);
    client->setAgentSocket(agent.socketPath());
    client->connectAndLogin();
    QCOMPARE(client->retrieveCurrentDir(), QByteArray("/files"));
    // The log line confirms which way the login went, not just that it worked.
    QVERIFY(lines.contains(QStringLiteral("OK, angemeldet mit dem Schlüssel des Agenten")));
}

void TestSftpClient::cancelLeavesSessionUsable_data()
{
    QTest::addColumn<bool>("upload");
    QTest::addColumn<bool>("fromThread");
    QTest::newRow("get, cancel check") << false << false;
    QTest::newRow("put, cancel check") << true << false;
    QTest::newRow("get, abort from another thread") << false << true;
}

void TestSftpClient::cancelLeavesSessionUsable()
{
    QFETCH(bool, upload);
    QFETCH(bool, fromThread);
    // 64 MiB, while the cancel comes after 1 MiB, so the transfer is still far from its end when
    // it is stopped.
    const qint64 size = 64 * 1024 * 1024;
    const QString remoteFile = m_server.filesDir() + QStringLiteral("/groß.bin");
    const QString localFile = m_local.filePath(QStringLiteral("groß.bin"));
    QFile::remove(remoteFile);
    QFile::remove(localFile);
    // The source side gets the file: the local directory for a put, the server's disk for a get.
    makeFile(upload ? localFile : remoteFile, size);
    auto client = makeClient();
    client->connectAndLogin();
    // Atomic because the aborting thread reads it while the transfer's progress reports write it.
    std::atomic<qint64> moved = 0;
    connect(client.get(), &SftpClient::work, this, [&moved](TWorkMode, qint64 count) { moved = count; });
    std::thread aborter;
    if (fromThread) {
        // Waits until 1 MiB has moved, so that abort() hits a running transfer and not the time
        // before it.
        aborter = std::thread([&moved, &client] {
            while (moved.load() < 1024 * 1024)
                std::this_thread::sleep_for(std::chrono::milliseconds(1));
            client->abort();
        });
    } else {
        client->setCancelCheck([&moved] { return moved.load() >= 1024 * 1024; });
    }
    if (upload) {
        try {
            client->put(localFile, "groß.bin");
            QFAIL("a cancelled put ended as done");
        } catch (const AppError &e) {
            // A cancelled put throws where a cancelled get returns. The text speaks of a closed
            // connection, yet the session stays open, as connected() shows below.
            QCOMPARE(e.text(), QStringLiteral("Die Verbindung wurde erfolgreich geschlossen."));
        }
        QVERIFY(QFileInfo(remoteFile).size() < size);
    } else {
        client->get("groß.bin", localFile); // a cancelled get keeps what came and returns
        QVERIFY(QFileInfo(localFile).size() < size);
        // The last progress report and the file agree: each byte reported has been written, and
        // nothing was written unreported.
        QCOMPARE(QFileInfo(localFile).size(), moved.load());
    }
    // The thread holds references to `moved` and `client`, and destroying a std::thread that was
    // not joined ends the program.
    if (aborter.joinable())
        aborter.join();
    QVERIFY(moved.load() >= 1024 * 1024);
    QVERIFY(client->connected());

    // The next commands get their own replies.
    client->setCancelCheck({});
    // Answers still on their way for the cancelled transfer must not be taken for those of the
    // next requests. A full round trip, a size and a listing would show such a mix-up.
    const QString small = m_local.filePath(QStringLiteral("danach"));
    makeFile(small, 100000, true);
    client->put(small, "danach");
    QCOMPARE(client->size("danach"), 100000);
    client->get("danach", small + QStringLiteral(".zurück"));
    QCOMPARE(hashOf(small + QStringLiteral(".zurück")), hashOf(small));
    QVERIFY(!client->list().isEmpty());
    client->deleteFile("groß.bin");
    client->deleteFile("danach");
}

void TestSftpClient::silentServerTimesOut()
{
    // A server that takes the connection and never says a word.
    QTcpServer silent;
    // Takes a free port. The system completes the connection from the listen queue by itself, so
    // connecting succeeds and only the SSH greeting never comes.
    QVERIFY(silent.listen(QHostAddress::LocalHost));
    SftpClient client;
    client.setHost(QStringLiteral("127.0.0.1"));
    client.setPort(silent.serverPort());
    client.setUsername(SshServer::passwordUser());
    client.setConnectTimeout(500);
    try {
        client.connectAndLogin();
        QFAIL("connected to a silent server");
    } catch (const AppError &e) {
        // The connect timeout therefore also covers the wait for the server's first words, not
        // just the TCP connection.
        QCOMPARE(e.text(), QStringLiteral("Zeitüberschreitung beim Verbinden mit 127.0.0.1."));
    }
    QVERIFY(!client.connected());
}

namespace {

// The processes below `pid`, children first found first.
QList<qint64> descendants(qint64 pid)
{
    // Goes through the process tree level by level: each process found is reported and also
    // queued, so its own children are looked for later. `pid` itself is not in the result.
    QList<qint64> found;
    QList<qint64> parents{pid};
    while (!parents.isEmpty()) {
        const qint64 parent = parents.takeFirst();
        for (const QString &entry : QDir(QStringLiteral("/proc")).entryList(QDir::Dirs)) {
            QFile stat(QStringLiteral("/proc/") + entry + QStringLiteral("/stat"));
            // /proc also holds names that are no processes, and a process may end between the
            // listing and the open; both are passed over.
            if (!entry.at(0).isDigit() || !stat.open(QIODevice::ReadOnly))
                continue;
            // pid (comm) state ppid ...: the name may hold blanks, so read after its ')'.
            const QByteArray text = stat.readAll();
            // "123 (my prog) S 45 ..." becomes "S 45 ...", as the ")" and the blank after it are
            // skipped; the parent, 45, is then field 1.
            const QList<QByteArray> fields = text.mid(text.lastIndexOf(')') + 2).split(' ');
            if (fields.size() > 1 && fields[1].toLongLong() == parent) {
                found.append(entry.toLongLong());
                parents.append(entry.toLongLong());
            }
        }
    }
    return found;
}

} // namespace

void TestSftpClient::serverFailsDuringGet_data()
{
    QTest::addColumn<bool>("closes");
    QTest::addColumn<bool>("cancel");
    QTest::addColumn<QString>("error");
    // Only the beginning of the message is compared; what follows the colon may differ.
    QTest::newRow("server closes") << true << false << QStringLiteral("Verbindung unterbrochen: ");
    QTest::newRow("server falls silent") << false << false << QStringLiteral("Der Server antwortet nicht.");
    QTest::newRow("cancel while silent") << false << true << QStringLiteral("Nicht verbunden.");
}

void TestSftpClient::serverFailsDuringGet()
{
    QFETCH(bool, closes);
    QFETCH(bool, cancel);
    QFETCH(QString, error);
    const qint64 size = 16 * 1024 * 1024;
    const QString big = m_server.filesDir() + QStringLiteral("/mittendrin.bin");
    makeFile(big, size);
    auto client = makeClient();
    // Closing: the relay passes the first 3 MB the server sends, then ends the stream.
    RelayOptions options;
    options.cuts.append(RelayCut{false, false, 3000000, 1});
    FtpRelay relay(options);
    if (closes) {
        // The relay is built for FTP and wants a range for data connections; SFTP runs over a
        // single connection and needs none of them.
        quint16 first = 0;
        quint16 last = 0;
        QVERIFY(FtpRelay::pickDataPorts(&first, &last));
        QVERIFY2(relay.start(m_server.port(), first, last), qPrintable(relay.errorString()));
        // The relay listens on another loopback address, and keys are looked up by host, so the
        // server's lines are renamed to it. The port in them stays, as the client also keeps the
        // server's port.
        writeOwnKnownHosts(m_server.knownHostsLines().replace("127.0.0.1", "127.0.0.2"));
        client->setHost(relay.host());
    }
    client->connectAndLogin();
    // Set after the login, so the short limit applies to the get alone. In the cancel row it is so
    // long that the cancel, not the timeout, must end the wait.
    client->setReplyTimeout(cancel ? 600000 : 1000);
    qint64 moved = 0;
    QList<qint64> stopped;
    connect(client.get(), &SftpClient::work, this, [&](TWorkMode, qint64 count) {
        moved = count;
        // Falling silent: the server's processes for this connection stop where they are, the
        // connection stays open.
        if (!closes && stopped.isEmpty() && count >= 1024 * 1024) {
            // Only the processes below the main sshd are stopped; the main one goes on. The
            // isEmpty() check above keeps later progress reports from searching and stopping
            // again.
            stopped = descendants(m_server.processId());
            for (const qint64 pid : stopped)
                ::kill(pid_t(pid), SIGSTOP);
        }
    });
    if (cancel) {
        // The user cancels once nothing has come for a while.
        client->setCancelCheck([&moved, seen = qint64(-1), quiet = 0]() mutable {
            // Counts checks in a row without progress. If `moved` stays at 1048576, the first
            // check that sees it notes the value and leaves `quiet` at 0, and the fifth after that
            // cancels. Any new bytes set it back to 0.
            quiet = moved == seen ? quiet + 1 : 0;
            seen = moved;
            return quiet >= 5;
        });
    }
    try {
        client->get("mittendrin.bin", m_local.filePath(QStringLiteral("mittendrin.bin")));
        QFAIL("the get ended as done");
    } catch (const AppError &e) {
        QVERIFY2(e.text().startsWith(error), qPrintable(e.text()));
    }
    // Stopped processes would otherwise stay behind, unable to notice that their connection has
    // ended.
    for (const qint64 pid : stopped)
        ::kill(pid_t(pid), SIGCONT);
    // Makes sure the silent rows really stopped something and did not fail for another reason.
    QVERIFY(closes || !stopped.isEmpty());
    QVERIFY(moved < size);
    // Unlike a cancel with a server that answers, all three cases end the connection, even the
    // cancel: a silent server never confirms that the transfer has stopped.
    QVERIFY(!client->connected());
    QFile::remove(big);
}

void TestSftpClient::hostNameIsLookedUp()
{
    // "localhost" may name ::1 first, where nothing listens: the next address is tried.
    auto client = makeClient();
    client->setHost(QStringLiteral("localhost"));
    // The key is looked up under the name that was set, not the address it leads to, so the lines
    // must carry "localhost".
    writeOwnKnownHosts(m_server.knownHostsLines().replace("127.0.0.1", "localhost"));
    client->connectAndLogin();
    QCOMPARE(int(client->hostKey().state), int(HostKeyInfo::Known));
    QVERIFY(!client->list().isEmpty());
}

void TestSftpClient::unreadableDirectory_data()
{
    QTest::addColumn<QString>("call");
    // The row's name picks the call below; all three ways of listing must report the same error.
    QTest::newRow("list") << QStringLiteral("list");
    QTest::newRow("listDir") << QStringLiteral("listDir");
    QTest::newRow("machineList") << QStringLiteral("machineList");
}

// A directory the user may not read (root's, mode 0700): the listing fails naming the directory
// and the reason, and the session goes on.
void TestSftpClient::unreadableDirectory()
{
    QFETCH(QString, call);
    const QString locked = m_server.filesDir() + QStringLiteral("/Gesperrt");
    QDir().mkpath(locked);
    // The directory is made by the test as root, while the client logs in as an ordinary user and
    // is kept out by owner and mode together.
    QVERIFY(::chown(QFile::encodeName(locked).constData(), 0, 0) == 0);
    QVERIFY(::chmod(QFile::encodeName(locked).constData(), 0700) == 0);
    auto client = makeClient();
    client->connectAndLogin();
    RemoteListing lines;
    // Called on the spot, it turns the outcome into a text: the error's message, or an empty
    // string if nothing was thrown, which then fails the comparison.
    const QString error = [&] {
        try {
            if (call == u"list") {
                // list() takes no directory, so this row enters it first. The expected error is
                // still the one for reading the directory, not for changing into it.
                client->changeDir("Gesperrt");
                lines = client->list();
            } else if (call == u"listDir") {
                lines = client->listDir("Gesperrt", true);
            } else {
                lines = client->machineList("Gesperrt");
            }
        } catch (const AppError &e) {
            return e.text();
        }
        return QString();
    }();
    // The path is absolute even where the call was given only "Gesperrt".
    QCOMPARE(error, QStringLiteral("Verzeichnis lesen ") + locked + QStringLiteral(": Zugriff verweigert"));
    QVERIFY(lines.isEmpty());
    QVERIFY(client->connected());
    QVERIFY(!client->machineList(textToRemoteName(m_server.filesDir())).isEmpty());
}

// The first half of the rename tells the time from the stat it makes; the times of several
// names come one after the other.
void TestSftpClient::sizeAndTimeBeforeRename()
{
    const QString path = m_server.filesDir() + QStringLiteral("/Zeit.part");
    makeFile(path, 7);
    // Has no fraction of a second, so it comes back through SFTP unchanged and can be compared
    // exactly.
    const QDateTime time(QDate(2020, 2, 3), QTime(4, 5, 6), Qt::UTC);
    {
        QFile file(path);
        // The block closes the file before the client asks for its time.
        QVERIFY(file.open(QIODevice::ReadWrite) && file.setFileTime(time, QFileDevice::FileModificationTime));
    }
    auto client = makeClient();
    client->connectAndLogin();
    QDateTime modified;
    QCOMPARE(client->sizeBeforeRename("Zeit.part", &modified), 7);
    QCOMPARE(modified, time);
    // The time is optional; without the pointer only the size is returned.
    QCOMPARE(client->sizeBeforeRename("Zeit.part"), 7);
    client->renameAfterSize("Zeit.part", "Zeit.txt", false);
    QVERIFY(QFileInfo::exists(m_server.filesDir() + QStringLiteral("/Zeit.txt")));
    // Given a valid value again, so the check below shows that a missing file clears it and does
    // not leave an old time standing.
    modified = time;
    QCOMPARE(client->sizeBeforeRename("fehlt", &modified), -1);
    QVERIFY(!modified.isValid());
    // One result per name and in the same order; a missing file gives an invalid time in its
    // place, so the later ones do not shift.
    QCOMPARE(client->modificationTimes({"Zeit.txt", "fehlt"}), (QList<QDateTime>{time, QDateTime()}));
    QFile::remove(m_server.filesDir() + QStringLiteral("/Zeit.txt"));
}

// Runs with a QCoreApplication, so no display is needed. The .moc file is included below because
// the Q_OBJECT class is defined in this .cpp and not in a header.
QTEST_GUILESS_MAIN(TestSftpClient)
#include "tst_sftpclient.moc"
