#pragma once

#include <QList>
#include <QString>
#include <QStringList>

// The block list (Quarn.dat) as the synchronisation reads it: each entry is a file name or a
// wildcard pattern with "*" (any run of characters, none included) and "?" (one character),
// compared with a file's or directory's whole name (not its path), without regard to case, so
// that "*.BAK" also keeps "notes.bak" back. Every other character, "[" included, stands for
// itself. Entries of blanks only block nothing.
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
    // Each entry as characters (code points), case-folded.
    QList<QList<char32_t>> m_patterns;
};
