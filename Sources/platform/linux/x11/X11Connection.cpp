#include "platform/linux/x11/X11Connection.h"
#include "platform/linux/x11/XlibThreads.h"

#include <X11/Xlib.h>

namespace {

// Xlib's error handler is process-wide; errors land with the thread that made the call,
// which holds the connection's lock at that moment.
thread_local int pendingError = 0;

int recordError(Display*, XErrorEvent* event)
{
    if (pendingError == 0)
        pendingError = event->error_code;
    return 0;
}

} // namespace

X11Connection::X11Connection() = default;

X11Connection::~X11Connection()
{
    if (m_display)
        XCloseDisplay(m_display);
}

X11Connection::Session::Session(std::unique_lock<std::mutex> lock, Display* display)
    : m_lock(std::move(lock))
    , m_display(display)
{
}

int X11Connection::Session::takeError()
{
    if (m_display)
        XSync(m_display, False);
    const int error = pendingError;
    pendingError = 0;
    return error;
}

X11Connection::Session X11Connection::lock()
{
    std::unique_lock lock(m_mutex);
    if (!m_tried) {
        m_tried = true;
        XlibThreads::enable();
        m_display = XOpenDisplay(nullptr);
    }
    // Set on every use: Qt's platform plugin may install a handler of its own later.
    XSetErrorHandler(recordError);
    pendingError = 0;
    return Session(std::move(lock), m_display);
}
