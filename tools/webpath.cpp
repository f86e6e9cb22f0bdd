/*
 * Works out a local mirror directory purely from strings, without looking at the disk.
 */
#include "tools/webpath.h"

#include <QDir>

QString ParentPath(const QString &path)
{
    const qsizetype last = path.lastIndexOf(QDir::separator());
    return last > 0 ? path.left(last) : QString();
}

QString WebPathFor(const QString &localText, const QString &remoteText)
{
    QString remote = remoteText;
    remote.replace(QLatin1Char('/'), QDir::separator());
    QString local = localText;
    const QString parent = ParentPath(remote);
    if (!parent.isEmpty()) {
        const qsizetype at = local.indexOf(parent, 0, Qt::CaseSensitive);
        // With "/" as separator, local "/w/site/a" and remote "/site/b" match at 2, giving
        // "/w/site/b"; without a match the whole local text stays.
        if (at >= 0)
            local.truncate(at);
    }
    return local + remote;
}
