// Download and upload of a large file over loopback from OpenSSH's sshd, with the SFTP client
// component and with OpenSSH's own sftp (batch mode), in the same run.
//
//   bench_sftp run [--size-mib N] [--rounds N] [--rtt MS] [--mbit N]
//                                               starts sshd, runs both peers, prints figures;
//                                               --rtt: both go through the fixtures' relay,
//                                               which delays each direction by half of MS;
//                                               --mbit: the relay caps each direction of the
//                                               connection at N Mbit/s
//   bench_sftp serve [--size-mib N]            starts sshd with the file and prints the get and
//                                               put commands (for a profiler); Enter stops it
//   bench_sftp get|put HOST PORT USER KEY REMOTE LOCAL
//                                               one transfer with the component; prints
//                                               "JOB <seconds>"
//
// Both peers log in as the fixture's key user with the same key and pay their own start-up;
// times compare whole processes, with each peer's job time beside. Each peer goes first in every
// other round, and each run starts once the disk has what the runs before wrote. Peak memory is the
// process's maximum resident set size as /usr/bin/time reports it.

#include "platform/error.h"
#include "platform/sftp/sftpclient.h"
#include "tests/fixtures/ftprelay.h"
#include "tests/fixtures/sshserver.h"

#include <QCoreApplication>
#include <QCryptographicHash>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QRandomGenerator>
#include <QTemporaryDir>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <memory>
#include <unistd.h>

