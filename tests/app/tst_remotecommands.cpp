// The remote list and the commands on remote entries, with progress and cancel, against a real
// FTP server; byte-exact names against a scripted one.
#include "tests/fixtures/listinglines.h"
#include "tst_session_fixture.h"

#include "app/remotelisting.h"
#include "platform/files/fileattributes.h"
#include "tests/fixtures/scriptedserver.h"

#include <QCheckBox>
#include <QCollator>
#include <QLabel>
#include <QListWidget>
#include <QProgressBar>
#include <QSignalSpy>
#include <QThread>

#include <atomic>

namespace {

// Builds the content from 1 MiB blocks, the last one cut to fit: a size of 8 << 20 takes eight
// blocks, a size of 0 gives an empty array. The bytes depend on their position alone, so a test
// can compare a received piece with the start of the original.
QByteArray bigContent(qint64 size)
{
    QByteArray block(1 << 20, '\0');
    // The byte is the low eight bits of the sum: i = 251 gives 1757 + 1 = 1758, which is 222
    // modulo 256. Without i / 251 the pattern would repeat after 256 bytes, and a lost piece of
    // that length would not show in a comparison.
    for (int i = 0; i < block.size(); ++i)
        block[i] = char(i * 7 + i / 251);
    QByteArray content;
    content.reserve(size);
    while (content.size() < size)
        content.append(block.left(size - content.size()));
    return content;
}

// The texts of a row of the remote list, column by column.
QStringList columnsOf(const TForm1 &form, int row)
{
    QStringList texts;
    // Seven columns in the order caption, size, date, group, owner, link count, permissions. The
    // tests address them by number, so at(1) is the size and at(6) the permissions.
    for (int c = 0; c < 7; ++c)
        texts.append(form.ListView1->model()->index(row, c).data().toString());
    return texts;
}

} // namespace

// Drives the main window through its buttons and handlers and checks both ends: what the window
// shows and what f.wire() says the server received. Qt Test runs init() and cleanup() around each
// test and each row of a _data function, so a row starts with its own server, folders and window.
// Most tests prepare files or settings first, connect, clear the recorded commands and then act,
// so that the commands of the connect do not mix with those under test.
class TestRemoteCommands : public QObject
{
    Q_OBJECT

private slots:
    void init();
    void cleanup();

    void listingFillsTheColumns();
    void realListing();
    void editedCaptionIsTheName();
    void refusedListing_data();
    void refusedListing();
    void buttonCaptionFollowsTheClickedEntry();
    void enterDirectories_data();
    void enterDirectories();
    void downloadNameWithBlank();
    void notPlainNamesAreNeverDownloaded_data();
    void notPlainNamesAreNeverDownloaded();
    void deleteEntry_data();
    void deleteEntry();
    void renameEntry_data();
    void renameEntry();
    void newFolder_data();
    void newFolder();
    void parentFolder();
    void nothingSelected();
    void cancelDuringDownload();
    void cancelKeepsTheReplacedFile();
    void cancelDuringUpload();
    void failedTransferSaysSo_data();
    void failedTransferSaysSo();
    void cancelAStalledDownload();
    void disconnectDuringDownload();
    void closeWindowDuringDownload();
    void uploadDirKeepsAnEditedFileChanged();
    void componentHandlersNeverThrow();
    void speedText_data();
    void speedText();
    void progressMaximum_data();
    void progressMaximum();
    void namesGoBackAsTheServerSentThem();

private:
    // Starts a download of `name` in the connected window and runs `during` at its first work
    // event, as a click of the user would.
    void downloadWith(const QString &name, const std::function<void()> &during);
    // `start` begins a transfer; `during` runs on the window once its first block has come.
    void transferWith(const std::function<void()> &start, const std::function<void()> &during);

    // Holds the server, the window, the scripted dialog answers and the two folders: siteDir() is
    // what the server serves, workDir() is where downloads arrive. It is shared by name but filled
    // anew in init(), so no test may count on what another left in it.
    SessionFixture f;
};

void TestRemoteCommands::init()
{
    // QSKIP returns from init() and skips the test, so an environment in which the fixture cannot
    // start is reported as skipped, not as failed, and no window is created without its server.
    QString error;
    if (!f.setUp(&error))
        QSKIP(qPrintable(error));
    f.createForm();
}

void TestRemoteCommands::cleanup()
{
    f.tearDown();
}

void TestRemoteCommands::listingFillsTheColumns()
{
    // The lines mix Unix and DOS formats on purpose: a name with a single blank, one with leading
    // and double blanks, a link, a year in place of a time, and a "total" line that is no entry at
    // all but still becomes a row.
    const QByteArray listing =
        "total 5\r\n"
        "drwxr-xr-x    2 owner    group        4096 Mar  7 14:05 my docs\r\n"
        "-rw-r--r--   1 web  www   1234 Dec 24  2023 index.html\r\n"
        "lrwxrwxrwx 1 o g 4 Mar 7 14:05 up -> ../dir\r\n"
        "-rw-r--r-- 1 o g 7 Mar 7 14:05   two  words\r\n"
        "03-07-24  02:05PM       <DIR>          other\r\n"
        "-rw-r--r-- 1 o g 9 Mar 7 14:05 Zebra\r\n"
        "-rw-r--r-- 1 o g 9 Mar 7 14:05 apfel\r\n";
    // Set before connecting, because the connect itself reads the start directory. The lines are
    // sent as given, whatever lies in the served folder.
    f.server->setListing(QStringLiteral("/"), listing);
    TForm1 &form = *f.form;
    QVERIFY(f.connect());

    // The raw lines, in the server's order, in the hidden list.
    QVERIFY(!form.ListBox2->isVisible());
    // The text ends in a line break, so a plain split would add an empty ninth part;
    // SkipEmptyParts drops it and leaves the eight lines.
    QCOMPARE(form.ListBox2->lines(), QString::fromLatin1(listing).split(QStringLiteral("\r\n"), Qt::SkipEmptyParts));

    // One entry per line, the columns cut by the field rules.
    QCOMPARE(form.ListView1->entryCount(), 8);
    // A line with too few fields repeats its last one: "total 5" has "total" for the permissions
    // and 5 for everything after it. The date joins day, month and time, so "Mar 7 14:05" reads
    // "7Mar14:05" and three times 5 reads "555". Blanks before a name are dropped and those inside
    // it kept, and brackets mark a directory, but not a link.
    const QList<QStringList> expected = {
        {"5", "5", "555", "5", "5", "5", "total"},
        {"[my docs]", "4096", "7Mar14:05", "group", "owner", "2", "drwxr-xr-x"},
        {"index.html", "1234", "24Dec2023", "www", "web", "1", "-rw-r--r--"},
        {"up -> ../dir", "4", "7Mar14:05", "g", "o", "1", "lrwxrwxrwx"},
        {"two  words", "7", "7Mar14:05", "g", "o", "1", "-rw-r--r--"},
        {"[other]", "", "03-07-24 02:05PM", "", "", "", ""},
        {"Zebra", "9", "7Mar14:05", "g", "o", "1", "-rw-r--r--"},
        {"apfel", "9", "7Mar14:05", "g", "o", "1", "-rw-r--r--"},
    };
    // Rows are looked up by caption, since the list is sorted and no longer in the server's order.
    // entry() gives -1 for a caption that is not there, hence the check before the row is used.
    for (const QStringList &columns : expected) {
        const int row = f.entry(columns.first());
        QVERIFY2(row >= 0, qPrintable(columns.first()));
        QCOMPARE(columnsOf(form, row), columns);
    }

    // Sorted by caption in the user's collation, nothing selected.
    QStringList sorted = f.captions();
    // The expected order is the shown one sorted again. A stable sort leaves a list that is
    // already in order untouched, entries that compare equal included, so the comparison holds
    // exactly when the window sorted by the same collation. Writing the order of "Zebra" and
    // "apfel" out would tie the test to one locale.
    QCollator collator;
    collator.setCaseSensitivity(Qt::CaseSensitive);
    std::stable_sort(sorted.begin(), sorted.end(), [&](const QString &a, const QString &b) { return collator.compare(a, b) < 0; });
    QCOMPARE(f.captions(), sorted);
    QCOMPARE(f.captions().first(), QStringLiteral("[my docs]"));
    QCOMPARE(form.SelectedEntry(), -1);
    QVERIFY(form.ListView1->selectionModel()->selectedIndexes().isEmpty());

    // A caption can be edited in place; the next command takes it as the name.
    const int row = f.entry(QStringLiteral("apfel"));
    QVERIFY(form.ListView1->model()->flags(form.ListView1->model()->index(row, 0)) & Qt::ItemIsEditable);
}

