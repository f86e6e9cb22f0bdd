// The local tree reader's rules on a real tree: hidden names, the file-type set and the archive
// flag, the mask, a block list, links, the depth, a directory met a second time, and what cannot
// be read for its permissions (made to apply to root as well).
#include "platform/files/fileattributes.h"
#include "platform/files/localtree.h"

#include "fixture.h"
#include "tests/fixtures/permissions.h"

#include <QDir>
#include <QFileInfo>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QtTest>

#include <algorithm>
#include <dirent.h>
#include <fcntl.h>
#include <thread>

using namespace Fixture;

// QTest::addColumn and QFETCH store row values by meta type, so both types of the tables below are
// declared here.
Q_DECLARE_METATYPE(TFileTypeSet)
Q_DECLARE_METATYPE(LocalLinks)

class TestLocalTree : public QObject
{
    Q_OBJECT
private slots:
    // Qt Test runs initTestCase() once, then init() and cleanup() around every test function and
    // every data row, so each row starts with a new tree. A _data function runs outside that pair:
    // m_root holds no directory there, and root() must not be called.
    void initTestCase();
    void init();
    void cleanup();

    void rules_data();
    void rules();
    void fileDetails();
    void fileMarks();
    void rootThatCannotBeRead();
    void permissionsApplyToRootAsWell();
    void whatCannotBeReadIsTold_data();
    void whatCannotBeReadIsTold();
    void nameThatIsNoTextIsStillRead();

private:
    // Valid only between init() and cleanup(), as m_root is null otherwise.
    QString root() const { return m_root->path() + "/root"; }
    // What the reader hands over, each as its path, "/" after a directory, "@" after a link,
    // sorted.
    QStringList read(const LocalTreeRules &rules) const;

    // Lives as long as the test object, because HOME points into it from initTestCase() on.
    QTemporaryDir m_home;
    std::unique_ptr<QTemporaryDir> m_root;
};

void TestLocalTree::initTestCase()
{
    QVERIFY(m_home.isValid());
    // QStandardPaths derives its directories from HOME, so what the tests look up there stays out
    // of the user's own home directory.
    qputenv("HOME", QFile::encodeName(m_home.path()));
    QStandardPaths::setTestModeEnabled(true);
}

// root/
//   a.txt  marked.txt (archive flag cleared)  readonly.txt (0444)  notes.bak  .hidden.txt
//   .hiddendir/inner.txt  Docs/page.html  Docs/sub/deep.txt  Docs/up -> ..  img/logo.png
//   fifo  fifolink -> fifo  dangling -> nowhere  linkdir -> Docs  linkfile -> a.txt
void TestLocalTree::init()
{
    m_root = std::make_unique<QTemporaryDir>();
    QVERIFY(m_root->isValid());
    const QString r = root();
    // The empty string makes root itself, and each parent stands in the list before what it holds.
    for (const char *dir : {"", "/.hiddendir", "/Docs", "/Docs/sub", "/img"})
        QVERIFY(makeDir(r + dir));
    for (const char *file : {"/a.txt", "/marked.txt", "/readonly.txt", "/notes.bak", "/.hidden.txt",
                             "/.hiddendir/inner.txt", "/Docs/page.html", "/Docs/sub/deep.txt", "/img/logo.png"})
        QVERIFY(writeFile(r + file));
    QVERIFY(clearArchiveFlag(r + "/marked.txt"));
    QVERIFY(setMode(r + "/readonly.txt", 0444));
    QVERIFY(makeFifo(r + "/fifo"));
    // A relative target counts from the directory of the link, not from the working directory.
    // "Docs" is therefore root/Docs, and Docs/up leads back to root, which gives the tree a cycle
    // that a reader following links has to stop at.
    QVERIFY(makeLink("fifo", r + "/fifolink"));
    QVERIFY(makeLink("nowhere", r + "/dangling"));
    QVERIFY(makeLink("Docs", r + "/linkdir"));
    QVERIFY(makeLink("a.txt", r + "/linkfile"));
    QVERIFY(makeLink("..", r + "/Docs/up"));
}

void TestLocalTree::cleanup()
{
    // Destroying the QTemporaryDir deletes the tree. A test that takes permissions away gives them
    // back first, since an ordinary user could not empty a directory left at mode 0.
    m_root.reset();
}

