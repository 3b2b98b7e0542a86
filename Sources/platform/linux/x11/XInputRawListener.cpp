#include "platform/linux/x11/XInputRawListener.h"

#include "platform/BoundedThread.h"
#include "platform/PlatformLog.h"
#include "platform/linux/x11/XlibBreakable.h"

#include <X11/Xlib.h>
#include <X11/extensions/XInput2.h>

#include <atomic>
#include <poll.h>
#include <sys/eventfd.h>
#include <unistd.h>

struct XInputRawListener::Shared {
    QByteArray displayName;
    std::vector<int> types;
    SourcedHandler handler;
    XlibBreakable connection;
    int opcode = 0;
    int wakeFd = -1;
    std::atomic<bool> stop {false};
    std::atomic<bool> listening {false};
    std::atomic<bool> failed {false};

    ~Shared()
    {
        if (wakeFd >= 0)
            ::close(wakeFd);
    }

    // On the thread that then owns the connection.
    bool open()
    {
        connection.open(displayName);
        Display* display = connection.display();
        if (!display)
            return false;
        // Stopped while a stopped server held the connection's start: ask it nothing more.
        // Xlib calls on a connection that breaks midway (the server gone meanwhile) are not
        // safe, and the owner no longer waits for this thread.
        if (stop) {
            connection.cut();
            return false;
        }
        int event = 0;
        int error = 0;
        int major = 2;
        int minor = 0;
        if (!XQueryExtension(display, "XInputExtension", &opcode, &event, &error) || connection.failed()
            || XIQueryVersion(display, &major, &minor) != Success || connection.failed())
            return false;
        unsigned char bits[XIMaskLen(XI_LASTEVENT)] = {};
        for (int type : types)
            XISetMask(bits, type);
        XIEventMask mask {XIAllMasterDevices, int(sizeof bits), bits};
        XISelectEvents(display, DefaultRootWindow(display), &mask, 1);
        XSync(display, False);
        listening = true;
        return true;
    }

    void run()
    {
        Display* display = connection.display();
        pollfd fds[2] = {{ConnectionNumber(display), POLLIN, 0}, {wakeFd, POLLIN, 0}};
        while (!stop) {
            while (!stop && XPending(display) > 0) {
                XEvent next;
                XNextEvent(display, &next);
                XGenericEventCookie* cookie = &next.xcookie;
                if (cookie->type != GenericEvent || cookie->extension != opcode || !XGetEventData(display, cookie))
                    continue;
                const int type = cookie->evtype;
                const auto* raw = static_cast<XIRawEvent*>(cookie->data);
                const int detail = raw->detail;
                const int source = raw->sourceid;
                XFreeEventData(display, cookie);
                if (!stop)
                    handler(display, type, detail, source);
            }
            // Wakes for X traffic or for the stop request only: the stop flag is set before
            // the wake is written, so a stop between the check and this wait is still seen.
            // A cut connection reads as closed and ends the wait too.
            ::poll(fds, 2, -1);
            if ((fds[0].revents & (POLLHUP | POLLERR | POLLNVAL)) || connection.failed())
                break;
        }
    }
};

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
    auto shared = std::make_shared<Shared>();
    shared->displayName = displayName;
    shared->types.assign(rawEventTypes.begin(), rawEventTypes.end());
    shared->handler = std::move(handler);
    shared->wakeFd = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    if (shared->wakeFd < 0 || !shared->open()) {
        shared->connection.close();
        return nullptr;
    }
    // The connection goes to the listener's thread from here on.
    return std::unique_ptr<XInputRawListener>(new XInputRawListener(shared));
}

std::unique_ptr<XInputRawListener> XInputRawListener::startInBackground(const QByteArray& displayName,
    std::initializer_list<int> rawEventTypes, SourcedHandler handler)
{
    auto shared = std::make_shared<Shared>();
    shared->displayName = displayName;
    shared->types.assign(rawEventTypes.begin(), rawEventTypes.end());
    shared->handler = std::move(handler);
    shared->wakeFd = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    if (shared->wakeFd < 0)
        return nullptr;
    return std::unique_ptr<XInputRawListener>(new XInputRawListener(shared));
}

XInputRawListener::XInputRawListener(std::shared_ptr<Shared> shared)
    : m_shared(std::move(shared))
{
    m_thread = std::make_unique<BoundedThread>([shared = m_shared] {
        if (shared->connection.display() || shared->open()) {
            shared->run();
        } else {
            shared->failed = true;
        }
        shared->connection.close();
    });
}

XInputRawListener::~XInputRawListener()
{
    m_shared->stop = true;
    const quint64 one = 1;
    [[maybe_unused]] ssize_t written = ::write(m_shared->wakeFd, &one, sizeof one);
    if (m_thread->waitFor(std::chrono::milliseconds(100)))
        return;
    // Inside a round trip (the handler's, or the connection's start) with a server that
    // does not answer.
    m_shared->connection.cut();
    if (!m_thread->joinWithin(stopDeadline)) {
        PlatformLog::log([] { return QStringLiteral("xinputListener stopTimedOut thread=detached"); });
    }
}

bool XInputRawListener::listening() const
{
    return m_shared->listening;
}

bool XInputRawListener::failed() const
{
    return m_shared->failed;
}
