#pragma once

#include <QByteArray>
#include <QByteArrayView>
#include <QString>
#include <QStringList>
#include <QStringView>

#include <optional>

// The long line of a listing, as the remote list shows it for every protocol: the "ls -l" form
// of Unix servers (an FTP LIST line, or the line made for an SFTP entry in the same form) and the
// DOS form of Windows servers. Every function here takes any bytes whatever: a line that fits no
// form is cut by the field rules, never refused.

// Cuts a listing line into fields at runs of blanks (character 32 only; tabs are ordinary
// characters).
//
// Field n is what is left of the line after n runs of blanks have been skipped, cut at its next
// blank; for n = 8 it is the whole rest of the line, blanks inside the name included. A line
// with fewer fields yields its last field, an empty rest stays empty. A line that begins with a
// blank has an empty field 0.
QString ListField(const QString &line, int n);
// The same on the bytes the server sent, so that a name can be sent back byte for byte.
QByteArray ListField(const QByteArray &line, int n);
// ListField as a view into the line, for the readers of listings that keep the line anyway.
QByteArrayView listFieldView(QByteArrayView line, int n);

// The six further columns of the remote list for a listing line: "Size", "Datum", "User",
// "root", "x", "Rechte". A Unix line gives field 4; fields 6, 5 and 7 joined with nothing
// between; fields 3, 2, 1 and 0 (ListField), cut from the line as text (UTF-8 when the whole
// line is valid UTF-8, Latin-1 otherwise). A Windows line gives its size, its date and time with
// one blank between, and four empty columns.
QStringList listLineColumns(const QByteArray &line);

// A line of the listing form of Windows servers (IIS, and DOS style in general): date
// ("03-07-24", "03-07-2024" or "2024-03-07"), time ("02:05PM", "2:05am" or "14:05"), then
// "<DIR>" or the size, then the name, which may hold blanks of its own. Views into the line.
struct WindowsLine
{
    QByteArrayView date;
    QByteArrayView time;
    QByteArrayView size; // empty for a directory
    bool directory = false;
    QByteArrayView name;
};
// The line read in the Windows form, or nothing when it is not one (a Unix line begins with its
// type letter; only this form begins with a digit) or has no name.
std::optional<WindowsLine> windowsLine(QByteArrayView line);

// Whether the text is one or more ASCII digits and nothing else.
bool isDecimalDigits(QByteArrayView text);