void TestRemoteCommands::realListing()
{
    // The content is five bytes long, which is the "5" expected in the size column below.
    QVERIFY(f.writeFile(f.sitePath(QStringLiteral("a b.txt")), "12345"));
    QVERIFY(QDir(f.siteDir()).mkdir(QStringLiteral("sub")));
    QVERIFY(QDir(f.siteDir()).mkdir(QStringLiteral("Empty")));
    TForm1 &form = *f.form;
    QVERIFY(f.connect());

    // The brackets belong to the caption and take part in the sorting, which is what puts both
    // directories ahead of the file.
    QCOMPARE(f.captions(), QStringList({"[Empty]", "[sub]", "a b.txt"}));
    const QStringList file = columnsOf(form, f.entry(QStringLiteral("a b.txt")));
    QCOMPARE(file.at(1), QStringLiteral("5"));
    QVERIFY(file.at(6).startsWith(QLatin1String("-rw")));
    QVERIFY(columnsOf(form, f.entry(QStringLiteral("[sub]"))).at(6).startsWith(QLatin1Char('d')));

    // An empty directory leaves both lists empty and the label on it.
    QVERIFY(f.select(QStringLiteral("[Empty]")));
    // The handler returns after the new listing is in, so the label and the lists can be checked
    // at once, without waiting for events.
    form.ListView1DblClick();
    QCOMPARE(form.Label6->text(), QStringLiteral("/Empty"));
    QCOMPARE(form.ListView1->entryCount(), 0);
    QCOMPARE(form.ListBox2->count(), 0);
}

void TestRemoteCommands::editedCaptionIsTheName()
{
    // Three names so that the edited entry has to move: "apfel" stands first, and as "mango" it
    // belongs between the other two.
    for (const char *name : {"apfel", "kirsche", "zitrone"})
        QVERIFY(f.writeFile(f.sitePath(QString::fromLatin1(name)), "x"));
    TForm1 &form = *f.form;
    QVERIFY(f.connect());
    // From here on f.wire() holds only what the edit and the delete send. The comparison further
    // down thereby also shows that editing a caption sends no command of its own.
    f.server->clearCommands();

    // An edit in place (as the list's editor makes it) keeps the list sorted.
    const QPersistentModelIndex index = form.ListView1->model()->index(f.entry(QStringLiteral("apfel")), 0);
    QVERIFY(form.ListView1->model()->setData(index, QStringLiteral("mango"), Qt::EditRole));
    QCOMPARE(f.captions(), QStringList({"kirsche", "mango", "zitrone"}));
    // The persistent index has followed the entry from row 0 to row 1. Its size is still there, so
    // the whole entry moved and not just its caption.
    QCOMPARE(columnsOf(form, index.row()).at(1), QStringLiteral("1"));

    QVERIFY(f.select(QStringLiteral("mango")));
    // The server has no "mango", so the delete is refused. One error appears and the directory is
    // not read again: a successful delete would be followed by PWD, CWD, PWD and LIST, as in
    // deleteEntry().
    form.Button4->click();
    QCOMPARE(f.wire(), QStringList({"DELE mango"}));
    QCOMPARE(f.answers->errors().size(), 1);
    QVERIFY(form.CommandsEnabled());
}

void TestRemoteCommands::refusedListing_data()
{
    QTest::addColumn<QString>("command");
    QTest::addColumn<QString>("label");
    QTest::addColumn<int>("entries");
    // CWD refused: nothing changes. LIST refused: the new directory, both lists empty.
    QTest::newRow("CWD") << "CWD" << "/" << 1;
    // The directory was entered before its listing failed, so the label has moved on to "/sub" and
    // the old entries must not stay under it.
    QTest::newRow("LIST") << "LIST" << "/sub" << 0;
}

void TestRemoteCommands::refusedListing()
{
    QFETCH(QString, command);
    QFETCH(QString, label);
    QFETCH(int, entries);
    QVERIFY(QDir(f.siteDir()).mkdir(QStringLiteral("sub")));
    // With a file inside "sub" an empty list can only mean that the listing did not arrive; an
    // empty directory would look the same as a refused one.
    QVERIFY(f.writeFile(f.sitePath(QStringLiteral("sub/x")), "x"));
    TForm1 &form = *f.form;
    QVERIFY(f.connect());
    // Refused only after the connect, which sends CWD and LIST itself and would otherwise fail
    // before the part under test.
    f.server->refuse(command, QStringLiteral("*"));

    QVERIFY(f.select(QStringLiteral("[sub]")));
    // One button serves both kinds of entry: with a directory selected it enters it, with a file
    // selected it downloads it.
    form.Button3->click();
    QCOMPARE(f.answers->errors(), QStringList({"550 Not allowed."}));
    QCOMPARE(form.Label6->text(), label);
    QCOMPARE(form.ListView1->entryCount(), entries);
    QCOMPARE(form.ListBox2->count(), entries);
    QVERIFY(form.CommandsEnabled());
}

void TestRemoteCommands::buttonCaptionFollowsTheClickedEntry()
{
    QVERIFY(f.writeFile(f.sitePath(QStringLiteral("f.txt")), "x"));
    QVERIFY(QDir(f.siteDir()).mkdir(QStringLiteral("d")));
    TForm1 &form = *f.form;

    // Without a session a click changes nothing.
    form.RemoteEntries->setListing(entriesOf({"drwxr-xr-x 2 o g 0 Jan  1 10:00 x"}));
    form.ListView1->selectEntry(0);
    form.ListView1Click();
    QCOMPARE(form.Button3->text(), QStringLiteral("Download"));
    // Takes the entry put in by hand out again, so that the connect starts from an empty list.
    form.RemoteEntries->clear();

    QVERIFY(f.connect());
    QVERIFY(f.select(QStringLiteral("[d]")));
    form.ListView1Click();
    QCOMPARE(form.Button3->text(), QStringLiteral("CD"));
    QCOMPARE(form.Button3->accessibleName(), QStringLiteral("CD"));
    // Entering the directory leaves the caption as it is.
    form.Button3->click();
    QCOMPARE(form.Label6->text(), QStringLiteral("/d"));
    QCOMPARE(form.Button3->text(), QStringLiteral("CD"));
    // Goes back up to the root, where the file is. The caption still in place from the directory
    // has to give way once the file is clicked.
    form.Button8->click();
    QVERIFY(f.select(QStringLiteral("f.txt")));
    form.ListView1Click();
    QCOMPARE(form.Button3->text(), QStringLiteral("Download"));
}