QStringList TestLocalTree::read(const LocalTreeRules &rules) const
{
    QStringList paths;
    const bool readable = readLocalTree(root(), rules, [&](const LocalEntry &entry) {
        // The two marks combine: a followed link to a directory shows as "linkdir/@", the same
        // link only reported as "linkdir@", and a link to a file as "linkfile@".
        paths.append(entry.path + (entry.isDir ? "/" : "") + (entry.isLink ? "@" : ""));
    });
    // A root that cannot be read gets an entry of its own, so that it cannot pass for an empty
    // tree.
    if (!readable)
        paths.append("<unreadable>");
    // Sorting makes the result independent of the order of the visits. QString compares by code
    // unit, so "." comes first and capitals precede small letters ("Docs/" before "a.txt"); the
    // expected lists must be written in that order.
    std::sort(paths.begin(), paths.end());
    return paths;
}

void TestLocalTree::rules_data()
{
    QTest::addColumn<TFileTypeSet>("fileTypes");
    QTest::addColumn<bool>("dotEntries");
    QTest::addColumn<QString>("mask");
    QTest::addColumn<QStringList>("blocked"); // names, without regard to case
    QTest::addColumn<LocalLinks>("links");
    // 1 stands for the entries of the root alone, 2 for those of its directories as well, 0 for no
    // limit.
    QTest::addColumn<int>("depth");
    QTest::addColumn<QStringList>("expected");

    const TFileTypeSet all{ftDirectory, ftNormal};
    const QStringList level1{"Docs/",     "a.txt",      "img/",      "linkdir/@",
                             "linkfile@", "marked.txt", "notes.bak", "readonly.txt"};

    QTest::newRow("one level: no hidden names, no special files, no dangling links")
        << all << false << "*" << QStringList() << LocalLinks::Follow << 1 << level1;
    QTest::newRow("hidden names with ftHidden")
        << TFileTypeSet{ftDirectory, ftNormal, ftHidden} << false << "*" << QStringList() << LocalLinks::Follow << 1
        << QStringList{".hidden.txt", ".hiddendir/"} + level1;
    // "*.*" also takes names without a dot, such as Docs. The dot entries come although ftHidden
    // is not set, while .hidden.txt and .hiddendir stay out.
    QTest::newRow("dot entries") << all << true << "*.*" << QStringList() << LocalLinks::Follow << 1
                                 << QStringList{"../", "./"} + level1;
    QTest::newRow("dot entries only where the set reads directories")
        << TFileTypeSet{ftNormal} << true << "*" << QStringList() << LocalLinks::Follow << 1
        << QStringList{"a.txt", "linkfile@", "marked.txt", "notes.bak", "readonly.txt"};
    // The flag of a link is that of its target: linkfile is in because a.txt has the flag.
    // marked.txt is missing because init() cleared its flag, the directories because ftDirectory
    // is not in the set.
    QTest::newRow("archive: files whose flag is set")
        << TFileTypeSet{ftArchive} << false << "*" << QStringList() << LocalLinks::Follow << 1
        << QStringList{"a.txt", "linkfile@", "notes.bak", "readonly.txt"};
    QTest::newRow("directories and changed files")
        << TFileTypeSet{ftDirectory, ftArchive} << false << "*" << QStringList() << LocalLinks::Follow << 1
        << QStringList{"Docs/", "a.txt", "img/", "linkdir/@", "linkfile@", "notes.bak", "readonly.txt"};
    QTest::newRow("read-only") << TFileTypeSet{ftReadOnly} << false << "*" << QStringList() << LocalLinks::Follow
                               << 1 << QStringList{"readonly.txt"};
    QTest::newRow("directories only") << TFileTypeSet{ftDirectory} << false << "*" << QStringList()
                                      << LocalLinks::Follow << 1 << QStringList{"Docs/", "img/", "linkdir/@"};
    // The mask applies to directories too, and to a link by its own name: linkfile is left out
    // although it leads to a.txt.
    QTest::newRow("mask") << all << false << "*.txt;*.bak" << QStringList() << LocalLinks::Follow << 1
                          << QStringList{"a.txt", "marked.txt", "notes.bak", "readonly.txt"};
    QTest::newRow("mask name.* takes a name without extension too")
        << all << false << "img.*;a.*" << QStringList() << LocalLinks::Follow << 1 << QStringList{"a.txt", "img/"};

    // Docs and linkdir are the same directory, and its content is expected under Docs, so the
    // reader has to enter Docs before the link. If the order of visits changed, page.html would
    // turn up as linkdir/page.html instead.
    QTest::newRow("whole tree: a directory met again is handed over but not read again")
        << all << false << "*" << QStringList() << LocalLinks::Follow << 0
        << QStringList{"Docs/", "Docs/page.html", "Docs/sub/", "Docs/sub/deep.txt", "Docs/up/@", "a.txt", "img/",
                       "img/logo.png", "linkdir/@", "linkfile@", "marked.txt", "notes.bak", "readonly.txt"};
    // With Docs blocked, linkdir becomes the first way into that directory, so its content appears
    // under the link's path. The block list is applied to each name on the way: linkdir/sub/ is
    // handed over, but deep.txt in it is not. linkdir/up leads to the root, which has been met
    // already.
    QTest::newRow("blocked names are left out, a directory with what it holds")
        << all << false << "*" << QStringList{"docs", "NOTES.BAK", "deep.txt"} << LocalLinks::Follow << 0
        << QStringList{"a.txt", "img/", "img/logo.png", "linkdir/@", "linkdir/page.html", "linkdir/sub/",
                       "linkdir/up/@", "linkfile@", "marked.txt", "readonly.txt"};
    QTest::newRow("links left out") << all << false << "*" << QStringList() << LocalLinks::LeaveOut << 0
                                    << QStringList{"Docs/", "Docs/page.html", "Docs/sub/", "Docs/sub/deep.txt",
                                                   "a.txt", "img/", "img/logo.png", "marked.txt", "notes.bak",
                                                   "readonly.txt"};
    // A reported link carries no "/" even when it leads to a directory. Its target does not decide
    // whether it is shown, which is why dangling and fifolink appear here and not in the rows that
    // follow links.
    QTest::newRow("links reported as links, dangling ones too, never read through")
        << all << false << "*" << QStringList() << LocalLinks::Report << 0
        << QStringList{"Docs/", "Docs/page.html", "Docs/sub/", "Docs/sub/deep.txt", "Docs/up@", "a.txt", "dangling@",
                       "fifolink@", "img/", "img/logo.png", "linkdir@", "linkfile@", "marked.txt", "notes.bak",
                       "readonly.txt"};
    // Docs/sub/ is an entry of level 2 and is handed over; deep.txt would be level 3 and is not
    // reached.
    QTest::newRow("two levels") << all << false << "*" << QStringList() << LocalLinks::Follow << 2
                                << QStringList{"Docs/", "Docs/page.html", "Docs/sub/", "Docs/up/@", "a.txt", "img/",
                                               "img/logo.png", "linkdir/@", "linkfile@", "marked.txt", "notes.bak",
                                               "readonly.txt"};
    QTest::newRow("changed files of the whole tree")
        << TFileTypeSet{ftDirectory, ftArchive} << false << "*" << QStringList() << LocalLinks::LeaveOut << 0
        << QStringList{"Docs/", "Docs/page.html", "Docs/sub/", "Docs/sub/deep.txt", "a.txt", "img/", "img/logo.png",
                       "notes.bak", "readonly.txt"};
}

