#include "session/listedentries.h"

#include "session/entrylines.h"
#include "platform/remote/listingline.h"
#include "platform/remote/remoteclient.h"

#include <QByteArrayView>
#include <QLocale>

#include <algorithm>
#include <numeric>

namespace {

QString directoryCaption(const QString &name)
{
    return QLatin1Char('[') + name + QLatin1Char(']');
}

} // namespace

RemoteCaption SplitDirMarker(const QString &caption)
{
    if (caption.startsWith(QLatin1Char('[')))
        return {true, caption.mid(1, caption.size() - 2)};
    return {false, caption};
}

bool IsPlainName(const QString &name)
{
    return !name.isEmpty() && name != QLatin1String(".") && name != QLatin1String("..")
           && !name.contains(QLatin1Char('/')) && !name.contains(QLatin1Char('\\'));
}

QByteArray ListedBytes(const RemoteEntry &entry)
{
    if (entry.isLink() && !entry.linkTarget.isEmpty())
        return entry.name + " -> " + entry.linkTarget;
    return entry.name;
}

QString ListCaption(const RemoteEntry &entry)
{
    // Most names are plain ASCII, which reads the same in every encoding a name may come in; a
    // list of many entries is made noticeably faster by taking those as they are.
    const QByteArray rawName = ListedBytes(entry);
    const bool directory = entry.isDir();
    if (isAsciiName(rawName)) {
        QString caption;
        caption.reserve(rawName.size() + 2);
        if (directory)
            caption.append(QLatin1Char('['));
        caption.append(QLatin1StringView(rawName.data(), rawName.size()));
        if (directory)
            caption.append(QLatin1Char(']'));
        return caption;
    }
    const QString name = remoteNameToText(rawName);
    return directory ? directoryCaption(name) : name;
}

QCollator CaptionCollator()
{
    QCollator collator{QLocale()};
    collator.setCaseSensitivity(Qt::CaseSensitive);
    return collator;
}

int CompareCaptions(const QString &a, const QString &b, const QCollator &collator)
{
    // Where "[" goes is the locale's business (after the capitals in C, ignored where the
    // collation skips punctuation), so directories are put first here, not left to it.
    const bool aDir = a.startsWith(QLatin1Char('['));
    const bool bDir = b.startsWith(QLatin1Char('['));
    if (aDir != bDir)
        return aDir ? -1 : 1;
    return collator.compare(a, b);
}

int CompareCaptions(const QString &a, const QString &b)
{
    // The collator follows the user's locale, which does not change while the list is shown;
    // making one is costly, so it is kept for as long as the locale stays. Each thread that
    // sorts keeps its own.
    thread_local QLocale locale;
    thread_local QCollator collator = CaptionCollator();
    if (locale != QLocale()) {
        locale = QLocale();
        collator = CaptionCollator();
    }
    return CompareCaptions(a, b, collator);
}

// ---------------------------------------------------------------------------------------------
// One entry

ListedEntry ListedEntry::of(const RemoteEntry &entry)
{
    return ListedEntry{entry, EntryLine(entry), ListCaption(entry), false};
}

QString ListedEntry::text(int column) const
{
    if (column == 0)
        return caption;
    return listLineColumns(line).at(column - 1);
}

QByteArray ListedEntry::rawName() const
{
    return edited ? QByteArray() : ListedBytes(entry);
}

bool ListedEntry::isDir() const
{
    return SplitDirMarker(caption).isDir;
}

QString ListedEntry::name() const
{
    return SplitDirMarker(caption).name;
}

bool ListedEntry::isPlain() const
{
    return IsPlainName(name());
}

QByteArray ListedEntry::bytes() const
{
    const QString text = name();
    const QByteArray raw = rawName();
    if (!raw.isNull() && remoteNameToText(raw) == text)
        return raw;
    return textToRemoteName(text);
}

// ---------------------------------------------------------------------------------------------
// The list

ListedEntries ListedEntries::of(const RemoteListing &listing, ListOrder order)
{
    ListedEntries shown;
    shown.order = order;
    shown.entries.reserve(listing.size());
    for (const RemoteEntry &entry : listing)
        shown.entries.append(ListedEntry::of(entry));
    const QCollator collator = CaptionCollator();
    std::stable_sort(shown.entries.begin(), shown.entries.end(),
                     [&](const ListedEntry &a, const ListedEntry &b) { return shown.before(a, b, collator); });
    return shown;
}

bool ListedEntries::before(const ListedEntry &a, const ListedEntry &b, const QCollator &collator) const
{
    const int compared = CompareCaptions(a.text(order.column), b.text(order.column), collator);
    return order.direction == Qt::AscendingOrder ? compared < 0 : compared > 0;
}

QList<int> ListedEntries::sort(ListOrder newOrder)
{
    order = newOrder;
    // A permutation is sorted, so that the caller learns where each entry came from.
    QList<int> permutation(entries.size());
    std::iota(permutation.begin(), permutation.end(), 0);
    const QCollator collator = CaptionCollator();
    std::stable_sort(permutation.begin(), permutation.end(),
                     [&](int a, int b) { return before(entries[a], entries[b], collator); });
    QList<ListedEntry> sorted;
    sorted.reserve(entries.size());
    for (const int from : std::as_const(permutation))
        sorted.append(std::move(entries[from]));
    entries = std::move(sorted);
    return permutation;
}

int ListedEntries::placeOf(int position) const
{
    const QCollator collator = CaptionCollator();
    // Searched among the others, as if the entry had left its place.
    QList<ListedEntry> others = entries;
    const ListedEntry entry = others.takeAt(position);
    const auto place = std::upper_bound(others.cbegin(), others.cend(), entry,
                                        [&](const ListedEntry &a, const ListedEntry &b) { return before(a, b, collator); });
    return int(place - others.cbegin());
}

const ListedEntry *ListedEntries::directory(const QString &name) const
{
    for (const ListedEntry &entry : entries)
        if (entry.isDir() && entry.name() == name)
            return &entry;
    return nullptr;
}