void TestRemoteCommands::enterDirectories_data()
{
    // The caption is what the user selects, sent is the name that goes out without its brackets,
    // and label is the path shown afterwards. From "/www" the entry ".." ends at "/", while "."
    // stays where it is.
    QTest::addColumn<QString>("caption");
    QTest::addColumn<QString>("sent");
    QTest::addColumn<QString>("label");
    QTest::newRow("directory") << "[sub dir]" << "CWD sub dir" << "/www/sub dir";
    QTest::newRow("parent") << "[..]" << "CWD .." << "/";
    QTest::newRow("itself") << "[.]" << "CWD ." << "/www";
}

void TestRemoteCommands::enterDirectories()
{
    QFETCH(QString, caption);
    QFETCH(QString, sent);
    QFETCH(QString, label);
    // The directory has to exist on disk as well: the prepared lines replace only the listing,
    // while CWD is carried out on the served folder.
    QVERIFY(QDir(f.siteDir()).mkpath(QStringLiteral("www/sub dir")));
    f.server->setListing(QStringLiteral("/www"), "drwxr-xr-x 2 o g 0 Mar 7 14:05 .\r\n"
                                                 "drwxr-xr-x 2 o g 0 Mar 7 14:05 ..\r\n"
                                                 "drwxr-xr-x 2 o g 0 Mar 7 14:05 sub dir\r\n");
    // Read when connecting, so writing it after the window was created is early enough. It makes
    // "/www" the directory the session starts in.
    f.settings().writeString("DIRW", "Test", "/www");
    TForm1 &form = *f.form;
    QVERIFY(f.connect());
    f.server->clearCommands();

    QVERIFY(f.select(caption));
    form.ListView1DblClick();
    QVERIFY(f.answers->errors().isEmpty());
    // The path in the label comes from the PWD reply and is not put together from the old path and
    // the name; that is how ".." and "." end up right. LIST needs no type command before it, as
    // the connect has already set ASCII.
    QCOMPARE(f.wire(), QStringList({sent, "PWD", "LIST"}));
    QCOMPARE(form.Label6->text(), label);
    QVERIFY(form.CommandsEnabled());
}

void TestRemoteCommands::downloadNameWithBlank()
{
    QVERIFY(f.writeFile(f.sitePath(QStringLiteral("grosse datei.bin")), "neuer Inhalt"));
    // The old local file, at over 20 bytes, is longer than the 12 bytes on the server, so there is
    // nothing to resume. If the download wrote over it without cutting it off, the rest of the old
    // text would still be there in the comparison below.
    QVERIFY(f.writeFile(f.workDir() + QStringLiteral("/grosse datei.bin"), "alter, längerer Inhalt"));
    TForm1 &form = *f.form;
    QVERIFY(f.connect());
    f.server->clearCommands();

    QVERIFY(f.select(QStringLiteral("grosse datei.bin")));
    form.Button3->click();
    QVERIFY(f.answers->errors().isEmpty());
    // The file goes over in binary, and SIZE comes before RETR because its answer gives the
    // progress bar its maximum. The name is sent with its blank and without quotes.
    QCOMPARE(f.wire(), QStringList({"TYPE I", "SIZE grosse datei.bin", "RETR grosse datei.bin"}));
    QFile local(f.workDir() + QStringLiteral("/grosse datei.bin"));
    QVERIFY(local.open(QIODevice::ReadOnly));
    QCOMPARE(local.readAll(), QByteArray("neuer Inhalt"));
    QVERIFY(form.CommandsEnabled());
    // The expected size must not outlive its transfer, or the next listing would get a bar with
    // the maximum of this file.
    QCOMPARE(form.FExpectedSize, 0);
    QVERIFY(!form.FTransferring);
    QCOMPARE(form.statusText(), QStringLiteral("Transfer complete."));
    // The download had a size; after it the bar is empty, not busy.
    QCOMPARE(form.ProgressBar1->maximum(), 100);
    QCOMPARE(form.ProgressBar1->value(), 0);
    // The file was put there after the window had been created, so finding it in the local list
    // shows that the list has been read again since.
    QVERIFY(!form.FileListBox1->findItems(QStringLiteral("grosse datei.bin"), Qt::MatchExactly).isEmpty());
}

void TestRemoteCommands::notPlainNamesAreNeverDownloaded_data()
{
    // These lines start with "-" and so stand for files: a double click would download them,
    // unlike the "[.]" and "[..]" of enterDirectories(), which are entered. The last line ends
    // after the time and its blank, which leaves the name empty.
    QTest::addColumn<QByteArray>("line");
    QTest::newRow("slash") << QByteArray("-rw-r--r-- 1 o g 5 Mar 7 14:05 ../evil");
    QTest::newRow("backslash") << QByteArray("-rw-r--r-- 1 o g 5 Mar 7 14:05 a\\b");
    QTest::newRow("dot") << QByteArray("-rw-r--r-- 1 o g 5 Mar 7 14:05 .");
    QTest::newRow("dot dot") << QByteArray("-rw-r--r-- 1 o g 5 Mar 7 14:05 ..");
    QTest::newRow("empty") << QByteArray("-rw-r--r-- 1 o g 5 Mar 7 14:05 ");
}

void TestRemoteCommands::notPlainNamesAreNeverDownloaded()
{
    QFETCH(QByteArray, line);
    f.server->setListing(QStringLiteral("/"), line + "\r\n");
    TForm1 &form = *f.form;
    QVERIFY(f.connect());
    f.server->clearCommands();
    // Taken after the connect and before the double click, so that any file appearing in between
    // can only come from the download.
    const QStringList before = QDir(f.workDir()).entryList(QDir::AllEntries | QDir::NoDotAndDotDot);

    form.ListView1->selectEntry(0);
    form.ListView1DblClick();
    // The refusal is silent: no command goes out, not even SIZE, and no dialog opens.
    QVERIFY(f.wire().isEmpty());
    QVERIFY(f.answers->calls.isEmpty());
    QCOMPARE(QDir(f.workDir()).entryList(QDir::AllEntries | QDir::NoDotAndDotDot), before);
    // The comparison of the folder cannot see this one, since "../evil" would land beside the work
    // folder and not in it.
    QVERIFY(!QFile::exists(QDir(f.workDir()).filePath(QStringLiteral("../evil"))));
    QVERIFY(form.CommandsEnabled());
}

void TestRemoteCommands::deleteEntry_data()
{
    QTest::addColumn<QString>("caption");
    QTest::addColumn<QString>("sent");
    QTest::newRow("file") << "alt.txt" << "DELE alt.txt";
    QTest::newRow("directory") << "[leer]" << "RMD leer";
}

