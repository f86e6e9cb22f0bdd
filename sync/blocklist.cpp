#include "sync/blocklist.h"

#include "platform/settings/programdir.h"
#include "platform/text/ansitext.h"

#include <QFileInfo>

namespace {

QList<char32_t> foldedCharacters(const QString &text)
{
    QList<char32_t> characters;
    characters.reserve(text.size());
    for (const uint c : text.toUcs4())
        characters.append(QChar::toCaseFolded(char32_t(c)));
    return characters;
}

// Whether the pattern matches the whole name. Walks both once, going back only to the last "*"
// seen, which then takes one character more: at most pattern × name steps, whatever the pattern
// (a regular expression of many stars would give up on a short name and block nothing).
bool wildcardMatch(const QList<char32_t> &pattern, const QList<char32_t> &name)
{
    qsizetype p = 0;
    qsizetype n = 0;
    qsizetype star = -1;   // position of the last "*" in the pattern
    qsizetype starEnd = 0; // where in the name the text that star takes ends
    while (n < name.size()) {
        if (p < pattern.size() && pattern[p] == U'*') {
            star = p++;
            starEnd = n;
        } else if (p < pattern.size() && (pattern[p] == U'?' || pattern[p] == name[n])) {
            ++p;
            ++n;
        } else if (star >= 0) {
            p = star + 1;
            n = ++starEnd;
        } else {
            return false;
        }
    }
    while (p < pattern.size() && pattern[p] == U'*')
        ++p;
    return p == pattern.size();
}

} // namespace

BlockList::BlockList(const QStringList &entries)
{
    for (const QString &entry : entries) {
        if (!entry.trimmed().isEmpty())
            m_patterns.append(foldedCharacters(entry));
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
    if (m_patterns.isEmpty())
        return false;
    const QList<char32_t> characters = foldedCharacters(name);
    for (const QList<char32_t> &pattern : m_patterns) {
        if (wildcardMatch(pattern, characters))
            return true;
    }
    return false;
}