void TestLocalTree::rules()
{
    QFETCH(TFileTypeSet, fileTypes);
    QFETCH(bool, dotEntries);
    QFETCH(QString, mask);
    QFETCH(QStringList, blocked);
    QFETCH(LocalLinks, links);
    QFETCH(int, depth);
    QFETCH(QStringList, expected);

    LocalTreeRules rules;
    rules.fileTypes = fileTypes;
    rules.dotEntries = dotEntries;
    rules.mask = mask;
    // Rows without blocked names leave the member at its default, so they also cover reading with
    // no block function set.
    if (!blocked.isEmpty())
        rules.blocked = [blocked](const QString &name) { return blocked.contains(name, Qt::CaseInsensitive); };
    rules.links = links;
    rules.depth = depth;
    QCOMPARE(read(rules), expected);
}

// With fileDetails every file tells its size and its modification time in UTC, links what they
// lead to; directories tell neither.
void TestLocalTree::fileDetails()
{
    // These 12 bytes differ from the 7 that init() wrote, so the size checked below can only come
    // from the new content.
    QVERIFY(writeFile(root() + "/Docs/page.html", "twelve bytes"));
    LocalTreeRules rules;
    rules.depth = 0;
    rules.fileDetails = true;
    QMap<QString, LocalEntry> found;
    // The keys are paths relative to the root. value() returns a default-made entry for a path
    // that was not met, which is why the name of page.html is checked before its details.
    QVERIFY(readLocalTree(root(), rules, [&](const LocalEntry &entry) { found.insert(entry.path, entry); }));

    const LocalEntry page = found.value("Docs/page.html");
    QCOMPARE(page.name, QStringLiteral("page.html"));
    QCOMPARE(page.level, 2);
    QCOMPARE(page.size, qint64(12));
    // QDateTime compares points in time whatever their time zones, so this line would also accept
    // a local time; the next one checks for UTC.
    QCOMPARE(page.modified, QFileInfo(root() + "/Docs/page.html").lastModified());
    QCOMPARE(page.modified.timeSpec(), Qt::UTC);
    const LocalEntry link = found.value("linkfile");
    // The size is that of a.txt, 7 bytes for "content", and not the 5 characters of the link's own
    // target text.
    QCOMPARE(link.size, qint64(QByteArray("content").size()));
    QVERIFY(link.isLink);
    QCOMPARE(found.value("Docs").size, qint64(0));
    QVERIFY(!found.value("Docs").modified.isValid());

    rules.fileDetails = false;
    int withDetails = 0;
    QVERIFY(readLocalTree(root(), rules, [&](const LocalEntry &entry) {
        // The condition adds 1 for each entry that tells a size or a time, so a single one makes
        // the count differ from 0.
        withDetails += entry.size != 0 || entry.modified.isValid();
    }));
    QCOMPARE(withDetails, 0);
}

