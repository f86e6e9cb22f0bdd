#include "sync/blocklist.h"

#include "platform/settings/programdir.h"
#include "platform/text/ansitext.h"

#include <QFileInfo>

BlockList::BlockList(const QStringList &entries)
{
    for (const QString &entry : entries) {
        if (entry.trimmed().isEmpty())
            continue;
        // Only "*" and "?" are wildcards; everything else, "[" included, stands for itself.
        QString pattern;
        for (const QChar c : entry) {
            if (c == QLatin1Char('*'))
                pattern += QLatin1String(".*");
            else if (c == QLatin1Char('?'))
                pattern += QLatin1Char('.');
            else
                pattern += QRegularExpression::escape(QString(c));
        }
        m_patterns.append(QRegularExpression(QRegularExpression::anchoredPattern(pattern),
                                             QRegularExpression::CaseInsensitiveOption
                                                 | QRegularExpression::DotMatchesEverythingOption));
    }
}

BlockList BlockList::load()
{
    const QString path = programFile(QStringLiteral("Quarn.dat"));
    if (!QFileInfo::exists(path))
        return BlockList();
    return BlockList(splitLines(loadTextFile(path).text));
}

bool BlockList::matches(const QString &name) const
{
    for (const QRegularExpression &pattern : m_patterns) {
        if (pattern.match(name).hasMatch())
            return true;
    }
    return false;
}
