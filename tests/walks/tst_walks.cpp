// "Upload Datei", "Upload Dir", "alles kopieren" and "alles löschen" in the real window against a
// real pyftpdlib server on loopback, with the server's command log read back.
#include "app/Unit1.h"
#include "sync/syncdialog.h"

#include "platform/files/fileattributes.h"
#include "platform/remote/trafficlogger.h"
#include "platform/settings/inifile.h"
#include "platform/settings/programdir.h"
#include "platform/ui/profilecombobox.h"
#include "platform/ui/dialogs.h"
#include "tests/fixtures/ftpservers.h"
#include "tests/fixtures/scriptedserver.h"

#include <QAction>
#include <QButtonGroup>
#include <QComboBox>
#include <QLineEdit>
#include <QCheckBox>
#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QLabel>
#include <QListWidget>
#include <QPushButton>
#include <QRadioButton>
#include <QRandomGenerator>
#include <QTemporaryDir>
#include <QtTest>

#include <sys/stat.h>
#include <unistd.h>

#include <memory>

namespace {

// A tree described as relative path -> content; a path ending in "/" is a directory.
using FileTree = QMap<QString, QByteArray>;

// The same size and seed give the same bytes, so a test can build the expected content a second
// time, as uploadSelectedFiles does with binary(40000, 6).
QByteArray binary(int size, quint32 seed)
{
    QByteArray data(size, Qt::Uninitialized);
    QRandomGenerator generator(seed);
    // The values run from 0 to 255 and so include CR and LF, which a transfer in text mode could
    // alter.
    for (char &c : data)
        c = char(generator.bounded(256));
    return data;
}

// Parent directories are made as needed, so "img/logo.png" does not need an entry "img/". A failed
// check leaves only this helper: the failure is recorded, but the calling test runs on.
void writeTree(const QString &root, const FileTree &tree)
{
    QVERIFY(QDir().mkpath(root));
    for (auto it = tree.begin(); it != tree.end(); ++it) {
        const QString path = root + u'/' + it.key();
        // The trailing slash is the way to ask for an empty directory. The content of such an
        // entry is ignored, as with "d/" and "f" in deletedEntryStillListed.
        if (it.key().endsWith(u'/')) {
            QVERIFY(QDir().mkpath(path));
            continue;
        }
        QVERIFY(QDir().mkpath(QFileInfo(path).path()));
        QFile file(path);
        QVERIFY2(file.open(QIODevice::WriteOnly), qPrintable(path));
        QCOMPARE(file.write(it.value()), it.value().size());
    }
}

// What lies below root, without following links.
FileTree readTree(const QString &root)
{
    // Each directory gets an entry of its own, also when it holds files. A literal tree to compare
    // with must therefore name "a/" beside "a/b", although writeTree does not need it.
    FileTree tree;
    // Hidden and System bring in dot files and broken links, so leftovers of a walk show up in a
    // comparison.
    QDirIterator it(root, QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden | QDir::System,
                    QDirIterator::Subdirectories);
    while (it.hasNext()) {
        const QString path = it.next();
        const QString relative = QDir(root).relativeFilePath(path);
        // isDir() follows links, hence the second condition: a link to a directory is entered as a
        // file and not as a directory.
        if (it.fileInfo().isDir() && !it.fileInfo().isSymLink()) {
            tree.insert(relative + u'/', QByteArray());
        } else {
            QFile file(path);
            // The marker keeps a file that cannot be read from comparing equal to an empty one.
            tree.insert(relative, file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray("<unreadable>"));
        }
    }
    return tree;
}

bool archiveFlagSet(const QString &path)
{
    // An error is reported as -1, which has all bits set; without the first test a missing file
    // would seem to have its mark set.
    const int attributes = fileGetAttr(path);
    return attributes != -1 && (attributes & faArchive);
}

// Changes a file after an upload has cleared its mark, so that the next upload finds it changed. A
// short write counts as failure too.
bool append(const QString &path, const QByteArray &data)
{
    QFile file(path);
    return file.open(QIODevice::Append) && file.write(data) == data.size();
}

// One listing line in the long format of Unix servers.
QByteArray line(char kind, const QByteArray &name)
{
    // Any kind but 'd' gives a file of 3 bytes. The name goes in byte for byte, so a test can list
    // names such as "../x" or an empty one.
    return (kind == 'd' ? QByteArray("drwxr-xr-x 2 owner group 4096 Jan 01 2024 ")
                        : QByteArray("-rw-r--r-- 1 owner group 3 Jan 01 2024 "))
           + name + "\r\n";
}

} // namespace

// Each test presses the window's own buttons and menu entries, then compares the directory trees
// on both sides and the commands the server received. init sets up directories, server and dialog
// answers; connectedForm then creates the window and logs in, and has to run before select,
// chooseAll or startWalk, which use m_form. Dialogs are answered and recorded by m_answers, so an
// error box turns up in errors() and does not block the test.
class TestWalks : public QObject
{
    Q_OBJECT
private slots:
    void initTestCase();
    void init();
    void cleanup();

    void roundTrip();
    void archiveMarkSendsOnlyChangedFiles();
    void uploadSelectedFiles();
    void filesBeforeSubdirectories();
    void errorEndsTheWalk_data();
    void errorEndsTheWalk();
    void localDirectoryThatCannotBeWalked_data();
    void localDirectoryThatCannotBeWalked();
    void deleteWithAFileSelected_data();
    void deleteWithAFileSelected();
    void deletedEntryStillListed_data();
    void deletedEntryStillListed();
    void namesThatAreNotPlain();
    void directoryThatListsItself_data();
    void directoryThatListsItself();
    void oneOperationAtATime_data();
    void oneOperationAtATime();
    void clicksInTheLocalPaneDuringACopy();
    void clicksDuringAWalk_data();
    void clicksDuringAWalk();
    void clicksDuringASync();
    void interruptedWalk_data();
    void interruptedWalk();
    void pipeliningSetting_data();
    void pipeliningSetting();

private:
    TForm1 &connectedForm(const QString &remoteDir, const QString &localDir);
    // Without an argument the path ends in "local/", with the slash.
    QString local(const QString &relative = QString()) const { return m_dir->filePath(QStringLiteral("local/") + relative); }
    QString served(const QString &relative = QString()) const { return m_dir->filePath(QStringLiteral("server/") + relative); }
    QStringList arguments(const QString &command) const;
    QStringList enteredDirectories() const;
    void select(const QString &caption);
    void chooseAll();
    void prepareWalk(const QString &walk, const FileTree &tree);
    void startWalk(const QString &walk);
    // Clicks rows of the remote list, "Ordner zurück", and moves the local pane between two
    // directories selecting files, at every tick of the timer.
    void clickAround(QTimer &clicker, int &clicks, const QString &dirA, const QString &dirB);

    // The order matters: members are destroyed in reverse, so the window goes first and the
    // directory last, as in cleanup.
    std::unique_ptr<QTemporaryDir> m_dir;
    std::unique_ptr<PyFtpServer> m_server;
    std::unique_ptr<DialogAnswers> m_answers;
    std::unique_ptr<TForm1> m_form;
};

void TestWalks::initTestCase()
{
    // Keeps the default locale from depending on the machine the tests run on.
    QLocale::setDefault(QLocale(QLocale::German, QLocale::Germany));
    // The walks send thousands of lines; the protocol's debug output is not what is tested here.
    QLoggingCategory::setFilterRules(QStringLiteral("quarn.protocol.debug=false"));
}

void TestWalks::init()
{
    m_dir = std::make_unique<QTemporaryDir>();
    QVERIFY(m_dir->isValid());
    for (const char *sub : {"program", "local", "server"})
        QVERIFY(QDir(m_dir->path()).mkpath(QString::fromLatin1(sub)));
    // Has to come before a window or an IniFile is created, so that they work with this test's
    // settings.
    setProgramDirForTests(m_dir->filePath(QStringLiteral("program")));
    // The process now stands inside the temporary directory; cleanup leaves it again before
    // deleting it.
    QVERIFY(QDir::setCurrent(local()));
    m_server = std::make_unique<PyFtpServer>(served());
    QVERIFY2(m_server->start(), qPrintable(m_server->errorString()));
    m_answers = std::make_unique<DialogAnswers>();
}

