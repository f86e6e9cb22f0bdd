#pragma once

#include <QByteArray>
#include <QHash>
#include <QtGlobal>

// The attributes of a remote entry as an SFTP server sends them; each group only when its flag
// says the server sent it.
struct SftpAttributes
{
    bool hasPermissions = false;
    bool hasIds = false;
    bool hasSize = false;
    bool hasTime = false;
    quint32 permissions = 0; // type and mode bits, as st_mode
    quint32 uid = 0;
    quint32 gid = 0;
    quint64 size = 0;
    qint64 mtime = 0; // seconds since 1970, UTC
};

// The "ls -l" line the client makes for an entry whose server sends no long name: numeric
// owner and group, the date in the local time zone.
QByteArray clientLongName(const QByteArray &name, const SftpAttributes &attrs);

// How an SFTP server writes the long names of its listing (the "ls -l" lines the remote list
// shows), learnt from the listings it sent, so that the line of one entry can be made from its
// attributes alone, as the server's next listing would show it: one request for the entry
// instead of reading its whole directory again.
//
// OpenSSH's server writes "mode links owner group size date name": the owner's and the group's
// names (or numbers), and the date in the server's own time zone, "Mmm dd hh:mm" for the last
// half year, "Mmm dd  yyyy" otherwise. The names are learnt per id from the entries listed with
// them, the zone's offset from UTC from the newest entry listed with a time of day. Lines of
// a server that sends no long names are the client's own (clientLongName). A listed line of any
// other form, or an id listed with two names, leaves the form unknown until clear(): then no
// line is made, and the caller reads the directory.
class LongNameForm
{
public:
    // A new connection: nothing known.
    void clear();
    // A listing begins and ends. Its first entries are checked in full, the later ones only
    // where they add an id, and at the end the newest entry (its time of day tells the zone).
    void beginListing();
    void endListing();
    // One listed entry: its name, the long name the server sent for it (empty: none) and its
    // attributes.
    void learn(const QByteArray &name, const QByteArray &longName, const SftpAttributes &attrs);
    // Whether any line can be made: a listing has shown the form, and no line contradicted it.
    bool known() const;
    // The line the server would list now for a plain file with these attributes that was just
    // written (its modification time is the server's clock, so that it counts as recent however
    // the clocks differ); empty when the form cannot tell it: not a plain file, an owner or group
    // not seen yet, a time more than an hour from the one the zone's offset was learnt at (a
    // change of daylight saving time in between would move the hour), or nothing known.
    QByteArray lineOf(const QByteArray &name, const SftpAttributes &attrs, qint64 now) const;

private:
    struct Entry
    {
        QByteArray name;
        QByteArray longName;
        SftpAttributes attrs;
    };
    // Learns from an entry's line what it adds, or finds the form broken.
    void check(const QByteArray &name, const QByteArray &longName, const SftpAttributes &attrs);

    bool m_broken = false;  // a line of another form was listed
    bool m_client = false;  // entries without a long name were listed
    bool m_server = false;  // entries with a long name of OpenSSH's form were listed
    int m_checked = 0;      // entries of the running listing checked in full
    Entry m_newest;         // the running listing's newest entry not checked yet
    QHash<quint32, QByteArray> m_owners;
    QHash<quint32, QByteArray> m_groups;
    bool m_zoneKnown = false;
    qint64 m_zoneOffset = 0; // seconds east of UTC
    qint64 m_zoneLearntAt = 0; // the modification time it was learnt from
};
