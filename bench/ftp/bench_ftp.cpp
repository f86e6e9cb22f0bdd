// Download and upload of a large file over loopback from vsftpd (passive mode), with the FTP
// client component and with curl, in the same run.
//
//   bench_ftp run [--size-mib N] [--rounds N] [--tls]
//                                               starts vsftpd, runs both peers, prints figures;
//                                               --tls: explicit FTP over TLS, against curl --ssl-reqd
//   bench_ftp serve [--size-mib N] [--tls]      starts vsftpd with the file and prints the get and
//                                               put command lines (for a profiler), until Enter
//   bench_ftp get|put HOST PORT USER PASSWORD REMOTE LOCAL [tls]
//                                               one transfer with the component on the path the
//                                               program runs: the client on a session thread of
//                                               its own, connect, transfer and quit posted to it
//                                               as jobs, the window's thread only waiting and
//                                               showing the work events once a frame;
//                                               prints "JOB <seconds>"
//
// Times compare whole processes (start, connect, log in, transfer, final reply, quit), each
// peer paying its own start-up; the job times by each peer's own clock are shown beside them.
// Peak memory is each process's maximum resident set size as /usr/bin/time reports it.

#include "platform/error.h"
#include "platform/ftp/ftpclient.h"
#include "session/sessionreports.h"
#include "session/threadinbox.h"
#include "tests/fixtures/ftpservers.h"

#include <QApplication>
#include <QCryptographicHash>
#include <QDateTime>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QLocale>
#include <QMainWindow>
#include <QProcess>
#include <QProgressBar>
#include <QRandomGenerator>
#include <QStatusBar>
#include <QTemporaryDir>
#include <QThread>
#include <QTimer>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <functional>
#include <unistd.h>

namespace {

// Runs a job as the main window runs one: posted to the session's thread, which does it on the
// client; the window's thread only waits, and shows what the job reports once a frame.
class Window
{
public:
    Window()
    {
        m_bar = new QProgressBar;
        m_window.statusBar()->addWidget(m_bar);
        m_window.resize(800, 200);
        m_window.show();
    }

    SessionReports reports;

    bool run(ThreadInbox &session, const std::function<void()> &body)
    {
        bool ended = false;
        QString error;
        session.post([&] {
            try {
                body();
            } catch (const AppError &e) {
                error = e.text();
            }
            m_inbox.post([&] { ended = true; });
        });
        QTimer frame;
        QObject::connect(&frame, &QTimer::timeout, &m_window, [this] { show(); });
        frame.start(frameMs);
        while (!ended)
            QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
        frame.stop();
        show();
        if (!error.isEmpty())
            std::fprintf(stderr, "bench_ftp: %s\n", qPrintable(error));
        return error.isEmpty();
    }

private:
    static constexpr int frameMs = 16; // the window's frame

    // The window's start is a date-time; the elapsed time is taken from the clock in
    // milliseconds, which costs no time-zone lookup per frame.
    void show()
    {
        const SessionReports::Batch batch = reports.take();
        const SessionReports::Progress &progress = batch.progress;
        if (progress.began && !progress.ended) {
            m_start = QDateTime::currentMSecsSinceEpoch();
            m_bar->setMaximum(int(progress.max >= 1 ? progress.max : progress.expectedSize));
            m_lastSpeed = 0;
        }
        if (progress.worked && !progress.ended) {
            const double seconds = (QDateTime::currentMSecsSinceEpoch() - m_start) / 1000.0;
            if (seconds > 0)
                m_lastSpeed = progress.count / 1024.0 / seconds;
            const QString speed = QLocale().toString(m_lastSpeed, 'f', 2) + QStringLiteral(" KB/s");
            m_window.statusBar()->showMessage(
                (progress.mode == wmRead ? QStringLiteral("Download speed ") : QStringLiteral("Uploade speed ")) + speed);
            m_bar->setValue(int(progress.count));
        }
        if (progress.ended) {
            m_window.statusBar()->showMessage(QStringLiteral("Transfer complete."));
            m_bar->setValue(0);
        }
    }

