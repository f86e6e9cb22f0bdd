// The plan as a pure function of both trees and the sync record: each case gives both sides and
// the record before, and the rows the plan must have, in the manner of scenario tables.
//
// A side is a list of entries:
//   "a.html 100 @1000"  a file of 100 bytes, modified at second 1000 (a time of 0: not told)
//   "a.html 100 @1000 *" locally: its archive mark says it changed since its last upload
//   "img/"              a directory
//   "sub/ !why"         a directory that side could not read, and why
// A record entry:
//   "a.html L100 @1000 R100 @1500"  the local file as it was (size, time) and the server's
//   "img/"                          a directory
// An expected row: "action|path|reason|x" (ticked), "|o" (unticked), "|c" (a conflict, unticked).

#include "sync/plan.h"

#include <QTest>

namespace {

// Local files get an identity made of their size and time, so that the record's matches it
// exactly when both were written alike.
LocalIdentity identityOf(const QString &path, qint64 size, qint64 seconds)
{
    // The record's local half and the local tree's entry both come through here, so "a L100 @1000"
    // in a record equals "a 100 @1000" in the tree field by field. Changing either number breaks
    // the match: a local "a 100 @1200" against that record counts as edited, though its size is
    // the same.
    LocalIdentity identity;
    identity.device = 1;
    // The same path gives the same number throughout a run, so both sides of a case agree on the
    // inode. Setting the lowest bit keeps it from ever being 0.
    identity.inode = qHash(path) | 1;
    identity.size = size;
    identity.mtimeNs = seconds * 1000000000LL;
    return identity;
}

// A second of 0 or below becomes an invalid QDateTime, which is how a case says that the server
// told no time. UTC keeps the cases independent of the machine's time zone.
QDateTime timeOf(qint64 seconds)
{
    return seconds > 0 ? QDateTime::fromSecsSinceEpoch(seconds, Qt::UTC) : QDateTime();
}

// Builds one side from its lines. A file line needs at least three parts, since size and time are
// taken by position without a check; a directory line needs only its path. Parts are split at
// blanks, so a path in these cases cannot contain one.
Tree treeOf(const QStringList &entries, bool local)
{
    Tree tree;
    for (const QString &line : entries) {
        const QStringList parts = line.split(QLatin1Char(' '), Qt::SkipEmptyParts);
        QString path = parts.at(0);
        TreeEntry entry;
        if (path.endsWith(QLatin1Char('/'))) {
            // The slash only marks a directory and is not part of the key. "page/" on one side and
            // "page" on the other therefore meet under the same key, which the cases of a file
            // becoming a directory depend on.
            path.chop(1);
            entry.isDir = true;
            // The reason was split at its blanks along with the rest, so it is joined again and
            // the leading "!" dropped: "locked/ !lokal nicht lesbar: keine Berechtigung" yields
            // "lokal nicht lesbar: keine Berechtigung". Runs of several blanks would come back as
            // one.
            if (parts.size() > 1 && parts.at(1).startsWith(QLatin1Char('!')))
                entry.unreadable = parts.mid(1).join(QLatin1Char(' ')).mid(1);
        } else {
            entry.size = parts.at(1).toLongLong();
            const qint64 seconds = parts.at(2).mid(1).toLongLong();
            entry.modified = timeOf(seconds);
            // Identity and upload mark exist for the local side only. A "*" on a server line is
            // ignored, and server entries keep the default identity.
            if (local) {
                entry.identity = identityOf(path, entry.size, seconds);
                entry.changedSinceUpload = parts.size() > 3 && parts.at(3) == QLatin1String("*");
            }
        }
        entry.remotePath = path.toUtf8();
        tree.insert(path, entry);
    }
    return tree;
}

// Reads the record lines by position: "a L100 @1000 R100 @1500" splits into path, local size,
// local time, server size and server time. The first character of each number is cut off unread,
// so the order counts and not the letters. The moment of noting is left unset in these entries.
SyncHistory historyOf(const QStringList &entries, bool known)
{
    SyncHistory history;
    // Kept apart from the entries, because an unknown record and a known one that lacks a path
    // lead to different plans: without history dates or sizes decide, with it each side is held
    // against its own entry.
    history.known = known;
    for (const QString &line : entries) {
        const QStringList parts = line.split(QLatin1Char(' '), Qt::SkipEmptyParts);
        QString path = parts.at(0);
        RecordEntry entry;
        if (path.endsWith(QLatin1Char('/'))) {
            path.chop(1);
            entry.isDir = true;
        } else {
            const qint64 localSize = parts.at(1).mid(1).toLongLong();
            entry.local = identityOf(path, localSize, parts.at(2).mid(1).toLongLong());
            entry.remoteSize = parts.at(3).mid(1).toLongLong();
            entry.remoteModified = timeOf(parts.at(4).mid(1).toLongLong());
        }
        history.entries.insert(path, entry);
    }
    return history;
}

// Turns a row into the text the cases are written in. The action's wording comes from actionText,
// so a change to those German texts changes what the cases must expect.
QString rowText(const PlanRow &row)
{
    // Conflict is asked first, so a conflict row reads "c" whatever its tick says.
    const QString mark = row.conflict ? QStringLiteral("c") : row.checked ? QStringLiteral("x") : QStringLiteral("o");
    return QStringList{actionText(row.action), row.path, row.reason, mark}.join(QLatin1Char('|'));
}

} // namespace

