/*
 * Drives the help window TForm3 against a real Hilfe.txt: a test puts bytes on disk or leaves the
 * file out, opens the form, looks at the box, closes the form and reads the bytes back. QtTest
 * calls init() before every test function and every data row, so each starts in a new, empty
 * program directory and helpPath() names the file the form will use there. DialogAnswers records
 * the dialogs instead of the test having to press them away, so it has to exist before a form
 * whose constructor may report a missing file.
 */
#include "tools/Unit3.h"

#include "platform/settings/programdir.h"
#include "platform/ui/dialogs.h"
#include "filebytes.h"
#include "taborder.h"

#include <QDir>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QScrollBar>
#include <QTextDocument>
#include <QTemporaryDir>
#include <QtTest>

namespace {

// The box's text with every character as it is (plain text would show non-breaking spaces as
// blanks), lines separated by "\n".
QString boxText(const TForm3 &form)
{
    // toRawText() separates the blocks of the document with U+2029, which is mapped to "\n" so
    // that the expected texts can be written as ordinary strings.
    return form.Memo1->document()->toRawText().replace(QChar(QChar::ParagraphSeparator), u'\n');
}

} // namespace

class TestHelpViewer : public QObject
{
    Q_OBJECT
private slots:
    void init();
    void roundTrip_data();
    void roundTrip();
    void noFileGivesErrorThenEmptyBoxAndCreatesIt();
    void typedTextIsThereNextTime();
    void layout();

private:
    QString helpPath() const { return m_dir->filePath("Hilfe.txt"); }
    // Replaced by every init(); giving up the old object removes its directory together with the
    // Hilfe.txt in it.
    std::unique_ptr<QTemporaryDir> m_dir;
};

void TestHelpViewer::init()
{
    m_dir = std::make_unique<QTemporaryDir>();
    QVERIFY(m_dir->isValid());
    // Has to come before a form is constructed, since the form looks for its file in the program
    // directory.
    setProgramDirForTests(m_dir->path());
}

// Opening and closing without a change: the box's text, and the file's bytes afterwards.
void TestHelpViewer::roundTrip_data()
{
    QTest::addColumn<QByteArray>("before");
    QTest::addColumn<QString>("shown");
    QTest::addColumn<QByteArray>("after");
    QTest::newRow("CR LF, final break kept") << QByteArray("a\r\n\r\nb\r\n") << "a\n\nb\n" << QByteArray("a\r\n\r\nb\r\n");
    QTest::newRow("no final break, none added") << QByteArray("a\r\nb") << "a\nb" << QByteArray("a\r\nb");
    // Any kind of break is read as one line end and written back as CR LF, so this file grows from
    // four bytes to six merely by being opened and closed.
    QTest::newRow("lone LF") << QByteArray("a\nb\n") << "a\nb\n" << QByteArray("a\r\nb\r\n");
    QTest::newRow("lone CR") << QByteArray("a\rb") << "a\nb" << QByteArray("a\r\nb");
    // The first CR is a break of its own and the CR LF after it a second one, which leaves an
    // empty line between a and b.
    QTest::newRow("CR CR LF") << QByteArray("a\r\r\nb") << "a\n\nb" << QByteArray("a\r\n\r\nb");
    // The length 6 is given because the constructor would otherwise stop at the NUL itself, and
    // the row would no longer contain one.
    QTest::newRow("NUL ends the text") << QByteArray("a\r\nb\0c", 6) << "a\nb" << QByteArray("a\r\nb");
    QTest::newRow("long line is not broken") << QByteArray(3000, 'x') << QString(3000, u'x') << QByteArray(3000, 'x');
    QTest::newRow("tabs and blanks") << QByteArray("\ta  \r\n  ") << "\ta  \n  " << QByteArray("\ta  \r\n  ");
    // These bytes are not valid UTF-8, so they are read as Windows-1252: 0x80 shows as the euro
    // sign, 0x9f as Ÿ, and 0x81, which has no character there, as U+0081, so that it can be
    // written back unchanged. The literal is split before "e" because the hex escape would
    // otherwise take that letter as another digit.
    QTest::newRow("Windows-1252") << QByteArray("Gr\xfc\xdf""e\x80\xa0\x81\r\n\x9f")
                                  << QString::fromUtf8("Grüße€\u00a0\u0081\nŸ")
                                  << QByteArray("Gr\xfc\xdf""e\x80\xa0\x81\r\n\x9f");
    // The same word as valid UTF-8 is recognised as such and saved in UTF-8 again, so a file keeps
    // the encoding it came in.
    QTest::newRow("UTF-8") << QByteArray("Gr\xc3\xbc\xc3\x9f""e\xc2\xa0!") << QString::fromUtf8("Grüße\u00a0!")
                           << QByteArray("Gr\xc3\xbc\xc3\x9f""e\xc2\xa0!");
}

