// Opening a large remote directory in the main window against curl fetching the same listing
// from the same server, in the same run.
//
//   bench_listing [--count N] [--runs R] [--server vsftpd|pyftpdlib] [--locale de_DE]
//
// Quarn's time runs from the call that opens the directory (CWD is its first command) to the
// moment the sorted list has been painted; curl's from its start to its end (login included,
// which Quarn's figure leaves out). Two figures for Quarn: opening the directory while the list
// shows a small one, and opening it again while the list already holds it.
#include "app/Unit1.h"
#include "platform/settings/programdir.h"
#include "platform/ui/dialogs.h"
#include "platform/ui/profilecombobox.h"
#include "tests/fixtures/ftpservers.h"

#include <QApplication>
#include <QCheckBox>
#include <QCommandLineParser>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QLabel>
#include <QLineEdit>
#include <QLocale>
#include <QLoggingCategory>
#include <QProcess>
#include <QPushButton>
#include <QRandomGenerator>
#include <QTemporaryDir>

#include <algorithm>
#include <cstdio>
#include <memory>

namespace {

double median(QList<double> values)
{
    std::sort(values.begin(), values.end());
    return values.isEmpty() ? 0 : values.at(values.size() / 2);
}

// Names in no particular order, of mixed case and length, as a web site's files come.
bool createEntries(const QString &dir, int count)
{
    if (!QDir().mkpath(dir))
        return false;
    static const char *const words[] = {"index", "Bild", "style", "Seite", "archiv", "Kontakt", "news",
                                        "Impressum", "galerie", "Logo", "script", "Daten"};
    static const char *const endings[] = {".html", ".jpg", ".css", ".png", ".js", ".txt"};
    QRandomGenerator random(4711);
    for (int i = 0; i < count; ++i) {
        const QString name = QStringLiteral("%1 %2-%3%4")
                                 .arg(QString::fromLatin1(words[random.bounded(12)]))
                                 .arg(random.bounded(100000))
                                 .arg(i)
                                 .arg(QString::fromLatin1(endings[random.bounded(6)]));
        QFile file(dir + QLatin1Char('/') + name);
        if (!file.open(QIODevice::WriteOnly))
            return false;
        if (i % 10 == 0)
            file.write("x");
    }
    return true;
}

} // namespace

