/*
 * Drives the file list, the directory tree and the drive box of the local side over a small real
 * site and checks that they move together with the working directory of the process. init builds
 * the site anew below a temporary root, with some files marked as unchanged, since the archive
 * flag decides what a list of type ftArchive shows. The first tests use the list alone, later ones
 * attach list and label to the tree, and the last puts the drive box on top of the tree. Entering
 * a directory changes state of the whole process, so cleanup has to leave the site before it is
 * removed. Checks that need a second mount are skipped where mounting is not allowed.
 */
#include "platform/files/fileattributes.h"
#include "platform/files/localpane.h"
#include "platform/ui/dialogs.h"

#include "fixture.h"
#include "scratchmount.h"

#include <QApplication>
#include <QDir>
#include <QLabel>
#include <QScrollBar>
#include <QStandardPaths>
#include <QStorageInfo>
#include <QTemporaryDir>
#include <QtTest>

using namespace Fixture;

// Lets a test data column hold the set, which addColumn and QFETCH need.
Q_DECLARE_METATYPE(TFileTypeSet)

class TestLocalPane : public QObject
{
    Q_OBJECT
private slots:
    void initTestCase();
    void init();
    void cleanup();

    void fileTypeSets_data();
    void fileTypeSets();
    void mountRootHasNoDotEntries();
    void listIsReadAgainOnlyWhenSomethingDiffers();
    void writtenFileIsOfferedAgain();
    void refreshLooksLikeAFreshList_data();
    void refreshLooksLikeAFreshList();
    void bigListingRestoresCursor();
    void shortenPath_data();
    void shortenPath();
    void changeLocalDir();
    void pathThatCannotBeEnteredChangesNothing_data();
    void pathThatCannotBeEnteredChangesNothing();
    void treeShowsChainAndSubDirectories();
    void treeEntriesOpenByEnterAndDoubleClick();
    void driveBoxFollowsMounts();

private:
    // One level below the temporary root, so the last part of the path has a known name that the
    // tree and label tests can look for.
    QString site() const { return m_root->path() + "/site"; }
    QStringList entries(const FileListBox &list) const;

    QTemporaryDir m_home;
    QString m_startDir;
    std::unique_ptr<QTemporaryDir> m_root;
};

void TestLocalPane::initTestCase()
{
    QVERIFY(m_home.isValid());
    // The marks that init sets through clearArchiveFlag may go to a store below the home
    // directory; this keeps them out of the real one.
    qputenv("HOME", QFile::encodeName(m_home.path()));
    QStandardPaths::setTestModeEnabled(true);
    m_startDir = QDir::currentPath();
}

// site/
//   changed.txt  unchanged.txt (marked)  readonly.txt (0444)  readonly-kept.txt (0444, marked)
//   README (no dot)  .hidden  .hiddendir/  Docs/  img/  fifo  dangling -> nowhere
//   linkdir -> img  linkfile -> changed.txt
void TestLocalPane::init()
{
    m_root = std::make_unique<QTemporaryDir>();
    QVERIFY(m_root->isValid());
    const QString s = site();
    QVERIFY(makeDir(s));
    for (const char *name : {"changed.txt", "unchanged.txt", "readonly.txt", "readonly-kept.txt", "README", ".hidden"})
        QVERIFY(writeFile(s + '/' + name));
    // Marked while still writable, since a normal user may not set the attribute on a read-only
    // file. The chmod below changes neither size nor modification time, so readonly-kept.txt keeps
    // counting as unchanged.
    QVERIFY(clearArchiveFlag(s + "/unchanged.txt"));
    QVERIFY(clearArchiveFlag(s + "/readonly-kept.txt"));
    QVERIFY(setMode(s + "/readonly.txt", 0444));
    QVERIFY(setMode(s + "/readonly-kept.txt", 0444));
    for (const char *name : {".hiddendir", "Docs", "img"})
        QVERIFY(makeDir(s + '/' + name));
    QVERIFY(makeFifo(s + "/fifo"));
    QVERIFY(makeLink("nowhere", s + "/dangling"));
    QVERIFY(makeLink("img", s + "/linkdir"));
    QVERIFY(makeLink("changed.txt", s + "/linkfile"));
}