// With fileMarks every file tells the identity and the archive flag that the attribute functions
// give for its path, a link those of what it leads to; a directory has neither.
void TestLocalTree::fileMarks()
{
    LocalTreeRules rules;
    rules.depth = 0;
    rules.fileMarks = true;
    QMap<QString, LocalEntry> found;
    QVERIFY(readLocalTree(root(), rules, [&](const LocalEntry &entry) { found.insert(entry.path, entry); }));

    for (const QString path : {"a.txt", "marked.txt", "readonly.txt", "Docs/page.html", "linkfile"}) {
        const QString full = root() + '/' + path;
        QCOMPARE(found.value(path).identity, localIdentity(full));
        // Keeps the comparison above from being met by two identities that are both invalid.
        QVERIFY(found.value(path).identity.isValid());
        QCOMPARE(found.value(path).archive, bool(fileGetAttr(full) & faArchive));
    }
    // Fixed values besides the comparison in the loop, which would also hold if the reader and
    // fileGetAttr() were wrong in the same way.
    QVERIFY(!found.value("marked.txt").archive);
    QVERIFY(found.value("a.txt").archive);
    QVERIFY(!found.value("Docs").identity.isValid());
    QVERIFY(!found.value("Docs").archive);
}

void TestLocalTree::rootThatCannotBeRead()
{
    const QList<std::pair<QString, QString>> roots{{root() + "/missing", "nicht vorhanden"},
                                                   {root() + "/a.txt", "kein Verzeichnis"},
                                                   {root() + "/fifo", "kein Verzeichnis"},
                                                   {QString(), "nicht vorhanden"}};
    for (const auto &[path, reason] : roots) {
        int visited = 0;
        QStringList unreadable;
        QVERIFY(!readLocalTree(
            path, LocalTreeRules(), [&](const LocalEntry &) { ++visited; },
            [&](const QString &where, const QString &why) { unreadable.append(where + ": " + why); }));
        QCOMPARE(visited, 0);
        // Places are told relative to the root, so the root itself is the empty path and the text
        // begins with the colon, as in ": nicht vorhanden". Exactly one report is expected, and no
        // entry.
        QCOMPARE(unreadable, QStringList{": " + reason});
    }

    // A root the permissions keep closed.
    const PermissionsApply permissions;
    if (!permissions.apply())
        QSKIP(qPrintable(permissions.failure()));
    QVERIFY(setMode(root() + "/Docs", 0));
    QStringList unreadable;
    const bool readable = readLocalTree(
        root() + "/Docs", LocalTreeRules(), [](const LocalEntry &) {},
        [&](const QString &where, const QString &why) { unreadable.append(where + ": " + why); });
    // The mode is restored before the checks, because a failing QVERIFY or QCOMPARE returns at
    // once and would leave Docs closed for cleanup().
    QVERIFY(setMode(root() + "/Docs", 0755));
    QVERIFY(!readable);
    QCOMPARE(unreadable, QStringList{": keine Berechtigung"});
}

