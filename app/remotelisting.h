#pragma once

#include "platform/ftp/listing.h"

#include <QByteArray>
#include <QCollator>
#include <QString>
#include <QStringList>

// The remote list's view of a listing: captions, the directory mark and the order of the
// entries. The lines themselves are read by the listing module (ListField, listedName, ...).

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

// The caption a listing line shows as: its name (field 8 of a Unix line), in brackets when the
// line is a directory's (a Unix line that begins with "d", a Windows line with "<DIR>").
QString ListCaption(const QByteArray &line);

// A listing line as text: UTF-8 when it is valid UTF-8, Latin-1 otherwise (remoteNameToText),
// taken faster when it is plain ASCII.
QString ListingLineText(const QByteArray &line);

// One line of a listing as the remote list shows it: the caption and the six further columns
// ("Size", "Datum", "User", "root", "x", "Rechte", listLineColumns), and the name's bytes as the
// server sent them (listedName). A Unix line is a directory's when it begins with "d", a Windows
// line when it has "<DIR>" in its size column; every other line is a file entry, links
// included.
struct RemoteListEntry
{
    QString caption;
    QStringList columns;
    QByteArray rawName;
};
RemoteListEntry ParseListLine(const QByteArray &line);

// Compares two captions as the remote list orders them: directories ("[" ...) before files in
// every locale, each group in the user's collation (case-sensitive), or in the given one.
int CompareCaptions(const QString &a, const QString &b);
int CompareCaptions(const QString &a, const QString &b, const QCollator &collator);
// The user's collation as the remote list uses it (case-sensitive): for sorting many captions
// with the three-argument CompareCaptions.
QCollator CaptionCollator();
