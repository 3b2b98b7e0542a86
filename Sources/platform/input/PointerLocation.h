#pragma once

#include <QPointF>

#include <optional>

// Where the mouse pointer is, in the global space of ShareableContent.
class PointerLocation {
public:
    virtual ~PointerLocation() = default;
    // None when it cannot be told.
    virtual std::optional<QPointF> location() const = 0;
};
