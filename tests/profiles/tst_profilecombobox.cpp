/*
 * Drives ProfileComboBox with synthetic key and mouse events and compares its text, its selection
 * and its signals with what is expected. Rows of key strings go through press(), while signal
 * spies record entrySelected and entryChanged and indexes() turns the recorded picks into a plain
 * list. Items are added before a spy is attached, so the setup is not counted. Two further tests
 * cover leaving the box or pressing Enter, and a click in the popup list.
 */
#include "platform/ui/profilecombobox.h"

#include <QAbstractItemView>
#include <QApplication>
#include <QLineEdit>
#include <QSignalSpy>
#include <QtTest>

namespace {

// Keys for the table: plain characters are typed; "<" is Backspace, ">" Delete, "v" and "^"
// the arrow keys.
void press(QWidget *box, const QString &keys)
{
    for (const QChar c : keys) {
        if (c == u'<')
            QTest::keyClick(box, Qt::Key_Backspace);
        else if (c == u'>')
            QTest::keyClick(box, Qt::Key_Delete);
        else if (c == u'v')
            QTest::keyClick(box, Qt::Key_Down);
        else if (c == u'^')
            QTest::keyClick(box, Qt::Key_Up);
        else
            QTest::keyClicks(box, QString(c));
        QCoreApplication::processEvents(); // what the event loop does between two keys
    }
}

// Reads the first argument of each recorded signal as the entry index and keeps the order of
// emission, so two picks come back as {0, 1}.
QList<int> indexes(const QSignalSpy &spy)
{
    QList<int> result;
    for (const QList<QVariant> &args : spy)
        result.append(args.at(0).toInt());
    return result;
}

} // namespace

class TestProfileComboBox : public QObject
{
    Q_OBJECT
private slots:
    void startsEmptyWithoutSelection();
    void typing_data();
    void typing();
    void editingFinishedSelectsNothing_data();
    void editingFinishedSelectsNothing();
    void pickFromList();
};

void TestProfileComboBox::startsEmptyWithoutSelection()
{
    // QComboBox makes the first item added to an empty box current; here the selection has to stay
    // at -1 after addItems().
    ProfileComboBox box;
    box.addItems({"web", "test"});
    QCOMPARE(box.currentText(), QString());
    QCOMPARE(box.selectedIndex(), -1);
    QCOMPARE(box.selectedText(), QString());
    QCOMPARE(box.count(), 2);
}

void TestProfileComboBox::typing_data()
{
    QTest::addColumn<QString>("keys");
    QTest::addColumn<QString>("text");
    // The part that completion added: it is highlighted, so the next typed character replaces it.
    QTest::addColumn<QString>("highlighted");
    QTest::addColumn<int>("selected");
    // Arguments of entrySelected in order of emission. Losing the selection adds nothing, so -1
    // does not appear here.
    QTest::addColumn<QList<int>>("notified");

    // List: "Web", "webshop", "test", "Tester".
    QTest::newRow("completes, case kept as typed") << "WE" << "WEb" << "b" << 0 << QList<int>{0};
    QTest::newRow("first match wins") << "w" << "web" << "eb" << 0 << QList<int>{0};
    // "w" selects entry 0 and "e" completes to the same entry, so a single 0 is reported for two
    // keys.
    QTest::newRow("same entry again, no second notice") << "we" << "web" << "b" << 0 << QList<int>{0};
    QTest::newRow("longer text moves on") << "webs" << "webshop" << "hop" << 1 << QList<int>{0, 1};
    QTest::newRow("whole name typed") << "test" << "test" << "" << 2 << QList<int>{2};
    // After "test" entry 2 is selected. The "E" no longer fits it, so the search moves on to
    // "Tester" and appends "r" behind the capital as typed.
    QTest::newRow("typing over the completion") << "testE" << "testEr" << "r" << 3 << QList<int>{2, 3};
    QTest::newRow("no match") << "x" << "x" << "" << -1 << QList<int>{};
    // "we" has selected entry 0; the "x" drops the selection to -1 without emitting entrySelected.
    QTest::newRow("match lost") << "wex" << "wex" << "" << -1 << QList<int>{0};
    QTest::newRow("backspace removes the completion") << "we<" << "we" << "" << -1 << QList<int>{0};
    // The first Backspace takes the highlighted "hop", the second the "s". What remains names
    // entry 0 apart from case, yet it stays unselected.
    QTest::newRow("backspace does not complete again") << "webs<<" << "web" << "" << -1 << QList<int>{0, 1};
    QTest::newRow("delete does not complete") << "w>" << "w" << "" << -1 << QList<int>{0};
    // Backspace clears the selection, so reaching entry 0 again counts as a new pick and is
    // reported a second time.
    QTest::newRow("typing after a deletion completes") << "we<b" << "web" << "" << 0 << QList<int>{0, 0};
    QTest::newRow("down arrow selects the first entry") << "v" << "Web" << "" << 0 << QList<int>{0};
    QTest::newRow("arrows move the selection") << "vvv^" << "webshop" << "" << 1 << QList<int>{0, 1, 2, 1};
    // "te" completes to entry 2, and the arrow steps on from that entry, not from the top of the
    // list.
    QTest::newRow("arrow after typing") << "tev" << "Tester" << "" << 3 << QList<int>{2, 3};
}

