#pragma once

#include <QString>

// A local file's attribute word, as the program knows it from Windows, carried over to Linux:
//   read-only  the owner has no write permission
//   hidden     the name begins with "."
//   system     neither a regular file nor a directory (socket, FIFO, device, dangling link)
//   directory  a directory
//   archive    the file is "changed": it carries no archive mark matching its identity now
//              (device, inode, size, modification time in nanoseconds)
// The mark lives in the extended attribute user.quarn.archived, or, where the file system
// refuses user extended attributes, in a small store in the user's data directory.
enum FileAttribute : int {
    faReadOnly = 0x01,
    faHidden = 0x02,
    faSysFile = 0x04,
    faVolumeID = 0x08,
    faDirectory = 0x10,
    faArchive = 0x20,
};

// What makes a local file "the same file, unchanged", as for the archive mark: device, inode,
// size and modification time in nanoseconds. Writing the file changes its time, a copy or a
// download renamed into place gets a new inode.
struct LocalIdentity
{
    quint64 device = 0;
    quint64 inode = 0;
    qint64 size = -1; // -1: no regular file there
    qint64 mtimeNs = 0;

    bool isValid() const { return size >= 0; }
    bool operator==(const LocalIdentity &) const = default;
};

// The identity of the regular file at path (links followed); invalid when there is none.
LocalIdentity localIdentity(const QString &path);

// -1 when the file cannot be found.
int fileGetAttr(const QString &path);

// Writes the attribute word. Only the archive bit is acted on: without it the file gets its
// archive mark (nothing else about the file changes: no permission, no time stamp); with it the
// mark is removed. Returns false when the file cannot be found or marked.
bool fileSetAttr(const QString &path, int attributes);

// Clears the archive flag as the uploads do: reads the word and writes it back ANDed with
// 0x3FDF; a word that cannot be read leaves the file unchanged. True when the flag is cleared.
bool clearArchiveFlag(const QString &path);

// Clears the archive flag of the file that was sent: only when the file at path is still the one
// `sent` describes (its identity taken before the transfer began). A file written meanwhile
// stays "changed", also one written while the mark goes on. True when the flag is cleared.
bool clearArchiveFlag(const QString &path, const LocalIdentity &sent);
