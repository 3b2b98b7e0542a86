#include "platform/input/InjectedKeyRegistry.h"

#include "platform/Clock.h"

#include <algorithm>

InjectedKeyRegistry::InjectedKeyRegistry(const Clock& clock, std::chrono::milliseconds lifetime)
    : m_clock(clock)
    , m_lifetime(std::chrono::duration<double>(lifetime).count())
{
}

void InjectedKeyRegistry::announce(std::uint32_t key, bool press)
{
    std::lock_guard lock(m_lock);
    const double now = m_clock.uptime();
    m_announced.push_back({key, press, now + m_lifetime});
}

bool InjectedKeyRegistry::claim(std::uint32_t key, bool press)
{
    std::lock_guard lock(m_lock);
    const auto match = find(key, press);
    if (match == m_announced.end())
        return false;
    m_announced.erase(match);
    return true;
}

bool InjectedKeyRegistry::isAnnounced(std::uint32_t key, bool press)
{
    std::lock_guard lock(m_lock);
    return find(key, press) != m_announced.end();
}

std::deque<InjectedKeyRegistry::Announcement>::iterator InjectedKeyRegistry::find(std::uint32_t key, bool press)
{
    // Announced in time order with one lifetime: the expired ones are at the front.
    const double now = m_clock.uptime();
    while (!m_announced.empty() && !(now < m_announced.front().expiry))
        m_announced.pop_front();
    return std::find_if(m_announced.begin(), m_announced.end(),
                        [&](const Announcement& a) { return a.key == key && a.press == press; });
}
