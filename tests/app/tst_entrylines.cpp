// The line of one SFTP entry made from its attributes, in the form the server's listings have
// shown: OpenSSH's "ls -l" lines with its owners, groups and time zone, the client's own lines
// for a server that sends none, and nothing where the form cannot tell.

#include "session/entrylines.h"
#include "platform/ftp/listing.h"

#include <QDateTime>
#include <QtTest>

namespace {

// One entry of a made-up server listing. The attributes come from attrs(), which knows neither
// name nor line, so both stand beside them here until lineOf() puts the three together with
// named().
struct Listed
{
    QByteArray name;
    QByteArray line; // empty: the server sent none
    RemoteEntry attrs;
};

// Seconds since the epoch for an ISO time without a zone. Such text is parsed as local time;
// setTimeSpec then keeps the clock fields and relabels them as UTC. Without that step the expected
// lines would shift with the zone of the machine running the test.
qint64 utc(const char *iso)
{
    QDateTime time = QDateTime::fromString(QString::fromLatin1(iso), Qt::ISODate);
    time.setTimeSpec(Qt::UTC);
    return time.toSecsSinceEpoch();
}

// An entry as the SFTP client gives it: its attributes, the numbers of owner and group.
RemoteEntry attrs(quint32 mode, quint32 uid, quint32 gid, quint64 size, qint64 mtime)
{
    RemoteEntry a;
    // The mask leaves the file type bits: 0100644 gives 0100000, a file, and 0040755 gives
    // 0040000, a directory. A mode of another type would count as a file here.
    a.kind = (mode & 0170000) == 0040000 ? RemoteEntry::Kind::Directory : RemoteEntry::Kind::File;
    a.mode = mode;
    // Owner and group are digits, such as "1001"; a name like "quarnpw" can reach an expected line
    // only through the listed lines.
    a.owner = QByteArray::number(uid);
    a.group = QByteArray::number(gid);
    a.size = qint64(size);
    a.modified = QDateTime::fromSecsSinceEpoch(mtime, Qt::UTC);
    a.precision = RemoteEntry::TimePrecision::Second;
    return a;
}

// Works on its own copy, so one set of attributes can serve several entries. Left out, `line`
// stays empty, which stands for a server that sent none.
RemoteEntry named(RemoteEntry entry, const QByteArray &name, const QByteArray &line = QByteArray())
{
    entry.name = name;
    entry.line = line;
    return entry;
}

// Type bits, to be joined with the permissions: file | 0644 is 0100644.
constexpr quint32 file = 0100000;
constexpr quint32 dir = 0040000;

} // namespace

// Lets a whole listing travel through QVariant as a test column. It has to stand outside the
// unnamed namespace and before the first addColumn or QFETCH that uses the type.
Q_DECLARE_METATYPE(QList<Listed>)

class TestEntryLines : public QObject
{
    Q_OBJECT
private slots:
    void lineOf_data();
    void lineOf();
    void entryLine();
};

