// A tree of small files over SFTP from the main window, against OpenSSH's and lftp's clients on
// one local sshd, in the same run:
//
//   sync     "syncron" through the dialog "Abgleich" (4 connections), publishing 1,000 files of
//            2 KB in 20 directories to an empty directory, against
//            `lftp mirror -R --no-perms --parallel=4` over sftp://
//   upload   "Upload Dir" of the same tree into an empty directory, against `sftp -b` with
//            `put -r`
//
// The window is connected over SFTP with the fixture's key user, as a profile with a key file
// connects ("Einmal vertrauen" for the host key); its jobs are started as the user starts them
// and timed from the click to their end (for sync: to the summary, its own connections' logins
// included). The peers' times are whole processes (start, connect, log in, job, quit); the time
// of a bare `sftp -b` login is printed beside them. Every run checks the server's copy byte for
// byte against the local tree.
//
//   bench_sftptree [--case sync|upload|all] [--runs N] [--files N] [--dirs N] [--log on|off]
//                  [--rtt MS] [--mbit N]
//
// --log off unticks "Protokoll". --rtt and --mbit put the relay of the test fixtures between
// sshd and every client, holding back each direction by half of MS and capping each direction of
// each connection at N Mbit/s.

#include "app/Unit1.h"
#include "platform/settings/programdir.h"
#include "platform/ui/dialogs.h"
#include "sync/syncdialog.h"
#include "tests/fixtures/ftprelay.h"
#include "tests/fixtures/sshserver.h"

#include <QAction>
#include <QApplication>
#include <QButtonGroup>
#include <QCheckBox>
#include <QCryptographicHash>
#include <QDeadlineTimer>
#include <QDir>
#include <QDirIterator>
#include <QElapsedTimer>
#include <QFile>
#include <QLabel>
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
#include <memory>

