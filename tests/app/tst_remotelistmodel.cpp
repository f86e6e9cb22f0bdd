// The remote list's model: rows, columns, order, in-place rename, sorting.
#include "tests/fixtures/listinglines.h"
#include "app/remotelistmodel.h"
#include "app/remotelistview.h"

#include <QAccessible>
#include <QHeaderView>

#include <QSignalSpy>
#include <QtTest>

namespace {

// Reads the rows in display order, so one comparison against the result checks both the row count
// and the sorting.
QStringList captions(const RemoteListModel &model)
{
    QStringList result;
    for (int row = 0; row < model.rowCount(); ++row)
        result.append(model.caption(row));
    return result;
}

// The order differs from the displayed one on purpose: index.html is entry 0 here but row 3 once
// sorted. Tests refer to entries by position, so append new lines rather than insert them, and
// update the expected captions.
const QList<QByteArray> kListing{
    "-rw-r--r--   1 owner    group        2048 Dec 15 07:02 index.html",
    "drwxr-xr-x   2 owner    group        4096 Dec 14  2025 img",
    "-rw-r--r--   1 owner    group          10 Jan  2 10:00 a b.txt",
    "drwxr-xr-x   2 owner    group        4096 Dec 14  2025 css",
    "-rw-r--r--   1 owner    group           5 Jan  2 10:00 Zeta.txt",
};

} // namespace

class TestRemoteListModel : public QObject
{
    Q_OBJECT
private slots:
    void initTestCase();
    void rowsAndColumns();
    void columnsOfALine_data();
    void columnsOfALine();
    void renameInPlace();
    void sortByAColumn();
    void sameTextKeepsItsOwnBytes();
    void viewFitsRowsAndColumnsToTheText();
    void screenReaderAfterAShorterListing();
    void nameColumnTakesTheRoom();
};

void TestRemoteListModel::initTestCase()
{
    // The sizes are still expected as plain digits, 2048 and not the German 2.048.
    QLocale::setDefault(QLocale(QLocale::German, QLocale::Germany));
}

void TestRemoteListModel::rowsAndColumns()
{
    RemoteListModel model;
    QSignalSpy resets(&model, &QAbstractItemModel::modelReset);
    model.setListing(entriesOf(kListing));
    QCOMPARE(resets.size(), 1);
    // Directories first, then the files, each in the user's collation.
    QCOMPARE(captions(model), QStringList({"[css]", "[img]", "a b.txt", "index.html", "Zeta.txt"}));
    QCOMPARE(model.columnCount(), 7);
    QStringList headers;
    for (int column = 0; column < model.columnCount(); ++column)
        headers.append(model.headerData(column, Qt::Horizontal).toString());
    QCOMPARE(headers, QStringList({"Name", "Size", "Datum", "User", "root", "x", "Rechte"}));
    QCOMPARE(model.rawName(2), QByteArray("a b.txt"));
    QCOMPARE(model.line(3), kListing[0]);
    QVERIFY(model.flags(model.index(0, 0)) & Qt::ItemIsEditable);
    QVERIFY(!(model.flags(model.index(0, 1)) & Qt::ItemIsEditable));

    model.clear();
    QCOMPARE(model.rowCount(), 0);
    QCOMPARE(resets.size(), 2);
}

void TestRemoteListModel::columnsOfALine_data()
{
    QTest::addColumn<QByteArray>("line");
    QTest::addColumn<QStringList>("shown");
    // The fields are rearranged: group comes before owner, link count and mode go last, and "Dec
    // 15 07:02" becomes "15Dec07:02".
    QTest::newRow("file") << kListing[0]
                          << QStringList({"index.html", "2048", "15Dec07:02", "group", "owner", "1", "-rw-r--r--"});
    QTest::newRow("directory") << kListing[1]
                               << QStringList({"[img]", "4096", "14Dec2025", "group", "owner", "2", "drwxr-xr-x"});
    QTest::newRow("blank in the name") << kListing[2]
                                       << QStringList({"a b.txt", "10", "2Jan10:00", "group", "owner", "1", "-rw-r--r--"});
}

void TestRemoteListModel::columnsOfALine()
{
    QFETCH(QByteArray, line);
    QFETCH(QStringList, shown);
    RemoteListModel model;
    model.setListing(entriesOf({line}));
    QStringList texts;
    for (int column = 0; column < model.columnCount(); ++column)
        texts.append(model.data(model.index(0, column)).toString());
    QCOMPARE(texts, shown);
}

