// Reads a big directory into the file list with the "archiv" set, as the local pane does, and
// reports how long one reading takes (median over several runs).
//
//   bench_filelist --dir DIR [--create] [--count N] [--marked-every K] [--runs R]
//
// --create fills DIR with N empty files first (default 50000) and clears the archive flag of
// every K-th one (default 0: none, so every file is listed). With --runs 0 it only creates.

#include "platform/files/fileattributes.h"
#include "platform/files/localpane.h"

#include <QApplication>
#include <QCommandLineParser>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>

#include <algorithm>
#include <cstdio>
#include <fcntl.h>
#include <unistd.h>

static bool createFiles(const QString &dir, int count, int markedEvery)
{
    if (!QDir().mkpath(dir))
        return false;
    for (int i = 0; i < count; ++i) {
        const QString path = dir + QStringLiteral("/File%1.txt").arg(i, 5, 10, QLatin1Char('0'));
        const int fd = ::open(QFile::encodeName(path).constData(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        if (fd < 0)
            return false;
        ::close(fd);
        if (markedEvery > 0 && i % markedEvery == 0 && !clearArchiveFlag(path))
            return false;
    }
    return true;
}

int main(int argc, char **argv)
{
    QApplication app(argc, argv);
    QCommandLineParser parser;
    parser.addOptions({{"dir", "Directory to read.", "dir"},
                       {"create", "Fill the directory with files first."},
                       {"count", "Number of files to create.", "n", "50000"},
                       {"marked-every", "Clear the archive flag of every k-th created file.", "k", "0"},
                       {"runs", "Number of timed readings.", "r", "10"}});
    parser.process(app);
    const QString dir = parser.value("dir");
    if (dir.isEmpty()) {
        std::fprintf(stderr, "--dir is required\n");
        return 2;
    }
    if (parser.isSet("create")
        && !createFiles(dir, parser.value("count").toInt(), parser.value("marked-every").toInt())) {
        std::fprintf(stderr, "cannot create the files in %s\n", qPrintable(dir));
        return 1;
    }
    const int runs = parser.value("runs").toInt();
    if (runs <= 0)
        return 0;

    FileListBox list;
    list.resize(140, 400);
    list.show();
    list.setFileType({ftArchive});
    list.setDirectory(dir); // first reading: warms the caches
    QCoreApplication::processEvents();

    QList<double> times;
    for (int i = 0; i < runs; ++i) {
        QElapsedTimer timer;
        timer.start();
        list.refresh();
        QCoreApplication::processEvents(); // lay out and paint the new list
        times.append(timer.nsecsElapsed() / 1e6);
    }
    std::sort(times.begin(), times.end());
    std::printf("entries=%d runs=%d min_ms=%.2f median_ms=%.2f max_ms=%.2f\n", int(list.count()), runs,
                times.first(), times[times.size() / 2], times.last());
    return 0;
}
