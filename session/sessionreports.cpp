/*
 * Reports from one thread gather in a batch under the mutex until take() swaps it for an empty
 * one, so each lands in exactly one batch. Log items and walk notes add up; a newer directory or
 * connection state replaces the older.
 */
#include "session/sessionreports.h"

#include <utility>

void SessionReports::log(LogItem item)
{
    const std::lock_guard lock(m_mutex);
    m_batch.log.append(std::move(item));
}

void SessionReports::reached(const RemoteSession::State &state)
{
    const std::lock_guard lock(m_mutex);
    m_batch.remote = state;
}

void SessionReports::enteredLocal(const QString &dir)
{
    const std::lock_guard lock(m_mutex);
    m_batch.localDir = dir;
}

void SessionReports::received()
{
    const std::lock_guard lock(m_mutex);
    m_batch.filesReceived = true;
}

void SessionReports::expect(qint64 size)
{
    const std::lock_guard lock(m_mutex);
    // Kept outside the batch, so a take() before workBegan() does not lose it.
    m_expectedSize = size;
}

void SessionReports::workBegan(TWorkMode mode, qint64 max)
{
    const std::lock_guard lock(m_mutex);
    Progress &progress = m_batch.progress;
    // Drops the previous transfer's count and end.
    progress = Progress{};
    progress.began = true;
    progress.mode = mode;
    progress.max = max;
    // Used once: without a new expect(), the next transfer gets 0.
    progress.expectedSize = std::exchange(m_expectedSize, 0);
}

void SessionReports::worked(TWorkMode mode, qint64 count)
{
    const std::lock_guard lock(m_mutex);
    // After a take() in mid-transfer, began is false and max 0 here.
    m_batch.progress.worked = true;
    m_batch.progress.mode = mode;
    m_batch.progress.count = count;
}

void SessionReports::workEnded(TWorkMode mode)
{
    const std::lock_guard lock(m_mutex);
    m_batch.progress.ended = true;
    m_batch.progress.mode = mode;
}

void SessionReports::connection(Connection state)
{
    const std::lock_guard lock(m_mutex);
    m_batch.connection = state;
}

void SessionReports::walkNoted(WalkNotes notes)
{
    const std::lock_guard lock(m_mutex);
    // For a path already noted, the later walk's note wins.
    m_batch.walkNoted.insert(notes);
}

SessionReports::Batch SessionReports::take()
{
    const std::lock_guard lock(m_mutex);
    return std::exchange(m_batch, Batch{});
}
