/*
 * Mimics capture taps inside the process. watch() gives the caller the owning pointer and keeps a
 * raw one, through which deliver() and disable() reach the callback. Each side points at the
 * other, and whichever is destroyed first clears the survivor's pointer. No lock guards this
 * state, so all calls belong on one thread.
 */
#include "platform/simulated/input/SimulatedKeyCaptureTaps.h"

#include <map>

class SimulatedKeyCaptureTaps::SimulatedWatch final : public KeyCaptureTaps::Watch {
public:
    SimulatedWatch(SimulatedKeyCaptureTaps& owner, Callback callback)
        : m_owner(&owner)
        , m_callback(std::move(callback))
    {
        // The layers are copied here, so a later setLayers() changes only the next watch.
        for (KeyboardEventLayer layer : owner.m_layers)
            m_enabled[layer] = true;
    }
    ~SimulatedWatch() override
    {
        // A newer watch may have taken the slot by now, and destroying an older one must not clear
        // it.
        if (m_owner && m_owner->m_watch == this)
            m_owner->m_watch = nullptr;
    }
    bool hasLayer(KeyboardEventLayer layer) const override { return m_enabled.count(layer) > 0; }
    void enable(KeyboardEventLayer layer) override
    {
        // A layer absent at the start is ignored and not counted; enabling one that is already on
        // still counts.
        if (const auto it = m_enabled.find(layer); it != m_enabled.end()) {
            it->second = true;
            ++m_enables[layer];
        }
    }

    SimulatedKeyCaptureTaps* m_owner;
    Callback m_callback;
    std::map<KeyboardEventLayer, bool> m_enabled;
    std::map<KeyboardEventLayer, int> m_enables;
};

SimulatedKeyCaptureTaps::~SimulatedKeyCaptureTaps()
{
    if (m_watch)
        m_watch->m_owner = nullptr;
}

std::unique_ptr<KeyCaptureTaps::Watch> SimulatedKeyCaptureTaps::watch(Callback callback)
{
    // With no layers the caller gets null and the attempt is not counted as started.
    if (m_layers.empty())
        return nullptr;
    auto watch = std::make_unique<SimulatedWatch>(*this, std::move(callback));
    m_watch = watch.get();
    ++m_started;
    return watch;
}

void SimulatedKeyCaptureTaps::deliver(KeyboardEventLayer layer, const KeyboardEvent& event)
{
    if (!m_watch || !m_watch->hasLayer(layer) || !m_watch->m_enabled[layer])
        return;
    // Called through a copy, since the callback may destroy the watch and the stored function with
    // it.
    const Callback callback = m_watch->m_callback;
    callback(layer, event);
}

void SimulatedKeyCaptureTaps::disable(KeyboardEventLayer layer, std::uint32_t noticeType)
{
    if (!m_watch || !m_watch->hasLayer(layer))
        return;
    // Switched off before the notice goes out, so a callback that answers with enable() leaves the
    // layer on.
    m_watch->m_enabled[layer] = false;
    KeyboardEvent notice;
    notice.type = noticeType;
    const Callback callback = m_watch->m_callback;
    callback(layer, notice);
}

bool SimulatedKeyCaptureTaps::isEnabled(KeyboardEventLayer layer) const
{
    if (!m_watch)
        return false;
    const auto it = m_watch->m_enabled.find(layer);
    return it != m_watch->m_enabled.end() && it->second;
}

int SimulatedKeyCaptureTaps::enables(KeyboardEventLayer layer) const
{
    if (!m_watch)
        return 0;
    const auto it = m_watch->m_enables.find(layer);
    return it == m_watch->m_enables.end() ? 0 : it->second;
}
