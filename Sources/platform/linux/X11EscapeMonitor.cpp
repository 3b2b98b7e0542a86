#include "platform/linux/X11EscapeMonitor.h"

#include "platform/linux/XInputRawListener.h"

#include <QMetaObject>
#include <QPointer>

#include <X11/Xlib.h>
#include <X11/extensions/XInput2.h>
#include <X11/keysym.h>

X11EscapeMonitor::X11EscapeMonitor(QObject* parent)
    : QObject(parent)
{
}

X11EscapeMonitor::~X11EscapeMonitor() = default;

void X11EscapeMonitor::setActive(bool active)
{
    if (active == (m_listener != nullptr))
        return;
    if (!active) {
        m_listener.reset();
        return;
    }
    QPointer<X11EscapeMonitor> self(this);
    // Selected before this returns, so an Escape typed just after the HUD shows counts.
    m_listener = XInputRawListener::start({}, {XI_RawKeyPress}, [this, self](Display* display, int, int key) {
        if (key == XKeysymToKeycode(display, XK_Escape))
            QMetaObject::invokeMethod(this, [self] { if (self) self->deliver(); }, Qt::QueuedConnection);
    });
}

void X11EscapeMonitor::deliver()
{
    if (m_handler && m_listener)
        m_handler();
}
