/*
 * Checks the dialog helpers: the text rule of the error box, the way an exception from a handler
 * reaches that box, and the answers of the input and choice boxes. Two tests put a DialogAnswers
 * in place, which supplies the answers and records each call. choiceBox() opens the real message
 * box instead and operates it from a timer, because askChoice() does not return until a button is
 * pressed.
 */
#include "platform/ui/dialogs.h"

#include <QApplication>
#include <QMessageBox>
#include <QPushButton>
#include <QTimer>
#include <QtTest>

class TestDialogs : public QObject
{
    Q_OBJECT
private slots:
    void errorBoxText_data();
    void errorBoxText();
    void handlerErrorsReachTheErrorBox();
    void inputBoxGivesDefaultWhenCancelled();
    void choiceBox_data();
    void choiceBox();
};

void TestDialogs::errorBoxText_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<QString>("shown");
    // A full stop is added when the last character sorts after "." (0x2E): letters, digits and "/"
    // (0x2F) get one, while "," (0x2C), "!" (0x21) and "." itself do not.
    QTest::newRow("letter") << "550 No such file" << "550 No such file.";
    QTest::newRow("full stop") << "Fertig." << "Fertig.";
    QTest::newRow("comma sorts before") << "a," << "a,";
    QTest::newRow("digit sorts after") << "Fehler 5" << "Fehler 5.";
    QTest::newRow("exclamation sorts before") << "Achtung!" << "Achtung!";
    QTest::newRow("slash sorts after") << "/home/" << "/home/.";
    QTest::newRow("empty") << "" << "";
}

void TestDialogs::errorBoxText()
{
    QFETCH(QString, text);
    QFETCH(QString, shown);
    // The "::" is needed because the test method of the same name hides the free function.
    QCOMPARE(::errorBoxText(text), shown);
}

void TestDialogs::handlerErrorsReachTheErrorBox()
{
    DialogAnswers answers;
    runHandler(nullptr, [] { throw AppError("530 Login incorrect"); });
    // A handler that throws nothing must not add a call, so the count below stays at 1.
    runHandler(nullptr, [] {});
    QCOMPARE(answers.calls.size(), 1);
    QCOMPARE(answers.calls[0].kind, DialogCall::Error);
    QCOMPARE(answers.calls[0].caption, QStringLiteral("Quarn"));
    QCOMPARE(answers.calls[0].text, QStringLiteral("530 Login incorrect."));
}

void TestDialogs::inputBoxGivesDefaultWhenCancelled()
{
    DialogAnswers answers;
    // The first answer stands for a cancelled box, which gives the default back; the second is
    // accepted but cut from 300 to 255 characters.
    answers.inputs = {std::nullopt, QString(300, QLatin1Char('x'))};
    QCOMPARE(inputBox(nullptr, "Neuer Name", "Name", "alt"), QStringLiteral("alt"));
    QCOMPARE(inputBox(nullptr, "Neuer Name", "Name", "alt").size(), 255);
    QCOMPARE(answers.calls[0].caption, QStringLiteral("Neuer Name"));
    QCOMPARE(answers.calls[0].text, QStringLiteral("Name"));
    QCOMPARE(answers.calls[0].defaultText, QStringLiteral("alt"));
}

// The real warning with choices: each button is named by its caption, and the answer is the
// index of the button pressed; Esc presses the last one.
void TestDialogs::choiceBox_data()
{
    QTest::addColumn<QString>("press"); // a button's caption, or "Esc"
    QTest::addColumn<int>("answer");
    QTest::newRow("first") << "Einmal vertrauen" << 0;
    QTest::newRow("second") << "Immer vertrauen" << 1;
    QTest::newRow("last") << "Abbrechen" << 2;
    QTest::newRow("escape") << "Esc" << 2;
}

void TestDialogs::choiceBox()
{
    QFETCH(QString, press);
    QFETCH(int, answer);
    const QStringList buttons{"Einmal vertrauen", "Immer vertrauen", "Abbrechen"};
    QStringList names;
    QTimer poll;
    // Runs inside the event loop of the open box. Ticks that come before the box is the active
    // modal widget and visible do nothing, and the next one tries again.
    QObject::connect(&poll, &QTimer::timeout, [&] {
        auto *box = qobject_cast<QMessageBox *>(QApplication::activeModalWidget());
        if (!box || !box->isVisible())
            return;
        // Stopped before anything is pressed, so that no later tick reads the names or presses a
        // button a second time.
        poll.stop();
        for (QAbstractButton *button : box->buttons())
            names.append(button->accessibleName());
        if (press == "Esc") {
            QTest::keyClick(box, Qt::Key_Escape);
            return;
        }
        for (QAbstractButton *button : box->buttons())
            if (button->text() == press)
                button->click();
    });
    // Has to be started before askChoice(), which blocks until the timer has pressed something.
    poll.start(10);
    QCOMPARE(askChoice(nullptr, "Frage", "Welche?", buttons), answer);
    // Both lists are sorted because the box may arrange its buttons differently from the order in
    // which the captions were passed.
    names.sort();
    QStringList expected = buttons;
    expected.sort();
    QCOMPARE(names, expected);
}

QTEST_MAIN(TestDialogs)
#include "tst_dialogs.moc"
