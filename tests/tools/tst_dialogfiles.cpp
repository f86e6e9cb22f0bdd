// The safeguards of the two dialogs that write their file on every close (the block list and
// the help text): a file that could not be read is not replaced unasked, and a failed save
// loses nothing and still lets the user leave.
#include "tools/Unit3.h"
#include "tools/Unit4.h"

#include "filebytes.h"
#include "platform/settings/programdir.h"
#include "platform/ui/dialogs.h"
#include "unreadablefile.h"

#include <QDir>
#include <QListWidget>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTemporaryDir>
#include <QtTest>

#include <functional>
#include <memory>

namespace {

// One of the two dialogs, opened on its file, with what the tests do to it.
struct SideDialog
{
    std::unique_ptr<QDialog> dialog;
    QPushButton *closeButton = nullptr;
    std::function<void()> addText; // adds the text "neu"
    std::function<bool()> isEmpty;
};

SideDialog openDialog(const QString &fileName, DialogAnswers &answers)
{
    SideDialog opened;
    if (fileName == QLatin1String("Hilfe.txt")) {
        auto *form = new TForm3(nullptr);
        opened.dialog.reset(form);
        opened.closeButton = form->Button1;
        opened.addText = [form] { QTest::keyClicks(form->Memo1, "neu"); };
        opened.isEmpty = [form] { return form->Memo1->document()->isEmpty(); };
    } else {
        auto *form = new TForm4(nullptr);
        opened.dialog.reset(form);
        opened.closeButton = form->Button1;
        opened.addText = [form, &answers] {
            answers.inputs = {QStringLiteral("neu")};
            form->Button2->click();
        };
        opened.isEmpty = [form] { return form->ListBox1->count() == 0; };
    }
    opened.dialog->show();
    return opened;
}

// What each dialog writes after "neu" was added to an empty one.
QByteArray writtenForNew(const QString &fileName)
{
    return fileName == QLatin1String("Hilfe.txt") ? QByteArray("neu") : QByteArray("neu\r\n");
}

int questionsAsked(const DialogAnswers &answers)
{
    int asked = 0;
    for (const DialogCall &call : answers.calls)
        asked += call.kind == DialogCall::Question;
    return asked;
}

} // namespace

class TestDialogFiles : public QObject
{
    Q_OBJECT
private slots:
    void init();
    void unreadableFileKeepsItsContent_data();
    void unreadableFileKeepsItsContent();
    void failedSaveLosesNothing_data();
    void failedSaveLosesNothing();

private:
    std::unique_ptr<QTemporaryDir> m_dir;
};

void TestDialogFiles::init()
{
    m_dir = std::make_unique<QTemporaryDir>();
    QVERIFY(m_dir->isValid());
    setProgramDirForTests(m_dir->path());
}

// The file exists but cannot be read: the error shows and the dialog opens empty. Closing
// replaces the file only when the user has added something and agrees.
void TestDialogFiles::unreadableFileKeepsItsContent_data()
{
    QTest::addColumn<QString>("fileName");
    QTest::addColumn<bool>("add");
    QTest::addColumn<QList<bool>>("answers");
    QTest::addColumn<bool>("replaced");
    QTest::addColumn<int>("questions");
    for (const QString &fileName : {QStringLiteral("Quarn.dat"), QStringLiteral("Hilfe.txt")}) {
        const QByteArray name = fileName.toUtf8();
        QTest::addRow("%s: nothing added, not written, nothing asked", name.constData())
            << fileName << false << QList<bool>{} << false << 0;
        QTest::addRow("%s: added, replacing refused", name.constData()) << fileName << true << QList<bool>{false} << false << 1;
        QTest::addRow("%s: added, replacing agreed", name.constData()) << fileName << true << QList<bool>{true} << true << 1;
    }
}

void TestDialogFiles::unreadableFileKeepsItsContent()
{
    QFETCH(QString, fileName);
    QFETCH(bool, add);
    QFETCH(QList<bool>, answers);
    QFETCH(bool, replaced);
    QFETCH(int, questions);
    const QString path = m_dir->filePath(fileName);
    writeBytes(path, "alter Inhalt\r\n");
    DialogAnswers dialogs;
    dialogs.questions = answers;
    {
        UnreadableFile unreadable(path);
        SideDialog opened = openDialog(fileName, dialogs);
        QCOMPARE(dialogs.errors(),
                 QStringList{QStringLiteral("Datei %1 kann nicht geöffnet werden.").arg(QDir::toNativeSeparators(path))});
        QVERIFY(opened.isEmpty());
        if (add)
            opened.addText();
        opened.closeButton->click();
        QVERIFY(!opened.dialog->isVisible());
    }
    QCOMPARE(readBytes(path), replaced ? writtenForNew(fileName) : QByteArray("alter Inhalt\r\n"));
    QCOMPARE(questionsAsked(dialogs), questions);
    QCOMPARE(dialogs.errors().size(), 1);
}

void TestDialogFiles::failedSaveLosesNothing_data()
{
    QTest::addColumn<QString>("fileName");
    QTest::newRow("block list") << "Quarn.dat";
    QTest::newRow("help text") << "Hilfe.txt";
}

// The program's directory is gone, so nothing can be written. The first failed close keeps the
// dialog open with what it holds; a later one also offers to leave without saving; and closing
// again writes once writing works again.
void TestDialogFiles::failedSaveLosesNothing()
{
    QFETCH(QString, fileName);
    const QString dir = m_dir->filePath("fehlt");
    const QString path = dir + QLatin1Char('/') + fileName;
    setProgramDirForTests(dir);
    const QString error = QStringLiteral("Datei %1 kann nicht erstellt werden.").arg(QDir::toNativeSeparators(path));
    DialogAnswers answers;

    for (const bool leave : {false, true}) {
        SideDialog opened = openDialog(fileName, answers);
        opened.addText();
        answers.calls.clear();

        opened.closeButton->click();
        QVERIFY(opened.dialog->isVisible());
        QCOMPARE(answers.errors(), QStringList{error});
        QCOMPARE(questionsAsked(answers), 0);
        QVERIFY(!opened.isEmpty());

        answers.calls.clear();
        answers.questions = {leave};
        opened.dialog->close(); // the window's close button tries as well
        QCOMPARE(answers.calls.size(), 2);
        QCOMPARE(answers.calls[0].text, error);
        QCOMPARE(answers.calls[1].kind, DialogCall::Question);
        QCOMPARE(answers.calls[1].text, QStringLiteral("Ohne Speichern schließen?"));
        if (leave) {
            QVERIFY(!opened.dialog->isVisible());
            QVERIFY(!QFile::exists(path));
            break;
        }
        QVERIFY(opened.dialog->isVisible());
        QVERIFY(!opened.isEmpty());

        QVERIFY(QDir().mkdir(dir));
        answers.calls.clear();
        opened.closeButton->click();
        QVERIFY(!opened.dialog->isVisible());
        QCOMPARE(answers.calls.size(), 0);
        QCOMPARE(readBytes(path), writtenForNew(fileName));
        QVERIFY(QDir(dir).removeRecursively());
    }
}

QTEST_MAIN(TestDialogFiles)
#include "tst_dialogfiles.moc"
