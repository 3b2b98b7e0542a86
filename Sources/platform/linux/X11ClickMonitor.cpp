#include "platform/linux/X11ClickMonitor.h"

#include <QMetaObject>
#include <QPointer>

#include <X11/Xlib.h>
#include <X11/extensions/XInput2.h>

#include <poll.h>
#include <sys/eventfd.h>
#include <unistd.h>

X11ClickMonitor::X11ClickMonitor(QByteArray displayName, QObject* parent)
    : QObject(parent)
    , m_displayName(std::move(displayName))
{
}

X11ClickMonitor::~X11ClickMonitor()
{
    if (!m_thread.joinable())
        return;
    m_stop = true;
    const quint64 one = 1;
    [[maybe_unused]] ssize_t written = ::write(m_wakeFd, &one, sizeof one);
    m_thread.join();
    ::close(m_wakeFd);
}

bool X11ClickMonitor::start(std::function<void(QPointF)> onClick)
{
    if (m_thread.joinable())
        return true;
    Display* display = XOpenDisplay(m_displayName.isEmpty() ? nullptr : m_displayName.constData());
    if (!display)
        return false;
    int opcode = 0;
    int event = 0;
    int error = 0;
    int major = 2;
    int minor = 0;
    if (!XQueryExtension(display, "XInputExtension", &opcode, &event, &error) || XIQueryVersion(display, &major, &minor) != Success) {
        XCloseDisplay(display);
        return false;
    }
    unsigned char bits[XIMaskLen(XI_LASTEVENT)] = {};
    XISetMask(bits, XI_RawButtonPress);
    XIEventMask mask {XIAllMasterDevices, int(sizeof bits), bits};
    XISelectEvents(display, DefaultRootWindow(display), &mask, 1);
    XSync(display, False);
    m_wakeFd = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    if (m_wakeFd < 0) {
        XCloseDisplay(display);
        return false;
    }
    m_handler = std::move(onClick);
    m_thread = std::thread([this, display, opcode, fd = m_wakeFd] { run(display, opcode, fd); });
    return true;
}

void X11ClickMonitor::run(void* opaqueDisplay, int opcode, int wakeFd)
{
    auto* display = static_cast<Display*>(opaqueDisplay);
    QPointer<X11ClickMonitor> self(this);
    pollfd fds[2] = {{ConnectionNumber(display), POLLIN, 0}, {wakeFd, POLLIN, 0}};
    while (!m_stop) {
        while (XPending(display) > 0) {
            XEvent next;
            XNextEvent(display, &next);
            XGenericEventCookie* cookie = &next.xcookie;
            if (cookie->type != GenericEvent || cookie->extension != opcode || !XGetEventData(display, cookie))
                continue;
            const bool leftPress = cookie->evtype == XI_RawButtonPress && static_cast<XIRawEvent*>(cookie->data)->detail == 1;
            XFreeEventData(display, cookie);
            if (!leftPress)
                continue;
            Window root = 0;
            Window child = 0;
            int x = 0;
            int y = 0;
            int windowX = 0;
            int windowY = 0;
            unsigned int buttons = 0;
            if (!XQueryPointer(display, DefaultRootWindow(display), &root, &child, &x, &y, &windowX, &windowY, &buttons))
                continue;
            const QPointF position(x, y);
            QMetaObject::invokeMethod(
                this, [self, position] { if (self && self->m_handler) self->m_handler(position); }, Qt::QueuedConnection);
        }
        // Wakes for X traffic or for the stop request; the deadline bounds a missed wake.
        ::poll(fds, 2, 250);
    }
    XCloseDisplay(display);
}
