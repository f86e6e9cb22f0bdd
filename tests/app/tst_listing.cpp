// Reading LIST and MLSD lines, the remote list's captions and columns of them, and telling
// directory captions from file ones.
#include "tests/fixtures/listinglines.h"
#include "app/remotelisting.h"
#include "app/remotelistmodel.h"
#include "platform/ftp/ftpclient.h"
#include "platform/ftp/listing.h"

#include <QCollator>
#include <QLocale>
#include <QTest>

#include <algorithm>
#include <ctime>

// Table-driven checks of the listing code. QtTest runs a slot once per row of the slot with the
// same name plus _data, so the QFETCH names and types must match the addColumn calls there, and a
// row's << values must follow the column order. The slots readListLine and readMachineLine share
// their names with the free functions they test, so the bodies call those with a leading ::. Two
// slots change process-wide state, the default locale and TZ, and put it back before comparing
// results.
class TestListing : public QObject
{
    Q_OBJECT

private slots:
    void parseListLine_data();
    void parseListLine();
    void rawNameKeepsTheServersBytes_data();
    void rawNameKeepsTheServersBytes();
    void listingLineText_data();
    void listingLineText();
    void splitDirMarker_data();
    void splitDirMarker();
    void plainName_data();
    void plainName();
    void directoriesSortFirst_data();
    void directoriesSortFirst();
    void readListLine_data();
    void readListLine();
    void readMachineLine_data();
    void readMachineLine();
};

// The expected columns come from the blank-separated fields 0 to 8 of the line: Size is field 4,
// Datum is fields 6, 5 and 7 joined without blanks, and the last four are fields 3, 2, 1 and 0. So
// "4096 Mar 7 14:05" gives "4096" and "7Mar14:05", and the group stands under User, the owner
// under root. In this layout a first character d puts the caption in brackets; Windows lines have
// rules of their own.
void TestListing::parseListLine_data()
{
    QTest::addColumn<QByteArray>("line");
    QTest::addColumn<QString>("caption");
    QTest::addColumn<QStringList>("columns"); // Size, Datum, User, root, x, Rechte

    QTest::newRow("directory")
        << QByteArray("drwxr-xr-x 2 owner group 4096 Mar 7 14:05 my docs") << "[my docs]"
        << QStringList{"4096", "7Mar14:05", "group", "owner", "2", "drwxr-xr-x"};
    QTest::newRow("file")
        << QByteArray("-rw-r--r--   1 web  www   1234 Dec 24  2023 index.html") << "index.html"
        << QStringList{"1234", "24Dec2023", "www", "web", "1", "-rw-r--r--"};
    // With two fields in the line, the last one stands in for the seven that are missing: size,
    // group, owner and link count are each "5", and day, month and time joined make "555".
    QTest::newRow("total line")
        << QByteArray("total 5") << "5" << QStringList{"5", "555", "5", "5", "5", "total"};
    QTest::newRow("link to a directory is a file entry")
        << QByteArray("lrwxrwxrwx 1 o g 4 Mar 7 14:05 up -> ../dir") << "up -> ../dir"
        << QStringList{"4", "7Mar14:05", "g", "o", "1", "lrwxrwxrwx"};
    QTest::newRow("leading blanks of a name go")
        << QByteArray("-rw-r--r-- 1 o g 5 Mar 7 14:05    lead") << "lead"
        << QStringList{"5", "7Mar14:05", "g", "o", "1", "-rw-r--r--"};
    // One word fills all nine fields, and since it starts with d it is taken for a directory
    // although it holds no permissions.
    QTest::newRow("only the first character decides")
        << QByteArray("dummy") << "[dummy]" << QStringList{"dummy", "dummydummydummy", "dummy", "dummy", "dummy", "dummy"};
    // A line that begins with a date and a time is read by the Windows layout instead: the date
    // column holds both with one blank between them, the size stays empty for <DIR>, and owner,
    // group, count and rights have no source and are empty.
    QTest::newRow("windows directory keeps the blanks of its name")
        << QByteArray("03-07-24  02:05PM       <DIR>          my docs") << "[my docs]"
        << QStringList{"", "03-07-24 02:05PM", "", "", "", ""};
    QTest::newRow("windows file keeps the blanks of its name")
        << QByteArray("03-07-24  02:05PM                 1234 my report.txt") << "my report.txt"
        << QStringList{"1234", "03-07-24 02:05PM", "", "", "", ""};
    QTest::newRow("windows file of one word")
        << QByteArray("03-07-24  11:59am                    0 report.txt") << "report.txt"
        << QStringList{"0", "03-07-24 11:59am", "", "", "", ""};
    QTest::newRow("windows 4-digit year and 24-hour time")
        << QByteArray("2024-03-07  14:05       <DIR>          x") << "[x]"
        << QStringList{"", "2024-03-07 14:05", "", "", "", ""};
    QTest::newRow("windows 4-digit year at the end")
        << QByteArray("03-07-2024  02:05PM       <DIR>          x y") << "[x y]"
        << QStringList{"", "03-07-2024 02:05PM", "", "", "", ""};
    // The Windows layout needs a name after <DIR>. Without one the line is cut into fields: 0 is
    // the date, 1 the time, and "<DIR>" repeats as fields 2 to 8, which gives the tripled date
    // column.
    QTest::newRow("a windows line without a name goes by the field rules")
        << QByteArray("03-07-24  02:05PM       <DIR>") << "<DIR>"
        << QStringList{"<DIR>", "<DIR><DIR><DIR>", "<DIR>", "<DIR>", "02:05PM", "03-07-24"};
    QTest::newRow("another layout goes by the field rules")
        << QByteArray("Mar 07 2024 docs") << "docs"
        << QStringList{"docs", "docsdocsdocs", "docs", "2024", "07", "Mar"};
    QTest::newRow("empty line") << QByteArray("") << "" << QStringList{"", "", "", "", "", ""};
}

