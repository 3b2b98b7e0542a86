#include "platform/linux/x11/X11ClickMonitor.h"

#include "platform/linux/x11/X11PointerLocation.h"
#include "platform/linux/x11/XInputRawListener.h"

#include <QCoreApplication>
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
    // Ends the listener's thread (boundedly); a report it queued before finds no handler.
    m_listener.reset();
    m_handler = {};
    ++m_generation;
}

bool X11ClickMonitor::listening() const
{
    return m_listener && m_listener->listening();
}

bool X11ClickMonitor::start(std::function<void(QPointF)> onClick)
{
    if (m_listener)
        return true;
    if (m_displayName.isEmpty() && qEnvironmentVariableIsEmpty("DISPLAY"))
        return false;
    m_handler = std::move(onClick);
    // Read on the listener's thread (copying the guard is safe there), dereferenced on the
    // main thread only; the listener never touches this object.
    const QPointer<X11ClickMonitor> self(this);
    const quint64 generation = m_generation;
    const Buttons buttons = m_buttons;
    m_listener = XInputRawListener::startInBackground(m_displayName, {XI_RawButtonPress},
        [self, generation, buttons](Display* display, int, int button, int) {
            const bool wheel = button >= 4 && button <= 7;
            if (buttons == Buttons::left ? button != 1 : wheel)
                return;
            const std::optional<QPointF> position = X11PointerLocation::locationOn(display);
            if (!position || !QCoreApplication::instance())
                return;
            QMetaObject::invokeMethod(
                QCoreApplication::instance(),
                [self, generation, at = *position] {
                    if (self && self->m_generation == generation && self->m_handler)
                        self->m_handler(at);
                },
                Qt::QueuedConnection);
        });
    return m_listener != nullptr;
}
