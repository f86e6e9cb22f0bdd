/*
 * Drives the block list window TForm4 by clicks and keys and checks the entries shown, the dialogs
 * raised and the bytes left in Quarn.dat. init gives each run a new program directory, so a test
 * writes the file it needs before it creates the form, and closing the form writes the file back.
 * DialogAnswers stands in for the user: a test queues inputs and yes/no answers in it and reads
 * from its calls which dialogs came up, with their texts. It is created before the form, so
 * dialogs raised while opening are recorded as well.
 */
#include "tools/Unit4.h"

#include "platform/settings/programdir.h"
#include "platform/ui/dialogs.h"
#include "filebytes.h"
#include "taborder.h"

#include <QDir>
#include <QListWidget>
#include <QPushButton>
#include <QTemporaryDir>
#include <QtTest>

namespace {

// Copies the row texts in display order, empty rows included, so that a whole list can be compared
// at once.
QStringList entries(const TForm4 &form)
{
    QStringList result;
    for (int i = 0; i < form.ListBox1->count(); ++i)
        result.append(form.ListBox1->item(i)->text());
    return result;
}

} // namespace

class TestBlockListEditor : public QObject
{
    Q_OBJECT
private slots:
    void init();
    void roundTrip_data();
    void roundTrip();
    void noFileStartsEmptyAndIsCreated();
    void editing();
    void changeAndDeleteNeedASelection();
    void layout();

private:
    QString datPath() const { return m_dir->filePath("Quarn.dat"); }
    // Replaced in init; letting go of the old object also deletes the directory of the run before.
    std::unique_ptr<QTemporaryDir> m_dir;
};

// Qt Test calls this before each test function and before each data row, so no row sees the file
// of another.
void TestBlockListEditor::init()
{
    m_dir = std::make_unique<QTemporaryDir>();
    QVERIFY(m_dir->isValid());
    setProgramDirForTests(m_dir->path());
}

// Opening and closing without a change: what the list shows, and the file's bytes afterwards.
void TestBlockListEditor::roundTrip_data()
{
    QTest::addColumn<QByteArray>("before");
    QTest::addColumn<QStringList>("shown");
    QTest::addColumn<QByteArray>("after");
    QTest::newRow("a, empty line, b") << QByteArray("a\r\n\r\nb\r\n") << QStringList{"a", "", "b"}
                                      << QByteArray("a\r\n\r\nb\r\n");
    // Any kind of line end is accepted, but CR LF is written, also after the last entry. Opening
    // and closing alone can therefore change the bytes.
    QTest::newRow("lone LF") << QByteArray("a\nb\n") << QStringList{"a", "b"} << QByteArray("a\r\nb\r\n");
    QTest::newRow("lone CR") << QByteArray("a\rb\r") << QStringList{"a", "b"} << QByteArray("a\r\nb\r\n");
    QTest::newRow("no final line break") << QByteArray("a\r\nb") << QStringList{"a", "b"} << QByteArray("a\r\nb\r\n");
    // The length of 8 is given because the text holds a NUL, at which the constructor would
    // otherwise stop. What follows the NUL is not shown and is gone after closing.
    QTest::newRow("NUL ends the text") << QByteArray("a\r\nb\0c\r\n", 8) << QStringList{"a", "b"}
                                       << QByteArray("a\r\nb\r\n");
    QTest::newRow("blanks kept") << QByteArray(" a \r\n") << QStringList{" a "} << QByteArray(" a \r\n");
    // No entries give no bytes, not a single line break.
    QTest::newRow("empty file") << QByteArray() << QStringList{} << QByteArray();
    // The literal is split before the "e" because "e" is a hex digit and would become part of the
    // \xdf escape.
    QTest::newRow("Windows-1252") << QByteArray("Gr\xfc\xdf""e\r\n\x80 \x9f\xa0\x81\r\n")
                                  << QStringList{QString::fromUtf8("Grüße"), QString::fromUtf8("€ Ÿ\u00a0\u0081")}
                                  << QByteArray("Gr\xfc\xdf""e\r\n\x80 \x9f\xa0\x81\r\n");
    QTest::newRow("UTF-8") << QByteArray("Gr\xc3\xbc\xc3\x9f""e\r\n") << QStringList{QString::fromUtf8("Grüße")}
                           << QByteArray("Gr\xc3\xbc\xc3\x9f""e\r\n");
}

