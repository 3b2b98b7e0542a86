#include "platform/linux/x11/XlibBreakable.h"

#include "platform/linux/x11/XcbConnection.h"
#include "platform/linux/x11/XlibThreads.h"

#include <QSet>

#include <X11/Xlib.h>

#include <fcntl.h>
#include <sys/socket.h>
#include <unistd.h>

namespace {
// Never destroyed: a connection may be closed by a listener that ends while the process
// exits, after this file's statics would have gone.
struct Registry {
    std::mutex mutex;
    QSet<Display*> breakable;
    QSet<Display*> broken;
    XIOErrorHandler previousHandler = nullptr;
};

Registry& registry()
{
    static Registry* const instance = new Registry;
    return *instance;
}

int ioErrorHandler(Display* display)
{
    XIOErrorHandler next = nullptr;
    {
        std::lock_guard lock(registry().mutex);
        if (registry().breakable.contains(display)) {
            registry().broken.insert(display);
            return 0;
        }
        next = registry().previousHandler;
    }
    return next ? next(display) : 0;
}

void keepRunning(Display*, void*)
{
}
} // namespace

void XlibBreakable::open(const QByteArray& displayName)
{
    XlibThreads::enable();
    Display* display = nullptr;
    {
        std::lock_guard opening(XcbConnection::openLock());
        display = XOpenDisplay(displayName.isEmpty() ? nullptr : displayName.constData());
    }
    if (!display)
        return;
    {
        std::lock_guard lock(registry().mutex);
        registry().breakable.insert(display);
        // Installed again at each open: a toolkit that set its own since then is chained.
        const XIOErrorHandler before = XSetIOErrorHandler(ioErrorHandler);
        if (before != ioErrorHandler)
            registry().previousHandler = before;
    }
    XSetIOErrorExitHandler(display, keepRunning, nullptr);
    std::lock_guard lock(m_mutex);
    m_display = display;
    // A copy of our own to cut through: Xlib closes its descriptor when it likes, ours
    // cannot be reused for another file while we may still shut it down.
    m_cutFd = ::fcntl(ConnectionNumber(display), F_DUPFD_CLOEXEC, 0);
}

void XlibBreakable::cut()
{
    std::lock_guard lock(m_mutex);
    if (m_cutFd >= 0 && !m_cut) {
        m_cut = true;
        ::shutdown(m_cutFd, SHUT_RDWR);
    }
}

bool XlibBreakable::failed()
{
    Display* display = nullptr;
    {
        std::lock_guard lock(m_mutex);
        if (m_cut)
            return true;
        display = m_display;
    }
    std::lock_guard held(registry().mutex);
    return display && registry().broken.contains(display);
}

void XlibBreakable::close()
{
    Display* display = nullptr;
    bool failed = false;
    {
        std::lock_guard lock(m_mutex);
        display = m_display;
        failed = m_cut;
    }
    if (!display)
        return;
    {
        std::lock_guard held(registry().mutex);
        failed = failed || registry().broken.contains(display);
    }
    if (failed)
        ::close(ConnectionNumber(display));
    else
        XCloseDisplay(display);
    {
        std::lock_guard held(registry().mutex);
        registry().breakable.remove(display);
        registry().broken.remove(display);
    }
    std::lock_guard lock(m_mutex);
    if (m_cutFd >= 0)
        ::close(m_cutFd);
    m_cutFd = -1;
    m_display = nullptr;
}
