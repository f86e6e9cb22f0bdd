#pragma once

#include "platform/remote/remoteentry.h"

#include <QByteArray>
#include <QCollator>
#include <QList>
#include <QString>

// The remote list's view of a listing as plain values: captions, the directory mark, the names
// the commands send and the order of the entries. The window's list shows these; the session's
// walks read the very same, so that what a walk does follows what the list shows. No widget, no
// model: both threads make and hold their own.

// The caption of a remote entry: "[" + name + "]" for a directory, the plain name for a file.
struct RemoteCaption
{
    bool isDir = false;
    QString name;
};
// A caption is a directory's when it begins with "["; its name is then the caption without its
// first and its last character, whatever that last character is.
RemoteCaption SplitDirMarker(const QString &caption);

// A name that may be used as one path component: not empty, neither "." nor "..", and holding
// neither "/" nor "\". Only such names are used to build local paths or to walk trees.
bool IsPlainName(const QString &name);

// The name as the listing writes it: a link's, where the listing tells its target, as
// "name -> target" (as a Unix server's listing writes it), every other entry's as it is.
QByteArray ListedBytes(const RemoteEntry &entry);

// The caption an entry shows as: its listed name, in brackets when it is a directory.
QString ListCaption(const RemoteEntry &entry);

// Compares two captions as the remote list orders them: directories ("[" ...) before files in
// every locale, each group in the user's collation (case-sensitive), or in the given one.
int CompareCaptions(const QString &a, const QString &b);
int CompareCaptions(const QString &a, const QString &b, const QCollator &collator);
// The user's collation as the remote list uses it (case-sensitive): for sorting many captions
// with the three-argument CompareCaptions.
QCollator CaptionCollator();

// The list's seven columns: the caption, then "Size", "Datum", "User", "root", "x", "Rechte"
// cut from the entry's line.
constexpr int ListColumnCount = 7;

// The order of the list: the column its entries are sorted by, as CompareCaptions orders that
// column's texts, and the direction. Equal texts keep the listing's order.
struct ListOrder
{
    int column = 0;
    Qt::SortOrder direction = Qt::AscendingOrder;
};

// One entry as the list shows it. The caption can be edited in place (the list's editor); the
// commands then take the edited caption as the entry's kind and name.
struct ListedEntry
{
    RemoteEntry entry;
    QByteArray line; // EntryLine(entry): what the further columns are cut from
    QString caption;
    bool edited = false;

    static ListedEntry of(const RemoteEntry &entry);
    // The text of a column: the caption, or a column cut from the line.
    QString text(int column) const;
    // The listed name's bytes (ListedBytes), as long as the caption has not been edited; a null
    // array once it has.
    QByteArray rawName() const;
    // Whether the caption is a directory's, the bare name, whether that name is plain
    // (IsPlainName), and the bytes to send for it: as listed while the caption shows the listed
    // name, the caption's text as UTF-8 once it was edited.
    bool isDir() const;
    QString name() const;
    bool isPlain() const;
    QByteArray bytes() const;
};

// The entries of a listing as the list shows them: every entry of it (its lines that name no
// entry included), in the list's order, with the captions as shown.
struct ListedEntries
{
    QList<ListedEntry> entries;
    ListOrder order;

    // A listing's entries, sorted.
    static ListedEntries of(const RemoteListing &listing, ListOrder order = {});

    int size() const { return int(entries.size()); }
    bool isEmpty() const { return entries.isEmpty(); }
    const ListedEntry &at(int position) const { return entries.at(position); }

    // Sorts the entries in a new order, stably. The position each entry had before comes back
    // for each new position, so that a view can follow its rows.
    QList<int> sort(ListOrder newOrder);
    // Where the entry at `position` sorts among the others, after those it equals: the position
    // an entry whose caption was just edited moves to (QList::move).
    int placeOf(int position) const;
    // The first directory the list shows by this bare name; null when none.
    const ListedEntry *directory(const QString &name) const;

    // Whether `a` comes before `b` in this order.
    bool before(const ListedEntry &a, const ListedEntry &b, const QCollator &collator) const;
};
