#pragma once

#include <QPointF>

// Synthetic pointer events posted to the window system.
class SyntheticInput {
public:
    virtual ~SyntheticInput() = default;
    // Whether the system lets the program post input events.
    virtual bool isTrusted() const = 0;
    // Moves the pointer to `point` (global space), presses the left button, waits 25 ms
    // and releases it. False, with nothing posted, when the events cannot be made.
    virtual bool click(QPointF point) = 0;
};
