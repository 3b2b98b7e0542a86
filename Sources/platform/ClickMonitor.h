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
    // Started once; it listens for as long as the monitor lives.
    virtual bool start(std::function<void(QPointF)> onClick) = 0;
};