void TestListing::parseListLine()
{
    QFETCH(QByteArray, line);
    QFETCH(QString, caption);
    QFETCH(QStringList, columns);
    const RemoteListEntry entry = ListRow(::readListLine(line));
    QCOMPARE(entry.caption, caption);
    QCOMPARE(entry.columns, columns);
}

// The caption is decoded text, with brackets for a directory. rawName must stay the bytes as sent,
// without brackets, because decoded text no longer tells which bytes the server used for a letter.
void TestListing::rawNameKeepsTheServersBytes_data()
{
    QTest::addColumn<QByteArray>("line");
    QTest::addColumn<QString>("caption");
    QTest::addColumn<QByteArray>("rawName");

    // The literal is split after \xbc because a hex escape takes in every hex digit that follows,
    // and b and e are hex digits. "\xe4rger" needs no split, as r is not one.
    QTest::newRow("utf-8") << QByteArray("-rw-r--r-- 1 o g 5 Mar 7 14:05 \xc3\xbc" "ber uns.txt")
                           << QString::fromUtf8("über uns.txt") << QByteArray("\xc3\xbc" "ber uns.txt");
    // A lone 0xe4 before r is not valid UTF-8, so the name is read as Latin-1 and shows as ä,
    // while rawName keeps the single byte.
    QTest::newRow("latin-1") << QByteArray("drwxr-xr-x 1 o g 5 Mar 7 14:05 \xe4rger")
                             << QString::fromLatin1("[\xe4rger]") << QByteArray("\xe4rger");
    QTest::newRow("windows utf-8")
        << QByteArray("03-07-24  02:05PM                   12 Gr\xc3\xbc\xc3\x9f" "e \xc3\x84.txt")
        << QString::fromUtf8("Grüße Ä.txt") << QByteArray("Gr\xc3\xbc\xc3\x9f" "e \xc3\x84.txt");
    QTest::newRow("windows latin-1 directory")
        << QByteArray("03-07-24  02:05PM       <DIR>          \xe4rger alt")
        << QString::fromLatin1("[\xe4rger alt]") << QByteArray("\xe4rger alt");
}

void TestListing::rawNameKeepsTheServersBytes()
{
    QFETCH(QByteArray, line);
    QFETCH(QString, caption);
    QFETCH(QByteArray, rawName);
    const RemoteListEntry entry = ListRow(::readListLine(line));
    QCOMPARE(entry.caption, caption);
    QCOMPARE(entry.rawName, rawName);
    // The remote list's entries, which the commands take their names from, agree.
    RemoteListModel model;
    model.setListing(entriesOf({line}));
    QCOMPARE(model.caption(0), caption);
    QCOMPARE(model.rawName(0), rawName);
}

