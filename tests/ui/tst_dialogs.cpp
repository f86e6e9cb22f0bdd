#include "platform/ui/dialogs.h"

#include <QApplication>
#include <QtTest>

class TestDialogs : public QObject
{
    Q_OBJECT
private slots:
    void errorBoxText_data();
    void errorBoxText();
    void handlerErrorsReachTheErrorBox();
    void inputBoxGivesDefaultWhenCancelled();
};

void TestDialogs::errorBoxText_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<QString>("shown");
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
    QCOMPARE(::errorBoxText(text), shown);
}

void TestDialogs::handlerErrorsReachTheErrorBox()
{
    DialogAnswers answers;
    runHandler(nullptr, [] { throw AppError("530 Login incorrect"); });
    runHandler(nullptr, [] {});
    QCOMPARE(answers.calls.size(), 1);
    QCOMPARE(answers.calls[0].kind, DialogCall::Error);
    QCOMPARE(answers.calls[0].caption, QStringLiteral("Quarn"));
    QCOMPARE(answers.calls[0].text, QStringLiteral("530 Login incorrect."));
}

void TestDialogs::inputBoxGivesDefaultWhenCancelled()
{
    DialogAnswers answers;
    answers.inputs = {std::nullopt, QString(300, QLatin1Char('x'))};
    QCOMPARE(inputBox(nullptr, "Neuer Name", "Name", "alt"), QStringLiteral("alt"));
    QCOMPARE(inputBox(nullptr, "Neuer Name", "Name", "alt").size(), 255);
    QCOMPARE(answers.calls[0].caption, QStringLiteral("Neuer Name"));
    QCOMPARE(answers.calls[0].text, QStringLiteral("Name"));
    QCOMPARE(answers.calls[0].defaultText, QStringLiteral("alt"));
}

QTEST_MAIN(TestDialogs)
#include "tst_dialogs.moc"