void TestWalks::cleanup()
{
    // The window goes first, while its server still runs and m_answers can still take a dialog
    // that closing might raise. The directory goes last, after the server that serves from it.
    m_form.reset();
    m_answers.reset();
    m_server.reset();
    // Moves out of the directory that init made current before that directory is removed.
    QDir::setCurrent(QDir::tempPath());
    m_dir.reset();
}

// The window, logged in to the test server, showing these two directories.
TForm1 &TestWalks::connectedForm(const QString &remoteDir, const QString &localDir)
{
    // Replaces any earlier window. The reference returned is valid until m_form is set again or
    // cleanup runs.
    m_form = std::make_unique<TForm1>();
    TForm1 &form = *m_form;
    form.show();
    ConnectionSettings settings;
    settings.host = m_server->host();
    settings.port = m_server->port();
    settings.user = m_server->user();
    settings.password = m_server->password();
    form.ConnectSession(settings);
    form.SetCommandsState(true);
    form.ChangeRemoteDir(remoteDir);
    form.ChangeLocalDir(localDir);
    // Forgets the login and the first listing, so a test sees only the commands it caused itself.
    m_server->clearCommands();
    return form;
}

// The arguments of every command of this kind the server received, in order.
QStringList TestWalks::arguments(const QString &command) const
{
    QStringList result;
    // The space after the command belongs to the match: "CWD" finds "CWD /t" and yields "/t". A
    // name with blanks stays whole, since everything after the first space is kept.
    for (const QString &received : m_server->commands())
        if (received.startsWith(command + u' '))
            result.append(received.mid(command.size() + 1));
    return result;
}

// The directories entered by name: CWD with neither ".." nor an absolute path.
QStringList TestWalks::enteredDirectories() const
{
    QStringList result;
    // For "CWD sub1", "CWD .." and "CWD /" the result is just "sub1", so returning to the parent
    // or jumping to a full path does not count as entering.
    for (const QString &path : arguments(QStringLiteral("CWD")))
        if (path != u".." && !path.startsWith(u'/'))
            result.append(path);
    return result;
}

void TestWalks::select(const QString &caption)
{
    // The caption is the text as listed, so a directory needs its brackets: "[t]".
    const int row = m_form->ListView1->findEntry(caption);
    QVERIFY2(row >= 0, qPrintable(caption));
    m_form->ListView1->selectEntry(row);
    // SelectedEntry() is what the test relies on afterwards, so the selection is checked there and
    // not only in the list.
    QCOMPARE(m_form->SelectedEntry(), row);
}

void TestWalks::chooseAll()
{
    // Button 0 sends files whatever their mark, which shows as ftNormal after a walk. A new window
    // starts at index 1, where only files with the archive mark go.
    m_form->RadioGroup1Items->button(0)->click();
    QCOMPARE(m_form->RadioGroup1ItemIndex(), 0);
}

// The window ready for a walk of the tree "t": for "Upload Dir" the local pane shows it, for the
// others the server has it and the remote list shows it selected.
void TestWalks::prepareWalk(const QString &walk, const FileTree &tree)
{
    // The two directions end in different places. An upload puts the contents of "t" straight into
    // the server's root, so served() is compared with local("t"); a download creates "t" below the
    // local directory.
    if (walk == u"upload") {
        writeTree(local(QStringLiteral("t")), tree);
        connectedForm(QStringLiteral("/"), local(QStringLiteral("t")));
    } else {
        writeTree(served(QStringLiteral("t")), tree);
        connectedForm(QStringLiteral("/"), local());
        select(QStringLiteral("[t]"));
    }
}

// Starts a walk as the user does: "Upload Dir", or one of the menu entries on the selection.
void TestWalks::startWalk(const QString &walk)
{
    // Returns only when the walk is over, so callers check the result on the next line. The window
    // handles events meanwhile, which is what lets timers click into a running walk.
    if (walk == u"upload")
        m_form->Button1->click();
    else if (walk == u"download")
        m_form->alleskopieren2->trigger();
    else
        m_form->allesLschen2->trigger();
}

void TestWalks::roundTrip()
{
    // Covers what a walk can easily get wrong: CRLF line ends, blanks in names, binary data, empty
    // directories and files three levels down.
    const FileTree site{
        {QStringLiteral("index.html"), "<html>\r\n<body>Hallo</body>\r\n</html>\r\n"},
        {QStringLiteral("a b.txt"), "blank in the name\n"},
        {QStringLiteral("bin.dat"), binary(200000, 1)},
        {QStringLiteral("empty/"), {}},
        {QStringLiteral("img/logo.png"), binary(5000, 2)},
        {QStringLiteral("img/empty/"), {}},
        {QStringLiteral("img/deep/data.bin"), binary(70000, 3)},
        {QStringLiteral("img/deep/deeper/last one.txt"), "third level\n"},
    };
    writeTree(local(QStringLiteral("site")), site);
    QVERIFY(QDir().mkpath(served(QStringLiteral("site"))));
    TForm1 &form = connectedForm(QStringLiteral("/site"), local(QStringLiteral("site")));
    chooseAll();

    form.Button1->click();
    QCOMPARE(m_answers->errors(), QStringList());
    // Both sides are read from the disk, so empty directories and stray files count as well as
    // contents.
    QCOMPARE(readTree(served(QStringLiteral("site"))), readTree(local(QStringLiteral("site"))));
    QCOMPARE(form.LocalDir(), local(QStringLiteral("site")));
    QCOMPARE(form.Label6->text(), QStringLiteral("/site"));
    // While walking, the filter also lists directories. A finished walk takes ftDirectory out
    // again, whereas one ended by an error leaves it in, as errorEndsTheWalk checks.
    QCOMPARE(form.FileType(), TFileTypeSet{ftNormal});
    QVERIFY(form.CommandsEnabled());
    // Every file is sent in binary and followed by PWD; every directory is made and entered.
    const QStringList sent = m_server->commands();
    // value() gives an empty string past the end, so a STOR as the last command fails the
    // comparison and does not read outside the list.
    for (qsizetype i = 0; i < sent.size(); ++i)
        if (sent[i].startsWith(u"STOR "))
            QCOMPARE(sent.value(i + 1), QStringLiteral("PWD"));
    // The five are empty, img, img/empty, img/deep and img/deep/deeper; "site" itself was there
    // before.
    QCOMPARE(arguments(QStringLiteral("MKD")).size(), 5);

    // "alles kopieren" of the uploaded directory into a fresh local directory.
    QVERIFY(QDir().mkpath(local(QStringLiteral("copy"))));
    form.ChangeLocalDir(local(QStringLiteral("copy")));
    form.ChangeRemoteDir(QStringLiteral("/"));
    select(QStringLiteral("[site]"));
    m_server->clearCommands();
    form.alleskopieren2->trigger();
    QCOMPARE(m_answers->errors(), QStringList());
    QCOMPARE(readTree(local(QStringLiteral("copy/site"))), readTree(local(QStringLiteral("site"))));
    QCOMPARE(form.LocalDir(), local(QStringLiteral("copy/site")));
    QCOMPARE(form.Label6->text(), QStringLiteral("/site"));
    QCOMPARE(form.FileType(), TFileTypeSet{ftNormal});
    QVERIFY(form.CommandsEnabled());
    // Each file retrieved had its size asked for, by the same name and in the same order.
    QCOMPARE(arguments(QStringLiteral("SIZE")), arguments(QStringLiteral("RETR")));

    // "alles löschen" of it: the server's directory is gone, without a question.
    form.ChangeRemoteDir(QStringLiteral("/"));
    select(QStringLiteral("[site]"));
    m_server->clearCommands();
    form.allesLschen2->trigger();
    QCOMPARE(m_answers->calls.size(), 0);
    QVERIFY(!QFileInfo::exists(served(QStringLiteral("site"))));
    QCOMPARE(form.Label6->text(), QStringLiteral("/"));
    QCOMPARE(form.ListView1->entryCount(), 0);
    QVERIFY(form.CommandsEnabled());
    // Six files were uploaded. The directories removed are the five made by the upload and "site"
    // itself.
    QCOMPARE(arguments(QStringLiteral("DELE")).size(), 6);
    QCOMPARE(arguments(QStringLiteral("RMD")).size(), 6);
}

