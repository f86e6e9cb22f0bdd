#pragma once

#include <QDateTime>
#include <QString>

#include "platform/files/fileattributes.h"

#include <functional>
#include <initializer_list>

// The file-type set of the file list, one bit per member in declaration order.
enum TFileType { ftReadOnly, ftHidden, ftSystem, ftVolumeID, ftDirectory, ftArchive, ftNormal };

class TFileTypeSet
{
public:
    constexpr TFileTypeSet() = default;
    constexpr TFileTypeSet(std::initializer_list<TFileType> members)
    {
        for (TFileType m : members)
            m_bits |= 1u << m;
    }
    constexpr bool contains(TFileType m) const { return m_bits & (1u << m); }
    constexpr unsigned bits() const { return m_bits; }
    constexpr bool operator==(const TFileTypeSet &) const = default;

private:
    unsigned m_bits = 0;
};

// The order of local names in the tree, the file list and the reader: alphabetical without
// regard to case; names that differ only in case keep a fixed order.
bool lessWithoutCase(const QString &a, const QString &b);

// A local path: the directory, the native separator and the name. A directory that already ends
// in the separator (the root) gives two in a row, which the file system reads as one.
QString LocalPath(const QString &dir, const QString &name);

// How the reader takes a symbolic link.
enum class LocalLinks {
    // As what it leads to: a file, or a directory that is read as well. A link that leads
    // nowhere, or to a special file, is left out like any special file.
    Follow,
    // Not at all: links are left out, whatever they lead to.
    LeaveOut,
    // As links: handed over as entries of their own (isLink, never isDir, no size or time),
    // also one that leads nowhere, and never read through.
    Report,
};

// Which entries of a local tree are read.
struct LocalTreeRules
{
    // The entries a file-type set selects, as the file list does: names beginning with "."
    // (hidden) only with ftHidden, directories only with ftDirectory; then, unless the set holds
    // ftNormal, only entries that have an attribute of the set (ftArchive: files whose archive
    // flag is set, ftReadOnly: read-only entries). Special files (sockets, FIFOs, devices) are
    // never read.
    TFileTypeSet fileTypes{ftDirectory, ftNormal};
    // "." and ".." among the entries of each directory read where the set reads directories,
    // except at a mount's root, which has none (a drive's root on Windows).
    bool dotEntries = false;
    // ";"-separated wildcard patterns, matched as Windows matches them: "*" and "*.*" match every
    // name, "name.*" also a name without an extension.
    QString mask = QStringLiteral("*");
    // Names for which this holds are left out, a directory with all it holds.
    std::function<bool(const QString &name)> blocked;
    LocalLinks links = LocalLinks::Follow;
    // Levels read: 1 the directory alone, 2 its sub-directories as well, and so on; 0 no limit.
    int depth = 1;
    // The size and modification time of every file (one more look-up per file where the rest
    // of the rules need none).
    bool fileDetails = false;
    // Every file's identity and archive flag besides (one more look-up per file, for the mark):
    // what a comparison needs of each file, read where the entry's status is at hand.
    bool fileMarks = false;
};

// One entry the reader read.
struct LocalEntry
{
    QString name; // also "." and ".."
    QString path; // relative to the root, "/" between the parts: the name on the first level
    int level = 1; // 1 for the root's own entries
    bool isDir = false;
    bool isLink = false;
    qint64 size = 0;    // files, with fileDetails
    QDateTime modified; // files, with fileDetails: UTC, to the millisecond
    LocalIdentity identity; // files, with fileMarks
    bool archive = false;   // files, with fileMarks: the archive flag is set (changed since its upload)
};

// Reads a local tree under the rules and hands each entry read to visit: a directory's entries
// in the order the file system gives them, then, one after the other, the trees of those of its
// directories within the depth, in order of their names without regard to case. A directory met
// a second time (through a link, or a second mount of it) is handed over as an entry but not
// read again, so that a link to a directory above it ends. False when the root itself cannot be
// opened or read to its end.
//
// What could not be read is handed to unreadable, when given, with its path (as LocalEntry::path;
// "" for the root, which also makes the result false) and why, in a few German words ("keine
// Berechtigung" where the permissions forbid it): a directory that cannot be opened or read to its
// end (handed over to visit as an entry before; what was read of it is handed over all the same),
// and an entry the rules would look at that cannot be looked up (not handed to visit, since what
// it is stays unknown). Such a directory or entry is unknown, not empty and not absent: without
// unreadable, a directory that cannot be read looks like one that holds nothing. What is gone
// since its directory was listed, and a link that leads nowhere, is not unreadable: it is not
// there.
//
// Safe on any thread; it changes nothing (the process's current directory included). Both
// callbacks run on the calling thread.
bool readLocalTree(const QString &root, const LocalTreeRules &rules,
                   const std::function<void(const LocalEntry &entry)> &visit,
                   const std::function<void(const QString &path, const QString &reason)> &unreadable = {});
