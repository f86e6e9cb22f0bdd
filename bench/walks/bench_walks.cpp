// The three tree walks of the main window against lftp and against their floor, on one tree and
// one local vsftpd, in the same run: "Upload Dir" against `mirror -R`, "alles kopieren" against
// `mirror`, "alles löschen" against `rm -r`. The window is shown as a user has it (run.sh starts
// an X server and the accessibility bus; without them it runs offscreen); its walks are started
// as the user starts them and timed from the click to their end. lftp's time is its whole
// process (start, connect, log in, job, quit); the time of a bare connect and log-in is printed
// beside it. The floor is the very command sequence the walk sends, sent by the FTP client
// component alone on a connection of its own, with no window: what the walk would cost if the
// window cost nothing. Like the walks, it sends commands together where their replies do not
// decide what is sent next.
//
//   bench_walks [--files N] [--dirs N] [--size BYTES] [--runs N] [--log on|off|both]
//               [--mode passive|active|both] [--only quarn|floor] [--rtt MS] [--pipelining on|off]
//
// --size gives every file that size instead of 1 to 8 KiB in turn. --rtt puts the relay of the
// test fixtures between vsftpd and every client (the window, the floor and lftp), holding back
// each direction by half that time, as a server that far away; data connections then go passive
// only, since active ones would not pass through it.
// --log on runs the walks with "Protokoll" ticked, as the program starts, --log off unticked;
// --mode chooses passive or active data connections. Each setting runs every walk --runs times
// in the one session of the window, so that later walks show whether the session slows down.
// --only quarn (or floor) runs the window's walks (or the floor's) alone and prints their times,
// for a profiler. --pipelining off has the window (Quarn.ini [VERBINDUNG] PIPELINING=0, in a
// program directory of the run's own) and the floor send one command at a time.

#include "app/Unit1.h"
#include "app/remotelisting.h"
#include "platform/ftp/ftpclient.h"
#include "platform/settings/inifile.h"
#include "platform/settings/programdir.h"
#include "platform/ui/dialogs.h"
#include "tests/fixtures/ftpservers.h"

#include <QAction>
#include <QApplication>
#include <QButtonGroup>
#include <QCryptographicHash>
#include <QDir>
#include <QDirIterator>
#include <QElapsedTimer>
#include <QFile>
#include <QLabel>
#include <QListWidget>
#include <QLoggingCategory>
#include <QCheckBox>
#include <QMap>
#include <QProcess>
#include <QPushButton>
#include <QRandomGenerator>
#include <QTemporaryDir>

#include <algorithm>
#include <ctime>
#include <cstdio>

namespace {

struct Options
{
    int files = 1000;
    int dirs = 20;
    int runs = 3;
    qint64 size = 0;                    // 0: 1 to 8 KiB in turn
    double rtt = 0;                     // round trip through the relay in ms; 0: none
    QList<bool> logs{true, false};      // "Protokoll" ticked, unticked
    QList<bool> passives{true, false}; // passive, active
    QString only;                       // "quarn" or "floor": those walks alone, for a profiler
    bool pipelining = true;             // commands sent together where the walks allow
};

// One combination of the window's settings that the walks run under.
struct Setting
{
    bool log = true;
    bool passive = true;

