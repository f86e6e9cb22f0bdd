/*
 * Checks the attribute word that fileGetAttr computes for real files, and the mark that
 * clearArchiveFlag leaves so that a file stops counting as changed until it is written again. The
 * mark sits either in a user extended attribute of the file or in a store file below the home
 * directory; setStoreOnly forces the store, and three of the tests run once for each setting. The
 * whole run shares one temporary home, so init removes the store and resets that switch before it
 * gives the test a new site directory. The remaining tests lead to the store by other ways: a file
 * system without such attributes, or a user who may not set them.
 */
#include "platform/files/fileattributes.h"
#include "platform/files/fileattributes_p.h"

#include "fixture.h"
#include "scratchmount.h"

#include <QDir>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QtTest>

#include <sys/fsuid.h>
#include <sys/xattr.h>

using namespace Fixture;

class TestFileAttributes : public QObject
{
    Q_OBJECT
private slots:
    void initTestCase();
    void init();
    void cleanup();

    void attributeWord_data();
    void attributeWord();
    void clearingKeepsReadOnlyAndTimes_data();
    void clearingKeepsReadOnlyAndTimes();
    void copyIsOfferedAgain_data();
    void copyIsOfferedAgain();
    void settingTheFlagRemovesTheMark_data();
    void settingTheFlagRemovesTheMark();
    void linkCarriesTheMarkOfItsTarget();
    void missingFileIsNotCleared();
    void storeIsReadFromDisk();
    void fileSystemWithoutUserAttributesUsesStore();
    void readOnlyFileOfNormalUserUsesStore();

private:
    static bool hasMarkAttribute(const QString &path);
    QStringList siteEntries() const;

    QTemporaryDir m_home;
    // Made anew by init for each test and data row, unlike the home directory, which lasts for the
    // whole run.
    std::unique_ptr<QTemporaryDir> m_site;
};

void TestFileAttributes::initTestCase()
{
    // The store goes below the home directory; keep it inside the test, writable also for the
    // unprivileged user of readOnlyFileOfNormalUserUsesStore.
    QVERIFY(m_home.isValid());
    QVERIFY(setMode(m_home.path(), 0777));
    qputenv("HOME", QFile::encodeName(m_home.path()));
    QStandardPaths::setTestModeEnabled(true);
    // If the store still lay outside the temporary home, the run would stop here, before init
    // deletes the file at that path.
    QVERIFY(ArchiveMarks::storePath().startsWith(m_home.path()));
}

void TestFileAttributes::init()
{
    // The store outlives a test. Its lines name files by device and inode number, and a later site
    // may get the same inode numbers again.
    QFile::remove(ArchiveMarks::storePath());
    ArchiveMarks::setStoreOnly(false);
    m_site = std::make_unique<QTemporaryDir>();
    QVERIFY(m_site->isValid());
    // QTemporaryDir makes its directory accessible to the owner alone; the unprivileged user of
    // readOnlyFileOfNormalUserUsesStore has to pass through it.
    QVERIFY(setMode(m_site->path(), 0755));
}

void TestFileAttributes::cleanup()
{
    // A failed check returns from the test at once, but cleanup still runs, so the switch is reset
    // here and not at the end of each test.
    ArchiveMarks::setStoreOnly(false);
    m_site.reset();
}

// Asks the file system directly instead of ArchiveMarks. An empty value counts as present; a
// missing attribute gives -1 and so false.
bool TestFileAttributes::hasMarkAttribute(const QString &path)
{
    char value[128];
    return ::getxattr(native(path).constData(), "user.quarn.archived", value, sizeof value) >= 0;
}

QStringList TestFileAttributes::siteEntries() const
{
    // Hidden and System are included so that a stray dot file, fifo or dangling link beside the
    // pages would be noticed too.
    return QDir(m_site->path()).entryList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot);
}

