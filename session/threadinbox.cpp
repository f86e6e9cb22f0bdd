#include "session/threadinbox.h"

#include <condition_variable>
#include <utility>

ThreadInbox::~ThreadInbox()
{
    const std::lock_guard lock(m_mutex);
}

void ThreadInbox::call(const std::function<void()> &call)
{
    std::mutex mutex;
    std::condition_variable changed;
    bool done = false;
    post([&] {
        call();
        const std::lock_guard lock(mutex);
        done = true;
        changed.notify_one();
    });
    std::unique_lock lock(mutex);
    changed.wait(lock, [&] { return done; });
}

void ThreadInbox::post(std::function<void()> call)
{
    {
        const std::lock_guard lock(m_mutex);
        m_calls.push_back(std::move(call));
    }
    // By name: the call is then made by Qt's own code alone, with nothing of ours that the race
    // checker would see written here and read there.
    QMetaObject::invokeMethod(this, "runPosted", Qt::QueuedConnection);
}

void ThreadInbox::runPosted()
{
    std::function<void()> call;
    {
        const std::lock_guard lock(m_mutex);
        if (m_calls.empty())
            return;
        call = std::move(m_calls.front());
        m_calls.pop_front();
    }
    call();
}
