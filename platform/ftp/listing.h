#pragma once

#include <QByteArray>
#include <QByteArrayView>
#include <QDateTime>
#include <QString>
#include <QStringList>

#include "platform/remote/remoteentry.h"

// Reading the server's directory listings: the lines of LIST, in the long form of Unix servers
// and in the DOS form of Windows servers, and the lines of MLSD. Names stay the bytes the server
// sent, so that a later command can send them back unchanged. Every function here takes any
// bytes whatever: a line that fits no format still gives an entry, never an error. A LIST line's
// fields, its Windows form and the remote list's columns of it are the protocol-neutral reading
// of platform/remote/listingline.h.

// The name of a LIST line and whether it is a directory's, as a view into the line: the cheap
// form of reading a long listing. A line of Windows servers ("03-07-24  02:05PM  <DIR>  my docs",
// also with 4-digit years and 24-hour times) has as name everything after its "<DIR>" or size
// column; any other line is read in the Unix long form, whose name is field 8 and whose kind the
// line's first character tells ("d" a directory, "-" a file, "l" a link, anything else Other).
struct ListedName
{
    QByteArrayView name;
    RemoteEntry::Kind kind = RemoteEntry::Kind::Other;
};
ListedName listedName(QByteArrayView line);

// A LIST line as an entry, the line kept as it came: name and kind as listedName gives them,
// the size from the size column (field 4 of a Unix line) where that is a number. A Unix link's
// field 8, "name -> target", gives the name before the first " -> " and the target after it. A
// line of no known kind that is blank or LIST's "total 12" names no entry (Kind::NoEntry); its
// name is still field 8, what the list shows. A LIST line tells no time the entry could be
// compared by (the date is in the server's own time zone, recent ones come without a year).
RemoteEntry readListLine(QByteArrayView line);

// An MLSD line, "type=file;size=12;modify=20240102030405; name", as an entry, the line kept: the
// facts before the first blank (names without regard to case, "type" values too), the name after
// it. Type "file", "dir" or a Unix link ("OS.unix=slink..."); "cdir" and "pdir" name no entry;
// "size" in bytes; "modify" as UTC to the second. A line without a blank is an entry of no known
// kind named by the line itself, trimmed; a blank line names no entry.
RemoteEntry readMachineLine(QByteArrayView line);
