#pragma once

#include "platform/remote/remoteentry.h"

#include <QByteArray>
#include <QHash>
#include <QtGlobal>

// The "ls -l" lines the remote list shows for entries the server sent no line for: SFTP's
// entries come as attributes, with the server's own long name where it sends one.

// The line the list shows for an entry: the server's line where it sent one (and always for a
// line that names no entry), else the client's own (clientLine).
QByteArray EntryLine(const RemoteEntry &entry);

// The "ls -l" line made for an entry whose server sends none: numeric owner and group, the date
// in the local time zone, zeros and dashes for what the server does not tell.
QByteArray clientLine(const RemoteEntry &entry);

// How an SFTP server writes the lines of its listing, learnt from the listings it sent, so that
// the line of one entry can be made from its attributes alone, as the server's next listing
// would show it: one request for the entry instead of reading its whole directory again.
//
// OpenSSH's server writes "mode links owner group size date name": the owner's and the group's
// names (or numbers), and the date in the server's own time zone, "Mmm dd hh:mm" for the last
// half year, "Mmm dd  yyyy" otherwise. The names are learnt per id from the entries listed with
// them, the zone's offset from UTC from the newest entry listed with a time of day. Lines of
// a server that sends none are the client's own (clientLine). A listed line of any other form,
// or an id listed with two names, leaves the form unknown until clear(): then no line is made,
// and the caller reads the directory. Entries that tell no owner, group, mode, size and time
// to the second (FTP's) teach nothing.
class EntryLineForm
{
public:
    // A new connection: nothing known.
    void clear();
    // A whole listing: its first entries are checked in full, the later ones only where they add
    // an id, and at the end the newest entry (its time of day tells the zone).
    void learn(const RemoteListing &listing);
    // Whether any line can be made: a listing has shown the form, and no line contradicted it.
    bool known() const;
    // The line the server would list now for a plain file with these attributes that was just
    // written (its modification time is the server's clock, so that it counts as recent however
    // the clocks differ); empty when the form cannot tell it: not a plain file, an owner or group
    // not seen yet, a time more than an hour from the one the zone's offset was learnt at (a
    // change of daylight saving time in between would move the hour), or nothing known.
    QByteArray lineOf(const RemoteEntry &entry, qint64 now) const;

private:
    void beginListing();
    void endListing();
    void learn(const RemoteEntry &entry);
    // Learns from an entry's line what it adds, or finds the form broken.
    void check(const RemoteEntry &entry);

    bool m_broken = false;  // a line of another form was listed
    bool m_client = false;  // entries without a line were listed
    bool m_server = false;  // entries with a line of OpenSSH's form were listed
    int m_checked = 0;      // entries of the running listing checked in full
    RemoteEntry m_newest;   // the running listing's newest entry not checked yet
    QHash<QByteArray, QByteArray> m_owners; // by the owner's number
    QHash<QByteArray, QByteArray> m_groups;
    bool m_zoneKnown = false;
    qint64 m_zoneOffset = 0; // seconds east of UTC
    qint64 m_zoneLearntAt = 0; // the modification time it was learnt from
};