// Runs four uploads in one window, each building on the marks and the server files that the one
// before left behind.
void TestWalks::archiveMarkSendsOnlyChangedFiles()
{
    const FileTree site{
        {QStringLiteral("index.html"), "index"},
        {QStringLiteral("img/logo.png"), binary(300, 4)},
        {QStringLiteral("img/deep/data.bin"), binary(3000, 5)},
        {QStringLiteral("img/deep/more.txt"), "more"},
        {QStringLiteral("empty/"), {}},
    };
    const QStringList files{QStringLiteral("index.html"), QStringLiteral("img/logo.png"),
                            QStringLiteral("img/deep/data.bin"), QStringLiteral("img/deep/more.txt")};
    writeTree(local(QStringLiteral("site")), site);
    TForm1 &form = connectedForm(QStringLiteral("/"), local(QStringLiteral("site")));
    // The test depends on these defaults: only marked files are sent, and sending one clears its
    // mark.
    QCOMPARE(form.RadioGroup1ItemIndex(), 1);
    QVERIFY(form.CheckBox1->isChecked());

    // New files are all changed: the first upload sends every one and clears its mark.
    form.Button1->click();
    QCOMPARE(m_answers->errors(), QStringList());
    QCOMPARE(readTree(served()), readTree(local(QStringLiteral("site"))));
    QCOMPARE(arguments(QStringLiteral("STOR")).size(), files.size());
    for (const QString &file : files)
        QVERIFY2(!archiveFlagSet(local(QStringLiteral("site/") + file)), qPrintable(file));
    QCOMPARE(form.FileType(), TFileTypeSet{ftArchive});
    // The pane lists only marked files here, so it is empty once the walk has cleared the marks.
    QCOMPARE(form.FileListBox1->count(), 0);

    // Nothing changed: nothing sent, nothing made, every directory still entered once.
    m_server->clearCommands();
    form.Button1->click();
    QCOMPARE(m_answers->errors(), QStringList());
    QCOMPARE(arguments(QStringLiteral("STOR")), QStringList());
    QCOMPARE(arguments(QStringLiteral("MKD")), QStringList());
    // A directory without changed files of its own is entered all the same, since a changed file
    // may lie deeper: data.bin in img/deep is found that way in the next upload.
    QStringList entered = enteredDirectories();
    entered.sort();
    QCOMPARE(entered, (QStringList{QStringLiteral("deep"), QStringLiteral("empty"), QStringLiteral("img")}));

    // One file written since: exactly that one goes.
    QVERIFY(append(local(QStringLiteral("site/img/deep/data.bin")), "x"));
    m_server->clearCommands();
    form.Button1->click();
    QCOMPARE(m_answers->errors(), QStringList());
    // The name comes without a path, because the walk has changed into img/deep before sending.
    QCOMPARE(arguments(QStringLiteral("STOR")), QStringList{QStringLiteral("data.bin")});
    QCOMPARE(readTree(served()), readTree(local(QStringLiteral("site"))));

    // "Archivbyte zurücksetzen" unticked: files are sent, but no mark changes.
    form.CheckBox1->setChecked(false);
    QVERIFY(append(local(QStringLiteral("site/index.html")), "y"));
    m_server->clearCommands();
    form.Button1->click();
    QCOMPARE(m_answers->errors(), QStringList());
    QCOMPARE(arguments(QStringLiteral("STOR")), QStringList{QStringLiteral("index.html")});
    // With the mark still set, the file counts as changed and would be sent again by the next
    // upload.
    QVERIFY(archiveFlagSet(local(QStringLiteral("site/index.html"))));
    // mid(1) leaves out index.html; the other three were cleared by the earlier uploads and must
    // not get their mark back.
    for (const QString &file : files.mid(1))
        QVERIFY2(!archiveFlagSet(local(QStringLiteral("site/") + file)), qPrintable(file));
}

void TestWalks::uploadSelectedFiles()
{
    writeTree(local(QStringLiteral("files")), FileTree{{QStringLiteral("a.txt"), "a"},
                                                  {QStringLiteral("b.txt"), "b"},
                                                  {QStringLiteral("c.txt"), binary(40000, 6)},
                                                  {QStringLiteral("ro.txt"), "read-only"}});
    // Clearing the mark has to work on a file without write permission, and must not add that
    // permission; the mode is compared at the end.
    QVERIFY(::chmod(QFile::encodeName(local(QStringLiteral("files/ro.txt"))).constData(), 0444) == 0);
    TForm1 &form = connectedForm(QStringLiteral("/"), local(QStringLiteral("files")));
    QCOMPARE(form.FileListBox1->count(), 4);
    const QStringList chosen{QStringLiteral("a.txt"), QStringLiteral("c.txt"), QStringLiteral("ro.txt")};
    // Selects by name, so the test does not depend on the order of the list. b.txt stays
    // unselected to show that it is neither sent nor cleared.
    for (int i = 0; i < form.FileListBox1->count(); ++i)
        form.FileListBox1->item(i)->setSelected(chosen.contains(form.FileListBox1->entry(i)));

    form.Button2->click();
    QCOMPARE(m_answers->errors(), QStringList());
    QStringList steps;
    // TYPE and PORT belong to the data connection, and the argument of PORT changes from run to
    // run, so both are left out of the comparison.
    for (const QString &received : m_server->commands())
        if (!received.startsWith(u"TYPE ") && !received.startsWith(u"PORT "))
            steps.append(received);
    // Each file: the store, the server's current directory, and that directory listed.
    QStringList expected;
    // Five commands for each of the three files, fifteen in all: the listing is read again after
    // each file and not once at the end.
    for (const QString &file : chosen)
        expected << QStringLiteral("STOR ") + file << QStringLiteral("PWD") << QStringLiteral("CWD /") << QStringLiteral("PWD")
                 << QStringLiteral("LIST");
    QCOMPARE(steps, expected);
    QCOMPARE(readTree(served()), (FileTree{{QStringLiteral("a.txt"), "a"},
                                       {QStringLiteral("c.txt"), binary(40000, 6)},
                                       {QStringLiteral("ro.txt"), "read-only"}}));
    QVERIFY(form.ListView1->findEntry(QStringLiteral("ro.txt")) >= 0);
    QVERIFY(form.CommandsEnabled());

    for (const QString &file : chosen)
        QVERIFY2(!archiveFlagSet(local(QStringLiteral("files/") + file)), qPrintable(file));
    QVERIFY(archiveFlagSet(local(QStringLiteral("files/b.txt"))));
    // The read-only file stays read-only.
    const int attributes = fileGetAttr(local(QStringLiteral("files/ro.txt")));
    QVERIFY(attributes & faReadOnly);
    struct stat st;
    QCOMPARE(::stat(QFile::encodeName(local(QStringLiteral("files/ro.txt"))).constData(), &st), 0);
    // The mask drops the bits for the file type, which st_mode holds beside the permissions.
    QCOMPARE(st.st_mode & 07777, mode_t(0444));
    // The list is not read again: the sent files stay listed.
    QCOMPARE(form.FileListBox1->count(), 4);
}