class TestPlan : public QObject
{
    Q_OBJECT
private slots:
    // Qt Test pairs the slots by name: plan_data fills the table, then plan runs once for each row
    // of it. The same holds for serverTimeAfterTheRecord.
    void plan_data();
    void plan();
    void directoryRowHoldsItsContents();
    void agreedAfterComparison();
    void serverTimeAfterTheRecord_data();
    void serverTimeAfterTheRecord();
};

// The values of each row follow the order of the columns, and their types must match exactly.
// QFETCH in plan() finds the columns by name, so a renamed column has to be renamed there too.
void TestPlan::plan_data()
{
    QTest::addColumn<SyncDirection>("direction");
    QTest::addColumn<bool>("deleteExtra");
    QTest::addColumn<QStringList>("local");
    QTest::addColumn<QStringList>("remote");
    QTest::addColumn<bool>("recordKnown");
    QTest::addColumn<QStringList>("record");
    QTest::addColumn<QStringList>("rows");

    const auto Publish = SyncDirection::Publish;
    const auto Fetch = SyncDirection::Fetch;
    const auto Both = SyncDirection::Both;
    const QString unreadableServer = QStringLiteral("auf dem Server nicht lesbar: 226 Transfer done (but failed to open directory).");

    // What one side could not read is unknown: nothing in it is deleted, replaced or sent.
    QTest::newRow("fetch: unreadable server directory keeps the local files")
        << Fetch << true << QStringList{"sub/", "sub/x.txt 10 @1000", "sub/y.txt 20 @1000"}
        << QStringList{"sub/ !" + unreadableServer} << false << QStringList{}
        << QStringList{"nicht lesbar|sub|" + unreadableServer + "|o"};
    // Deleting extras is on and locked/l1.html has no local counterpart, which would otherwise
    // make it a deletion. Only the unticked notice for the directory may remain.
    QTest::newRow("publish: unreadable local directory keeps the server's files")
        << Publish << true << QStringList{"locked/ !lokal nicht lesbar: keine Berechtigung"}
        << QStringList{"locked/", "locked/l1.html 10 @1000"} << false << QStringList{}
        << QStringList{"nicht lesbar|locked|lokal nicht lesbar: keine Berechtigung|o"};
    // sub/new.html is new and marked as changed, yet gets no row, while top.html outside the
    // directory still goes up.
    QTest::newRow("publish: nothing goes into an unreadable server directory")
        << Publish << true << QStringList{"sub/", "sub/new.html 10 @1000 *", "top.html 5 @1000 *"}
        << QStringList{"sub/ !" + unreadableServer} << false << QStringList{}
        << QStringList{"hochladen|top.html|fehlt auf dem Server|x", "nicht lesbar|sub|" + unreadableServer + "|o"};
    // Normally old would be one row covering everything in it. The unreadable old/sub forces it
    // apart: old/a.html gets a row of its own, and old/more, which was read completely, stays a
    // single row that includes old/more/b.
    QTest::newRow("publish: a directory holding an unreadable one is not deleted as a whole")
        << Publish << true << QStringList{}
        << QStringList{"old/", "old/a.html 10 @1000", "old/sub/ !" + unreadableServer, "old/more/", "old/more/b 3 @1000"}
        << false << QStringList{}
        << QStringList{"auf dem Server löschen|old/a.html|fehlt lokal|x", "auf dem Server löschen|old/more|fehlt lokal|x",
                       "nicht lesbar|old/sub|" + unreadableServer + "|o"};
    // The record knows sub/x.txt on both sides and the server's tree no longer lists it, which
    // looks just like a deletion on the server. The unreadable parent has to take precedence.
    QTest::newRow("both: an unreadable server directory deletes nothing the record knows")
        << Both << true << QStringList{"sub/", "sub/x.txt 10 @1000"} << QStringList{"sub/ !" + unreadableServer} << true
        << QStringList{"sub/", "sub/x.txt L10 @1000 R10 @1500"}
        << QStringList{"nicht lesbar|sub|" + unreadableServer + "|o"};

    // Without history the side that would be overwritten wins where it is newer.
    QTest::newRow("publish without history: newer server file is a conflict")
        << Publish << false << QStringList{"a.html 100 @1000"} << QStringList{"a.html 120 @2000"} << false
        << QStringList{} << QStringList{"hochladen|a.html|ohne Verlauf, auf dem Server neuer|c"};
    QTest::newRow("publish without history: newer local file goes")
        << Publish << false << QStringList{"a.html 100 @3000"} << QStringList{"a.html 120 @2000"} << false
        << QStringList{} << QStringList{"hochladen|a.html|ohne Verlauf, lokal neuer|x"};
    // The upload mark does not outweigh the dates: the server's copy is from 2000, the local one
    // from 1000, so it stays a conflict.
    QTest::newRow("publish without history: a new file on both sides, the server's newer")
        << Publish << false << QStringList{"new.html 100 @1000 *"} << QStringList{"new.html 200 @2000"} << false
        << QStringList{} << QStringList{"hochladen|new.html|ohne Verlauf, auf dem Server neuer|c"};
    // With no server time there are no dates to compare, and 100 against 120 bytes is enough for a
    // ticked upload, as the direction is given. The same situation in both directions is a
    // conflict, as a later case shows.
    QTest::newRow("publish without history or times: size decides as always")
        << Publish << false << QStringList{"a.html 100 @1000"} << QStringList{"a.html 120 @0"} << false
        << QStringList{} << QStringList{"hochladen|a.html|Größe verschieden|x"};
    QTest::newRow("fetch without history: newer local file is a conflict")
        << Fetch << false << QStringList{"a.html 100 @3000"} << QStringList{"a.html 120 @2000"} << false
        << QStringList{} << QStringList{"herunterladen|a.html|ohne Verlauf, lokal neuer|c"};
    QTest::newRow("fetch without history: newer server file comes")
        << Fetch << false << QStringList{"a.html 100 @1000"} << QStringList{"a.html 120 @2000"} << false
        << QStringList{} << QStringList{"herunterladen|a.html|ohne Verlauf, auf dem Server neuer|x"};
    // The dates are those of the case before, where the newer server file came ticked. The mark
    // alone turns the row into a conflict.
    QTest::newRow("fetch without history: local work is never fetched over")
        << Fetch << false << QStringList{"a.html 100 @1000 *"} << QStringList{"a.html 120 @2000"} << false
        << QStringList{} << QStringList{"herunterladen|a.html|lokal geändert|c"};
    QTest::newRow("both without history: the dates decide")
        << Both << false << QStringList{"a 1 @3000", "b 1 @1000"} << QStringList{"a 2 @2000", "b 2 @2000"} << false
        << QStringList{}
        << QStringList{"hochladen|a|ohne Verlauf, lokal neuer|x", "herunterladen|b|ohne Verlauf, auf dem Server neuer|x"};
    // The sizes differ but nothing tells which copy is newer, and this direction prefers neither
    // side.
    QTest::newRow("both without history or times: a conflict")
        << Both << false << QStringList{"a 1 @1000"} << QStringList{"a 2 @0"} << false << QStringList{}
        << QStringList{"hochladen|a|ohne Verlauf, Größe verschieden|c"};

    // A same-size change on the server shows by its time against the record's.
    QTest::newRow("fetch: same-size server edit comes")
        << Fetch << false << QStringList{"a 100 @1000"} << QStringList{"a 100 @1800"} << true
        << QStringList{"a L100 @1000 R100 @1500"} << QStringList{"herunterladen|a|auf dem Server geändert|x"};
    // All sizes are 100, so only the times tell: the local file moved from 1000 to 1200, the
    // server's from 1500 to 1800.
    QTest::newRow("publish: local edit over a same-size server edit is a conflict")
        << Publish << false << QStringList{"a 100 @1200"} << QStringList{"a 100 @1800"} << true
        << QStringList{"a L100 @1000 R100 @1500"} << QStringList{"hochladen|a|beide geändert|c"};
    // The server's time is later than the local one, but each side is compared with its own half
    // of the record: 1000 with 1000 and 1500 with 1500. Hence no row at all.
    QTest::newRow("publish: unchanged on both sides since the record")
        << Publish << false << QStringList{"a 100 @1000"} << QStringList{"a 100 @1500"} << true
        << QStringList{"a L100 @1000 R100 @1500"} << QStringList{};

    // Deleted on the side that would be overwritten since the last sync.
    QTest::newRow("publish: deleted on the server since the record")
        << Publish << false << QStringList{"a 100 @1000", "b 5 @1000 *"} << QStringList{} << true
        << QStringList{"a L100 @1000 R100 @1500"}
        << QStringList{"hochladen|a|auf dem Server gelöscht|c", "hochladen|b|fehlt auf dem Server|x"};
    QTest::newRow("publish: deleted on the server, changed locally")
        << Publish << false << QStringList{"a 110 @1200"} << QStringList{} << true
        << QStringList{"a L100 @1000 R100 @1500"} << QStringList{"hochladen|a|auf dem Server gelöscht, lokal geändert|c"};
    QTest::newRow("fetch: deleted locally since the record")
        << Fetch << false << QStringList{} << QStringList{"a 100 @1500"} << true
        << QStringList{"a L100 @1000 R100 @1500"} << QStringList{"herunterladen|a|lokal gelöscht|c"};
    // The server's copy went from 100 bytes at 1500 to 120 at 1800, so the local deletion is not
    // carried over. The changed file is offered for download instead, unticked.
    QTest::newRow("both: deleted locally, changed on the server")
        << Both << false << QStringList{} << QStringList{"a 120 @1800"} << true
        << QStringList{"a L100 @1000 R100 @1500"} << QStringList{"herunterladen|a|lokal gelöscht, auf dem Server geändert|c"};
    QTest::newRow("both: deleted on the server, changed locally")
        << Both << false << QStringList{"a 120 @1800"} << QStringList{} << true
        << QStringList{"a L100 @1000 R100 @1500"} << QStringList{"hochladen|a|auf dem Server gelöscht, lokal geändert|c"};
    // Here the server's copy still matches the record, so the local deletion can be passed on,
    // ticked.
    QTest::newRow("both: deleted locally, unchanged on the server")
        << Both << true << QStringList{} << QStringList{"a 100 @1500"} << true
        << QStringList{"a L100 @1000 R100 @1500"} << QStringList{"auf dem Server löschen|a|lokal gelöscht|x"};

    // A file that became a directory, or the other way round.
    QTest::newRow("publish: a file became a directory")
        << Publish << false << QStringList{"page/", "page/a.html 10 @1000"} << QStringList{"page 50 @1500"} << true
        << QStringList{"page L50 @1000 R50 @1500"}
        << QStringList{"aus Datei wird Ordner|page|lokal ein Ordner|x", "hochladen|page/a.html|fehlt auf dem Server|x"};
    // The server's 60 bytes at 1800 no longer match the recorded 50 at 1500, so replacing the file
    // is a conflict. page/a.html can only go up once page is a directory, so its row is unticked
    // as well, without being a conflict itself.
    QTest::newRow("publish: a file became a directory, the server's file changed")
        << Publish << false << QStringList{"page/", "page/a.html 10 @1000"} << QStringList{"page 60 @1800"} << true
        << QStringList{"page L50 @1000 R50 @1500"}
        << QStringList{"aus Datei wird Ordner|page|lokal ein Ordner, auf dem Server geändert|c",
                       "hochladen|page/a.html|fehlt auf dem Server|o"};
    // The server's file is the same as in the ticked case above, but without a record nothing
    // shows that it is unchanged.
    QTest::newRow("publish: a file became a directory, no history")
        << Publish << false << QStringList{"page/", "page/a.html 10 @1000"} << QStringList{"page 50 @1500"} << false
        << QStringList{}
        << QStringList{"aus Datei wird Ordner|page|lokal ein Ordner, ohne Verlauf|c",
                       "hochladen|page/a.html|fehlt auf dem Server|o"};
    // Everything in the server's directory matches the record, so one ticked row replaces it.
    // page/x gets no deletion row of its own.
    QTest::newRow("publish: a directory became a file")
        << Publish << false << QStringList{"page 10 @2000"} << QStringList{"page/", "page/x 5 @1500"} << true
        << QStringList{"page/", "page/x L5 @1000 R5 @1500"}
        << QStringList{"aus Ordner wird Datei|page|lokal eine Datei|x"};
    // page/y is missing from the record, and replacing the directory would lose it. One unknown
    // file inside makes the whole row a conflict.
    QTest::newRow("publish: a directory became a file, the server's directory holds something new")
        << Publish << false << QStringList{"page 10 @2000"} << QStringList{"page/", "page/x 5 @1500", "page/y 1 @1900"}
        << true << QStringList{"page/", "page/x L5 @1000 R5 @1500"}
        << QStringList{"aus Ordner wird Datei|page|lokal eine Datei, auf dem Server geändert|c"};
    QTest::newRow("fetch: a local file, a server directory")
        << Fetch << false << QStringList{"page 50 @1000"} << QStringList{"page/", "page/a 1 @1000"} << true
        << QStringList{"page L50 @1000 R50 @1500"}
        << QStringList{"aus Datei wird Ordner|page|auf dem Server ein Ordner|x", "herunterladen|page/a|fehlt lokal|x"};
    // The same trees and record as the fetch before. The local file still matches its entry, so
    // only the server changed and its side wins without a conflict.
    QTest::newRow("both: the server's file became a directory")
        << Both << false << QStringList{"page 50 @1000"} << QStringList{"page/", "page/a 1 @1000"} << true
        << QStringList{"page L50 @1000 R50 @1500"}
        << QStringList{"aus Datei wird Ordner|page|auf dem Server ein Ordner|x", "herunterladen|page/a|fehlt lokal|x"};
}

