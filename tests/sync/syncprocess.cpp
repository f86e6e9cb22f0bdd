// A synchronisation as "Abgleich" runs it, in a process of its own that a test may kill at any
// moment: compares the local root with the server's, plans, and runs the plan over its
// connections, with the sync record in the given program directory.
//
//   quarn_syncprocess publish|fetch PROGRAMDIR HOST PORT USER REMOTEROOT LOCALROOT CONNECTIONS
//
// The password comes as the first line on standard input. Each file that went over and is in the
// record (committed) gives a line "fertig N" on standard output, N counting from 1; the end of
// the run gives "ende", a failed comparison or file "fehler: why". Passive mode throughout.

#include "platform/settings/programdir.h"
#include "tests/sync/syncsteps.h"

#include <QCoreApplication>
#include <QFile>

#include <cstdio>

namespace {

void say(const QString &line)
{
    // Unbuffered: whoever reads it acts on each line at once.
    std::fputs(qPrintable(line + QLatin1Char('\n')), stdout);
    std::fflush(stdout);
}

} // namespace

int main(int argc, char *argv[])
{
    QCoreApplication app(argc, argv);
    const QStringList args = app.arguments();
    if (args.size() != 9 || (args.at(1) != QLatin1String("publish") && args.at(1) != QLatin1String("fetch"))) {
        std::fputs("usage: quarn_syncprocess publish|fetch PROGRAMDIR HOST PORT USER REMOTEROOT LOCALROOT CONNECTIONS\n",
                   stderr);
        return 2;
    }
    setProgramDirForTests(args.at(2));

    QFile input;
    if (!input.open(stdin, QIODevice::ReadOnly))
        return 2;
    SyncSetup setup;
    setup.direction = args.at(1) == QLatin1String("publish") ? SyncDirection::Publish : SyncDirection::Fetch;
    setup.connection.host = args.at(3);
    setup.connection.port = quint16(args.at(4).toUInt());
    setup.connection.user = args.at(5);
    setup.connection.password = QString::fromUtf8(input.readLine()).trimmed();
    setup.connection.passive = true;
    setup.remoteRoot = args.at(6).toUtf8();
    setup.localRoot = args.at(7);
    setup.logging = false;

    const Comparison comparison = compareTrees(setup);
    if (!comparison.error.isEmpty()) {
        say(QStringLiteral("fehler: ") + comparison.error);
        return 1;
    }
    setup.machineListing = comparison.machineListing;

    SyncRun run(setup, planOf(setup, comparison), args.at(8).toInt());
    int told = 0;
    // The run commits the record before it tells of the files it took in.
    QObject::connect(&run, &SyncRun::progressChanged, &run, [&run, &told] {
        while (told < run.filesDone())
            say(QStringLiteral("fertig %1").arg(++told));
    });
    QObject::connect(&run, &SyncRun::finished, &app, [&app, &run] {
        for (const QString &failure : run.failures())
            say(QStringLiteral("fehler: ") + failure);
        say(QStringLiteral("ende"));
        app.quit();
    });
    run.start();
    return app.exec();
}
