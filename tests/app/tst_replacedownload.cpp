// A download that replaces a local file, in the window against pyftpdlib: the old file stays
// whole until the new one is complete, also when the disk fills up on the way (a small tmpfs as
// the local directory), and no temporary file is left behind.
#include "tst_session_fixture.h"
#include "tests/fixtures/treefiles.h"

#include <QAction>
#include <QListWidget>
#include <QtTest>

#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

QByteArray content(qint64 size, int seed)
{
    QByteArray bytes(size, Qt::Uninitialized);
    for (qsizetype i = 0; i < bytes.size(); ++i)
        bytes[i] = char((i * seed + i / 499) & 0xff);
    return bytes;
}

enum class Command { Download, CopyTree };

} // namespace

class TestReplaceDownload : public QObject
{
    Q_OBJECT
private slots:
    void init();
    void cleanup();
    void fullDiskKeepsTheOldFile_data();
    void fullDiskKeepsTheOldFile();
    void oldFileStaysWholeUntilTheNewOneIsIn_data();
    void oldFileStaysWholeUntilTheNewOneIsIn();

private:
    // Mounts a tmpfs of `bytes` over the local directory; false with the reason when it cannot.
    bool mountSmallDisk(qint64 bytes, QString *why);
    // The remote file and the local file it replaces, where the command puts it.
    QString remoteFile(Command command) const;
    QString localFile(Command command) const;
    // Runs the command on the remote file, as the user starts it.
    void run(Command command);

    SessionFixture f;
    bool m_mounted = false;
};

void TestReplaceDownload::init()
{
    QString error;
    if (!f.setUp(&error))
        QSKIP(qPrintable(error));
}

void TestReplaceDownload::cleanup()
{
    f.form.reset();
    QDir::setCurrent(QDir::tempPath());
    if (m_mounted)
        ::umount2(QFile::encodeName(f.workDir()).constData(), MNT_DETACH);
    m_mounted = false;
    f.tearDown();
}

bool TestReplaceDownload::mountSmallDisk(qint64 bytes, QString *why)
{
    if (::geteuid() != 0) {
        *why = QStringLiteral("mounting a small tmpfs as the local directory needs root");
        return false;
    }
    const QByteArray options = "size=" + QByteArray::number(bytes);
    if (::mount("tmpfs", QFile::encodeName(f.workDir()).constData(), "tmpfs", 0, options.constData()) != 0) {
        *why = QStringLiteral("mount tmpfs: ") + QString::fromLocal8Bit(::strerror(errno));
        return false;
    }
    m_mounted = true;
    // The process's directory is the one under the mount until it is entered again.
    QDir::setCurrent(f.workDir());
    return true;
}

QString TestReplaceDownload::remoteFile(Command command) const
{
    return command == Command::Download ? f.sitePath(QStringLiteral("big.bin")) : f.sitePath(QStringLiteral("tree/big.bin"));
}

QString TestReplaceDownload::localFile(Command command) const
{
    return f.workDir() + (command == Command::Download ? QStringLiteral("/big.bin") : QStringLiteral("/tree/big.bin"));
}

void TestReplaceDownload::run(Command command)
{
    TForm1 &form = *f.form;
    if (command == Command::Download) {
        // The local file is shorter: the window asks, and the user replaces it.
        f.answers->choices = {1};
        QVERIFY(f.select(QStringLiteral("big.bin")));
        form.Button3->click();
        QCOMPARE(f.answers->calls.first().buttons, QStringList({"Fortsetzen", "Ersetzen", "Abbrechen"}));
    } else {
        QVERIFY(f.select(QStringLiteral("[tree]")));
        form.alleskopieren2->trigger();
    }
}

void TestReplaceDownload::fullDiskKeepsTheOldFile_data()
{
    QTest::addColumn<Command>("command");
    QTest::newRow("Download, Ersetzen") << Command::Download;
    QTest::newRow("alles kopieren") << Command::CopyTree;
}