void TestLocalPane::cleanup()
{
    // Has to come before the removal, or the process would be left in a deleted directory and the
    // next test would start without a valid current path.
    QDir::setCurrent(m_startDir);
    m_root.reset();
}

QStringList TestLocalPane::entries(const FileListBox &list) const
{
    QStringList texts;
    for (int i = 0; i < list.count(); ++i)
        texts.append(list.entry(i));
    return texts;
}

void TestLocalPane::fileTypeSets_data()
{
    QTest::addColumn<TFileTypeSet>("set");
    QTest::addColumn<QStringList>("listed");
    // The order ignores case, so README stands between linkfile and readonly.txt. linkfile is
    // listed because its target changed.txt has no mark.
    const QStringList changedFiles{"changed.txt", "linkfile", "README", "readonly.txt"};
    // ftNormal lists files with and without the flag, so adding ftArchive to it changes nothing.
    // readonly-kept.txt precedes readonly.txt because '-' sorts before '.'. The hidden entries,
    // the fifo and the dangling link are in no row.
    const QStringList allFiles{"changed.txt", "linkfile", "README", "readonly-kept.txt", "readonly.txt", "unchanged.txt"};
    // Directories come before the files and in brackets; a link to a directory counts as one.
    const QStringList dirs{"[..]", "[.]", "[Docs]", "[img]", "[linkdir]"};
    QTest::newRow("archive") << TFileTypeSet{ftArchive} << changedFiles;
    QTest::newRow("normal") << TFileTypeSet{ftNormal} << allFiles;
    QTest::newRow("directory archive") << TFileTypeSet{ftDirectory, ftArchive} << dirs + changedFiles;
    QTest::newRow("directory normal") << TFileTypeSet{ftDirectory, ftNormal} << dirs + allFiles;
    QTest::newRow("archive normal") << TFileTypeSet{ftArchive, ftNormal} << allFiles;
}

void TestLocalPane::fileTypeSets()
{
    QFETCH(TFileTypeSet, set);
    QFETCH(QStringList, listed);
    FileListBox list;
    list.setFileType(set);
    list.setDirectory(site());
    QCOMPARE(entries(list), listed);
    QCOMPARE(QDir::currentPath(), site());
}

void TestLocalPane::mountRootHasNoDotEntries()
{
    FileListBox list;
    list.setFileType({ftDirectory, ftNormal});
    // The root of the system is checked first because it needs no right to mount.
    list.setDirectory(QStringLiteral("/"));
    QVERIFY(list.count() > 0);
    QVERIFY(!entries(list).contains("[.]"));
    QVERIFY(!entries(list).contains("[..]"));

    // The working directory is still inside this mount when the test ends; the detaching unmount
    // of ScratchMount works on a busy mount too.
    ScratchMount mount("tmpfs");
    if (!mount.isMounted())
        QSKIP("cannot mount a tmpfs here");
    QVERIFY(makeDir(mount.path() + "/sub"));
    QVERIFY(writeFile(mount.path() + "/page.html"));
    list.setDirectory(mount.path());
    QCOMPARE(entries(list), (QStringList{"[sub]", "page.html"}));
    // One level down, on the same mount, both dot entries are back.
    list.setDirectory(mount.path() + "/sub");
    QCOMPARE(entries(list), (QStringList{"[..]", "[.]"}));
}

