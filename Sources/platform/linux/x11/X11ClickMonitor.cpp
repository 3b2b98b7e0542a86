#include "platform/linux/x11/X11ClickMonitor.h"

#include "platform/linux/x11/X11PointerLocation.h"
#include "platform/linux/x11/XInputRawListener.h"

#include <QMetaObject>
#include <QPointer>

#include <X11/extensions/XInput2.h>

X11ClickMonitor::X11ClickMonitor(QByteArray displayName, Buttons buttons, QObject* parent)
    : QObject(parent)
    , m_displayName(std::move(displayName))
    , m_buttons(buttons)
{
}

X11ClickMonitor::~X11ClickMonitor() = default;

void X11ClickMonitor::stop()
{
    // Joins the listener's thread; a report it queued before finds no handler.
    m_listener.reset();
    m_handler = {};
}

bool X11ClickMonitor::start(std::function<void(QPointF)> onClick)
{
    if (m_listener)
        return true;
    m_handler = std::move(onClick);
    QPointer<X11ClickMonitor> self(this);
    const Buttons buttons = m_buttons;
    m_listener = XInputRawListener::start(m_displayName, {XI_RawButtonPress}, [this, self, buttons](Display* display, int, int button) {
        const bool wheel = button >= 4 && button <= 7;
        if (buttons == Buttons::left ? button != 1 : wheel)
            return;
        const std::optional<QPointF> position = X11PointerLocation::locationOn(display);
        if (!position)
            return;
        QMetaObject::invokeMethod(
            this, [self, at = *position] { if (self && self->m_handler) self->m_handler(at); }, Qt::QueuedConnection);
    });
    return m_listener != nullptr;
}