void TestRemoteCommands::deleteEntry()
{
    QFETCH(QString, caption);
    QFETCH(QString, sent);
    // The directory is left empty because RMD, unlike a recursive delete, is sent alone, with no
    // commands before it to clear the contents.
    QVERIFY(QDir(f.siteDir()).mkpath(QStringLiteral("www/leer")));
    QVERIFY(f.writeFile(f.sitePath(QStringLiteral("www/alt.txt")), "x"));
    f.settings().writeString("DIRW", "Test", "/www");
    TForm1 &form = *f.form;
    QVERIFY(f.connect());
    f.server->clearCommands();

    QVERIFY(f.select(caption));
    form.Button4->click();
    QVERIFY(f.answers->calls.isEmpty()); // no question, no error
    // After the delete the window asks where it is, goes to that path and lists it, which accounts
    // for the second PWD. The file takes DELE and the directory RMD, chosen by the entry's kind.
    QCOMPARE(f.wire(), QStringList({sent, "PWD", "CWD /www", "PWD", "LIST"}));
    // "/www" held two entries, so exactly the selected one is gone and the other has survived.
    QCOMPARE(f.captions().size(), 1);
    QCOMPARE(f.entry(caption), -1);
    QVERIFY(form.CommandsEnabled());
}

void TestRemoteCommands::renameEntry_data()
{
    // An optional without a value stands for a cancelled dialog, an empty string for one confirmed
    // with no text. They reach the program as different answers but must both send nothing.
    QTest::addColumn<QString>("caption");
    QTest::addColumn<std::optional<QString>>("answer");
    QTest::addColumn<QStringList>("sent");
    QTest::newRow("file") << "alt.txt" << std::optional<QString>("neu name.txt")
                          << QStringList{"RNFR alt.txt", "RNTO neu name.txt", "PWD", "CWD /", "PWD", "LIST"};
    QTest::newRow("directory") << "[ordner]" << std::optional<QString>("Ordner 2")
                               << QStringList{"RNFR ordner", "RNTO Ordner 2", "PWD", "CWD /", "PWD", "LIST"};
    // An unchanged name is not filtered out: both commands go to the server, and the listing is
    // read again as after any other rename.
    QTest::newRow("unchanged") << "alt.txt" << std::optional<QString>("alt.txt")
                               << QStringList{"RNFR alt.txt", "RNTO alt.txt", "PWD", "CWD /", "PWD", "LIST"};
    QTest::newRow("empty") << "alt.txt" << std::optional<QString>("") << QStringList{};
    QTest::newRow("cancelled") << "alt.txt" << std::optional<QString>() << QStringList{};
}

void TestRemoteCommands::renameEntry()
{
    QFETCH(QString, caption);
    QFETCH(std::optional<QString>, answer);
    QFETCH(QStringList, sent);
    QVERIFY(f.writeFile(f.sitePath(QStringLiteral("alt.txt")), "x"));
    QVERIFY(QDir(f.siteDir()).mkdir(QStringLiteral("ordner")));
    TForm1 &form = *f.form;
    QVERIFY(f.connect());
    f.server->clearCommands();

    QVERIFY(f.select(caption));
    f.answers->inputs = {answer};
    form.Button5->click();
    // One call means the question and nothing else, so this also rules out an error box after the
    // rename.
    QCOMPARE(f.answers->calls.size(), 1);
    const DialogCall call = f.answers->calls.first();
    QCOMPARE(call.kind, DialogCall::Input);
    QCOMPARE(call.caption, QStringLiteral("Neuer Name"));
    QCOMPARE(call.text, QStringLiteral("Name"));
    // The question offers the bare name: for "[ordner]" that is "ordner". With the brackets in it,
    // confirming the dialog would make them part of the new name.
    QCOMPARE(call.defaultText, SplitDirMarker(caption).name);
    QCOMPARE(f.wire(), sent);
    QVERIFY(form.CommandsEnabled());
}

void TestRemoteCommands::newFolder_data()
{
    QTest::addColumn<std::optional<QString>>("answer");
    QTest::addColumn<QStringList>("sent");
    // No PWD comes between MKD and CWD, unlike after a delete or a rename: the window goes to the
    // directory its label shows and lists that.
    QTest::newRow("default text") << std::optional<QString>("Neuer Ordner")
                                  << QStringList{"MKD Neuer Ordner", "CWD /www", "PWD", "LIST"};
    QTest::newRow("empty") << std::optional<QString>("") << QStringList{};
    QTest::newRow("cancelled") << std::optional<QString>() << QStringList{};
}

void TestRemoteCommands::newFolder()
{
    QFETCH(std::optional<QString>, answer);
    QFETCH(QStringList, sent);
    QVERIFY(QDir(f.siteDir()).mkdir(QStringLiteral("www")));
    f.settings().writeString("DIRW", "Test", "/www");
    TForm1 &form = *f.form;
    QVERIFY(f.connect());
    f.server->clearCommands();

    f.answers->inputs = {answer};
    form.Button7->click();
    QCOMPARE(f.answers->calls.size(), 1);
    const DialogCall call = f.answers->calls.first();
    QCOMPARE(call.caption, QStringLiteral("Verzeichnis erstellen"));
    QCOMPARE(call.text, QStringLiteral("Name"));
    QCOMPARE(call.defaultText, QStringLiteral("Neuer Ordner"));
    QCOMPARE(f.wire(), sent);
    // Ties both outcomes together: the new folder is listed exactly when something was sent, so
    // for the empty and the cancelled answer it must be absent.
    QCOMPARE(f.entry(QStringLiteral("[Neuer Ordner]")) >= 0, !sent.isEmpty());
    QVERIFY(form.CommandsEnabled());
}

void TestRemoteCommands::parentFolder()
{
    TForm1 &form = *f.form;
    // Without a session nothing is sent.
    form.Button8Click();
    QVERIFY(f.server->commands().isEmpty());
    QVERIFY(f.answers->calls.isEmpty());

    QVERIFY(QDir(f.siteDir()).mkpath(QStringLiteral("www")));
    f.settings().writeString("DIRW", "Test", "/www");
    QVERIFY(f.connect());
    f.server->clearCommands();
    form.Button8->click();
    QCOMPARE(f.wire(), QStringList({"CWD ..", "PWD", "LIST"}));
    QCOMPARE(form.Label6->text(), QStringLiteral("/"));
    // The root holds nothing but "www", so this list can only come from the parent and not from
    // the empty directory left behind.
    QCOMPARE(f.captions(), QStringList({"[www]"}));
}

void TestRemoteCommands::nothingSelected()
{
    QVERIFY(f.writeFile(f.sitePath(QStringLiteral("a.txt")), "x"));
    TForm1 &form = *f.form;
    QVERIFY(f.connect());
    f.server->clearCommands();
    QCOMPARE(form.SelectedEntry(), -1);

    // With no entry selected, neither download, delete nor rename may fall back on the first row.
    // For Button5 it also means that the question for a new name does not appear.
    form.ListView1DblClick();
    form.Button3->click();
    form.Button4->click();
    form.Button5->click();
    QVERIFY(f.wire().isEmpty());
    QVERIFY(f.answers->calls.isEmpty());
}

void TestRemoteCommands::downloadWith(const QString &name, const std::function<void()> &during)
{
    // A failed check inside this lambda returns from the lambda alone. If the entry cannot be
    // selected, no transfer starts, and the check at the end of transferWith() reports it.
    transferWith(
        [&] {
            QVERIFY(f.select(name));
            f.form->Button3->click();
        },
        during);
}

