// The remote list's model: rows, columns, order, in-place rename, sorting.
#include "app/remotelistmodel.h"
#include "app/remotelistview.h"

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

// QtTest runs each private slot as a test, with initTestCase first and columnsOfALine once per row
// of its _data slot. Each test builds its own model, so only the default locale is shared.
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
};

void TestRemoteListModel::initTestCase()
{
    // The sizes are still expected as plain digits, 2048 and not the German 2.048.
    QLocale::setDefault(QLocale(QLocale::German, QLocale::Germany));
}

void TestRemoteListModel::rowsAndColumns()
{
    RemoteListModel model;
    // Attached before the first listing so that its reset is counted; the count accumulates, hence
    // 2 after clear().
    QSignalSpy resets(&model, &QAbstractItemModel::modelReset);
    model.setListing(kListing);
    QCOMPARE(resets.size(), 1);
    // Directories first, then the files, each in the user's collation.
    QCOMPARE(captions(model), QStringList({"[css]", "[img]", "a b.txt", "index.html", "Zeta.txt"}));
    QCOMPARE(model.columnCount(), 7);
    QStringList headers;
    for (int column = 0; column < model.columnCount(); ++column)
        headers.append(model.headerData(column, Qt::Horizontal).toString());
    QCOMPARE(headers, QStringList({"Name", "Size", "Datum", "User", "root", "x", "Rechte"}));
    // The raw name carries no brackets or other decoration, and rows are counted after sorting.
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
    model.setListing({line});
    QStringList texts;
    for (int column = 0; column < model.columnCount(); ++column)
        texts.append(model.data(model.index(0, column)).toString());
    QCOMPARE(texts, shown);
}

void TestRemoteListModel::renameInPlace()
{
    RemoteListModel model;
    model.setListing(kListing);
    // A persistent index follows its entry when rows move, here from row 2 to row 4.
    QPersistentModelIndex renamed = model.index(2, 0); // "a b.txt"
    QSignalSpy moves(&model, &QAbstractItemModel::rowsMoved);
    QVERIFY(model.setData(renamed, QStringLiteral("zz.txt")));
    // The rename must be announced as a single row move; a model reset would invalidate the
    // persistent index.
    QCOMPARE(moves.size(), 1);
    QCOMPARE(captions(model), QStringList({"[css]", "[img]", "index.html", "Zeta.txt", "zz.txt"}));
    QCOMPARE(renamed.row(), 4);
    QCOMPARE(model.data(renamed).toString(), QStringLiteral("zz.txt"));
    // The listed bytes no longer name the entry shown; the others keep theirs.
    QVERIFY(model.rawName(4).isNull());
    // index.html was row 3 and slid up by one when the renamed entry left row 2.
    QCOMPARE(model.rawName(2), QByteArray("index.html"));
    // Only the caption can be edited.
    QVERIFY(!model.setData(model.index(0, 1), QStringLiteral("1")));
}

void TestRemoteListModel::sortByAColumn()
{
    RemoteListModel model;
    model.setListing(kListing);
    QPersistentModelIndex index = model.index(3, 0); // "index.html", 2048 bytes
    model.sort(1, Qt::DescendingOrder);
    // "5" leads a descending sort although 4096 is the larger number, which fits a comparison of
    // the sizes as text. Directories are not kept on top here either.
    QCOMPARE(model.data(model.index(0, 1)).toString(), QStringLiteral("5"));
    QCOMPARE(model.caption(index.row()), QStringLiteral("index.html"));
    // The order defaults to ascending, which brings back the initial arrangement, and the
    // persistent index returns to row 3.
    model.sort(0);
    QCOMPARE(captions(model), QStringList({"[css]", "[img]", "a b.txt", "index.html", "Zeta.txt"}));
    QCOMPARE(index.row(), 3);
}

// A UTF-8 name and a Latin-1 name that read alike are two entries, each with its own bytes.
void TestRemoteListModel::sameTextKeepsItsOwnBytes()
{
    RemoteListModel model;
    // The bytes c3 a9 are é in UTF-8, while a lone e9 is invalid there and has to be read as
    // Latin-1.
    model.setListing({"-rw-r--r--   1 o g 1 Jan  1 10:00 caf\xc3\xa9", "-rw-r--r--   1 o g 2 Jan  1 10:00 caf\xe9"});
    QCOMPARE(captions(model), QStringList({QStringLiteral("café"), QStringLiteral("café")}));
    QCOMPARE(model.rawName(0), QByteArray("caf\xc3\xa9"));
    QCOMPARE(model.rawName(1), QByteArray("caf\xe9"));
}

// The moc include below is needed because the Q_OBJECT class is declared in a .cpp file.
QTEST_MAIN(TestRemoteListModel)
#include "tst_remotelistmodel.moc"

void TestRemoteListModel::viewFitsRowsAndColumnsToTheText()
{
    RemoteListModel model;
    // Declared after the model, so the view is destroyed first.
    RemoteListView view(&model);
    view.resize(600, 300);
    view.show();
    QVERIFY(QTest::qWaitForWindowExposed(&view));
    const QByteArray longName = "ein-sehr-langer-Dateiname-der-weit-über-die-Spalte-hinausreicht.html";
    model.setListing({"-rw-r--r--   1 owner    group        2048 Dec 15 07:02 " + longName});
    const QString caption = QString::fromUtf8(longName);
    QCOMPARE(view.caption(0), caption);

    // Each row is as high as a line of its text needs.
    const QModelIndex first = model.index(0, 0);
    QStyleOptionViewItem option;
    option.initFrom(&view);
    // Layout may finish only after events are processed, so this polls instead of checking once.
    QTRY_VERIFY(view.visualRect(first).height() > 0);
    QVERIFY(view.visualRect(first).height() >= view.fontMetrics().height());
    // Fitting a column to its contents still measures every caption in full.
    view.setColumnWidth(0, 40);
    // Starting from 40 pixels, the column can reach the caption's width only if the text is really
    // measured.
    view.resizeColumnToContents(0);
    QVERIFY(view.columnWidth(0) >= view.fontMetrics().horizontalAdvance(caption));
    // A new listing leaves the header's captions and widths alone.
    const int width = view.columnWidth(0);
    // These captions are much shorter, so a column refitted on reset would shrink and fail the
    // comparison.
    model.setListing(kListing);
    QCOMPARE(view.columnWidth(0), width);
    QCOMPARE(view.header()->count(), 7);
    QCOMPARE(view.model()->headerData(2, Qt::Horizontal).toString(), QStringLiteral("Datum"));
}