void TestLocalPane::listIsReadAgainOnlyWhenSomethingDiffers()
{
    FileListBox list;
    list.setDirectory(site());
    const int count = list.count();
    QVERIFY(writeFile(site() + "/new.txt"));

    // Neither call brings anything new, so the disk is not read and new.txt stays out of the list.
    list.setFileType({ftArchive});
    list.setDirectory(site());
    QCOMPARE(list.count(), count);

    // Moves the process elsewhere, to show that refresh reads the directory of the list and enters
    // it again.
    QVERIFY(QDir::setCurrent(m_root->path()));
    list.refresh();
    QCOMPARE(list.count(), count + 1);
    QCOMPARE(QDir::currentPath(), site());

    QVERIFY(writeFile(site() + "/newer.txt"));
    list.setFileType({ftArchive, ftNormal});
    // A different type set reads the directory again: the six files of init that are not hidden,
    // plus new.txt and newer.txt.
    QCOMPARE(list.count(), 8);
    QVERIFY(makeDir(site() + "/docs")); // differs from "Docs" only in case
    QVERIFY(writeFile(site() + "/docs/inner.txt"));
    // Docs is empty, and without ftDirectory no dot entries are listed. Were the names compared
    // without regard to case, the next call would be taken for the same directory and the list
    // would stay empty.
    list.setDirectory(site() + "/Docs");
    QCOMPARE(list.count(), 0);
    list.setDirectory(site() + "/docs");
    QCOMPARE(entries(list), QStringList{"inner.txt"});
}

void TestLocalPane::writtenFileIsOfferedAgain()
{
    FileListBox list;
    list.setDirectory(site());
    QVERIFY(entries(list).contains("readonly.txt"));
    QVERIFY(clearArchiveFlag(site() + "/readonly.txt"));
    list.refresh();
    QVERIFY(!entries(list).contains("readonly.txt"));
    // The mode stays 0444, but the file grows from 7 to 11 bytes and its mark no longer fits.
    QVERIFY(appendToFile(site() + "/readonly.txt"));
    list.refresh();
    QVERIFY(entries(list).contains("readonly.txt"));
}

void TestLocalPane::refreshLooksLikeAFreshList_data()
{
    QTest::addColumn<QStringList>("added");
    QTest::addColumn<QStringList>("removed");
    QStringList many;
    // n00.txt to n79.txt, a block of neighbours that all arrive at one place in the list.
    for (int i = 0; i < 80; ++i)
        many.append(QStringLiteral("n%1.txt").arg(i, 2, 10, QChar('0')));
    QTest::newRow("nothing") << QStringList{} << QStringList{};
    // Covers a new first and a new last file, and two names that differ only in case. f150.txt is
    // new, since the test itself creates f0.txt to f119.txt.
    QTest::newRow("files arrive") << QStringList{"a.txt", "f150.txt", "zz.txt", "F150.txt"} << QStringList{};
    QTest::newRow("files go") << QStringList{} << QStringList{"f0.txt", "f99.txt", "README", "readonly.txt"};
    // f5.txt.bak arrives just where f5.txt goes away.
    QTest::newRow("both") << QStringList{"f5.txt.bak", "b"} << QStringList{"f5.txt", "changed.txt"};
    QTest::newRow("many") << many << QStringList{"f1.txt", "f2.txt"};
}

