#include "app/Unit1.h"
#include "platform/settings/programdir.h"

#include <QApplication>
#include <QCommandLineParser>
#include <QLibraryInfo>
#include <QLocale>
#include <QSocketNotifier>
#include <QTranslator>

#include <csignal>
#include <cstdio>
#include <sys/socket.h>
#include <unistd.h>

namespace {

// The program speaks German; Qt's own texts ("Abbrechen", the command line's "Aufruf:") follow.
void loadQtTranslation(QTranslator &translator)
{
    if (translator.load(QStringLiteral("qtbase_de"), QLibraryInfo::path(QLibraryInfo::TranslationsPath)))
        QCoreApplication::installTranslator(&translator);
}

// What the command line asks for. The options of Qt's own that QApplication takes from the command
// line (-style Fusion, -platform offscreen, ...) are known here too, so that they pass; they do not
// show in the help.
struct CommandLine
{
    QCommandLineParser parser;
    QCommandLineOption help{{QStringLiteral("h"), QStringLiteral("help")}, QStringLiteral("Zeigt diese Hilfe an.")};
    QCommandLineOption version{{QStringLiteral("v"), QStringLiteral("version")},
                               QStringLiteral("Zeigt die Versionsnummer an.")};

    CommandLine()
    {
        parser.setApplicationDescription(QStringLiteral("Quarn, ein FTP-Programm zum Pflegen einer Website."));
        // Qt's own options are single-dash words.
        parser.setSingleDashWordOptionMode(QCommandLineParser::ParseAsLongOptions);
        parser.addOption(help);
        parser.addOption(version);
        for (const char *name : {"platform", "platformpluginpath", "platformtheme", "plugin", "qmljsdebugger",
                                 "qwindowgeometry", "qwindowicon", "qwindowtitle", "session", "display",
                                 "geometry", "title", "icon", "name", "style", "stylesheet"}) {
            QCommandLineOption option(QString::fromLatin1(name), QString(), QStringLiteral("wert"));
            option.setFlags(QCommandLineOption::HiddenFromHelp);
            parser.addOption(option);
        }
        for (const char *name : {"reverse", "widgetcount", "nograb", "dograb", "sync"}) {
            QCommandLineOption option(QString::fromLatin1(name));
            option.setFlags(QCommandLineOption::HiddenFromHelp);
            parser.addOption(option);
        }
    }

    // True when the command line only starts the program.
    bool startsWindow(const QStringList &arguments)
    {
        return parser.parse(arguments) && parser.positionalArguments().isEmpty() && !parser.isSet(help)
               && !parser.isSet(version);
    }
};

// Answers --help, --version and a wrong command line on the terminal, without any window, so that
// it works without a display too. Returns the program's exit code.
int answerOnTerminal(int argc, char *argv[])
{
    QCoreApplication app(argc, argv);
    QTranslator translator;
    loadQtTranslation(translator);
    CommandLine commandLine;
    QCommandLineParser &parser = commandLine.parser;
    QString error;
    if (!parser.parse(QCoreApplication::arguments()))
        error = parser.errorText();
    else if (!parser.positionalArguments().isEmpty())
        error = QStringLiteral("Unerwartetes Argument \u201E%1\u201C.").arg(parser.positionalArguments().constFirst());
    if (!error.isEmpty()) {
        std::fprintf(stderr, "quarn: %s\n\u201Equarn --help\u201C zeigt, welche Optionen es gibt.\n",
                     qPrintable(error));
        return 1;
    }
    if (parser.isSet(commandLine.help))
        std::fputs(qPrintable(parser.helpText()), stdout);
    else
        std::printf("%s %s\n", qPrintable(QCoreApplication::applicationName()),
                    qPrintable(QCoreApplication::applicationVersion()));
    return 0;
}

// SIGTERM, SIGINT and SIGHUP (the session ends, the system shuts down, Ctrl+C in the terminal)
// close the main window as its close button does, so that the layout is saved. The handler only
// writes to a socket; the event loop reads it.
int g_signalSocket[2] = {-1, -1};

void onTerminationSignal(int)
{
    const char byte = 1;
    [[maybe_unused]] const ssize_t written = ::write(g_signalSocket[0], &byte, 1);
}

const int kTerminationSignals[] = {SIGTERM, SIGINT, SIGHUP};

// Installed before the program's files are touched, so that a signal from then on is never lost;
// what arrives before the window exists waits in the socket.
void catchTerminationSignals()
{
    if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, g_signalSocket) != 0)
        return;
    struct sigaction action = {};
    action.sa_handler = onTerminationSignal;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESTART;
    for (const int signal : kTerminationSignals)
        ::sigaction(signal, &action, nullptr);
}

void closeOnTerminationSignals(TForm1 &form)
{
    if (g_signalSocket[1] < 0)
        return;
    auto *notifier = new QSocketNotifier(g_signalSocket[1], QSocketNotifier::Read, &form);
    QObject::connect(notifier, &QSocketNotifier::activated, &form, [&form, notifier] {
        notifier->setEnabled(false);
        // A second signal ends the program at once, should the close hang on a question.
        for (const int signal : kTerminationSignals)
            std::signal(signal, SIG_DFL);
        form.close();
    });
}

} // namespace

int main(int argc, char *argv[])
{
    QCoreApplication::setApplicationName(QStringLiteral("Quarn"));
    QCoreApplication::setApplicationVersion(QStringLiteral(QUARN_VERSION));

    QStringList arguments;
    for (int i = 0; i < argc; ++i)
        arguments << QString::fromLocal8Bit(argv[i]);
    if (!CommandLine().startsWindow(arguments))
        return answerOnTerminal(argc, argv);

    QApplication app(argc, argv);
    // The desktop entry and the icon that belong to the window (Wayland's application id).
    QGuiApplication::setDesktopFileName(QStringLiteral("de.quarn.Quarn"));
    QLocale::setDefault(QLocale::system());

    QTranslator qtTranslator;
    loadQtTranslation(qtTranslator);

    catchTerminationSignals();
    prepareFilesDir();

    // The main window decides when the program ends: when it has closed and no operation is
    // still unwinding.
    QApplication::setQuitOnLastWindowClosed(false);
    TForm1 form;
    QObject::connect(&form, &TForm1::finished, &app, &QCoreApplication::quit, Qt::QueuedConnection);
    closeOnTerminationSignals(form);
    form.show();
    return app.exec();
}
