#pragma once

#include "app/entrylines.h"
#include "platform/remote/remoteentry.h"

#include <QByteArray>
#include <QCollator>
#include <QString>
#include <QStringList>

// The remote list's view of a listing: captions, the directory mark and the order of the
// entries. The entries come read already (RemoteEntry); the list shows each by its name and kind,
// and its further columns cut from the line it shows for it (EntryLine).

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
// "name -> target" (FTP's LIST writes it so), every other entry's as it is.
QByteArray ListedBytes(const RemoteEntry &entry);

// The caption an entry shows as: its listed name, in brackets when it is a directory.
QString ListCaption(const RemoteEntry &entry);

// A listing line as text: UTF-8 when it is valid UTF-8, Latin-1 otherwise (remoteNameToText),
// taken faster when it is plain ASCII.
QString ListingLineText(const QByteArray &line);

// One entry as the remote list shows it: the caption and the six further columns ("Size",
// "Datum", "User", "root", "x", "Rechte", listLineColumns of EntryLine), and the listed name's
// bytes (ListedBytes). Only a directory's caption is in brackets; every other entry is shown as a
// file, links included.
struct RemoteListEntry
{
    QString caption;
    QStringList columns;
    QByteArray rawName;
};
RemoteListEntry ListRow(const RemoteEntry &entry);

// Compares two captions as the remote list orders them: directories ("[" ...) before files in
// every locale, each group in the user's collation (case-sensitive), or in the given one.
int CompareCaptions(const QString &a, const QString &b);
int CompareCaptions(const QString &a, const QString &b, const QCollator &collator);
// The user's collation as the remote list uses it (case-sensitive): for sorting many captions
// with the three-argument CompareCaptions.
QCollator CaptionCollator();
