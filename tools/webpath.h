#pragma once

#include <QString>

// The part of a path before its last native separator; empty when the path holds none or only
// one at its very beginning.
QString ParentPath(const QString &path);

// The local directory that mirrors the remote directory, worked out from the texts the main
// window shows: the remote path with "/" made the native separator is appended to the local
// text, cut before the first place where the remote path's parent occurs in it.
QString WebPathFor(const QString &localText, const QString &remoteText);