void TestPlan::plan()
{
    QFETCH(SyncDirection, direction);
    QFETCH(bool, deleteExtra);
    QFETCH(QStringList, local);
    QFETCH(QStringList, remote);
    QFETCH(bool, recordKnown);
    QFETCH(QStringList, record);
    QFETCH(QStringList, rows);

    const Tree localTree = treeOf(local, true);
    const Tree remoteTree = treeOf(remote, false);
    // makePlan asks for the upload mark through a function, so the cases answer from the "*" in
    // their text and no real file is needed. The lambda holds the tree by reference, which must
    // outlive the call.
    const auto marked = [&localTree](const QString &path) { return localTree.value(path).changedSinceUpload; };
    QStringList planned;
    for (const PlanRow &row : makePlan(direction, localTree, remoteTree, deleteExtra, marked, historyOf(record, recordKnown)))
        planned.append(rowText(row));
    // Lists are compared in order, so the sequence of the rows is part of what each case fixes,
    // and a row too many or too few fails as well.
    QCOMPARE(planned, rows);
}

// A server directory missing locally becomes a single deletion row that carries a summary of what
// goes with it.
void TestPlan::directoryRowHoldsItsContents()
{
    const Tree local;
    const Tree remote = treeOf({"old/", "old/a 10 @1000", "old/in/", "old/in/b 20 @1000"}, false);
    // No function for the mark and no record are passed: the local tree is empty, so there is no
    // local file to ask about.
    const QList<PlanRow> rows = makePlan(SyncDirection::Publish, local, remote, true, {});
    QCOMPARE(rows.size(), 1);
    QCOMPARE(rows.at(0).path, QStringLiteral("old"));
    // The sum over all levels: 10 bytes of old/a and 20 of old/in/b.
    QCOMPARE(rows.at(0).size, 30);
    QCOMPARE(rows.at(0).contentFiles.size(), 2);
    // Only directories below the row's own path count, so old itself is not listed.
    QCOMPARE(rows.at(0).contentDirs.size(), 1);
    QCOMPARE(rows.at(0).contentDirs.at(0).first, QStringLiteral("old/in"));
}

