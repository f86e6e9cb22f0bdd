// The main window with an SFTP profile against OpenSSH's sshd on loopback: the host key question,
// the window's jobs over SFTP, a changed host key refused before anything of the login goes
// out, and a key trusted for good.

#include "app/Unit1.h"
#include "platform/settings/credentialstore.h"
#include "platform/settings/hostkeys.h"
#include "platform/settings/inifile.h"
#include "platform/settings/programdir.h"
#include "platform/ui/dialogs.h"
#include "platform/ui/profilecombobox.h"
#include "sync/syncdialog.h"
#include "tests/fixtures/ftprelay.h"
#include "tests/fixtures/sshserver.h"
#include "tests/fixtures/treefiles.h"

#include <QApplication>
#include <QCheckBox>
#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPushButton>
#include <QRandomGenerator>
#include <QTemporaryDir>
#include <QtTest>

#include <atomic>
#include <memory>

#include <pwd.h>
#include <unistd.h>

namespace {

const QString kProfile = QStringLiteral("Sicher per SSH");

// Bytes of every value, line ends of every kind among them.
QByteArray randomBytes(int size)
{
    QByteArray bytes(size, Qt::Uninitialized);
    for (char &byte : bytes)
        byte = char(QRandomGenerator::global()->bounded(256));
    return bytes + "\r\n\n\r";
}

// The server's user must own what it is to rename and delete.
bool giveToServerUser(const QString &path)
{
    const passwd *user = ::getpwnam(SshServer::passwordUser().toLocal8Bit().constData());
    return user && ::chown(QFile::encodeName(path).constData(), user->pw_uid, user->pw_gid) == 0;
}

} // namespace

class TestSftpSession : public QObject
{
    Q_OBJECT
private slots:
    void initTestCase();
    void init();
    void cleanup();
    void jobsOverSftp();
    void withoutStartDirectoryTheLoginsHome();
    void uploadDirShowsEachFile();
    void copyTree();
    void syncFromTheWindow();
    void changedHostKeyIsRefused();
    void trustedForGoodAsksNothingNextTime();
    void lostConnectionGoesOnWhereItStopped();
    void duringDownload_data();
    void duringDownload();
    void keyFileLogin_data();
    void keyFileLogin();
    void keptPassphrase();

private:
    QString programDir() const { return m_dir->filePath(QStringLiteral("program")); }
    QString workDir() const { return m_dir->filePath(QStringLiteral("work")); }
    // The directory on the server this test works in, as the server's path.
    QString remoteDir() const { return m_server.filesDir() + QLatin1Char('/') + m_testName; }
    QString remotePath(const QString &name) const { return remoteDir() + QLatin1Char('/') + name; }
    IniFile settings() const { return IniFile(programFile(QStringLiteral("Quarn.ini"))); }
    QString ownKnownHosts() const { return programFile(QStringLiteral("known_hosts")); }
    QString hostField() const { return m_server.host() + QLatin1Char(':') + QString::number(m_server.port()); }
    // Types the SFTP profile's login and clicks "Verbinden".
    bool connect();
    bool select(const QString &caption) const
    {
        const int row = m_form->ListView1->findEntry(caption);
        if (row < 0)
            return false;
        m_form->ListView1->selectEntry(row);
        return m_form->SelectedEntry() == row;
    }
    QStringList captions() const
    {
        QStringList result;
        for (int row = 0; row < m_form->ListView1->entryCount(); ++row)
            result.append(m_form->ListView1->caption(row));
        return result;
    }
    // Every row of the remote list with all its columns, as shown.
    QStringList rows() const
    {
        QStringList result;
        const QAbstractItemModel *model = m_form->ListView1->model();
        for (int row = 0; row < model->rowCount(); ++row) {
            QStringList columns;
            for (int column = 0; column < model->columnCount(); ++column)
                columns.append(model->index(row, column).data().toString());
            result.append(columns.join(QLatin1Char('|')));
        }
        return result;
    }
    QString errors() const { return m_answers->errors().join(QLatin1Char('\n')); }

