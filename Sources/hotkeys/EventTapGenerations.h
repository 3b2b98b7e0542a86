#pragma once

#include "platform/input/KeyboardEventTap.h"

#include <cstdint>
#include <map>
#include <mutex>
#include <optional>
#include <set>

// Which reports of the tap thread still count. Each tap has a context of its own; every
// rebuild, pause or wake starts a new generation. A report (switched off, new keymap)
// from a tap that is gone, or a recovery job queued before the generation changed, does
// nothing. Callable from any thread.
class EventTapGenerations {
public:
    std::uint64_t current() const;
    bool isCurrent(std::uint64_t generation) const;
    // A new generation: every job queued before it is void, and so is every report waiting.
    void advance();

    void tapCreated(KeyboardEventLayer layer, std::uint64_t context);
    void tapRemoved(KeyboardEventLayer layer);
    // The generation a report from the layer's tap `context` is handled in; none when that
    // tap is gone.
    std::optional<std::uint64_t> report(KeyboardEventLayer layer, std::uint64_t context) const;
    // The same for a switched-off report; none as well while one of the layer waits already.
    std::optional<std::uint64_t> disabledReport(KeyboardEventLayer layer, std::uint64_t context);
    void disabledReportHandled(KeyboardEventLayer layer);
    bool disabledReportWaits(KeyboardEventLayer layer) const;
    bool anyDisabledReportWaits() const;

private:
    mutable std::mutex m_lock;
    std::uint64_t m_generation = 0;
    std::map<KeyboardEventLayer, std::uint64_t> m_activeContexts;
    std::set<KeyboardEventLayer> m_pendingDisabled;
};