// Each row gives a listing to learn from, the name and attributes of a new entry, the client's
// clock, and the line wanted. An empty `expected` means that no line may be made.
void TestEntryLines::lineOf_data()
{
    QTest::addColumn<QList<Listed>>("listed");
    QTest::addColumn<QByteArray>("name");
    QTest::addColumn<RemoteEntry>("entry");
    QTest::addColumn<qint64>("now");
    QTest::addColumn<QByteArray>("expected");

    const qint64 t = utc("2026-12-18T03:45:10");
    // Teaches 1001 as quarnpw and 0 as root. The first line shows the clock time of t itself,
    // hence UTC; the second shows a year instead of a time and so tells nothing about the zone.
    const QList<Listed> plain{
        {"a.txt", "-rw-r--r--    1 quarnpw  quarnpw        12 Dec 18 03:45 a.txt", attrs(file | 0644, 1001, 1001, 12, t)},
        {"alt", "drwxr-xr-x    2 root     root         4096 Jan  5  2020 alt", attrs(dir | 0755, 0, 0, 4096, utc("2020-01-05T10:00:00"))},
    };
    QTest::newRow("UTC") << plain << QByteArray("b.txt") << attrs(file | 0644, 1001, 1001, 2048, t + 60) << t + 61
                         << QByteArray("-rw-r--r--    1 quarnpw  quarnpw      2048 Dec 18 03:46 b.txt");
    // Two blanks follow the time in the expected line: the separator and the one the name begins
    // with.
    QTest::newRow("a name with blanks, the owner of another entry")
        << plain << QByteArray(" zwei  Blanks ") << attrs(file | 0600, 0, 0, 0, t + 5) << t + 5
        << QByteArray("-rw-------    1 root     root            0 Dec 18 03:45  zwei  Blanks ");
    QTest::newRow("the file's time ahead of the client's clock")
        << plain << QByteArray("b") << attrs(file | 0644, 1001, 1001, 1, t + 30) << t
        << QByteArray("-rw-r--r--    1 quarnpw  quarnpw         1 Dec 18 03:45 b");

    // 03:45:10 UTC is 09:15 at +05:30; 01:30 UTC on New Year's Day is 22:30 the day before at -03:00.
    QTest::newRow("half an hour east")
        << QList<Listed>{{"a", "-rw-r--r--    1 u        g               3 Dec 18 09:15 a", attrs(file | 0644, 7, 8, 3, t)}}
        << QByteArray("b") << attrs(file | 0644, 7, 8, 4, t + 1800) << t + 1800
        << QByteArray("-rw-r--r--    1 u        g               4 Dec 18 09:45 b");
    // At -03:00 this is 22:30:59 on 31 December. The new entry, 1740 seconds later, falls on
    // 22:59:59, still in the old year there though UTC is already in the new one.
    const qint64 newYear = utc("2027-01-01T01:30:59");
    QTest::newRow("west, over the turn of the year")
        << QList<Listed>{{"a", "-rw-r--r--    1 u        g               3 Dec 31 22:30 a", attrs(file | 0644, 7, 8, 3, newYear)}}
        << QByteArray("b") << attrs(file | 0644, 7, 8, 4, newYear + 1740) << newYear + 1800
        << QByteArray("-rw-r--r--    1 u        g               4 Dec 31 22:59 b");
    // "alt" is shown two hours ahead of its UTC time and "neu" one hour ahead, so the expected
    // 04:45 can come only from "neu".
    QTest::newRow("the newest entry's zone counts")
        << QList<Listed>{{"alt", "-rw-r--r--    1 u        g               3 Dec 16 05:45 alt", attrs(file | 0644, 7, 8, 3, t - 2 * 86400)},
                         {"neu", "-rw-r--r--    1 u        g               3 Dec 18 04:45 neu", attrs(file | 0644, 7, 8, 3, t)}}
        << QByteArray("b") << attrs(file | 0644, 7, 8, 4, t) << t
        << QByteArray("-rw-r--r--    1 u        g               4 Dec 18 04:45 b");

    // Past the entries checked in full, the newest one still tells the zone.
    QList<Listed> many;
    for (int i = 0; i < 100; ++i) {
        const QByteArray name = "alt" + QByteArray::number(i);
        many.append({name, "-rw-r--r--    1 u        g               3 Jan  5  2020 " + name,
                     attrs(file | 0644, 7, 8, 3, utc("2020-01-05T10:00:00") + i)});
    }
    // Placed among the old entries, not at either end. It is the one line here with a clock time,
    // an hour ahead of UTC, so 03:46 becomes 04:46.
    many.insert(80, {"neu", "-rw-r--r--    1 u        g               3 Dec 18 04:45 neu", attrs(file | 0644, 7, 8, 3, t)});
    QTest::newRow("a long listing") << many << QByteArray("b") << attrs(file | 0644, 7, 8, 4, t + 60) << t + 60
                                    << QByteArray("-rw-r--r--    1 u        g               4 Dec 18 04:46 b");

    // Set-user-id without the owner's execute bit shows as a capital S. The 12-character owner and
    // the 12-digit size overrun their columns of 8 and are written whole, pushing the rest to the
    // right.
    QTest::newRow("set-id bits, long names, a large file")
        << QList<Listed>{{"prog", "-rwsr-sr-t    3 webmaster-de www-data      100 Dec 18 03:45 prog",
                          attrs(file | 07755, 33, 34, 100, t)}}
        << QByteArray("gross.iso") << attrs(file | 04640, 33, 34, 123456789012, t) << t
        << QByteArray("-rwSr-----    1 webmaster-de www-data 123456789012 Dec 18 03:45 gross.iso");

    // Kept without a name because it is used twice: lineOf() names it "b" for the question, and
    // the expected line does the same for clientLine().
    const RemoteEntry noName = attrs(file | 0644, 1001, 1001, 5, t);
    QTest::newRow("a server without long names: the client's own line")
        << QList<Listed>{{"a", "", attrs(file | 0644, 1001, 1001, 3, t)}} << QByteArray("b") << noName << t
        << clientLine(named(noName, "b"));

    // Nothing made where the form cannot tell the line.
    QTest::newRow("nothing listed") << QList<Listed>{} << QByteArray("b") << attrs(file | 0644, 1001, 1001, 1, t)
                                    << t << QByteArray();
    // The group 1001 is known and the owner 1002 is not; one missing name is enough to give no
    // line.
    QTest::newRow("an owner not listed") << plain << QByteArray("b") << attrs(file | 0644, 1002, 1001, 1, t) << t
                                         << QByteArray();
    QTest::newRow("a directory") << plain << QByteArray("b") << attrs(dir | 0755, 1001, 1001, 4096, t) << t
                                 << QByteArray();
    QTest::newRow("two hours after the zone was learnt")
        << plain << QByteArray("b") << attrs(file | 0644, 1001, 1001, 1, t + 7200) << t + 7200 << QByteArray();
    // This entry names root but shows a year, so the zone stays unknown.
    QTest::newRow("only an old entry listed")
        << QList<Listed>{plain[1]} << QByteArray("b") << attrs(file | 0644, 0, 0, 1, t) << t << QByteArray();
    // The same values as in `plain`, but with single blanks where the known form pads its columns.
    QTest::newRow("another server's form")
        << QList<Listed>{{"a", "-rw-r--r-- 1 quarnpw quarnpw 12 Dec 18 03:45 a", attrs(file | 0644, 1001, 1001, 12, t)}}
        << QByteArray("b") << attrs(file | 0644, 1001, 1001, 1, t) << t << QByteArray();
    QTest::newRow("month names of another language")
        << QList<Listed>{{"a", "-rw-r--r--    1 quarnpw  quarnpw        12 Dez 18 03:45 a", attrs(file | 0644, 1001, 1001, 12, t)}}
        << QByteArray("b") << attrs(file | 0644, 1001, 1001, 1, t) << t << QByteArray();
    // The line is 44 hours ahead of the entry's UTC time, more than a zone offset can explain.
    QTest::newRow("a date its time has in no zone")
        << QList<Listed>{{"a", "-rw-r--r--    1 quarnpw  quarnpw        12 Dec 19 23:45 a", attrs(file | 0644, 1001, 1001, 12, t)}}
        << QByteArray("b") << attrs(file | 0644, 1001, 1001, 1, t) << t << QByteArray();
    QTest::newRow("one id listed with two names")
        << QList<Listed>{plain[0], {"c", "-rw-r--r--    1 other    quarnpw        12 Dec 18 03:45 c", attrs(file | 0644, 1001, 1001, 12, t)}}
        << QByteArray("b") << attrs(file | 0644, 1001, 1001, 1, t) << t << QByteArray();
    QTest::newRow("lines with and without long names")
        << QList<Listed>{plain[0], {"c", "", attrs(file | 0644, 1001, 1001, 12, t)}} << QByteArray("b")
        << attrs(file | 0644, 1001, 1001, 1, t) << t << QByteArray();
}

