#pragma once

#include <QByteArray>
#include <QDateTime>
#include <QHash>
#include <QString>
#include <QStringList>

#include "platform/files/fileattributes.h"

#include <memory>

class QSqlQuery;
class QThread;

// What both sides held at one path after the last transfer, deletion or new directory there.
struct RecordEntry
{
    bool isDir = false;
    LocalIdentity local;       // files
    qint64 remoteSize = -1;    // files
    QDateTime remoteModified;  // UTC; invalid when the server's time was not known then
    // UTC, our clock: when the path was last noted. A server time later than that (give or
    // take the clocks' difference) is a change, also where the server's own was not known.
    QDateTime notedAt;
};

// What the record holds for one pair of roots.
struct SyncHistory
{
    // A sync between these roots was recorded before: "changed" means changed since then.
    bool known = false;
    QHash<QString, RecordEntry> entries; // by relative path, as the trees key them
    // The tokens of runs that sent files and were not known to end cleanly: their temporary
    // files may still lie on the server.
    QStringList unfinishedRuns;
    // When the first of them began (UTC, our clock): a file on the server written since may be
    // one such a run sent before the record could note it.
    QDateTime unfinishedSince;
    // A line for the summary when the record could not be used (damaged, unreadable).
    QString notice;
    // The pair was found under the key records of before wrote (serverOf()'s with user and
    // port): its first write takes it over under today's.
    bool earlierKey = false;
};

// What a comparison found for the record to learn, as a value: the comparison only reads the
// record, and whoever takes its result writes this (SyncRecord::apply), on its own thread.
struct RecordUpdates
{
    // Paths both sides hold alike now, to be noted as agreed.
    QHash<QString, RecordEntry> noted;
    // Runs of which the server holds no temporary file any more: finished.
    QStringList finishedRuns;
    // The history was read under the key of before: taken over under today's.
    bool takeOverEarlierKey = false;

    bool isEmpty() const { return noted.isEmpty() && finishedRuns.isEmpty() && !takeOverEarlierKey; }
};

// The sync record: for each pair of a server (host:port and user), a remote root and a local
// root, what both sides held after the last sync, per path, and the runs that may have left
// temporary files on the server. An SQLite file of the user's, one for all pairs, written in
// small transactions so that a crash loses at most what was in flight.
//
// An object is used on the thread that made it, with a database connection of its own (Qt SQL
// connections belong to one thread); a debug build asserts it. read() writes nothing: a pair
// found under the key of before is taken over by the first write. A damaged file is set aside under a name of its own and a
// new one begun: the pairs it held have no history then, and notice() says so once. A record
// that cannot be written at all is no history either; nothing here throws.
class SyncRecord
{
public:
    struct Pair
    {
        QString server; // serverOf()
        QByteArray remoteRoot;
        QString localRoot;
    };

    // Where the record lives: beside Quarn.ini for a copy that keeps its files beside itself,
    // else in the user's data directory.
    static QString defaultFile();
    // The server's part of a pair: its host name as typed, without regard to case. Port,
    // protocol and user name are left out, so that the same site reached by FTP and by SFTP, or
    // under another profile or login, keeps one history. A record written when the key held
    // user and port too is the pair's history from its first read on, and taken over under
    // today's key by the first write after it.
    static QString serverOf(const QString &host);

    explicit SyncRecord(const Pair &pair, const QString &file = defaultFile());
    // What a transfer outside a sync ("Upload Datei", "Upload Dir", "alles kopieren") left alike
    // on both sides, by path relative to the pair of directories it worked in: noted for that
    // pair, and for every pair of this server whose roots hold both directories at the same
    // relative place, so that a sync from there knows it too. Nothing here throws.
    static void noteTransfers(const Pair &pair, const QHash<QString, RecordEntry> &entries,
                              const QString &file = defaultFile());
    ~SyncRecord();
    SyncRecord(const SyncRecord &) = delete;
    SyncRecord &operator=(const SyncRecord &) = delete;

    SyncHistory read();
    // Remembers a path's state; written with the next commit().
    void put(const QString &path, const RecordEntry &entry);
    // Forgets a path and, for a directory, everything below it.
    void remove(const QString &path);
    // Ends the batch of changes made since the last commit.
    void commit();
    // A run with this token is about to send files; committed at once (with what was written
    // before), so that a run that is killed leaves it behind.
    void beginRun(const QString &token);
    // The run left no temporary file on the server; committed at once.
    void endRun(const QString &token);
    // What a comparison found: the runs finished (each committed at once), then the paths
    // noted, committed together.
    void apply(const RecordUpdates &updates);

    // Not empty when the record was set aside or cannot be written: why, for the summary.
    QString notice() const { return m_notice; }

private:
    bool open();
    bool prepareSchema();
    void setAside();
    bool ensurePair();
    // The pair under today's key or, failing that, under the key of before, into m_pairId (-1:
    // none); false when the record could not be asked.
    bool findPair();
    // No pair under today's key: the newest of the same roots under the key of before, or -1.
    qint64 earlierPair();
    // The pair found under the key of before (m_pairId) gets today's.
    bool takeOverEarlierPair();
    // The record is used on the thread that made it.
    void checkThread() const;
    // The pattern (for LIKE ... ESCAPE '\') of this server's key as records of before wrote it.
    QString earlierServerPattern() const;
    // A line for the summary where this server holds a history of the local root with another
    // remote root; empty otherwise.
    QString otherPairsNotice();
    bool begin();
    void fail(const QString &what);
    // Runs `statement` with the pair and the token, and commits at once.
    void writeRun(const QString &statement, const QString &token);

    const Pair m_pair;
    const QString m_file;
    const QString m_connection;
    bool m_usable = false;
    bool m_inTransaction = false;
    qint64 m_pairId = -1;
    bool m_earlierKey = false; // m_pairId is a pair under the key of before, not yet taken over
    QThread *const m_thread;
    QString m_notice;
    std::unique_ptr<QSqlQuery> m_put; // put()'s statement, prepared at its first use
};
