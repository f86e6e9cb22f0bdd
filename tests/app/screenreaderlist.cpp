// The remote list as a screen reader meets it: the real view over the real model, shown on a
// display of its own with the accessibility bridge on, refilled when the reader asks. Each line
// on standard input is a number of files to list; the program answers "filled N" on standard
// output once the view holds them, and ends with its input.
#include "tests/fixtures/listinglines.h"
#include "app/remotelistmodel.h"
#include "app/remotelistview.h"

#include <QApplication>
#include <QSocketNotifier>

#include <cstdio>
#include <unistd.h>

namespace {

QList<QByteArray> listingOf(int files)
{
    QList<QByteArray> lines;
    for (int i = 0; i < files; ++i)
        lines.append("-rw-r--r--   1 owner    group           5 Jan  2 10:00 datei" + QByteArray::number(i) + ".txt");
    return lines;
}

} // namespace

int main(int argc, char **argv)
{
    QApplication app(argc, argv);
    RemoteListModel model;
    RemoteListView view(&model);
    view.setObjectName(QStringLiteral("ListView1"));
    view.setAccessibleName(QStringLiteral("ListView1"));
    view.resize(600, 400);
    view.show();

    QSocketNotifier input(STDIN_FILENO, QSocketNotifier::Read);
    QObject::connect(&input, &QSocketNotifier::activated, &app, [&] {
        char line[64];
        if (!std::fgets(line, sizeof line, stdin)) {
            app.quit();
            return;
        }
        const int files = std::atoi(line);
        model.setListing(entriesOf(listingOf(files)));
        QCoreApplication::processEvents();
        std::printf("filled %d\n", files);
        std::fflush(stdout);
    });
    std::printf("shown\n");
    std::fflush(stdout);
    return app.exec();
}
