#pragma once

// Internals of the archive mark, shared by the attribute functions and the file list's fast
// reading of a directory. Not part of the interface the windows use.

#include <QString>

#include "platform/files/fileattributes.h"

#include <sys/stat.h>

// The identity of the file whose status (links followed) st is.
LocalIdentity localIdentityOf(const struct stat &st);

namespace ArchiveMarks {

// True when the regular file at path (st: its status with links followed) carries a mark that
// matches its identity now, in its extended attribute or in the store.
bool isMarked(const char *path, const struct stat &st);

// Re-reads the store when it changed on disk since it was last read. Call once before many
// isMarked() calls; each attribute function calls it itself.
void refreshStore();

// Where the marks of files on file systems without user extended attributes are kept.
QString storePath();

// With true, marks are neither read from nor written to extended attributes, as on a file system
// that refuses them: everything goes through the store. Lets the tests cover the store on any
// file system.
void setStoreOnly(bool storeOnly);

} // namespace ArchiveMarks
