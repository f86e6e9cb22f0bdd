#pragma once

#include <QByteArray>
#include <QCollator>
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

// The caption a listing line shows as: its name (field 8), in brackets when the line is a
// directory's (begins with "d").
QString ListCaption(const QByteArray &line);

// A listing line as text: UTF-8 when it is valid UTF-8, Latin-1 otherwise (remoteNameToText),
// taken faster when it is plain ASCII.
QString ListingLineText(const QByteArray &line);

// One line of a listing as the remote list shows it: the caption and the six further columns
// ("Size", "Datum", "User", "root", "x", "Rechte"), and the name's bytes as the server sent
// them. A Unix line is cut into fields (ListField): field 8 is the name, a first character "d"
// makes it a directory. A line of Windows servers ("03-07-24  02:05PM  <DIR>  my docs", also
// with 4-digit years and 24-hour times) gives as name everything after its "<DIR>" or size
// column, "<DIR>" making it a directory; "Size" shows the size and "Datum" date and time.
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