    QString name() const
    {
        return QStringLiteral("%1 mode, protocol log %2").arg(passive ? u"passive" : u"active", log ? u"shown" : u"off");
    }
};

[[noreturn]] void fail(const QString &text)
{
    std::fprintf(stderr, "bench_walks: %s\n", qPrintable(text));
    std::exit(1);
}

// `dirs` directories (a fifth of them at the top, the rest spread below those) holding `files`
// files of 1 to 8 KiB between them, in turn, or all of options.size.
void makeTree(const QString &root, const Options &options)
{
    QStringList dirs;
    const int top = std::max(1, options.dirs / 5);
    for (int i = 0; i < options.dirs; ++i) {
        const QString dir = i < top ? QStringLiteral("dir%1").arg(i, 2, 10, QLatin1Char('0'))
                                    : QStringLiteral("dir%1/sub%2").arg((i - top) % top, 2, 10, QLatin1Char('0')).arg(i, 2, 10, QLatin1Char('0'));
        dirs.append(dir);
        if (!QDir().mkpath(root + u'/' + dir))
            fail(QStringLiteral("cannot make ") + dir);
    }
    QRandomGenerator random(42);
    for (int i = 0; i < options.files; ++i) {
        QFile file(root + u'/' + dirs[i % dirs.size()] + QStringLiteral("/file%1.html").arg(i, 4, 10, QLatin1Char('0')));
        QByteArray data(options.size > 0 ? options.size : 1024 + int(random.bounded(7 * 1024)), Qt::Uninitialized);
        for (char &c : data)
            c = char('a' + random.bounded(26));
        if (!file.open(QIODevice::WriteOnly) || file.write(data) != data.size())
            fail(QStringLiteral("cannot write ") + file.fileName());
        file.setPermissions(file.permissions() | QFileDevice::ReadOther | QFileDevice::ReadGroup);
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
            file.open(QIODevice::ReadOnly);
            hash = QCryptographicHash::hash(file.readAll(), QCryptographicHash::Sha1);
        }
        result.insert(QDir(root).relativeFilePath(path), hash);
    }
    return result;
}

double median(QList<double> values)
{
    std::sort(values.begin(), values.end());
    return values.isEmpty() ? 0 : values[values.size() / 2];
}

// The walks' command sequences sent by the FTP client component alone: the same calls in the same
// order as the window's walks, on a connection of its own, with no window, no anti-freeze and no
// protocol log.
class Floor
{
public:
    Floor(VsftpdServer &server, bool pipelining)
        : m_pipelining(pipelining)
    {
        m_client.setHost(server.host());
        m_client.setPort(server.port());
        m_client.setUsername(server.user());
        m_client.setPassword(server.password());
    }

    void connect(bool passive)
    {
        m_client.setPassive(passive);
        if (!m_client.connected())
            m_client.connectAndLogin();
    }
    void setPassive(bool passive) { m_client.setPassive(passive); }

    // CWD, TYPE A, PWD and the listing, as the window shows a remote directory.
    void changeDir(const QByteArray &path)
    {
        m_dir = m_client.enterDirectory(path, m_pipelining);
        listHere();
    }

    // PWD, and the directory it names entered and listed again.
    void showServerState()
    {
        m_dir = m_client.enterServerDirectory(m_dir, m_pipelining);
        listHere();
    }

    // DELE or RMD of `name`, then as showServerState().
    void removeThenShowServerState(const QByteArray &name, bool isDir)
    {
        const RemoteClient::Removal removal = m_client.removeEntered(name, isDir, m_dir, m_pipelining);
        if (removal.refusal)
            throw *removal.refusal;
        m_dir = *removal.entered;
        listHere();
    }

    void listHere()
    {
        m_entries.clear();
        for (const RemoteEntry &entry : m_client.list())
            m_entries.append(ListRow(entry));
        std::sort(m_entries.begin(), m_entries.end(),
                  [](const RemoteListEntry &a, const RemoteListEntry &b) { return CompareCaptions(a.caption, b.caption) < 0; });
    }

    void makeDir(const QByteArray &name) { m_client.makeDir(name); }

    // "Upload Dir": the remote side stands in the directory the local one goes to.
    void upload(const QString &dir)
    {
        const QFileInfoList entries =
            QDir(dir).entryInfoList(QDir::Dirs | QDir::Files | QDir::NoDotAndDotDot, QDir::Name | QDir::IgnoreCase);
        for (const QFileInfo &entry : entries) {
            const QByteArray name = entry.fileName().toUtf8();
            if (entry.isDir()) {
                if (!listed(u'[' + entry.fileName() + u']'))
                    m_client.makeDir(name);
                changeDir(name);
                upload(entry.filePath());
                changeDir("..");
            } else {
                m_client.readyTransfer(QByteArray(), m_pipelining);
                m_client.put(entry.filePath(), name);
                showServerState();
            }
        }
    }

