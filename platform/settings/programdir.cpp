#include "platform/settings/programdir.h"

#include <QCoreApplication>

namespace {
QString g_testDir;
}

QString programDir()
{
    return g_testDir.isEmpty() ? QCoreApplication::applicationDirPath() : g_testDir;
}

QString programFile(const QString &fileName)
{
    return programDir() + QLatin1Char('/') + fileName;
}

void setProgramDirForTests(const QString &dir)
{
    g_testDir = dir;
}
