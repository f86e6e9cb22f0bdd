#pragma once

#include <QByteArray>
#include <QDateTime>
#include <QList>
#include <QMetaType>

// One entry of a remote directory as the server's listing tells it, whatever the protocol: FTP's
// client reads it from a LIST or MLSD line, SFTP's from the attributes the server sends. What the
// listing does not tell stays unknown (-1, empty, no time), never a guess.
struct RemoteEntry
{
    // NoEntry: a line of the listing that names no entry of the directory (LIST's "total 12", a
    // blank line, MLSD's lines for the directory itself and its parent); it is kept so that the
    // list shows the listing as the server sent it, and is never walked, sent or deleted.
    // Other: an entry that is neither a plain file, a directory nor a link (a device, a line of
    // a layout no parser knows).
    enum class Kind { File, Directory, Link, Other, NoEntry };
    // How exact `modified` is: a listing that tells the time to the day or the minute only gives
    // a time that must not be compared with one exact to the second.
    enum class TimePrecision { None, Day, Minute, Second };

    Kind kind = Kind::Other;
    // The name as the server's bytes, sent back as they are. A link's name without its target.
    QByteArray name;
    qint64 size = -1; // in bytes; -1 where the listing tells none
    QDateTime modified; // UTC; invalid where the listing tells none
    TimePrecision precision = TimePrecision::None;
    QByteArray linkTarget; // where the listing tells one
    // The type and permission bits as Unix's st_mode has them; -1 where the listing tells none.
    qint64 mode = -1;
    // Owner and group as the server names them (SFTP: their numbers); empty where it tells none.
    QByteArray owner;
    QByteArray group;
    // The line as the server sent it (a LIST or MLSD line; over SFTP the server's own long name,
    // empty where it sends none): what the list's columns show.
    QByteArray line;

    bool isDir() const { return kind == Kind::Directory; }
    bool isFile() const { return kind == Kind::File; }
    bool isLink() const { return kind == Kind::Link; }
    // Whether the entry stands for something in the directory (not a NoEntry line).
    bool namesEntry() const { return kind != Kind::NoEntry; }
    bool exactTime() const { return precision == TimePrecision::Second && modified.isValid(); }

    friend bool operator==(const RemoteEntry &, const RemoteEntry &) = default;
};

// A directory's entries in the order the server sent them.
using RemoteListing = QList<RemoteEntry>;

Q_DECLARE_METATYPE(RemoteEntry)
