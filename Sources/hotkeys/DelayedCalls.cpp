#include "hotkeys/DelayedCalls.h"

DelayedCalls::DelayedCalls()
    : m_thread([this] { run(); })
{
}

DelayedCalls::~DelayedCalls()
{
    stop();
}

void DelayedCalls::schedule(std::chrono::milliseconds delay, std::function<void()> call)
{
    {
        std::lock_guard lock(m_mutex);
        if (m_stopping)
            return;
        m_calls.emplace(std::chrono::steady_clock::now() + delay, std::move(call));
    }
    m_wake.notify_one();
}

void DelayedCalls::stop()
{
    {
        std::lock_guard lock(m_mutex);
        if (m_stopping && !m_thread.joinable())
            return;
        m_stopping = true;
        m_calls.clear();
    }
    m_wake.notify_one();
    if (m_thread.joinable() && m_thread.get_id() != std::this_thread::get_id())
        m_thread.join();
}

void DelayedCalls::run()
{
    std::unique_lock lock(m_mutex);
    while (!m_stopping) {
        if (m_calls.empty()) {
            m_wake.wait(lock);
            continue;
        }
        const auto due = m_calls.begin()->first;
        if (std::chrono::steady_clock::now() < due) {
            m_wake.wait_until(lock, due);
            continue;
        }
        std::function<void()> call = std::move(m_calls.begin()->second);
        m_calls.erase(m_calls.begin());
        lock.unlock();
        call();
        lock.lock();
    }
}