    SshServer m_server;
    QTemporaryDir m_home;
    std::unique_ptr<QTemporaryDir> m_dir;
    std::unique_ptr<DialogAnswers> m_answers;
    std::unique_ptr<TForm1> m_form;
    QString m_testName;
};

void TestSftpSession::initTestCase()
{
    if (::geteuid() != 0)
        QSKIP("The SFTP tests create system users for sshd and need root.");
    QVERIFY2(m_server.start(), qPrintable(m_server.errorString()));
    // The user's own ~/.ssh/known_hosts is one of the lists looked in: an empty home of its own.
    QVERIFY(m_home.isValid());
    qputenv("HOME", QFile::encodeName(m_home.path()));
}

void TestSftpSession::init()
{
    m_dir = std::make_unique<QTemporaryDir>();
    QVERIFY(m_dir->isValid());
    QVERIFY(QDir(m_dir->path()).mkpath(QStringLiteral("program")));
    QVERIFY(QDir(m_dir->path()).mkpath(QStringLiteral("work")));
    setProgramDirForTests(programDir());
    QDir::setCurrent(workDir());
    m_testName = QString::fromLatin1(QTest::currentTestFunction());
    QVERIFY(QDir().mkpath(remoteDir()));
    QVERIFY(giveToServerUser(remoteDir()));
    m_answers = std::make_unique<DialogAnswers>();
    settings().writeString(QStringLiteral("HOSTS"), kProfile, hostField());
    settings().writeString(QStringLiteral("PROTOKOLL"), kProfile, QStringLiteral("1"));
    settings().writeString(QStringLiteral("DIRW"), kProfile, remoteDir());
    m_form = std::make_unique<TForm1>();
}

void TestSftpSession::cleanup()
{
    m_form.reset();
    m_answers.reset();
    QDir::setCurrent(QDir::tempPath());
    m_dir.reset();
    if (!m_testName.isEmpty())
        QDir(remoteDir()).removeRecursively();
}

bool TestSftpSession::connect()
{
    m_form->ComboBox1->setEditText(kProfile);
    m_form->Edit1->setText(hostField());
    m_form->Edit2->setText(SshServer::passwordUser());
    m_form->Edit3->setText(SshServer::password());
    m_form->Button9->click();
    return m_form->Connected() && m_form->Button9->text() == QLatin1String("Trennen");
}