void TestRemoteCommands::transferWith(const std::function<void()> &start, const std::function<void()> &during)
{
    TForm1 &form = *f.form;
    // The transfer waits at its first block until the window has shown it and the user begins
    // to act; what the user does then meets the transfer running.
    bool done = false; // on the session's thread
    // Written on the window's thread and read on the session's, so it has to be atomic. done needs
    // no such care: the session's thread alone uses it while the hook is connected, and it is read
    // here only after the transfer has ended.
    std::atomic<bool> acting = false;
    // The direct connection runs the lambda on the session's thread, inside the transfer, so
    // waiting there really holds the transfer up. A queued one would run on the receiver's thread
    // at some later time, with the transfer already further on.
    const QMetaObject::Connection hook = QObject::connect(
        form.IdFTP1(), &RemoteClient::work, form.IdFTP1(),
        [&](TWorkMode, qint64) {
            if (done)
                return;
            done = true;
            // Hands the user's part over to the window's thread, where widgets may be touched. It
            // runs while start() is still waiting for the transfer, because the window processes
            // events during that wait. acting is set before during() and not after it, so the
            // transfer goes on while the user acts.
            QMetaObject::invokeMethod(&form, [&] {
                QTRY_VERIFY(form.FTransferring);
                acting = true;
                during();
            });
            while (!acting)
                QThread::yieldCurrentThread();
        },
        Qt::DirectConnection);
    start();
    // The hook refers to local variables of this function, so it has to be gone before they are,
    // and before a later transfer of the same client could trigger it.
    QObject::disconnect(hook);
    QVERIFY(done);
}

void TestRemoteCommands::cancelDuringDownload()
{
    // 64 MiB is far more than the blocks on their way when the click comes, so the transfer cannot
    // have finished by then.
    const QByteArray content = bigContent(64 << 20);
    QVERIFY(f.writeFile(f.sitePath(QStringLiteral("gross.bin")), content));
    QVERIFY(f.writeFile(f.sitePath(QStringLiteral("klein.txt")), "klein"));
    TForm1 &form = *f.form;
    QVERIFY(f.connect());

    downloadWith(QStringLiteral("gross.bin"), [&] {
        QVERIFY(form.Button11->isEnabled());
        QVERIFY(form.FTransferring);
        // The size fits an int (67108864), so the bar counts single bytes here.
        QCOMPARE(form.ProgressBar1->maximum(), int(content.size()));
        form.Button11->click();
    });
    QVERIFY(f.answers->errors().isEmpty());
    // Waited for because the server notes the command on its own time; the window may be finished
    // with the cancel a little earlier.
    QTRY_VERIFY(f.wire().contains(QStringLiteral("ABOR")));
    QFile partial(f.workDir() + QStringLiteral("/gross.bin"));
    QVERIFY(partial.open(QIODevice::ReadOnly));
    const QByteArray received = partial.readAll();
    QVERIFY(!received.isEmpty());
    // What arrived before the cancel is kept under the final name, shorter than the original but
    // matching its beginning. Both matter for the offer to resume further down, which goes on from
    // the end of this file.
    QVERIFY(received.size() < content.size());
    QVERIFY(content.startsWith(received));
    QVERIFY(!form.Button11->isEnabled());
    QVERIFY(!form.FTransferring);
    QVERIFY(!form.FCancelRequested);
    QCOMPARE(form.ProgressBar1->value(), 0);
    QCOMPARE(form.statusText(), QStringLiteral("Übertragung abgebrochen."));
    const QString kept = QStringLiteral("Teilweise heruntergeladen: %1 (%2 Bytes).")
                             .arg(QDir::toNativeSeparators(partial.fileName()))
                             .arg(received.size());
    QVERIFY2(form.ListBox1->lines().contains(kept), qPrintable(form.ListBox1->lines().join(u'\n')));
    QVERIFY(form.CommandsEnabled());

    // The next download of it offers to go on from its end.
    f.answers->choices = {2};
    QVERIFY(f.select(QStringLiteral("gross.bin")));
    form.Button3->click();
    QCOMPARE(f.answers->calls.size(), 1);
    QCOMPARE(f.answers->calls.first().buttons, QStringList({"Fortsetzen", "Ersetzen", "Abbrechen"}));
    QVERIFY2(f.answers->calls.first().text.contains(QStringLiteral("%1 von %2 Bytes").arg(received.size()).arg(content.size())),
             qPrintable(f.answers->calls.first().text));

    // The session goes on: the next download works.
    QVERIFY(f.select(QStringLiteral("klein.txt")));
    form.ListView1DblClick();
    QVERIFY(f.answers->errors().isEmpty());
    QFile small(f.workDir() + QStringLiteral("/klein.txt"));
    QVERIFY(small.open(QIODevice::ReadOnly));
    QCOMPARE(small.readAll(), QByteArray("klein"));
}

void TestRemoteCommands::disconnectDuringDownload()
{
    QVERIFY(f.writeFile(f.sitePath(QStringLiteral("gross.bin")), bigContent(64 << 20)));
    TForm1 &form = *f.form;
    QVERIFY(f.connect());

    // The same button connects and disconnects, depending on the session, so clicking it during
    // the transfer ends the session under it.
    downloadWith(QStringLiteral("gross.bin"), [&] { form.Button9->click(); });
    QTRY_VERIFY(f.wire().contains(QStringLiteral("ABOR")));
    // Quit goes out without waiting for its reply, and the connection closes at once: with the
    // aborted transfer's replies still unread the close may reach the server before it has read
    // the command, so the client's own log is what tells that it was sent.
    QVERIFY(form.ListBox1->lines().contains(QStringLiteral("Gesendet: Quit<EOL>")));
    QVERIFY(!form.Connected());
    QCOMPARE(form.Button9->text(), QStringLiteral("Verbinden"));
    QVERIFY(form.Button9->isEnabled());
    // Both lists, the label and the buttons return to the state without a session, even though the
    // download had not ended by itself.
    QCOMPARE(form.Label6->text(), QStringLiteral("/"));
    QCOMPARE(form.ListView1->entryCount(), 0);
    QCOMPARE(form.ListBox2->count(), 0);
    QVERIFY(!form.CommandsEnabled());
    QVERIFY(!form.FTransferring);
    QVERIFY(!form.Button11->isEnabled());
    // The interrupted download ends with the error of its closed connection, nothing more.
    QCOMPARE(f.answers->errors(), QStringList({"Nicht verbunden."}));

    // And a new connect works.
    form.Button9->click();
    QVERIFY(form.Connected());
    QVERIFY(form.CommandsEnabled());
}

void TestRemoteCommands::closeWindowDuringDownload()
{
    QVERIFY(f.writeFile(f.sitePath(QStringLiteral("gross.bin")), bigContent(64 << 20)));
    TForm1 &form = *f.form;
    QVERIFY(f.connect());
    // Has to exist before the window closes, as it records only signals sent after its creation.
    QSignalSpy finished(&form, &TForm1::finished);

    downloadWith(QStringLiteral("gross.bin"), [&] {
        form.close();
        // The program does not end while the download still unwinds.
        QCOMPARE(finished.count(), 0);
    });
    // By now the download has unwound, and the end of the program has been signalled once, not
    // once for the close and again for the end of the transfer.
    QCOMPARE(finished.count(), 1);
    QVERIFY(form.ClosePending());
    // The closed window must not raise the error of its interrupted download, which
    // disconnectDuringDownload() does expect while the window is open.
    QVERIFY(f.answers->calls.isEmpty());
    QVERIFY(QFile::exists(f.settings().path()));
}