// An unmarked regular file has faArchive; a leading dot adds faHidden, and missing write
// permission adds faReadOnly. Links are judged by their target, so a dangling one is faSysFile
// while a missing name gives -1.
void TestFileAttributes::attributeWord_data()
{
    QTest::addColumn<QString>("name");
    QTest::addColumn<int>("attributes");
    QTest::newRow("new file") << "plain.txt" << int(faArchive);
    QTest::newRow("hidden file") << ".hidden" << (faHidden | faArchive);
    QTest::newRow("read-only file") << "readonly.txt" << (faReadOnly | faArchive);
    QTest::newRow("directory") << "dir" << int(faDirectory);
    QTest::newRow("hidden directory") << ".hiddendir" << (faDirectory | faHidden);
    QTest::newRow("fifo") << "fifo" << int(faSysFile);
    QTest::newRow("dangling link") << "dangling" << int(faSysFile);
    QTest::newRow("link to a file") << "linkfile" << int(faArchive);
    QTest::newRow("link to a directory") << "linkdir" << int(faDirectory);
    QTest::newRow("missing") << "missing" << -1;
}

void TestFileAttributes::attributeWord()
{
    QFETCH(QString, name);
    QFETCH(int, attributes);
    const QString site = m_site->path();
    QVERIFY(writeFile(site + "/plain.txt"));
    QVERIFY(writeFile(site + "/.hidden"));
    QVERIFY(writeFile(site + "/readonly.txt"));
    // Root may write this file in spite of its mode, so the expected faReadOnly has to come from
    // the permission bits and not from an access check.
    QVERIFY(setMode(site + "/readonly.txt", 0444));
    QVERIFY(makeDir(site + "/dir"));
    QVERIFY(makeDir(site + "/.hiddendir"));
    QVERIFY(makeFifo(site + "/fifo"));
    QVERIFY(makeLink("nowhere", site + "/dangling"));
    QVERIFY(makeLink("plain.txt", site + "/linkfile"));
    QVERIFY(makeLink("dir", site + "/linkdir"));

    QCOMPARE(fileGetAttr(site + '/' + name), attributes);
}

void TestFileAttributes::clearingKeepsReadOnlyAndTimes_data()
{
    QTest::addColumn<bool>("storeOnly");
    QTest::newRow("extended attribute") << false;
    QTest::newRow("store") << true;
}

void TestFileAttributes::clearingKeepsReadOnlyAndTimes()
{
    QFETCH(bool, storeOnly);
    ArchiveMarks::setStoreOnly(storeOnly);
    const QString file = m_site->path() + "/page.html";
    QVERIFY(writeFile(file));
    // Read-only before the mark is set, so clearing has to cope with a file its owner cannot
    // write.
    QVERIFY(setMode(file, 0444));
    const struct stat before = statOf(file);
    QCOMPARE(fileGetAttr(file), faReadOnly | faArchive);

    QVERIFY(clearArchiveFlag(file));
    QCOMPARE(fileGetAttr(file), int(faReadOnly));
    const struct stat after = statOf(file);
    QCOMPARE(after.st_mode, before.st_mode);
    // Access and modification time are compared to the nanosecond. The change time is left out
    // because setting an extended attribute moves it.
    QCOMPARE(after.st_mtim.tv_sec, before.st_mtim.tv_sec);
    QCOMPARE(after.st_mtim.tv_nsec, before.st_mtim.tv_nsec);
    QCOMPARE(after.st_atim.tv_sec, before.st_atim.tv_sec);
    QCOMPARE(after.st_atim.tv_nsec, before.st_atim.tv_nsec);
    // The mark is where it belongs, and nothing else landed in the site. A normal user may not
    // set extended attributes on a read-only file: the mark then goes to the store.
    const bool inAttribute = !storeOnly && ::geteuid() == 0;
    QCOMPARE(hasMarkAttribute(file), inAttribute);
    // The mark is in exactly one place: the store exists just when the attribute is not used.
    QCOMPARE(QFile::exists(ArchiveMarks::storePath()), !inAttribute);
    QCOMPARE(siteEntries(), QStringList{"page.html"});

    // The file grows from the 7 bytes of "content" to 11, so it differs from the marked state even
    // if both writes got the same time stamp.
    QVERIFY(appendToFile(file));
    QCOMPARE(fileGetAttr(file), faReadOnly | faArchive);
    QVERIFY(clearArchiveFlag(file));
    QCOMPARE(fileGetAttr(file), int(faReadOnly));
}