// Connects through the host key question ("Einmal vertrauen") and runs the window's jobs:
// listing, download, upload, new folder, rename, delete, "Upload Dir" and "alles löschen".
void TestSftpSession::jobsOverSftp()
{
    TForm1 &form = *m_form;
    const QByteArray served = randomBytes(300 * 1024);
    QVERIFY(writeFile(remotePath(QStringLiteral("alt.bin")), served));

    m_answers->choices = {0}; // "Einmal vertrauen"
    QVERIFY2(connect(), qPrintable(errors()));
    QCOMPARE(m_answers->calls.size(), 1);
    const DialogCall question = m_answers->calls[0];
    QCOMPARE(question.kind, DialogCall::Choice);
    QCOMPARE(question.caption, QStringLiteral("Unbekannter Host-Schlüssel"));
    QCOMPARE(question.buttons, (QStringList{"Einmal vertrauen", "Immer vertrauen", "Abbrechen"}));
    QVERIFY2(question.text.contains(QStringLiteral("SHA-256-Fingerabdruck: SHA256:")), qPrintable(question.text));
    QVERIFY2(question.text.contains(QStringLiteral("[127.0.0.1]:%1").arg(m_server.port())), qPrintable(question.text));
    QVERIFY(!QFile::exists(ownKnownHosts())); // trusted once: nothing written
    QCOMPARE(form.EncryptionLabel->text(), QStringLiteral("SSH-verschlüsselt"));
    QVERIFY(!form.CheckBox2->isEnabled());
    QCOMPARE(form.Label6->text(), remoteDir());
    QCOMPARE(captions(), QStringList{"alt.bin"});
    const QStringList log = form.ListBox1->lines();
    QVERIFY2(!log.filter(QStringLiteral("SFTP: Verzeichnis lesen ")).isEmpty(), qPrintable(log.join('\n')));
    QVERIFY(log.filter(SshServer::password()).isEmpty());

    // "Download"
    QVERIFY(select(QStringLiteral("alt.bin")));
    form.Button3->click();
    QVERIFY2(m_answers->errors().isEmpty(), qPrintable(errors()));
    QCOMPARE(readFile(workDir() + QStringLiteral("/alt.bin")), served);

    // "Upload Datei", a name with blanks and umlauts
    const QString name = QStringLiteral("Grüße aus Köln.txt");
    const QByteArray sent = randomBytes(100 * 1024);
    QVERIFY(writeFile(workDir() + QLatin1Char('/') + name, sent));
    form.RefreshFileList();
    const QList<QListWidgetItem *> items = form.FileListBox1->findItems(name, Qt::MatchExactly);
    QCOMPARE(items.size(), 1);
    form.FileListBox1->clearSelection();
    items[0]->setSelected(true);
    form.Button2->click();
    QVERIFY2(m_answers->errors().isEmpty(), qPrintable(errors()));
    QCOMPARE(readFile(remotePath(name)), sent);
    QCOMPARE(captions(), (QStringList{"alt.bin", name}));

    // "neuer Ordner", "umbenennen", "&Löschen"
    m_answers->inputs = {QStringLiteral("Neuer Ordner")};
    form.Button7->click();
    QVERIFY(QFileInfo(remotePath(QStringLiteral("Neuer Ordner"))).isDir());
    m_answers->inputs = {QStringLiteral("neu.bin")};
    QVERIFY(select(QStringLiteral("alt.bin")));
    form.Button5->click();
    QVERIFY2(m_answers->errors().isEmpty(), qPrintable(errors()));
    QCOMPARE(readFile(remotePath(QStringLiteral("neu.bin"))), served);
    QVERIFY(!QFile::exists(remotePath(QStringLiteral("alt.bin"))));
    QVERIFY(select(name));
    form.Button4->click();
    QVERIFY(!QFile::exists(remotePath(name)));
    QCOMPARE(captions(), (QStringList{"[Neuer Ordner]", "neu.bin"}));

    // "Upload Dir" of a small tree into the new folder, with the archive mark cleared
    const QString tree = workDir() + QStringLiteral("/baum");
    QVERIFY(QDir().mkpath(tree + QStringLiteral("/unter ordner")));
    QVERIFY(writeFile(tree + QStringLiteral("/eins.txt"), "eins"));
    QVERIFY(writeFile(tree + QStringLiteral("/unter ordner/zwei ä.txt"), served.left(70000)));
    form.CheckBox1->setChecked(true);
    QVERIFY(select(QStringLiteral("[Neuer Ordner]")));
    form.ListView1DblClick();
    QCOMPARE(form.Label6->text(), remotePath(QStringLiteral("Neuer Ordner")));
    form.ChangeLocalDir(tree);
    form.Button1->click();
    QVERIFY2(m_answers->errors().isEmpty(), qPrintable(errors()));
    QCOMPARE(readFile(remotePath(QStringLiteral("Neuer Ordner/eins.txt"))), QByteArray("eins"));
    QCOMPARE(readFile(remotePath(QStringLiteral("Neuer Ordner/unter ordner/zwei ä.txt"))), served.left(70000));
    QCOMPARE(form.Label6->text(), remotePath(QStringLiteral("Neuer Ordner")));
    QCOMPARE(captions(), (QStringList{"[unter ordner]", "eins.txt"}));
    QVERIFY2(rows().at(1).startsWith(QStringLiteral("eins.txt|4|")), qPrintable(rows().at(1)));

    // "alles löschen" of the folder
    form.Button8->click();
    QCOMPARE(form.Label6->text(), remoteDir());
    QVERIFY(select(QStringLiteral("[Neuer Ordner]")));
    form.alleslschen1Click();
    QVERIFY2(m_answers->errors().isEmpty(), qPrintable(errors()));
    QVERIFY(!QFileInfo::exists(remotePath(QStringLiteral("Neuer Ordner"))));
    QCOMPARE(captions(), QStringList{"neu.bin"});

    form.Button9->click(); // disconnect
    QVERIFY(!form.Connected());
    QCOMPARE(form.EncryptionLabel->text(), QString());
    QVERIFY(form.CheckBox2->isEnabled());
}

