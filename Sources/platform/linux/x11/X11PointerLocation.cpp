#include "platform/linux/x11/X11PointerLocation.h"

#include "platform/linux/x11/X11Connection.h"

#include <X11/Xlib.h>

X11PointerLocation::X11PointerLocation(std::shared_ptr<X11Connection> connection)
    : m_connection(std::move(connection))
{
}

std::optional<QPointF> X11PointerLocation::location() const
{
    X11Connection::Session session = m_connection->lock();
    Display* display = session.display();
    return display ? locationOn(display) : std::nullopt;
}

namespace {

struct PointerState {
    QPointF position;
    unsigned int buttons = 0;
};

// None when the pointer is on another screen.
std::optional<PointerState> queryPointer(Display* display)
{
    Window root = 0;
    Window child = 0;
    int rootX = 0;
    int rootY = 0;
    int windowX = 0;
    int windowY = 0;
    unsigned int mask = 0;
    if (!XQueryPointer(display, DefaultRootWindow(display), &root, &child, &rootX, &rootY, &windowX, &windowY, &mask))
        return std::nullopt;
    return PointerState {QPointF(rootX, rootY), mask};
}

} // namespace

std::optional<QPointF> X11PointerLocation::locationOn(Display* display)
{
    const auto state = queryPointer(display);
    return state ? std::optional<QPointF>(state->position) : std::nullopt;
}

std::optional<bool> X11PointerLocation::leftButtonDown() const
{
    X11Connection::Session session = m_connection->lock();
    Display* display = session.display();
    const auto state = display ? queryPointer(display) : std::nullopt;
    return state ? std::optional<bool>((state->buttons & Button1Mask) != 0) : std::nullopt;
}