void TestListing::listingLineText_data()
{
    QTest::addColumn<QByteArray>("line");
    QTest::newRow("ascii") << QByteArray("-rw-r--r-- 1 o g 5 Mar 7 14:05 a b");
    QTest::newRow("utf-8") << QByteArray("-rw-r--r-- 1 o g 5 Mar 7 14:05 \xc3\xa4");
    QTest::newRow("latin-1") << QByteArray("-rw-r--r-- 1 o g 5 Mar 7 14:05 \xe4");
    QTest::newRow("empty") << QByteArray();
}

// Rows supply no expected text: for ASCII, UTF-8, Latin-1 and empty input alike, ListingLineText
// must give for the whole line what remoteNameToText gives.
void TestListing::listingLineText()
{
    QFETCH(QByteArray, line);
    QCOMPARE(ListingLineText(line), remoteNameToText(line));
}

void TestListing::splitDirMarker_data()
{
    QTest::addColumn<QString>("caption");
    QTest::addColumn<bool>("isDir");
    QTest::addColumn<QString>("name");

    QTest::newRow("directory") << "[docs]" << true << "docs";
    // Only the opening bracket is tested, then the first and last characters go: "[docs" loses its
    // s and gives "doc".
    QTest::newRow("last character dropped whatever it is") << "[docs" << true << "doc";
    QTest::newRow("closing bracket alone is a file") << "docs]" << false << "docs]";
    QTest::newRow("file") << "index.html" << false << "index.html";
    // First and last character are the same one here, so the cut must leave an empty name.
    QTest::newRow("only the bracket") << "[" << true << "";
    QTest::newRow("empty brackets") << "[]" << true << "";
    QTest::newRow("parent") << "[..]" << true << "..";
    QTest::newRow("empty caption") << "" << false << "";
}

void TestListing::splitDirMarker()
{
    QFETCH(QString, caption);
    QFETCH(bool, isDir);
    QFETCH(QString, name);
    const RemoteCaption split = SplitDirMarker(caption);
    QCOMPARE(split.isDir, isDir);
    QCOMPARE(split.name, name);
}

// A plain name is a single path component: not empty, not "." or "..", and free of both
// separators, so that joining it to a directory stays inside that directory. "...x" passes, since
// the two dot names are refused only as whole names.
void TestListing::plainName_data()
{
    QTest::addColumn<QString>("name");
    QTest::addColumn<bool>("plain");

    QTest::newRow("name") << "index.html" << true;
    QTest::newRow("blank inside") << "grosse datei.bin" << true;
    QTest::newRow("dots inside") << "...x" << true;
    QTest::newRow("empty") << "" << false;
    QTest::newRow("dot") << "." << false;
    QTest::newRow("dot dot") << ".." << false;
    QTest::newRow("slash") << "../etc/passwd" << false;
    QTest::newRow("backslash") << "a\\b" << false;
}

void TestListing::plainName()
{
    QFETCH(QString, name);
    QFETCH(bool, plain);
    QCOMPARE(IsPlainName(name), plain);
}

void TestListing::directoriesSortFirst_data()
{
    QTest::addColumn<QString>("locale");
    QTest::addColumn<bool>("ignorePunctuation");
    QTest::addColumn<QStringList>("sorted");

    // In C "[" comes after the capitals; ICU puts "_" before it, or skips both where it ignores
    // punctuation. Directories come first all the same, the files in the locale's order.
    QTest::newRow("C") << "C" << false
                       << QStringList{"[Bilder]", "[empty]", "10.txt", "Grüße Ä.txt", "_x", "a.txt"};
    QTest::newRow("de_DE") << "de_DE" << false
                           << QStringList{"[Bilder]", "[empty]", "_x", "10.txt", "a.txt", "Grüße Ä.txt"};
    QTest::newRow("en_US") << "en_US" << false
                           << QStringList{"[Bilder]", "[empty]", "_x", "10.txt", "a.txt", "Grüße Ä.txt"};
    QTest::newRow("de_DE ignoring punctuation")
        << "de_DE" << true << QStringList{"[Bilder]", "[empty]", "10.txt", "a.txt", "Grüße Ä.txt", "_x"};
    QTest::newRow("en_US ignoring punctuation")
        << "en_US" << true << QStringList{"[Bilder]", "[empty]", "10.txt", "a.txt", "Grüße Ä.txt", "_x"};
}