// The comparison notes as agreed what both sides hold alike: same size and a local file that did
// not change since its last transfer; nothing a side could not read, nothing that differs.
void TestPlan::agreedAfterComparison()
{
    // Against the server's tree in the next line, b drops out by its mark, c by 10 against 11
    // bytes, and u because the local side could not read it. That leaves a, d and s.
    const Tree local = treeOf({"a 10 @1000", "b 10 @1000 *", "c 10 @1000", "d/", "u/ !nicht lesbar", "s 3 @1000"}, true);
    const Tree remote = treeOf({"a 10 @1500", "b 10 @1500", "c 11 @1500", "d/", "u/", "s 3 @0"}, false);
    const auto marked = [&local](const QString &path) { return local.value(path).changedSinceUpload; };
    // The moment of noting is handed in rather than read from the clock, so it can be compared
    // exactly below.
    const QDateTime now = timeOf(5000);
    const QHash<QString, RecordEntry> agreed = agreedEntries(local, remote, SyncHistory(), marked, now);
    // The count also proves that b, c and u are absent, which the checks by name do not show.
    QCOMPARE(agreed.size(), 3);
    QVERIFY(agreed.contains(QStringLiteral("a")));
    QVERIFY(agreed.contains(QStringLiteral("d")));
    QVERIFY(agreed.contains(QStringLiteral("s")));
    // The server's own time is kept, not the local 1000. Differing times between the sides do not
    // prevent agreement, because later comparisons hold each side against its own value.
    QCOMPARE(agreed.value(QStringLiteral("a")).remoteModified, timeOf(1500));
    QCOMPARE(agreed.value(QStringLiteral("a")).local, local.value(QStringLiteral("a")).identity);
    // A time the server did not tell stays invalid instead of being replaced by a guess. The
    // moment of noting is then what a later server time is measured against.
    QVERIFY(!agreed.value(QStringLiteral("s")).remoteModified.isValid());
    QCOMPARE(agreed.value(QStringLiteral("s")).notedAt, now);

    // Known alike already: nothing to write again.
    SyncHistory history = historyOf({"a L10 @1000 R10 @1500", "d/"}, true);
    QVERIFY(!agreedEntries(local, remote, history, marked, now).contains(QStringLiteral("a")));
}

