#pragma once

#include "session/remotesession.h"
#include "platform/remote/remoteclient.h"
#include "platform/remote/remotelog.h"

#include <QDateTime>
#include <QHash>
#include <QList>
#include <QString>

#include <mutex>
#include <optional>

// What the session's thread reports to the window: the one hand-over from that thread to the
// window's. The session's thread adds what happens as it happens; the window takes everything
// at once, at most once a frame while a job runs and once more when it has ended, and shows it
// in the order it happened. Nothing else of the session's is read by the window.
class SessionReports
{
public:
    // A line for the protocol log or the status line, in the order the connection made them.
    struct LogItem
    {
        // Reconnected: a lost connection was logged in again within the job. Line: a line of the
        // SFTP client's protocol log. Dropped: the connection was closed while no job ran (the
        // server ended an idle session).
        enum Kind { Piece, Status, Disconnected, Reconnected, Line, Dropped };
        Kind kind = Piece;
        RemoteLogEvent piece; // Piece: a piece of the connection's traffic, the window's logger makes its line
        RemoteStatus status = RemoteStatus::Connected;
        QString text; // Status, Line
        bool encrypted = false; // Reconnected
    };

    // The transfers since the window last looked, as far as it can still show them: the
    // newest one's start, count and end.
    struct Progress
    {
        bool began = false;
        bool worked = false;
        bool ended = false;
        TWorkMode mode = wmRead;
        qint64 max = 0;
        qint64 expectedSize = 0;
        qint64 count = 0;
    };

    // Whether the connection is open, and encrypted: told at the end of every job.
    struct Connection
    {
        bool connected = false;
        bool encrypted = false;
    };

    // A file a walk sent or received, alike on both sides then: the local file as it was, and
    // when (UTC, our clock) the walk noted it. By its path below the walk's local directory.
    struct WalkNote
    {
        LocalIdentity local;
        QDateTime at;
    };
    using WalkNotes = QHash<QString, WalkNote>;

    struct Batch
    {
        QList<LogItem> log;
        std::optional<RemoteSession::State> remote; // the newest remote directory and listing
        std::optional<QString> localDir;            // the newest local directory a walk entered
        bool filesReceived = false;
        Progress progress;
        std::optional<Connection> connection;
        WalkNotes walkNoted; // what the walks that ended noted

        bool isEmpty() const
        {
            return log.isEmpty() && !remote && !localDir && !filesReceived && !progress.began && !progress.worked
                   && !progress.ended && !connection && walkNoted.isEmpty();
        }
    };

    // --- on the session's thread
    void log(LogItem item);
    void reached(const RemoteSession::State &state);
    void enteredLocal(const QString &dir);
    void received();
    void expect(qint64 size);
    void workBegan(TWorkMode mode, qint64 max);
    void worked(TWorkMode mode, qint64 count);
    void workEnded(TWorkMode mode);
    void connection(Connection state);
    // A walk has ended: what it noted, handed over once.
    void walkNoted(WalkNotes notes);

    // --- on the window's thread
    Batch take();

private:
    std::mutex m_mutex;
    Batch m_batch;
    qint64 m_expectedSize = 0; // told for the next transfer
};