    // "alles kopieren" of a directory the current listing shows.
    void download(const QByteArray &name, const QString &localParent)
    {
        const QString local = localParent + u'/' + QString::fromUtf8(name);
        QDir().mkdir(local);
        changeDir(name);
        for (qsizetype position = 0; position < m_entries.size(); ++position) {
            const RemoteCaption entry = SplitDirMarker(m_entries[position].caption);
            if (!IsPlainName(entry.name))
                continue;
            const QByteArray remote = m_entries[position].rawName;
            if (entry.isDir) {
                download(remote, local);
                changeDir("..");
                continue;
            }
            m_client.readyTransfer(remote, m_pipelining);
            m_client.get(remote, local + u'/' + entry.name);
        }
    }

    // "alles löschen" of a directory the current listing shows.
    void remove(const QByteArray &name)
    {
        changeDir(name);
        for (;;) {
            const auto first = std::find_if(m_entries.cbegin(), m_entries.cend(), [](const RemoteListEntry &e) {
                return IsPlainName(SplitDirMarker(e.caption).name);
            });
            if (first == m_entries.cend())
                break;
            const QByteArray remote = first->rawName;
            if (SplitDirMarker(first->caption).isDir) {
                remove(remote);
            } else {
                removeThenShowServerState(remote, false);
            }
        }
        changeDir("..");
        removeThenShowServerState(name, true);
    }

private:
    bool listed(const QString &caption) const
    {
        return std::any_of(m_entries.cbegin(), m_entries.cend(), [&](const RemoteListEntry &e) { return e.caption == caption; });
    }

    const bool m_pipelining;
    FtpClient m_client;
    QByteArray m_dir;
    QList<RemoteListEntry> m_entries;
};

class Bench
{
public:
    Bench(const Options &options, VsftpdServer &server, const QString &work)
        : m_options(options), m_server(server), m_work(work), m_floor(server, options.pipelining)
    {
    }

    void run();

private:
    void apply(const Setting &setting);
    double quarnJob(const QString &job);
    double floorJob(const QString &job);
    double lftp(const QString &commands);
    void connectForm();
    void report(const Setting &setting);

    const Options &m_options;
    VsftpdServer &m_server;
    QString m_work;
    Floor m_floor;
    Setting m_setting;
    std::unique_ptr<TForm1> m_form;
    DialogAnswers m_answers;
    QMap<QString, QList<double>> m_quarn, m_floorTimes, m_peer;
    QMap<QString, QList<double>> m_quarnCpu, m_floorCpu; // the process's CPU seconds per job
    QList<double> m_login;
};

// The CPU time the process has used, all its threads (the window's and a walk's): unlike the
// wall clock, untouched by what else the machine runs, so it shows what the window costs even
// on a busy machine.
double cpuSeconds()
{
    timespec now{};
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &now);
    return double(now.tv_sec) + now.tv_nsec / 1e9;
}

const QStringList kJobs{QStringLiteral("upload"), QStringLiteral("download"), QStringLiteral("delete")};

void Bench::connectForm()
{
    m_form = std::make_unique<TForm1>();
    m_form->show();
    ConnectionSettings settings;
    settings.host = m_server.host();
    settings.port = m_server.port();
    settings.user = m_server.user();
    settings.password = m_server.password();
    // The connect lists the start directory already: in the first setting's mode, since active
    // data connections bypass the relay.
    settings.passive = m_options.passives.first();
    m_form->CheckBox2->setChecked(settings.passive);
    m_form->ConnectSession(settings);
    m_form->SetCommandsState(true);
    m_form->ChangeRemoteDir(m_server.remoteFilesDir());
    m_form->RadioGroup1Items->button(0)->click(); // "alle"
}

void Bench::apply(const Setting &setting)
{
    m_setting = setting;
    m_form->CheckBox3->setChecked(setting.log);
    m_form->CheckBox2->setChecked(setting.passive);
    m_floor.connect(setting.passive);
    m_quarn.clear();
    m_floorTimes.clear();
    m_quarnCpu.clear();
    m_floorCpu.clear();
    m_peer.clear();
    m_login.clear();
}