void TestWalks::filesBeforeSubdirectories()
{
    writeTree(local(QStringLiteral("site")), FileTree{{QStringLiteral("1.txt"), "1"},
                                                 {QStringLiteral("2.txt"), "2"},
                                                 {QStringLiteral("3.txt"), "3"},
                                                 {QStringLiteral("sub1/x.txt"), "x"},
                                                 {QStringLiteral("sub2/y.txt"), "y"},
                                                 {QStringLiteral("sub2/z.txt"), "z"}});
    TForm1 &form = connectedForm(QStringLiteral("/"), local(QStringLiteral("site")));
    form.SetFileType({ftDirectory, ftArchive});
    // These names begin with digits, which sort before "[", so the files lead and the directories
    // end the list. In errorEndsTheWalk the names begin with letters, which sort after "[", and
    // there the directories come first.
    QCOMPARE(form.FileListBox1->entry(0), QStringLiteral("1.txt"));
    QCOMPARE(form.FileListBox1->entry(form.FileListBox1->count() - 1), QStringLiteral("[sub2]"));
    // The listing above was only for checking the order; the walk has to start from the usual
    // filter.
    form.SetFileType({ftArchive});

    form.Button1->click();
    QCOMPARE(m_answers->errors(), QStringList());
    QStringList stored = arguments(QStringLiteral("STOR"));
    // The order of the files is not fixed by this test; that of the directories is, in the next
    // comparison.
    stored.sort();
    QCOMPARE(stored, (QStringList{QStringLiteral("1.txt"), QStringLiteral("2.txt"), QStringLiteral("3.txt"),
                                  QStringLiteral("x.txt"), QStringLiteral("y.txt"), QStringLiteral("z.txt")}));
    QCOMPARE(enteredDirectories(), (QStringList{QStringLiteral("sub1"), QStringLiteral("sub2")}));
    QCOMPARE(arguments(QStringLiteral("MKD")), (QStringList{QStringLiteral("sub1"), QStringLiteral("sub2")}));
    QCOMPARE(form.LocalDir(), local(QStringLiteral("site")));
    QCOMPARE(form.Label6->text(), QStringLiteral("/"));
}

void TestWalks::errorEndsTheWalk_data()
{
    // For uploads and downloads "done" names what was transferred or created. For deletes the
    // columns read the other way round: "done" is what still stands on the server, "notDone" what
    // has been deleted.
    QTest::addColumn<QString>("walk");
    QTest::addColumn<QString>("command");
    QTest::addColumn<QString>("pattern");
    // Paths below the server's root ("S:") or the local directory ("L:") that the walk has
    // reached before the error and that stay, and those it has not reached.
    QTest::addColumn<QStringList>("done");
    QTest::addColumn<QStringList>("notDone");
    // Local files whose archive mark is cleared and those that keep it (uploads only).
    QTest::addColumn<QStringList>("cleared");
    QTest::addColumn<QStringList>("kept");

    // The walk goes through [a], [m] and a.txt before b.txt is refused. Those three are on the
    // server with their marks cleared; b.txt keeps its mark although it was tried, and z.txt is
    // not reached.
    QTest::newRow("upload, store refused")
        << "upload" << "STOR" << "b.txt"
        << QStringList{"S:t/a/f.txt", "S:t/m/c.txt", "S:t/a.txt"} << QStringList{"S:t/b.txt", "S:t/z.txt"}
        << QStringList{"a/f.txt", "m/c.txt", "a.txt"} << QStringList{"b.txt", "z.txt"};
    // The directory m is made before the change into it is refused, so it stays behind empty and
    // c.txt keeps its mark.
    QTest::newRow("upload, directory change refused")
        << "upload" << "CWD" << "/t/m"
        << QStringList{"S:t/a/f.txt", "S:t/m/"} << QStringList{"S:t/m/c.txt", "S:t/a.txt"}
        << QStringList{"a/f.txt"} << QStringList{"m/c.txt", "a.txt"};
    // The local directory m is likewise created before the server refuses the change into the
    // remote one.
    QTest::newRow("download, directory change refused")
        << "download" << "CWD" << "/t/m"
        << QStringList{"L:dl/t/a/f.txt", "L:dl/t/m/"} << QStringList{"L:dl/t/m/c.txt", "L:dl/t/a.txt"}
        << QStringList() << QStringList();
    // The refused file must not leave an empty b.txt behind on the local side.
    QTest::newRow("download, retrieve refused")
        << "download" << "RETR" << "b.txt"
        << QStringList{"L:dl/t/a/f.txt", "L:dl/t/m/c.txt", "L:dl/t/a.txt"} << QStringList{"L:dl/t/b.txt", "L:dl/t/z.txt"}
        << QStringList() << QStringList();
    // The contents of a and m and then a.txt are gone; b.txt is refused and z.txt not touched.
    QTest::newRow("delete, file delete refused")
        << "delete" << "DELE" << "b.txt"
        << QStringList{"S:t/b.txt", "S:t/z.txt"} << QStringList{"S:t/a/", "S:t/m/", "S:t/a.txt"}
        << QStringList() << QStringList();
    // c.txt is deleted before the removal of its directory is refused, so m is left empty and the
    // walk does not get to a.txt.
    QTest::newRow("delete, directory removal refused")
        << "delete" << "RMD" << "m"
        << QStringList{"S:t/m/", "S:t/a.txt"} << QStringList{"S:t/a/", "S:t/m/c.txt"}
        << QStringList() << QStringList();
    // With no way into m, its file stays; a was finished before and is gone.
    QTest::newRow("delete, directory change refused")
        << "delete" << "CWD" << "/t/m"
        << QStringList{"S:t/m/c.txt", "S:t/a.txt"} << QStringList{"S:t/a/"}
        << QStringList() << QStringList();
}

void TestWalks::errorEndsTheWalk()
{
    QFETCH(QString, walk);
    QFETCH(QString, command);
    QFETCH(QString, pattern);
    QFETCH(QStringList, done);
    QFETCH(QStringList, notDone);
    QFETCH(QStringList, cleared);
    QFETCH(QStringList, kept);

    // In list order: [a], [m], a.txt, b.txt, z.txt.
    const FileTree tree{{QStringLiteral("a/f.txt"), "f"}, {QStringLiteral("m/c.txt"), "c"}, {QStringLiteral("a.txt"), "a"},
                    {QStringLiteral("b.txt"), "b"}, {QStringLiteral("z.txt"), "z"}};
    if (walk == u"upload") {
        writeTree(local(QStringLiteral("t")), tree);
        QVERIFY(QDir().mkpath(served(QStringLiteral("t"))));
        connectedForm(QStringLiteral("/t"), local(QStringLiteral("t")));
    } else {
        writeTree(served(QStringLiteral("t")), tree);
        QVERIFY(QDir().mkpath(local(QStringLiteral("dl"))));
        connectedForm(QStringLiteral("/"), local(QStringLiteral("dl")));
        select(QStringLiteral("[t]"));
    }
    // Set only after the window is connected, so the refusal hits the walk and not the login or
    // the first listing.
    m_server->refuse(command, pattern, QStringLiteral("550 Verboten hier"));

    startWalk(walk);
    // One single error box, with the reply of the server and a full stop added. A second entry
    // would mean that the walk went on, or reported its end twice.
    QCOMPARE(m_answers->errors(), QStringList{QStringLiteral("550 Verboten hier.")});
    QVERIFY(m_form->CommandsEnabled());
    QVERIFY(!m_form->RemoteOperationRunning());
    // A walk through local files switches the filter to include directories, and the error leaves
    // it that way; a delete does not use the local filter.
    if (walk != u"delete")
        QVERIFY(m_form->FileType().contains(ftDirectory));

    // Turns "S:t/a.txt" into a path below the server's root and "L:dl/t/a.txt" into one below the
    // local directory.
    auto path = [this](const QString &place) {
        return place.startsWith(u"S:") ? served(place.mid(2)) : local(place.mid(2));
    };
    // The kind must match too: a path written with a trailing slash has to be a directory, one
    // without it a file.
    for (const QString &place : done)
        QVERIFY2(QFileInfo::exists(path(place)) && QFileInfo(path(place)).isDir() == place.endsWith(u'/'), qPrintable(place));
    for (const QString &place : notDone)
        QVERIFY2(!QFileInfo::exists(path(place)), qPrintable(place));
    for (const QString &file : cleared)
        QVERIFY2(!archiveFlagSet(local(QStringLiteral("t/") + file)), qPrintable(file));
    for (const QString &file : kept)
        QVERIFY2(archiveFlagSet(local(QStringLiteral("t/") + file)), qPrintable(file));
}

