#include "app/Unit1.h"

#include <QApplication>
#include <QLibraryInfo>
#include <QLocale>
#include <QTranslator>

int main(int argc, char *argv[])
{
    QApplication app(argc, argv);
    QApplication::setApplicationName(QStringLiteral("Quarn"));
    QLocale::setDefault(QLocale::system());

    // The program speaks German; Qt's own buttons ("Abbrechen") follow.
    QTranslator qtTranslator;
    if (qtTranslator.load(QStringLiteral("qtbase_de"), QLibraryInfo::path(QLibraryInfo::TranslationsPath)))
        QApplication::installTranslator(&qtTranslator);

    // The main window decides when the program ends: when it has closed and no operation is
    // still unwinding.
    QApplication::setQuitOnLastWindowClosed(false);
    TForm1 form;
    QObject::connect(&form, &TForm1::finished, &app, &QCoreApplication::quit, Qt::QueuedConnection);
    form.show();
    return app.exec();
}