void TestReplaceDownload::fullDiskKeepsTheOldFile()
{
    QFETCH(Command, command);
    QString why;
    if (!mountSmallDisk(1 << 20, &why))
        QSKIP(qPrintable(why));
    const QByteArray old = content(100 * 1024, 7);
    const QByteArray served = content(3 << 20, 13);
    QVERIFY(QDir().mkpath(QFileInfo(remoteFile(command)).path()));
    QVERIFY(QDir().mkpath(QFileInfo(localFile(command)).path()));
    QVERIFY(SessionFixture::writeFile(remoteFile(command), served));
    QVERIFY(SessionFixture::writeFile(localFile(command), old));
    const QMap<QString, QByteArray> before = treeOf(f.workDir());
    TForm1 &form = f.createForm();
    QVERIFY(f.connect());
    form.ChangeLocalDir(f.workDir());

    run(command);

    const QStringList errors = f.answers->errors();
    QCOMPARE(errors.size(), 1);
    QVERIFY2(errors.first().startsWith(QStringLiteral("Datei %1 kann nicht geschrieben werden").arg(localFile(command))),
             qPrintable(errors.first()));
    // The old file byte for byte, and nothing beside it.
    QCOMPARE(treeOf(f.workDir()), before);
    QCOMPARE(form.statusText(), QStringLiteral("Übertragung fehlgeschlagen."));
    QVERIFY(form.CommandsEnabled());
}

void TestReplaceDownload::oldFileStaysWholeUntilTheNewOneIsIn_data()
{
    QTest::addColumn<Command>("command");
    QTest::addColumn<qint64>("oldSize");
    QTest::newRow("Download, Ersetzen") << Command::Download << qint64(1000);
    QTest::newRow("Download, longer file") << Command::Download << qint64(3 << 20);
    QTest::newRow("alles kopieren") << Command::CopyTree << qint64(1000);
}

void TestReplaceDownload::oldFileStaysWholeUntilTheNewOneIsIn()
{
    QFETCH(Command, command);
    QFETCH(qint64, oldSize);
    const QByteArray old = content(oldSize, 7);
    const QByteArray served = content(2 << 20, 13);
    QVERIFY(QDir().mkpath(QFileInfo(remoteFile(command)).path()));
    QVERIFY(QDir().mkpath(QFileInfo(localFile(command)).path()));
    QVERIFY(SessionFixture::writeFile(remoteFile(command), served));
    QVERIFY(SessionFixture::writeFile(localFile(command), old));
    QCOMPARE(::chmod(QFile::encodeName(localFile(command)).constData(), 0640), 0);
    const QStringList before = treeOf(f.workDir()).keys();
    TForm1 &form = f.createForm();
    QVERIFY(f.connect());
    form.ChangeLocalDir(f.workDir());
    // What the local file holds while the new one comes in, read at a block of the transfer on
    // the session's thread.
    QByteArray meanwhile;
    bool seen = false;
    const QMetaObject::Connection hook = QObject::connect(
        form.IdFTP1(), &RemoteClient::work, form.IdFTP1(),
        [&](TWorkMode mode, qint64 count) {
            if (seen || mode != wmRead || count < (1 << 20))
                return;
            seen = true;
            meanwhile = readFile(localFile(command));
        },
        Qt::DirectConnection);

    if (oldSize < served.size()) {
        run(command);
    } else {
        QVERIFY(f.select(QStringLiteral("big.bin")));
        form.Button3->click();
        QVERIFY(f.answers->calls.isEmpty());
    }
    QObject::disconnect(hook);

    QVERIFY2(f.answers->errors().isEmpty(), qPrintable(f.answers->errors().join(u'\n')));
    QVERIFY(seen);
    QVERIFY(meanwhile == old);
    QVERIFY(readFile(localFile(command)) == served);
    // It takes the old file's place with the old file's permissions.
    struct stat now;
    QCOMPARE(::stat(QFile::encodeName(localFile(command)).constData(), &now), 0);
    QCOMPARE(now.st_mode & 0777, mode_t(0640));
    QCOMPARE(treeOf(f.workDir()).keys(), before);
    QCOMPARE(form.statusText(), QStringLiteral("Transfer complete."));
}

QUARN_SESSION_TEST_MAIN(TestReplaceDownload)
#include "tst_replacedownload.moc"
