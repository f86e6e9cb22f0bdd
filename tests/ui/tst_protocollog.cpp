#include "platform/ftp/antifreeze.h"
#include "platform/ui/protocollog.h"

#include <QApplication>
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
};

void TestProtocolLog::linesShowWithinAFrame()
{
    ProtocolLog log;
    log.show();
    QVERIFY(QTest::qWaitForWindowExposed(&log));
    const QListWidget &list = log; // what the screen shows, read without flushing
    const QString longLine = QStringLiteral("Erh.: 220-") + QString(400, QLatin1Char('x'));
    log.addLine(QStringLiteral("Verbunden."));
    log.addLine(longLine);
    log.addLine(QStringLiteral("kurz"));
    QCOMPARE(list.count(), 0);

    // Nobody reads or flushes: the lines come in by themselves, the newest selected.
    QTRY_COMPARE(list.count(), 3);
    QCOMPARE(list.currentRow(), 2);
    QVERIFY(list.item(2)->isSelected());
    QCOMPARE(list.item(1)->text(), longLine);
    // Every line is as wide as the widest, so the long one can be scrolled to its end.
    QTRY_VERIFY(list.visualItemRect(list.item(0)).width() >= log.fontMetrics().horizontalAdvance(longLine));
    QVERIFY(log.horizontalScrollBar()->maximum() > 0);
}

void TestProtocolLog::readingSeesEveryLine()
{
    ProtocolLog log;
    for (int i = 0; i < 500; ++i)
        log.addLine(QStringLiteral("Zeile %1").arg(i));
    QCOMPARE(log.count(), 500);
    QCOMPARE(log.item(499)->text(), QStringLiteral("Zeile 499"));
    QCOMPARE(log.currentRow(), 499);

    log.addLine(QStringLiteral("Gesendet: Quit<EOL>"));
    QCOMPARE(log.findItems(QStringLiteral("Gesendet: Quit<EOL>"), Qt::MatchExactly).size(), 1);
    QCOMPARE(log.currentRow(), 500);

    log.addLine(QStringLiteral("Verbindung aufgehoben."));
    log.flush();
    const QListWidget &list = log;
    QCOMPARE(list.count(), 502);
    QVERIFY(list.item(501)->isSelected());
}

// While a network call keeps the window alive, repaints are held back to one a frame; none of
// them is lost: the window ends up showing its last state, also after immediate repaints.
void TestProtocolLog::busyWindowShowsItsLastState()
{
    PaintedWindow window;
    window.resize(200, 50);
    auto *bar = new QProgressBar(&window);
    bar->setRange(0, 1000);
    window.show();
    QVERIFY(QTest::qWaitForWindowExposed(&window));
    AntiFreeze antiFreeze;
    for (int i = 1; i <= 1000; ++i) {
        window.text = QString::number(i);
        window.update();
        bar->setValue(i); // repaints at once when the bar moves
        antiFreeze.process();
    }
    QTRY_COMPARE(window.shown, QStringLiteral("1000"));
    QCOMPARE(bar->value(), 1000);
}

QTEST_MAIN(TestProtocolLog)
#include "tst_protocollog.moc"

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
        QVERIFY(log.visualItemRect(log.item(row)).width() >= needed);
}