// A profile without a remote start directory starts where the login does, in its home (the
// server's answer to the real path of "."), not in the server's "/".
void TestSftpSession::withoutStartDirectoryTheLoginsHome()
{
    settings().writeString(QStringLiteral("DIRW"), kProfile, QString());
    m_answers->choices = {0}; // "Einmal vertrauen"
    QVERIFY2(connect(), qPrintable(errors()));
    QCOMPARE(m_form->Label6->text(), m_server.filesDir());
    QVERIFY2(captions().contains(QLatin1Char('[') + m_testName + QLatin1Char(']')), qPrintable(captions().join(u'\n')));
    const QStringList log = m_form->ListBox1->lines();
    QVERIFY2(!log.contains(QStringLiteral("SFTP: Verzeichnis wechseln /")), qPrintable(log.join(u'\n')));

    // After a disconnect the next connect starts there again.
    m_form->Button9->click();
    QCOMPARE(m_form->Label6->text(), QStringLiteral("/"));
    m_answers->choices = {0}; // trusted once: asked again
    QVERIFY2(connect(), qPrintable(errors()));
    QCOMPARE(m_form->Label6->text(), m_server.filesDir());
}

// "Upload Dir" shows each file in the list as it goes up, from the file's own entry rather than
// the whole directory read again: after the walk every file is listed with its size, and each
// row reads as a full read of the directory shows it (owner, group, rights, date).
void TestSftpSession::uploadDirShowsEachFile()
{
    const QString tree = workDir() + QStringLiteral("/flach");
    QVERIFY(QDir().mkpath(tree));
    const QList<QPair<QString, int>> files{{QStringLiteral("a.html"), 10},
                                           {QStringLiteral("Bild 1.png"), 70000},
                                           {QStringLiteral("leer"), 0},
                                           {QStringLiteral("Übersicht.txt"), 2048}};
    for (const auto &[name, size] : files)
        QVERIFY(writeFile(tree + QLatin1Char('/') + name, QByteArray(size, 'x')));
    m_answers->choices = {0};
    QVERIFY2(connect(), qPrintable(errors()));
    QCOMPARE(captions(), QStringList());
    m_form->ChangeLocalDir(tree);
    m_form->Button1->click();
    QVERIFY2(m_answers->errors().isEmpty(), qPrintable(errors()));

    QCOMPARE(captions(), (QStringList{"a.html", "Bild 1.png", "leer", "Übersicht.txt"}));
    const QStringList shown = rows();
    for (int row = 0; row < files.size(); ++row)
        QVERIFY2(shown[row].startsWith(files[row].first + u'|' + QString::number(files[row].second) + u'|'),
                 qPrintable(shown[row]));
    // The first file is shown by reading the directory, which was empty: that reading shows how
    // the server writes its lines, and every later file is read alone.
    const QStringList log = m_form->ListBox1->lines();
    QCOMPARE(log.filter(QStringLiteral("SFTP: Eintrag lesen ")).size(), files.size() - 1);

    m_form->ChangeRemoteDir(remoteDir());
    QVERIFY2(m_answers->errors().isEmpty(), qPrintable(errors()));
    QCOMPARE(rows(), shown);
}

