#pragma once

#include "session/entrylines.h"
#include "session/listedentries.h"
#include "platform/remote/remoteentry.h"

#include <QByteArray>
#include <QString>
#include <QStringList>

// The remote list's columns, on top of the captions, names and order that the window and the
// session share (session/listedentries.h). The entries come read already (RemoteEntry); the list
// shows each by its name and kind, and its further columns cut from the line it shows for it
// (EntryLine).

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