double Bench::quarnJob(const QString &job)
{
    TForm1 &form = *m_form;
    const QString tree = QStringLiteral("q");
    QElapsedTimer clock;
    double cpu = 0;
    if (job == u"upload") {
        form.ChangeRemoteDir(m_server.remoteFilesDir());
        form.RunJob([&] { form.IdFTP1()->makeDir(tree.toUtf8()); });
        form.ChangeRemoteDir(m_server.remoteFilesDir() + u'/' + tree);
        form.ChangeLocalDir(m_work + QStringLiteral("/source"));
        clock.start();
        cpu = cpuSeconds();
        form.Button1->click();
    } else {
        form.ChangeRemoteDir(m_server.remoteFilesDir());
        const int row = form.ListView1->findEntry(u'[' + tree + u']');
        if (row < 0)
            fail(QStringLiteral("the remote list does not show [q]"));
        form.ListView1->selectEntry(row);
        if (job == u"download") {
            QDir(m_work + QStringLiteral("/quarn-copy")).removeRecursively();
            QDir().mkpath(m_work + QStringLiteral("/quarn-copy"));
            form.ChangeLocalDir(m_work + QStringLiteral("/quarn-copy"));
            clock.start();
            cpu = cpuSeconds();
            form.alleskopieren2->trigger();
        } else {
            clock.start();
            cpu = cpuSeconds();
            form.allesLschen2->trigger();
        }
    }
    const double seconds = clock.nsecsElapsed() / 1e9;
    m_quarnCpu[job].append(cpuSeconds() - cpu);
    if (!m_answers.errors().isEmpty())
        fail(QStringLiteral("Quarn, %1: %2").arg(job, m_answers.errors().join(u"; ")));
    if (job == u"upload" && fingerprint(m_server.filesDir() + QStringLiteral("/q")) != fingerprint(m_work + QStringLiteral("/source")))
        fail(QStringLiteral("Quarn's upload differs from the source"));
    if (job == u"download" && fingerprint(m_work + QStringLiteral("/quarn-copy/q")) != fingerprint(m_work + QStringLiteral("/source")))
        fail(QStringLiteral("Quarn's copy differs from the source"));
    if (job == u"delete" && QFileInfo::exists(m_server.filesDir() + QStringLiteral("/q")))
        fail(QStringLiteral("Quarn left the remote tree"));
    return seconds;
}

double Bench::floorJob(const QString &job)
{
    const QByteArray tree = "f";
    const QByteArray files = m_server.remoteFilesDir().toUtf8();
    const QString copy = m_work + QStringLiteral("/floor-copy");
    QElapsedTimer clock;
    double cpu = 0;
    if (job == u"upload") {
        m_floor.changeDir(files);
        m_floor.makeDir(tree);
        m_floor.changeDir(files + '/' + tree);
        clock.start();
        cpu = cpuSeconds();
        m_floor.upload(m_work + QStringLiteral("/source"));
    } else {
        m_floor.changeDir(files);
        if (job == u"download") {
            QDir(copy).removeRecursively();
            QDir().mkpath(copy);
            clock.start();
            cpu = cpuSeconds();
            m_floor.download(tree, copy);
        } else {
            clock.start();
            cpu = cpuSeconds();
            m_floor.remove(tree);
        }
    }
    const double seconds = clock.nsecsElapsed() / 1e9;
    m_floorCpu[job].append(cpuSeconds() - cpu);
    if (job == u"upload" && fingerprint(m_server.filesDir() + QStringLiteral("/f")) != fingerprint(m_work + QStringLiteral("/source")))
        fail(QStringLiteral("the floor's upload differs from the source"));
    if (job == u"download" && fingerprint(copy + QStringLiteral("/f")) != fingerprint(m_work + QStringLiteral("/source")))
        fail(QStringLiteral("the floor's copy differs from the source"));
    if (job == u"delete" && QFileInfo::exists(m_server.filesDir() + QStringLiteral("/f")))
        fail(QStringLiteral("the floor left the remote tree"));
    return seconds;
}

double Bench::lftp(const QString &commands)
{
    QProcess process;
    process.setProcessChannelMode(QProcess::MergedChannels);
    QElapsedTimer clock;
    clock.start();
    process.start(QStringLiteral("lftp"),
                  {QStringLiteral("-u"), m_server.user() + u',' + m_server.password(), QStringLiteral("-p"),
                   QString::number(m_server.port()), QStringLiteral("-e"),
                   QStringLiteral("set ftp:passive-mode %1; set cmd:fail-exit true; set net:max-retries 1; ")
                           .arg(m_setting.passive ? u"true" : u"false")
                       + commands + QStringLiteral("; quit"),
                   m_server.host()});
    if (!process.waitForFinished(600000) || process.exitStatus() != QProcess::NormalExit || process.exitCode() != 0)
        fail(QStringLiteral("lftp %1: %2").arg(commands, QString::fromLocal8Bit(process.readAll())));
    return clock.nsecsElapsed() / 1e9;
}