int main(int argc, char *argv[])
{
    // Never the user's own keyring: the benchmark's password stays in memory.
    qputenv("DBUS_SESSION_BUS_ADDRESS", "unix:path=/nonexistent");
    QApplication app(argc, argv);
    QLoggingCategory::setFilterRules(QStringLiteral("quarn.protocol.debug=false"));
    QCommandLineParser parser;
    parser.addOption({QStringLiteral("count"), QStringLiteral("Entries in the directory."), QStringLiteral("n"), QStringLiteral("100000")});
    parser.addOption({QStringLiteral("runs"), QStringLiteral("Runs of each measurement."), QStringLiteral("n"), QStringLiteral("5")});
    parser.addOption({QStringLiteral("server"), QStringLiteral("vsftpd or pyftpdlib."), QStringLiteral("name"), QStringLiteral("vsftpd")});
    parser.addOption({QStringLiteral("locale"), QStringLiteral("The user's locale, which sorts the list."), QStringLiteral("name"), QStringLiteral("de_DE")});
    parser.process(app);
    QLocale::setDefault(QLocale(parser.value(QStringLiteral("locale"))));
    const int count = parser.value(QStringLiteral("count")).toInt();
    const int runs = qMax(1, parser.value(QStringLiteral("runs")).toInt());
    const bool vsftpd = parser.value(QStringLiteral("server")) == QLatin1String("vsftpd");

    QTemporaryDir work;
    setProgramDirForTests(work.filePath(QStringLiteral("program")));
    QDir().mkpath(work.filePath(QStringLiteral("program")));
    QDir().mkpath(work.filePath(QStringLiteral("local")));
    QDir::setCurrent(work.filePath(QStringLiteral("local")));
    DialogAnswers answers; // an error is recorded, not shown

    std::unique_ptr<VsftpdServer> vsftpdServer;
    std::unique_ptr<PyFtpServer> pyServer;
    QString host, user, password, siteDir, remoteBase;
    quint16 port = 0;
    if (vsftpd) {
        vsftpdServer = std::make_unique<VsftpdServer>();
        if (!vsftpdServer->start()) {
            std::fprintf(stderr, "vsftpd: %s\n", qPrintable(vsftpdServer->errorString()));
            return 2;
        }
        host = vsftpdServer->host(), user = vsftpdServer->user(), password = vsftpdServer->password();
        port = vsftpdServer->port();
        siteDir = vsftpdServer->filesDir();
        remoteBase = vsftpdServer->remoteFilesDir();
    } else {
        QDir().mkpath(work.filePath(QStringLiteral("site")));
        pyServer = std::make_unique<PyFtpServer>(work.filePath(QStringLiteral("site")));
        if (!pyServer->start()) {
            std::fprintf(stderr, "pyftpdlib: %s\n", qPrintable(pyServer->errorString()));
            return 2;
        }
        host = pyServer->host(), user = pyServer->user(), password = pyServer->password();
        port = pyServer->port();
        siteDir = pyServer->rootDir();
        remoteBase = QString();
    }
    const QString bigDir = remoteBase + QStringLiteral("/gross");
    const QString smallDir = remoteBase + QStringLiteral("/klein");
    if (!createEntries(siteDir + QStringLiteral("/gross"), count) || !createEntries(siteDir + QStringLiteral("/klein"), 3)) {
        std::fprintf(stderr, "cannot create the directory\n");
        return 2;
    }
    if (vsftpd) {
        // Files the anonymous user may read.
        QProcess::execute(QStringLiteral("chmod"), {QStringLiteral("-R"), QStringLiteral("a+rX"), siteDir});
    }

    // curl: the same listing, passive, from the same server.
    const QString url = QStringLiteral("ftp://%1:%2%3/").arg(host).arg(port).arg(bigDir);
    auto runCurl = [&]() -> double {
        QProcess curl;
        curl.setStandardOutputFile(QProcess::nullDevice());
        QElapsedTimer timer;
        timer.start();
        curl.start(QStringLiteral("curl"), {QStringLiteral("-s"), QStringLiteral("--disable-epsv"), QStringLiteral("--user"),
                                            user + QLatin1Char(':') + password, url});
        if (!curl.waitForFinished(120000) || curl.exitCode() != 0)
            return -1;
        return timer.nsecsElapsed() / 1e6;
    };

    // Quarn: the main window, connected in passive mode like curl.
    TForm1 form;
    form.show();
    form.CheckBox2->setChecked(true);
    form.ComboBox1->setEditText(QStringLiteral("Bench"));
    form.Edit1->setText(host + QLatin1Char(':') + QString::number(port));
    form.Edit2->setText(user);
    form.Edit3->setText(password);
    form.Button9->click();
    if (!form.Connected() || !answers.errors().isEmpty()) {
        std::fprintf(stderr, "connect failed: %s\n", qPrintable(answers.errors().join(QLatin1Char(' '))));
        return 2;
    }
    auto open = [&](const QString &dir) {
        QElapsedTimer timer;
        timer.start();
        form.ChangeRemoteDir(dir);
        QApplication::processEvents(); // the list painted
        form.ListView1->viewport()->repaint();
        return timer.nsecsElapsed() / 1e6;
    };

    // The three measurements take turns, so that a change of the machine's load meets them
    // alike. The first round warms the server's caches and is not counted.
    QList<double> curlMs, fromSmallMs, againMs;
    for (int i = 0; i <= runs; ++i) {
        const double c = runCurl();
        if (c < 0) {
            std::fprintf(stderr, "curl failed\n");
            return 2;
        }
        open(smallDir);
        const double fresh = open(bigDir);
        const double again = open(bigDir);
        if (i > 0) {
            curlMs.append(c);
            fromSmallMs.append(fresh);
            againMs.append(again);
        }
    }
    if (form.ListView1->entryCount() != count) {
        std::fprintf(stderr, "the list shows %d entries, not %d\n", form.ListView1->entryCount(), count);
        return 2;
    }

    const double curl = median(curlMs), fresh = median(fromSmallMs), again = median(againMs);
    std::printf("server=%s locale=%s entries=%d runs=%d curl_ms=%.1f quarn_ms=%.1f quarn_again_ms=%.1f ratio=%.2f ratio_again=%.2f\n",
                vsftpd ? "vsftpd" : "pyftpdlib", qPrintable(QLocale().name()), count, runs, curl, fresh, again,
                fresh / curl, again / curl);
    return 0;
}
