/*
 * Answers keyboard events from two sets of records. When the state is free, note() settles what an
 * event owes from the held and late sets, and consumed() then records a key that the gesture took.
 * When it is busy, contendedEvent() uses only the owned sets of its layer and queues changes in
 * the released sets, which takeContentionReset() later applies to the held ones. poll() moves keys
 * found up from held to late, where they no longer count as held but can still have a release
 * consumed.
 */
#include "hotkeys/HeldKeyLedger.h"

#include "hotkeys/FunctionKeyCodes.h"

using namespace FunctionKeys;

namespace {

// The eight side bits of modifierKey() together: 0x1 to 0x40 add up to 0x7F, and 0x2000 comes on
// top.
constexpr std::uint64_t allSideBits = 0x207F;

struct ModifierKey {
    std::uint64_t flag;
    std::uint64_t sideBit;
};

// The two keys of a pair share a flag and differ in the side bit: 56 and 60 both have 0x20000,
// with 0x2 and 0x4. Fn has no entry, so callers must test for it first.
std::optional<ModifierKey> modifierKey(std::uint32_t keyCode)
{
    switch (keyCode) {
    case 56: return ModifierKey {0x20000, 0x2};
    case 60: return ModifierKey {0x20000, 0x4};
    case 59: return ModifierKey {0x40000, 0x1};
    case 62: return ModifierKey {0x40000, 0x2000};
    case 58: return ModifierKey {0x80000, 0x20};
    case 61: return ModifierKey {0x80000, 0x40};
    case 55: return ModifierKey {0x100000, 0x8};
    case 54: return ModifierKey {0x100000, 0x10};
    default: return std::nullopt;
    }
}

} // namespace

// For example, flags of 0x20000 without side bits make the first change of key 56 a press and,
// once note() has recorded it, the next one a release.
bool HeldKeyLedger::modifierIsDown(std::uint32_t keyCode, std::uint64_t flags) const
{
    // Without side bits a change of a key already seen down is its release (the other key of the pair keeps the flag).
    return modifierFlagIsPresent(keyCode, flags)
        && (isFunctionKey(keyCode) || (flags & allSideBits) || !m_observedModifierKeys.contains(keyCode));
}

bool HeldKeyLedger::modifierFlagIsPresent(std::uint32_t keyCode, std::uint64_t flags)
{
    if (isFunctionKey(keyCode))
        return flags & EventFlag::secondaryFn;
    const auto key = modifierKey(keyCode);
    if (!key || !(flags & key->flag))
        return false;
    // If any side bit is set, the key's own bit decides: 0x20004 means that 60 is down and 56 is
    // not, although their shared flag is set.
    if (flags & allSideBits)
        return flags & key->sideBit;
    return true;
}

HeldKeyLedger::Verdict HeldKeyLedger::contendedEvent(KeyboardEventLayer layer, const KeyboardEvent& event,
                                                     std::uint32_t k, qint64 ownProcess)
{
    // Set before any filtering, so even an event that passes straight through leads to a gesture
    // reset.
    m_needsGestureReset = true;
    const bool hardwareEvent = event.sourceProcessID == 0;
    // Source process 0 counts as hardware. An event is checked against the owned sets only in the
    // layer that matches its origin, and this process's own events pass.
    if (event.sourceProcessID == ownProcess || hardwareEvent != (layer == KeyboardEventLayer::hardware))
        return Verdict::pass;
    std::set<std::uint32_t>& ownedKeys = m_ownedKeys[layer];
    std::set<std::uint32_t>& ownedModifiers = m_ownedModifiers[layer];
    switch (event.type) {
    case KeyboardEvent::keyDown:
        if (event.isRepeat)
            return ownedKeys.contains(k) ? Verdict::consume : Verdict::pass;
        // This fresh press reaches the application, so its release must too: ownership ends here
        // and the key is queued to leave the held sets.
        ownedKeys.erase(k);
        m_releasedKeys.insert(k);
        return Verdict::pass;
    case KeyboardEvent::flagsChanged:
        if (!ownedModifiers.contains(k))
            return Verdict::pass;
        // Tests the flags alone, because modifierIsDown() also reads m_observedModifierKeys, which
        // is not a contention field. While the key still shows as down, the event is consumed and
        // ownership stays.
        if (!modifierFlagIsPresent(k, event.flags)) {
            ownedModifiers.erase(k);
            m_releasedModifiers.insert(k);
        }
        return Verdict::consume;
    case KeyboardEvent::keyUp:
        if (!ownedKeys.erase(k))
            return Verdict::pass;
        m_releasedKeys.insert(k);
        return Verdict::consume;
    default:
        return Verdict::pass;
    }
}