// Sorts the same six captions three ways: with an explicit collator, through the model, and with
// the CompareCaptions call that takes no collator. The last two depend on the default locale, so
// they run while it is switched to the row's.
void TestListing::directoriesSortFirst()
{
    QFETCH(QString, locale);
    QFETCH(bool, ignorePunctuation);
    QFETCH(QStringList, sorted);

    QCollator collator{QLocale(locale)};
    collator.setCaseSensitivity(Qt::CaseSensitive);
    collator.setIgnorePunctuation(ignorePunctuation);
    const QStringList unsorted{"Grüße Ä.txt", "a.txt", "[empty]", "_x", "10.txt", "[Bilder]"};
    QStringList captions = unsorted;
    std::sort(captions.begin(), captions.end(), [&collator](const QString &a, const QString &b) {
        return CompareCaptions(a, b, collator) < 0;
    });
    QCOMPARE(captions, sorted);

    if (ignorePunctuation)
        return; // the list itself follows the user's locale as it is
    // The list's own order: a listing sorted as one batch, and entries compared one by one.
    const QLocale previous;
    QLocale::setDefault(QLocale(locale));
    QList<QByteArray> lines;
    for (const QString &caption : unsorted) {
        const RemoteCaption entry = SplitDirMarker(caption);
        // Turns the caption back into a LIST line: the leading d carries what the bracket said,
        // and entry.name is already without brackets. "[empty]" becomes "drwxr-xr-x 2 o g 4096 Mar
        // 7 14:05 empty".
        lines.append((entry.isDir ? "drwxr-xr-x 2 o g 4096 Mar 7 14:05 " : "-rw-r--r-- 1 o g 5 Mar 7 14:05 ")
                      + entry.name.toUtf8());
    }
    RemoteListModel model;
    model.setListing(entriesOf(lines));
    QStringList listed;
    for (int row = 0; row < model.rowCount(); ++row)
        listed.append(model.caption(row));
    QStringList compared = unsorted;
    std::sort(compared.begin(), compared.end(),
              [](const QString &a, const QString &b) { return CompareCaptions(a, b) < 0; });
    // Restored ahead of the comparisons, since a failing QCOMPARE returns at once and would leave
    // the locale changed for later tests.
    QLocale::setDefault(previous);
    QCOMPARE(listed, sorted);
    QCOMPARE(compared, sorted);
}

// addColumn and QFETCH carry values in a QVariant, so Kind has to be known as a meta-type. The
// macro belongs at namespace scope, before the first use.
Q_DECLARE_METATYPE(RemoteEntry::Kind)