// "Upload Dir" clears a file's archive mark only when the file on disk is still the one that went
// up: one written again during its upload stays marked as changed.
void TestRemoteCommands::uploadDirKeepsAnEditedFileChanged()
{
    const QByteArray content = bigContent(8 << 20);
    const QString edited = f.workDir() + QStringLiteral("/edited.bin");
    const QString calm = f.workDir() + QStringLiteral("/calm.txt");
    QVERIFY(f.writeFile(edited, content));
    QVERIFY(f.writeFile(calm, "calm"));
    TForm1 &form = *f.form;
    QVERIFY(f.connect());
    // The files were written after the window was created, so it has to go to the folder and read
    // it again before the upload.
    form.ChangeLocalDir(f.workDir());
    form.RefreshFileList();
    form.CheckBox1->setChecked(true);
    // Once a megabyte of it has gone (only edited.bin is that big), the user saves it again:
    // the same bytes, a new time.
    bool written = false; // on the session's thread
    const QMetaObject::Connection hook = QObject::connect(
        form.IdFTP1(), &RemoteClient::work, form.IdFTP1(),
        [&](TWorkMode, qint64 count) {
            // The count is that of the running transfer. calm.txt has four bytes and never gets to
            // 1048576, so the hook cannot take the wrong file.
            if (written || count < (1 << 20))
                return;
            written = true;
            // ReadWrite opens the file without emptying it. Writing its own first byte back leaves
            // size and content alone, so only the time tells that it was saved. An hour ahead is a
            // clear difference even where file times are coarse.
            QFile file(edited);
            QVERIFY(file.open(QIODevice::ReadWrite));
            QCOMPARE(file.write(content.left(1)), 1);
            QVERIFY(file.setFileTime(QDateTime::currentDateTimeUtc().addSecs(3600), QFileDevice::FileModificationTime));
        },
        Qt::DirectConnection);
    // Both files go up in this one run, so the edited and the untouched file pass through the same
    // code.
    form.Button1->click();
    QObject::disconnect(hook);
    QVERIFY(written);
    QVERIFY(f.answers->errors().isEmpty());
    // The upload itself is complete despite the change; what differs is only that the mark stays
    // on the edited file and is cleared on the other.
    QCOMPARE(QFileInfo(f.sitePath(QStringLiteral("edited.bin"))).size(), content.size());
    QVERIFY(fileGetAttr(edited) & faArchive);
    QVERIFY(!(fileGetAttr(calm) & faArchive));
}

// The client raises its events from inside its own calls: an error thrown back through its
// signals would cross Qt's dispatch. Its handlers show their errors themselves.
void TestRemoteCommands::componentHandlersNeverThrow()
{
    TForm1 &form = *f.form;
    QString line;
    // The noexcept operator is evaluated when compiling, and the calls inside it are never made,
    // so the arguments only have to fit the types. A handler that loses its noexcept still
    // compiles but makes the check false.
    QVERIFY(noexcept(form.IdFTP1WorkBegin(wmRead, 0)));
    QVERIFY(noexcept(form.IdFTP1Work(wmRead, 0)));
    QVERIFY(noexcept(form.IdFTP1WorkEnd(wmRead)));
    QVERIFY(noexcept(form.IdFTP1Status(RemoteStatus::Connected, line)));
    QVERIFY(noexcept(form.IdFTP1Disconnected()));
    QVERIFY(noexcept(form.IdLogDebug1LogItem(line)));
}

// A cancelled download that would have replaced a local file leaves that file as it was, and no
// partial file beside it.
void TestRemoteCommands::cancelKeepsTheReplacedFile()
{
    const QByteArray content = bigContent(64 << 20);
    const QByteArray old = "der alte Inhalt";
    QVERIFY(f.writeFile(f.sitePath(QStringLiteral("gross.bin")), content));
    // At 15 bytes the old file is shorter than the server's, which is what brings up the question
    // answered below.
    QVERIFY(f.writeFile(f.workDir() + QStringLiteral("/gross.bin"), old));
    TForm1 &form = *f.form;
    QVERIFY(f.connect());
    f.answers->choices = {1}; // "Ersetzen"

    downloadWith(QStringLiteral("gross.bin"), [&] { form.Button11->click(); });

    QVERIFY(f.answers->errors().isEmpty());
    // The cancel reaches the server as in cancelDuringDownload(); what differs is what remains on
    // disk, since here there was a file to protect.
    QTRY_VERIFY(f.wire().contains(QStringLiteral("ABOR")));
    QFile local(f.workDir() + QStringLiteral("/gross.bin"));
    QVERIFY(local.open(QIODevice::ReadOnly));
    QCOMPARE(local.readAll(), old);
    // Hidden files are listed too, so a temporary file with a leading dot would be found. Exactly
    // one name may remain.
    QCOMPARE(QDir(f.workDir()).entryList(QDir::Files | QDir::Hidden), QStringList{QStringLiteral("gross.bin")});
    QCOMPARE(form.statusText(), QStringLiteral("Übertragung abgebrochen."));
    // No partial file is left, so the log must not announce one.
    QVERIFY(form.ListBox1->lines().filter(QStringLiteral("Teilweise heruntergeladen")).isEmpty());
    QVERIFY(form.CommandsEnabled());
}

// An upload cancelled on its way ends with the error of the closed connection, and the status
// line says that it was cancelled.
void TestRemoteCommands::cancelDuringUpload()
{
    const QString path = f.workDir() + QStringLiteral("/gross.bin");
    QVERIFY(f.writeFile(path, bigContent(64 << 20)));
    TForm1 &form = *f.form;
    QVERIFY(f.connect());
    form.ChangeLocalDir(f.workDir());
    form.RefreshFileList();

    transferWith(
        [&] {
            const QList<QListWidgetItem *> items = form.FileListBox1->findItems(QStringLiteral("gross.bin"), Qt::MatchExactly);
            QCOMPARE(items.size(), 1);
            // The button works on the selection, so anything selected earlier has to go for this
            // one file to be the upload.
            form.FileListBox1->clearSelection();
            items.first()->setSelected(true);
            form.Button2->click();
        },
        [&] { form.Button11->click(); });

    // This differs from a cancelled download, which shows no error box. The session itself
    // survives, as the enabled commands below show.
    QCOMPARE(f.answers->errors(), QStringList{QStringLiteral("Die Verbindung wurde erfolgreich geschlossen.")});
    QCOMPARE(form.statusText(), QStringLiteral("Übertragung abgebrochen."));
    QVERIFY(form.CommandsEnabled());
}

// A transfer the server refuses: the error box shows its reply, and the status line no longer
// reads "Transfer complete." from the listing before it.
void TestRemoteCommands::failedTransferSaysSo_data()
{
    QTest::addColumn<QString>("command");
    QTest::newRow("download") << "RETR";
    QTest::newRow("upload") << "STOR";
}

