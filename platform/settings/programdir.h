#pragma once

#include <QString>

// The directory that holds the running program; Quarn.ini, Quarn.dat and Hilfe.txt live there.
// Tests point it elsewhere; the program itself has no option for it.
QString programDir();
// The full path of a file in the program's directory.
QString programFile(const QString &fileName);
void setProgramDirForTests(const QString &dir);
