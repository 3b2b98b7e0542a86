#pragma once

#include "platform/PointerLocation.h"

#include <memory>

class X11Connection;

// XQueryPointer on the root window.
class X11PointerLocation final : public PointerLocation {
public:
    explicit X11PointerLocation(std::shared_ptr<X11Connection> connection);
    std::optional<QPointF> location() const override;

private:
    std::shared_ptr<X11Connection> m_connection;
};