// Where the record holds no server time, a time after the moment the path was noted is a change.
void TestPlan::serverTimeAfterTheRecord_data()
{
    QTest::addColumn<qint64>("serverTime");
    QTest::addColumn<bool>("changed");
    QTest::newRow("written long before it was noted") << qint64(1000) << false;
    QTest::newRow("written after it was noted") << qint64(6000) << true;
    // One second past the noting at 5000 is still no change, while 1000 seconds past it is. So
    // there is some leeway, whose exact limit these rows do not fix.
    QTest::newRow("sent in the moment it was noted") << qint64(5001) << false;
}

void TestPlan::serverTimeAfterTheRecord()
{
    QFETCH(qint64, serverTime);
    QFETCH(bool, changed);
    // The recorded server time is left invalid and both sizes are 10, so neither can decide. Only
    // the server's time against notedAt remains.
    RecordEntry recorded;
    recorded.remoteSize = 10;
    recorded.notedAt = timeOf(5000);
    TreeEntry remote;
    remote.size = 10;
    remote.modified = timeOf(serverTime);
    QCOMPARE(changedOnServer(recorded, remote), changed);
}

// Runs with a core application only, so the test needs no display. The moc include below is
// required because the Q_OBJECT class is declared in a .cpp file.
QTEST_GUILESS_MAIN(TestPlan)
#include "tst_plan.moc"