// Read again after files came and went, the list is as when it was filled anew: the same entries
// in the same order, nothing selected, no current entry, the view scrolled where it was.
void TestLocalPane::refreshLooksLikeAFreshList()
{
    QFETCH(QStringList, added);
    QFETCH(QStringList, removed);
    for (int i = 0; i < 120; ++i)
        QVERIFY(writeFile(site() + QStringLiteral("/f%1.txt").arg(i)));
    FileListBox list;
    list.setFileType({ftDirectory, ftNormal});
    list.setDirectory(site());
    // The list must be shown at a size far too small for its 131 entries, or there would be no
    // scroll position to keep.
    list.resize(200, 150);
    list.show();
    QVERIFY(QTest::qWaitForWindowExposed(&list));
    // Gives refresh a current entry and a selection to drop. Scrolling comes last because making a
    // row current can move the view.
    list.setCurrentRow(100);
    list.item(3)->setSelected(true);
    list.scrollToBottom();
    const int scrolled = list.verticalScrollBar()->value();
    QVERIFY(scrolled > 0);

    for (const QString &name : std::as_const(added))
        QVERIFY(writeFile(site() + '/' + name));
    for (const QString &name : std::as_const(removed))
        QVERIFY(QFile::remove(site() + '/' + name));
    list.refresh();

    // A second list that has never shown the directory gives the expected entries straight from
    // the disk.
    FileListBox fresh;
    fresh.setFileType({ftDirectory, ftNormal});
    fresh.setDirectory(site());
    QCOMPARE(entries(list), entries(fresh));
    QVERIFY(list.selectedItems().isEmpty());
    QCOMPARE(list.currentRow(), -1);
    QCoreApplication::processEvents(); // the view's delayed layout
    // When files went away the old position may lie beyond the new end, and the view then stops at
    // the maximum.
    QCOMPARE(list.verticalScrollBar()->value(), std::min(scrolled, list.verticalScrollBar()->maximum()));
}

void TestLocalPane::bigListingRestoresCursor()
{
    for (int i = 0; i < 150; ++i)
        QVERIFY(writeFile(site() + QStringLiteral("/f%1.txt").arg(i)));
    FileListBox list;
    list.setFileType({ftNormal});
    list.setDirectory(site());
    // The 150 new files and the six of init that are not hidden.
    QCOMPARE(list.count(), 156);
    // Null means that no override cursor is left, so each one set during the reading was taken
    // back.
    QCOMPARE(QApplication::overrideCursor(), nullptr);
}

void TestLocalPane::shortenPath_data()
{
    // Each step of the shortening, longest first. The test gives each step's own width as the
    // limit (it fits, the step before does not) and one pixel less (the next step follows).
    QTest::addColumn<QString>("path");
    QTest::addColumn<QStringList>("steps");
    // Directories give way to "..." one at a time from the front. Once only the last name is left,
    // the leading "/" goes, and after it ".../".
    QTest::newRow("site") << "/home/me/web/site"
                          << QStringList{"/home/me/web/site", "/.../me/web/site", "/.../web/site", "/.../site",
                                         ".../site", "site"};
    // The dot that begins .config belongs to the name and must not be mixed up with the dots of
    // the shortening.
    QTest::newRow("hidden directory") << "/home/.config/quarn/x"
                                      << QStringList{"/home/.config/quarn/x", "/.../.config/quarn/x",
                                                     "/.../quarn/x", "/.../x", ".../x", "x"};
    QTest::newRow("file at the root") << "/site" << QStringList{"/site", "site"};
    // There is no last name to keep, so the shortest form is empty.
    QTest::newRow("root") << "/" << QStringList{"/", ""};
}

void TestLocalPane::shortenPath()
{
    QFETCH(QString, path);
    QFETCH(QStringList, steps);
    const QFontMetrics metrics(QApplication::font());
    for (int i = 0; i < steps.size(); ++i) {
        const int width = metrics.horizontalAdvance(steps[i]);
        // The widths depend on the font of the machine. If a step were not narrower than the one
        // before, the earlier one would fit the same limit and the comparison below would mean
        // nothing.
        if (i > 0)
            QVERIFY2(width < metrics.horizontalAdvance(steps[i - 1]), "each step is narrower than the one before");
        QCOMPARE(ShortenPath(path, width, metrics), steps[i]);
        // The last step has no successor and is returned even when it does not fit: for "site" at
        // index 5 of six steps, qMin(6, 5) picks "site" again. The empty last step of the root is
        // asked for with a limit of -1.
        QCOMPARE(ShortenPath(path, width - 1, metrics), steps[qMin(i + 1, steps.size() - 1)]);
    }
}