namespace {

int transferOnce(const QStringList &args)
{
    const bool download = args[1] == QLatin1String("get");
    SftpClient client;
    client.setHost(args[2]);
    client.setPort(quint16(args[3].toUInt()));
    client.setUsername(args[4]);
    client.setKeyFile(args[5]);
    // The server's keys are made for the run.
    client.setHostKeyCheck([](const HostKeyInfo &) { return true; });
    qint64 events = 0;
    QObject::connect(&client, &SftpClient::work, [&events](TWorkMode, qint64) { ++events; });
    QElapsedTimer job;
    job.start();
    try {
        client.connectAndLogin();
        if (download)
            client.get(args[6].toUtf8(), args[7]);
        else
            client.put(args[7], args[6].toUtf8());
        client.quit();
    } catch (const AppError &e) {
        std::fprintf(stderr, "bench_sftp: %s\n", e.what());
        return 1;
    }
    std::printf("JOB %.3f %lld\n", job.nsecsElapsed() / 1e9, events);
    return 0;
}

struct Run
{
    double job = 0;  // seconds
    double wall = 0; // seconds, the whole process
    double cpu = 0;  // user and system time
    qint64 peakKb = 0;
};

bool timed(const QString &program, const QStringList &args, Run *run, QString *error)
{
    QTemporaryDir dir;
    const QString timeFile = dir.filePath(QStringLiteral("time"));
    // The files the runs before wrote are on the disk before this one starts: their write-back
    // would otherwise take CPU from whichever peer comes next.
    ::sync();
    QProcess process;
    QElapsedTimer clock;
    clock.start();
    process.start(QStringLiteral("/usr/bin/time"),
                  QStringList{QStringLiteral("-o"), timeFile, QStringLiteral("-f"), QStringLiteral("%e %M %U %S"), program} + args);
    if (!process.waitForFinished(-1) || process.exitCode() != 0) {
        *error = program + QStringLiteral(" failed: ") + QString::fromLocal8Bit(process.readAllStandardError());
        return false;
    }
    const QString out = QString::fromLocal8Bit(process.readAllStandardOutput()).trimmed();
    QFile file(timeFile);
    file.open(QIODevice::ReadOnly);
    const QStringList fields = QString::fromLocal8Bit(file.readAll()).trimmed().split(QLatin1Char(' '));
    run->wall = clock.nsecsElapsed() / 1e9;
    run->peakKb = fields.value(1).toLongLong();
    run->cpu = fields.value(2).toDouble() + fields.value(3).toDouble();
    run->job = out.startsWith(QLatin1String("JOB ")) ? out.section(QLatin1Char(' '), 1, 1).toDouble() : run->wall;
    return true;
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
        std::memcpy(chunk.data(), &done, sizeof done); // every MiB differs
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

// Starts sshd with the file and prints the get and put commands of the component and of sftp,
// for a profiler to run one at a time; Enter stops the server.
int serve(const QStringList &args)
{
    const qint64 sizeMib = args.contains(QStringLiteral("--size-mib"))
        ? args.value(args.indexOf(QStringLiteral("--size-mib")) + 1).toLongLong()
        : 512;
    SshServer server;
    if (!server.start()) {
        std::fprintf(stderr, "bench_sftp: %s\n", qPrintable(server.errorString()));
        return 1;
    }
    QTemporaryDir local;
    const QString source = local.filePath(QStringLiteral("source.bin"));
    makeBigFile(source, sizeMib * 1024 * 1024);
    QFile::copy(source, server.jailFilesDir() + QStringLiteral("/big.bin"));
    const QString self = QCoreApplication::applicationFilePath();
    const QString common = QStringLiteral("%1 %2 %3 %4").arg(server.host()).arg(server.port()).arg(SshServer::keyUser(), server.clientKeyPath());
    const QString down = local.filePath(QStringLiteral("down.bin"));
    std::printf("%s get %s /files/big.bin %s\n", qPrintable(self), qPrintable(common), qPrintable(down));
    std::printf("%s put %s /files/up.bin %s\n", qPrintable(self), qPrintable(common), qPrintable(source));
    std::printf("sftp -q -P %d -i %s -o StrictHostKeyChecking=no -o UserKnownHostsFile=/dev/null %s@%s:/files/big.bin %s\n",
                server.port(), qPrintable(server.clientKeyPath()), qPrintable(SshServer::keyUser()),
                qPrintable(server.host()), qPrintable(down));
    std::printf("Press Enter to stop the server.\n");
    std::fflush(stdout);
    std::getchar();
    return 0;
}

int benchmark(const QStringList &args)
{
    const qint64 sizeMib = args.contains(QStringLiteral("--size-mib"))
        ? args.value(args.indexOf(QStringLiteral("--size-mib")) + 1).toLongLong()
        : 512;
    const int rounds = args.contains(QStringLiteral("--rounds")) ? args.value(args.indexOf(QStringLiteral("--rounds")) + 1).toInt() : 3;
    const double rtt = args.contains(QStringLiteral("--rtt")) ? args.value(args.indexOf(QStringLiteral("--rtt")) + 1).toDouble() : 0;
    const double mbit = args.contains(QStringLiteral("--mbit")) ? args.value(args.indexOf(QStringLiteral("--mbit")) + 1).toDouble() : 0;
    SshServer server;
    if (!server.start()) {
        std::fprintf(stderr, "bench_sftp: %s\n", qPrintable(server.errorString()));
        return 1;
    }
    // Where both peers connect: the server itself, or the relay in front of it.
    QString host = server.host();
    std::unique_ptr<FtpRelay> relay;
    if (rtt > 0 || mbit > 0) {
        RelayOptions options;
        options.delayMs = rtt / 2;
        options.rate = qint64(mbit * 1000 * 1000 / 8);
        relay = std::make_unique<FtpRelay>(options);
        quint16 first = 0;
        quint16 last = 0;
        if (!FtpRelay::pickDataPorts(&first, &last) || !relay->start(server.port(), first, last)) {
            std::fprintf(stderr, "bench_sftp: relay: %s\n", qPrintable(relay->errorString()));
            return 1;
        }
        host = relay->host();
        std::printf("Through the relay, round trip %.0f ms, %s\n", rtt,
                    mbit > 0 ? qPrintable(QStringLiteral("%1 Mbit/s each way").arg(mbit)) : "no bandwidth cap");
    }
    QTemporaryDir local;
    const QString source = local.filePath(QStringLiteral("source.bin"));
    std::printf("Preparing a %lld MiB file ...\n", sizeMib);
    std::fflush(stdout);
    makeBigFile(source, sizeMib * 1024 * 1024);
    QFile::copy(source, server.jailFilesDir() + QStringLiteral("/big.bin"));
    const QByteArray sourceHash = hashOf(source);
    ::sync();

    const QString self = QCoreApplication::applicationFilePath();
    const QString port = QString::number(server.port());
    const QString batch = local.filePath(QStringLiteral("batch"));
    const auto peerArgs = [&](const QString &command) {
        QFile file(batch);
        file.open(QIODevice::WriteOnly | QIODevice::Truncate);
        file.write(command.toUtf8() + '\n');
        file.close();
        return QStringList{QStringLiteral("-q"), QStringLiteral("-b"), batch, QStringLiteral("-P"), port,
                           QStringLiteral("-i"), server.clientKeyPath(), QStringLiteral("-o"), QStringLiteral("BatchMode=yes"),
                           QStringLiteral("-o"), QStringLiteral("StrictHostKeyChecking=no"), QStringLiteral("-o"),
                           QStringLiteral("UserKnownHostsFile=/dev/null"), QStringLiteral("-o"), QStringLiteral("LogLevel=ERROR"),
                           SshServer::keyUser() + QStringLiteral("@") + host};
    };

    struct Side
    {
        QList<double> quarn, peer, quarnJob, quarnCpu, peerCpu;
        qint64 quarnPeak = 0, peerPeak = 0;
    } get, put;
    QString error;
    const QString down = local.filePath(QStringLiteral("down.bin"));
    const QString up = server.jailFilesDir() + QStringLiteral("/up.bin");
    const auto quarnGet = [&] {
        Run run;
        QFile::remove(down);
        if (!timed(self, {QStringLiteral("get"), host, port, SshServer::keyUser(), server.clientKeyPath(),
                          QStringLiteral("/files/big.bin"), down},
                   &run, &error) || hashOf(down) != sourceHash) {
            std::fprintf(stderr, "bench_sftp: quarn get: %s\n", qPrintable(error));
            return false;
        }
        get.quarn.append(run.wall), get.quarnJob.append(run.job), get.quarnCpu.append(run.cpu);
        get.quarnPeak = std::max(get.quarnPeak, run.peakKb);
        return true;
    };
    const auto peerGet = [&] {
        Run run;
        QFile::remove(down);
        if (!timed(QStringLiteral("/usr/bin/sftp"), peerArgs(QStringLiteral("get /files/big.bin ") + down), &run, &error)
            || hashOf(down) != sourceHash) {
            std::fprintf(stderr, "bench_sftp: sftp get: %s\n", qPrintable(error));
            return false;
        }
        get.peer.append(run.wall), get.peerCpu.append(run.cpu);
        get.peerPeak = std::max(get.peerPeak, run.peakKb);
        return true;
    };
    const auto quarnPut = [&] {
        Run run;
        QFile::remove(up);
        if (!timed(self, {QStringLiteral("put"), host, port, SshServer::keyUser(), server.clientKeyPath(),
                          QStringLiteral("/files/up.bin"), source},
                   &run, &error) || hashOf(up) != sourceHash) {
            std::fprintf(stderr, "bench_sftp: quarn put: %s\n", qPrintable(error));
            return false;
        }
        put.quarn.append(run.wall), put.quarnJob.append(run.job), put.quarnCpu.append(run.cpu);
        put.quarnPeak = std::max(put.quarnPeak, run.peakKb);
        return true;
    };
    const auto peerPut = [&] {
        Run run;
        QFile::remove(up);
        if (!timed(QStringLiteral("/usr/bin/sftp"), peerArgs(QStringLiteral("put ") + source + QStringLiteral(" /files/up.bin")),
                   &run, &error) || hashOf(up) != sourceHash) {
            std::fprintf(stderr, "bench_sftp: sftp put: %s\n", qPrintable(error));
            return false;
        }
        put.peer.append(run.wall), put.peerCpu.append(run.cpu);
        put.peerPeak = std::max(put.peerPeak, run.peakKb);
        return true;
    };
    for (int round = 0; round < rounds; ++round) {
        // Each peer goes first in every other round.
        const bool quarnFirst = round % 2 == 0;
        const bool done = quarnFirst ? quarnGet() && peerGet() && quarnPut() && peerPut()
                                     : peerGet() && quarnGet() && peerPut() && quarnPut();
        if (!done)
            return 1;
        std::printf("round %d done\n", round + 1);
        std::fflush(stdout);
    }
    for (const auto &[name, side] : {std::pair<const char *, const Side &>{"get", get}, {"put", put}}) {
        const double q = median(side.quarn);
        const double p = median(side.peer);
        std::printf("%s %lld MiB: quarn %.2f s (job %.2f s, cpu %.2f s, %.0f MiB/s), sftp %.2f s (cpu %.2f s), "
                    "ratio %.2fx; peak memory quarn %lld MiB, sftp %lld MiB\n",
                    name, sizeMib, q, median(side.quarnJob), median(side.quarnCpu), sizeMib / q, p,
                    median(side.peerCpu), q / p, side.quarnPeak / 1024, side.peerPeak / 1024);
    }
    return 0;
}

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    const QStringList args = app.arguments();
    if (args.size() >= 8 && (args[1] == QLatin1String("get") || args[1] == QLatin1String("put")))
        return transferOnce(args);
    if (args.size() >= 2 && args[1] == QLatin1String("run"))
        return benchmark(args);
    if (args.size() >= 2 && args[1] == QLatin1String("serve"))
        return serve(args);
    std::fprintf(stderr, "usage: bench_sftp run [--size-mib N] [--rounds N]\n"
                         "       bench_sftp serve [--size-mib N]\n"
                         "       bench_sftp get|put HOST PORT USER KEY REMOTE LOCAL\n");
    return 2;
}