// "alles kopieren" of a remote directory: the tree comes down byte for byte into a new local
// directory of its name, names with blanks and umlauts included.
void TestSftpSession::copyTree()
{
    const QString top = remotePath(QStringLiteral("Mein Ordner"));
    QVERIFY(QDir().mkpath(top + QStringLiteral("/Bilder für später/leer")));
    QVERIFY(writeFile(top + QStringLiteral("/index.html"), "<html>"));
    QVERIFY(writeFile(top + QStringLiteral("/Bilder für später/Grüße.bin"), randomBytes(700 * 1024)));
    QVERIFY(writeFile(top + QStringLiteral("/Bilder für später/leere Datei"), QByteArray()));
    m_answers->choices = {0};
    QVERIFY2(connect(), qPrintable(errors()));
    QVERIFY(select(QStringLiteral("[Mein Ordner]")));
    m_form->alleskopieren1->trigger();
    QVERIFY2(m_answers->errors().isEmpty(), qPrintable(errors()));
    QCOMPARE(treeOf(workDir() + QStringLiteral("/Mein Ordner")), treeOf(top));
    QVERIFY(m_form->Connected());
}

// "syncron" over SFTP: the dialog's connections log in with the host key the session accepted
// once, ask nothing, and send the local tree; their lines reach the window's log.
void TestSftpSession::syncFromTheWindow()
{
    QVERIFY(writeFile(workDir() + QStringLiteral("/seite.html"), "<html>"));
    QVERIFY(QDir().mkpath(workDir() + QStringLiteral("/unter ordner")));
    QVERIFY(writeFile(workDir() + QStringLiteral("/unter ordner/Grüße ä.bin"), randomBytes(200 * 1024)));
    m_answers->choices = {0}; // "Einmal vertrauen": nothing written to a known_hosts
    QVERIFY2(connect(), qPrintable(errors()));
    TForm1 &form = *m_form;
    form.ChangeLocalDir(workDir());
    form.Button12->click();
    QVERIFY2(m_answers->errors().isEmpty(), qPrintable(errors()));
    const QList<SyncDialog *> dialogs = form.findChildren<SyncDialog *>();
    QCOMPARE(dialogs.size(), 1);
    SyncDialog *dialog = dialogs.first();
    QTRY_VERIFY_WITH_TIMEOUT(dialog->startButton->isEnabled(), 60000);
    QSignalSpy finished(dialog, &SyncDialog::finished);
    dialog->startButton->click();
    QTRY_COMPARE_WITH_TIMEOUT(finished.count(), 1, 60000);
    QCOMPARE(dialog->errorList->count(), 0);
    QCOMPARE(m_answers->calls.size(), 1); // the host key question of the session's own connect
    QCOMPARE(treeOf(remoteDir()), treeOf(workDir()));
    const QStringList log = form.ListBox1->lines();
    QVERIFY2(!log.filter(QRegularExpression(QStringLiteral("^\\[\\d\\] SFTP: Datei schreiben .*\\.quarn-part$"))).isEmpty(),
             qPrintable(log.join('\n')));
    QVERIFY(log.filter(SshServer::password()).isEmpty());
    dialog->cancelButton->click();
    QTRY_VERIFY(form.findChildren<SyncDialog *>().isEmpty());
}