void TestLocalPane::changeLocalDir()
{
    DirectoryListBox tree;
    FileListBox list;
    QLabel label;
    tree.resize(150, 200);
    tree.setFileList(&list);
    tree.setDirLabel(&label);
    QSignalSpy moves(&tree, &DirectoryListBox::directoryChanged);
    DialogAnswers answers;

    // A failed check inside the lambda leaves only the lambda; the test is marked as failed but
    // goes on with the next move.
    auto checkAt = [&](const QString &dir) {
        QCOMPARE(tree.directory(), dir);
        QCOMPARE(list.directory(), dir);
        // The system reports the working directory with links resolved. In linkdir the tree and
        // the list say site/linkdir while the process is in site/img.
        QCOMPARE(QDir::currentPath(), QFileInfo(dir).canonicalFilePath());
        QCOMPARE(label.text(), ShortenPath(dir, tree.width(), label.fontMetrics()));
    };

    tree.setDirectory(site());
    checkAt(site());
    QCOMPARE(entries(list), (QStringList{"changed.txt", "linkfile", "README", "readonly.txt"}));
    QVERIFY(label.text().endsWith("/site"));
    QVERIFY(label.text() != site()); // too wide for 150 pixels

    QVERIFY(writeFile(site() + "/Docs/inner.txt"));
    // A relative name is taken from the directory of the tree.
    tree.setDirectory("Docs");
    checkAt(site() + "/Docs");
    QCOMPARE(entries(list), QStringList{"inner.txt"});
    QVERIFY(QFile::exists("inner.txt")); // a relative name now resolves inside it

    tree.setDirectory("..");
    checkAt(site());

    // ".." out of a linked directory leads back to where the link stands.
    tree.setDirectory("linkdir");
    checkAt(site() + "/linkdir");
    tree.setDirectory("..");
    checkAt(site());

    tree.setDirectory("/");
    checkAt("/");
    // There is nothing above the root, so this neither moves the tree nor emits the signal.
    tree.setDirectory("..");
    checkAt("/");

    // The site, Docs, back, linkdir, back and "/" make six; the ".." at the root is not among
    // them.
    QCOMPARE(moves.count(), 6);
    QVERIFY(answers.calls.isEmpty());
}

void TestLocalPane::pathThatCannotBeEnteredChangesNothing_data()
{
    QTest::addColumn<QString>("path");
    QTest::newRow("empty") << QString();
    // A placeholder, because the data function runs before init, when there is no site path yet;
    // the test puts in the real one.
    QTest::newRow("the directory itself") << "SITE";
    QTest::newRow("missing relative") << "missing";
    QTest::newRow("missing absolute") << "/nonexistent/dir";
    QTest::newRow("a file") << "changed.txt";
    QTest::newRow("a fifo") << "fifo";
    QTest::newRow("a dangling link") << "dangling";
    // Taken as a plain name, which no directory here has.
    QTest::newRow("wildcards") << "*";
}

void TestLocalPane::pathThatCannotBeEnteredChangesNothing()
{
    QFETCH(QString, path);
    if (path == "SITE")
        path = site();
    DirectoryListBox tree;
    FileListBox list;
    QLabel label;
    tree.setFileList(&list);
    tree.setDirLabel(&label);
    tree.setDirectory(site());
    // Serves as a trace: reading the list again would drop the selection.
    list.item(1)->setSelected(true);
    const QString caption = label.text();
    const int treeCount = tree.count();
    // Created after the first move, so that its count starts at zero.
    QSignalSpy moves(&tree, &DirectoryListBox::directoryChanged);
    DialogAnswers answers;

    tree.setDirectory(path);
    QCOMPARE(tree.directory(), site());
    QCOMPARE(list.directory(), site());
    QCOMPARE(QDir::currentPath(), site());
    QCOMPARE(label.text(), caption);
    QCOMPARE(tree.count(), treeCount);
    QVERIFY(list.isEntrySelected(1)); // the list was not read again
    QCOMPARE(moves.count(), 0);
    QVERIFY(answers.calls.isEmpty());
}

