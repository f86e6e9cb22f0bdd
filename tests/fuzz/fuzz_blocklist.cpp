// A block list pattern and a name, both any text: the list matches the name exactly when the
// pattern, with "*" for any run of characters and "?" for one, matches the whole name without
// regard to case. The reference here fills a table of prefixes.
#include "sync/blocklist.h"

#include <fuzzer/FuzzedDataProvider.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>

namespace {

QList<char32_t> folded(const QString &text)
{
    QList<char32_t> chars;
    for (const uint c : text.toUcs4())
        chars.append(QChar::toCaseFolded(char32_t(c)));
    return chars;
}

// A table of which pattern prefix matches which name prefix, filled row by row: another way
// than the list's own walk, so that the two check each other.
bool wildcardMatch(const QString &patternText, const QString &nameText)
{
    const QList<char32_t> pattern = folded(patternText);
    const QList<char32_t> name = folded(nameText);
    // row[n]: the pattern's first p characters match the name's first n.
    QList<bool> row(name.size() + 1, false);
    row[0] = true;
    for (const char32_t c : pattern) {
        QList<bool> next(name.size() + 1, false);
        next[0] = c == U'*' && row[0];
        for (qsizetype n = 1; n <= name.size(); ++n) {
            if (c == U'*')
                next[n] = row[n] || next[n - 1];
            else
                next[n] = row[n - 1] && (c == U'?' || c == name[n - 1]);
        }
        row = next;
    }
    return row[name.size()];
}

QString consumeText(FuzzedDataProvider &input, size_t most)
{
    const std::string bytes = input.ConsumeRandomLengthString(most);
    return QString::fromUtf8(bytes.data(), qsizetype(bytes.size()));
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    FuzzedDataProvider input(data, size);
    const QString pattern = consumeText(input, 256);
    const QString name = consumeText(input, 1024);
    const bool expected = !pattern.trimmed().isEmpty() && wildcardMatch(pattern, name);
    if (BlockList({pattern}).matches(name) != expected)
        std::abort();
    return 0;
}
