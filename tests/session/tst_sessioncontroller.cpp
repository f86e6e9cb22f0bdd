// The session controller on a QCoreApplication: the hand-over of a question from the session's
// thread to the caller, and a stop that meets a question still open.
#include "session/sessioncontroller.h"

#include <QCoreApplication>
#include <QTest>
#include <QTimer>

#include <atomic>

class TestSessionController : public QObject
{
    Q_OBJECT
private slots:
    void questionWhileStopping_data();
    void questionWhileStopping();
    void askedAfterStop();
};

void TestSessionController::questionWhileStopping_data()
{
    QTest::addColumn<QString>("caller");
    QTest::addColumn<bool>("seen");
    // The caller answers at once, or later from its own loop.
    QTest::newRow("yes at once") << QStringLiteral("yes") << true;
    QTest::newRow("no at once") << QStringLiteral("no") << false;
    QTest::newRow("yes later") << QStringLiteral("yes later") << true;
    // The caller stops the session while the question is open, from a later turn of its loop
    // or from inside its own handler of the question (a window closing over its dialog); an
    // answer that comes after the stop changes nothing.
    QTest::newRow("stop later") << QStringLiteral("stop later") << false;
    QTest::newRow("stop in the handler") << QStringLiteral("stop now") << false;
    QTest::newRow("stop, then yes") << QStringLiteral("stop, then yes") << false;
}

void TestSessionController::questionWhileStopping()
{
    QFETCH(QString, caller);
    QFETCH(bool, seen);
    SessionController controller({});
    int asked = 0;
    SessionQuestion received;
    connect(&controller, &SessionController::questionAsked, this, [&](int id, const SessionQuestion &question) {
        ++asked;
        received = question;
        SessionAnswer yes;
        yes.yes = true;
        if (caller == QLatin1String("yes")) {
            controller.answer(id, yes);
        } else if (caller == QLatin1String("no")) {
            controller.answer(id, SessionAnswer());
        } else if (caller == QLatin1String("yes later")) {
            QTimer::singleShot(0, &controller, [&controller, id, yes] { controller.answer(id, yes); });
        } else if (caller == QLatin1String("stop later")) {
            QTimer::singleShot(0, &controller, [&controller] { controller.stop(); });
        } else if (caller == QLatin1String("stop now")) {
            controller.stop();
        } else {
            controller.stop();
            controller.answer(id, yes);
        }
    });

    // Written on the session's thread, read here once the job has ended.
    std::atomic<int> answers = 0;
    std::atomic<bool> trusted = false;
    const SessionController::JobEnd end = controller.execute([&](RemoteSession &) {
        SessionQuestion question;
        question.kind = SessionQuestion::Kind::Certificate;
        question.host = QStringLiteral("ftp.example.org");
        question.port = 21;
        trusted = controller.ask(question).yes;
        ++answers;
    });
    QVERIFY(!end.error);
    QCOMPARE(asked, 1);
    QCOMPARE(received.host, QStringLiteral("ftp.example.org"));
    QCOMPARE(answers.load(), 1);
    QCOMPARE(trusted.load(), seen);
    controller.stop();
}

void TestSessionController::askedAfterStop()
{
    SessionController controller({});
    int asked = 0;
    connect(&controller, &SessionController::questionAsked, this, [&](int, const SessionQuestion &) { ++asked; });
    controller.stop();
    // Nobody is asked any more, and nothing waits.
    SessionQuestion question;
    question.kind = SessionQuestion::Kind::HostKey;
    QVERIFY(!controller.ask(question).yes);
    QCOMPARE(asked, 0);
}

QTEST_GUILESS_MAIN(TestSessionController)
#include "tst_sessioncontroller.moc"