void TestProfileComboBox::typing()
{
    QFETCH(QString, keys);
    QFETCH(QString, text);
    QFETCH(QString, highlighted);
    QFETCH(int, selected);
    QFETCH(QList<int>, notified);

    ProfileComboBox box;
    box.addItems({"Web", "webshop", "test", "Tester"});
    box.show();
    box.setFocus();
    QSignalSpy selectedSpy(&box, &ProfileComboBox::entrySelected);
    QSignalSpy changedSpy(&box, &ProfileComboBox::entryChanged);

    press(&box, keys);

    QCOMPARE(box.currentText(), text);
    QCOMPARE(box.lineEdit()->selectedText(), highlighted);
    QCOMPARE(box.selectedIndex(), selected);
    // The selected text is the entry in its own spelling: after "WE" the box shows "WEb", but this
    // gives "Web".
    QCOMPARE(box.selectedText(), selected < 0 ? QString() : box.itemText(selected));
    QCOMPARE(indexes(selectedSpy), notified);
    // The count is exact, so completion may not add a signal of its own: "webs<<" gives six.
    QCOMPARE(changedSpy.size(), keys.size()); // every key changed the text or the selection
    QCOMPARE(box.count(), 4);                 // nothing typed is added to the list
}

// Leaving the box or pressing Enter with a text that names an entry exactly selects nothing:
// only completion, a pick or the arrow keys select.
void TestProfileComboBox::editingFinishedSelectsNothing_data()
{
    QTest::addColumn<bool>("pressEnter");
    QTest::newRow("Enter") << true;
    QTest::newRow("focus leaves") << false;
}

void TestProfileComboBox::editingFinishedSelectsNothing()
{
    QFETCH(bool, pressEnter);
    // The window owns both widgets and deletes them when it goes out of scope. The second one is
    // there to take the focus.
    QWidget window;
    auto *box = new ProfileComboBox(&window);
    auto *other = new QLineEdit(&window);
    other->move(0, 40);
    box->addItems({"ab", "abc"});
    window.show();
    // A widget has focus only while its window is active, so this comes before setFocus() and the
    // hasFocus() check.
    QApplication::setActiveWindow(&window);
    box->setFocus();
    QSignalSpy selectedSpy(box, &ProfileComboBox::entrySelected);

    // "a" selects entry 0, "b" stays on it and "c" moves to entry 1. Backspace leaves "ab" with no
    // selection, although entry 0 has exactly that name.
    press(box, "abc<");
    QCOMPARE(box->currentText(), QStringLiteral("ab"));
    QCOMPARE(box->selectedIndex(), -1);
    if (pressEnter) {
        QTest::keyClick(box, Qt::Key_Return);
    } else {
        other->setFocus();
        QTRY_VERIFY(other->hasFocus());
    }
    QCOMPARE(box->selectedIndex(), -1);
    QCOMPARE(box->currentText(), QStringLiteral("ab"));
    // Still the two picks made while typing; a third number would mean that Enter or the focus
    // change had selected something.
    QCOMPARE(indexes(selectedSpy), (QList<int>{0, 1}));
}

void TestProfileComboBox::pickFromList()
{
    ProfileComboBox box;
    box.addItems({"Web", "test"});
    box.show();
    QApplication::setActiveWindow(&box);
    box.setFocus();
    // No entry starts with "x", so the pick below starts from index -1. The spies come afterwards
    // and do not count these two keys.
    press(&box, "xy");
    QSignalSpy selectedSpy(&box, &ProfileComboBox::entrySelected);
    QSignalSpy changedSpy(&box, &ProfileComboBox::entryChanged);

    box.showPopup();
    QAbstractItemView *view = box.view();
    QTRY_VERIFY(view->isVisible());
    // visualRect() answers in viewport coordinates, so the click has to go to the viewport and not
    // to the view itself.
    const QRect item = view->visualRect(view->model()->index(1, 0));
    QTest::mouseClick(view->viewport(), Qt::LeftButton, {}, item.center());

    // Retries while the event loop runs, because the popup may handle the click later.
    QTRY_COMPARE(indexes(selectedSpy), QList<int>{1});
    // The pick changes both text and selection but is announced once.
    QCOMPARE(changedSpy.size(), 1);
    QCOMPARE(box.selectedIndex(), 1);
    QCOMPARE(box.currentText(), QStringLiteral("test"));
}

QTEST_MAIN(TestProfileComboBox)
#include "tst_profilecombobox.moc"
