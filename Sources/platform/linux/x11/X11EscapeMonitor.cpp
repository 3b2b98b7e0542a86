#include "platform/linux/x11/X11EscapeMonitor.h"

#include "platform/linux/x11/XInputRawListener.h"

#include <QMetaObject>
#include <QPointer>

#include <algorithm>
#include <memory>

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
    // Held modifiers as the raw events tell them (they carry no modifier state); read
    // only on the listener's thread.
    auto altHeld = std::make_shared<int>(0);
    // Selected before this returns, so an Escape typed just after the HUD shows counts.
    m_listener = XInputRawListener::start({}, {XI_RawKeyPress, XI_RawKeyRelease},
        [this, self, altHeld](Display* display, int type, int key) {
            const bool press = type == XI_RawKeyPress;
            const int step = press ? 1 : -1;
            if (key == XKeysymToKeycode(display, XK_Alt_L) || key == XKeysymToKeycode(display, XK_Alt_R)) {
                *altHeld = std::max(0, *altHeld + step);
                return;
            }
            if (!press)
                return;
            if (key == XKeysymToKeycode(display, XK_Escape)) {
                QMetaObject::invokeMethod(this, [self] { if (self) self->deliver(); }, Qt::QueuedConnection);
            } else if (key == XKeysymToKeycode(display, XK_Print)) {
                QMetaObject::invokeMethod(this, [self] {
                    if (self) self->deliverChord(QStringLiteral("systemShortcut"));
                }, Qt::QueuedConnection);
            } else if (key == XKeysymToKeycode(display, XK_a) && *altHeld > 0) {
                QMetaObject::invokeMethod(this, [self] {
                    if (self) self->deliverChord(QStringLiteral("wechatShortcut"));
                }, Qt::QueuedConnection);
            }
        });
}

void X11EscapeMonitor::deliverChord(const QString& trigger)
{
    if (m_chordHandler && m_listener)
        m_chordHandler(trigger);
}

void X11EscapeMonitor::deliver()
{
    if (m_handler && m_listener)
        m_handler();
}
