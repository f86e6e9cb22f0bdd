// The synchronisation "Abgleich" against lftp's `mirror -R` on one local vsftpd, in the same run:
//
//   small    publishing 1,000 files of 2 KB in 20 directories to an empty server, against
//            `mirror -R --no-perms` and `mirror -R --no-perms --parallel=4`
//   fetch    fetching the tree of `small` from the server into an empty local directory by
//            "synchronisieren mit LW", against `mirror --no-perms` and `--parallel=4`
//   large    publishing 64 files of 8 MiB to an empty server, against `--parallel=4`
//   compare  comparing 10,000 unchanged files in 100 directories (the plan shown, nothing to do),
//            against `mirror -R --no-perms --only-newer`
//   changed  one changed file among those 10,000: plan and run together, against the same
//   wide     comparing 1,000 unchanged files in 100 directories (the plan shown, nothing to do),
//            against `mirror -R --no-perms --dry-run --ignore-time`; meant for --rtt 30, where
//            the listings' round trips are the time. Like Quarn without a sync record, lftp then
//            compares by size alone; without --ignore-time it asks MDTM of every file (vsftpd's
//            LIST tells only minutes), 1,000 round trips more
//   first    the plan of a first publish: 3,000 files in 30 directories against an empty
//            server, click to plan shown (goal 1.0 s), against `mirror -R --no-perms --dry-run`
//
// The window is shown as a user has it (run.sh starts an X server and the accessibility bus;
// without them it runs offscreen), connected in passive mode with "Protokoll" ticked. Quarn is
// driven as a user drives it: "syncron" is clicked, "Starten" as soon as the plan shows, and the
// time runs from the click on "syncron" to the summary (to the plan for `compare`). lftp's time
// is its whole process (start, connect, log in, job, quit).
//
//   bench_sync [--case small|fetch|large|compare|changed|wide|first|all] [--runs N] [--connections N] [--lftp on|off]
//              [--log on|off] [--files N] [--dirs N] [--rtt MS]
//
// --lftp off runs Quarn alone (to profile it); --log off unticks "Protokoll". --files and --dirs
// change the tree of `small` and `fetch`. --rtt puts the relay of the test fixtures between vsftpd and both
// clients, holding back each direction by half that time, as a server that far away.
// Every run checks the server's copy byte for byte against the local tree.

#include "app/Unit1.h"
#include "platform/files/fileattributes.h"
#include "platform/settings/inifile.h"
#include "platform/settings/programdir.h"
#include "platform/ui/dialogs.h"
#include "sync/syncdialog.h"
#include "sync/syncrecord.h"
#include "tests/fixtures/ftpservers.h"

#include <QApplication>
#include <QCheckBox>
#include <QCryptographicHash>
#include <QDeadlineTimer>
#include <QDir>
#include <QDirIterator>
#include <QElapsedTimer>
#include <QFile>
#include <QLabel>
#include <QLineEdit>
#include <QLoggingCategory>
#include <QMap>
#include <QProcess>
#include <QPushButton>
#include <QRandomGenerator>
#include <QSpinBox>
#include <QTemporaryDir>
#include <QTimer>

#include <sys/resource.h>

#include <algorithm>
#include <cstdio>
#include <functional>

