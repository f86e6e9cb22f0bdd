// Cutting a listing line into fields at runs of blanks, on text and on the server's bytes: the
// protocol-neutral part of reading a long listing line, linked without any protocol's client.
#include "platform/remote/listingline.h"

#include <QTest>

// Pins down how ListField cuts a line: fields 0 to 7 are single words parted by runs of blanks,
// field 8 is the whole rest, and a field past the last repeats the last one.
class TestListingLine : public QObject
{
    Q_OBJECT

private slots:
    void listField_data();
    void listField();
    void listFieldOnBytes();
};

using Fields = QStringList; // fields 0 to 8

void TestListingLine::listField_data()
{
    QTest::addColumn<QString>("line");
    QTest::addColumn<Fields>("fields");

    QTest::newRow("unix long form")
        << "drwxr-xr-x    2 owner    group        4096 Mar  7 14:05 my docs"
        << Fields{"drwxr-xr-x", "2", "owner", "group", "4096", "Mar", "7", "14:05", "my docs"};
    QTest::newRow("total line: the last field repeats")
        << "total 5" << Fields{"total", "5", "5", "5", "5", "5", "5", "5", "5"};
    // The leading blank ends an empty field 0, so the nine letters start at field 1 and the last
    // two, "h i", share field 8.
    QTest::newRow("leading blank: empty field 0, the rest shifted")
        << " a b c d e f g h i" << Fields{"", "a", "b", "c", "d", "e", "f", "g", "h i"};
    QTest::newRow("name keeps inner and trailing blanks, loses leading ones")
        << "-rw-r--r-- 1 o g 5 Mar 7 2024    two  words  "
        << Fields{"-rw-r--r--", "1", "o", "g", "5", "Mar", "7", "2024", "two  words  "};
    QTest::newRow("symbolic link: the whole rest")
        << "lrwxrwxrwx 1 o g 4 Mar 7 14:05 up -> ../dir"
        << Fields{"lrwxrwxrwx", "1", "o", "g", "4", "Mar", "7", "14:05", "up -> ../dir"};
    QTest::newRow("tab is no separator")
        << "a\tb c" << Fields{"a\tb", "c", "c", "c", "c", "c", "c", "c", "c"};
    // The trailing blank starts an empty third field, and it is this empty one that repeats, not
    // "b".
    QTest::newRow("line ending in a blank")
        << "a b " << Fields{"a", "b", "", "", "", "", "", "", ""};
    QTest::newRow("empty line") << "" << Fields{"", "", "", "", "", "", "", "", ""};
    QTest::newRow("only blanks") << "   " << Fields{"", "", "", "", "", "", "", "", ""};
    // Only four fields are found, so docs fills 3 to 8.
    QTest::newRow("another layout")
        << "03-07-24  02:05PM       <DIR>          docs"
        << Fields{"03-07-24", "02:05PM", "<DIR>", "docs", "docs", "docs", "docs", "docs", "docs"};
}

void TestListingLine::listField()
{
    QFETCH(QString, line);
    QFETCH(Fields, fields);
    // Runs to 8 inclusive, so a row must list nine values.
    for (int n = 0; n <= 8; ++n)
        QCOMPARE(ListField(line, n), fields.at(n));
}

void TestListingLine::listFieldOnBytes()
{
    // The two blanks before \xe4 go as a separator, the two inside the name stay, and the byte
    // that is not UTF-8 passes unchanged.
    const QByteArray line = "-rw-r--r-- 1 o g 5 Mar 7 2024  \xe4rger  alt";
    QCOMPARE(ListField(line, 0), QByteArray("-rw-r--r--"));
    QCOMPARE(ListField(line, 7), QByteArray("2024"));
    QCOMPARE(ListField(line, 8), QByteArray("\xe4rger  alt"));
}

QTEST_APPLESS_MAIN(TestListingLine)
#include "tst_listingline.moc"
