#include "platform/linux/X11PointerLocation.h"

#include "platform/linux/X11Connection.h"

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

std::optional<QPointF> X11PointerLocation::locationOn(Display* display)
{
    Window root = 0;
    Window child = 0;
    int rootX = 0;
    int rootY = 0;
    int windowX = 0;
    int windowY = 0;
    unsigned int mask = 0;
    if (!XQueryPointer(display, DefaultRootWindow(display), &root, &child, &rootX, &rootY, &windowX, &windowY, &mask))
        return std::nullopt; // on another screen
    return QPointF(rootX, rootY);
}

std::optional<bool> X11PointerLocation::leftButtonDown() const
{
    X11Connection::Session session = m_connection->lock();
    Display* display = session.display();
    if (!display)
        return std::nullopt;
    Window root = 0;
    Window child = 0;
    int rootX = 0;
    int rootY = 0;
    int windowX = 0;
    int windowY = 0;
    unsigned int mask = 0;
    if (!XQueryPointer(display, DefaultRootWindow(display), &root, &child, &rootX, &rootY, &windowX, &windowY, &mask))
        return std::nullopt;
    return (mask & Button1Mask) != 0;
}
