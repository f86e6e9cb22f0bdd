#pragma once

#include <QString>

// The directory that holds the running program. Tests point it elsewhere; the program itself has
// no option for it.
QString programDir();

// Where Quarn.ini, Quarn.dat and Hilfe.txt live. A copy that runs from a folder of the user's own
// (a build directory, an unpacked archive) keeps them beside itself, as it always has. An installed
// copy (its directory not writable, or laid out as <prefix>/bin beside <prefix>/share/quarn) keeps
// them in the user's configuration directory, ~/.config/Quarn, since it must not and cannot write
// beside itself and every user needs settings of their own.
QString filesDir();
// The full path of one of those files.
QString programFile(const QString &fileName);

// Makes the files' directory ready before the first window reads from it: for an installed copy,
// creates the configuration directory and, when the user has no help text yet, copies the shipped
// one there so that the user edits a copy of their own. An existing copy is never replaced.
// Failures are left to the first read or write, which names the file.
void prepareFilesDir();

void setProgramDirForTests(const QString &dir);
