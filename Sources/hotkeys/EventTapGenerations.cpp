#include "hotkeys/EventTapGenerations.h"

std::uint64_t EventTapGenerations::current() const
{
    std::lock_guard lock(m_lock);
    return m_generation;
}

bool EventTapGenerations::isCurrent(std::uint64_t generation) const
{
    std::lock_guard lock(m_lock);
    return generation == m_generation;
}

void EventTapGenerations::advance()
{
    std::lock_guard lock(m_lock);
    ++m_generation;
    m_pendingDisabled.clear();
}

void EventTapGenerations::tapCreated(KeyboardEventLayer layer, std::uint64_t context)
{
    std::lock_guard lock(m_lock);
    m_activeContexts[layer] = context;
}

void EventTapGenerations::tapRemoved(KeyboardEventLayer layer)
{
    std::lock_guard lock(m_lock);
    m_activeContexts.erase(layer);
    m_pendingDisabled.erase(layer);
}

std::optional<std::uint64_t> EventTapGenerations::report(KeyboardEventLayer layer, std::uint64_t context) const
{
    std::lock_guard lock(m_lock);
    const auto active = m_activeContexts.find(layer);
    if (active == m_activeContexts.end() || active->second != context)
        return std::nullopt;
    return m_generation;
}

std::optional<std::uint64_t> EventTapGenerations::disabledReport(KeyboardEventLayer layer, std::uint64_t context)
{
    std::lock_guard lock(m_lock);
    if (m_pendingDisabled.contains(layer))
        return std::nullopt;
    const auto active = m_activeContexts.find(layer);
    if (active == m_activeContexts.end() || active->second != context)
        return std::nullopt;
    m_pendingDisabled.insert(layer);
    return m_generation;
}

void EventTapGenerations::disabledReportHandled(KeyboardEventLayer layer)
{
    std::lock_guard lock(m_lock);
    m_pendingDisabled.erase(layer);
}

bool EventTapGenerations::disabledReportWaits(KeyboardEventLayer layer) const
{
    std::lock_guard lock(m_lock);
    return m_pendingDisabled.contains(layer);
}

bool EventTapGenerations::anyDisabledReportWaits() const
{
    std::lock_guard lock(m_lock);
    return !m_pendingDisabled.empty();
}