// A key other than the one Quarn's known_hosts holds for the server: a warning, and "Abbrechen"
// ends the connect before anything of the login is sent.
void TestSftpSession::changedHostKeyIsRefused()
{
    const QList<QByteArray> other = readFile(m_server.otherKeyPath() + QStringLiteral(".pub")).split(' ');
    QVERIFY(other.size() >= 2);
    QVERIFY(writeFile(ownKnownHosts(), HostKeys::entryName(m_server.host(), m_server.port()).toLatin1() + ' ' + other[0]
                                           + ' ' + other[1] + '\n'));
    const qsizetype before = m_server.log().size();
    m_answers->choices = {2}; // "Abbrechen"
    QVERIFY(!connect());
    QCOMPARE(m_form->Button9->text(), QStringLiteral("Verbinden"));
    QCOMPARE(m_answers->calls.size(), 2);
    QCOMPARE(m_answers->calls[0].caption, QStringLiteral("Host-Schlüssel geändert"));
    QVERIFY2(m_answers->calls[0].text.startsWith(
                 QStringLiteral("Der Host-Schlüssel von [127.0.0.1]:%1 hat sich geändert. Jemand könnte die Verbindung abhören.")
                     .arg(m_server.port())),
             qPrintable(m_answers->calls[0].text));
    QCOMPARE(m_answers->errors(),
             QStringList{"Der Host-Schlüssel des Servers hat sich geändert; die Verbindung wurde nicht fortgesetzt."});
    QCOMPARE(m_form->EncryptionLabel->text(), QString());
    // sshd has seen the connection end and nothing of a login.
    QTRY_VERIFY(m_server.log().mid(before).contains("Connection closed by 127.0.0.1"));
    const QByteArray log = m_server.log().mid(before);
    QVERIFY2(!log.contains(SshServer::passwordUser().toLatin1()), log.constData());
    QVERIFY(!log.contains("authenticating user"));
}

// "Immer vertrauen" writes the key to Quarn's known_hosts; the next connect asks nothing.
void TestSftpSession::trustedForGoodAsksNothingNextTime()
{
    m_answers->choices = {1};
    QVERIFY2(connect(), qPrintable(errors()));
    QCOMPARE(m_answers->calls.size(), 1);
    const QByteArray written = readFile(ownKnownHosts());
    QVERIFY2(written.startsWith(HostKeys::entryName(m_server.host(), m_server.port()).toLatin1() + ' '), written.constData());
    m_form->Button9->click();
    QVERIFY(!m_form->Connected());

    m_answers->calls.clear();
    QVERIFY2(connect(), qPrintable(errors()));
    QVERIFY(m_answers->calls.isEmpty());
    QCOMPARE(m_form->EncryptionLabel->text(), QStringLiteral("SSH-verschlüsselt"));
}

// The connection breaks during a download: the session logs in again with the host key it
// accepted, asks nothing, and reads the rest of the file from where it stopped.
void TestSftpSession::lostConnectionGoesOnWhereItStopped()
{
    const QByteArray served = randomBytes(8 * 1024 * 1024);
    QVERIFY(writeFile(remotePath(QStringLiteral("gross.bin")), served));
    // The relay passes the first 3 MB the server sends on the first connection, then ends it.
    RelayOptions options;
    options.cuts.append(RelayCut{false, false, 3000000, 1});
    FtpRelay relay(options);
    quint16 first = 0;
    quint16 last = 0;
    QVERIFY(FtpRelay::pickDataPorts(&first, &last));
    QVERIFY2(relay.start(m_server.port(), first, last), qPrintable(relay.errorString()));
    const QString host = relay.host() + QLatin1Char(':') + QString::number(relay.port());
    settings().writeString(QStringLiteral("HOSTS"), kProfile, host);

    m_answers->choices = {0};
    m_form->ComboBox1->setEditText(kProfile);
    m_form->Edit1->setText(host);
    m_form->Edit2->setText(SshServer::passwordUser());
    m_form->Edit3->setText(SshServer::password());
    m_form->Button9->click();
    QVERIFY2(m_form->Connected(), qPrintable(errors()));
    QCOMPARE(m_answers->calls.size(), 1);

    QVERIFY(select(QStringLiteral("gross.bin")));
    m_form->Button3->click();
    QVERIFY2(m_answers->errors().isEmpty(), qPrintable(errors()));
    QCOMPARE(m_answers->calls.size(), 1); // the new login asked nothing
    QVERIFY(readFile(workDir() + QStringLiteral("/gross.bin")) == served);
    const QStringList log = m_form->ListBox1->lines();
    QVERIFY2(!log.filter(QRegularExpression(QStringLiteral("^Verbindung verloren, neu angemeldet; gross\\.bin wird ab Byte [1-9]")))
                  .isEmpty(),
             qPrintable(log.join('\n')));
    QVERIFY(m_form->Connected());
    QCOMPARE(m_form->EncryptionLabel->text(), QStringLiteral("SSH-verschlüsselt"));
}