void TestHelpViewer::roundTrip()
{
    QFETCH(QByteArray, before);
    QFETCH(QString, shown);
    QFETCH(QByteArray, after);
    // Written before the form exists, because the constructor already loads the text.
    writeBytes(helpPath(), before);
    DialogAnswers answers;
    TForm3 form(nullptr);
    form.show();
    QCOMPARE(boxText(form), shown);
    form.Button1->click();
    QVERIFY(!form.isVisible());
    QCOMPARE(readBytes(helpPath()), after);
    QCOMPARE(answers.calls.size(), 0);
}

void TestHelpViewer::noFileGivesErrorThenEmptyBoxAndCreatesIt()
{
    DialogAnswers answers;
    bool shownBeforeError = false;
    TForm3 *form = nullptr;
    // The pointer is still null while the constructor runs, so an error reported there leaves the
    // flag false. It turns true only if a dialog comes when the form is assigned and visible.
    answers.onCall = [&](const DialogCall &) { shownBeforeError = form && form->isVisible(); };
    form = new TForm3(nullptr);
    QCOMPARE(answers.errors(),
             QStringList{QStringLiteral("Datei %1 kann nicht geöffnet werden.").arg(QDir::toNativeSeparators(helpPath()))});
    QVERIFY(!shownBeforeError);
    form->show();
    QCOMPARE(form->Memo1->toPlainText(), QString());
    QVERIFY(!form->Memo1->isReadOnly());
    form->Button1->click();
    QVERIFY(!form->isVisible());
    QVERIFY(QFile::exists(helpPath()));
    // Closing writes the file even though nothing was typed: zero bytes, and no second dialog
    // beyond the one for the missing file.
    QCOMPARE(QFileInfo(helpPath()).size(), 0);
    QCOMPARE(answers.calls.size(), 1);
    delete form;
}

void TestHelpViewer::typedTextIsThereNextTime()
{
    DialogAnswers answers;
    {
        // The inner scope destroys this form before the next one opens the same file.
        TForm3 form(nullptr);
        form.show();
        form.Memo1->setFocus();
        QTest::keyClicks(form.Memo1, "Gr");
        // The umlaut is sent as a single key event that carries its text explicitly, unlike the
        // plain ASCII letters around it.
        QTest::sendKeyEvent(QTest::Click, form.Memo1, Qt::Key_Udiaeresis, QString::fromUtf8("ü"), Qt::NoModifier);
        QTest::keyClicks(form.Memo1, "e");
        QTest::keyClick(form.Memo1, Qt::Key_Return);
        QTest::keyClicks(form.Memo1, "Zeile 2");
        form.close();
        QVERIFY(!form.isVisible());
    }
    // A text that had no file before is saved as UTF-8, ü becoming the two bytes C3 BC; Return
    // becomes CR LF and no break is added at the end.
    QCOMPARE(readBytes(helpPath()), QByteArray("Gr\xc3\xbc""e\r\nZeile 2"));
    TForm3 again(nullptr);
    QCOMPARE(again.Memo1->toPlainText(), QString::fromUtf8("Grüe\nZeile 2"));
    QCOMPARE(answers.errors().size(), 1); // only the missing file at the very first opening
}

void TestHelpViewer::layout()
{
    // One line of 20000 characters without a blank can only fit by being wrapped inside the word,
    // and then needs far more height than the box has.
    writeBytes(helpPath(), QByteArray(20000, 'x'));
    TForm3 form(nullptr);
    QCOMPARE(form.windowTitle(), QStringLiteral("Quarn Hilfe"));
    form.show();
    QCOMPARE(form.Memo1->geometry(), QRect(8, 8, 849, 417));
    QCOMPARE(form.Button1->geometry(), QRect(776, 432, 75, 25));
    form.resize(form.width() + 100, form.height() + 100); // the box keeps its size and place
    QCOMPARE(form.Memo1->geometry(), QRect(8, 8, 849, 417));
    // Lines wrap at the box's width: nothing to scroll sideways, a long text scrolls down.
    QCOMPARE(form.Memo1->lineWrapMode(), QPlainTextEdit::WidgetWidth);
    QVERIFY(!form.Memo1->horizontalScrollBar()->isVisible());
    // Retried, because the scroll bar may appear only after events have been processed.
    QTRY_VERIFY(form.Memo1->verticalScrollBar()->isVisible());

    QVERIFY(form.Memo1->tabChangesFocus());
    // Tab goes from the button to the box and back to the button. This works only while the box
    // passes Tab on instead of inserting it, hence the check before.
    QCOMPARE(tabStops(&form, form.Button1, 3), (QList<QWidget *>{form.Button1, form.Memo1, form.Button1}));
    QCOMPARE(form.Button1->accessibleName(), QStringLiteral("beenden"));
    QVERIFY(!form.Memo1->accessibleName().isEmpty());
}

QTEST_MAIN(TestHelpViewer)
#include "tst_helpviewer.moc"