// The fixture the following tests stand on: with it, a directory of mode 0000 cannot be opened,
// also by root and by a thread started meanwhile; without it, root opens it again.
void TestLocalTree::permissionsApplyToRootAsWell()
{
    const QByteArray locked = native(root() + "/Docs");
    QVERIFY(setMode(root() + "/Docs", 0));
    const auto opens = [&locked] {
        DIR *handle = ::opendir(locked.constData());
        // errno is kept before any other call can change it; 0 stands for a directory that could
        // be opened.
        const int error = handle ? 0 : errno;
        if (handle)
            ::closedir(handle);
        return error;
    };
    // -1 means that the attempt was not made. It is neither 0 nor an errno value, so the test can
    // tell a skipped attempt from a result.
    int here = -1;
    int inThread = -1;
    QString failure;
    {
        const PermissionsApply permissions;
        failure = permissions.failure();
        if (permissions.apply()) {
            here = opens();
            // join() ends the thread inside the block, while the fixture still holds, and makes
            // inThread safe to read afterwards.
            std::thread([&] { inThread = opens(); }).join();
        }
    }
    // The block has ended and the fixture with it, so this shows what the process may do by
    // itself. The mode is still 0 here.
    const int afterwards = opens();
    QVERIFY(setMode(root() + "/Docs", 0755));
    if (here == -1)
        QSKIP(qPrintable(failure));
    QCOMPARE(here, EACCES);
    QCOMPARE(inThread, EACCES);
    if (::geteuid() == 0)
        QCOMPARE(afterwards, 0);
    else
        QCOMPARE(afterwards, EACCES);
}

// root/locked/{file.txt, sub/inner.txt} under the mode given, and root/intolocked -> locked/file.txt:
// a directory that cannot be opened or listed, and entries that cannot be looked up, are told
// with their reason and never taken for empty; the rest of the tree is read as ever (the fifo
// and the dangling link are no unreadable entries).
void TestLocalTree::whatCannotBeReadIsTold_data()
{
    QTest::addColumn<int>("mode");
    QTest::addColumn<bool>("fileDetails");
    QTest::addColumn<LocalLinks>("links");
    QTest::addColumn<QStringList>("entries");    // those of locked and intolocked
    QTest::addColumn<QStringList>("unreadable"); // path: reason

    const QString denied = ": keine Berechtigung";
    // Following intolocked needs search permission on locked, so the link is told as unreadable
    // and not handed over. locked itself is looked up through the root and stays an entry.
    QTest::newRow("0000: cannot be opened, nor the link into it looked up")
        << 0000 << false << LocalLinks::Follow << QStringList{"locked/"}
        << QStringList{"intolocked" + denied, "locked" + denied};
    QTest::newRow("0000, links reported as links: only the directory")
        << 0000 << true << LocalLinks::Report << QStringList{"intolocked@", "locked/"}
        << QStringList{"locked" + denied};
    // Write and search without read: file.txt can be reached by its name through the link, but the
    // names in locked cannot be listed.
    QTest::newRow("0300: can be looked into, not listed")
        << 0300 << true << LocalLinks::Follow << QStringList{"intolocked@", "locked/"}
        << QStringList{"locked" + denied};
    // Read without search: the names can be listed but nothing behind them reached. file.txt is
    // still handed over, as no details are asked for; sub is an entry too, and is told when it
    // cannot be opened.
    QTest::newRow("0400: listed, but what it holds cannot be looked up or opened")
        << 0400 << false << LocalLinks::Follow << QStringList{"locked/", "locked/file.txt", "locked/sub/"}
        << QStringList{"intolocked" + denied, "locked/sub" + denied};
    // Size and time need a lookup of the file, so file.txt moves from the entries to the
    // unreadable ones. sub stays an entry, since directories tell no details.
    QTest::newRow("0400 with file details: the file cannot be looked up either")
        << 0400 << true << LocalLinks::Follow << QStringList{"locked/", "locked/sub/"}
        << QStringList{"intolocked" + denied, "locked/file.txt" + denied, "locked/sub" + denied};
    QTest::newRow("0500: read whole")
        << 0500 << true << LocalLinks::Follow
        << QStringList{"intolocked@", "locked/", "locked/file.txt", "locked/sub/", "locked/sub/inner.txt"}
        << QStringList();
}

