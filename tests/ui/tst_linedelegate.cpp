// Cells painted from kept, laid-out texts look exactly as the style paints them.
#include "platform/ui/linedelegate.h"

#include <QStandardItemModel>
#include <QTreeView>
#include <QtTest>

// Shows one model in two tree views, one with LineDelegate and one with the delegate a view has by
// default, and compares their pictures pixel by pixel. As the views are otherwise set up alike, a
// difference comes from the delegate.
class TestLineDelegate : public QObject
{
    Q_OBJECT
private slots:
    void paintsAsTheStyleDoes_data();
    void paintsAsTheStyleDoes();
};

void TestLineDelegate::paintsAsTheStyleDoes_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<int>("alignment");
    // Empty in rows that end after the first comparison.
    QTest::addColumn<QString>("changedTo");
    QTest::newRow("short") << QStringLiteral("index.html") << int(Qt::AlignLeft | Qt::AlignVCenter) << QString();
    QTest::newRow("too wide: ellipsis") << QStringLiteral("ein sehr langer Name mit Umlauten äöü ß, der nicht passt")
                                        << int(Qt::AlignLeft | Qt::AlignVCenter) << QString();
    QTest::newRow("right-aligned") << QStringLiteral("2048") << int(Qt::AlignRight | Qt::AlignVCenter) << QString();
    QTest::newRow("text changed after painting") << QStringLiteral("alt.txt") << int(Qt::AlignLeft | Qt::AlignVCenter)
                                                 << QStringLiteral("neu.txt");
}

void TestLineDelegate::paintsAsTheStyleDoes()
{
    QFETCH(QString, text);
    QFETCH(int, alignment);
    QFETCH(QString, changedTo);
    // Declared before the views, which do not own it, so that it outlives them.
    QStandardItemModel model(5, 3);
    for (int row = 0; row < 5; ++row) {
        for (int column = 0; column < 3; ++column) {
            // The row number makes the texts differ from row to row, so a text kept for one row
            // and painted in another would show.
            auto *item = new QStandardItem(QStringLiteral("%1 %2").arg(text).arg(row));
            item->setTextAlignment(Qt::Alignment(alignment));
            model.setItem(row, column, item);
        }
    }
    QTreeView kept;
    QTreeView styled;
    // The view does not take ownership of a delegate set on it; the parent passed here deletes it.
    kept.setItemDelegate(new LineDelegate(&kept));
    for (QTreeView *view : {&kept, &styled}) {
        view->setModel(&model);
        view->setColumnWidth(0, 120);
        view->resize(360, 160);
        view->setCurrentIndex(model.index(2, 1)); // a selected row and a focused cell
        view->show();
        QVERIFY(QTest::qWaitForWindowExposed(view));
    }
    QCOMPARE(kept.grab().toImage(), styled.grab().toImage());
    if (!changedTo.isEmpty()) {
        // The cell has been painted by now, so a delegate still using the layout of the old text
        // would differ from the styled view.
        model.item(1, 0)->setText(changedTo);
        QCOMPARE(kept.grab().toImage(), styled.grab().toImage());
    }
}

QTEST_MAIN(TestLineDelegate)
#include "tst_linedelegate.moc"