namespace {

// Defaults describe the full run. main overwrites them from the command line and checks their
// ranges before Bench, which keeps only a reference, sees them. run() takes `cases` in list order.
struct Options
{
    QStringList cases{QStringLiteral("sync"), QStringLiteral("upload")};
    int runs = 3;
    int files = 1000;
    int dirs = 20;
    bool log = true;
    double rtt = 0;  // ms
    double mbit = 0; // 0: no cap
};

// Ends the process, so helpers that call it return only good results and their callers carry no
// error paths.
[[noreturn]] void fail(const QString &text)
{
    std::fprintf(stderr, "bench_sftptree: %s\n", qPrintable(text));
    std::exit(1);
}

// `files` files of `size` bytes spread in turn over `dirs` directories below root.
void makeTree(const QString &root, int files, int dirs, qint64 size)
{
    // The fixed seed gives the same contents in every run, so figures from separate runs rest on
    // the same data.
    QRandomGenerator random(7);
    QByteArray data(size, Qt::Uninitialized);
    for (int i = 0; i < files; ++i) {
        // The directory number wraps while the file number runs on, so file names are unique
        // across the tree: with 20 directories, i = 27 becomes dir007/file00027.html.
        const QString dir = root + QStringLiteral("/dir%1").arg(i % dirs, 3, 10, QLatin1Char('0'));
        // The first `dirs` files each open a new directory, so each is made once. This needs dirs
        // <= files, which main checks; otherwise the tree would have fewer directories than asked
        // for.
        if (i < dirs && !QDir().mkpath(dir))
            fail(QStringLiteral("cannot make ") + dir);
        // Fresh letters for each file: if a client stored one file's contents under another's
        // name, the hashes would tell.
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
    // Hidden entries are listed too, so that a stray dot file left by a client counts as a
    // difference.
    QDirIterator it(root, QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden, QDirIterator::Subdirectories);
    while (it.hasNext()) {
        const QString path = it.next();
        // Directories take part with a fixed mark, so an empty or absent one is noticed. Its three
        // bytes can't equal a 20-byte SHA-1 sum, so a file in a directory's place differs as well.
        QByteArray hash = "dir";
        if (!it.fileInfo().isDir()) {
            QFile file(path);
            if (!file.open(QIODevice::ReadOnly))
                fail(QStringLiteral("cannot read ") + path);
            QCryptographicHash sum(QCryptographicHash::Sha1);
            sum.addData(&file);
            hash = sum.result();
        }
        // Paths relative to root make two trees in different places comparable.
        result.insert(QDir(root).relativeFilePath(path), hash);
    }
    return result;
}

// CPU seconds of this process so far, all its threads.
double cpuSeconds()
{
    // RUSAGE_SELF leaves out child processes and sshd, so the figure is this program's alone. User
    // and system time are added: 2.50 s user and 0.25 s system give 2.75.
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return double(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) + double(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
}

// Sorts its own copy, so the caller's list stays in run order, which the pairing of ratios by
// index relies on. An even count gives the upper of the two middle values: of four, the third
// smallest. An empty list gives 0.
double median(QList<double> values)
{
    std::sort(values.begin(), values.end());
    return values.isEmpty() ? 0 : values[values.size() / 2];
}

// Lowest and highest value with two decimals, such as "0.91..1.04"; empty for an empty list.
QString spread(QList<double> values)
{
    std::sort(values.begin(), values.end());
    return values.isEmpty() ? QString() : QStringLiteral("%1..%2").arg(values.first(), 0, 'f', 2).arg(values.last(), 0, 'f', 2);
}

// Runs the window's events until `done` holds; fails after ten minutes.
void waitFor(const std::function<bool()> &done, const QString &what)
{
    const QDeadlineTimer limit(600000);
    QTimer tick;
    // The wait below sleeps until an event arrives. This timer supplies one every 100 ms, so the
    // limit is checked even when the window has nothing to do.
    tick.start(100);
    while (!done()) {
        if (limit.hasExpired())
            fail(QStringLiteral("timed out waiting for ") + what);
        QCoreApplication::processEvents(QEventLoop::AllEvents | QEventLoop::WaitForMoreEvents);
    }
}

// Times a whole process from its start to its exit. A failed start, a crash, a nonzero exit code
// or ten minutes without an end stop the benchmark, so a returned time belongs to a job that
// reported success. The channels are merged to put the tool's own messages into the error text.
double runTimed(const QString &program, const QStringList &arguments)
{
    QProcess process;
    process.setProcessChannelMode(QProcess::MergedChannels);
    QElapsedTimer clock;
    clock.start();
    process.start(program, arguments);
    if (!process.waitForFinished(600000) || process.exitStatus() != QProcess::NormalExit || process.exitCode() != 0)
        fail(QStringLiteral("%1 %2: %3").arg(program, arguments.join(u' '), QString::fromLocal8Bit(process.readAll())));
    return clock.nsecsElapsed() / 1e9;
}

// Runs the chosen cases with one window that stays connected throughout. Options and server are
// held by reference and must outlive it.
class Bench
{
public:
    Bench(const Options &options, SshServer &server, const QString &host, const QString &work)
        : m_options(options), m_server(server), m_host(host), m_work(work)
    {
    }
    void run();

private:
    void connectForm();
    // An empty directory below the key user's "/files" that it may write into.
    void emptyServerDir(const QString &name);
    // A name that doesn't exist is no error. It must not be empty, since the path would then be
    // the files directory itself.
    void clearServer(const QString &name) { QDir(m_server.jailFilesDir() + u'/' + name).removeRecursively(); }
    // Reads the server's directory straight from the disk, after the clock has stopped, so the
    // check costs no measured time and doesn't depend on either client.
    void checkCopy(const QString &remote, const char *who)
    {
        if (fingerprint(m_server.jailFilesDir() + u'/' + remote) != fingerprint(m_source))
            fail(QStringLiteral("%1's copy differs from the source").arg(QLatin1String(who)));
    }
    double quarnSync(const QString &remote);
    double quarnUpload(const QString &remote);
    QStringList sshOptions() const;
    double lftp(const QString &commands);
    double sftp(const QString &commands);
    void sync();
    void upload();

    const Options &m_options;
    SshServer &m_server;
    const QString m_host;
    const QString m_work;
    // Set by run() before the first case; both clients upload from it.
    QString m_source;
    std::unique_ptr<TForm1> m_form;
    DialogAnswers m_answers;
    // Overwritten by each job, so the cases read it right after the call that set it.
    double m_cpu = 0; // of the last job of Quarn's, all threads
};

void Bench::connectForm()
{
    m_form = std::make_unique<TForm1>();
    m_form->show();
    // A click toggles the box, so it is made only when the state differs from the one wanted.
    if (m_form->CheckBox3->isChecked() != m_options.log)
        m_form->CheckBox3->click();
    // Must be in place before ConnectSession, during which the question about the host key comes
    // up.
    m_answers.choices = {0}; // "Einmal vertrauen"
    ConnectionSettings settings;
    settings.protocol = ConnectionSettings::Protocol::Sftp;
    settings.host = m_host;
    // The server's port holds with the relay too: main swaps only the host.
    settings.port = m_server.port();
    settings.user = SshServer::keyUser();
    settings.keyFile = m_server.clientKeyPath();
    m_form->ConnectSession(settings);
    // The session must also have a host key; without one the connect counts as failed even if no
    // dialog showed an error.
    if (!m_answers.errors().isEmpty() || m_form->SessionSettings().hostKey.isEmpty())
        fail(QStringLiteral("Quarn's connect: ") + m_answers.errors().join(u"; "));
    m_form->SetCommandsState(true);
    m_form->RadioGroup1Items->button(0)->click(); // "alle"
}

void Bench::emptyServerDir(const QString &name)
{
    clearServer(name);
    const QString dir = m_server.jailFilesDir() + u'/' + name;
    QDir().mkpath(dir);
    // The directory was just made by this process and belongs to its user. The key user must own
    // it to write there, and handing it over needs the privilege to change owners.
    runTimed(QStringLiteral("chown"), {SshServer::keyUser(), dir});
}

double Bench::quarnSync(const QString &remote)
{
    TForm1 &form = *m_form;
    // Both directories are set before the clock starts, so changing to them isn't part of the
    // time.
    form.ChangeRemoteDir(QStringLiteral("/files/") + remote);
    form.ChangeLocalDir(m_source);
    QElapsedTimer clock;
    const double cpuBefore = cpuSeconds();
    clock.start();
    form.Button12->click();
    const QList<SyncDialog *> dialogs = form.findChildren<SyncDialog *>();
    // Exactly one dialog must be there: none means the click was refused, and a leftover from an
    // earlier run would make the choice ambiguous.
    if (dialogs.size() != 1)
        fail(QStringLiteral("\"syncron\" opened no dialog: ") + m_answers.errors().join(u"; "));
    SyncDialog *dialog = dialogs.first();
    // The same number as lftp's --parallel=4.
    dialog->connectionsBox->setValue(4);
    bool compared = false, finished = false;
    // Both signals are connected before waitFor first runs the event loop. The handlers write to
    // locals of this call, which stay in reach because it waits for the dialog to go before it
    // returns.
    QObject::connect(dialog, &SyncDialog::compared, dialog, [&] { compared = true; });
    QObject::connect(dialog, &SyncDialog::finished, dialog, [&] { finished = true; });
    waitFor([&] { return compared; }, QStringLiteral("the plan"));
    // With nothing to transfer, the time would measure only the comparison.
    if (!dialog->startButton->isEnabled())
        fail(QStringLiteral("nothing to start: ") + dialog->summaryLabel->text());
    dialog->startButton->click();
    waitFor([&] { return finished; }, QStringLiteral("the summary"));
    // Taken before the summary is checked and the dialog closed, so neither counts.
    const double seconds = clock.nsecsElapsed() / 1e9;
    m_cpu = cpuSeconds() - cpuBefore;
    const QString summary = dialog->summaryLabel->text();
    // The space before the 0 matters: without it "10 fehlgeschlagen." would pass as no failures.
    if (!summary.startsWith(QLatin1String("Fertig")) || !summary.endsWith(QLatin1String(" 0 fehlgeschlagen.")))
        fail(QStringLiteral("Quarn: ") + summary);
    dialog->cancelButton->click();
    // The next run looks for exactly one dialog, so this one must be gone first.
    waitFor([&] { return form.findChildren<SyncDialog *>().isEmpty(); }, QStringLiteral("the dialog to close"));
    return seconds;
}

double Bench::quarnUpload(const QString &remote)
{
    TForm1 &form = *m_form;
    form.ChangeRemoteDir(QStringLiteral("/files/") + remote);
    form.ChangeLocalDir(m_source);
    QElapsedTimer clock;
    const double cpuBefore = cpuSeconds();
    clock.start();
    // No event loop wait follows: the time is right only because the click returns when the upload
    // is over. If the job moved to the background, the clock would stop early and checkCopy would
    // meet a partial tree.
    form.Button1->click();
    const double seconds = clock.nsecsElapsed() / 1e9;
    m_cpu = cpuSeconds() - cpuBefore;
    if (!m_answers.errors().isEmpty())
        fail(QStringLiteral("Quarn, Upload Dir: ") + m_answers.errors().join(u"; "));
    return seconds;
}

// Shared by sftp and by the ssh that lftp starts, so both peers log in alike. BatchMode turns a
// would-be prompt into a failure instead of a hang, and with /dev/null as known hosts nothing is
// kept between runs.
QStringList Bench::sshOptions() const
{
    return {QStringLiteral("-i"), m_server.clientKeyPath(), QStringLiteral("-o"), QStringLiteral("BatchMode=yes"),
            QStringLiteral("-o"), QStringLiteral("StrictHostKeyChecking=no"), QStringLiteral("-o"),
            QStringLiteral("UserKnownHostsFile=/dev/null"), QStringLiteral("-o"), QStringLiteral("LogLevel=ERROR")};
}

double Bench::lftp(const QString &commands)
{
    // lftp gets this as one command line inside double quotes and the options are joined by
    // spaces, so the key's path must contain neither.
    const QString connect = QStringLiteral("ssh -a -x ") + sshOptions().join(u' ');
    return runTimed(QStringLiteral("lftp"),
                    {QStringLiteral("-u"), SshServer::keyUser() + u',', QStringLiteral("-p"), QString::number(m_server.port()),
                     QStringLiteral("-e"),
                     QStringLiteral("set sftp:connect-program \"%1\"; set cmd:fail-exit true; set net:max-retries 1; %2; quit")
                         .arg(connect, commands),
                     QStringLiteral("sftp://") + m_host});
}

double Bench::sftp(const QString &commands)
{
    const QString batch = m_work + QStringLiteral("/batch");
    QFile file(batch);
    if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate) || file.write(commands.toUtf8() + '\n') < 0)
        fail(QStringLiteral("cannot write ") + batch);
    // Closing flushes the commands to the disk before sftp opens the file. In batch mode sftp
    // stops with an error at the first failed command, which runTimed then reports.
    file.close();
    return runTimed(QStringLiteral("/usr/bin/sftp"), QStringList{QStringLiteral("-q"), QStringLiteral("-b"), batch,
                                                                  QStringLiteral("-P"), QString::number(m_server.port())}
                                                         + sshOptions() + QStringList{SshServer::keyUser() + u'@' + m_host});
}

void Bench::sync()
{
    QList<double> quarn, peer, cpu;
    for (int run = 0; run < m_options.runs; ++run) {
        emptyServerDir(QStringLiteral("q"));
        quarn.append(quarnSync(QStringLiteral("q")));
        cpu.append(m_cpu);
        checkCopy(QStringLiteral("q"), "Quarn");
        clearServer(QStringLiteral("q"));
        // Only cleared, not made: lftp creates the target itself.
        clearServer(QStringLiteral("l"));
        peer.append(lftp(QStringLiteral("mirror -R --no-perms --parallel=4 %1 /files/l").arg(m_source)));
        checkCopy(QStringLiteral("l"), "lftp");
        clearServer(QStringLiteral("l"));
        std::printf("sync run %d: quarn %.3f s (cpu %.3f s), lftp --parallel=4 %.3f s -> %.2fx\n", run + 1, quarn.last(),
                    cpu.last(), peer.last(), quarn.last() / peer.last());
        std::fflush(stdout);
    }
    // Each ratio pairs two jobs of the same run, so a slow spell of the machine tends to hit both.
    // The median ratio need not be the quotient of the printed medians: 2, 3, 4 s against 2, 2, 5
    // s gives ratios 1.0, 1.5, 0.8 and a median of 1.0, while the medians give 1.5.
    QList<double> ratios;
    for (int i = 0; i < quarn.size(); ++i)
        ratios.append(quarn[i] / peer[i]);
    std::printf("RESULT sync publish (%d x 2 KB, %d dirs): quarn %.3f s, lftp mirror -R --parallel=4 %.3f s -> %.2fx "
                "(median of the runs' ratios; runs %s; goal 1.0x)\n\n",
                m_options.files, m_options.dirs, median(quarn), median(peer), median(ratios), qPrintable(spread(ratios)));
    std::fflush(stdout);
}

void Bench::upload()
{
    QList<double> quarn, peer, cpu, login;
    for (int run = 0; run < m_options.runs; ++run) {
        emptyServerDir(QStringLiteral("u"));
        quarn.append(quarnUpload(QStringLiteral("u")));
        cpu.append(m_cpu);
        checkCopy(QStringLiteral("u"), "Quarn");
        clearServer(QStringLiteral("u"));
        // The target must not exist, or `put -r` would place the tree in a directory below it and
        // the comparison would fail.
        clearServer(QStringLiteral("s"));
        peer.append(sftp(QStringLiteral("put -r %1 /files/s").arg(m_source)));
        checkCopy(QStringLiteral("s"), "sftp");
        clearServer(QStringLiteral("s"));
        // The window logged in once, in connectForm, while each sftp process logs in anew; this
        // shows how much of its time that takes.
        login.append(sftp(QStringLiteral("pwd")));
        std::printf("upload run %d: quarn %.3f s (cpu %.3f s), sftp put -r %.3f s (its login alone %.3f s) -> %.2fx\n",
                    run + 1, quarn.last(), cpu.last(), peer.last(), login.last(), quarn.last() / peer.last());
        std::fflush(stdout);
    }
    QList<double> ratios;
    for (int i = 0; i < quarn.size(); ++i)
        ratios.append(quarn[i] / peer[i]);
    std::printf("RESULT Upload Dir (%d x 2 KB, %d dirs): quarn %.3f s, sftp -b put -r %.3f s -> %.2fx (median of the "
                "runs' ratios; runs %s; goal 1.5x); sftp's login alone %.3f s\n\n",
                m_options.files, m_options.dirs, median(quarn), median(peer), median(ratios), qPrintable(spread(ratios)),
                median(login));
    std::fflush(stdout);
}

void Bench::run()
{
    m_source = m_work + QStringLiteral("/source");
    // 2048 bytes is the "2 KB" of the result lines; change them together.
    makeTree(m_source, m_options.files, m_options.dirs, 2048);
    connectForm();
    for (const QString &name : m_options.cases) {
        if (name == u"sync")
            sync();
        else if (name == u"upload")
            upload();
    }
}

} // namespace

