#pragma once

#include <QObject>

#include <deque>
#include <functional>
#include <mutex>

// Calls handed to the thread this object lives on, run there in the order they came. The call
// itself crosses under a lock of our own, so that the race checker sees the hand-over (Qt's own
// event queue is invisible to it: Debian's Qt is not built for it); Qt's queue carries only the
// wake-up.
class ThreadInbox : public QObject
{
    Q_OBJECT
public:
    using QObject::QObject;
    // The last lock taken orders what the inbox's thread did before its end.
    ~ThreadInbox() override;

    // From any thread.
    void post(std::function<void()> call);
    // From another thread than the inbox's: returns once the call has run there.
    void call(const std::function<void()> &call);

private:
    Q_INVOKABLE void runPosted();

    std::mutex m_mutex;
    std::deque<std::function<void()>> m_calls;
};
