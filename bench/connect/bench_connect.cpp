// Connecting with TLS, from the click on "Verbinden" until the remote listing is shown, against
// curl's TLS login and the same listing, on one local vsftpd (TLS required, data connections
// resuming the control connection's session) in the same run.
//
//   bench_connect [--runs N] [--files N]
//   bench_connect one PROGRAMDIR HOST PORT USER PASSWORD PROFILE FILES
//                           one window: connects twice with the profile and prints
//                           "CLICK <first> <second>" (seconds)
//
// The profile is a user's who trusted the server's self-signed certificate for good: its
// fingerprint is stored, so the connect asks nothing, and the certificate is still checked
// against the system's authorities first, as at every connect. Each Quarn run is a process of
// its own that starts the window and then connects, so that the first connect pays what a user's
// first connect after the program's start pays (loading OpenSSL, the system's authorities); a
// second connect in the same window is shown beside it. curl verifies the same certificate
// (given to it as its authority) and its host name; its time is its own time_total (connect to
// the end of the listing), its whole process is shown beside it, and so is the time of its TLS
// login alone: curl 7.88 starts the data connection's handshake before it sends TYPE A and then
// waits on that connection, which vsftpd serves only at LIST, until a timer of about 200 ms
// runs out; the login alone shows what curl costs without that wait.

#include "app/Unit1.h"
#include "app/remotelistview.h"
#include "platform/ftp/ftpclient.h"
#include "platform/remote/trafficlogger.h"
#include "platform/settings/inifile.h"
#include "platform/settings/programdir.h"
#include "platform/ui/certificatedialog.h"
#include "platform/ui/dialogs.h"
#include "platform/ui/profilecombobox.h"
#include "tests/fixtures/ftpservers.h"

#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QLineEdit>
#include <QLoggingCategory>
#include <QProcess>
#include <QPushButton>
#include <QSslCertificate>
#include <QTemporaryDir>

#include <algorithm>
#include <cstdio>

namespace {

[[noreturn]] void fail(const QString &text)
{
    std::fprintf(stderr, "bench_connect: %s\n", qPrintable(text));
    std::exit(1);
}

double median(QList<double> values)
{
    std::sort(values.begin(), values.end());
    const qsizetype n = values.size();
    return n == 0 ? 0 : n % 2 ? values[n / 2] : (values[n / 2 - 1] + values[n / 2]) / 2;
}

// Lets the window handle what is pending (its first paint, a repaint after the listing).
void settle()
{
    for (int i = 0; i < 3; ++i)
        QCoreApplication::processEvents(QEventLoop::AllEvents);
}

// Where a connect's time goes: the time of every protocol line and status report since the click.
struct Steps
{
    QElapsedTimer clock;
    QStringList lines;

