#pragma once

#include <QList>
#include <QRegularExpression>
#include <QString>
#include <QStringList>

// The block list (Quarn.dat) as the synchronisation reads it: each entry is a file name or a
// wildcard pattern with "*" and "?", compared with a file's or directory's name (not its path),
// without regard to case, so that "*.BAK" also keeps "notes.bak" back. Empty entries block
// nothing.
class BlockList
{
public:
    BlockList() = default;
    explicit BlockList(const QStringList &entries);

    // Reads Quarn.dat from the program's directory; no file is an empty list. A file that exists
    // but cannot be read throws the text file's AppError.
    static BlockList load();

    bool matches(const QString &name) const;
    bool isEmpty() const { return m_patterns.isEmpty(); }

private:
    QList<QRegularExpression> m_patterns;
};
