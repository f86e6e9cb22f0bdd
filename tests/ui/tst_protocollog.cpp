#include "platform/ui/framepacer.h"
#include "platform/ui/protocollog.h"

#include <QAccessible>
#include <QApplication>
#include <QClipboard>
#include <QListWidget>
#include <QPainter>
#include <QProgressBar>
#include <QScrollBar>
#include <QtTest>

namespace {

// A window that remembers what it showed when it last painted.
class PaintedWindow : public QWidget
{
public:
    QString text;
    QString shown;

protected:
    void paintEvent(QPaintEvent *) override
    {
        QPainter(this).drawText(rect(), text);
        shown = text;
    }
};

QString numbered(qint64 i)
{
    return QStringLiteral("Zeile %1").arg(i);
}

// Adds the lines numbered from..to-1, a batch of the given size at a time.
void addNumbered(ProtocolLog &log, qint64 from, qint64 to, qint64 batch)
{
    for (qint64 i = from; i < to; ++i) {
        log.addLine(numbered(i));
        if ((i - from + 1) % batch == 0)
            log.flush();
    }
    log.flush();
}

} // namespace

class TestProtocolLog : public QObject
{
    Q_OBJECT
private slots:
    void linesShowWithinAFrame();
    void readingSeesEveryLine();
    void busyWindowShowsItsLastState();
    void widestLineSetsTheWidth_data();
    void widestLineSetsTheWidth();
    void looksLikeAList();
    void newestLineInView();
    void keysAndMouseSelect();
    void screenReadersSeeTheLines();
    void keepsTheNewestLines_data();
    void keepsTheNewestLines();
    void keepsAHundredThousandLines();
    void copiesALineAfterOlderOnesWent();
    void viewStaysWithItsLinesWhenOlderOnesGo();
    void screenReadersFollowTheLinesWhenOlderOnesGo();
};

void TestProtocolLog::linesShowWithinAFrame()
{
    ProtocolLog log;
    log.show();
    QVERIFY(QTest::qWaitForWindowExposed(&log));
    const QString longLine = QStringLiteral("Erh.: 220-") + QString(400, QLatin1Char('x'));
    log.addLine(QStringLiteral("Verbunden."));
    log.addLine(longLine);
    log.addLine(QStringLiteral("kurz"));
    QCOMPARE(log.shownCount(), 0); // what the screen shows, read without flushing

    // Nobody reads or flushes: the lines come in by themselves, the newest selected.
    QTRY_COMPARE(log.shownCount(), 3);
    QCOMPARE(log.shownCurrentRow(), 2);
    QCOMPARE(log.line(1), longLine);
    // Every line is as wide as the widest, so the long one can be scrolled to its end.
    QVERIFY(log.lineRect(0).width() >= log.fontMetrics().horizontalAdvance(longLine));
    QVERIFY(log.horizontalScrollBar()->maximum() > 0);
}

void TestProtocolLog::readingSeesEveryLine()
{
    ProtocolLog log;
    for (int i = 0; i < 500; ++i)
        log.addLine(QStringLiteral("Zeile %1").arg(i));
    QCOMPARE(log.count(), 500);
    QCOMPARE(log.line(499), QStringLiteral("Zeile 499"));
    QCOMPARE(log.currentRow(), 499);

    log.addLine(QStringLiteral("Gesendet: Quit<EOL>"));
    QCOMPARE(log.lines().count(QStringLiteral("Gesendet: Quit<EOL>")), 1);
    QCOMPARE(log.currentRow(), 500);

    log.addLine(QStringLiteral("Verbindung aufgehoben."));
    log.flush();
    QCOMPARE(log.shownCount(), 502);
    QCOMPARE(log.shownCurrentRow(), 501);
}