bool HeldKeyLedger::takeContentionReset()
{
    if (!m_needsGestureReset)
        return false;
    m_needsGestureReset = false;
    // Applies what contendedEvent() could only queue. Without this a key already released would
    // stay in the held sets and have its next press consumed.
    for (const std::uint32_t key : m_releasedKeys) {
        m_heldKeys.erase(key);
        m_lateHeldKeys.erase(key);
    }
    for (const std::uint32_t key : m_releasedModifiers) {
        m_heldModifiers.erase(key);
        m_lateHeldModifiers.erase(key);
        m_observedModifierKeys.erase(key);
    }
    m_releasedKeys.clear();
    m_releasedModifiers.clear();
    return true;
}

HeldKeyLedger::Noted HeldKeyLedger::note(KeyboardEventLayer layer, const KeyboardEvent& event, std::uint32_t k)
{
    Noted noted;
    std::set<std::uint32_t>& ownedKeys = m_ownedKeys[layer];
    std::set<std::uint32_t>& ownedModifiers = m_ownedModifiers[layer];
    switch (event.type) {
    case KeyboardEvent::keyDown:
        // A repeat keeps ownership; a fresh press loses it until consumed() grants it again.
        if (!event.isRepeat)
            ownedKeys.erase(k);
        // A new press ends the wait for a late release, so the next release is judged by this
        // press.
        m_lateHeldKeys.erase(k);
        if (m_heldKeys.contains(k))
            noted.verdict = Verdict::consume;
        break;
    case KeyboardEvent::keyUp:
        ownedKeys.erase(k);
        // erase() reports whether the key was there, so finding the debt also settles it, and a
        // second release is left undecided.
        if (m_heldKeys.erase(k) || m_lateHeldKeys.erase(k)) {
            noted.verdict = Verdict::consume;
            noted.releasedHeldKey = true;
        }
        break;
    case KeyboardEvent::flagsChanged: {
        // Must come before the updates below, since the answer can depend on whether the key was
        // already observed down.
        const bool down = modifierIsDown(k, event.flags);
        // Read before the sets change. A late modifier is owed only its release, while a held one
        // is owed any change.
        noted.owed = m_heldModifiers.contains(k) || (!down && m_lateHeldModifiers.contains(k));
        ownedModifiers.erase(k);
        m_lateHeldModifiers.erase(k);
        if (down) {
            m_observedModifierKeys.insert(k);
        } else {
            m_observedModifierKeys.erase(k);
            m_heldModifiers.erase(k);
        }
        break;
    }
    default:
        break;
    }
    return noted;
}

void HeldKeyLedger::consumed(KeyboardEventLayer layer, std::uint32_t type, std::uint32_t k)
{
    if (type == KeyboardEvent::keyDown) {
        m_heldKeys.insert(k);
        // Recorded per layer as well, so that contendedEvent() can answer repeats and the release
        // without the held sets.
        m_ownedKeys[layer].insert(k);
    } else if (m_observedModifierKeys.contains(k)) {
        // Relies on note() having run first: it leaves a modifier in the observed set only when
        // the event was a press, so a consumed release adds nothing here.
        m_heldModifiers.insert(k);
        m_ownedModifiers[layer].insert(k);
    }
}

void HeldKeyLedger::poll(const KeyStateReader::PolledKeys& keys, double observedAt)
{
    // Any modifier still down restarts the wait, so the release has to last without a break across
    // polls.
    if (keys.flags & modifierMask) {
        m_allModifiersReleasedAt.reset();
        return;
    }
    if (!m_allModifiersReleasedAt)
        m_allModifiersReleasedAt = observedAt;
    // The small tolerance accepts a difference that floating-point rounding leaves just short of
    // the limit, instead of waiting for another poll.
    if (observedAt - *m_allModifiersReleasedAt < releaseConfirmation - 1e-9)
        return;
    // The flags have shown no modifier down for the whole wait, so these move without a check of
    // each key; ordinary keys are looked up one by one below.
    for (const std::uint32_t key : m_heldModifiers) {
        m_lateHeldModifiers.insert(key);
        m_observedModifierKeys.erase(key);
    }
    m_heldModifiers.clear();
    for (auto it = m_heldKeys.begin(); it != m_heldKeys.end();) {
        if (!keys.keyIsDown(*it)) {
            m_lateHeldKeys.insert(*it);
            // erase() returns the next element, as the erased iterator can no longer be advanced.
            it = m_heldKeys.erase(it);
        } else {
            ++it;
        }
    }
}

void HeldKeyLedger::clear()
{
    m_heldKeys.clear();
    m_heldModifiers.clear();
    m_observedModifierKeys.clear();
    m_ownedKeys.clear();
    m_ownedModifiers.clear();
    m_releasedKeys.clear();
    m_releasedModifiers.clear();
}