int main(int argc, char **argv)
{
    // Must come before QApplication, which picks its platform when constructed. A platform set
    // from outside is kept.
    if (!qEnvironmentVariableIsSet("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    QLoggingCategory::setFilterRules(QStringLiteral("quarn.protocol.debug=false"));
    Options options;
    const QStringList args = app.arguments();
    for (qsizetype i = 1; i + 1 < args.size(); i += 2) {
        // "all" leaves the default list as it is; the next branch only keeps it from ending in the
        // usage message.
        if (args[i] == u"--case" && args[i + 1] != u"all")
            options.cases = {args[i + 1]};
        else if (args[i] == u"--case")
            continue;
        else if (args[i] == u"--runs")
            options.runs = args[i + 1].toInt();
        else if (args[i] == u"--files")
            options.files = args[i + 1].toInt();
        else if (args[i] == u"--dirs")
            options.dirs = args[i + 1].toInt();
        else if (args[i] == u"--log" && (args[i + 1] == u"on" || args[i + 1] == u"off"))
            options.log = args[i + 1] == u"on";
        else if (args[i] == u"--rtt")
            options.rtt = args[i + 1].toDouble();
        else if (args[i] == u"--mbit")
            options.mbit = args[i + 1].toDouble();
        else
            fail(QStringLiteral("usage: bench_sftptree [--case sync|upload|all] [--runs N] [--files N] [--dirs N] "
                                "[--log on|off] [--rtt MS] [--mbit N]"));
    }
    // Also catches words in place of numbers for --runs, --files and --dirs, since toInt gives 0
    // for them. At least one run is needed for the lists that the cases print from.
    if (options.runs < 1 || options.files < 1 || options.dirs < 1 || options.dirs > options.files || options.rtt < 0
        || options.mbit < 0)
        fail(QStringLiteral("--runs and --files take numbers from 1, --dirs one from 1 to --files, --rtt and --mbit "
                            "ones from 0"));

    SshServer server;
    if (!server.start())
        fail(server.errorString());
    QString host = server.host();
    std::unique_ptr<FtpRelay> relay;
    // Without delay or cap the clients connect to sshd directly, so the relay adds no cost of its
    // own.
    if (options.rtt > 0 || options.mbit > 0) {
        RelayOptions relayOptions;
        relayOptions.delayMs = options.rtt / 2;
        // Mbit/s to bytes per second: 100 becomes 12,500,000. With --rtt alone it is 0, which
        // stands for no cap.
        relayOptions.rate = qint64(options.mbit * 1000 * 1000 / 8);
        relay = std::make_unique<FtpRelay>(relayOptions);
        quint16 first = 0;
        quint16 last = 0;
        if (!FtpRelay::pickDataPorts(&first, &last) || !relay->start(server.port(), first, last))
            fail(QStringLiteral("relay: ") + relay->errorString());
        host = relay->host();
        std::printf("Through the relay: round trip %.0f ms, %s\n", options.rtt,
                    options.mbit > 0 ? qPrintable(QStringLiteral("%1 Mbit/s each way").arg(options.mbit)) : "no cap");
    }
    QTemporaryDir work;
    // The user's own known hosts stay out of it: a home of the run's own.
    qputenv("HOME", QFile::encodeName(work.path()));
    setProgramDirForTests(work.path());
    QDir::setCurrent(work.path());
    // The temporary Bench is destroyed at the end of this statement, so the window is gone before
    // the work directory, the relay and the server are torn down, in that order.
    Bench(options, server, host, work.path()).run();
    return 0;
}