void TestWalks::localDirectoryThatCannotBeWalked_data()
{
    QTest::addColumn<QString>("entry"); // the list entry that the walk cannot go into
    QTest::addColumn<QString>("error");

    // In sub, ".." leads back to the root of the walk, so following the link would go round in
    // circles. Both occurrences of %1 are filled with that root.
    QTest::newRow("link back to the directory above") << "[loop]" << "Verzeichnis %1/sub/loop verweist auf %1 und kann nicht hochgeladen werden";
    QTest::newRow("link to itself") << "[here]" << "Verzeichnis %1/here verweist auf %1 und kann nicht hochgeladen werden";
    // A file really named "[x]" looks in the list just like a directory x, which does not exist.
    QTest::newRow("file listed like a directory") << "[x]" << "Verzeichnis %1/x kann nicht geöffnet werden";
}

void TestWalks::localDirectoryThatCannotBeWalked()
{
    QFETCH(QString, entry);
    QFETCH(QString, error);

    const QString root = local(QStringLiteral("t"));
    writeTree(root, FileTree{{QStringLiteral("a.txt"), "a"}, {QStringLiteral("sub/b.txt"), "b"}});
    // Takes off the brackets: "[loop]" has six characters, and the four from position 1 are
    // "loop".
    const QString name = entry.mid(1, entry.size() - 2);
    if (name == u"loop")
        QCOMPARE(::symlink("..", QFile::encodeName(root + QStringLiteral("/sub/loop")).constData()), 0);
    else if (name == u"here")
        QCOMPARE(::symlink(".", QFile::encodeName(root + QStringLiteral("/here")).constData()), 0);
    else
        writeTree(root, FileTree{{entry, "a file whose name reads like a directory"}});
    TForm1 &form = connectedForm(QStringLiteral("/"), root);
    chooseAll();

    form.Button1->click();
    QCOMPARE(m_answers->errors(), QStringList{error.arg(root) + u'.'});
    // The entry is refused on the local side before the server hears of it, so no empty directory
    // is left there.
    QVERIFY(!arguments(QStringLiteral("MKD")).contains(name));
    QVERIFY(!arguments(QStringLiteral("CWD")).contains(name));
    QVERIFY(form.CommandsEnabled());
}

void TestWalks::deleteWithAFileSelected_data()
{
    QTest::addColumn<bool>("ok");
    QTest::newRow("Cancel") << false;
    QTest::newRow("OK") << true;
}

void TestWalks::deleteWithAFileSelected()
{
    QFETCH(bool, ok);
    const FileTree tree{{QStringLiteral("a.txt"), "a"}, {QStringLiteral("sub/deeper/b.txt"), "b"}, {QStringLiteral("c.txt"), "c"}};
    writeTree(served(QStringLiteral("t")), tree);
    TForm1 &form = connectedForm(QStringLiteral("/t"), local());
    select(QStringLiteral("c.txt"));
    // The answer must be ready beforehand, as the question comes up inside trigger().
    m_answers->questions = {ok};
    const FileTree before = readTree(served());

    form.alleslschen1->trigger();
    // With a file selected the whole current directory is emptied, so the user is asked once. With
    // a directory selected roundTrip expects no question.
    QCOMPARE(m_answers->calls.size(), 1);
    QCOMPARE(m_answers->calls[0].kind, DialogCall::Question);
    QCOMPARE(m_answers->calls[0].text, QStringLiteral("alles löschen"));
    QCOMPARE(m_answers->calls[0].caption, QStringLiteral("Achtung"));
    if (!ok) {
        // After Cancel nothing at all has been sent, not even a listing.
        QCOMPARE(m_server->commands(), QStringList());
        QCOMPARE(readTree(served()), before);
        return;
    }
    QCOMPARE(readTree(served()), (FileTree{{QStringLiteral("t/"), {}}}));
    QCOMPARE(form.Label6->text(), QStringLiteral("/t"));
    QCOMPARE(form.ListView1->entryCount(), 0);
    QVERIFY(form.CommandsEnabled());
    // The deepest directory goes first; the current directory itself stays.
    QCOMPARE(arguments(QStringLiteral("RMD")), (QStringList{QStringLiteral("deeper"), QStringLiteral("sub")}));
}

void TestWalks::deletedEntryStillListed_data()
{
    QTest::addColumn<QString>("entry");
    QTest::addColumn<bool>("directory");
    QTest::newRow("file") << "f.txt" << false;
    QTest::newRow("directory") << "d" << true;
}

void TestWalks::deletedEntryStillListed()
{
    QFETCH(QString, entry);
    QFETCH(bool, directory);
    // The server confirms the delete, but its listing keeps naming the entry.
    writeTree(served(QStringLiteral("t")), FileTree{{directory ? entry + u'/' : entry, "f"}});
    // The listing is fixed, so it names the entry before and after the delete, whatever is on the
    // disk.
    m_server->setListing(QStringLiteral("/t"), line(directory ? 'd' : '-', entry.toUtf8()));
    TForm1 &form = connectedForm(QStringLiteral("/"), local());
    select(QStringLiteral("[t]"));

    form.allesLschen2->trigger();
    QCOMPARE(m_answers->errors(), QStringList{entry + QStringLiteral(" wurde gelöscht, wird aber weiter angezeigt.")});
    // Exactly one attempt: the walk notices the entry in the new listing and stops, where trying
    // again would not end.
    QCOMPARE(arguments(directory ? QStringLiteral("RMD") : QStringLiteral("DELE")), QStringList{entry});
    QVERIFY(form.CommandsEnabled());
}

void TestWalks::directoryThatListsItself_data()
{
    QTest::addColumn<QString>("walk");
    QTest::newRow("download") << "download";
    QTest::newRow("delete") << "delete";
}

