#pragma once

#include "platform/input/KeyCaptureTaps.h"

#include <QList>

#include <set>

// Capture watchers a test scripts: which layers exist, the events they bring and the
// system switching one off.
class SimulatedKeyCaptureTaps final : public KeyCaptureTaps {
public:
    class SimulatedWatch;

    ~SimulatedKeyCaptureTaps() override;
    std::unique_ptr<Watch> watch(Callback callback) override;

    // Test face.
    void setLayers(std::set<KeyboardEventLayer> layers) { m_layers = std::move(layers); }
    bool watching() const { return m_watch != nullptr; }
    int watchesStarted() const { return m_started; }
    // Delivered only while watched and the layer is on.
    void deliver(KeyboardEventLayer layer, const KeyboardEvent& event);
    // The layer goes off and its notice arrives.
    void disable(KeyboardEventLayer layer, std::uint32_t noticeType = KeyboardEvent::tapDisabledByTimeout);
    bool isEnabled(KeyboardEventLayer layer) const;
    int enables(KeyboardEventLayer layer) const;

private:
    friend class SimulatedWatch;
    std::set<KeyboardEventLayer> m_layers {KeyboardEventLayer::hardware, KeyboardEventLayer::session};
    SimulatedWatch* m_watch = nullptr;
    int m_started = 0;
};