void TestBlockListEditor::roundTrip()
{
    QFETCH(QByteArray, before);
    QFETCH(QStringList, shown);
    QFETCH(QByteArray, after);
    writeBytes(datPath(), before);
    DialogAnswers answers;
    TForm4 form(nullptr);
    form.show();
    QCOMPARE(entries(form), shown);
    form.Button1->click();
    QVERIFY(!form.isVisible());
    QCOMPARE(readBytes(datPath()), after);
    // No dialog at all: neither an error nor a question about saving.
    QCOMPARE(answers.calls.size(), 0);
}

void TestBlockListEditor::noFileStartsEmptyAndIsCreated()
{
    DialogAnswers answers;
    TForm4 form(nullptr);
    form.show();
    QCOMPARE(form.ListBox1->count(), 0);
    // Showing the form must not create the file; that is left to closing.
    QVERIFY(!QFile::exists(datPath()));
    form.close(); // the window's close button saves as "beenden" does
    QVERIFY(!form.isVisible());
    QVERIFY(QFile::exists(datPath()));
    QCOMPARE(readBytes(datPath()), QByteArray());
    QCOMPARE(answers.calls.size(), 0);
}

void TestBlockListEditor::editing()
{
    writeBytes(datPath(), "alt\r\nweg\r\n");
    DialogAnswers answers;
    TForm4 form(nullptr);
    form.show();

    // Adding: the same name twice, blanks kept; cancelled or empty input adds nothing.
    answers.inputs = {QStringLiteral(" neu "), QStringLiteral(" neu "), std::nullopt, QString()};
    // Each click takes the next queued input: two equal names, then nullopt for Cancel, then a
    // confirmed empty text.
    for (int i = 0; i < 4; ++i)
        form.Button2->click();
    // The extra parentheses keep the commas of the list from being read as macro arguments.
    QCOMPARE(entries(form), (QStringList{"alt", "weg", " neu ", " neu "}));
    QCOMPARE(answers.calls[0].caption, QStringLiteral("Hinzufügen"));
    QCOMPARE(answers.calls[0].text, QStringLiteral("Dateiname:"));
    QCOMPARE(answers.calls[0].defaultText, QString());

    // Changing: the selected text is the default; cancelled keeps it, an empty text empties it.
    answers.calls.clear();
    form.ListBox1->setCurrentRow(0);
    answers.inputs = {std::nullopt, QStringLiteral("neu")};
    form.Button4->click();
    QCOMPARE(entries(form).at(0), QStringLiteral("alt"));
    // visualItemRect gives viewport coordinates, so the mouse events below go to the viewport and
    // not to the list box.
    const QPoint first = form.ListBox1->visualItemRect(form.ListBox1->item(0)).center();
    QTest::mouseClick(form.ListBox1->viewport(), Qt::LeftButton, {}, first); // a double click
    QTest::mouseDClick(form.ListBox1->viewport(), Qt::LeftButton, {}, first); // begins as a click
    QCOMPARE(entries(form).at(0), QStringLiteral("neu"));
    // The changed row stays selected, which the next click on Button4 relies on.
    QCOMPARE(form.ListBox1->currentRow(), 0);
    QCOMPARE(form.ListBox1->selectedItems().size(), 1);
    // One call came from Button4 and one from the double click; the single click before it opened
    // nothing.
    QCOMPARE(answers.calls.size(), 2);
    QCOMPARE(answers.calls[0].caption, QStringLiteral("Ändern"));
    QCOMPARE(answers.calls[0].text, QStringLiteral("Dateiname"));
    QCOMPARE(answers.calls[0].defaultText, QStringLiteral("alt"));
    QCOMPARE(answers.calls[1].defaultText, QStringLiteral("alt"));
    answers.inputs = {QString()};
    form.Button4->click();
    QCOMPARE(entries(form).at(0), QString());

    // Deleting asks with the entry's text; Cancel keeps it, OK removes it and selects nothing.
    answers.calls.clear();
    form.ListBox1->setCurrentRow(1);
    // The refusal comes first and must leave row 1 selected, since the second click deletes
    // without selecting again. The list goes from four entries to three.
    answers.questions = {false, true};
    form.Button3->click();
    QCOMPARE(entries(form).size(), 4);
    form.Button3->click();
    QCOMPARE(entries(form), (QStringList{"", " neu ", " neu "}));
    // With nothing selected, a further click on delete cannot take the entry that moved up.
    QCOMPARE(form.ListBox1->selectedItems().size(), 0);
    QCOMPARE(answers.calls.size(), 2);
    QCOMPARE(answers.calls[0].kind, DialogCall::Question);
    QCOMPARE(answers.calls[0].caption, QStringLiteral("Löschen"));
    QCOMPARE(answers.calls[0].text, QStringLiteral("weg"));

    form.Button1->click();
    QVERIFY(!form.isVisible());
    // The emptied first entry is written as a bare line break, so it keeps its place in the file.
    QCOMPARE(readBytes(datPath()), QByteArray("\r\n neu \r\n neu \r\n"));
}

