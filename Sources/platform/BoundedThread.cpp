/*
 * Runs a body on its own thread and signals its end through a shared Done record, which lets the
 * owner wait with a deadline and then join or detach.
 */
#include "platform/BoundedThread.h"

BoundedThread::BoundedThread(std::function<void()> body)
    : m_done(std::make_shared<Done>())
{
    // The thread holds its own reference to Done, so it can still lock and notify after a detach,
    // when the owner may be gone.
    m_thread = std::thread([done = m_done, body = std::move(body)] {
        body();
        std::lock_guard lock(done->mutex);
        done->done = true;
        done->ended.notify_all();
    });
    m_id = m_thread.get_id();
}

BoundedThread::~BoundedThread()
{
    joinWithin(defaultDeadline);
}

bool BoundedThread::waitFor(std::chrono::milliseconds wait)
{
    if (!m_thread.joinable())
        return true;
    // A thread cannot wait for its own end; joinWithin then detaches it.
    if (isCurrent())
        return false;
    std::unique_lock lock(m_done->mutex);
    return m_done->ended.wait_for(lock, wait, [this] { return m_done->done; });
}

bool BoundedThread::joinWithin(std::chrono::milliseconds deadline)
{
    if (!m_thread.joinable())
        return true;
    const bool ended = waitFor(deadline);
    if (ended)
        m_thread.join();
    else
        m_thread.detach();
    return ended;
}