void TestListing::readListLine_data()
{
    // A size of -1 stands for one that is missing or cannot be used; an empty target means that
    // the line told none.
    QTest::addColumn<QByteArray>("line");
    QTest::addColumn<RemoteEntry::Kind>("kind");
    QTest::addColumn<QByteArray>("name");
    QTest::addColumn<QByteArray>("target");
    QTest::addColumn<qint64>("size");

    using T = RemoteEntry::Kind;
    const QByteArray none;
    QTest::newRow("unix directory") << QByteArray("drwxr-xr-x 2 owner group 4096 Mar 7 14:05 my docs")
                                    << T::Directory << QByteArray("my docs") << none << qint64(4096);
    QTest::newRow("unix file") << QByteArray("-rw-r--r--   1 web  www   1234 Dec 24  2023 index.html") << T::File
                               << QByteArray("index.html") << none << qint64(1234);
    QTest::newRow("unix link: name and target")
        << QByteArray("lrwxrwxrwx 1 o g 4 Mar 7 14:05 up -> ../dir") << T::Link << QByteArray("up")
        << QByteArray("../dir") << qint64(4);
    QTest::newRow("unix link: the first arrow parts them")
        << QByteArray("lrwxrwxrwx 1 o g 4 Mar 7 14:05 a b -> c -> d") << T::Link << QByteArray("a b")
        << QByteArray("c -> d") << qint64(4);
    QTest::newRow("unix link without a target")
        << QByteArray("lrwxrwxrwx 1 o g 4 Mar 7 14:05 up") << T::Link << QByteArray("up") << none << qint64(4);
    QTest::newRow("total line names no entry") << QByteArray("total 5") << T::NoEntry << QByteArray("5") << none
                                               << qint64(5);
    QTest::newRow("total without a number") << QByteArray("total five") << T::Other << QByteArray("five") << none
                                            << qint64(-1);
    // A device has "1, 3" in place of a size, one field more than a file. Field 4 is "1,", which
    // is no number, and the shift leaves "14:05 null" as field 8, the name.
    QTest::newRow("device") << QByteArray("crw-rw-rw- 1 root root 1, 3 Mar 7 14:05 null") << T::Other
                            << QByteArray("14:05 null") << none << qint64(-1);
    QTest::newRow("size that is no number") << QByteArray("-rw-r--r-- 1 o g big Mar 7 14:05 x") << T::File
                                            << QByteArray("x") << none << qint64(-1);
    // The value is above 9223372036854775807, the largest qint64, and must give -1, not a wrapped
    // or cut-off number.
    QTest::newRow("size beyond 64 bits")
        << QByteArray("-rw-r--r-- 1 o g 99999999999999999999 Mar 7 14:05 x") << T::File << QByteArray("x") << none
        << qint64(-1);
    QTest::newRow("negative size") << QByteArray("-rw-r--r-- 1 o g -5 Mar 7 14:05 x") << T::File << QByteArray("x")
                                   << none << qint64(-1);
    QTest::newRow("name bytes as sent") << QByteArray("-rw-r--r-- 1 o g 5 Mar 7 14:05 \xe4rger") << T::File
                                        << QByteArray("\xe4rger") << none << qint64(5);
    QTest::newRow("windows directory") << QByteArray("03-07-24  02:05PM       <DIR>          my docs")
                                       << T::Directory << QByteArray("my docs") << none << qint64(-1);
    QTest::newRow("windows file") << QByteArray("2024-03-07  14:05                 1234 my report.txt") << T::File
                                  << QByteArray("my report.txt") << none << qint64(1234);
    QTest::newRow("windows line without a name is no windows line")
        << QByteArray("03-07-24  02:05PM       <DIR>") << T::Other << QByteArray("<DIR>") << none << qint64(-1);
    QTest::newRow("empty line names no entry") << QByteArray() << T::NoEntry << QByteArray() << none << qint64(-1);
    QTest::newRow("blank line names no entry") << QByteArray("   ") << T::NoEntry << QByteArray() << none
                                               << qint64(-1);
}

void TestListing::readListLine()
{
    QFETCH(QByteArray, line);
    QFETCH(RemoteEntry::Kind, kind);
    QFETCH(QByteArray, name);
    QFETCH(QByteArray, target);
    QFETCH(qint64, size);
    const RemoteEntry entry = ::readListLine(line);
    QCOMPARE(entry.kind, kind);
    QCOMPARE(entry.name, name);
    QCOMPARE(entry.linkTarget, target);
    QCOMPARE(entry.size, size);
    QCOMPARE(entry.line, line);
    // A LIST line tells no exact time.
    QVERIFY(!entry.modified.isValid());
    QCOMPARE(entry.precision, RemoteEntry::TimePrecision::None);
    // The cheap form agrees, a link's name with its target as the line writes it; the list
    // shows the name so too.
    const ListedName listed = listedName(line);
    // listedName is expected to report Other where the full parse says NoEntry, so "total 5" and a
    // blank line count as Other there.
    QCOMPARE(listed.kind, kind == RemoteEntry::Kind::NoEntry ? RemoteEntry::Kind::Other : kind);
    QCOMPARE(listed.name.toByteArray(), ListedBytes(entry));
}