void Bench::run()
{
    const QString source = m_work + QStringLiteral("/source");
    makeTree(source, m_options);
    connectForm();

    const QString remote = m_server.remoteFilesDir() + QStringLiteral("/l");
    const QString copy = m_work + QStringLiteral("/lftp-copy");
    for (bool passive : m_options.passives) {
        for (bool log : m_options.logs) {
            const Setting setting{log, passive};
            apply(setting);
            std::printf("== %s\n", qPrintable(setting.name()));
            for (int run = 0; run < m_options.runs; ++run) {
                if (m_options.only != u"floor")
                    for (const QString &job : kJobs)
                        m_quarn[job].append(quarnJob(job));
                if (m_options.only != u"quarn")
                    for (const QString &job : kJobs)
                        m_floorTimes[job].append(floorJob(job));
                if (!m_options.only.isEmpty()) {
                    std::printf("run %d:", run + 1);
                    for (const QString &job : kJobs)
                        std::printf("  %s %s %.2f s", qPrintable(job), qPrintable(m_options.only),
                                    (m_options.only == u"quarn" ? m_quarn : m_floorTimes)[job].last());
                    std::printf("\n");
                    continue;
                }

                m_login.append(lftp(QStringLiteral("cd ") + m_server.remoteFilesDir()));
                m_peer[kJobs[0]].append(lftp(QStringLiteral("mirror -R --no-perms %1 %2").arg(source, remote)));
                if (fingerprint(m_server.filesDir() + QStringLiteral("/l")) != fingerprint(source))
                    fail(QStringLiteral("lftp's upload differs from the source"));
                QDir(copy).removeRecursively();
                m_peer[kJobs[1]].append(lftp(QStringLiteral("mirror --no-perms %1 %2").arg(remote, copy)));
                if (fingerprint(copy) != fingerprint(source))
                    fail(QStringLiteral("lftp's copy differs from the source"));
                m_peer[kJobs[2]].append(lftp(QStringLiteral("rm -r ") + remote));
                if (QFileInfo::exists(m_server.filesDir() + QStringLiteral("/l")))
                    fail(QStringLiteral("lftp left the remote tree"));

                std::printf("run %d:", run + 1);
                for (const QString &job : kJobs)
                    std::printf("  %s quarn %.2f s, floor %.2f s, lftp %.2f s", qPrintable(job), m_quarn[job].last(),
                                m_floorTimes[job].last(), m_peer[job].last());
                std::printf("\n");
                std::fflush(stdout);
            }
            if (m_options.only.isEmpty())
                report(setting);
        }
    }
}

