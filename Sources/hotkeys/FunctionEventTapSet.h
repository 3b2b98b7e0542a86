#pragma once

#include "hotkeys/EventTapGenerations.h"
#include "platform/input/KeyboardEventTap.h"

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>

class QThread;

// The live key-event taps of the Fn engine, one a layer, each with a context of its own so
// its reports can be told from an earlier tap's. Its owner serialises the calls; the
// generations are callable from any thread.
class FunctionEventTapSet {
public:
    using Handler = std::function<KeyboardEventVerdict(KeyboardEventLayer layer, std::uint64_t context,
                                                       const KeyboardEvent& event)>;

    // `taps` may be null: no taps, as without trust. `handler` runs on the taps' thread.
    FunctionEventTapSet(KeyboardEventTaps* taps, Handler handler);

    bool isTrusted() const;
    bool exists(KeyboardEventLayer layer) const;
    bool isValid(KeyboardEventLayer layer) const;
    bool isEnabled(KeyboardEventLayer layer) const;
    std::optional<std::uint64_t> context(KeyboardEventLayer layer) const;
    // Creates the layer's tap delivering on `thread` and enables it; false when the system
    // refused it.
    bool create(KeyboardEventLayer layer, QThread* thread);
    void enable(KeyboardEventLayer layer);
    void remove(KeyboardEventLayer layer);
    EventTapGenerations& generations() { return m_generations; }
    const EventTapGenerations& generations() const { return m_generations; }

private:
    struct Slot {
        std::unique_ptr<KeyboardEventTap> tap;
        std::uint64_t context = 0;
    };

    KeyboardEventTaps* const m_taps;
    const Handler m_handler;
    std::map<KeyboardEventLayer, Slot> m_slots;
    std::uint64_t m_nextContext = 1;
    EventTapGenerations m_generations;
};