void TestRemoteCommands::failedTransferSaysSo()
{
    QFETCH(QString, command);
    QVERIFY(f.writeFile(f.sitePath(QStringLiteral("datei.txt")), "auf dem Server"));
    // Longer than the server's: downloaded without a question.
    const QByteArray mine = "lokal, und länger als auf dem Server";
    QVERIFY(f.writeFile(f.workDir() + QStringLiteral("/datei.txt"), mine));
    TForm1 &form = *f.form;
    QVERIFY(f.connect());
    form.ChangeLocalDir(f.workDir());
    form.RefreshFileList();
    // Makes sure that the text really is there beforehand; otherwise the check for the failure
    // text could not show that it was replaced.
    QCOMPARE(form.statusText(), QStringLiteral("Transfer complete."));
    // Set after the connect, with "*" for any argument. The refused command is the transfer
    // itself, so what is sent ahead of it still goes through.
    f.server->refuse(command, QStringLiteral("*"));

    if (command == u"RETR") {
        QVERIFY(f.select(QStringLiteral("datei.txt")));
        form.Button3->click();
    } else {
        const QList<QListWidgetItem *> items = form.FileListBox1->findItems(QStringLiteral("datei.txt"), Qt::MatchExactly);
        QCOMPARE(items.size(), 1);
        form.FileListBox1->clearSelection();
        items.first()->setSelected(true);
        form.Button2->click();
    }

    QCOMPARE(f.answers->errors(), QStringList{QStringLiteral("550 Not allowed.")});
    QCOMPARE(form.statusText(), QStringLiteral("Übertragung fehlgeschlagen."));
    QFile local(f.workDir() + QStringLiteral("/datei.txt"));
    QVERIFY(local.open(QIODevice::ReadOnly));
    // For the download this shows that a refused RETR leaves the local file as it was, neither
    // emptied nor shortened.
    QCOMPARE(local.readAll(), mine);
    QVERIFY(form.CommandsEnabled());
}

void TestRemoteCommands::speedText_data()
{
    QTest::addColumn<int>("mode");
    QTest::addColumn<qint64>("bytes");
    QTest::addColumn<int>("msecs");
    QTest::addColumn<QString>("text");
    // 2048000 bytes are 2000 KB, and over 4 seconds that makes 500,00. The decimal sign is a
    // comma, whatever the locale of the machine running the test.
    QTest::newRow("read") << int(wmRead) << qint64(2048000) << 4000 << "Download speed 500,00 KB/s";
    QTest::newRow("write") << int(wmWrite) << qint64(2048000) << 4000 << "Uploade speed 500,00 KB/s";
    // 12345 KB in one second: five digits before the comma, where a locale's number format might
    // put a separator.
    QTest::newRow("no group separator") << int(wmRead) << qint64(1024 * 12345) << 1000 << "Download speed 12345,00 KB/s";
    // Three hours at 100 KB/s come to 1105920000 bytes in 10800000 ms. The bytes still fit 32
    // bits, but multiplied by 1000 they would not, so this row catches arithmetic done in a type
    // too small.
    QTest::newRow("hours") << int(wmRead) << qint64(3) * 3600 * 1024 * 100 << 3 * 3600 * 1000 << "Download speed 100,00 KB/s";
}

void TestRemoteCommands::speedText()
{
    QFETCH(int, mode);
    QFETCH(qint64, bytes);
    QFETCH(int, msecs);
    QFETCH(QString, text);
    TForm1 &form = *f.form;
    const TWorkMode workMode = TWorkMode(mode);
    // The transfer's own clock, far from 0 as a steady clock is.
    qint64 now = 987654321;
    // Replaces the clock so that time passes only where the test adds to it. Had the speed been
    // taken from the clock's own zero and not from the start of the transfer, the large first
    // value would make it far too low.
    form.TransferClock = [&now] { return now; };

    form.IdFTP1WorkBegin(workMode, 0);
    QCOMPARE(form.FLastSpeed, 0.0);
    // At the first event no time may have passed: the speed stays 0.
    form.IdFTP1Work(workMode, 1000);
    // Keeps the first two words of the expected text, for example "Download speed", and adds the
    // zero value. A division by the elapsed time of 0 would show up here.
    QCOMPARE(form.statusText(), text.section(QLatin1Char(' '), 0, 1) + QStringLiteral(" 0,00 KB/s"));

    now += msecs;
    // The second count is the total so far and not an addition to the first. Adding the 1000 bytes
    // from before would give 2049000 bytes and 500,24 in place of 500,00.
    form.IdFTP1Work(workMode, bytes);
    QCOMPARE(form.statusText(), text);
    form.IdFTP1WorkEnd(workMode);
    // The end of the work resets the speed, so the next transfer does not begin with the value of
    // this one.
    QCOMPARE(form.FLastSpeed, 0.0);
    QCOMPARE(form.statusText(), QStringLiteral("Transfer complete."));
}

void TestRemoteCommands::progressMaximum_data()
{
    QTest::addColumn<int>("mode");
    // An upload gets its size as workMax when it begins. A download has 0 there and takes the size
    // from expected, which holds the SIZE answer, or -1 where there was none.
    QTest::addColumn<qint64>("workMax");
    QTest::addColumn<qint64>("expected");
    QTest::addColumn<qint64>("count");
    QTest::addColumn<int>("maximum");
    QTest::addColumn<int>("position");
    QTest::newRow("upload of 10000 bytes") << int(wmWrite) << qint64(10000) << qint64(0) << qint64(4000) << 10000 << 4000;
    QTest::newRow("download, SIZE 5000") << int(wmRead) << qint64(0) << qint64(5000) << qint64(4000) << 5000 << 4000;
    // No size known: the bar only shows that something moves, without a position.
    QTest::newRow("listing") << int(wmRead) << qint64(0) << qint64(0) << qint64(4000) << 0 << 0;
    QTest::newRow("download, no SIZE") << int(wmRead) << qint64(0) << qint64(-1) << qint64(4000) << 0 << 0;
    // Beyond the bar's int range the bar counts in larger units.
    QTest::newRow("download of 6 GiB") << int(wmRead) << qint64(0) << (qint64(6) << 30) << (qint64(3) << 30)
                                       << int((qint64(6) << 30) >> 2) << int((qint64(3) << 30) >> 2);
}

void TestRemoteCommands::progressMaximum()
{
    QFETCH(int, mode);
    QFETCH(qint64, workMax);
    QFETCH(qint64, expected);
    QFETCH(qint64, count);
    QFETCH(int, maximum);
    QFETCH(int, position);
    TForm1 &form = *f.form;
    // Set before the work begins, as that is when the bar's maximum is worked out from it.
    form.FExpectedSize = expected;
    form.IdFTP1WorkBegin(TWorkMode(mode), workMax);
    QVERIFY(form.FTransferring);
    QVERIFY(form.Button11->isEnabled());
    QCOMPARE(form.ProgressBar1->minimum(), 0);
    // A maximum of 0 with a minimum of 0 is how QProgressBar shows a busy bar; that is the case
    // for the listing and for the download without a size.
    QCOMPARE(form.ProgressBar1->maximum(), maximum);
    form.IdFTP1Work(TWorkMode(mode), count);
    QCOMPARE(form.ProgressBar1->value(), position);
    form.IdFTP1WorkEnd(TWorkMode(mode));
    QCOMPARE(form.FExpectedSize, 0);
    QVERIFY(!form.FTransferring);
    QVERIFY(!form.Button11->isEnabled());
    // Idle, the bar is empty and not busy, whatever the transfer showed.
    QCOMPARE(form.ProgressBar1->value(), 0);
    QCOMPARE(form.ProgressBar1->maximum(), 100);
}

