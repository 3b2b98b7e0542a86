#pragma once

#include <algorithm>
#include <array>
#include <functional>

// Back-off of one key-event tap layer: after each failed creation or repair it may be
// tried again 0.5, 2, 5, 15 and then every 60 s later. Times are seconds of uptime.
struct EventTapRecoveryPolicy {
    static constexpr std::array<double, 5> retryDelays {0.5, 2, 5, 15, 60};

    double retryAfter = 0;
    int consecutiveFailures = 0;

    bool canRetry(double at) const { return at >= retryAfter; }
    void disabled(double at, bool /*byUserInput*/) { retryAfter = std::max(retryAfter, at); }
    void failed(double at)
    {
        const int index = std::min(consecutiveFailures, static_cast<int>(retryDelays.size()) - 1);
        ++consecutiveFailures;
        retryAfter = at + retryDelays[static_cast<std::size_t>(index)];
    }
    void creationFailed(double at) { failed(at); }
    void reset() { *this = {}; }
    void creationSucceeded() { reset(); }
    bool operator==(const EventTapRecoveryPolicy&) const = default;
};

// Repairs one layer: re-enable a valid tap in place, rebuild it only when that fails.
namespace EventTapLayerRepair {
inline bool run(const std::function<bool()>& isValid, const std::function<void()>& enable,
                const std::function<bool()>& isEnabled, const std::function<void()>& rebuild)
{
    if (isValid())
        enable();
    if (!isEnabled())
        rebuild();
    return isEnabled();
}
} // namespace EventTapLayerRepair
