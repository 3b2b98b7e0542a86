/*
 * Holds at most one tap per layer and passes its events to a shared handler, tagged with the layer
 * and the number the tap got at creation. Creation and removal are also told to the generations,
 * which judge the reports that carry such a number.
 */
#include "hotkeys/FunctionEventTapSet.h"

FunctionEventTapSet::FunctionEventTapSet(KeyboardEventTaps* taps, Handler handler)
    : m_taps(taps)
    , m_handler(std::move(handler))
{
}

bool FunctionEventTapSet::isTrusted() const
{
    return m_taps && m_taps->isTrusted();
}

bool FunctionEventTapSet::exists(KeyboardEventLayer layer) const
{
    const auto it = m_slots.find(layer);
    return it != m_slots.end() && it->second.tap;
}

bool FunctionEventTapSet::isValid(KeyboardEventLayer layer) const
{
    const auto it = m_slots.find(layer);
    return it != m_slots.end() && it->second.tap && it->second.tap->isValid();
}

bool FunctionEventTapSet::isEnabled(KeyboardEventLayer layer) const
{
    const auto it = m_slots.find(layer);
    return it != m_slots.end() && it->second.tap && it->second.tap->isValid() && it->second.tap->isEnabled();
}

std::optional<std::uint64_t> FunctionEventTapSet::context(KeyboardEventLayer layer) const
{
    const auto it = m_slots.find(layer);
    return it == m_slots.end() ? std::nullopt : std::optional<std::uint64_t>(it->second.context);
}

bool FunctionEventTapSet::create(KeyboardEventLayer layer, QThread* thread)
{
    // Counted up on each attempt, failed ones included: 1, then 2, so a later tap does not reuse
    // an earlier one's number.
    const std::uint64_t context = m_nextContext++;
    if (!m_taps)
        return false;
    auto tap = m_taps->create(
        layer, [this, layer, context](const KeyboardEvent& event) { return m_handler(layer, context, event); }, thread);
    if (!tap)
        return false;
    // The generations and the slot know the context before the tap is enabled, as its first event
    // may arrive at once on the other thread.
    m_generations.tapCreated(layer, context);
    m_slots[layer] = Slot {std::move(tap), context};
    m_slots[layer].tap->enable();
    return true;
}

void FunctionEventTapSet::enable(KeyboardEventLayer layer)
{
    if (const auto it = m_slots.find(layer); it != m_slots.end() && it->second.tap)
        it->second.tap->enable();
}

void FunctionEventTapSet::remove(KeyboardEventLayer layer)
{
    m_generations.tapRemoved(layer);
    // Taken out of the map first; the node keeps the tap alive through invalidate() and destroys
    // it on return.
    auto node = m_slots.extract(layer);
    if (!node.empty() && node.mapped().tap)
        node.mapped().tap->invalidate();
}