void TestLocalTree::whatCannotBeReadIsTold()
{
    QFETCH(int, mode);
    QFETCH(bool, fileDetails);
    QFETCH(LocalLinks, links);
    QFETCH(QStringList, entries);
    QFETCH(QStringList, unreadable);

    const QString locked = root() + "/locked";
    QVERIFY(makeDir(locked));
    QVERIFY(makeDir(locked + "/sub"));
    QVERIFY(writeFile(locked + "/file.txt"));
    QVERIFY(writeFile(locked + "/sub/inner.txt"));
    QVERIFY(makeLink("locked/file.txt", root() + "/intolocked"));

    LocalTreeRules rules;
    rules.depth = 0;
    rules.fileDetails = fileDetails;
    rules.links = links;
    QStringList found;
    QStringList told;
    bool readable = false;
    QString failure;
    {
        const PermissionsApply permissions;
        failure = permissions.failure();
        QVERIFY(setMode(locked, mode_t(mode)));
        if (permissions.apply()) {
            readable = readLocalTree(
                root(), rules,
                [&](const LocalEntry &entry) {
                    if (entry.path.startsWith("locked") || entry.path.startsWith("intolocked"))
                        found.append(entry.path + (entry.isDir ? "/" : "") + (entry.isLink ? "@" : ""));
                    else if (entry.path == "Docs/page.html")
                        found.append("Docs/page.html"); // the rest of the tree is read
                },
                [&](const QString &path, const QString &reason) { told.append(path + ": " + reason); });
        }
        // Stands outside the condition, so the mode is restored also when the permissions could
        // not be made to apply and the test is skipped below.
        QVERIFY(setMode(locked, 0755));
    }
    if (!failure.isEmpty())
        QSKIP(qPrintable(failure));
    // The return value speaks for the root alone: it is true even when directories further down
    // were told as unreadable.
    QVERIFY(readable);
    std::sort(found.begin(), found.end());
    std::sort(told.begin(), told.end());
    // "Docs/page.html" sorts before "intolocked" and "locked" because of its capital, so it can be
    // put in front of the row's sorted list.
    QCOMPARE(found, QStringList{"Docs/page.html"} + entries);
    QCOMPARE(told, unreadable);
}

// A directory whose name is no valid text in the file system's encoding is still entered: the
// reader goes down by the name's bytes, not by its text.
void TestLocalTree::nameThatIsNoTextIsStillRead()
{
    // In UTF-8 the byte 0xE9 begins a sequence of three bytes, so at the end of a name it is no
    // valid text. The directory and its file are made with system calls on raw bytes, because
    // QFile takes names as text.
    const QByteArray dir = native(root()) + "/caf\xe9";
    QVERIFY(::mkdir(dir.constData(), 0755) == 0);
    const int fd = ::open((dir + "/inner.txt").constData(), O_WRONLY | O_CREAT, 0644);
    QVERIFY(fd >= 0);
    ::close(fd);
    LocalTreeRules rules;
    rules.depth = 0;
    rules.links = LocalLinks::LeaveOut;
    int inner = 0;
    QVERIFY(readLocalTree(root(), rules, [&](const LocalEntry &entry) {
        // The entry is known by name and level, not by its path, which holds the name that is no
        // text. init() puts another inner.txt at level 2 in .hiddendir, so the count of 1 also
        // relies on the default rules leaving hidden names out.
        if (entry.name == "inner.txt" && entry.level == 2)
            ++inner;
    }));
    // QTemporaryDir removes by text, which cannot name this directory.
    QVERIFY(::unlink((dir + "/inner.txt").constData()) == 0);
    QVERIFY(::rmdir(dir.constData()) == 0);
    // Compared last, so that a wrong count does not leave the directory behind.
    QCOMPARE(inner, 1);
}

// Runs the tests with a QCoreApplication, so no display is needed. The moc file is included below
// because the Q_OBJECT class is defined in this source file and not in a header.
QTEST_GUILESS_MAIN(TestLocalTree)
#include "tst_localtree.moc"