// Learns the row's listing, asks for the new entry's line, then clears the form and asks again.
void TestEntryLines::lineOf()
{
    QFETCH(QList<Listed>, listed);
    QFETCH(QByteArray, name);
    QFETCH(RemoteEntry, entry);
    QFETCH(qint64, now);
    QFETCH(QByteArray, expected);

    EntryLineForm form;
    RemoteListing listing;
    for (const Listed &line : std::as_const(listed))
        listing.append(named(line.attrs, line.name, line.line));
    form.learn(listing);
    // Checked only where a line is expected: without one, the form may have learnt nothing, or may
    // know the listing and still refuse this entry.
    if (!expected.isEmpty())
        QVERIFY(form.known());
    QCOMPARE(form.lineOf(named(entry, name), now), expected);
    form.clear();
    QVERIFY(!form.known());
    // After clear() the same question gets no line, even in the row that expected the client's own
    // form.
    QCOMPARE(form.lineOf(named(entry, name), now), QByteArray());
}

// What the list shows for an entry: the server's line where it sent one, the line of an entry
// that names no entry as it came (blank too), the client's own line for an entry without one;
// an FTP listing, whose entries tell no owners, teaches the form nothing.
void TestEntryLines::entryLine()
{
    const RemoteEntry listed = readListLine("-rw-r--r-- 1 o g 5 Mar 7 14:05 a.txt");
    // The single blanks survive, so the line is handed on and not rebuilt from the parsed fields.
    QCOMPARE(EntryLine(listed), QByteArray("-rw-r--r-- 1 o g 5 Mar 7 14:05 a.txt"));
    QCOMPARE(EntryLine(readListLine("")), QByteArray(""));
    QCOMPARE(EntryLine(readListLine("total 12")), QByteArray("total 12"));

    const RemoteEntry old = named(attrs(file | 0640, 1001, 1002, 12, utc("2020-01-05T10:00:00")), "alt.txt");
    QCOMPARE(EntryLine(old), clientLine(old));
    // This check and the next leave out the day between month and year, so they hold whichever day
    // is shown.
    QVERIFY2(clientLine(old).startsWith("-rw-r-----    1 1001     1002           12 Jan "), clientLine(old).constData());
    QVERIFY(clientLine(old).endsWith(" 2020 alt.txt"));
    RemoteEntry unknown;
    unknown.kind = RemoteEntry::Kind::Other;
    unknown.name = "x";
    // With just kind and name set, the line is still complete: no permission bits, zeros for
    // owner, group and size, and the first day of 1970.
    QCOMPARE(clientLine(unknown), QByteArray("----------    1 0        0               0 Jan  1  1970 x"));

    EntryLineForm form;
    form.learn({listed, readListLine("total 12")});
    QVERIFY(!form.known());
}

// Runs on a QCoreApplication, so the test needs no display.
QTEST_GUILESS_MAIN(TestEntryLines)
#include "tst_entrylines.moc"