// A broken or hostile server whose directory holds itself: the walks stop at 100 levels with
// an error, long before any stack could run out.
void TestWalks::directoryThatListsItself()
{
    QFETCH(QString, walk);
    // Every directory, at any depth, lists "loop" as a sub-directory and lets the client in.
    int entered = 0;
    ScriptedServer server([&](ScriptedSession &s) {
        s.login();
        QByteArray dir = "/";
        for (;;) {
            const QByteArray command = s.command();
            if (command == "Quit")
                return;
            // An absolute path replaces the current directory; any other name is appended to it
            // and counted. From "/" two steps lead to "/loop" and then "/loop/loop".
            if (command.startsWith("CWD ")) {
                const QByteArray name = command.mid(4);
                if (name.startsWith('/'))
                    dir = name;
                else if (++entered > 150)
                    s.fail(QStringLiteral("the walk goes on and on"));
                else
                    dir += (dir.endsWith('/') ? "" : "/") + name;
                s.reply("250 OK.");
            } else if (command.startsWith("type ")) {
                s.reply("200 OK.");
            } else if (command == "PWD") {
                // The script expects a listing straight after each PWD, so a client that sent
                // something else there would fail the test.
                s.reply("257 \"" + dir + "\" is the current directory.");
                s.expectDataChannel(false);
                s.expect("list");
                s.openData();
                s.reply("150 Here it comes.");
                s.sendData(line('d', "loop"));
                s.closeData();
                s.reply("226 Done.");
            } else {
                s.reply("502 Not here.");
            }
        }
    });
    QVERIFY(server.start());
    QVERIFY(QDir().mkpath(local(QStringLiteral("dl"))));
    // Set up by hand because connectedForm logs in to m_server, and this test needs the scripted
    // server.
    m_form = std::make_unique<TForm1>();
    TForm1 &form = *m_form;
    form.show();
    ConnectionSettings settings;
    settings.host = server.host();
    settings.port = server.port();
    settings.user = QStringLiteral("tester");
    settings.password = QStringLiteral("geheim");
    form.ConnectSession(settings);
    form.SetCommandsState(true);
    form.ChangeRemoteDir(QStringLiteral("/"));
    form.ChangeLocalDir(local(QStringLiteral("dl")));
    select(QStringLiteral("[loop]"));

    startWalk(walk);
    // The directory at level 101 is the one refused. The walk has entered 100, so the message
    // names one level more than the label shows.
    const QString deepest = QStringLiteral("/loop").repeated(101);
    QCOMPARE(m_answers->errors(),
             QStringList{QStringLiteral("Verzeichnis ") + deepest + QStringLiteral(" ist zu tief verschachtelt (mehr als 100 Ebenen)")});
    QCOMPARE(form.Label6->text(), QStringLiteral("/loop").repeated(100));
    QVERIFY(form.CommandsEnabled());
    QVERIFY(!form.RemoteOperationRunning());
    // The script returns only on "Quit"; without it the session would still be waiting for a
    // command when finish() is called.
    form.RunJob([&] { form.IdFTP1()->quit(); });
    QVERIFY2(server.finish(), qPrintable(server.failure()));
    // Read after finish(), when the script no longer counts. It also shows that the limit was
    // reached by the walk and not by the stop at 150 in the script.
    QCOMPARE(entered, 100);
}

void TestWalks::namesThatAreNotPlain()
{
    // Names a hostile server might list, as files and as directories, beside one plain file.
    const QList<QByteArray> hostile{"../x", "a/b", "..\\x", ".", "..", ""};
    QByteArray listing;
    // Each name appears once as a directory and once as a file, so both ways of handling an entry
    // meet it.
    for (const QByteArray &name : hostile)
        listing += line('d', name) + line('-', name);
    // These are files the names could reach from /tree: "../x" would be the x in the root. They
    // must still be there after the delete.
    writeTree(served(), FileTree{{QStringLiteral("x"), "victim"}, {QStringLiteral("a/b"), "victim"},
                             {QStringLiteral("tree/ok.txt"), "ok"}});
    // The local side has files of the same names. The whole of local() is compared later, so a
    // file written anywhere outside dl/tree shows up.
    writeTree(local(), FileTree{{QStringLiteral("x"), "keep"}, {QStringLiteral("a/b"), "keep"}, {QStringLiteral("dl/"), {}}});
    m_server->setListing(QStringLiteral("/tree"), listing + line('-', "ok.txt"));

    // A selected entry whose name is not plain starts nothing.
    TForm1 &form = connectedForm(QStringLiteral("/tree"), local(QStringLiteral("dl")));
    for (const QByteArray &name : hostile) {
        // The brackets pick the directory entry of each name, even "[]" for the empty one.
        select(u'[' + QString::fromUtf8(name) + u']');
        form.alleskopieren1->trigger();
        form.alleslschen1->trigger();
    }
    QCOMPARE(m_answers->calls.size(), 0);
    QCOMPARE(m_server->commands(), QStringList());

    // "alles kopieren" of the tree takes only the plain file.
    form.ChangeRemoteDir(QStringLiteral("/"));
    select(QStringLiteral("[tree]"));
    m_server->clearCommands();
    form.alleskopieren2->trigger();
    QCOMPARE(m_answers->errors(), QStringList());
    QCOMPARE(readTree(local()), (FileTree{{QStringLiteral("x"), "keep"}, {QStringLiteral("a/"), {}}, {QStringLiteral("a/b"), "keep"},
                                      {QStringLiteral("dl/"), {}}, {QStringLiteral("dl/tree/"), {}},
                                      {QStringLiteral("dl/tree/ok.txt"), "ok"}}));
    QCOMPARE(arguments(QStringLiteral("RETR")), QStringList{QStringLiteral("ok.txt")});
    // One change of directory, into the tree itself: none of the listed directories was entered.
    QCOMPARE(arguments(QStringLiteral("CWD")), QStringList{QStringLiteral("tree")});
    QCOMPARE(form.FileType(), (TFileTypeSet{ftArchive, ftNormal}));

    // "alles löschen" of the tree deletes the plain file and the tree, nothing else.
    m_server->setListing(QStringLiteral("/tree"), listing);
    QVERIFY(QFile::remove(served(QStringLiteral("tree/ok.txt"))));
    form.ChangeRemoteDir(QStringLiteral("/"));
    select(QStringLiteral("[tree]"));
    m_server->clearCommands();
    form.allesLschen2->trigger();
    QCOMPARE(m_answers->errors(), QStringList());
    QCOMPARE(readTree(served()), (FileTree{{QStringLiteral("x"), "victim"}, {QStringLiteral("a/"), {}}, {QStringLiteral("a/b"), "victim"}}));
    QCOMPARE(arguments(QStringLiteral("DELE")), QStringList());
    QCOMPARE(arguments(QStringLiteral("RMD")), QStringList{QStringLiteral("tree")});
    for (const QString &cwd : arguments(QStringLiteral("CWD")))
        QVERIFY2(cwd == u"tree" || cwd == u".." || cwd == u"/", qPrintable(cwd));
}

void TestWalks::clickAround(QTimer &clicker, int &clicks, const QString &dirA, const QString &dirB)
{
    TForm1 &form = *m_form;
    // The caller starts and stops the timer. The counter is held by reference, so it has to
    // outlive the timer; both callers declare it first.
    clicker.setInterval(2);
    connect(&clicker, &QTimer::timeout, &form, [&form, &clicks, dirA, dirB] {
        ++clicks;
        const int count = form.ListView1->entryCount();
        if (count > 0) {
            // Moves on by one row with each tick and starts again at the end, so over time the
            // clicks reach the whole list.
            const int row = clicks % count;
            form.ListView1->selectEntry(row);
            // The signals are sent directly, so the window's handlers run even where a row is not
            // visible.
            emit form.ListView1->clicked(form.ListView1->model()->index(row, 0));
            emit form.ListView1->doubleClicked(form.ListView1->model()->index(row, 0));
            form.Button8->click();
        }
        // Odd ticks show dirA and even ones dirB, and the files selected alternate as well. A walk
        // that took its directory or its files from the pane would soon go wrong.
        form.ChangeLocalDir(clicks % 2 ? dirA : dirB);
        for (int i = 0; i < form.FileListBox1->count(); ++i)
            form.FileListBox1->item(i)->setSelected((i + clicks) % 2 == 0);
    });
}

// The same while "syncron" publishes a tree over several connections.
void TestWalks::clicksDuringASync()
{
    // Ten files: top.txt and three in each of three directories. Size and seed together differ for
    // each of the nine, so a file stored under the wrong name would be noticed.
    FileTree tree{{QStringLiteral("top.txt"), "top"}};
    for (int d = 0; d < 3; ++d)
        for (int f = 0; f < 3; ++f)
            tree.insert(QStringLiteral("d%1/f%2.txt").arg(d).arg(f), binary(3000 + f, char(d)));
    prepareWalk(QStringLiteral("upload"), tree);
    TForm1 &form = *m_form;
    const QString elsewhere = m_dir->filePath(QStringLiteral("elsewhere"));
    writeTree(elsewhere, {{QStringLiteral("a.txt"), "a"}});
    const QString paneDir = form.LocalDir();
    form.CheckBox2->setChecked(true); // passive, as most users behind a router have it

    form.Button12->click(); // "syncron"
    auto *dialog = form.findChild<SyncDialog *>();
    QVERIFY(dialog);
    QSignalSpy compared(dialog, &SyncDialog::compared);
    QVERIFY(compared.wait(20000));
    QSignalSpy finished(dialog, &SyncDialog::finished);
    // Slows the server only after the comparison, so that the clicks fall into the publishing
    // itself.
    m_server->setCommandDelay(10);
    int clicks = 0;
    QTimer clicker;
    clickAround(clicker, clicks, elsewhere, paneDir);
    clicker.start();
    dialog->startButton->click();
    // wait() runs the event loop, which drives both the sync and the clicking timer.
    QVERIFY(finished.wait(60000));
    clicker.stop();

    QCOMPARE(m_answers->errors(), QStringList());
    // Guards against a sync that ended before the clicks could have disturbed it.
    QVERIFY2(clicks >= 20, qPrintable(QString::number(clicks)));
    QCOMPARE(readTree(served()), readTree(local(QStringLiteral("t"))));
    // The pane kept switching to this directory, and still nothing was written to it or removed
    // from it.
    QCOMPARE(readTree(elsewhere), (FileTree{{QStringLiteral("a.txt"), "a"}}));
    dialog->close();
    QVERIFY(form.CommandsEnabled());
}