void TestRemoteListModel::renameInPlace()
{
    RemoteListModel model;
    model.setListing(entriesOf(kListing));
    QPersistentModelIndex renamed = model.index(2, 0); // "a b.txt"
    QSignalSpy moves(&model, &QAbstractItemModel::rowsMoved);
    QVERIFY(model.setData(renamed, QStringLiteral("zz.txt")));
    QCOMPARE(moves.size(), 1);
    QCOMPARE(captions(model), QStringList({"[css]", "[img]", "index.html", "Zeta.txt", "zz.txt"}));
    QCOMPARE(renamed.row(), 4);
    QCOMPARE(model.data(renamed).toString(), QStringLiteral("zz.txt"));
    // The listed bytes no longer name the entry shown; the others keep theirs.
    QVERIFY(model.rawName(4).isNull());
    QCOMPARE(model.rawName(2), QByteArray("index.html"));
    // Only the caption can be edited.
    QVERIFY(!model.setData(model.index(0, 1), QStringLiteral("1")));
}

void TestRemoteListModel::sortByAColumn()
{
    RemoteListModel model;
    model.setListing(entriesOf(kListing));
    QPersistentModelIndex index = model.index(3, 0); // "index.html", 2048 bytes
    model.sort(1, Qt::DescendingOrder);
    QCOMPARE(model.data(model.index(0, 1)).toString(), QStringLiteral("5"));
    QCOMPARE(model.caption(index.row()), QStringLiteral("index.html"));
    model.sort(0);
    QCOMPARE(captions(model), QStringList({"[css]", "[img]", "a b.txt", "index.html", "Zeta.txt"}));
    QCOMPARE(index.row(), 3);
}

// A UTF-8 name and a Latin-1 name that read alike are two entries, each with its own bytes.
void TestRemoteListModel::sameTextKeepsItsOwnBytes()
{
    RemoteListModel model;
    model.setListing(entriesOf({"-rw-r--r--   1 o g 1 Jan  1 10:00 caf\xc3\xa9", "-rw-r--r--   1 o g 2 Jan  1 10:00 caf\xe9"}));
    QCOMPARE(captions(model), QStringList({QStringLiteral("café"), QStringLiteral("café")}));
    QCOMPARE(model.rawName(0), QByteArray("caf\xc3\xa9"));
    QCOMPARE(model.rawName(1), QByteArray("caf\xe9"));
}

namespace {
QList<QByteArray> listingOf(int files)
{
    QList<QByteArray> lines;
    for (int i = 0; i < files; ++i)
        lines.append("-rw-r--r--   1 owner    group           5 Jan  2 10:00 datei" + QByteArray::number(i) + ".txt");
    return lines;
}

// Reads every cell the way a screen reader walks a table: by its children and by its cells.
int readAsAScreenReader(QAccessibleInterface *list)
{
    int read = 0;
    for (int i = 0; i < list->childCount(); ++i)
        if (QAccessibleInterface *child = list->child(i)) {
            child->text(QAccessible::Name);
            ++read;
        }
    if (QAccessibleTableInterface *table = list->tableInterface())
        for (int row = 0; row < table->rowCount(); ++row)
            for (int column = 0; column < table->columnCount(); ++column)
                if (QAccessibleInterface *cell = table->cellAt(row, column))
                    cell->text(QAccessible::Name);
    return read;
}
} // namespace

// While assistive technology reads the list, a shorter listing (or none) replaces a longer one:
// the accessible table learns of it and never asks for rows that are gone.
void TestRemoteListModel::screenReaderAfterAShorterListing()
{
    // As a screen reader's bridge does, every event's object is looked up and read at once.
    QAccessible::installUpdateHandler([](QAccessibleEvent *event) {
        if (QAccessibleInterface *object = event->accessibleInterface())
            object->text(QAccessible::Name);
    });
    QAccessible::setActive(true);
    QTest::failOnWarning(QRegularExpression(QStringLiteral(".*")));
    {
        RemoteListModel model;
        RemoteListView view(&model);
        view.resize(600, 300);
        view.show();
        QVERIFY(QTest::qWaitForWindowExposed(&view));
        QAccessibleInterface *list = QAccessible::queryAccessibleInterface(&view);
        QVERIFY(list && list->tableInterface());
        // The view lays its rows out when events run, as they do between two reads.
        const auto refill = [&](const std::function<void()> &change, int rows) {
            change();
            QCoreApplication::processEvents();
            QTRY_COMPARE(list->tableInterface()->rowCount(), rows);
            readAsAScreenReader(list);
        };
        refill([&] { model.setListing(entriesOf(listingOf(40))); }, 40);
        QVERIFY(readAsAScreenReader(list) > 40);
        // Read again straight after the change, before the view has laid anything out.
        model.setListing(entriesOf(listingOf(3)));
        readAsAScreenReader(list);
        refill([] {}, 3);
        refill([&] { model.clear(); }, 0);
        refill([&] { model.setListing(entriesOf(listingOf(10))); }, 10);
        refill([&] { model.setListing({}); }, 0);
        refill([&] { model.setListing(entriesOf(listingOf(12))); }, 12);
        refill([&] { model.sort(0, Qt::DescendingOrder); }, 12);
        refill([&] { model.setListing(entriesOf(listingOf(2))); }, 2);
        // The list keeps a selection across refills: the current row is announced.
        refill([&] { model.setListing(entriesOf(listingOf(30))); view.selectEntry(25); }, 30);
        refill([&] { model.setListing(entriesOf(listingOf(4))); view.selectEntry(3); }, 4);
        refill([&] { view.selectEntry(20); model.setListing(entriesOf(listingOf(30))); view.selectEntry(29); }, 30);
        refill([&] { model.setListing(entriesOf(listingOf(1))); view.selectEntry(0); }, 1);
    }
    QAccessible::setActive(false);
    QAccessible::installUpdateHandler(nullptr);
}