// A server may send names that are not UTF-8; they are shown as Latin-1 and go back as the
// very same bytes.
void TestRemoteCommands::namesGoBackAsTheServerSentThem()
{
    // The script is the order of the conversation: each expect() names the next command as bytes,
    // and each reply() answers it. A name sent back in another encoding therefore fails at its own
    // step, which a server working on real files would not show so plainly.
    ScriptedServer server([&](ScriptedSession &s) {
        // PWD naming `dir`, then a listing of `lines` over an active data connection.
        auto listing = [&s](const QByteArray &dir, const QByteArray &lines) {
            // Asked on each listing, before the data connection is agreed on; the reply names the
            // directory as the server's own bytes.
            s.expect("PWD");
            s.reply("257 \"" + dir + "\" is the current directory.");
            s.expectDataChannel(false);
            s.expect("list");
            s.openData();
            s.reply("150 Here it comes.");
            s.sendData(lines);
            s.closeData();
            s.reply("226 Done.");
        };
        s.login();
        s.expect("CWD /");
        s.reply("250 OK.");
        s.expect("type A");
        s.reply("200 OK.");
        // Here \xe4 followed by "r" is no valid UTF-8 and is read as Latin-1, while \xc3\xa4 is
        // valid and is read as UTF-8; both show "ä". In these literals a \x escape takes in any
        // hex digits after it, so it ends properly only because "r" and "." are none.
        listing("/", "drwxr-xr-x 2 o g 0 Mar 7 14:05 \xe4rger\r\n"
                     "-rw-r--r-- 1 o g 5 Mar 7 14:05 \xc3\xa4rger.txt\r\n"
                     "-rw-r--r-- 1 o g 5 Mar 7 14:05 \xe4rger.txt\r\n");
        // Entering the Latin-1 directory; the label's path comes back from PWD.
        s.expect("CWD \xe4rger");
        s.reply("250 OK.");
        listing("/\xe4rger", "-rw-r--r-- 1 o g 5 Mar 7 14:05 \xfc.txt\r\n");
        // Deleting the Latin-1 file, then the directory read again through the PWD bytes.
        s.expect("DELE \xfc.txt");
        s.reply("250 Deleted.");
        // The same PWD, CWD, PWD, LIST as after any delete. The path from the first reply has to
        // come back in the CWD with its single byte \xe4 and not as \xc3\xa4.
        s.expect("PWD");
        s.reply("257 \"/\xe4rger\" is the current directory.");
        s.expect("CWD /\xe4rger");
        s.reply("250 OK.");
        listing("/\xe4rger", "");
        // A new folder lists the directory the label shows, by its bytes.
        s.expect("MKD neu");
        s.reply("257 \"neu\" created.");
        // No PWD came before this one, so the path is the one the window kept for its label, and
        // its bytes must have been kept along with it.
        s.expect("CWD /\xe4rger");
        s.reply("250 OK.");
        listing("/\xe4rger", "");
        s.expect("Quit");
    });
    QVERIFY(server.start());
    TForm1 &form = *f.form;
    form.ComboBox1->setEditText(QStringLiteral("Latin"));
    // The server listens on a port of its own choosing, so it is given with the host, as
    // host:port.
    form.Edit1->setText(server.host() + QLatin1Char(':') + QString::number(server.port()));
    form.Edit2->setText(QStringLiteral("tester"));
    form.Edit3->setText(QStringLiteral("geheim"));
    form.Button9->click();
    QVERIFY2(f.answers->errors().isEmpty(), qPrintable(f.answers->errors().join(QLatin1Char('\n'))));

    // Both "ärger.txt" show alike; the UTF-8 one is shown from UTF-8, the other from Latin-1.
    QCOMPARE(f.captions().size(), 3);
    // fromLatin1 turns the byte \xe4 into "ä", the form in which the window shows the name; the
    // raw byte is wanted only on the wire.
    QVERIFY(f.entry(QString::fromLatin1("[\xe4rger]")) >= 0);
    QVERIFY(f.select(QString::fromLatin1("[\xe4rger]")));
    form.ListView1DblClick();
    QCOMPARE(form.Label6->text(), QString::fromLatin1("/\xe4rger"));
    QVERIFY(f.select(QString::fromLatin1("\xfc.txt")));
    form.Button4->click();
    f.answers->inputs = {QStringLiteral("neu")};
    form.Button7->click();
    // Connected, the button ends the session, which sends the Quit the script is waiting for last.
    form.Button9->click();
    // Checked before the window's errors, because it names the step at which the conversation left
    // the script.
    QVERIFY2(server.finish(), qPrintable(server.failure()));
    QVERIFY2(f.answers->errors().isEmpty(), qPrintable(f.answers->errors().join(QLatin1Char('\n'))));
}

// A server that sends part of a file, then nothing, and never answers ABOR: "abbrechen" still
// ends the download, closing the connection, and the window stands as after a lost connection.
void TestRemoteCommands::cancelAStalledDownload()
{
    ScriptedServer server([&](ScriptedSession &s) {
        s.login();
        s.expect("CWD /");
        s.reply("250 OK.");
        s.expect("type A");
        s.reply("200 OK.");
        s.expect("PWD");
        s.reply("257 \"/\" is the current directory.");
        s.expectDataChannel(false);
        s.expect("list");
        s.openData();
        s.reply("150 Here it comes.");
        s.sendData("-rw-r--r-- 1 o g 100000 Mar 7 14:05 gross.bin\r\n");
        s.closeData();
        s.reply("226 Done.");
        s.expect("type I");
        s.reply("200 OK.");
        s.expect("SIZE gross.bin");
        // Matches the size in the listing. With only 1000 of the 100000 bytes sent later, the
        // client knows that the file is not complete.
        s.reply("213 100000");
        s.expectDataChannel(false);
        s.expect("RETR gross.bin");
        s.openData();
        s.reply("150 Here it comes.");
        // These bytes bring the first work event, which transferWith() needs to let the user act.
        // With nothing sent at all, the cancel would never be clicked.
        s.sendData(QByteArray(1000, 'x'));
        // Silent from here on, whatever the client sends.
        s.clientClosed(60000);
    });
    QVERIFY(server.start());
    TForm1 &form = *f.form;
    form.ComboBox1->setEditText(QStringLiteral("Still"));
    form.Edit1->setText(server.host() + QLatin1Char(':') + QString::number(server.port()));
    form.Edit2->setText(QStringLiteral("tester"));
    form.Edit3->setText(QStringLiteral("geheim"));
    form.Button9->click();
    QVERIFY(form.Connected());

    downloadWith(QStringLiteral("gross.bin"), [&] { form.Button11->click(); });
    QVERIFY2(server.finish(), qPrintable(server.failure()));
    // Looked up in the client's log, as the script does not read any command after RETR.
    QVERIFY(form.ListBox1->lines().contains(QStringLiteral("Gesendet: ABOR<EOL>")));
    // The same error as after disconnecting during a download, because here too the connection was
    // closed under the transfer.
    QCOMPARE(f.answers->errors(), QStringList{QStringLiteral("Nicht verbunden.")});
    QVERIFY(form.ListBox1->lines().contains(
        QStringLiteral("Der Server hat den Abbruch nicht bestätigt; die Verbindung wurde geschlossen.")));
    QVERIFY(!form.Connected());
    QVERIFY(!form.FTransferring);
    QVERIFY(!form.Button11->isEnabled());
    // The lost session has the last word in the status line, where a cancel confirmed by the
    // server leaves "Übertragung abgebrochen."
    QCOMPARE(form.statusText(), QStringLiteral("Disconnected."));
}

QUARN_SESSION_TEST_MAIN(TestRemoteCommands)
#include "tst_remotecommands.moc"
