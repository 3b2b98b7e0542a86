#pragma once

#include "platform/ClickMonitor.h"

// Clicks a test makes.
class SimulatedClickMonitor final : public ClickMonitor {
public:
    bool start(std::function<void(QPointF)> onClick) override;

    // Test face: a left click at this global position (delivered at once; call on the
    // main thread). Ignored until started.
    void click(QPointF position);
    int starts() const { return m_starts; }

private:
    std::function<void(QPointF)> m_handler;
    int m_starts = 0;
};
