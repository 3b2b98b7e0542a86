/*
 * Holds the event handler given to start and passes it the events a test sends; events sent before
 * start are dropped, not queued.
 */
#pragma once

#include "platform/SystemLifecycle.h"

#include <optional>

// Sleep, wake and session switches that a test sends.
class SimulatedSystemLifecycle final : public SystemLifecycle {
public:
    void start(std::function<void(Event)> onEvent, std::function<void(const QString&)> onUnavailable) override
    {
        m_onEvent = std::move(onEvent);
        // The event handler stays set even when unavailability is reported, so send still
        // delivers.
        if (m_unavailable && onUnavailable)
            onUnavailable(*m_unavailable);
    }

    // Test face.
    bool started() const { return bool(m_onEvent); }
    void send(Event event)
    {
        if (m_onEvent)
            m_onEvent(event);
    }
    void setUnavailable(const QString& reason) { m_unavailable = reason; }

private:
    std::function<void(Event)> m_onEvent;
    std::optional<QString> m_unavailable;
};