void TestWalks::clicksDuringAWalk_data()
{
    oneOperationAtATime_data();
}

// A server far away answers slowly enough for a user's clicks to land inside the walk: rows of
// the remote list clicked and double-clicked, "Ordner zurück", the local pane moved to another
// directory and its files selected. Nothing of it reaches the walk, and it ends as it would
// without the clicks.
void TestWalks::clicksDuringAWalk()
{
    QFETCH(QString, walk);
    FileTree tree{{QStringLiteral("top.txt"), "top"}};
    for (int d = 0; d < 3; ++d)
        for (int f = 0; f < 3; ++f)
            tree.insert(QStringLiteral("d%1/f%2.txt").arg(d).arg(f), binary(3000 + f, char(d)));
    prepareWalk(walk, tree);
    TForm1 &form = *m_form;
    const QString elsewhere = m_dir->filePath(QStringLiteral("elsewhere"));
    writeTree(elsewhere, {{QStringLiteral("a.txt"), "a"}, {QStringLiteral("b.txt"), "b"}, {QStringLiteral("sub/"), {}}});
    const QString paneDir = form.LocalDir();
    // Set after the login, so only the walk is stretched and leaves time for the timer to fire.
    m_server->setCommandDelay(10);

    int clicks = 0;
    QTimer clicker;
    clickAround(clicker, clicks, elsewhere, paneDir);
    // The timer must run before startWalk, which does not return until the walk has ended.
    clicker.start();
    startWalk(walk);
    clicker.stop();

    QCOMPARE(m_answers->errors(), QStringList());
    QVERIFY2(clicks >= 20, qPrintable(QString::number(clicks)));
    QVERIFY(form.CommandsEnabled());
    if (walk == u"upload")
        QCOMPARE(readTree(served()), readTree(local(QStringLiteral("t"))));
    else if (walk == u"download")
        QCOMPARE(readTree(local(QStringLiteral("t"))), readTree(served(QStringLiteral("t"))));
    else
        QVERIFY(!QFileInfo::exists(served(QStringLiteral("t"))));
    QCOMPARE(readTree(elsewhere), (FileTree{{QStringLiteral("a.txt"), "a"}, {QStringLiteral("b.txt"), "b"}, {QStringLiteral("sub/"), {}}}));
}

void TestWalks::oneOperationAtATime_data()
{
    QTest::addColumn<QString>("walk");
    QTest::newRow("Upload Dir") << "upload";
    QTest::newRow("alles kopieren") << "download";
    QTest::newRow("alles löschen") << "delete";
}

void TestWalks::oneOperationAtATime()
{
    QFETCH(QString, walk);
    // The large file makes for a longer transfer, and the one in sub makes the walk change
    // directory.
    const FileTree tree{{QStringLiteral("a.txt"), binary(100000, 7)}, {QStringLiteral("sub/b.txt"), "b"}};
    prepareWalk(walk, tree);
    TForm1 &form = *m_form;

    // Whenever the window shows a command the walk has sent (once a frame, the walk running on
    // the session's thread), it handles input as well. At each such moment the commands are
    // off, "Trennen" is live, and nothing else starts from the menus or the remote list: no
    // further command goes out and no dialog opens. At every transfer of the walk (listings
    // included) "abbrechen" is live.
    QStringList faults;
    // Problems are collected in faults and compared after the walk, because a QVERIFY inside one
    // of the lambdas would only leave that lambda.
    int sentLines = 0;
    int probes = 0;
    bool probing = false;
    auto probe = [&] {
        // The clicks below could cause another log line and so call probe again; the flag stops
        // that nesting.
        if (probing)
            return;
        probing = true;
        ++probes;
        // Both have to agree during the walk: an operation is running, and the commands are
        // switched off.
        if (!form.RemoteOperationRunning() || form.CommandsEnabled())
            faults << QStringLiteral("commands on");
        for (QPushButton *button : {form.Button1, form.Button2, form.Button3, form.Button4, form.Button5,
                                    form.Button7, form.Button8, form.Button12})
            if (button->isEnabled())
                faults << button->text();
        if (!form.Button9->isEnabled())
            faults << QStringLiteral("Trennen off");
        if (form.ListView1->entryCount() > 0)
            form.ListView1->selectEntry(0);
        // A new operation would show either as another line sent or as another dialog, so both
        // counts are taken before the attempts.
        const int before = sentLines;
        const qsizetype dialogs = m_answers->calls.size();
        for (QAction *action : {form.alleskopieren1, form.alleskopieren2, form.alleslschen1, form.allesLschen2})
            action->trigger();
        form.Button1->click();
        form.Button2->click();
        // An invalid index stands for a double-click that hits no row.
        emit form.ListView1->doubleClicked(QModelIndex());
        if (sentLines != before || m_answers->calls.size() != dialogs)
            faults << QStringLiteral("another operation started");
        probing = false;
    };
    // The window's own handler is kept and called first, so the log goes on working as it does
    // without the test.
    const auto inner = form.IdLogDebug1->onLogItem;
    form.IdLogDebug1->onLogItem = [&](QString &text) {
        if (inner)
            inner(text);
        if (text.startsWith(u"Gesendet")) {
            ++sentLines;
            probe();
        }
    };
    int transfers = 0;
    QMetaObject::Connection watch;
    // The handlers refer to locals of this function, but the window lives on until cleanup. The
    // guard unhooks them also when a failed comparison returns early; if that happens before the
    // connect, the empty connection is simply ignored.
    const auto unhook = qScopeGuard([&] {
        form.IdLogDebug1->onLogItem = inner;
        disconnect(watch);
    });
    watch = connect(form.IdFTP1(), &RemoteClient::workBegin, &form, [&] {
        ++transfers;
        if (!form.Button11->isEnabled())
            faults << QStringLiteral("abbrechen off");
    });

    startWalk(walk);
    QCOMPARE(m_answers->errors(), QStringList());
    QCOMPARE(faults, QStringList());
    // These minimum counts show that the checks above really ran; an empty list of faults alone
    // would prove nothing.
    QVERIFY(transfers >= 3);
    QVERIFY(probes >= 10);
    QVERIFY(form.CommandsEnabled());
    if (walk == u"upload")
        QCOMPARE(readTree(served()), readTree(local(QStringLiteral("t"))));
    else if (walk == u"download")
        QCOMPARE(readTree(local(QStringLiteral("t"))), readTree(served(QStringLiteral("t"))));
    else
        QVERIFY(!QFileInfo::exists(served(QStringLiteral("t"))));
}

