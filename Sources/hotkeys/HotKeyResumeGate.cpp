/*
 * Keeps key handling closed after arming until the modifiers are up, with its own mutex guarding
 * the state shared by events and polls.
 */
#include "hotkeys/HotKeyResumeGate.h"

#include "hotkeys/HotKeyDiagnosticLog.h"

HotKeyResumeGate::HotKeyResumeGate(HotKeyDiagnosticLog& log)
    : m_log(log)
{
}

void HotKeyResumeGate::arm(std::uint64_t flags)
{
    std::lock_guard lock(m_lock);
    m_waitingForRelease = (flags & modifierMask) != 0;
    m_polledReleaseAt.reset();
    if (m_waitingForRelease)
        m_log.enqueue(HotKeyDiagnosticMessage("hotkey resume waitingForRelease flags=", flags));
}

bool HotKeyResumeGate::consume(std::uint64_t flags, bool polling, double observedAt)
{
    std::lock_guard lock(m_lock);
    const bool wasWaiting = m_waitingForRelease;
    if (!wasWaiting)
        return false;
    if (flags & modifierMask) {
        // A modifier seen again discards the earlier sighting, so the 0.08 s starts over.
        m_polledReleaseAt.reset();
        return true;
    }
    if (polling) {
        if (!m_polledReleaseAt) {
            m_polledReleaseAt = observedAt;
            return true;
        }
        // Polls at 10.00 and 10.05 keep waiting; one at 10.10 opens the gate but still returns
        // true, so only the next call gets false.
        if (observedAt - *m_polledReleaseAt < 0.08)
            return true;
    }
    m_waitingForRelease = false;
    m_polledReleaseAt.reset();
    m_log.enqueue(HotKeyDiagnosticMessage("hotkey resume released source=", polling ? "statePoll" : "event"));
    return true;
}

bool HotKeyResumeGate::isWaiting() const
{
    std::lock_guard lock(m_lock);
    return m_waitingForRelease;
}
