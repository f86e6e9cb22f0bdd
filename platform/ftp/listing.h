#pragma once

#include <QByteArray>
#include <QByteArrayView>
#include <QDateTime>
#include <QString>
#include <QStringList>

#include <optional>

// Reading the server's directory listings: the lines of LIST, in the long form of Unix servers
// and in the DOS form of Windows servers, and the lines of MLSD. Names stay the bytes the server
// sent, so that a later command can send them back unchanged. Every function here takes any
// bytes whatever: a line that fits no format still gives an entry, never an error.

// Cuts a LIST line into fields at runs of blanks (character 32 only; tabs are ordinary
// characters).
//
// Field n is what is left of the line after n runs of blanks have been skipped, cut at its next
// blank; for n = 8 it is the whole rest of the line, blanks inside the name included. A line
// with fewer fields yields its last field, an empty rest stays empty. A line that begins with a
// blank has an empty field 0.
QString ListField(const QString &line, int n);
// The same on the bytes the server sent, so that a name can be sent back byte for byte.
QByteArray ListField(const QByteArray &line, int n);

// What a listing says an entry is. Other: anything that is neither a plain file, a directory
// nor a link (the "total 5" line, a device, a line of a layout we do not know, MLSD's "cdir"
// and "pdir").
enum class ListingType { File, Directory, Link, Other };

// One entry of a listing.
struct ListingEntry
{
    ListingType type = ListingType::Other;
    // The name as the server's bytes. A Unix link's name is the rest of its line as written,
    // "name -> target".
    QByteArray name;
    qint64 size = -1; // in bytes; -1 where the listing tells none
    // UTC, where the listing tells the time exactly (MLSD's "modify"). A LIST line gives none:
    // its date is in the server's own time zone and recent ones come without a year.
    QDateTime modified;

    bool isDir() const { return type == ListingType::Directory; }
    bool isLink() const { return type == ListingType::Link; }
};

// The name of a LIST line and its type, as a view into the line: the cheap form for reading the
// captions of a long listing. A line of Windows servers ("03-07-24  02:05PM  <DIR>  my docs",
// also with 4-digit years and 24-hour times) has as name everything after its "<DIR>" or size
// column; any other line is read in the Unix long form, whose name is field 8 and whose type the
// line's first character tells ("d" a directory, "-" a file, "l" a link).
struct ListedName
{
    QByteArrayView name;
    ListingType type = ListingType::Other;
};
ListedName listedName(QByteArrayView line);

// A LIST line as an entry: name and type as listedName gives them, and the size from the size
// column (field 4 of a Unix line) where that is a number.
ListingEntry readListLine(QByteArrayView line);

// The six further columns of the remote list for a LIST line: "Size", "Datum", "User", "root",
// "x", "Rechte". A Unix line gives field 4; fields 6, 5 and 7 joined with nothing between; fields
// 3, 2, 1 and 0 (ListField), cut from the line as text (UTF-8 when the whole line is valid
// UTF-8, Latin-1 otherwise). A Windows line gives its size, its date and time with one blank
// between, and four empty columns.
QStringList listLineColumns(const QByteArray &line);

// An MLSD line, "type=file;size=12;modify=20240102030405; name": the facts before the first
// blank (names without regard to case, "type" values too), the name after it. Type "file",
// "dir" or a Unix link ("OS.unix=slink..."); "size" in bytes; "modify" as UTC to the second.
// Nothing for a line without a blank.
std::optional<ListingEntry> readMachineLine(QByteArrayView line);
