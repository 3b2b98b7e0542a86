#include "platform/linux/X11EscapeMonitor.h"

#include <QMetaObject>
#include <QPointer>

#include <X11/XKBlib.h>
#include <X11/Xlib.h>
#include <X11/extensions/XInput2.h>
#include <X11/keysym.h>

#include <poll.h>
#include <sys/eventfd.h>
#include <unistd.h>

X11EscapeMonitor::X11EscapeMonitor(QObject* parent)
    : QObject(parent)
{
}

X11EscapeMonitor::~X11EscapeMonitor()
{
    setActive(false);
}

namespace {

// Opens a connection that receives raw key presses from the whole display, or none.
Display* openRawKeyListener(int* opcode)
{
    Display* display = XOpenDisplay(nullptr);
    if (!display)
        return nullptr;
    int event = 0;
    int error = 0;
    int major = 2;
    int minor = 0;
    if (!XQueryExtension(display, "XInputExtension", opcode, &event, &error) || XIQueryVersion(display, &major, &minor) != Success) {
        XCloseDisplay(display);
        return nullptr;
    }
    unsigned char bits[XIMaskLen(XI_LASTEVENT)] = {};
    XISetMask(bits, XI_RawKeyPress);
    XIEventMask mask {XIAllMasterDevices, int(sizeof bits), bits};
    XISelectEvents(display, DefaultRootWindow(display), &mask, 1);
    // Selected before setActive returns, so an Escape typed just after the HUD shows counts.
    XSync(display, False);
    return display;
}

} // namespace

void X11EscapeMonitor::setActive(bool active)
{
    if (active == m_thread.joinable())
        return;
    if (active) {
        int opcode = 0;
        Display* display = openRawKeyListener(&opcode);
        if (!display)
            return;
        m_wakeFd = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
        if (m_wakeFd < 0) {
            XCloseDisplay(display);
            return;
        }
        m_stop = false;
        m_thread = std::thread([this, display, opcode, fd = m_wakeFd] { run(display, opcode, fd); });
        return;
    }
    m_stop = true;
    const quint64 one = 1;
    [[maybe_unused]] ssize_t written = ::write(m_wakeFd, &one, sizeof one);
    m_thread.join();
    ::close(m_wakeFd);
    m_wakeFd = -1;
}

void X11EscapeMonitor::deliver()
{
    if (m_handler && m_thread.joinable())
        m_handler();
}

void X11EscapeMonitor::run(Display* display, int opcode, int wakeFd)
{
    const KeyCode escape = XKeysymToKeycode(display, XK_Escape);
    QPointer<X11EscapeMonitor> self(this);
    pollfd fds[2] = {{ConnectionNumber(display), POLLIN, 0}, {wakeFd, POLLIN, 0}};
    while (!m_stop) {
        while (XPending(display) > 0) {
            XEvent next;
            XNextEvent(display, &next);
            XGenericEventCookie* cookie = &next.xcookie;
            if (cookie->type != GenericEvent || cookie->extension != opcode || !XGetEventData(display, cookie))
                continue;
            const bool isEscape = cookie->evtype == XI_RawKeyPress
                && static_cast<XIRawEvent*>(cookie->data)->detail == escape;
            XFreeEventData(display, cookie);
            if (isEscape)
                QMetaObject::invokeMethod(this, [self] { if (self) self->deliver(); }, Qt::QueuedConnection);
        }
        // Wakes for X traffic or for the stop request; the deadline bounds a missed wake.
        ::poll(fds, 2, 250);
    }
    XCloseDisplay(display);
}