void Bench::report(const Setting &setting)
{
    const int runs = m_options.runs;
    const QString link = m_options.rtt > 0 ? QStringLiteral("through the relay at %1 ms round trip").arg(m_options.rtt)
                                           : QStringLiteral("on loopback");
    std::printf("\n%d files in %d directories, vsftpd %s, %s, %s, median of %d runs\n", m_options.files,
                m_options.dirs, qPrintable(link), qPrintable(setting.name()),
                m_options.pipelining ? "commands sent together" : "one command at a time", runs);
    std::printf("lftp connect and log-in alone: %.3f s (included in lftp's times)\n", median(m_login));
    std::printf("%-9s %8s %8s %8s %10s %9s %12s %12s %10s\n", "job", "quarn", "floor", "lftp", "/floor*", "/lftp*",
                "quarn/file", "floor/file", "1st/later");
    // The ratios are the medians of each run's own ratios: a walk and its floor and peer run one
    // after the other, so that what else the machine does weighs on both alike.
    const auto ratio = [runs](const QList<double> &a, const QList<double> &b) {
        QList<double> ratios;
        for (int run = 0; run < runs; ++run)
            ratios.append(a[run] / b[run]);
        return median(ratios);
    };
    for (const QString &job : kJobs) {
        const double q = median(m_quarn[job]);
        const double f = median(m_floorTimes[job]);
        const double l = median(m_peer[job]);
        // The first walk of the setting against the later ones in the same session.
        const double later = runs > 1 ? median(m_quarn[job].mid(1)) : m_quarn[job].first();
        std::printf("%-9s %7.2fs %7.2fs %7.2fs %9.2fx %8.2fx %10.3fms %10.3fms %9.2fx\n", qPrintable(job), q, f, l,
                    ratio(m_quarn[job], m_floorTimes[job]), ratio(m_quarn[job], m_peer[job]),
                    1000 * q / m_options.files, 1000 * f / m_options.files, m_quarn[job].first() / later);
    }
    std::printf("*: median of the runs' own ratios\n");

    std::printf("\nCPU time of the process (the window's thread and the walk's; unlike the times above,\n"
                "not lengthened by other load on the machine)\n");
    std::printf("%-9s %12s %12s %10s\n", "job", "quarn/file", "floor/file", "/floor");
    for (const QString &job : kJobs) {
        const double q = median(m_quarnCpu[job]);
        const double f = median(m_floorCpu[job]);
        std::printf("%-9s %10.3fms %10.3fms %9.2fx\n", qPrintable(job), 1000 * q / m_options.files,
                    1000 * f / m_options.files, q / f);
    }

    std::printf("\n");
    std::fflush(stdout);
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
    const auto choice = [](const QString &value, const QString &yes, const QString &no, QList<bool> *out) {
        if (value == yes)
            *out = {true};
        else if (value == no)
            *out = {false};
        else if (value == u"both")
            *out = {true, false};
        else
            return false;
        return true;
    };
    for (qsizetype i = 1; i + 1 < args.size(); i += 2) {
        const int value = args[i + 1].toInt();
        if (args[i] == u"--files")
            options.files = value;
        else if (args[i] == u"--dirs")
            options.dirs = value;
        else if (args[i] == u"--runs")
            options.runs = value;
        else if (args[i] == u"--size")
            options.size = value;
        else if (args[i] == u"--rtt")
            options.rtt = args[i + 1].toDouble();
        else if (args[i] == u"--log" && choice(args[i + 1], QStringLiteral("on"), QStringLiteral("off"), &options.logs))
            continue;
        else if (args[i] == u"--mode"
                 && choice(args[i + 1], QStringLiteral("passive"), QStringLiteral("active"), &options.passives))
            continue;
        else if (args[i] == u"--only" && (args[i + 1] == u"quarn" || args[i + 1] == u"floor"))
            options.only = args[i + 1];
        else if (args[i] == u"--pipelining" && (args[i + 1] == u"on" || args[i + 1] == u"off"))
            options.pipelining = args[i + 1] == u"on";
        else
            fail(QStringLiteral("usage: bench_walks [--files N] [--dirs N] [--size BYTES] [--runs N] [--log on|off|both] "
                                "[--mode passive|active|both] [--only quarn|floor] [--rtt MS] [--pipelining on|off]"));
    }
    if (options.files < 1 || options.dirs < 1 || options.runs < 1 || options.size < 0 || options.rtt < 0)
        fail(QStringLiteral("--files, --dirs and --runs take numbers from 1, --size and --rtt from 0"));
    if (options.rtt > 0 && options.passives.contains(false)) {
        if (options.passives.size() == 1)
            fail(QStringLiteral("--rtt: active data connections would not pass through the relay"));
        options.passives = {true};
    }

    VsftpdOptions serverOptions;
    if (options.rtt > 0)
        serverOptions.relay = RelayOptions{options.rtt / 2, 0, {}};
    VsftpdServer server(serverOptions);
    if (!server.start())
        fail(server.errorString());
    QTemporaryDir work;
    QDir::setCurrent(work.path());
    if (!options.pipelining) {
        const QString programDir = work.filePath(QStringLiteral("program"));
        QDir().mkpath(programDir);
        setProgramDirForTests(programDir);
        IniFile::settings().writeString(QStringLiteral("VERBINDUNG"), QStringLiteral("PIPELINING"), QStringLiteral("0"));
    }
    Bench(options, server, work.path()).run();
    return 0;
}