// "abbrechen" and "Trennen" from the window while the SFTP client is busy on the session's
// thread: the cancel keeps what came and the session goes on; the disconnect closes the
// connection and the window shows it, with no error.
void TestSftpSession::duringDownload_data()
{
    QTest::addColumn<bool>("disconnect");
    QTest::newRow("abbrechen") << false;
    QTest::newRow("Trennen") << true;
}

void TestSftpSession::duringDownload()
{
    QFETCH(bool, disconnect);
    const QByteArray served = randomBytes(64 * 1024 * 1024);
    QVERIFY(writeFile(remotePath(QStringLiteral("gross.bin")), served));
    m_answers->choices = {0};
    QVERIFY2(connect(), qPrintable(errors()));
    TForm1 &form = *m_form;

    // The transfer waits at its first block until the window has shown it and the user acts.
    bool done = false; // on the session's thread
    std::atomic<bool> acting = false;
    const QMetaObject::Connection hook = QObject::connect(
        form.IdSFTP1(), &RemoteClient::work, form.IdSFTP1(),
        [&](TWorkMode, qint64) {
            if (done)
                return;
            done = true;
            QMetaObject::invokeMethod(&form, [&] {
                QTRY_VERIFY(form.FTransferring);
                acting = true;
                (disconnect ? form.Button9 : form.Button11)->click();
            });
            while (!acting)
                QThread::yieldCurrentThread();
        },
        Qt::DirectConnection);
    QVERIFY(select(QStringLiteral("gross.bin")));
    form.Button3->click();
    QObject::disconnect(hook);
    QVERIFY(done);
    QVERIFY2(m_answers->errors().isEmpty(), qPrintable(errors()));
    const QByteArray received = readFile(workDir() + QStringLiteral("/gross.bin"));
    QVERIFY(received.size() < served.size());
    QVERIFY(served.startsWith(received));
    QVERIFY(!form.FTransferring);
    if (disconnect) {
        QVERIFY(!form.Connected());
        QCOMPARE(form.Button9->text(), QStringLiteral("Verbinden"));
        QCOMPARE(form.EncryptionLabel->text(), QString());
        return;
    }
    QVERIFY(form.Connected());
    QVERIFY(form.CommandsEnabled());
    form.Button8->click(); // the session goes on
    QVERIFY2(m_answers->errors().isEmpty(), qPrintable(errors()));
    QCOMPARE(form.Label6->text(), m_server.filesDir());
}

// The profile's key file: its passphrase is asked at connect when it has one, never stored.
void TestSftpSession::keyFileLogin_data()
{
    QTest::addColumn<bool>("withPassphrase");
    QTest::newRow("no passphrase") << false;
    QTest::newRow("passphrase") << true;
}

void TestSftpSession::keyFileLogin()
{
    QFETCH(bool, withPassphrase);
    const QString key = withPassphrase ? m_server.passphraseKeyPath() : m_server.clientKeyPath();
    settings().writeString(QStringLiteral("SCHLUESSEL"), kProfile, key);
    settings().writeString(QStringLiteral("DIRW"), kProfile, QStringLiteral("/files"));
    m_answers->choices = {0};
    m_answers->inputs = {SshServer::passphrase()};
    m_form->ComboBox1->setEditText(kProfile);
    m_form->Edit1->setText(hostField());
    m_form->Edit2->setText(SshServer::keyUser());
    m_form->Edit3->clear();
    m_form->Button9->click();
    QVERIFY2(m_form->Connected(), qPrintable(errors()));
    QCOMPARE(m_form->Label6->text(), QStringLiteral("/files"));
    QCOMPARE(m_answers->calls.size(), withPassphrase ? 2 : 1);
    if (withPassphrase) {
        QCOMPARE(m_answers->calls[0].kind, DialogCall::Input);
        QCOMPARE(m_answers->calls[0].caption, QStringLiteral("Schlüsseldatei"));
        QCOMPARE(m_answers->calls[0].text, QStringLiteral("Passphrase für ") + key);
    }
    QVERIFY(!readFile(programFile(QStringLiteral("Quarn.ini"))).contains(SshServer::passphrase().toUtf8()));
}