    QMainWindow m_window;
    QProgressBar *m_bar = nullptr;
    ThreadInbox m_inbox; // the window's: where the session says that a job has ended
    qint64 m_start = 0;
    double m_lastSpeed = 0;
};

int transferOnce(const QStringList &args)
{
    const bool download = args[1] == QLatin1String("get");
    Window window;

    // No parent: the client lives on the session's thread, as the main window's does.
    auto *client = new FtpClient;
    client->setHost(args[2]);
    client->setPort(quint16(args[3].toUInt()));
    client->setUsername(args[4]);
    client->setPassword(args[5]);
    client->setPassive(true);
    if (args.size() > 8 && args[8] == QLatin1String("tls")) {
        client->setEncryption(Encryption::TlsRequired);
        // The test server's own certificate, made for the run.
        client->setCertificateCheck([](const QSslCertificate &, const QList<QSslError> &) { return true; });
    }
    // The work events go into the hand-over on the session's thread, as the window has them,
    // and the transfer asks at each step whether it is cancelled.
    SessionReports &reports = window.reports;
    QObject::connect(client, &FtpClient::workBegin, client, [&](TWorkMode mode, qint64 max) { reports.workBegan(mode, max); },
                     Qt::DirectConnection);
    QObject::connect(client, &FtpClient::work, client, [&](TWorkMode mode, qint64 count) { reports.worked(mode, count); },
                     Qt::DirectConnection);
    QObject::connect(client, &FtpClient::workEnd, client, [&](TWorkMode mode) { reports.workEnded(mode); },
                     Qt::DirectConnection);
    std::atomic<bool> cancelRequested = false;
    client->setCancelCheck([&] { return cancelRequested.exchange(false); });

    QThread thread;
    thread.setObjectName(QStringLiteral("Sitzung"));
    auto *session = new ThreadInbox;
    session->moveToThread(&thread);
    client->setThread(&thread);
    thread.start();

    QElapsedTimer job;
    job.start();
    // One job each, as the window's connect, its transfer and its disconnect.
    const bool ok = window.run(*session, [&] {
        client->connectAndLogin();
        client->setTransferType(ftBinary);
    }) && window.run(*session, [&] {
        if (download) {
            const qint64 size = client->size(textToRemoteName(args[6]));
            reports.expect(size);
            client->get(textToRemoteName(args[6]), args[7]);
        } else {
            client->put(args[7], textToRemoteName(args[6]));
        }
    }) && window.run(*session, [&] { client->quit(); });
    const qint64 elapsed = job.nsecsElapsed();

    session->call([&] { delete client; });
    thread.quit();
    thread.wait();
    delete session;
    if (!ok)
        return 1;
    std::printf("JOB %.3f\n", elapsed / 1e9);
    return 0;
}

struct Run
{
    double job = 0;   // seconds
    double wall = 0;  // seconds, the whole process
    double cpu = 0;   // seconds of user and system time of the process
    qint64 peakKb = 0;
};

bool timed(const QString &program, const QStringList &args, bool quarn, Run *run, QString *error)
{
    QTemporaryDir dir;
    const QString timeFile = dir.filePath(QStringLiteral("time"));
    QProcess process;
    process.setProcessChannelMode(QProcess::SeparateChannels);
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
    process.setProcessEnvironment(env);
    process.start(QStringLiteral("/usr/bin/time"),
                  QStringList{QStringLiteral("-o"), timeFile, QStringLiteral("-f"), QStringLiteral("%e %M %U %S"), program} + args);
    if (!process.waitForFinished(-1) || process.exitCode() != 0) {
        *error = program + QStringLiteral(" failed: ") + QString::fromLocal8Bit(process.readAllStandardError());
        return false;
    }
    const QString out = QString::fromLocal8Bit(process.readAllStandardOutput()).trimmed();
    run->job = quarn ? out.section(QLatin1Char(' '), 1, 1).toDouble() : out.toDouble();
    QFile file(timeFile);
    file.open(QIODevice::ReadOnly);
    const QStringList fields = QString::fromLocal8Bit(file.readAll()).trimmed().split(QLatin1Char(' '));
    run->wall = fields.value(0).toDouble();
    run->peakKb = fields.value(1).toLongLong();
    run->cpu = fields.value(2).toDouble() + fields.value(3).toDouble();
    return run->job > 0;
}

double median(QList<double> values)
{
    std::sort(values.begin(), values.end());
    const qsizetype n = values.size();
    return n % 2 ? values[n / 2] : (values[n / 2 - 1] + values[n / 2]) / 2;
}

void makeBigFile(const QString &path, qint64 size)
{
    QFile file(path);
    file.open(QIODevice::WriteOnly | QIODevice::Truncate);
    QByteArray chunk(1 << 20, Qt::Uninitialized);
    QRandomGenerator generator(7);
    generator.fillRange(reinterpret_cast<quint32 *>(chunk.data()), chunk.size() / 4);
    for (qint64 done = 0; done < size; done += chunk.size()) {
        // Every MiB differs, so that a misplaced block shows in the hash.
        std::memcpy(chunk.data(), &done, sizeof done);
        file.write(chunk.constData(), std::min<qint64>(chunk.size(), size - done));
    }
}

QByteArray hashOf(const QString &path)
{
    QFile file(path);
    file.open(QIODevice::ReadOnly);
    QCryptographicHash hash(QCryptographicHash::Sha256);
    hash.addData(&file);
    return hash.result().toHex();
}

VsftpdOptions serverOptions(const QStringList &args)
{
    VsftpdOptions options;
    options.tls = args.contains(QStringLiteral("--tls"));
    options.requireTls = options.tls;
    return options;
}

qint64 sizeMibOf(const QStringList &args)
{
    return args.contains(QStringLiteral("--size-mib")) ? args.value(args.indexOf(QStringLiteral("--size-mib")) + 1).toLongLong()
                                                       : 512;
}

// Starts the server, makes the source file and gives the server a copy, big.bin, that its
// anonymous user may read.
bool startWithBigFile(VsftpdServer &server, const QString &source, qint64 size)
{
    if (!server.start()) {
        std::fprintf(stderr, "bench_ftp: %s\n", qPrintable(server.errorString()));
        return false;
    }
    std::printf("Preparing a %lld MiB file ...\n", size / 1024 / 1024);
    std::fflush(stdout);
    makeBigFile(source, size);
    QFile::copy(source, server.filesDir() + QStringLiteral("/big.bin"));
    QFile::setPermissions(server.filesDir() + QStringLiteral("/big.bin"),
                          QFile::ReadOwner | QFile::WriteOwner | QFile::ReadGroup | QFile::ReadOther);
    return true;
}

// Starts vsftpd with a file big.bin of the given size and prints the command lines that fetch
// and store it with the component, then waits for a line on standard input: one peer at a time
// under a profiler (perf record -g bench_ftp get ...).
int serve(const QStringList &args)
{
    const bool tls = args.contains(QStringLiteral("--tls"));
    VsftpdServer server(serverOptions(args));
    QTemporaryDir local;
    const QString source = local.filePath(QStringLiteral("source.bin"));
    if (!startWithBigFile(server, source, sizeMibOf(args) * 1024 * 1024))
        return 1;
    const QString self = QCoreApplication::applicationFilePath();
    const QString common = QStringLiteral("%1 %2 %3 %4").arg(server.host()).arg(server.port()).arg(server.user(), server.password());
    const QString suffix = tls ? QStringLiteral(" tls") : QString();
    std::printf("%s get %s %s/big.bin %s%s\n", qPrintable(self), qPrintable(common), qPrintable(server.remoteFilesDir()),
                qPrintable(local.filePath(QStringLiteral("down.bin"))), qPrintable(suffix));
    std::printf("%s put %s %s/up.bin %s%s\n", qPrintable(self), qPrintable(common), qPrintable(server.remoteFilesDir()),
                qPrintable(source), qPrintable(suffix));
    std::printf("Press Enter to stop the server.\n");
    std::fflush(stdout);
    std::getchar();
    return 0;
}

int benchmark(const QStringList &args)
{
    const qint64 sizeMib = sizeMibOf(args);
    const int rounds = args.contains(QStringLiteral("--rounds"))
        ? args.value(args.indexOf(QStringLiteral("--rounds")) + 1).toInt()
        : 5;
    const qint64 size = sizeMib * 1024 * 1024;
    const bool tls = args.contains(QStringLiteral("--tls"));

    VsftpdServer server(serverOptions(args));
    QTemporaryDir local;
    const QString source = local.filePath(QStringLiteral("source.bin"));
    if (!startWithBigFile(server, source, size))
        return 1;
    const QByteArray sourceHash = hashOf(source);
    ::sync();

    const QString self = QCoreApplication::applicationFilePath();
    const QString base = QStringLiteral("ftp://%1:%2").arg(server.host()).arg(server.port());
    const QString credentials = server.user() + QLatin1Char(':') + server.password();
    const QString remoteDir = server.remoteFilesDir();
    // TLS for both peers: curl refuses a plain session and takes the test certificate.
    const QStringList curlTls = tls ? QStringList{QStringLiteral("--ssl-reqd"), QStringLiteral("-k")} : QStringList();
    const QStringList quarnTls = tls ? QStringList{QStringLiteral("tls")} : QStringList();
    QList<double> jobs[2][2]; // [download, upload][curl, quarn]
    QList<double> walls[2][2];
    QList<double> cpus[2][2];
    qint64 peak[2] = {0, 0};
    for (int round = 0; round < rounds; ++round) {
        for (int direction = 0; direction < 2; ++direction) {
            for (int turn = 0; turn < 2; ++turn) {
                // Alternate who goes first, so that neither always meets a warmer cache.
                const int who = (round % 2) ? 1 - turn : turn;
                const bool quarn = who == 1;
                const QString name = quarn ? QStringLiteral("quarn") : QStringLiteral("curl");
                const QString downloaded = local.filePath(name + QStringLiteral(".bin"));
                const QString uploaded = server.filesDir() + QStringLiteral("/up-") + name + QStringLiteral(".bin");
                QFile::remove(downloaded);
                QFile::remove(uploaded);
                ::sync();
                Run run;
                QString error;
                bool ok;
                if (direction == 0) {
                    ok = quarn ? timed(self, QStringList{QStringLiteral("get"), server.host(), QString::number(server.port()),
                                              server.user(), server.password(), remoteDir + QStringLiteral("/big.bin"),
                                              downloaded} + quarnTls,
                                       true, &run, &error)
                               : timed(QStringLiteral("curl"), curlTls + QStringList{QStringLiteral("-sS"), QStringLiteral("--disable-epsv"),
                                                                 QStringLiteral("--user"), credentials, QStringLiteral("-o"), downloaded, QStringLiteral("-w"),
                                                                 QStringLiteral("%{time_total}"),
                                                                 base + remoteDir + QStringLiteral("/big.bin")},
                                       false, &run, &error);
                } else {
                    ok = quarn ? timed(self, QStringList{QStringLiteral("put"), server.host(), QString::number(server.port()),
                                              server.user(), server.password(),
                                              remoteDir + QStringLiteral("/up-quarn.bin"), source} + quarnTls,
                                       true, &run, &error)
                               : timed(QStringLiteral("curl"), curlTls + QStringList{QStringLiteral("-sS"), QStringLiteral("--disable-epsv"),
                                                                 QStringLiteral("--user"), credentials, QStringLiteral("-T"), source, QStringLiteral("-w"),
                                                                 QStringLiteral("%{time_total}"),
                                                                 base + remoteDir + QStringLiteral("/up-curl.bin")},
                                       false, &run, &error);
                }
                if (!ok) {
                    std::fprintf(stderr, "bench_ftp: %s\n", qPrintable(error));
                    return 1;
                }
                const QString result = direction == 0 ? downloaded : uploaded;
                if (QFileInfo(result).size() != size || (round == 0 && hashOf(result) != sourceHash)) {
                    std::fprintf(stderr, "bench_ftp: %s differs from the source\n", qPrintable(result));
                    return 1;
                }
                jobs[direction][who] << run.job;
                walls[direction][who] << run.wall;
                cpus[direction][who] << run.cpu;
                peak[who] = std::max(peak[who], run.peakKb);
                std::printf("round %d %-8s %-5s job %6.3f s  process %6.3f s  cpu %6.3f s  peak %6.1f MB\n",
                            round + 1, direction == 0 ? "download" : "upload", qPrintable(name), run.job, run.wall,
                            run.cpu, run.peakKb / 1024.0);
                std::fflush(stdout);
            }
        }
    }
    // The two peers of a round run back to back under the same load; the ratio of each round is
    // therefore the steadier figure on a shared machine. The whole process is compared: curl's
    // own time_total of an upload stops before the server's final reply has come.
    std::printf("\n%lld MiB over loopback, vsftpd passive mode%s, medians of %d rounds\n", sizeMib,
                tls ? ", explicit TLS (curl --ssl-reqd)" : "", rounds);
    std::printf("%-9s %10s %10s %7s %10s %10s %10s %10s\n", "", "curl", "quarn", "ratio*", "curl job", "quarn job",
                "curl cpu", "quarn cpu");
    for (int direction = 0; direction < 2; ++direction) {
        QList<double> ratios;
        for (int round = 0; round < rounds; ++round)
            ratios << walls[direction][1][round] / walls[direction][0][round];
        std::printf("%-9s %9.3fs %9.3fs %6.2fx %9.3fs %9.3fs %9.3fs %9.3fs\n", direction == 0 ? "download" : "upload",
                    median(walls[direction][0]), median(walls[direction][1]), median(ratios),
                    median(jobs[direction][0]), median(jobs[direction][1]), median(cpus[direction][0]),
                    median(cpus[direction][1]));
    }
    std::printf("curl, quarn: whole process; ratio*: median of the rounds' own ratios; job: the network job\n"
                "by the peer's own clock; cpu: user and system time\n");
    std::printf("peak memory: quarn %.1f MB, curl %.1f MB (goal: quarn at most 64 MB, time at most 1.10x curl)\n",
                peak[1] / 1024.0, peak[0] / 1024.0);
    return 0;
}

} // namespace

int main(int argc, char **argv)
{
    QStringList args;
    for (int i = 0; i < argc; ++i)
        args << QString::fromLocal8Bit(argv[i]);
    if ((args.size() == 8 || (args.size() == 9 && args[8] == QLatin1String("tls")))
        && (args[1] == QLatin1String("get") || args[1] == QLatin1String("put"))) {
        QApplication app(argc, argv);
        return transferOnce(args);
    }
    if (args.size() >= 2 && args[1] == QLatin1String("run")) {
        QCoreApplication app(argc, argv);
        return benchmark(args);
    }
    if (args.size() >= 2 && args[1] == QLatin1String("serve")) {
        QCoreApplication app(argc, argv);
        return serve(args);
    }
    std::fprintf(stderr, "usage: bench_ftp run [--size-mib N] [--rounds N] [--tls]\n"
                         "       bench_ftp serve [--size-mib N] [--tls]\n"
                         "       bench_ftp get|put HOST PORT USER PASSWORD REMOTE LOCAL [tls]\n");
    return 2;
}