// While a job on the session's thread runs, the window's repaints are held back to one a frame;
// none of them is lost: the window ends up showing its last state, also after immediate
// repaints.
void TestProtocolLog::busyWindowShowsItsLastState()
{
    PaintedWindow window;
    window.resize(200, 50);
    auto *bar = new QProgressBar(&window);
    bar->setRange(0, 1000);
    window.show();
    QVERIFY(QTest::qWaitForWindowExposed(&window));
    FramePacer pacer;
    for (int i = 1; i <= 1000; ++i) {
        pacer.hold(); // as each frame of a running job does
        window.text = QString::number(i);
        window.update();
        bar->setValue(i); // repaints at once when the bar moves
        QCoreApplication::processEvents();
    }
    QTRY_COMPARE(window.shown, QStringLiteral("1000"));
    QCOMPARE(bar->value(), 1000);
}


// The line that is widest on the screen sets the width of every line, whichever batch brought it
// and however many characters others have.
void TestProtocolLog::widestLineSetsTheWidth_data()
{
    QTest::addColumn<QStringList>("first");
    QTest::addColumn<QStringList>("second");
    QTest::addColumn<QString>("widest");
    const QString wide = QString(40, QLatin1Char('W'));
    const QString manyNarrow = QString(60, QLatin1Char('i'));
    const QString cjk = QString(40, QChar(0x6587));
    QTest::newRow("fewer but wider characters") << QStringList{manyNarrow, wide} << QStringList{} << wide;
    QTest::newRow("wider line in a later batch") << QStringList{manyNarrow} << QStringList{QStringLiteral("kurz"), wide} << wide;
    QTest::newRow("characters beyond Latin-1") << QStringList{wide} << QStringList{cjk} << cjk;
    QTest::newRow("narrower later batch") << QStringList{wide} << QStringList{manyNarrow, QStringLiteral("PASV")} << wide;
}

void TestProtocolLog::widestLineSetsTheWidth()
{
    QFETCH(QStringList, first);
    QFETCH(QStringList, second);
    QFETCH(QString, widest);
    ProtocolLog log;
    for (const QString &line : first)
        log.addLine(line);
    log.flush();
    for (const QString &line : second)
        log.addLine(line);
    log.flush();
    const int needed = log.fontMetrics().horizontalAdvance(widest);
    for (int row = 0; row < log.count(); ++row)
        QVERIFY(log.lineRect(row).width() >= needed);
}

// The log draws its lines as a list of the style draws them, the newest one selected.
void TestProtocolLog::looksLikeAList()
{
    const QStringList lines{QStringLiteral("Verbunden."), QStringLiteral("Erh.: 220 (vsFTPd 3.0.3)<EOL>"),
                            QStringLiteral("Gesendet: user anonymous<EOL>"), QStringLiteral("Erh.: 230 Login successful.<EOL>")};
    ProtocolLog log;
    QListWidget list;
    for (QWidget *widget : {static_cast<QWidget *>(&log), static_cast<QWidget *>(&list)}) {
        widget->resize(360, 120);
        widget->show();
        QVERIFY(QTest::qWaitForWindowExposed(widget));
    }
    for (const QString &line : lines) {
        log.addLine(line);
        list.addItem(line);
    }
    log.flush();
    list.setCurrentRow(list.count() - 1);
    QCOMPARE(log.grab().toImage(), list.grab().toImage());
}

// The newest line is in view after every batch, also in a log far longer than its window.
void TestProtocolLog::newestLineInView()
{
    ProtocolLog log;
    log.resize(300, 120);
    log.show();
    QVERIFY(QTest::qWaitForWindowExposed(&log));
    for (int i = 0; i < 1000; ++i)
        log.addLine(QStringLiteral("Zeile %1").arg(i));
    log.flush();
    QCOMPARE(log.lineAt(log.lineRect(999).center()), 999);
    QVERIFY(log.viewport()->rect().contains(log.lineRect(999)));
    QVERIFY(!log.viewport()->rect().intersects(log.lineRect(0)));
    QCOMPARE(log.verticalScrollBar()->value(), log.verticalScrollBar()->maximum());
}