    void add(const QString &text)
    {
        if (clock.isValid())
            lines << QStringLiteral("STEP %1 %2").arg(clock.nsecsElapsed() / 1e6, 0, 'f', 1).arg(text.left(60));
    }
};

// One click on "Verbinden" with the profile's fields filled in, until the listing is shown.
double connectOnce(TForm1 &form, const QStringList &args, DialogAnswers &answers, Steps &steps)
{
    const QString host = args[3] + u':' + args[4];
    const int files = args[8].toInt();
    form.ComboBox1->setEditText(args[7]);
    form.Edit1->setText(host);
    form.Edit2->setText(args[5]);
    form.Edit3->setText(args[6]);
    settle();
    QElapsedTimer &clock = steps.clock;
    steps.lines.clear();
    clock.start();
    form.Button9->click();
    steps.add(QStringLiteral("(click handled)"));
    settle(); // the list as filled, painted
    const double seconds = clock.nsecsElapsed() / 1e9;
    steps.add(QStringLiteral("(painted)"));
    clock.invalidate();
    if (!answers.calls.isEmpty())
        fail(QStringLiteral("Quarn asked: %1 %2").arg(answers.calls[0].caption, answers.errors().join(u"; ")));
    if (!form.Connected() || !form.Encrypted())
        fail(QStringLiteral("Quarn is not connected with TLS"));
    if (form.ListView1->entryCount() != files)
        fail(QStringLiteral("Quarn lists %1 entries, not %2").arg(form.ListView1->entryCount()).arg(files));
    form.Button9->click(); // "Trennen"
    settle();
    return seconds;
}

int connectInWindow(const QStringList &args)
{
    setProgramDirForTests(args[2]);
    QDir::setCurrent(args[2]);
    DialogAnswers answers;
    TForm1 form;
    form.show();
    form.CheckBox2->setChecked(true); // passive, as curl
    Steps steps;
    const auto logged = form.IdLogDebug1->onLogItem;
    form.IdLogDebug1->onLogItem = [&steps, logged](QString &line) {
        steps.add(line);
        logged(line);
    };
    QObject::connect(form.IdFTP1(), &RemoteClient::status, &form, [&steps](RemoteStatus, const QString &text) { steps.add(text); });
    settle();
    const double first = connectOnce(form, args, answers, steps);
    const QStringList firstSteps = steps.lines;
    const double second = connectOnce(form, args, answers, steps);
    for (const QString &line : firstSteps)
        std::printf("%s\n", qPrintable(line));
    std::printf("CLICK %.4f %.4f\n", first, second);
    return 0;
}

struct Curl
{
    double total = 0; // its own time_total
    double process = 0;
};

// curl's TLS login and the listing of the directory; with `loginOnly` its login and the size of
// one file instead (no data connection).
Curl runCurl(const VsftpdServer &server, int files, bool loginOnly)
{
    QProcess process;
    QElapsedTimer clock;
    clock.start();
    const QString url = QStringLiteral("ftp://%1:%2%3/").arg(server.host()).arg(server.port()).arg(server.remoteFilesDir());
    process.start(QStringLiteral("curl"),
                  QStringList{QStringLiteral("-sS"), QStringLiteral("--ssl-reqd"), QStringLiteral("--disable-epsv"),
                              QStringLiteral("--cacert"), server.certificatePath(), QStringLiteral("--user"),
                              server.user() + u':' + server.password(), QStringLiteral("-w"),
                              QStringLiteral("\nTOTAL %{time_total}")}
                      + (loginOnly ? QStringList{QStringLiteral("-I"), url + QStringLiteral("seite000.html")} : QStringList{url}));
    if (!process.waitForFinished(60000) || process.exitStatus() != QProcess::NormalExit || process.exitCode() != 0)
        fail(QStringLiteral("curl: ") + QString::fromLocal8Bit(process.readAllStandardError()));
    Curl result;
    result.process = clock.nsecsElapsed() / 1e9;
    const QList<QByteArray> lines = process.readAllStandardOutput().split('\n');
    const auto listed = std::count_if(lines.cbegin(), lines.cend(), [](const QByteArray &l) { return l.startsWith('-'); });
    if ((!loginOnly && listed != files) || !lines.last().startsWith("TOTAL "))
        fail(QStringLiteral("curl listed %1 files, not %2").arg(listed).arg(files));
    result.total = lines.last().mid(6).toDouble();
    return result;
}

int benchmark(const QStringList &args)
{
    int runs = 7;
    int files = 50;
    for (qsizetype i = 1; i + 1 < args.size(); i += 2) {
        if (args[i] == u"--runs")
            runs = args[i + 1].toInt();
        else if (args[i] == u"--files")
            files = args[i + 1].toInt();
        else
            fail(QStringLiteral("usage: bench_connect [--runs N] [--files N]"));
    }
    if (runs < 1 || files < 1)
        fail(QStringLiteral("--runs and --files take numbers from 1"));

    VsftpdOptions options;
    options.tls = true;
    options.requireTls = true;
    VsftpdServer server(options);
    if (!server.start())
        fail(server.errorString());
    for (int i = 0; i < files; ++i) {
        QFile file(server.filesDir() + QStringLiteral("/seite%1.html").arg(i, 3, 10, QLatin1Char('0')));
        if (!file.open(QIODevice::WriteOnly) || file.write(QByteArray(1000 + i, 'x')) != 1000 + i)
            fail(QStringLiteral("cannot write ") + file.fileName());
        file.setPermissions(file.permissions() | QFileDevice::ReadOther | QFileDevice::ReadGroup);
    }

    // The program's directory with the profile, TLS required and the certificate trusted.
    QTemporaryDir program;
    QFile pem(server.certificatePath());
    if (!program.isValid() || !pem.open(QIODevice::ReadOnly))
        fail(QStringLiteral("no program directory or no certificate"));
    const QString profile = QStringLiteral("Sicher");
    {
        IniFile ini(program.filePath(QStringLiteral("Quarn.ini")));
        ini.writeString(QStringLiteral("HOSTS"), profile, server.host() + u':' + QString::number(server.port()));
        ini.writeString(QStringLiteral("NAME"), profile, server.user());
        ini.writeString(QStringLiteral("TLS"), profile, QStringLiteral("2"));
        ini.writeString(QStringLiteral("DIRW"), profile, server.remoteFilesDir());
        ini.writeString(QStringLiteral("ZERTIFIKATE"), certificateTrustKey(server.host(), server.port()),
                        certificateFingerprint(QSslCertificate(pem.readAll(), QSsl::Pem)));
    }

    const QStringList quarnArgs{QStringLiteral("one"), program.path(), server.host(), QString::number(server.port()),
                                server.user(), server.password(), profile, QString::number(files)};
    QList<double> curlTotal, curlProcess, curlLogin, quarnFirst, quarnSecond, ratios;
    QList<QByteArray> firstSteps; // of the last run's first connect
    for (int run = 0; run < runs; ++run) {
        for (int turn = 0; turn < 2; ++turn) {
            // Alternate who goes first, so that neither always meets a warmer server.
            const bool quarn = (turn == 0) == (run % 2 == 0);
            if (quarn) {
                QProcess process;
                process.setProcessChannelMode(QProcess::ForwardedErrorChannel);
                process.start(QCoreApplication::applicationFilePath(), quarnArgs);
                if (!process.waitForFinished(120000) || process.exitStatus() != QProcess::NormalExit
                    || process.exitCode() != 0)
                    fail(QStringLiteral("Quarn's window failed"));
                const QList<QByteArray> lines = process.readAllStandardOutput().trimmed().split('\n');
                const QList<QByteArray> words = lines.last().split(' ');
                if (words.size() != 3 || words[0] != "CLICK")
                    fail(QStringLiteral("Quarn's window said nothing"));
                firstSteps = lines.mid(0, lines.size() - 1);
                quarnFirst << words[1].toDouble();
                quarnSecond << words[2].toDouble();
            } else {
                const Curl c = runCurl(server, files, false);
                curlTotal << c.total;
                curlProcess << c.process;
                curlLogin << runCurl(server, files, true).total;
            }
        }
        ratios << quarnFirst.last() / curlTotal.last();
        std::printf("run %d: quarn %.1f ms (second connect %.1f ms), curl %.1f ms (process %.1f ms)\n", run + 1,
                    1000 * quarnFirst.last(), 1000 * quarnSecond.last(), 1000 * curlTotal.last(),
                    1000 * curlProcess.last());
        std::fflush(stdout);
    }
    std::printf("\nTLS connect and listing of %d entries, vsftpd on loopback, passive mode, medians of %d runs\n",
                files, runs);
    std::printf("quarn, click to listing shown:   %7.1f ms (a second connect in the same window %.1f ms)\n",
                1000 * median(quarnFirst), 1000 * median(quarnSecond));
    std::printf("curl, TLS login and listing:     %7.1f ms (whole process %.1f ms)\n", 1000 * median(curlTotal),
                1000 * median(curlProcess));
    std::printf("curl, TLS login alone:           %7.1f ms (SIZE of a file, no data connection)\n",
                1000 * median(curlLogin));
    std::printf("ratio (median of the runs' own): %7.2fx (goal: at most 1.2x)\n", median(ratios));
    std::printf("\nwhere the last run's connect went (ms since the click, protocol and status lines):\n");
    for (const QByteArray &line : firstSteps)
        std::printf("  %s\n", line.mid(5).constData());
    return 0;
}

} // namespace

int main(int argc, char **argv)
{
    if (!qEnvironmentVariableIsSet("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    // The protocol's debug output would bury the figures.
    QLoggingCategory::setFilterRules(QStringLiteral("quarn.protocol.debug=false"));
    const QStringList args = app.arguments();
    if (args.size() == 9 && args[1] == u"one")
        return connectInWindow(args);
    return benchmark(args);
}
