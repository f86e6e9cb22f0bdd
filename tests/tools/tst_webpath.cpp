/*
 * Pins down two functions that work purely on path text, each by a table of rows. ParentPath()
 * gives what stands before the last "/". WebPathFor() looks for the parent of the remote path in
 * the local text, cuts the local text there and appends the whole remote path; without a parent,
 * or when it does not occur, nothing is cut.
 */
#include "tools/webpath.h"

#include <QtTest>

class TestWebPath : public QObject
{
    Q_OBJECT
private slots:
    void parentPath_data();
    void parentPath();
    void webPath_data();
    void webPath();
};

void TestWebPath::parentPath_data()
{
    QTest::addColumn<QString>("path");
    QTest::addColumn<QString>("parent");
    QTest::newRow("two levels") << "/htdocs/images" << "/htdocs";
    QTest::newRow("three levels") << "/htdocs/images/icons" << "/htdocs/images";
    // The only separator is the first character, so nothing stands before it; the result is empty,
    // not "/".
    QTest::newRow("one level") << "/htdocs" << "";
    QTest::newRow("root") << "/" << "";
    QTest::newRow("empty") << "" << "";
    QTest::newRow("relative name") << "htdocs" << "";
    QTest::newRow("relative path") << "htdocs/images" << "htdocs";
    QTest::newRow("trailing separator") << "/htdocs/" << "/htdocs";
    QTest::newRow("backslash is no separator here") << "/a\\b" << "";
}

void TestWebPath::parentPath()
{
    QFETCH(QString, path);
    QFETCH(QString, parent);
    QCOMPARE(ParentPath(path), parent);
}

void TestWebPath::webPath_data()
{
    QTest::addColumn<QString>("local");
    QTest::addColumn<QString>("remote");
    QTest::addColumn<QString>("result");
    // The parent "/htdocs" is found after "/web/site", so that part is kept and "/htdocs/images"
    // follows it.
    QTest::newRow("parent found") << "/web/site/htdocs" << "/htdocs/images" << "/web/site/htdocs/images";
    QTest::newRow("deeper parent found") << "/web/site/htdocs/images" << "/htdocs/images/icons"
                                         << "/web/site/htdocs/images/icons";
    // "/htdocs" has an empty parent, so there is nothing to search for and the remote path goes
    // after the full local text.
    QTest::newRow("one level is appended") << "/web/site" << "/htdocs" << "/web/site/htdocs";
    QTest::newRow("remote root") << "/web/site" << "/" << "/web/site/";
    QTest::newRow("parent not in local text") << "/other" << "/htdocs/images" << "/other/htdocs/images";
    QTest::newRow("parent twice: cut at the first") << "/a/htdocs/b/htdocs" << "/htdocs/x" << "/a/htdocs/x";
    QTest::newRow("case differs: not found") << "/web/site/HTDOCS" << "/htdocs/images"
                                             << "/web/site/HTDOCS/htdocs/images";
    QTest::newRow("shortened label hides the parent") << "/.../images" << "/htdocs/images"
                                                      << "/.../images/htdocs/images";
    // The texts are joined as they are: no separator is added here, and none is dropped in the
    // local root row below.
    QTest::newRow("relative remote name") << "/web/site" << "htdocs" << "/web/sitehtdocs";
    QTest::newRow("empty remote text") << "/web/site" << "" << "/web/site";
    QTest::newRow("local root") << "/" << "/htdocs/images" << "//htdocs/images";
    // The search compares characters, not path components: "/htdocs" also matches the start of
    // "/htdocs2", and the rest, "2/site", is cut off with it.
    QTest::newRow("parent inside a longer name") << "/web/htdocs2/site" << "/htdocs/images" << "/web/htdocs/images";
}

void TestWebPath::webPath()
{
    QFETCH(QString, local);
    QFETCH(QString, remote);
    QFETCH(QString, result);
    QCOMPARE(WebPathFor(local, remote), result);
}

QTEST_MAIN(TestWebPath)
#include "tst_webpath.moc"
