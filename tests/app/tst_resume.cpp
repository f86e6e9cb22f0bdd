// Connections lost during a job: the session logs in again once and goes on where it stopped,
// a transfer from the byte it had reached (REST), checked by size at the end; a second loss ends
// the job and leaves both sides as they were. Against vsftpd, pure-ftpd, ProFTPD and pyftpdlib
// behind a relay that cuts data connections or drops the whole session, and in the window
// against pyftpdlib, which also serves "Fortsetzen" of a partial local file.
#include "tst_session_fixture.h"

#include "session/remotesession.h"
#include "platform/error.h"
#include "platform/remote/remoteconnection.h"
#include "platform/ftp/ftpclient.h"
#include "platform/remote/trafficlogger.h"
#include "platform/ui/protocollog.h"

#include <QCheckBox>
#include <QDirIterator>
#include <QLabel>
#include <QMap>
#include <QtTest>

#include <sys/stat.h>

namespace {

constexpr qint64 kBig = 1000000;
constexpr qint64 kCut = 300000;

// The servers every loss is tried against.
constexpr const char *kServers[] = {"vsftpd", "pure-ftpd", "proftpd", "pyftpdlib"};

// The remote tree the walks work on, below the server's files directory.
QString treeDir(const QString &files)
{
    return files.endsWith(u'/') ? files + QStringLiteral("tree") : files + QStringLiteral("/tree");
}

QByteArray bigContent()
{
    QByteArray content(kBig, Qt::Uninitialized);
    for (qsizetype i = 0; i < content.size(); ++i)
        content[i] = char((i * 13 + i / 509) & 0xff);
    return content;
}

bool writeFile(const QString &path, const QByteArray &content)
{
    QDir().mkpath(QFileInfo(path).path());
    QFile file(path);
    return file.open(QIODevice::WriteOnly) && file.write(content) == content.size();
}

QByteArray readFile(const QString &path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// Every file below root by its relative path, with its content.
QMap<QString, QByteArray> treeOf(const QString &root)
{
    QMap<QString, QByteArray> result;
    QDirIterator it(root, QDir::Files, QDirIterator::Subdirectories);
    while (it.hasNext()) {
        const QString path = it.next();
        result.insert(QDir(root).relativeFilePath(path), readFile(path));
    }
    return result;
}

// Every file below root by its relative path, hidden ones too.
QStringList filesBelow(const QString &root)
{
    QStringList result;
    QDirIterator it(root, QDir::Files | QDir::Hidden, QDirIterator::Subdirectories);
    while (it.hasNext())
        result.append(QDir(root).relativeFilePath(it.next()));
    result.sort();
    return result;
}

// vsftpd serves only what everyone may read, and deletes only in directories its user may write.
void openToServer(const QString &root)
{
    ::chmod(QFile::encodeName(root).constData(), 0777);
    QDirIterator it(root, QDir::AllEntries | QDir::NoDotAndDotDot, QDirIterator::Subdirectories);
    while (it.hasNext()) {
        const QString path = it.next();
        ::chmod(QFile::encodeName(path).constData(), QFileInfo(path).isDir() ? 0777 : 0644);
    }
}

// The local side of a walk: every entry listed, directories first.
class Local : public LocalSide
{
public:
    QStringList entries(const QString &dir) override
    {
        QStringList result{QStringLiteral("[.]"), QStringLiteral("[..]")};
        for (const QString &name : QDir(dir).entryList(QDir::Dirs | QDir::NoDotAndDotDot, QDir::Name))
            result.append(u'[' + name + u']');
        result += QDir(dir).entryList(QDir::Files, QDir::Name);
        return result;
    }
    void entered(const QString &) override {}
    bool sent(const QString &, const LocalIdentity &) override { return false; }
    void received(const QString &) override {}
};

enum class Job { Download, Upload, UploadTree, CopyTree, DeleteTree };

// How the link breaks: a data connection cut after kCut bytes (the control connection stays),
// the whole session dropped at that cut, or the control connection dropped after a command.
enum class Loss { Data, Session, Command };

// The big file the job moves, and the command the loss falls on.
QString targetCommand(Job job)
{
    switch (job) {
    case Job::Download:
    case Job::CopyTree:
        return QStringLiteral("RETR big.bin");
    case Job::Upload:
    case Job::UploadTree:
        return QStringLiteral("STOR big.bin");
    case Job::DeleteTree:
        return QStringLiteral("DELE b.txt");
    }
    return QString();
}

bool uploads(Job job)
{
    return job == Job::Upload || job == Job::UploadTree;
}

// One of the servers behind the relay, as the jobs need it.
class Server
{
public:
    virtual ~Server() = default;
    virtual bool start() = 0;
    virtual QString errorString() const = 0;
    virtual QString host() const = 0;
    virtual quint16 port() const = 0;
    virtual QString user() const = 0;
    virtual QString password() const = 0;
    virtual FtpRelay *relay() const = 0;
    // The local directory behind remoteFilesDir().
    virtual QString filesDir() const = 0;
    virtual QString remoteFilesDir() const { return QStringLiteral("/"); }
    // The commands the server took, as far as it logs them (else empty).
    virtual QStringList commands() const { return {}; }
    // vsftpd's transfer log (VsftpdServer::transfers), else empty.
    virtual QStringList transfers() const { return {}; }
};

class Vsftpd : public Server
{
public:
    explicit Vsftpd(const RelayOptions &relay) : m_server([&relay] {
        VsftpdOptions options;
        options.relay = relay;
        options.log = true;
        return options;
    }()) {}
    bool start() override { return m_server.start(); }
    QString errorString() const override { return m_server.errorString(); }
    QString host() const override { return m_server.host(); }
    quint16 port() const override { return m_server.port(); }
    QString user() const override { return m_server.user(); }
    QString password() const override { return m_server.password(); }
    FtpRelay *relay() const override { return m_server.relay(); }
    QString filesDir() const override { return m_server.filesDir(); }
    QString remoteFilesDir() const override { return m_server.remoteFilesDir(); }
    QStringList commands() const override { return m_server.commands(); }
    QStringList transfers() const override { return m_server.transfers(); }

private:
    VsftpdServer m_server;
};

// pure-ftpd, ProFTPD and pyftpdlib serve their directory as "/".
template <typename S>
class Rooted : public Server
{
public:
    template <typename... Args>
    explicit Rooted(const RelayOptions &relay, Args &&...args) : m_server(std::forward<Args>(args)...)
    {
        m_server.setRelay(relay);
    }
    bool start() override { return m_server.start(); }
    QString errorString() const override { return m_server.errorString(); }
    QString host() const override { return m_server.host(); }
    quint16 port() const override { return m_server.port(); }
    QString user() const override { return m_server.user(); }
    QString password() const override { return m_server.password(); }
    FtpRelay *relay() const override { return m_server.relay(); }
    QString filesDir() const override
    {
        if constexpr (std::is_same_v<S, PyFtpServer>)
            return m_server.rootDir();
        else
            return m_server.filesDir();
    }
    QStringList commands() const override
    {
        if constexpr (std::is_same_v<S, PyFtpServer>)
            return m_server.commands();
        else
            return {};
    }

private:
    S m_server;
};

std::unique_ptr<Server> makeServer(const QString &kind, const RelayOptions &relay, const QString &pyRoot)
{
    if (kind == u"pure-ftpd")
        return std::make_unique<Rooted<PureFtpdServer>>(relay);
    if (kind == u"proftpd")
        return std::make_unique<Rooted<ProftpdServer>>(relay);
    if (kind == u"pyftpdlib")
        return std::make_unique<Rooted<PyFtpServer>>(relay, pyRoot);
    return std::make_unique<Vsftpd>(relay);
}

// A server behind the relay, a client logged in, and the session in the server's files
// directory knowing how it connected; the local directory and the server's files set up for
// the job.
class Site
{
public:
    Site(Job job, const RelayOptions &relay, const QString &kind = QStringLiteral("vsftpd"))
        : m_job(job)
        , server(makeServer(kind, relay, m_pyRoot.path()))
    {
    }

    bool start(QString *error)
    {
        if (!m_local.isValid() || !server->start()) {
            *error = server->errorString();
            return false;
        }
        const QByteArray big = bigContent();
        const QString files = server->filesDir();
        switch (m_job) {
        case Job::Download:
            writeFile(files + QStringLiteral("/big.bin"), big);
            break;
        case Job::Upload:
            writeFile(localDir() + QStringLiteral("/big.bin"), big);
            break;
        case Job::UploadTree:
            writeFile(localDir() + QStringLiteral("/tree/a.txt"), "a");
            writeFile(localDir() + QStringLiteral("/tree/big.bin"), big);
            writeFile(localDir() + QStringLiteral("/tree/sub/c.txt"), "c");
            break;
        case Job::CopyTree:
            writeFile(files + QStringLiteral("/tree/a.txt"), "a");
            writeFile(files + QStringLiteral("/tree/big.bin"), big);
            writeFile(files + QStringLiteral("/tree/sub/c.txt"), "c");
            break;
        case Job::DeleteTree:
            writeFile(files + QStringLiteral("/tree/a.txt"), "a");
            writeFile(files + QStringLiteral("/tree/b.txt"), "b");
            writeFile(files + QStringLiteral("/tree/c.txt"), "c");
            writeFile(files + QStringLiteral("/tree/sub/d.txt"), "d");
            break;
        }
        openToServer(files);

        client.setHost(server->host());
        client.setPort(server->port());
        client.setUsername(server->user());
        client.setPassword(server->password());
        client.setPassive(true);
        logger.setActive(true);
        logger.onLogItem = [this](QString &line) { traffic.append(line); };
        client.setIntercept(&logger);
        try {
            client.connectAndLogin();
        } catch (const AppError &e) {
            *error = e.text();
            return false;
        }
        session = std::make_unique<RemoteSession>(&client);
        session->setConnectionSettings(captureConnectionSettings(client, server->user(), server->password()));
        session->note = [this](const QString &text) { notes.append(text); };
        session->reconnected = [this](bool) { ++reconnects; };
        session->changeDir(server->remoteFilesDir().toUtf8());
        return true;
    }

    QString localDir() const { return m_local.path(); }
    // The local file a download job writes the big file to.
    QString localBig() const
    {
        return localDir() + (m_job == Job::CopyTree ? QStringLiteral("/tree/big.bin") : QStringLiteral("/big.bin"));
    }

    // The job, as the window starts it.
    void run()
    {
        session->beginJob();
        Local local;
        switch (m_job) {
        case Job::Download:
            session->download("big.bin", localDir() + QStringLiteral("/big.bin"));
            break;
        case Job::Upload:
            session->store(localDir() + QStringLiteral("/big.bin"), "big.bin");
            break;
        case Job::UploadTree:
            session->uploadTree(localDir() + QStringLiteral("/tree"), local);
            break;
        case Job::CopyTree:
            session->downloadTree(treeName(), localDir(), local);
            break;
        case Job::DeleteTree:
            session->deleteTree(treeName());
            break;
        }
    }

    // What the job is to leave: the tree on the side it goes to, as it is on the other.
    QMap<QString, QByteArray> source() const
    {
        if (m_job == Job::UploadTree)
            return treeOf(localDir() + QStringLiteral("/tree"));
        return uploads(m_job) ? treeOf(localDir()) : treeOf(server->filesDir());
    }
    QMap<QString, QByteArray> target() const
    {
        return uploads(m_job) ? treeOf(server->filesDir()) : treeOf(localDir());
    }

    // The commands the server took; for a server that does not log them, the ones the client
    // sent (each one with its command word in capitals).
    QStringList commands() const
    {
        const QStringList logged = server->commands();
        if (!logged.isEmpty())
            return logged;
        QStringList sent;
        for (const QString &line : traffic) {
            if (!line.startsWith(QLatin1String("Gesendet: ")))
                continue;
            for (QString command : line.mid(10).split(QStringLiteral("<EOL>"), Qt::SkipEmptyParts)) {
                const qsizetype blank = command.indexOf(u' ');
                const qsizetype end = blank < 0 ? command.size() : blank;
                sent.append(command.left(end).toUpper() + command.mid(end));
            }
        }
        return sent;
    }

private:
    Job m_job;
    QTemporaryDir m_pyRoot; // pyftpdlib's "/"

public:
    std::unique_ptr<Server> server;
    TrafficLogger logger;
    QStringList traffic; // what went over the control connection, for a failure's message
    FtpClient client;
    std::unique_ptr<RemoteSession> session;
    QStringList notes;
    int reconnects = 0;

private:
    // The bytes of the directory "tree" as the list shows it; none when it is not shown.
    QByteArray treeName() const
    {
        const ListedEntry *tree = session->entries().directory(QStringLiteral("tree"));
        return tree ? tree->bytes() : QByteArray();
    }

    QTemporaryDir m_local;
};

// Where a loss falls: the job run once without one tells which data connection carries the big
// file (its PASV, counted from the first) and which command line is the job's target.
struct Aim
{
    int dataConnection = 0;
    int commands = 0;
    QStringList sent; // the commands of the run without a loss
};

bool aimAt(Job job, const QString &kind, Aim *aim, QString *error)
{
    Site dry(job, RelayOptions{}, kind);
    if (!dry.start(error))
        return false;
    try {
        dry.run();
    } catch (const AppError &e) {
        *error = QStringLiteral("the job failed without a loss: ") + e.text();
        return false;
    }
    const QStringList commands = dry.commands();
    const qsizetype at = commands.indexOf(targetCommand(job));
    if (at < 0) {
        *error = QStringLiteral("no %1 in %2").arg(targetCommand(job), commands.join(u", "));
        return false;
    }
    aim->dataConnection = int(commands.mid(0, at).count(QStringLiteral("PASV")));
    aim->commands = int(at + 1);
    aim->sent = commands;
    return true;
}

RelayCut cutFor(Job job, Loss loss, const Aim &aim, int connection)
{
    if (loss == Loss::Command)
        return RelayCut{false, false, aim.commands, connection, true, false};
    return RelayCut{true, uploads(job), kCut, connection, false, loss == Loss::Session};
}

// The bytes vsftpd moved for its last transfer of big.bin, -1 when none.
qint64 lastTransferOfBig(const QStringList &transfers)
{
    for (qsizetype i = transfers.size() - 1; i >= 0; --i) {
        const QStringList fields = transfers.at(i).split(u' ');
        if (fields.size() == 4 && fields.at(2).endsWith(QLatin1String("/big.bin")))
            return fields.at(3).toLongLong();
    }
    return -1;
}

// Every job with the loss it is tried with, on every server; `deletion` names the delete's row.
void lossRows(const char *deletion)
{
    QTest::addColumn<QString>("server");
    QTest::addColumn<Job>("job");
    QTest::addColumn<Loss>("loss");
    for (const char *server : kServers) {
        const auto row = [server](const char *name) -> QTestData & {
            return QTest::addRow("%s: %s", server, name) << QString::fromLatin1(server);
        };
        row("download, data cut") << Job::Download << Loss::Data;
        row("download, session dropped") << Job::Download << Loss::Session;
        row("upload, data cut") << Job::Upload << Loss::Data;
        row("upload, session dropped") << Job::Upload << Loss::Session;
        row("Upload Dir, session dropped") << Job::UploadTree << Loss::Session;
        row("alles kopieren, session dropped") << Job::CopyTree << Loss::Session;
        row(deletion) << Job::DeleteTree << Loss::Command;
    }
}

} // namespace

class TestResume : public QObject
{
    Q_OBJECT
private slots:
    void lostOnceGoesOn_data();
    void lostOnceGoesOn();
    void lostTwiceEndsTheJob_data();
    void lostTwiceEndsTheJob();
    void changedFileStartsOver();
    void lostBeforeStoreStartsOver_data();
    void lostBeforeStoreStartsOver();
    void replacedFileOutlivesLosses_data();
    void replacedFileOutlivesLosses();
    void continueByHand_data();
    void continueByHand();
    void windowShowsTheSessionAgain_data();
    void windowShowsTheSessionAgain();

private:
    SessionFixture f;
};

void TestResume::lostOnceGoesOn_data()
{
    lossRows("alles löschen, dropped after a DELE");
}

void TestResume::lostOnceGoesOn()
{
    QFETCH(QString, server);
    QFETCH(Job, job);
    QFETCH(Loss, loss);
    Aim aim;
    QString error;
    if (!aimAt(job, server, &aim, &error)) {
        if (error.contains(QLatin1String("needs root")))
            QSKIP(qPrintable(error));
        QFAIL(qPrintable(error));
    }
    Site site(job, RelayOptions{0, 0, {cutFor(job, loss, aim, loss == Loss::Command ? 1 : aim.dataConnection)}}, server);
    if (!site.start(&error))
        QSKIP(qPrintable(error));
    const QMap<QString, QByteArray> before = site.source();

    try {
        site.run();
    } catch (const AppError &e) {
        QFAIL(qPrintable(e.text() + u'\n' + site.notes.join(u'\n') + u'\n' + site.traffic.join(u'\n')));
    }

    const QString relogin = QStringLiteral("Verbindung verloren, neu angemeldet; ");
    QCOMPARE(site.reconnects, 1);
    QVERIFY(site.client.connected());
    QVERIFY(!site.server->relay()->cutsDone().isEmpty());
    if (job == Job::DeleteTree) {
        QCOMPARE(site.notes, QStringList{relogin + QStringLiteral("es geht in %1 weiter.").arg(treeDir(site.server->remoteFilesDir()))});
        QVERIFY(!QFileInfo::exists(site.server->filesDir() + QStringLiteral("/tree")));
        return;
    }
    QCOMPARE(site.target().keys(), before.keys());
    QVERIFY(site.target() == before);
    // The rest went with REST, and only the rest went: a download from what it had received,
    // an upload from what the server had written when it was asked (the cut's bytes at most:
    // a server whose session was dropped may still be writing them).
    const QStringList rest = site.commands().filter(QRegularExpression(QStringLiteral("^REST ")));
    QVERIFY2(rest.size() == 1, qPrintable(site.notes.join(u'\n') + u'\n' + site.traffic.join(u'\n')));
    const qint64 from = rest.first().mid(5).toLongLong();
    QVERIFY2(from > 0 && from <= kCut, qPrintable(rest.first()));
    if (!uploads(job) || loss == Loss::Data)
        QCOMPARE(from, kCut);
    QCOMPARE(site.notes, QStringList{relogin + QStringLiteral("big.bin wird ab Byte %1 fortgesetzt.").arg(from)});
    if (server == u"vsftpd")
        QTRY_COMPARE(lastTransferOfBig(site.server->transfers()), kBig - from);
}

void TestResume::lostTwiceEndsTheJob_data()
{
    lossRows("alles löschen, dropped after a DELE and at the new login");
}

void TestResume::lostTwiceEndsTheJob()
{
    QFETCH(QString, server);
    QFETCH(Job, job);
    QFETCH(Loss, loss);
    Aim aim;
    QString error;
    if (!aimAt(job, server, &aim, &error)) {
        if (error.contains(QLatin1String("needs root")))
            QSKIP(qPrintable(error));
        QFAIL(qPrintable(error));
    }
    // Every transfer of the big file is cut (the listings and small files are shorter than the
    // cut); the delete's second connection is dropped right after its login's first command.
    RelayOptions relay{0, 0, {cutFor(job, loss, aim, 0)}};
    if (loss == Loss::Command)
        relay.cuts = {cutFor(job, loss, aim, 1), RelayCut{false, false, 1, 2, true, false}};
    Site site(job, relay, server);
    if (!site.start(&error))
        QSKIP(qPrintable(error));
    const QMap<QString, QByteArray> source = site.source();
    const QMap<QString, QByteArray> target = site.target();

    QString text;
    try {
        site.run();
    } catch (const ConnectionLostError &e) {
        text = e.text();
    }
    QVERIFY(!text.isEmpty());
    QCOMPARE(site.notes.size(), 1);
    if (job == Job::DeleteTree) {
        QVERIFY2(site.notes.first().startsWith(QStringLiteral("Verbindung verloren; neue Anmeldung fehlgeschlagen: ")),
                 qPrintable(site.notes.first()));
        // What was not deleted is as it was.
        const QMap<QString, QByteArray> left = treeOf(site.server->filesDir());
        QVERIFY(!left.isEmpty());
        for (auto it = left.cbegin(); it != left.cend(); ++it)
            QCOMPARE(it.value(), source.value(it.key()));
        return;
    }
    if (!uploads(job) || loss == Loss::Data) {
        const QString lost = uploads(job) ? QStringLiteral("Die Datei big.bin hat auf dem Server 600000 Bytes, gesendet wurden 1000000 Bytes.")
                                          : QStringLiteral("Die Datei big.bin kam mit 600000 Bytes an, der Server hatte 1000000 Bytes angekündigt.");
        if (loss == Loss::Data)
            QCOMPARE(text, lost);
    }
    // The side it came from is untouched; the side it went to holds the first bytes and no more.
    QVERIFY(site.source() == source);
    const QMap<QString, QByteArray> now = site.target();
    for (auto it = now.cbegin(); it != now.cend(); ++it) {
        const QByteArray whole = source.value(it.key());
        if (target.contains(it.key()))
            QCOMPARE(it.value(), target.value(it.key()));
        else
            QVERIFY2(it.value().size() <= whole.size() && whole.startsWith(it.value()), qPrintable(it.key()));
    }
    const QString big = (job == Job::UploadTree || job == Job::Upload || job == Job::Download) ? QStringLiteral("big.bin")
                                                                                                : QStringLiteral("tree/big.bin");
    // With the session dropped, what the server keeps is the server's affair: pure-ftpd on a
    // busy machine has been seen to leave an empty file once the second session is gone. It is
    // never more than was sent, and (above) never other bytes than the file's first ones.
    if (loss == Loss::Data)
        QCOMPARE(now.value(big).size(), 2 * kCut);
    else
        QVERIFY(now.value(big).size() <= 2 * kCut);
}

// The local file changes while the session logs in again: the upload starts over, with the file
// as it is now.
void TestResume::changedFileStartsOver()
{
    Aim aim;
    QString error;
    if (!aimAt(Job::Upload, QStringLiteral("vsftpd"), &aim, &error)) {
        if (error.startsWith(QLatin1String("vsftpd needs root")))
            QSKIP(qPrintable(error));
        QFAIL(qPrintable(error));
    }
    Site site(Job::Upload, RelayOptions{0, 0, {cutFor(Job::Upload, Loss::Session, aim, aim.dataConnection)}});
    if (!site.start(&error))
        QSKIP(qPrintable(error));
    const QString path = site.localDir() + QStringLiteral("/big.bin");
    const QByteArray changed = bigContent() + "und mehr";
    site.session->reconnected = [&](bool) { writeFile(path, changed); };

    try {
        site.run();
    } catch (const AppError &e) {
        QFAIL(qPrintable(e.text() + u'\n' + site.notes.join(u'\n')));
    }

    QCOMPARE(site.notes, QStringList{QStringLiteral("Verbindung verloren, neu angemeldet; big.bin wird von vorn übertragen.")});
    QVERIFY(readFile(site.server->filesDir() + QStringLiteral("/big.bin")) == changed);
    QVERIFY(site.commands().filter(QRegularExpression(QStringLiteral("^REST "))).isEmpty());
}

// The connection is lost before the server took the upload's STOR (right after TYPE I, or after
// PASV): the server still holds the file that was there before, an older one, shorter than the
// new one or as long. None of its bytes are this upload's, so the upload goes up again from its
// first byte, never on from the old file's end; the server's file is then the local one.
void TestResume::lostBeforeStoreStartsOver_data()
{
    QTest::addColumn<QString>("server");
    QTest::addColumn<QString>("lostAfter");
    QTest::addColumn<qint64>("oldSize");
    for (const char *server : kServers) {
        for (const char *command : {"TYPE I", "PASV"}) {
            QTest::addRow("%s: after %s, old file shorter", server, command)
                << QString::fromLatin1(server) << QString::fromLatin1(command) << kCut;
            QTest::addRow("%s: after %s, old file as long", server, command)
                << QString::fromLatin1(server) << QString::fromLatin1(command) << kBig;
        }
    }
}

void TestResume::lostBeforeStoreStartsOver()
{
    QFETCH(QString, server);
    QFETCH(QString, lostAfter);
    QFETCH(qint64, oldSize);
    Aim aim;
    QString error;
    if (!aimAt(Job::Upload, server, &aim, &error)) {
        if (error.contains(QLatin1String("needs root")))
            QSKIP(qPrintable(error));
        QFAIL(qPrintable(error));
    }
    const qsizetype store = aim.sent.indexOf(targetCommand(Job::Upload));
    const qsizetype at = aim.sent.lastIndexOf(lostAfter, store);
    QVERIFY2(at >= 0, qPrintable(aim.sent.join(u", ")));
    Site site(Job::Upload, RelayOptions{0, 0, {RelayCut{false, false, at + 1, 1, true, false}}}, server);
    if (!site.start(&error))
        QSKIP(qPrintable(error));
    const QString theirs = site.server->filesDir() + QStringLiteral("/big.bin");
    QByteArray old(oldSize, 'o');
    QVERIFY(writeFile(theirs, old));
    ::chmod(QFile::encodeName(theirs).constData(), 0666);

    try {
        site.run();
    } catch (const AppError &e) {
        QFAIL(qPrintable(e.text() + u'\n' + site.notes.join(u'\n') + u'\n' + site.traffic.join(u'\n')));
    }

    QCOMPARE(site.server->relay()->cutsDone().size(), 1);
    QCOMPARE(site.reconnects, 1);
    QVERIFY(readFile(theirs) == bigContent());
    QCOMPARE(site.notes, QStringList{QStringLiteral("Verbindung verloren, neu angemeldet; big.bin wird von vorn übertragen.")});
    QVERIFY2(site.commands().filter(QRegularExpression(QStringLiteral("^REST "))).isEmpty(),
             qPrintable(site.commands().join(u", ")));
}

// A download over an existing local file: the old file stays as it was while the job takes a
// loss up (the rest goes with REST into the same temporary file) and after a second loss ends
// it; no temporary file stays behind.
void TestResume::replacedFileOutlivesLosses_data()
{
    QTest::addColumn<QString>("server");
    QTest::addColumn<Job>("job");
    QTest::addColumn<bool>("twice");
    for (const char *server : kServers) {
        for (const bool twice : {false, true}) {
            const char *losses = twice ? "lost twice" : "lost once";
            QTest::addRow("%s: download, %s", server, losses) << QString::fromLatin1(server) << Job::Download << twice;
            QTest::addRow("%s: alles kopieren, %s", server, losses) << QString::fromLatin1(server) << Job::CopyTree << twice;
        }
    }
}

void TestResume::replacedFileOutlivesLosses()
{
    QFETCH(QString, server);
    QFETCH(Job, job);
    QFETCH(bool, twice);
    Aim aim;
    QString error;
    if (!aimAt(job, server, &aim, &error)) {
        if (error.contains(QLatin1String("needs root")))
            QSKIP(qPrintable(error));
        QFAIL(qPrintable(error));
    }
    // Once: the big file's data connection is cut; twice: every one of them.
    Site site(job, RelayOptions{0, 0, {cutFor(job, Loss::Data, aim, twice ? 0 : aim.dataConnection)}}, server);
    if (!site.start(&error))
        QSKIP(qPrintable(error));
    const QByteArray old = "die alte Datei, die bleibt, bis die neue ganz da ist";
    QVERIFY(writeFile(site.localBig(), old));
    QByteArray atReconnect;
    site.session->reconnected = [&](bool) {
        ++site.reconnects;
        atReconnect = readFile(site.localBig());
    };

    QString text;
    try {
        site.run();
    } catch (const ConnectionLostError &e) {
        text = e.text();
    } catch (const AppError &e) {
        QFAIL(qPrintable(e.text()));
    }

    QCOMPARE(site.reconnects, 1);
    QVERIFY(atReconnect == old);
    const QStringList hidden = filesBelow(site.localDir()).filter(QRegularExpression(QStringLiteral("(^|/)\\.")));
    QVERIFY2(hidden.isEmpty(), qPrintable(hidden.join(u' ')));
    if (twice) {
        QCOMPARE(text, QStringLiteral("Die Datei big.bin kam mit 600000 Bytes an, der Server hatte 1000000 Bytes angekündigt."));
        QVERIFY(readFile(site.localBig()) == old);
        return;
    }
    QVERIFY2(text.isEmpty(), qPrintable(text));
    QVERIFY(readFile(site.localBig()) == bigContent());
    QCOMPARE(site.commands().filter(QRegularExpression(QStringLiteral("^REST "))), QStringList{QStringLiteral("REST %1").arg(kCut)});
    QCOMPARE(site.notes, QStringList{QStringLiteral("Verbindung verloren, neu angemeldet; big.bin wird ab Byte %1 fortgesetzt.").arg(kCut)});
}

// A partial local file: "Fortsetzen" goes on from its end, "Ersetzen" downloads it whole,
// "Abbrechen" sends nothing after SIZE.
void TestResume::continueByHand_data()
{
    QTest::addColumn<int>("choice");
    QTest::addColumn<QStringList>("wire");
    QTest::addColumn<bool>("whole");
    QTest::newRow("Fortsetzen") << 0 << QStringList{"TYPE I", "SIZE big.bin", "REST 300000", "RETR big.bin"} << true;
    QTest::newRow("Ersetzen") << 1 << QStringList{"TYPE I", "SIZE big.bin", "RETR big.bin"} << true;
    QTest::newRow("Abbrechen") << 2 << QStringList{"TYPE I", "SIZE big.bin"} << false;
}

void TestResume::continueByHand()
{
    QFETCH(int, choice);
    QFETCH(QStringList, wire);
    QFETCH(bool, whole);
    QString error;
    if (!f.setUp(&error))
        QSKIP(qPrintable(error));
    const QByteArray content = bigContent();
    // The first bytes right, the rest unlike the server's: only a resumed download keeps them.
    QByteArray partial = content.left(kCut);
    QVERIFY(SessionFixture::writeFile(f.sitePath(QStringLiteral("big.bin")), content));
    QVERIFY(SessionFixture::writeFile(f.workDir() + QStringLiteral("/big.bin"), partial));
    TForm1 &form = f.createForm();
    QVERIFY(f.connect());
    f.server->clearCommands();
    f.answers->choices = {choice};

    QVERIFY(f.select(QStringLiteral("big.bin")));
    form.Button3->click();

    QVERIFY(f.answers->errors().isEmpty());
    QCOMPARE(f.answers->calls.size(), 1);
    const DialogCall &call = f.answers->calls.first();
    QCOMPARE(call.kind, DialogCall::Choice);
    QCOMPARE(call.buttons, QStringList({"Fortsetzen", "Ersetzen", "Abbrechen"}));
    QVERIFY2(call.text.contains(QStringLiteral("300000 von 1000000 Bytes")), qPrintable(call.text));
    QCOMPARE(f.wire(), wire);
    QVERIFY(readFile(f.workDir() + QStringLiteral("/big.bin")) == (whole ? content : partial));
    QVERIFY(form.CommandsEnabled());
    f.tearDown();
}

// pyftpdlib closes the control connection instead of answering RETR: the window's session logs
// in again, shows itself connected and says so in the protocol log; a second close ends the
// download with the error.
void TestResume::windowShowsTheSessionAgain_data()
{
    QTest::addColumn<int>("drops");
    QTest::newRow("once") << 1;
    QTest::newRow("twice") << 2;
}

void TestResume::windowShowsTheSessionAgain()
{
    QFETCH(int, drops);
    QString error;
    if (!f.setUp(&error))
        QSKIP(qPrintable(error));
    const QByteArray content = bigContent();
    QVERIFY(SessionFixture::writeFile(f.sitePath(QStringLiteral("big.bin")), content));
    TForm1 &form = f.createForm();
    form.CheckBox3->setChecked(true);
    QVERIFY(f.connect());
    f.server->dropConnection(QStringLiteral("RETR"), QStringLiteral("big.bin"), drops);
    f.server->clearCommands();

    QVERIFY(f.select(QStringLiteral("big.bin")));
    form.Button3->click();

    const QString note = QStringLiteral("Verbindung verloren, neu angemeldet; big.bin wird von vorn übertragen.");
    QVERIFY2(form.ListBox1->lines().contains(note), qPrintable(form.ListBox1->lines().join(u'\n')));
    QVERIFY(form.CommandsEnabled());
    if (drops == 1) {
        QVERIFY(f.answers->errors().isEmpty());
        QVERIFY(readFile(f.workDir() + QStringLiteral("/big.bin")) == content);
        QVERIFY(form.Connected());
        QCOMPARE(form.EncryptionLabel->text(), QStringLiteral("unverschlüsselt"));
        QCOMPARE(form.Button9->text(), QStringLiteral("Trennen"));
        QCOMPARE(f.wire().count(QStringLiteral("USER tester")), 1);
    } else {
        QCOMPARE(f.answers->errors().size(), 1);
        QVERIFY(!form.Connected());
        QVERIFY(form.EncryptionLabel->text().isEmpty());
    }
    f.tearDown();
}

QUARN_SESSION_TEST_MAIN(TestResume)
#include "tst_resume.moc"