void TestProtocolLog::keysAndMouseSelect()
{
    ProtocolLog log;
    log.resize(300, 120);
    log.show();
    QVERIFY(QTest::qWaitForWindowExposed(&log));
    for (int i = 0; i < 100; ++i)
        log.addLine(QStringLiteral("Zeile %1").arg(i));
    log.flush();
    log.setFocus();
    QTest::keyClick(&log, Qt::Key_Home);
    QCOMPARE(log.currentRow(), 0);
    QCOMPARE(log.lineAt(log.lineRect(0).center()), 0);
    QTest::keyClick(&log, Qt::Key_Down);
    QTest::keyClick(&log, Qt::Key_Down);
    QCOMPARE(log.currentRow(), 2);
    QTest::keyClick(&log, Qt::Key_Up);
    QCOMPARE(log.currentRow(), 1);
    QTest::keyClick(&log, Qt::Key_End);
    QCOMPARE(log.currentRow(), 99);
    QVERIFY(log.viewport()->rect().contains(log.lineRect(99)));
    const int shown = log.lineAt(QPoint(5, 1));
    QTest::mouseClick(log.viewport(), Qt::LeftButton, {}, log.lineRect(shown).center());
    QCOMPARE(log.currentRow(), shown);
    QTest::keySequence(&log, QKeySequence::Copy);
    QCOMPARE(QGuiApplication::clipboard()->text(), QStringLiteral("Zeile %1").arg(shown));
}

// A screen reader sees a list named as the window names it, whose items are the lines, the
// newest selected.
void TestProtocolLog::screenReadersSeeTheLines()
{
    ProtocolLog log;
    log.setAccessibleName(QStringLiteral("Protokoll"));
    log.show();
    QVERIFY(QTest::qWaitForWindowExposed(&log));
    log.addLine(QStringLiteral("Verbunden."));
    log.addLine(QStringLiteral("Erh.: 220 bereit<EOL>"));
    log.flush();
    QAccessibleInterface *list = QAccessible::queryAccessibleInterface(&log);
    QVERIFY(list);
    QCOMPARE(list->role(), QAccessible::List);
    QCOMPARE(list->text(QAccessible::Name), QStringLiteral("Protokoll"));
    QCOMPARE(list->childCount(), 2);
    QAccessibleInterface *first = list->child(0);
    QAccessibleInterface *last = list->child(1);
    QCOMPARE(first->role(), QAccessible::ListItem);
    QCOMPARE(first->text(QAccessible::Name), QStringLiteral("Verbunden."));
    QCOMPARE(last->text(QAccessible::Name), QStringLiteral("Erh.: 220 bereit<EOL>"));
    QVERIFY(!first->state().selected);
    QVERIFY(last->state().selected);
    QCOMPARE(list->indexOfChild(last), 1);
    QCOMPARE(last->parent(), list);
    QCOMPARE(list->child(1), last); // the same object when asked again
    const QRect rect = last->rect();
    QCOMPARE(list->childAt(rect.center().x(), rect.center().y()), last);

    log.addLine(QStringLiteral("Gesendet: Quit<EOL>"));
    log.flush();
    QCOMPARE(list->childCount(), 3);
    QVERIFY(!last->state().selected);
    QVERIFY(list->child(2)->state().selected);
}

// The log keeps the newest lines; one line at the top counts those that went, and the kept lines
// keep their order and show after it.
void TestProtocolLog::keepsTheNewestLines_data()
{
    QTest::addColumn<int>("maximum");
    QTest::addColumn<int>("added");
    QTest::addColumn<int>("batch");
    QTest::addColumn<QString>("notice"); // empty: nothing went

    QTest::newRow("fewer than the maximum") << 10 << 9 << 1 << QString();
    QTest::newRow("as many as the maximum") << 10 << 10 << 3 << QString();
    QTest::newRow("one more, line by line") << 10 << 11 << 1 << QStringLiteral("(1 ältere Zeile wurde entfernt)");
    QTest::newRow("one more, in one batch") << 10 << 11 << 11 << QStringLiteral("(1 ältere Zeile wurde entfernt)");
    QTest::newRow("many more, in batches") << 10 << 12'355 << 7 << QStringLiteral("(12.345 ältere Zeilen wurden entfernt)");
    QTest::newRow("a batch larger than the maximum") << 10 << 1'034 << 500 << QStringLiteral("(1.024 ältere Zeilen wurden entfernt)");
}