// The local pane stays live during a walk. A click on another folder while "alles kopieren"
// runs changes what the pane shows, never where the files go: nothing lands in, or overwrites
// a file of, the folder clicked.
void TestWalks::clicksInTheLocalPaneDuringACopy()
{
    const FileTree site{
        {QStringLiteral("a.txt"), "a"},
        {QStringLiteral("b.txt"), "b"},
        {QStringLiteral("sub/c.txt"), "c"},
        {QStringLiteral("sub/d.txt"), "d"},
    };
    writeTree(served(QStringLiteral("site")), site);
    // The name also occurs in the copied site, so a file written to the wrong folder would replace
    // "kept" with "b".
    const FileTree clicked{{QStringLiteral("b.txt"), "kept"}};
    writeTree(local(QStringLiteral("clicked")), clicked);
    QVERIFY(QDir().mkpath(local(QStringLiteral("copy"))));
    TForm1 &form = connectedForm(QStringLiteral("/"), local(QStringLiteral("copy")));
    select(QStringLiteral("[site]"));

    // After every file asked for, the user clicks the other folder in the directory tree.
    const auto inner = form.IdLogDebug1->onLogItem;
    form.IdLogDebug1->onLogItem = [&](QString &text) {
        if (inner)
            inner(text);
        // Fires at each RETR sent, in the root of the site as well as in sub, so both levels of
        // the walk are disturbed.
        if (text.startsWith(QLatin1String("Gesendet: RETR ")))
            form.DirectoryListBox1->setDirectory(local(QStringLiteral("clicked")));
    };
    form.alleskopieren2->trigger();
    // Put back before the function ends, because the handler refers to the local variable inner.
    form.IdLogDebug1->onLogItem = inner;

    QCOMPARE(m_answers->errors(), QStringList());
    QCOMPARE(readTree(local(QStringLiteral("copy/site"))), readTree(served(QStringLiteral("site"))));
    QCOMPARE(readTree(local(QStringLiteral("clicked"))), clicked);
}

void TestWalks::interruptedWalk_data()
{
    QTest::addColumn<QString>("walk");
    QTest::addColumn<QString>("action");
    // Three actions with three walks each give nine rows.
    for (const char *action : {"abbrechen", "Trennen", "schließen"}) {
        const QString name = QString::fromUtf8(action);
        QTest::addRow("Upload Dir, %s", action) << "upload" << name;
        QTest::addRow("alles kopieren, %s", action) << "download" << name;
        QTest::addRow("alles löschen, %s", action) << "delete" << name;
    }
}

// A click on "abbrechen" or "Trennen", or closing the window, while a walk runs: the click
// takes effect within moments, and the window is left as the click leaves it without a walk.
void TestWalks::interruptedWalk()
{
    QFETCH(QString, walk);
    QFETCH(QString, action);
    // 150 files, spread evenly over d0 and d1. A complete copy would have 152 entries with the two
    // directories, which is the size() + 2 that the last checks must stay below.
    FileTree tree;
    for (int i = 0; i < 150; ++i)
        tree.insert(QStringLiteral("d%1/f%2.txt").arg(i % 2).arg(i), QByteArray::number(i));
    prepareWalk(walk, tree);
    TForm1 &form = *m_form;
    QSignalSpy finished(&form, &TForm1::finished);
    // "Trennen" acts on the profile the fields show.
    form.ComboBox1->setEditText(QStringLiteral("Test"));
    form.Edit1->setText(m_server->host() + u':' + QString::number(m_server->port()));
    form.Edit2->setText(m_server->user());
    form.Edit3->setText(m_server->password());

    // The user acts once the walk is well under way; abbrechen while a transfer runs.
    bool acted = false;
    QTimer user;
    connect(&user, &QTimer::timeout, &form, [&] {
        // Two hundred lines in the log mean that the walk is well past its start. Later ticks do
        // nothing, so the user acts once.
        if (acted || form.ListBox1->count() < 200)
            return;
        if (action == u"abbrechen") {
            // Leaves acted unset, so the next tick tries again until a transfer is running and the
            // button is enabled.
            if (!form.Button11->isEnabled())
                return;
            form.Button11->click();
        } else if (action == u"Trennen") {
            form.Button9->click();
        } else {
            form.close();
        }
        acted = true;
    });
    user.start(1);
    startWalk(walk);
    user.stop();
    // Fails when the walk was over before the user could act, in which case the checks below would
    // say nothing about interrupting.
    QVERIFY(acted);

    if (action == u"abbrechen") {
        // The transfer running at the next block ends; the session goes on.
        QTRY_VERIFY(m_server->commands().contains(QStringLiteral("ABOR")));
        QVERIFY(form.Connected());
        QVERIFY(form.CommandsEnabled());
        // The request has to be used up by this walk and not be left for the next operation.
        QVERIFY(!form.FCancelRequested);
        // An aborted listing shows what came; an aborted upload ends the walk with its error.
        QVERIFY(m_answers->errors().size() <= 1);
        // A change of directory after the abort shows that the session can still be used: a reply
        // left over from the aborted transfer would be taken for the answer here.
        form.ChangeRemoteDir(QStringLiteral("/"));
        QCOMPARE(form.Label6->text(), QStringLiteral("/"));
        // The two lists are filled from the same listing and must not drift apart after an abort.
        QCOMPARE(form.ListView1->entryCount(), form.ListBox2->count());
        return;
    }
    QVERIFY(!form.Connected());
    if (action == u"Trennen") {
        // The walk ends with one message because its connection is gone; closing the window,
        // checked below, must bring up no dialog at all.
        QCOMPARE(m_answers->errors(), QStringList({"Nicht verbunden."}));
        QCOMPARE(form.Button9->text(), QStringLiteral("Verbinden"));
        QCOMPARE(form.Label6->text(), QStringLiteral("/"));
        QCOMPARE(form.ListView1->entryCount(), 0);
        QCOMPARE(form.ListBox2->count(), 0);
        QVERIFY(!form.CommandsEnabled());
    } else {
        // The window closes once, although close() was called from within the running walk.
        QCOMPARE(finished.count(), 1);
        QVERIFY(m_answers->calls.isEmpty());
    }
    // The walk stopped where it was.
    if (walk == u"upload")
        QVERIFY(readTree(served(QStringLiteral("t"))).size() < tree.size() + 2);
    else if (walk == u"download")
        QVERIFY(readTree(local(QStringLiteral("t"))).size() < tree.size() + 2);
    else
        QVERIFY(QFileInfo::exists(served(QStringLiteral("t"))));
}

void TestWalks::pipeliningSetting_data()
{
    QTest::addColumn<QString>("value"); // empty: no such key
    QTest::addColumn<bool>("pipelining");
    // Without the key in the ini file pipelining is on.
    QTest::newRow("not set") << "" << true;
    QTest::newRow("off") << "0" << false;
    QTest::newRow("on") << "1" << true;
}

// Quarn.ini [VERBINDUNG] PIPELINING=0 has the walks send one command at a time; the walk's
// result is the same either way.
void TestWalks::pipeliningSetting()
{
    QFETCH(QString, value);
    QFETCH(bool, pipelining);
    if (!value.isEmpty())
        IniFile::settings().writeString(QStringLiteral("VERBINDUNG"), QStringLiteral("PIPELINING"), value);
    // One file lies in a subdirectory and one is larger, so the walk has to mix directory changes,
    // listings and transfers in either mode.
    const FileTree tree{{QStringLiteral("a/f.txt"), "f"}, {QStringLiteral("z.txt"), binary(70000, 3)}};
    writeTree(served(QStringLiteral("t")), tree);
    QVERIFY(QDir().mkpath(local(QStringLiteral("dl"))));
    TForm1 &form = connectedForm(QStringLiteral("/"), local(QStringLiteral("dl")));
    // connectedForm does not set this option, so the value seen here was taken from the ini file
    // or from the default.
    QCOMPARE(form.SessionSettings().pipelining, pipelining);
    select(QStringLiteral("[t]"));
    startWalk(QStringLiteral("download"));
    QCOMPARE(m_answers->errors(), QStringList());
    QCOMPARE(readTree(local(QStringLiteral("dl/t"))), readTree(served(QStringLiteral("t"))));
}

QTEST_MAIN(TestWalks)
#include "tst_walks.moc"