void TestLocalPane::treeShowsChainAndSubDirectories()
{
    DirectoryListBox tree;
    tree.setDirectory(site());
    QStringList texts;
    for (int i = 0; i < tree.count(); ++i)
        texts.append(tree.item(i)->text());
    // For a site at /tmp/x/site the chain is "/", "tmp", "x", "site". The current row is then 3,
    // and it is worked out before the subdirectories are appended.
    QStringList expected{"/"};
    expected += site().split('/', Qt::SkipEmptyParts);
    const int current = expected.size() - 1;
    // The subdirectories follow the chain; .hiddendir is left out.
    expected += QStringList{"Docs", "img", "linkdir"};
    QCOMPARE(texts, expected);
    QCOMPARE(tree.currentRow(), current);
}

void TestLocalPane::treeEntriesOpenByEnterAndDoubleClick()
{
    DirectoryListBox tree;
    tree.resize(300, 400);
    tree.setDirectory(site());
    tree.show();
    QVERIFY(QTest::qWaitForWindowExposed(&tree));

    tree.setCurrentItem(tree.findItems("img", Qt::MatchExactly).value(0));
    QTest::keyClick(&tree, Qt::Key_Return);
    QCOMPARE(tree.directory(), site() + "/img");

    // The entry of the site directory in the chain above.
    QListWidgetItem *parent = tree.findItems("site", Qt::MatchExactly).value(0);
    QVERIFY(parent);
    // visualItemRect is in coordinates of the viewport, so the click has to be sent there and not
    // to the tree itself.
    QTest::mouseDClick(tree.viewport(), Qt::LeftButton, {}, tree.visualItemRect(parent).center());
    QCOMPARE(tree.directory(), site());
    QCOMPARE(QDir::currentPath(), site());
}

void TestLocalPane::driveBoxFollowsMounts()
{
    // Declared before the box and the tree, so it is unmounted only after both are destroyed.
    ScratchMount mount("tmpfs");
    if (!mount.isMounted())
        QSKIP("cannot mount a tmpfs here");
    const QString other = mount.path();
    QVERIFY(makeDir(other + "/sub"));
    // Which mount holds the temporary directory depends on the machine, so it is looked up.
    const QString home = QStorageInfo(site()).rootPath();

    DriveComboBox drives;
    DirectoryListBox tree;
    drives.setDirList(&tree);
    tree.setDirectory(site());
    QCOMPARE(drives.drive(), home);
    QVERIFY(drives.findData(other) >= 0);

    drives.setDrive(other); // never shown before: its root
    QCOMPARE(tree.directory(), other);
    QCOMPARE(drives.drive(), other);
    tree.setDirectory("sub");
    // The tree remembers the last directory for each mount; the drive box relies on this when it
    // switches.
    QCOMPARE(tree.currentDirOfDrive(other), other + "/sub");

    drives.setDrive(home); // back where the tree was on that mount
    QCOMPARE(tree.directory(), site());
    QCOMPARE(drives.currentText(), home);

    // The user picks the other mount in the box.
    const int index = drives.findData(other);
    drives.setCurrentIndex(index);
    // Setting the index from code does not emit activated, which stands for a choice by the user,
    // so the test emits it.
    emit drives.activated(index);
    QCOMPARE(tree.directory(), other + "/sub");
    QCOMPARE(QDir::currentPath(), other + "/sub");

    // Moving the tree by path moves the box along; the same drive again changes nothing.
    tree.setDirectory(site() + "/Docs");
    QCOMPARE(drives.drive(), home);
    // Choosing the drive already shown must not lead to its root or to an older directory.
    drives.setDrive(home);
    QCOMPARE(tree.directory(), site() + "/Docs");

    // A mount whose last directory is gone opens at its root.
    QVERIFY(QDir(other + "/sub").removeRecursively());
    // The box is on the other drive at this point, so this is a real switch, and the remembered
    // directory is the one just removed.
    drives.setDrive(other);
    QCOMPARE(tree.directory(), other);
}

QTEST_MAIN(TestLocalPane)
#include "tst_localpane.moc"