void TestFileAttributes::copyIsOfferedAgain_data()
{
    clearingKeepsReadOnlyAndTimes_data();
}

void TestFileAttributes::copyIsOfferedAgain()
{
    QFETCH(bool, storeOnly);
    ArchiveMarks::setStoreOnly(storeOnly);
    const QString original = m_site->path() + "/a.txt";
    const QString copy = m_site->path() + "/b.txt";
    QVERIFY(writeFile(original));
    QVERIFY(clearArchiveFlag(original));
    QCOMPARE(fileGetAttr(original), 0);

    // A copy that keeps everything it can (content, time, the mark itself) is still a new file.
    QVERIFY(QFile::copy(original, copy));
    const struct stat st = statOf(original);
    const struct timespec times[2] = {st.st_atim, st.st_mtim};
    // Gives the copy the times of the original; with equal content the size is equal as well.
    QCOMPARE(::utimensat(AT_FDCWD, native(copy).constData(), times, 0), 0);
    char value[128];
    const ssize_t n = ::getxattr(native(original).constData(), "user.quarn.archived", value, sizeof value);
    // When the mark is in the store there is no attribute to read, n is -1 and nothing is carried
    // over.
    if (n > 0)
        QCOMPARE(::setxattr(native(copy).constData(), "user.quarn.archived", value, size_t(n), 0), 0);
    // Size, times and mark now agree, so only the identity of the file, such as its inode number,
    // can tell the copy from the original.
    QCOMPARE(fileGetAttr(copy), int(faArchive));
    QCOMPARE(fileGetAttr(original), 0);
}

void TestFileAttributes::settingTheFlagRemovesTheMark_data()
{
    clearingKeepsReadOnlyAndTimes_data();
}

void TestFileAttributes::settingTheFlagRemovesTheMark()
{
    QFETCH(bool, storeOnly);
    ArchiveMarks::setStoreOnly(storeOnly);
    const QString file = m_site->path() + "/a.txt";
    QVERIFY(writeFile(file));
    QVERIFY(fileSetAttr(file, 0));
    QCOMPARE(fileGetAttr(file), 0);
    QVERIFY(fileSetAttr(file, faArchive));
    QCOMPARE(fileGetAttr(file), int(faArchive));
    // Has something to prove only in the row with the extended attribute; in the store row the
    // file never carried one.
    QVERIFY(!hasMarkAttribute(file));
}

void TestFileAttributes::linkCarriesTheMarkOfItsTarget()
{
    const QString target = m_site->path() + "/target.txt";
    const QString link = m_site->path() + "/link.txt";
    QVERIFY(writeFile(target));
    QVERIFY(makeLink("target.txt", link));
    // Clearing through the link marks the target, so both names read as unchanged, and a write to
    // the target shows through both.
    QVERIFY(clearArchiveFlag(link));
    QCOMPARE(fileGetAttr(target), 0);
    QCOMPARE(fileGetAttr(link), 0);
    QVERIFY(appendToFile(target));
    QCOMPARE(fileGetAttr(link), int(faArchive));
}

void TestFileAttributes::missingFileIsNotCleared()
{
    QVERIFY(!clearArchiveFlag(m_site->path() + "/missing"));
    QVERIFY(makeLink("nowhere", m_site->path() + "/dangling"));
    // The link itself exists, but it leads to no file that could be marked.
    QVERIFY(!clearArchiveFlag(m_site->path() + "/dangling"));
    QVERIFY(!fileSetAttr(m_site->path() + "/missing", 0));
}

