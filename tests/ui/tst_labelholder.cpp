// A label whose text changes often does not lay out its window again, and fills its holder.
#include "platform/ui/labelholder.h"

#include <QLabel>
#include <QStatusBar>
#include <QVBoxLayout>
#include <QtTest>

namespace {

class LayoutCounter : public QObject
{
public:
    int requests = 0;

protected:
    bool eventFilter(QObject *, QEvent *event) override
    {
        if (event->type() == QEvent::LayoutRequest)
            ++requests;
        return false;
    }
};

} // namespace

class TestLabelHolder : public QObject
{
    Q_OBJECT
private slots:
    void textChangesLeaveTheWindowAlone();
};

void TestLabelHolder::textChangesLeaveTheWindowAlone()
{
    QWidget window;
    auto *layout = new QVBoxLayout(&window);
    layout->addWidget(new QLabel(QStringLiteral("oben")));
    auto *bar = new QStatusBar;
    layout->addWidget(bar);
    auto *label = new QLabel;
    auto *holder = new LabelHolder(label);
    bar->addWidget(holder, 1);
    window.resize(300, 80);
    window.show();
    QVERIFY(QTest::qWaitForWindowExposed(&window));
    QCoreApplication::processEvents();
    const QSize minimum = window.minimumSizeHint();

    LayoutCounter counter;
    window.installEventFilter(&counter);
    bar->installEventFilter(&counter);
    for (int i = 0; i < 20; ++i) {
        label->setText(QStringLiteral("Empfangen: %1 KB/s").arg(i * 1234));
        QCoreApplication::processEvents();
    }
    QCOMPARE(counter.requests, 0);

    // The label fills its holder and shows its text; a long text is cut off rather than
    // widening the window.
    QCOMPARE(label->geometry(), holder->rect());
    QVERIFY(holder->width() > 100);
    label->setText(QString(500, QLatin1Char('x')));
    QCoreApplication::processEvents();
    QCOMPARE(window.minimumSizeHint(), minimum);
    QCOMPARE(label->text(), QString(500, QLatin1Char('x')));
}

QTEST_MAIN(TestLabelHolder)
#include "tst_labelholder.moc"