void TestProtocolLog::keepsTheNewestLines()
{
    QFETCH(int, maximum);
    QFETCH(int, added);
    QFETCH(int, batch);
    QFETCH(QString, notice);
    ProtocolLog log;
    log.setMaximumLines(maximum);
    addNumbered(log, 0, added, batch);

    const int kept = std::min(added, maximum);
    const int first = notice.isEmpty() ? 0 : 1;
    QCOMPARE(log.count(), first + kept);
    if (!notice.isEmpty())
        QCOMPARE(log.line(0), notice);
    for (int row = first; row < log.count(); ++row)
        QCOMPARE(log.line(row), numbered(added - kept + row - first));
    QCOMPARE(log.lines().size(), log.count());
    QCOMPARE(log.lines().filter(QStringLiteral("ältere Zeile")).size(), notice.isEmpty() ? 0 : 1);
    QCOMPARE(log.currentRow(), log.count() - 1);
}

void TestProtocolLog::keepsAHundredThousandLines()
{
    ProtocolLog log;
    QCOMPARE(log.maximumLines(), 100'000);
    addNumbered(log, 0, 100'000, 1'000);
    QCOMPARE(log.count(), 100'000);
    QCOMPARE(log.line(0), numbered(0));
    addNumbered(log, 100'000, 102'500, 1'000);
    QCOMPARE(log.count(), 100'001);
    QCOMPARE(log.line(0), QStringLiteral("(2.500 ältere Zeilen wurden entfernt)"));
    QCOMPARE(log.line(1), numbered(2'500));
    QCOMPARE(log.line(100'000), numbered(102'499));
}

// Ctrl+C copies the line selected, by its text, after older lines went; also the line that says
// how many went.
void TestProtocolLog::copiesALineAfterOlderOnesWent()
{
    ProtocolLog log;
    log.resize(300, 120);
    log.show();
    QVERIFY(QTest::qWaitForWindowExposed(&log));
    log.setMaximumLines(20);
    addNumbered(log, 0, 50, 4);
    log.setFocus();

    QTest::keySequence(&log, QKeySequence::Copy);
    QCOMPARE(QGuiApplication::clipboard()->text(), numbered(49));
    const int shown = log.lineAt(QPoint(5, 1));
    QTest::mouseClick(log.viewport(), Qt::LeftButton, {}, log.lineRect(shown).center());
    QTest::keySequence(&log, QKeySequence::Copy);
    QCOMPARE(QGuiApplication::clipboard()->text(), numbered(30 + shown - 1));
    QTest::keyClick(&log, Qt::Key_Home);
    QTest::keySequence(&log, QKeySequence::Copy);
    QCOMPARE(QGuiApplication::clipboard()->text(), QStringLiteral("(30 ältere Zeilen wurden entfernt)"));
    QTest::keyClick(&log, Qt::Key_Down);
    QTest::keySequence(&log, QKeySequence::Copy);
    QCOMPARE(QGuiApplication::clipboard()->text(), numbered(30));
}

// When older lines go, the lines in view stay where they were and the selection stays on its
// line; new lines still come in selected and in view.
void TestProtocolLog::viewStaysWithItsLinesWhenOlderOnesGo()
{
    ProtocolLog log;
    log.resize(300, 120);
    log.show();
    QVERIFY(QTest::qWaitForWindowExposed(&log));
    addNumbered(log, 0, 50, 50);

    // Scrolled up to read, a line selected.
    log.verticalScrollBar()->setValue(20);
    QVERIFY(log.viewport()->rect().contains(log.lineRect(22)));
    const QPoint point = log.lineRect(22).center();
    QTest::mouseClick(log.viewport(), Qt::LeftButton, {}, point);
    QCOMPARE(log.line(log.currentRow()), numbered(22));
    QSignalSpy selected(&log, &ProtocolLog::currentRowChanged);

    log.setMaximumLines(40); // ten go, the line that says so comes
    QCOMPARE(log.line(0), QStringLiteral("(10 ältere Zeilen wurden entfernt)"));
    QCOMPARE(log.line(log.lineAt(point)), numbered(22));
    QCOMPARE(log.line(log.lineAt(QPoint(5, 1))), numbered(20));
    QCOMPARE(log.line(log.currentRow()), numbered(22));
    QCOMPARE(log.lineRect(log.currentRow()).center(), point);
    QVERIFY(selected.isEmpty()); // the same line, only its number changed

    // The selected line goes: the line that says how many went takes the selection.
    log.setMaximumLines(5);
    QCOMPARE(log.currentRow(), 0);
    QCOMPARE(selected.size(), 1);
    QCOMPARE(log.line(0), QStringLiteral("(45 ältere Zeilen wurden entfernt)"));

    // New lines: the newest selected and in view, the lines before it moved up by as many
    // rows as came, as in a log that keeps all.
    log.setMaximumLines(30);
    addNumbered(log, 50, 80, 30);
    const QString atTop = log.line(log.lineAt(QPoint(5, 1)));
    QVERIFY(atTop.startsWith(QStringLiteral("Zeile ")));
    addNumbered(log, 80, 82, 2);
    QCOMPARE(log.line(0), QStringLiteral("(52 ältere Zeilen wurden entfernt)"));
    QCOMPARE(log.currentRow(), log.count() - 1);
    QCOMPARE(log.line(log.currentRow()), numbered(81));
    QVERIFY(log.viewport()->rect().contains(log.lineRect(log.currentRow())));
    QCOMPARE(log.verticalScrollBar()->value(), log.verticalScrollBar()->maximum());
    QCOMPARE(log.line(log.lineAt(QPoint(5, 1))), numbered(atTop.mid(6).toInt() + 2));
}

// A screen reader's object for a line stays with that line when older ones go, and one for a
// line that went is no longer valid.
void TestProtocolLog::screenReadersFollowTheLinesWhenOlderOnesGo()
{
    ProtocolLog log;
    log.show();
    QVERIFY(QTest::qWaitForWindowExposed(&log));
    log.setMaximumLines(10);
    addNumbered(log, 0, 10, 10);
    QAccessibleInterface *list = QAccessible::queryAccessibleInterface(&log);
    QAccessibleInterface *oldest = list->child(0);
    QAccessibleInterface *kept = list->child(5);
    QCOMPARE(kept->text(QAccessible::Name), numbered(5));

    addNumbered(log, 10, 13, 3);
    QCOMPARE(list->childCount(), 11);
    QVERIFY(!oldest->isValid());
    QVERIFY(kept->isValid());
    QCOMPARE(kept->text(QAccessible::Name), numbered(5));
    QCOMPARE(list->indexOfChild(kept), 3);
    QCOMPARE(list->child(3), kept);
    QAccessibleInterface *notice = list->child(0);
    QCOMPARE(notice->role(), QAccessible::ListItem);
    QCOMPARE(notice->text(QAccessible::Name), QStringLiteral("(3 ältere Zeilen wurden entfernt)"));
    QVERIFY(list->child(10)->state().selected);
    QCOMPARE(list->child(10)->text(QAccessible::Name), numbered(12));
}

QTEST_MAIN(TestProtocolLog)
#include "tst_protocollog.moc"