void TestFileAttributes::storeIsReadFromDisk()
{
    ArchiveMarks::setStoreOnly(true);
    const QString a = m_site->path() + "/a.txt";
    const QString b = m_site->path() + "/b.txt";
    QVERIFY(writeFile(a));
    QVERIFY(writeFile(b));
    QVERIFY(clearArchiveFlag(a));

    // Another instance of the program marks b: this one sees it on its next look.
    const struct stat st = statOf(b);
    // A store line is "+", device, inode, size and modification time in nanoseconds, parted by
    // blanks. A time of 5 s and 7 ns is written as 5000000007.
    QFile store(ArchiveMarks::storePath());
    QVERIFY(store.open(QIODevice::Append));
    store.write(QByteArray("+ ") + QByteArray::number(quint64(st.st_dev)) + ' ' + QByteArray::number(quint64(st.st_ino))
                + ' ' + QByteArray::number(qint64(st.st_size)) + ' '
                + QByteArray::number(qint64(st.st_mtim.tv_sec) * 1000000000 + st.st_mtim.tv_nsec) + '\n');
    store.close();
    QCOMPARE(fileGetAttr(a), 0);
    QCOMPARE(fileGetAttr(b), 0);

    // Without the store every file is changed again.
    QVERIFY(QFile::remove(ArchiveMarks::storePath()));
    // Marks seen a moment ago must not live on in memory once the store file is gone.
    QCOMPARE(fileGetAttr(a), int(faArchive));
    QCOMPARE(fileGetAttr(b), int(faArchive));
}

void TestFileAttributes::fileSystemWithoutUserAttributesUsesStore()
{
    ScratchMount ramfs("ramfs"); // takes no user extended attributes
    if (!ramfs.isMounted())
        QSKIP("cannot mount a ramfs here");
    const QString file = ramfs.path() + "/page.html";
    QVERIFY(writeFile(file));
    // Proves the precondition: if this file system took the attribute, the store would not be
    // needed and the test would show nothing.
    QCOMPARE(::setxattr(native(file).constData(), "user.probe", "1", 1, 0), -1);

    QVERIFY(clearArchiveFlag(file));
    QCOMPARE(fileGetAttr(file), 0);
    QVERIFY(QFile::exists(ArchiveMarks::storePath()));
    QCOMPARE(QDir(ramfs.path()).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot),
             QStringList{"page.html"});
    QVERIFY(appendToFile(file));
    QCOMPARE(fileGetAttr(file), int(faArchive));
}

void TestFileAttributes::readOnlyFileOfNormalUserUsesStore()
{
    // A normal user may not set extended attributes on a file without write permission. Run as
    // root, the file system checks are made as an unprivileged user for the clearing itself.
    const QString file = m_site->path() + "/readonly.html";
    QVERIFY(writeFile(file));
    QVERIFY(setMode(file, 0444));
    const bool asRoot = ::geteuid() == 0;
    const uid_t unprivileged = 65534;
    if (asRoot) {
        const QString storeDir = QFileInfo(ArchiveMarks::storePath()).absolutePath();
        QVERIFY(QDir().mkpath(storeDir));
        // Run as root, this directory belongs to root; the other user must be able to create and
        // write the store in it.
        QVERIFY(setMode(storeDir, 0777));
    }
    // Changes the user for file system checks only. The effective user stays root, so the switch
    // can be undone below.
    if (asRoot)
        ::setfsuid(unprivileged);
    // Both results are kept and checked after the switch back. A failing QVERIFY in between would
    // return with the unprivileged user still set, and cleanup and later tests would run with it.
    const bool xattrRefused = ::setxattr(native(file).constData(), "user.probe", "1", 1, 0) != 0;
    const bool cleared = clearArchiveFlag(file);
    if (asRoot)
        ::setfsuid(0);
    QVERIFY(xattrRefused);
    QVERIFY(cleared);
    QVERIFY(!hasMarkAttribute(file));
    QVERIFY(QFile::exists(ArchiveMarks::storePath()));
    QCOMPARE(fileGetAttr(file), int(faReadOnly));
    // appendToFile lends the file its write permission for the moment of writing and then restores
    // 0444, hence faReadOnly is still expected afterwards.
    QVERIFY(appendToFile(file));
    QCOMPARE(fileGetAttr(file), faReadOnly | faArchive);
}

QTEST_GUILESS_MAIN(TestFileAttributes)
#include "tst_fileattributes.moc"
