#pragma once

#include "platform/error.h"

#include <QString>

// How deep a recursive walk of a remote tree goes. A server whose directory lists itself, broken
// or hostile, would lead a walk down for ever; no real site is this deep, and this many levels
// take a small part of any stack.
constexpr int walkLevelLimit = 100;

// The error that ends a walk about to go into `path` (the remote directory as text) beyond the
// limit.
inline AppError walkTooDeep(const QString &path)
{
    return AppError(QStringLiteral("Verzeichnis %1 ist zu tief verschachtelt (mehr als %2 Ebenen)")
                        .arg(path)
                        .arg(walkLevelLimit));
}