void TestBlockListEditor::changeAndDeleteNeedASelection()
{
    writeBytes(datPath(), "a\r\n");
    DialogAnswers answers;
    // Consent and a new text are queued on purpose: if a button acted without a selection, the
    // entry would change or vanish.
    answers.questions = {true};
    answers.inputs = {QStringLiteral("b")};
    TForm4 form(nullptr);
    form.show();
    form.Button4->click();
    form.Button3->click();
    QCOMPARE(answers.calls.size(), 0);
    QCOMPARE(entries(form), QStringList{"a"});
}

void TestBlockListEditor::layout()
{
    TForm4 form(nullptr);
    QCOMPARE(form.windowTitle(), QStringLiteral("Form4"));
    form.show();
    // The button panel is 89 pixels wide and the list takes the rest of the width.
    const int right = form.width() - 89;
    QCOMPARE(form.ListBox1->geometry(), QRect(0, 0, right, form.height()));
    QCOMPARE(form.Panel1->geometry(), QRect(right, 0, 89, form.height()));
    QCOMPARE(form.Button2->geometry(), QRect(8, 8, 75, 25));
    QCOMPARE(form.Button4->geometry(), QRect(8, 40, 75, 25));
    QCOMPARE(form.Button3->geometry(), QRect(8, 80, 75, 25));
    QCOMPARE(form.Button1->geometry(), QRect(8, 200, 75, 25));
    // With 40 pixels more height Button1 moves from 200 to 240, and the panel keeps its distance
    // from the right edge.
    form.resize(form.width() + 50, form.height() + 40); // "beenden" stays at the bottom
    QCOMPARE(form.Button1->geometry(), QRect(8, 240, 75, 25));
    QCOMPARE(form.Panel1->x(), form.width() - 89);

    // The Tab order differs from the order on screen, where Button4 sits above Button3 and Button1
    // comes last. If the window does not become active, tabStops returns an empty list and the
    // check fails.
    const QList<QWidget *> order{form.ListBox1, form.Button1, form.Button2, form.Button3, form.Button4};
    QCOMPARE(tabStops(&form, form.ListBox1, order.size()), order);
    // Matched to the widgets above by position, so both lists have to change together.
    const QStringList names{"Sperrliste", "beenden", "hinzufügen", "löschen", "ändern"};
    for (int i = 0; i < order.size(); ++i)
        QCOMPARE(order[i]->accessibleName(), names[i]);
}

QTEST_MAIN(TestBlockListEditor)
#include "tst_blocklisteditor.moc"
