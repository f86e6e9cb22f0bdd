// The session controller on a QCoreApplication: the hand-over of a question from the session's
// thread to the caller, a stop that meets a question still open, and a connect's protocol log
// handed over as values.
#include "session/sessioncontroller.h"
#include "tests/fixtures/scriptedserver.h"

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
    void logAsReports_data();
    void logAsReports();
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
        question.peer.host = QStringLiteral("ftp.example.org");
        question.peer.port = 21;
        trusted = controller.ask(question).yes;
        ++answers;
    });
    QVERIFY(!end.error);
    QCOMPARE(asked, 1);
    QCOMPARE(received.peer.host, QStringLiteral("ftp.example.org"));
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

void TestSessionController::logAsReports_data()
{
    QTest::addColumn<bool>("logging");
    QTest::newRow("log on") << true;
    QTest::newRow("log off") << false;
}

void TestSessionController::logAsReports()
{
    // The FTP connection's traffic reaches the caller as pieces, the password already masked,
    // while the log is on, and not at all while it is off; the status lines always.
    QFETCH(bool, logging);
    ScriptedServer server([](ScriptedSession &s) {
        s.login("tester", "Zz9geheim");
        s.expect("Quit");
    });
    QVERIFY(server.start());
    SessionController::Hooks hooks;
    hooks.logging = [logging] { return logging; };
    SessionController controller(std::move(hooks));
    ConnectionSettings settings;
    settings.host = server.host();
    settings.port = server.port();
    settings.user = QStringLiteral("tester");
    settings.password = QStringLiteral("Zz9geheim");
    controller.connectSession(settings);
    QCOMPARE(controller.settings().port, server.port());
    controller.quitSession();
    QVERIFY2(server.finish(), qPrintable(server.failure()));

    QList<QByteArray> sent;
    int statusLines = 0;
    for (const SessionReports::LogItem &item : controller.takeReports().log) {
        if (item.kind == SessionReports::LogItem::Piece) {
            QVERIFY(!item.piece.bytes.contains("geheim"));
            if (item.piece.kind == RemoteLogEvent::Sent)
                sent << item.piece.bytes;
        } else if (item.kind == SessionReports::LogItem::Status) {
            ++statusLines;
        }
    }
    const QList<QByteArray> commands{"user tester\r\n", "pass ***\r\n", "type I\r\n", "syst\r\n", "Quit\r\n"};
    QCOMPARE(sent, logging ? commands : QList<QByteArray>());
    QVERIFY(statusLines > 0);
}

QTEST_GUILESS_MAIN(TestSessionController)
#include "tst_sessioncontroller.moc"
