// Where Quarn.ini, Quarn.dat and Hilfe.txt live: beside a program that runs from a folder of the
// user's own, in the user's configuration directory for an installed one, with the shipped help
// text copied there once and a user's edited copy never replaced.

#include "platform/settings/inifile.h"
#include "platform/settings/programdir.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QtTest>

#include <memory>
#include <sys/mount.h>
#include <unistd.h>

namespace {

const QByteArray kShippedHelp = "Quarn Hilfe\r\nmitgeliefert\r\n";

QByteArray contents(const QString &path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray("(fehlt)");
}

bool writeFile(const QString &path, const QByteArray &bytes)
{
    QFile file(path);
    return file.open(QIODevice::WriteOnly | QIODevice::Truncate) && file.write(bytes) == bytes.size();
}

// Makes a directory one this process cannot write to while the guard lives: no write permission,
// and, since root may write anything, an empty read-only file system over it when the tests run
// as root.
class ReadOnlyDir
{
public:
    explicit ReadOnlyDir(const QString &path) : m_path(QFile::encodeName(path))
    {
        if (::geteuid() == 0)
            m_mounted = ::mount("tmpfs", m_path.constData(), "tmpfs", MS_RDONLY, nullptr) == 0;
        else
            QFile::setPermissions(path, QFile::ReadOwner | QFile::ExeOwner);
    }
    ~ReadOnlyDir()
    {
        if (m_mounted)
            ::umount2(m_path.constData(), MNT_DETACH);
        else
            QFile::setPermissions(QFile::decodeName(m_path), QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    }
    ReadOnlyDir(const ReadOnlyDir &) = delete;
    ReadOnlyDir &operator=(const ReadOnlyDir &) = delete;

    bool isReadOnly() const { return m_mounted || ::geteuid() != 0; }

private:
    QByteArray m_path;
    bool m_mounted = false;
};

} // namespace

class TestFileLocation : public QObject
{
    Q_OBJECT

private slots:
    void init();
    void cleanup();
    void location_data();
    void location();
    void editedHelpTextIsKept();

private:
    // A prefix as an installation lays it out: bin/ for the program, share/quarn/ for its data.
    QString bin() const { return m_dir->filePath(QStringLiteral("prefix/bin")); }
    QString shippedHelp() const { return m_dir->filePath(QStringLiteral("prefix/share/quarn/Hilfe.txt")); }
    QString configDir() const { return m_dir->filePath(QStringLiteral("config/Quarn")); }

    std::unique_ptr<QTemporaryDir> m_dir;
};

void TestFileLocation::init()
{
    m_dir = std::make_unique<QTemporaryDir>();
    QVERIFY(m_dir->isValid());
    QVERIFY(QDir().mkpath(bin()));
    // The user's configuration directory: ~/.config, here a temporary one.
    qputenv("XDG_CONFIG_HOME", QFile::encodeName(m_dir->filePath(QStringLiteral("config"))));
}

void TestFileLocation::cleanup()
{
    m_dir.reset();
}

void TestFileLocation::location_data()
{
    QTest::addColumn<QString>("layout");
    QTest::addColumn<bool>("inConfigDir");

    // A build directory or an unpacked folder: everything beside the program, as ever.
    QTest::newRow("own folder") << "folder" << false;
    // Installed under /usr or /usr/local: the program cannot write beside itself.
    QTest::newRow("read-only program directory") << "read-only" << true;
    // Installed into a prefix the user may write to (~/.local): bin/ is not Quarn's own folder.
    QTest::newRow("installed into a writable prefix") << "prefix" << true;
}

void TestFileLocation::location()
{
    QFETCH(QString, layout);
    QFETCH(bool, inConfigDir);

    // The shipped help text: beside the program in a folder, under share/quarn when installed.
    if (layout == QLatin1String("folder")) {
        QVERIFY(writeFile(bin() + QStringLiteral("/Hilfe.txt"), kShippedHelp));
    } else {
        QVERIFY(QDir().mkpath(QFileInfo(shippedHelp()).absolutePath()));
        QVERIFY(writeFile(shippedHelp(), kShippedHelp));
    }
    std::unique_ptr<ReadOnlyDir> readOnly;
    if (layout == QLatin1String("read-only")) {
        readOnly = std::make_unique<ReadOnlyDir>(bin());
        if (!readOnly->isReadOnly())
            QSKIP("no read-only file system can be mounted here");
    }

    setProgramDirForTests(bin());
    prepareFilesDir();
    IniFile::settings().writeString(QStringLiteral("HOSTS"), QStringLiteral("Probe"), QStringLiteral("example.org"));

    const QString expectedDir = inConfigDir ? configDir() : bin();
    for (const char *name : {"Quarn.ini", "Quarn.dat", "Hilfe.txt"})
        QCOMPARE(programFile(QString::fromLatin1(name)), expectedDir + QLatin1Char('/') + QLatin1String(name));
    QVERIFY(QFile::exists(expectedDir + QStringLiteral("/Quarn.ini")));
    QCOMPARE(contents(expectedDir + QStringLiteral("/Hilfe.txt")), kShippedHelp);
    if (inConfigDir) {
        QVERIFY(!QFile::exists(bin() + QStringLiteral("/Quarn.ini")));
        // The user's own copy, which the help viewer may write.
        QVERIFY(QFileInfo(configDir() + QStringLiteral("/Hilfe.txt")).isWritable());
    } else {
        QVERIFY(!QFile::exists(configDir()));
    }
}

void TestFileLocation::editedHelpTextIsKept()
{
    QVERIFY(QDir().mkpath(QFileInfo(shippedHelp()).absolutePath()));
    QVERIFY(writeFile(shippedHelp(), kShippedHelp));
    setProgramDirForTests(bin());
    prepareFilesDir();
    const QString copy = configDir() + QStringLiteral("/Hilfe.txt");
    QCOMPARE(contents(copy), kShippedHelp);

    // The user edits the copy; a later version ships another text; Quarn starts again.
    const QByteArray edited = "Meine eigenen Notizen\r\n";
    QVERIFY(writeFile(copy, edited));
    QVERIFY(writeFile(shippedHelp(), "Quarn Hilfe\r\nneue Version\r\n"));
    setProgramDirForTests(bin());
    prepareFilesDir();

    QCOMPARE(contents(copy), edited);
}

QTEST_GUILESS_MAIN(TestFileLocation)
#include "tst_filelocation.moc"
