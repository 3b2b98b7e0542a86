#pragma once

#include <QPointF>

#include <functional>

// Left-button presses anywhere on the desktop, seen without taking them from the
// application that gets them.
class ClickMonitor {
public:
    virtual ~ClickMonitor() = default;

    // Starts listening; `onClick` runs on the main thread with the pointer's position in
    // global screen coordinates (top-left origin). False when the desktop cannot be watched.
    // It listens until `stop` or for as long as the monitor lives.
    virtual bool start(std::function<void(QPointF)> onClick) = 0;
    // Stops listening; no click is reported after it returns. A later `start` listens again.
    virtual void stop() = 0;
};
