/*
 * Answers pings from a table, after a wait on a condition variable while replies are held. The
 * wait gives up the mutex, so a test can change replies, read the hosts or release the hold while
 * a ping is blocked.
 */
#include "platform/simulated/SimulatedLatencyProbe.h"

#include <chrono>

std::optional<QString> SimulatedLatencyProbe::ping(const QString& host)
{
    std::unique_lock lock(m_mutex);
    // Recorded before the wait, so a held ping already shows in `hostsPinged`.
    m_hosts.append(host);
    // A held reply is still bounded, like the real tool's one-second wait.
    m_released.wait_for(lock, std::chrono::seconds(10), [this] { return !m_holding; });
    // Read after the wait: a reply set during the hold is the one given, even when the hold ran
    // out its time.
    return m_replies.value(host, std::nullopt);
}

void SimulatedLatencyProbe::setReply(const QString& host, std::optional<QString> output)
{
    std::lock_guard lock(m_mutex);
    m_replies.insert(host, std::move(output));
}

void SimulatedLatencyProbe::holdReplies()
{
    std::lock_guard lock(m_mutex);
    m_holding = true;
}

void SimulatedLatencyProbe::releaseReplies()
{
    {
        std::lock_guard lock(m_mutex);
        m_holding = false;
    }
    m_released.notify_all();
}

QStringList SimulatedLatencyProbe::hostsPinged() const
{
    std::lock_guard lock(m_mutex);
    return m_hosts;
}