// An MLSD line is facts, one blank, then the name. The facts are name=value pairs ended by
// semicolons; what follows the first blank is the name as it stands, so inner and trailing blanks
// belong to it.
void TestListing::readMachineLine_data()
{
    QTest::addColumn<QByteArray>("line");
    QTest::addColumn<RemoteEntry::Kind>("type");
    QTest::addColumn<QByteArray>("name");
    QTest::addColumn<qint64>("size");
    QTest::addColumn<QDateTime>("modified");

    using T = RemoteEntry::Kind;
    const QDateTime none;
    const QDateTime stamp(QDate(2024, 1, 2), QTime(3, 4, 5), Qt::UTC);
    QTest::newRow("file") << QByteArray("type=file;size=12;modify=20240102030405; name with  blanks")
                          << T::File << QByteArray("name with  blanks") << qint64(12) << stamp;
    // The .123 is dropped, as stamp has no milliseconds, and a fact that is not needed, such as
    // UNIX.mode, is passed over.
    QTest::newRow("names and types without regard to case, fractions of a second")
        << QByteArray("Type=DIR;Modify=20240102030405.123;UNIX.mode=0755; docs") << T::Directory
        << QByteArray("docs") << qint64(-1) << stamp;
    QTest::newRow("the directory itself names no entry") << QByteArray("type=cdir;modify=20240102030405; .") << T::NoEntry
                                          << QByteArray(".") << qint64(-1) << stamp;
    // The value itself holds an equals sign, so a fact must be split at the first one: the type is
    // "OS.unix=slink:/srv/target".
    QTest::newRow("link") << QByteArray("type=OS.unix=slink:/srv/target; l") << T::Link << QByteArray("l")
                          << qint64(-1) << none;
    QTest::newRow("no type") << QByteArray("size=5; what") << T::Other << QByteArray("what") << qint64(5)
                             << none;
    QTest::newRow("a fact named twice counts as its last")
        << QByteArray("type=file;size=1;type=dir;size=2; twice") << T::Directory << QByteArray("twice")
        << qint64(2) << none;
    QTest::newRow("size that is no number") << QByteArray("type=file;size=12k; a") << T::File
                                            << QByteArray("a") << qint64(-1) << none;
    QTest::newRow("short time") << QByteArray("type=file;modify=2024; a") << T::File << QByteArray("a")
                                << qint64(-1) << none;
    QTest::newRow("no such day") << QByteArray("type=file;modify=20240230000000; a") << T::File
                                 << QByteArray("a") << qint64(-1) << none;
    // In Berlin the clocks went from 02:00 to 03:00 that night, so 02:30 exists in UTC but not as
    // local time there.
    QTest::newRow("an hour that local clocks skip is kept")
        << QByteArray("type=file;modify=20240331023000; a") << T::File << QByteArray("a") << qint64(-1)
        << QDateTime(QDate(2024, 3, 31), QTime(2, 30), Qt::UTC);
    QTest::newRow("no facts") << QByteArray(" name") << T::Other << QByteArray("name") << qint64(-1) << none;
    QTest::newRow("name bytes as sent") << QByteArray("type=file; \xe4 x ") << T::File
                                        << QByteArray("\xe4 x ") << qint64(-1) << none;
    QTest::newRow("the parent names no entry") << QByteArray("Type=PDir; ..") << T::NoEntry << QByteArray("..")
                                               << qint64(-1) << none;
    // With no blank there is no place where the facts end, so none is read: the type stays Other
    // and the size -1 although both are written.
    QTest::newRow("no blank: the line stands for the name")
        << QByteArray("type=file;size=1;") << T::Other << QByteArray("type=file;size=1;") << qint64(-1) << none;
    QTest::newRow("empty line") << QByteArray() << T::NoEntry << QByteArray() << qint64(-1) << none;
    QTest::newRow("blank line") << QByteArray("  ") << T::NoEntry << QByteArray() << qint64(-1) << none;
}

void TestListing::readMachineLine()
{
    QFETCH(QByteArray, line);
    QFETCH(RemoteEntry::Kind, type);
    QFETCH(QByteArray, name);
    QFETCH(qint64, size);
    QFETCH(QDateTime, modified);

    // In a zone whose clocks skip an hour in spring, so that a time read as local time first
    // would show.
    const bool zoneSet = qEnvironmentVariableIsSet("TZ");
    // zoneSet is kept beside the value because qgetenv gives an empty array both for an unset TZ
    // and for an empty one, and the two are restored differently.
    const QByteArray zone = qgetenv("TZ");
    qputenv("TZ", "Europe/Berlin");
    tzset();
    const RemoteEntry entry = ::readMachineLine(line);
    if (zoneSet)
        qputenv("TZ", zone);
    else
        qunsetenv("TZ");
    tzset();
    QCOMPARE(entry.kind, type);
    QCOMPARE(entry.name, name);
    QCOMPARE(entry.size, size);
    QCOMPARE(entry.line, line);
    QCOMPARE(entry.modified, modified);
    // MLSD tells its times to the second.
    QCOMPARE(entry.exactTime(), modified.isValid());
    // QDateTime compares moments, so an equal time in another zone would pass above; this holds
    // the result to UTC itself.
    if (modified.isValid())
        QCOMPARE(entry.modified.timeSpec(), Qt::UTC);
}

// No application object is made: these tests use the parsers, collators and the model, but no
// widgets and no event loop.
QTEST_APPLESS_MAIN(TestListing)
#include "tst_listing.moc"
