// The block list's patterns: "*" and "?" as wildcards, everything else as itself, the whole name,
// without regard to case.
#include "sync/blocklist.h"

#include <QtTest>

// Each row pairs a list of patterns with one name and the expected verdict; Qt Test runs matches()
// once per row, after matches_data() has filled the table. Every row builds its own BlockList, so
// none depends on another or on their order.
class TestBlockList : public QObject
{
    Q_OBJECT
private slots:
    void matches_data();
    void matches();
};

void TestBlockList::matches_data()
{
    // Names and types here must agree with the QFETCH calls in matches(), which look the columns
    // up at run time.
    QTest::addColumn<QStringList>("entries");
    QTest::addColumn<QString>("name");
    QTest::addColumn<bool>("blocked");

    QTest::newRow("name") << QStringList{"thumbs.db"} << "Thumbs.db" << true;
    QTest::newRow("star, other case") << QStringList{"*.BAK"} << "notes.bak" << true;
    QTest::newRow("star takes nothing too") << QStringList{"notes*"} << "notes" << true;
    QTest::newRow("the whole name") << QStringList{"*.bak"} << "notes.bak.txt" << false;
    QTest::newRow("question mark is one character") << QStringList{"a?c"} << "ABC" << true;
    QTest::newRow("question mark is not two") << QStringList{"a?c"} << "abbc" << false;
    QTest::newRow("question mark is not none") << QStringList{"a?c"} << "ac" << false;
    QTest::newRow("brackets stand for themselves") << QStringList{"[x]*"} << "[x]y" << true;
    QTest::newRow("dots and regex signs stand for themselves") << QStringList{"a.(b)+$"} << "a.(b)+$" << true;
    QTest::newRow("dot is no wildcard") << QStringList{"a.b"} << "axb" << false;
    QTest::newRow("any entry") << QStringList{"x", "*.tmp"} << "a.TMP" << true;
    // The name equals the first entry, so a literal comparison would block it; an entry of blanks
    // has to be ignored instead.
    QTest::newRow("blanks only block nothing") << QStringList{" ", ""} << " " << false;
    QTest::newRow("blanks around are part of the pattern") << QStringList{" a"} << "a" << false;
    QTest::newRow("umlauts without regard to case") << QStringList{QString::fromUtf8("*Ä*")}
                                                   << QString::fromUtf8("bär") << true;
    // QString holds each of these characters as two QChars; "?" takes the second one whole and "*"
    // the x.
    QTest::newRow("a character beyond 16 bits is one character")
        << QStringList{QString::fromUtf8("\xf0\x9f\x98\x80?*")}
        << QString::fromUtf8("\xf0\x9f\x98\x80\xf0\x9f\x98\x81x") << true;
    // A pattern of many stars on a short name: a regular expression gives up and blocks nothing.
    QTest::newRow("many stars") << QStringList{QString(23, u'*') + "[x]*"}
                                << QString::fromUtf8("[x]\x01\xaf\xbc**") << true;
    // No b ends the name, so the answer is false, but trying every split of 60 characters among 40
    // stars would practically never finish.
    QTest::newRow("many stars, no match") << QStringList{QString(40, u'*') + "b"} << QString(60, u'a') << false;
}

void TestBlockList::matches()
{
    QFETCH(QStringList, entries);
    QFETCH(QString, name);
    QFETCH(bool, blocked);
    QCOMPARE(BlockList(entries).matches(name), blocked);
}

QTEST_APPLESS_MAIN(TestBlockList)
#include "tst_blocklist.moc"
