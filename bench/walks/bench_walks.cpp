// The three tree walks of the main window against lftp, on one tree and one local vsftpd, in
// the same run: "Upload Dir" against `mirror -R`, "alles kopieren" against `mirror`, "alles
// löschen" against `rm -r`. The window runs offscreen; its walks are started as the user
// starts them and timed from the click to their end. lftp's time is its whole process (start,
// connect, log in, job, quit); the time of a bare connect and log-in is printed beside it.
//
//   bench_walks [--files N] [--dirs N] [--runs N] [--log on|off]
//
// --log off (the default) runs the walks with "Protokoll" unticked, --log on with the protocol
// log shown, as the program starts.
//
// Where Quarn's time goes: every command the window sends is stamped as it goes out, and the
// time up to the next command is counted for it (the wait for its reply, a data transfer, and
// the window's own work before the next command, such as filling the remote list).

#include "app/Unit1.h"
#include "platform/ftp/trafficlogger.h"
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
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QTreeWidget>

#include <algorithm>
#include <cstdio>

namespace {

struct Options
{
    int files = 1000;
    int dirs = 20;
    int runs = 3;
    bool log = false;
};

[[noreturn]] void fail(const QString &text)
{
    std::fprintf(stderr, "bench_walks: %s\n", qPrintable(text));
    std::exit(1);
}

// `dirs` directories (a fifth of them at the top, the rest spread below those) holding `files`
// files of 1 to 8 KiB between them, in turn.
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
        QByteArray data(1024 + int(random.bounded(7 * 1024)), Qt::Uninitialized);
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

// Time and count of the commands the window sent, by command word.
struct CommandTimes
{
    QMap<QString, double> seconds;
    QMap<QString, int> count;
    QString current;
    QElapsedTimer clock;

    void sent(const QString &word)
    {
        stop();
        current = word;
        ++count[word];
        clock.start();
    }
    void stop()
    {
        if (!current.isEmpty())
            seconds[current] += clock.nsecsElapsed() / 1e9;
        current.clear();
    }
};

class Bench
{
public:
    Bench(const Options &options, VsftpdServer &server, const QString &work)
        : m_options(options), m_server(server), m_work(work)
    {
    }

    void run();

private:
    double quarnJob(const QString &job);
    double lftp(const QString &commands);
    void connectForm();

