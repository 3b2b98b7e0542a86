#pragma once

#include "platform/input/EscapeMonitor.h"

// Escape presses typed by the test; they arrive only while the monitor is active.
class SimulatedEscapeMonitor final : public EscapeMonitor {
public:
    void setHandler(std::function<void()> onEscape) override { m_handler = std::move(onEscape); }
    void setActive(bool active) override { m_active = active; }
    bool isActive() const override { return m_active; }
    void setChordHandler(std::function<void(const QString&)> onChord) override { m_chordHandler = std::move(onChord); }

    // Test face: true when the press was delivered.
    bool pressEscape()
    {
        if (!m_active || !m_handler)
            return false;
        m_handler();
        return true;
    }

    // Test face: a screenshot chord ("systemShortcut", "wechatShortcut"); true when delivered.
    bool pressChord(const QString& trigger)
    {
        if (!m_active || !m_chordHandler)
            return false;
        m_chordHandler(trigger);
        return true;
    }

private:
    std::function<void()> m_handler;
    std::function<void(const QString&)> m_chordHandler;
    bool m_active = false;
};
