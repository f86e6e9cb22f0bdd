#include "platform/settings/programdir.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QStandardPaths>

namespace {
QString g_testDir;
// Decided once per run, so that the three files never end up in two places.
QString g_filesDir;

// The shipped help text of an installed copy: <prefix>/share/quarn beside <prefix>/bin.
QString installedHelpText()
{
    return QDir::cleanPath(programDir() + QStringLiteral("/../share/quarn/Hilfe.txt"));
}

bool isInstalled()
{
    const QString dir = programDir();
    // A directory that does not exist is nobody's installation (only tests name one): its files
    // stay there, and writing them fails with their path.
    const QFileInfo info(dir);
    if (info.exists() && !info.isWritable())
        return true;
    // Installed into a prefix the user may write to (~/.local, or /usr as root): the program's
    // directory is a bin directory shared with other programs, not a folder of Quarn's own.
    return info.fileName() == QLatin1String("bin") && QFileInfo::exists(installedHelpText());
}

QString userConfigDir()
{
    // The organization is left empty, so that the directory is ~/.config/Quarn and not
    // ~/.config/Quarn/Quarn; the name is given here so that it does not hang on the running
    // executable's name.
    return QStandardPaths::writableLocation(QStandardPaths::GenericConfigLocation)
           + QStringLiteral("/Quarn");
}
} // namespace

QString programDir()
{
    return g_testDir.isEmpty() ? QCoreApplication::applicationDirPath() : g_testDir;
}

QString filesDir()
{
    if (g_filesDir.isEmpty())
        g_filesDir = isInstalled() ? userConfigDir() : programDir();
    return g_filesDir;
}

QString programFile(const QString &fileName)
{
    return filesDir() + QLatin1Char('/') + fileName;
}

void prepareFilesDir()
{
    const QString dir = filesDir();
    if (dir == programDir())
        return;
    if (!QDir().mkpath(dir))
        return;
    const QString help = programFile(QStringLiteral("Hilfe.txt"));
    if (QFileInfo::exists(help))
        return;
    // A copy of the shipped text beside the program, for a copy unpacked where the user may not
    // write, else the one installed under share/quarn.
    QString shipped = programDir() + QStringLiteral("/Hilfe.txt");
    if (!QFileInfo::exists(shipped))
        shipped = installedHelpText();
    if (QFile::copy(shipped, help))
        QFile::setPermissions(help, QFile::permissions(help) | QFile::ReadOwner | QFile::WriteOwner);
}

void setProgramDirForTests(const QString &dir)
{
    g_testDir = dir;
    g_filesDir.clear();
}
