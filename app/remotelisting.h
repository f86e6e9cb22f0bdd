#pragma once

#include <QByteArray>
#include <QString>
#include <QStringList>

// Reading the server's long directory listing: a line is cut into fields at runs of blanks
// (character 32 only; tabs are ordinary characters).
//
// Field n is what is left of the line after n runs of blanks have been skipped, cut at its next
// blank; for n = 8 it is the whole rest of the line, blanks inside the name included. A line
// with fewer fields yields its last field, an empty rest stays empty. A line that begins with a
// blank has an empty field 0.
QString ListField(const QString &line, int n);
// The same on the bytes the server sent, so that a name can be sent back byte for byte.
QByteArray ListField(const QByteArray &line, int n);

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

// One line of a listing as the remote list shows it: the caption and the six further columns
// ("Size", "Datum", "User", "root", "x", "Rechte"), and the name's bytes as the server sent
// them.
struct RemoteListEntry
{
    QString caption;
    QStringList columns;
    QByteArray rawName;
};
RemoteListEntry ParseListLine(const QByteArray &line);