// "Passphrase im Passwortspeicher behalten": the passphrase is kept once it has opened the key
// and asked no more; a kept one that no longer opens the key is dropped and asked for again.
void TestSftpSession::keptPassphrase()
{
    const QString key = m_server.passphraseKeyPath();
    CredentialStore::instance().removeKeyPassphrase(key);
    settings().writeString(QStringLiteral("SCHLUESSEL"), kProfile, key);
    settings().writeString(QStringLiteral("DIRW"), kProfile, QStringLiteral("/files"));
    const auto connectWithKey = [this] {
        m_form->ComboBox1->setEditText(kProfile);
        m_form->Edit1->setText(hostField());
        m_form->Edit2->setText(SshServer::keyUser());
        m_form->Edit3->clear();
        m_form->Button9->click();
    };
    const auto disconnect = [this] {
        m_form->Button9->click();
        QVERIFY(!m_form->Connected());
    };
    const auto passphraseAsked = [this] {
        return std::count_if(m_answers->calls.cbegin(), m_answers->calls.cend(),
                             [](const DialogCall &call) { return call.kind == DialogCall::Input; });
    };

    // Asked with the check box, ticked: kept.
    m_answers->choices = {1}; // "Immer vertrauen": no host key question on the next connects
    m_answers->inputs = {SshServer::passphrase()};
    m_answers->options = {true};
    connectWithKey();
    QVERIFY2(m_form->Connected(), qPrintable(errors()));
    QCOMPARE(passphraseAsked(), 1);
    QCOMPARE(m_answers->calls.first().option, QStringLiteral("Passphrase im Passwortspeicher behalten"));
    QCOMPARE(CredentialStore::instance().keyPassphrase(key), std::optional<QString>(SshServer::passphrase()));
    disconnect();

    // Not asked again.
    m_answers->calls.clear();
    connectWithKey();
    QVERIFY2(m_form->Connected(), qPrintable(errors()));
    QCOMPARE(passphraseAsked(), 0);
    disconnect();

    // A kept passphrase that is wrong: the connect fails, and the next one asks (unticked:
    // not kept).
    CredentialStore::instance().storeKeyPassphrase(key, QStringLiteral("falsch"));
    m_answers->calls.clear();
    connectWithKey();
    QVERIFY(!m_form->Connected());
    QCOMPARE(m_answers->errors().size(), 1);
    QVERIFY2(m_answers->errors().first().startsWith(QStringLiteral("Schlüsseldatei ")), qPrintable(errors()));
    QCOMPARE(CredentialStore::instance().keyPassphrase(key), std::nullopt);
    m_answers->calls.clear();
    m_answers->inputs = {SshServer::passphrase()};
    connectWithKey();
    QVERIFY2(m_form->Connected(), qPrintable(errors()));
    QCOMPARE(passphraseAsked(), 1);
    QCOMPARE(CredentialStore::instance().keyPassphrase(key), std::nullopt);
    QVERIFY(!readFile(programFile(QStringLiteral("Quarn.ini"))).contains(SshServer::passphrase().toUtf8()));
}

int main(int argc, char *argv[])
{
    // No keyring: passwords stay in memory.
    qputenv("DBUS_SESSION_BUS_ADDRESS", "unix:path=/nonexistent");
    QApplication app(argc, argv);
    QLocale::setDefault(QLocale(QLocale::German, QLocale::Germany));
    TestSftpSession test;
    QTEST_SET_MAIN_SOURCE_PATH
    return QTest::qExec(&test, argc, argv);
}

#include "tst_sftpsession.moc"