// In a wide window the name column reaches the list's right edge; the other columns keep their
// widths, and the name column's own width (the one stored) stays as set.
void TestRemoteListModel::nameColumnTakesTheRoom()
{
    RemoteListModel model;
    RemoteListView view(&model);
    const QList<int> widths{100, 40, 70, 50, 70, 22, 55};
    for (int column = 0; column < widths.size(); ++column)
        view.setColumnWidth(column, widths[column]);
    model.setListing(entriesOf(kListing));
    view.resize(1550, 1100);
    view.show();
    QVERIFY(QTest::qWaitForWindowExposed(&view));
    const int others = 40 + 70 + 50 + 70 + 22 + 55;
    QTRY_COMPARE(view.columnWidth(0), view.viewport()->width() - others);
    for (int column = 1; column < widths.size(); ++column)
        QCOMPARE(view.columnWidth(column), widths[column]);
    QCOMPARE(view.nameColumnWidth(), 100);

    // A column made wider takes its room from the name column, down to the name's own width.
    view.setColumnWidth(2, 170);
    QTRY_COMPARE(view.columnWidth(0), view.viewport()->width() - others - 100);
    QCOMPARE(view.nameColumnWidth(), 100);
    // Narrower than the columns need: the name column keeps its own width, the list scrolls.
    view.resize(300, 200);
    QTRY_COMPARE(view.columnWidth(0), 100);
    // The user's own width counts from then on.
    view.setColumnWidth(0, 180);
    QCOMPARE(view.nameColumnWidth(), 180);
    view.resize(1550, 1100);
    QTRY_COMPARE(view.columnWidth(0), view.viewport()->width() - others - 100);
    QCOMPARE(view.nameColumnWidth(), 180);
}

// The moc include below is needed because the Q_OBJECT class is declared in a .cpp file.
QTEST_MAIN(TestRemoteListModel)
#include "tst_remotelistmodel.moc"

void TestRemoteListModel::viewFitsRowsAndColumnsToTheText()
{
    RemoteListModel model;
    RemoteListView view(&model);
    view.resize(600, 300);
    view.show();
    QVERIFY(QTest::qWaitForWindowExposed(&view));
    const QByteArray longName = "ein-sehr-langer-Dateiname-der-weit-über-die-Spalte-hinausreicht.html";
    model.setListing(entriesOf({"-rw-r--r--   1 owner    group        2048 Dec 15 07:02 " + longName}));
    const QString caption = QString::fromUtf8(longName);
    QCOMPARE(view.caption(0), caption);

    // Each row is as high as a line of its text needs.
    const QModelIndex first = model.index(0, 0);
    QStyleOptionViewItem option;
    option.initFrom(&view);
    QTRY_VERIFY(view.visualRect(first).height() > 0);
    QVERIFY(view.visualRect(first).height() >= view.fontMetrics().height());
    // Fitting a column to its contents still measures every caption in full.
    view.setColumnWidth(0, 40);
    view.resizeColumnToContents(0);
    QVERIFY(view.columnWidth(0) >= view.fontMetrics().horizontalAdvance(caption));
    // A new listing leaves the header's captions and widths alone.
    const int width = view.columnWidth(0);
    model.setListing(entriesOf(kListing));
    QCOMPARE(view.columnWidth(0), width);
    QCOMPARE(view.header()->count(), 7);
    QCOMPARE(view.model()->headerData(2, Qt::Horizontal).toString(), QStringLiteral("Datum"));
}
