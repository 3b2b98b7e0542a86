#pragma once

#include "platform/input/ClickMonitor.h"

// Clicks a test makes.
class SimulatedClickMonitor final : public ClickMonitor {
public:
    bool start(std::function<void(QPointF)> onClick) override;
    void stop() override;

    // Test face: a left click at this global position (delivered at once; call on the
    // main thread). Ignored until started and after a stop.
    void click(QPointF position);
    int starts() const { return m_starts; }
    int stops() const { return m_stops; }
    bool listening() const { return bool(m_handler); }

private:
    std::function<void(QPointF)> m_handler;
    int m_starts = 0;
    int m_stops = 0;
};
