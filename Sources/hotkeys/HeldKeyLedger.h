#pragma once

#include "platform/input/KeyStateReader.h"
#include "platform/input/KeyboardEventTap.h"

#include <cstdint>
#include <map>
#include <optional>
#include <set>

// The keys the Fn taps held back from applications, and so the releases they owe: a key
// whose press was consumed has its repeats and release consumed too, even after Fn is up,
// or an application would see a release without a press. Its owner serialises the calls:
// the contention fields (what an event found while the state was busy) under its debt
// lock, the rest under its state lock.
class HeldKeyLedger {
public:
    using Verdict = KeyboardEventVerdict;

    // What an event the taps handle owes before the gesture sees it.
    struct Noted {
        // Decided already: a repeat of a held-back key, or the release of one.
        std::optional<Verdict> verdict;
        // The verdict is a held-back release, worth a decision line.
        bool releasedHeldKey = false;
        // A modifier change the taps owe to consume whatever the gesture makes of it.
        bool owed = false;
    };

    // An event that found the state busy: answered from what was held back before, and
    // the gesture is reset at the next chance (takeContentionReset).
    Verdict contendedEvent(KeyboardEventLayer layer, const KeyboardEvent& event, std::uint32_t keyCode,
                           qint64 ownProcess);
    // True once after contended events: their releases are forgotten here; the owner resets
    // the gesture.
    bool takeContentionReset();
    bool contentionResetPending() const { return m_needsGestureReset; }

    Noted note(KeyboardEventLayer layer, const KeyboardEvent& event, std::uint32_t keyCode);
    // The gesture consumed the event: its key is held back until its release.
    void consumed(KeyboardEventLayer layer, std::uint32_t type, std::uint32_t keyCode);
    // One poll: once every modifier has been up for 80 ms, what is still held back and no
    // longer down is owed only a late release.
    void poll(const KeyStateReader::PolledKeys& keys, double observedAt);
    // A woken poll measures the release of every modifier afresh.
    void resetReleaseTimer() { m_allModifiersReleasedAt.reset(); }
    // The taps went: nothing is held back any more.
    void clear();

    bool holdsKeys() const { return !m_heldKeys.empty() || !m_heldModifiers.empty(); }
    // Nothing held back, no contention to repair, every modifier seen up.
    bool settled() const { return m_allModifiersReleasedAt && !holdsKeys() && !m_needsGestureReset; }

    static bool modifierFlagIsPresent(std::uint32_t keyCode, std::uint64_t flags);

private:
    bool modifierIsDown(std::uint32_t keyCode, std::uint64_t flags) const;

    // Contention fields.
    bool m_needsGestureReset = false;
    std::map<KeyboardEventLayer, std::set<std::uint32_t>> m_ownedKeys;
    std::map<KeyboardEventLayer, std::set<std::uint32_t>> m_ownedModifiers;
    std::set<std::uint32_t> m_releasedKeys;
    std::set<std::uint32_t> m_releasedModifiers;

    std::set<std::uint32_t> m_heldKeys;
    std::set<std::uint32_t> m_heldModifiers;
    std::set<std::uint32_t> m_lateHeldKeys;
    std::set<std::uint32_t> m_lateHeldModifiers;
    std::set<std::uint32_t> m_observedModifierKeys;
    std::optional<double> m_allModifiersReleasedAt;
};
