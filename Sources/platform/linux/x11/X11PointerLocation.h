#pragma once

#include "platform/input/PointerLocation.h"

#include <memory>

class X11Connection;
struct _XDisplay;

// XQueryPointer on the root window.
class X11PointerLocation final : public PointerLocation {
public:
    explicit X11PointerLocation(std::shared_ptr<X11Connection> connection);
    std::optional<QPointF> location() const override;
    // Whether the left button is held (the toolkit sees no button during a window
    // manager's move); none when it cannot be told.
    std::optional<bool> leftButtonDown() const;
    // The pointer on the root window of `display`; none when it is on another screen.
    static std::optional<QPointF> locationOn(_XDisplay* display);

private:
    std::shared_ptr<X11Connection> m_connection;
};
