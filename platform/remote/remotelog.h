#pragma once

#include <QByteArray>
#include <QString>

// One event of a connection's protocol log, as a value that crosses to the thread that shows
// it. FTP gives the pieces of its control connection's traffic as they went (the password
// already "***"), which TrafficLogger makes lines of; SFTP gives lines of its own. Never a
// password.
struct RemoteLogEvent
{
    enum Kind { Connected, Received, Sent, Disconnected, Line };
    Kind kind = Connected;
    QByteArray bytes; // Received, Sent: the piece as it went over the connection
    QString line;     // Line
};