namespace {

struct Options
{
    QStringList cases{QStringLiteral("small"), QStringLiteral("fetch"), QStringLiteral("large"), QStringLiteral("compare"),
                      QStringLiteral("changed"), QStringLiteral("wide"), QStringLiteral("first")};
    int runs = 3;
    int connections = 4;
    bool peer = true;   // --lftp off: Quarn alone, for profiling it
    bool log = true;    // --log off: "Protokoll" unticked
    int files = 1000;   // the tree of `small` and `fetch`
    int dirs = 20;
    double rtt = 0;     // round trip through the relay in ms; 0: none
};

[[noreturn]] void fail(const QString &text)
{
    std::fprintf(stderr, "bench_sync: %s\n", qPrintable(text));
    std::exit(1);
}

// `files` files of `size` bytes spread in turn over `dirs` directories below root.
void makeTree(const QString &root, int files, int dirs, qint64 size)
{
    QRandomGenerator random(7);
    QByteArray data(size, Qt::Uninitialized);
    for (int i = 0; i < files; ++i) {
        const QString dir = root + QStringLiteral("/dir%1").arg(i % dirs, 3, 10, QLatin1Char('0'));
        if (i < dirs && !QDir().mkpath(dir))
            fail(QStringLiteral("cannot make ") + dir);
        for (char &c : data)
            c = char('a' + random.bounded(26));
        QFile file(dir + QStringLiteral("/file%1.html").arg(i, 5, 10, QLatin1Char('0')));
        if (!file.open(QIODevice::WriteOnly) || file.write(data) != data.size())
            fail(QStringLiteral("cannot write ") + file.fileName());
    }
}

// Relative path and content hash of every file and directory below root.
QMap<QString, QByteArray> fingerprint(const QString &root)
{
    QMap<QString, QByteArray> result;
    QDirIterator it(root, QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden, QDirIterator::Subdirectories);
    while (it.hasNext()) {
        const QString path = it.next();
        QByteArray hash = "dir";
        if (!it.fileInfo().isDir()) {
            QFile file(path);
            if (!file.open(QIODevice::ReadOnly))
                fail(QStringLiteral("cannot read ") + path);
            QCryptographicHash sum(QCryptographicHash::Sha1);
            sum.addData(&file);
            hash = sum.result();
        }
        result.insert(QDir(root).relativeFilePath(path), hash);
    }
    return result;
}

// CPU seconds of this process so far, all its threads (the window's and the connections').
double cpuSeconds(int who = RUSAGE_SELF)
{
    rusage usage{};
    getrusage(who, &usage);
    return double(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) + double(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
}

double median(QList<double> values)
{
    std::sort(values.begin(), values.end());
    return values.isEmpty() ? 0 : values[values.size() / 2];
}

// Runs the window's events until `done` holds; fails after ten minutes.
void waitFor(const std::function<bool()> &done, const QString &what)
{
    const QDeadlineTimer limit(600000);
    // Sleeps until something happens (the timer only looks at the limit): a wait that polled
    // would take a core from the run it measures.
    QTimer tick;
    tick.start(100);
    while (!done()) {
        if (limit.hasExpired())
            fail(QStringLiteral("timed out waiting for ") + what);
        QCoreApplication::processEvents(QEventLoop::AllEvents | QEventLoop::WaitForMoreEvents);
    }
}

void runTool(const QString &program, const QStringList &arguments)
{
    QProcess process;
    process.setProcessChannelMode(QProcess::MergedChannels);
    process.start(program, arguments);
    if (!process.waitForFinished(600000) || process.exitStatus() != QProcess::NormalExit || process.exitCode() != 0)
        fail(QStringLiteral("%1 %2: %3").arg(program, arguments.join(u' '), QString::fromLocal8Bit(process.readAll())));
}

class Bench
{
public:
    Bench(const Options &options, VsftpdServer &server, const QString &work)
        : m_options(options), m_server(server), m_work(work)
    {
    }

    void run();

private:
    void connectForm();
    // Opens "Abgleich" by "syncron" (by "synchronisieren mit LW" when `fetch`) for the local
    // directory `local` and the remote directory `remote` below /files; starts the plan unless
    // `planOnly`; returns the seconds from the click to the summary (or to the plan).
    double quarn(const QString &local, const QString &remote, bool planOnly, bool fetch = false);
    double lftp(const QString &commands);
    void clearServer(const QString &name) { QDir(m_server.filesDir() + u'/' + name).removeRecursively(); }
    // An empty directory on the server that the FTP user may write into, and no sync record:
    // a record of the run before would say that the server deleted what that run sent, which is
    // a conflict, not a first publish.
    void emptyServerDir(const QString &name)
    {
        for (const QString &suffix : {QString(), QStringLiteral("-wal"), QStringLiteral("-shm")})
            QFile::remove(SyncRecord::defaultFile() + suffix);
        clearServer(name);
        QDir(m_server.filesDir()).mkdir(name);
        runTool(QStringLiteral("chown"), {QStringLiteral("ftp:ftp"), m_server.filesDir() + u'/' + name});
    }
    void checkCopy(const QString &source, const QString &remote, const char *who);
    void checkPeer(const QString &source, const QString &remote)
    {
        if (m_options.peer)
            checkCopy(source, remote, "lftp");
    }
    // Puts a copy of source on the server's disk as if uploaded, and gives every local file its
    // archive mark: both sides are in step.
    void seed(const QString &source, const QString &remote);

    void small();
    void fetch();
    void large();
    void compare(bool changed);
    void wide();
    void first();
    void report(const QString &title, const QStringList &rows);
    // The result of `small` or `fetch`: the medians against lftp serial and with --parallel=4.
    void reportTree(const char *name, const QList<double> &quarnTimes, const QList<double> &serialTimes,
                    const QList<double> &parallelTimes, const char *serialGoal, const char *parallelGoal);

    const Options &m_options;
    VsftpdServer &m_server;
    QString m_work;
    std::unique_ptr<TForm1> m_form;
    DialogAnswers m_answers;
    double m_planSeconds = 0; // of the last run of Quarn: from the click to the plan
    qsizetype m_planRows = 0; // of the last run of Quarn: the rows of its plan
    double m_cpuSeconds = 0;  // of the last run of Quarn: its CPU time, all threads
    double m_windowCpuSeconds = 0; // of the last run of Quarn: the CPU time of the window's thread
};

void Bench::connectForm()
{
    m_form = std::make_unique<TForm1>();
    m_form->show();
    m_form->Edit1->setText(m_server.host());
    m_form->Edit2->setText(m_server.user());
    m_form->Edit3->setText(m_server.password());
    m_form->CheckBox2->setChecked(true); // passive
    if (m_form->CheckBox3->isChecked() != m_options.log)
        m_form->CheckBox3->click();
    ConnectionSettings settings;
    settings.host = m_server.host();
    settings.port = m_server.port();
    settings.user = m_server.user();
    settings.password = m_server.password();
    settings.passive = true;
    m_form->ConnectSession(settings);
    m_form->SetCommandsState(true);
}

double Bench::quarn(const QString &local, const QString &remote, bool planOnly, bool fetch)
{
    TForm1 &form = *m_form;
    form.ChangeRemoteDir(m_server.remoteFilesDir() + u'/' + remote);
    form.ChangeLocalDir(local);
    QElapsedTimer clock;
    const double cpuBefore = cpuSeconds();
    const double windowBefore = cpuSeconds(RUSAGE_THREAD);
    // The comparison opens as many connections as the run will use.
    IniFile::settings().writeInteger(QStringLiteral("ABGLEICH"), QStringLiteral("VERBINDUNGEN"), m_options.connections);
    clock.start();
    if (fetch)
        form.synchronisierenmitLW1->trigger(); // the remote list's context menu
    else
        form.Button12->click();
    const QList<SyncDialog *> dialogs = form.findChildren<SyncDialog *>();
    if (dialogs.size() != 1)
        fail(QStringLiteral("no \"Abgleich\" opened"));
    SyncDialog *dialog = dialogs.first();
    dialog->connectionsBox->setValue(m_options.connections);
    bool compared = false, finished = false;
    QObject::connect(dialog, &SyncDialog::compared, dialog, [&] { compared = true; });
    QObject::connect(dialog, &SyncDialog::finished, dialog, [&] { finished = true; });
    waitFor([&] { return compared; }, QStringLiteral("the plan"));
    m_planSeconds = clock.nsecsElapsed() / 1e9;
    m_planRows = dialog->planModel->rows().size();
    if (dialog->summaryLabel->text().startsWith(QLatin1String("Vergleich fehlgeschlagen")))
        fail(dialog->summaryLabel->text());
    if (!planOnly) {
        if (!dialog->startButton->isEnabled())
            fail(QStringLiteral("nothing to start: ") + dialog->summaryLabel->text());
        dialog->startButton->click();
        waitFor([&] { return finished; }, QStringLiteral("the summary"));
    }
    const double seconds = clock.nsecsElapsed() / 1e9;
    m_cpuSeconds = cpuSeconds() - cpuBefore;
    m_windowCpuSeconds = cpuSeconds(RUSAGE_THREAD) - windowBefore;
    const QString summary = dialog->summaryLabel->text();
    if (!planOnly && (!summary.startsWith(QLatin1String("Fertig")) || !summary.endsWith(QLatin1String(" 0 fehlgeschlagen."))))
        fail(QStringLiteral("Quarn: ") + summary);
    dialog->cancelButton->click();
    waitFor([&] { return form.findChildren<SyncDialog *>().isEmpty(); }, QStringLiteral("the dialog to close"));
    if (!m_answers.errors().isEmpty())
        fail(QStringLiteral("Quarn: ") + m_answers.errors().join(u"; "));
    return seconds;
}

double Bench::lftp(const QString &commands)
{
    if (!m_options.peer)
        return 1;
    QProcess process;
    process.setProcessChannelMode(QProcess::MergedChannels);
    QElapsedTimer clock;
    clock.start();
    process.start(QStringLiteral("lftp"),
                  {QStringLiteral("-u"), m_server.user() + u',' + m_server.password(), QStringLiteral("-p"),
                   QString::number(m_server.port()), QStringLiteral("-e"),
                   QStringLiteral("set ftp:passive-mode true; set cmd:fail-exit true; set net:max-retries 1; ") + commands
                       + QStringLiteral("; quit"),
                   m_server.host()});
    if (!process.waitForFinished(600000) || process.exitStatus() != QProcess::NormalExit || process.exitCode() != 0)
        fail(QStringLiteral("lftp %1: %2").arg(commands, QString::fromLocal8Bit(process.readAll())));
    return clock.nsecsElapsed() / 1e9;
}

void Bench::checkCopy(const QString &source, const QString &remote, const char *who)
{
    if (fingerprint(m_server.filesDir() + u'/' + remote) != fingerprint(source))
        fail(QStringLiteral("%1's copy differs from the source").arg(QLatin1String(who)));
}

void Bench::seed(const QString &source, const QString &remote)
{
    const QString target = m_server.filesDir() + u'/' + remote;
    clearServer(remote);
    runTool(QStringLiteral("cp"), {QStringLiteral("-r"), source, target});
    runTool(QStringLiteral("chown"), {QStringLiteral("-R"), QStringLiteral("ftp:ftp"), target});
    QDirIterator it(source, QDir::Files, QDirIterator::Subdirectories);
    while (it.hasNext()) {
        if (!clearArchiveFlag(it.next()))
            fail(QStringLiteral("cannot mark ") + it.filePath());
    }
}

void Bench::small()
{
    const QString source = m_work + QStringLiteral("/small");
    makeTree(source, m_options.files, m_options.dirs, 2048);
    const QString serial = QStringLiteral("lftp"), parallel = QStringLiteral("lftp --parallel=4");
    QList<double> quarnTimes, serialTimes, parallelTimes;
    for (int run = 0; run < m_options.runs; ++run) {
        emptyServerDir(QStringLiteral("q"));
        quarnTimes.append(quarn(source, QStringLiteral("q"), false));
        checkCopy(source, QStringLiteral("q"), "Quarn");
        clearServer(QStringLiteral("l"));
        serialTimes.append(lftp(QStringLiteral("mirror -R --no-perms %1 /files/l").arg(source)));
        checkPeer(source, QStringLiteral("l"));
        clearServer(QStringLiteral("l"));
        parallelTimes.append(lftp(QStringLiteral("mirror -R --no-perms --parallel=4 %1 /files/l").arg(source)));
        checkPeer(source, QStringLiteral("l"));
        std::printf("small run %d: quarn %.3f s (plan %.3f s, cpu %.3f s, window %.3f s), lftp %.3f s, lftp --parallel=4 %.3f s\n", run + 1, quarnTimes.last(), m_planSeconds, m_cpuSeconds, m_windowCpuSeconds,
                    serialTimes.last(), parallelTimes.last());
        std::fflush(stdout);
    }
    clearServer(QStringLiteral("q"));
    clearServer(QStringLiteral("l"));
    reportTree("small", quarnTimes, serialTimes, parallelTimes, " (goal 0.5x)", " (goal 1.0x)");
    QDir(source).removeRecursively();
}

void Bench::fetch()
{
    const QString source = m_work + QStringLiteral("/fetch");
    makeTree(source, m_options.files, m_options.dirs, 2048);
    seed(source, QStringLiteral("q"));
    const QString target = m_work + QStringLiteral("/fetched");
    // A new local directory each time: the sync record of the one before would tell Quarn that
    // its files were deleted here.
    const auto emptyTarget = [&target](const QString &name) {
        QDir(target).removeRecursively();
        if (!QDir().mkpath(target + u'/' + name))
            fail(QStringLiteral("cannot make ") + target);
        return target + u'/' + name;
    };
    const auto checkFetched = [&source](const QString &local, const char *who) {
        if (fingerprint(local) != fingerprint(source))
            fail(QStringLiteral("%1's copy differs from the server's").arg(QLatin1String(who)));
    };
    QList<double> quarnTimes, serialTimes, parallelTimes;
    for (int run = 0; run < m_options.runs; ++run) {
        const QString local = emptyTarget(QStringLiteral("q%1").arg(run));
        quarnTimes.append(quarn(local, QStringLiteral("q"), false, true));
        checkFetched(local, "Quarn");
        if (m_options.peer) {
            const QString serialDir = emptyTarget(QStringLiteral("serial"));
            serialTimes.append(lftp(QStringLiteral("mirror --no-perms /files/q %1").arg(serialDir)));
            checkFetched(serialDir, "lftp");
            const QString parallelDir = emptyTarget(QStringLiteral("parallel"));
            parallelTimes.append(lftp(QStringLiteral("mirror --no-perms --parallel=4 /files/q %1").arg(parallelDir)));
            checkFetched(parallelDir, "lftp");
        } else {
            serialTimes.append(1);
            parallelTimes.append(1);
        }
        std::printf("fetch run %d: quarn %.3f s (plan %.3f s, cpu %.3f s, window %.3f s), lftp %.3f s, lftp --parallel=4 %.3f s\n", run + 1, quarnTimes.last(), m_planSeconds, m_cpuSeconds, m_windowCpuSeconds,
                    serialTimes.last(), parallelTimes.last());
        std::fflush(stdout);
    }
    clearServer(QStringLiteral("q"));
    QDir(target).removeRecursively();
    reportTree("fetch", quarnTimes, serialTimes, parallelTimes, "", " (goal 0.6x at 30 ms)");
    QDir(source).removeRecursively();
}

void Bench::reportTree(const char *name, const QList<double> &quarnTimes, const QList<double> &serialTimes,
                       const QList<double> &parallelTimes, const char *serialGoal, const char *parallelGoal)
{
    const double q = median(quarnTimes), serial = median(serialTimes), parallel = median(parallelTimes);
    const QByteArray link = m_options.rtt > 0 ? QStringLiteral(", %1 ms round trip").arg(m_options.rtt).toUtf8() : QByteArray();
    std::printf("RESULT %s (%d x 2 KB, %d dirs%s): quarn %.3f s, lftp %.3f s -> %.2fx%s; lftp --parallel=4 %.3f s -> %.2fx%s\n\n",
                name, m_options.files, m_options.dirs, link.constData(), q, serial, q / serial, serialGoal, parallel,
                q / parallel, parallelGoal);
    std::fflush(stdout);
}

void Bench::large()
{
    const QString source = m_work + QStringLiteral("/large");
    makeTree(source, 64, 1, 8 * 1024 * 1024);
    QList<double> quarnTimes, parallelTimes;
    for (int run = 0; run < m_options.runs; ++run) {
        emptyServerDir(QStringLiteral("q"));
        quarnTimes.append(quarn(source, QStringLiteral("q"), false));
        checkCopy(source, QStringLiteral("q"), "Quarn");
        clearServer(QStringLiteral("q"));
        clearServer(QStringLiteral("l"));
        parallelTimes.append(lftp(QStringLiteral("mirror -R --no-perms --parallel=4 %1 /files/l").arg(source)));
        checkPeer(source, QStringLiteral("l"));
        clearServer(QStringLiteral("l"));
        std::printf("large run %d: quarn %.3f s (plan %.3f s, cpu %.3f s, window %.3f s), lftp --parallel=4 %.3f s\n", run + 1, quarnTimes.last(),
                    m_planSeconds, m_cpuSeconds, m_windowCpuSeconds, parallelTimes.last());
        std::fflush(stdout);
    }
    const double q = median(quarnTimes);
    std::printf("RESULT large (64 x 8 MiB): quarn %.3f s, lftp --parallel=4 %.3f s -> %.2fx (goal 1.0x)\n\n", q,
                median(parallelTimes), q / median(parallelTimes));
    std::fflush(stdout);
    QDir(source).removeRecursively();
}

void Bench::compare(bool changed)
{
    const QString source = m_work + QStringLiteral("/many");
    if (!QFileInfo::exists(source)) {
        makeTree(source, 10000, 100, 2048);
        // Pages written a day ago, copies made now: the minutes of vsftpd's listing tell lftp
        // which side is newer (within the same minute it would ask MDTM of every file).
        const QDateTime yesterday = QDateTime::currentDateTime().addDays(-1);
        QDirIterator it(source, QDir::Files, QDirIterator::Subdirectories);
        while (it.hasNext()) {
            QFile file(it.next());
            if (!file.open(QIODevice::ReadWrite) || !file.setFileTime(yesterday, QFileDevice::FileModificationTime))
                fail(QStringLiteral("cannot date ") + file.fileName());
        }
        seed(source, QStringLiteral("q"));
        // lftp's copy is newer than the source: --only-newer finds nothing to do.
        seed(source, QStringLiteral("l"));
    }
    const QString lftpCommand = QStringLiteral("mirror -R --no-perms --only-newer %1 /files/l").arg(source);
    QList<double> quarnTimes, lftpTimes;
    QRandomGenerator random(11);
    for (int run = 0; run < m_options.runs; ++run) {
        if (changed) {
            // Same size, new content, a newer time: the archive mark and lftp's time check tell.
            QFile file(source + QStringLiteral("/dir%1/file%2.html")
                                    .arg(run % 100, 3, 10, QLatin1Char('0'))
                                    .arg(run % 100 + 100 * run, 5, 10, QLatin1Char('0')));
            QByteArray data(2048, char('A' + run));
            if (!file.open(QIODevice::ReadWrite) || file.write(data) != data.size()
                || !file.flush() || !file.setFileTime(QDateTime::currentDateTime().addSecs(60), QFileDevice::FileModificationTime))
                fail(QStringLiteral("cannot change ") + file.fileName());
            file.close();
        }
        quarnTimes.append(quarn(source, QStringLiteral("q"), !changed));
        lftpTimes.append(lftp(lftpCommand));
        if (changed) {
            checkCopy(source, QStringLiteral("q"), "Quarn");
            checkPeer(source, QStringLiteral("l"));
        }
        std::printf("%s run %d: quarn %.3f s (plan %.3f s, cpu %.3f s, window %.3f s), lftp %.3f s\n", changed ? "changed" : "compare", run + 1,
                    quarnTimes.last(), m_planSeconds, m_cpuSeconds, m_windowCpuSeconds, lftpTimes.last());
        std::fflush(stdout);
    }
    const double q = median(quarnTimes);
    std::printf("RESULT %s: quarn %.3f s, lftp --only-newer %.3f s -> %.2fx (goal 1.0x)\n\n",
                changed ? "changed (1 of 10,000, plan and run)" : "compare (10,000 unchanged, 100 dirs)", q,
                median(lftpTimes), q / median(lftpTimes));
    std::fflush(stdout);
}

void Bench::wide()
{
    const QString source = m_work + QStringLiteral("/wide");
    makeTree(source, 1000, 100, 2048);
    // Both sides bear the same whole minute: the listing's time tells lftp they are the same
    // files, and the archive marks tell Quarn.
    const QDateTime when = QDateTime::currentDateTimeUtc().addDays(-1).addSecs(-QDateTime::currentDateTimeUtc().time().second());
    QDirIterator it(source, QDir::Files, QDirIterator::Subdirectories);
    while (it.hasNext()) {
        QFile file(it.next());
        if (!file.open(QIODevice::ReadWrite) || !file.setFileTime(when, QFileDevice::FileModificationTime))
            fail(QStringLiteral("cannot date ") + file.fileName());
    }
    for (const QString &name : {QStringLiteral("q"), QStringLiteral("l")}) {
        seed(source, name);
        runTool(QStringLiteral("cp"), {QStringLiteral("-r"), QStringLiteral("--preserve=timestamps"), source + QStringLiteral("/."),
                                       m_server.filesDir() + u'/' + name});
    }
    const QString lftpCommand = QStringLiteral("mirror -R --no-perms --dry-run --ignore-time %1 /files/l").arg(source);
    QList<double> quarnTimes, lftpTimes;
    for (int run = 0; run < m_options.runs; ++run) {
        quarnTimes.append(quarn(source, QStringLiteral("q"), true));
        if (m_planRows != 0)
            fail(QStringLiteral("Quarn plans %1 rows for an unchanged tree").arg(m_planRows));
        lftpTimes.append(lftp(lftpCommand));
        std::printf("wide run %d: quarn %.3f s (cpu %.3f s, window %.3f s), lftp --dry-run --ignore-time %.3f s -> %.2fx\n", run + 1,
                    quarnTimes.last(), m_cpuSeconds, m_windowCpuSeconds, lftpTimes.last(), quarnTimes.last() / lftpTimes.last());
        std::fflush(stdout);
    }
    const double q = median(quarnTimes);
    std::printf("RESULT wide (1,000 unchanged, 100 dirs%s, %d connections): quarn %.3f s, lftp --dry-run --ignore-time %.3f s -> %.2fx (goal 0.5x)\n\n",
                m_options.rtt > 0 ? qPrintable(QStringLiteral(", %1 ms round trip").arg(m_options.rtt)) : "",
                m_options.connections, q, median(lftpTimes), q / median(lftpTimes));
    std::fflush(stdout);
    clearServer(QStringLiteral("q"));
    clearServer(QStringLiteral("l"));
    QDir(source).removeRecursively();
}

void Bench::first()
{
    const QString source = m_work + QStringLiteral("/first");
    makeTree(source, 3000, 30, 2048);
    const QString lftpCommand = QStringLiteral("mirror -R --no-perms --dry-run %1 /files/l").arg(source);
    QList<double> quarnTimes, lftpTimes;
    for (int run = 0; run < m_options.runs; ++run) {
        emptyServerDir(QStringLiteral("q"));
        quarnTimes.append(quarn(source, QStringLiteral("q"), true));
        if (m_planRows != 3030)
            fail(QStringLiteral("Quarn plans %1 rows, not 3,030").arg(m_planRows));
        emptyServerDir(QStringLiteral("l"));
        lftpTimes.append(lftp(lftpCommand));
        std::printf("first run %d: quarn %.3f s (cpu %.3f s, window %.3f s), lftp --dry-run %.3f s\n", run + 1,
                    quarnTimes.last(), m_cpuSeconds, m_windowCpuSeconds, lftpTimes.last());
        std::fflush(stdout);
    }
    const double q = median(quarnTimes);
    std::printf("RESULT first (plan of publishing 3,000 files in 30 dirs to an empty server%s): quarn %.3f s (goal 1.0 s), "
                "lftp --dry-run %.3f s -> %.2fx\n\n",
                m_options.rtt > 0 ? qPrintable(QStringLiteral(", %1 ms round trip").arg(m_options.rtt)) : "", q,
                median(lftpTimes), q / median(lftpTimes));
    std::fflush(stdout);
    clearServer(QStringLiteral("q"));
    clearServer(QStringLiteral("l"));
    QDir(source).removeRecursively();
}

void Bench::run()
{
    connectForm();
    for (const QString &name : m_options.cases) {
        if (name == u"small")
            small();
        else if (name == u"fetch")
            fetch();
        else if (name == u"large")
            large();
        else if (name == u"compare")
            compare(false);
        else if (name == u"changed")
            compare(true);
        else if (name == u"wide")
            wide();
        else if (name == u"first")
            first();
        else
            fail(QStringLiteral("no case ") + name);
    }
    clearServer(QStringLiteral("q"));
    clearServer(QStringLiteral("l"));
}

} // namespace

int main(int argc, char **argv)
{
    if (!qEnvironmentVariableIsSet("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    // The protocol's debug output would bury the figures.
    QLoggingCategory::setFilterRules(QStringLiteral("quarn.protocol.debug=false"));
    Options options;
    const QStringList args = app.arguments();
    for (qsizetype i = 1; i + 1 < args.size(); i += 2) {
        if (args[i] == u"--case" && args[i + 1] != u"all")
            options.cases = {args[i + 1]};
        else if (args[i] == u"--case")
            continue;
        else if (args[i] == u"--runs")
            options.runs = args[i + 1].toInt();
        else if (args[i] == u"--connections")
            options.connections = args[i + 1].toInt();
        else if (args[i] == u"--lftp" && (args[i + 1] == u"on" || args[i + 1] == u"off"))
            options.peer = args[i + 1] == u"on";
        else if (args[i] == u"--log" && (args[i + 1] == u"on" || args[i + 1] == u"off"))
            options.log = args[i + 1] == u"on";
        else if (args[i] == u"--files")
            options.files = args[i + 1].toInt();
        else if (args[i] == u"--dirs")
            options.dirs = args[i + 1].toInt();
        else if (args[i] == u"--rtt")
            options.rtt = args[i + 1].toDouble();
        else
            fail(QStringLiteral("usage: bench_sync [--case small|fetch|large|compare|changed|wide|first|all] [--runs N] [--connections N] "
                                 "[--lftp on|off] [--log on|off] [--files N] [--dirs N] [--rtt MS]"));
    }
    if (options.runs < 1 || options.connections < 1 || options.connections > 8 || options.files < 1
        || options.dirs < 1 || options.dirs > options.files || options.rtt < 0)
        fail(QStringLiteral("--runs and --files take numbers from 1, --dirs one from 1 to --files, --connections one "
                            "from 1 to 8, --rtt one from 0"));

    VsftpdOptions serverOptions;
    if (options.rtt > 0)
        serverOptions.relay = RelayOptions{options.rtt / 2, 0, {}};
    VsftpdServer server(serverOptions);
    if (!server.start())
        fail(server.errorString());
    QTemporaryDir work;
    setProgramDirForTests(work.path());
    QDir::setCurrent(work.path());
    Bench(options, server, work.path()).run();
    return 0;
}
