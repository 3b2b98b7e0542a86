/*
 * Clicks the left button by faking a pointer move, a press and, after a pause, a release. The
 * press and the release each take their own session on the shared connection, so other users of it
 * can run in between.
 */
#include "platform/linux/x11/XTestSyntheticInput.h"

#include "platform/linux/x11/X11Connection.h"

#include <X11/Xlib.h>
#include <X11/extensions/XTest.h>

#include <cmath>
#include <thread>

namespace {

bool hasXTest(Display* display)
{
    int eventBase = 0;
    int errorBase = 0;
    int major = 0;
    int minor = 0;
    return display && XTestQueryExtension(display, &eventBase, &errorBase, &major, &minor);
}

} // namespace

XTestSyntheticInput::XTestSyntheticInput(std::shared_ptr<X11Connection> connection)
    : m_connection(std::move(connection))
{
}

bool XTestSyntheticInput::isTrusted() const
{
    return hasXTest(m_connection->lock().display());
}

bool XTestSyntheticInput::click(QPointF point)
{
    // Converting NaN or infinity to int is undefined.
    if (!std::isfinite(point.x()) || !std::isfinite(point.y()))
        return false;
    // Floor keeps negative coordinates in their own pixel: -0.5 becomes -1, where a plain cast
    // gives 0.
    const int x = int(std::floor(point.x()));
    const int y = int(std::floor(point.y()));
    {
        X11Connection::Session session = m_connection->lock();
        Display* display = session.display();
        if (!hasXTest(display))
            return false;
        if (!XTestFakeMotionEvent(display, DefaultScreen(display), x, y, CurrentTime)
            || !XTestFakeButtonEvent(display, 1, True, CurrentTime))
            return false;
        // Waits until the server has handled the press, so the pause really separates it from the
        // release.
        XSync(display, False);
    }
    // The connection is not held over the pause.
    std::this_thread::sleep_for(std::chrono::milliseconds(25));
    X11Connection::Session session = m_connection->lock();
    Display* display = session.display();
    const bool released = XTestFakeButtonEvent(display, 1, False, CurrentTime);
    XSync(display, False);
    return released;
}
