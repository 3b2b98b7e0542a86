#include "platform/linux/x11/XInputRawListener.h"
#include "platform/linux/x11/XcbConnection.h"

#include <X11/Xlib.h>
#include <X11/extensions/XInput2.h>

#include <poll.h>
#include <sys/eventfd.h>
#include <unistd.h>

std::unique_ptr<XInputRawListener> XInputRawListener::start(const QByteArray& displayName, std::initializer_list<int> rawEventTypes,
    Handler handler)
{
    return start(displayName, rawEventTypes, [handler = std::move(handler)](Display* display, int type, int detail, int) {
        handler(display, type, detail);
    });
}

std::unique_ptr<XInputRawListener> XInputRawListener::start(const QByteArray& displayName, std::initializer_list<int> rawEventTypes,
    SourcedHandler handler)
{
    Display* display = nullptr;
    {
        std::lock_guard locker(XcbConnection::openLock());
        display = XOpenDisplay(displayName.isEmpty() ? nullptr : displayName.constData());
    }
    if (!display)
        return nullptr;
    int opcode = 0;
    int event = 0;
    int error = 0;
    int major = 2;
    int minor = 0;
    if (!XQueryExtension(display, "XInputExtension", &opcode, &event, &error) || XIQueryVersion(display, &major, &minor) != Success) {
        XCloseDisplay(display);
        return nullptr;
    }
    unsigned char bits[XIMaskLen(XI_LASTEVENT)] = {};
    for (int type : rawEventTypes)
        XISetMask(bits, type);
    XIEventMask mask {XIAllMasterDevices, int(sizeof bits), bits};
    XISelectEvents(display, DefaultRootWindow(display), &mask, 1);
    XSync(display, False);
    const int wakeFd = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    if (wakeFd < 0) {
        XCloseDisplay(display);
        return nullptr;
    }
    return std::unique_ptr<XInputRawListener>(new XInputRawListener(display, opcode, wakeFd, std::move(handler)));
}

XInputRawListener::XInputRawListener(Display* display, int opcode, int wakeFd, SourcedHandler handler)
    : m_display(display)
    , m_opcode(opcode)
    , m_wakeFd(wakeFd)
    , m_handler(std::move(handler))
    , m_thread([this] { run(); })
{
}

XInputRawListener::~XInputRawListener()
{
    m_stop = true;
    const quint64 one = 1;
    [[maybe_unused]] ssize_t written = ::write(m_wakeFd, &one, sizeof one);
    m_thread.join();
    ::close(m_wakeFd);
    XCloseDisplay(m_display);
}

void XInputRawListener::run()
{
    pollfd fds[2] = {{ConnectionNumber(m_display), POLLIN, 0}, {m_wakeFd, POLLIN, 0}};
    while (!m_stop) {
        while (XPending(m_display) > 0) {
            XEvent next;
            XNextEvent(m_display, &next);
            XGenericEventCookie* cookie = &next.xcookie;
            if (cookie->type != GenericEvent || cookie->extension != m_opcode || !XGetEventData(m_display, cookie))
                continue;
            const int type = cookie->evtype;
            const auto* raw = static_cast<XIRawEvent*>(cookie->data);
            const int detail = raw->detail;
            const int source = raw->sourceid;
            XFreeEventData(m_display, cookie);
            m_handler(m_display, type, detail, source);
        }
        // Wakes for X traffic or for the stop request only: the stop flag is set before the
        // wake is written, so a stop between the check and this wait is still seen.
        ::poll(fds, 2, -1);
    }
}