    const Options &m_options;
    VsftpdServer &m_server;
    QString m_work;
    std::unique_ptr<TForm1> m_form;
    DialogAnswers m_answers;
    QMap<QString, CommandTimes> m_times; // by job
    QString m_job;                       // the job running, empty between jobs
};

void Bench::connectForm()
{
    m_form = std::make_unique<TForm1>();
    m_form->show();
    m_form->IdFTP1->setHost(m_server.host());
    m_form->IdFTP1->setPort(m_server.port());
    m_form->IdFTP1->setUsername(m_server.user());
    m_form->IdFTP1->setPassword(m_server.password());
    m_form->IdFTP1->setPassive(true);
    m_form->IdFTP1->connectAndLogin();
    m_form->SetCommandsState(true);
    m_form->ChangeRemoteDir(m_server.remoteFilesDir());
    m_form->RadioGroup1Items->button(0)->click(); // "alle"

    // The commands are stamped through the traffic logger. With "Protokoll" unticked the window
    // turns it off; it is on again here, but its lines no longer reach the window.
    if (!m_options.log) {
        m_form->CheckBox3->setChecked(false);
        m_form->IdLogDebug1->setActive(true);
    }
    const auto inner = m_options.log ? m_form->IdLogDebug1->onLogItem : nullptr;
    m_form->IdLogDebug1->onLogItem = [this, inner](QString &line) {
        static const QString prefix = QStringLiteral("Gesendet: ");
        if (line.startsWith(prefix) && !m_job.isEmpty()) {
            const QString command = line.mid(prefix.size());
            m_times[m_job].sent(command.left(command.indexOf(QRegularExpression(QStringLiteral("[ <]")))).toUpper());
        }
        if (inner)
            inner(line);
    };
}

double Bench::quarnJob(const QString &job)
{
    TForm1 &form = *m_form;
    const QString tree = QStringLiteral("q");
    QElapsedTimer clock;
    m_job = job;
    if (job == u"upload") {
        form.ChangeRemoteDir(m_server.remoteFilesDir());
        form.IdFTP1->makeDir(tree.toUtf8());
        form.ChangeRemoteDir(m_server.remoteFilesDir() + u'/' + tree);
        form.ChangeLocalDir(m_work + QStringLiteral("/source"));
        clock.start();
        form.Button1->click();
    } else {
        form.ChangeRemoteDir(m_server.remoteFilesDir());
        const QList<QTreeWidgetItem *> found = form.ListView1->findItems(u'[' + tree + u']', Qt::MatchExactly, 0);
        if (found.size() != 1)
            fail(QStringLiteral("the remote list does not show [q]"));
        form.ListView1->setCurrentItem(found.first());
        if (job == u"download") {
            QDir(m_work + QStringLiteral("/quarn-copy")).removeRecursively();
            QDir().mkpath(m_work + QStringLiteral("/quarn-copy"));
            form.ChangeLocalDir(m_work + QStringLiteral("/quarn-copy"));
            clock.start();
            form.alleskopieren2->trigger();
        } else {
            clock.start();
            form.allesLschen2->trigger();
        }
    }
    const double seconds = clock.nsecsElapsed() / 1e9;
    m_times[job].stop();
    m_job.clear();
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

double Bench::lftp(const QString &commands)
{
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

void Bench::run()
{
    const QString source = m_work + QStringLiteral("/source");
    makeTree(source, m_options);
    connectForm();

    const QStringList jobs{QStringLiteral("upload"), QStringLiteral("download"), QStringLiteral("delete")};
    QMap<QString, QList<double>> quarn, peer;
    QList<double> login;
    const QString remote = m_server.remoteFilesDir() + QStringLiteral("/l");
    const QString copy = m_work + QStringLiteral("/lftp-copy");
    for (int run = 0; run < m_options.runs; ++run) {
        for (const QString &job : jobs)
            quarn[job].append(quarnJob(job));

        login.append(lftp(QStringLiteral("cd ") + m_server.remoteFilesDir()));
        peer[jobs[0]].append(lftp(QStringLiteral("mirror -R --no-perms %1 %2").arg(source, remote)));
        if (fingerprint(m_server.filesDir() + QStringLiteral("/l")) != fingerprint(source))
            fail(QStringLiteral("lftp's upload differs from the source"));
        QDir(copy).removeRecursively();
        peer[jobs[1]].append(lftp(QStringLiteral("mirror --no-perms %1 %2").arg(remote, copy)));
        if (fingerprint(copy) != fingerprint(source))
            fail(QStringLiteral("lftp's copy differs from the source"));
        peer[jobs[2]].append(lftp(QStringLiteral("rm -r ") + remote));
        if (QFileInfo::exists(m_server.filesDir() + QStringLiteral("/l")))
            fail(QStringLiteral("lftp left the remote tree"));

        std::printf("run %d:", run + 1);
        for (const QString &job : jobs)
            std::printf("  %s quarn %.2f s, lftp %.2f s", qPrintable(job), quarn[job].last(), peer[job].last());
        std::printf("\n");
        std::fflush(stdout);
    }

    std::printf("\n%d files in %d directories, vsftpd on loopback, passive mode, protocol log %s, median of %d runs\n",
                m_options.files, m_options.dirs, m_options.log ? "shown" : "off", m_options.runs);
    std::printf("lftp connect and log-in alone: %.3f s (included in lftp's times)\n\n", median(login));
    std::printf("%-9s %10s %10s %8s %14s\n", "job", "quarn", "lftp", "ratio", "ratio w/o login");
    for (const QString &job : jobs) {
        const double q = median(quarn[job]);
        const double l = median(peer[job]);
        std::printf("%-9s %9.2fs %9.2fs %7.1fx %13.1fx\n", qPrintable(job), q, l, q / l,
                    q / std::max(0.001, l - median(login)));
    }

    std::printf("\nwhere Quarn's time goes (all runs; time from sending a command to sending the next one)\n");
    for (const QString &job : jobs) {
        const CommandTimes &times = m_times[job];
        double total = 0;
        for (double s : times.seconds)
            total += s;
        std::printf("%s: %.2f s in commands over %d runs\n", qPrintable(job), total, m_options.runs);
        QList<QPair<double, QString>> rows;
        for (auto it = times.seconds.begin(); it != times.seconds.end(); ++it)
            rows.append({it.value(), it.key()});
        std::sort(rows.begin(), rows.end(), std::greater<>());
        for (const auto &[seconds, word] : rows)
            std::printf("  %-5s %7d per run %8.3f ms each %6.1f%%\n", qPrintable(word), times.count[word] / m_options.runs,
                        1000 * seconds / times.count[word], 100 * seconds / total);
    }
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
        const int value = args[i + 1].toInt();
        if (args[i] == u"--files")
            options.files = value;
        else if (args[i] == u"--dirs")
            options.dirs = value;
        else if (args[i] == u"--runs")
            options.runs = value;
        else if (args[i] == u"--log" && (args[i + 1] == u"on" || args[i + 1] == u"off"))
            options.log = args[i + 1] == u"on";
        else
            fail(QStringLiteral("usage: bench_walks [--files N] [--dirs N] [--runs N] [--log on|off]"));
    }
    if (options.files < 1 || options.dirs < 1 || options.runs < 1)
        fail(QStringLiteral("--files, --dirs and --runs take numbers from 1"));

    VsftpdServer server;
    if (!server.start())
        fail(server.errorString());
    QTemporaryDir work;
    QDir::setCurrent(work.path());
    Bench(options, server, work.path()).run();
    return 0;
}
