#pragma once

#include <cstdint>
#include <mutex>
#include <optional>

class HotKeyDiagnosticLog;

// After a shortcut was recorded, presses are ignored until every modifier (and Fn) used
// for it has been released: an event without modifiers, or polls that see none for 0.08 s.
class HotKeyResumeGate {
public:
    // Fn, command, option, control and shift in event flags.
    static constexpr std::uint64_t modifierMask = 0x9E0000;

    explicit HotKeyResumeGate(HotKeyDiagnosticLog& log);

    void arm(std::uint64_t flags);
    // Whether the caller ignores this press: the gate's state on entry, so the event that
    // shows the release is itself ignored. `observedAt` is in seconds of uptime.
    bool consume(std::uint64_t flags, bool polling, double observedAt);
    bool isWaiting() const;

private:
    HotKeyDiagnosticLog& m_log;
    mutable std::mutex m_lock;
    bool m_waitingForRelease = false;
    std::optional<double> m_polledReleaseAt;
};
