#include "platform/linux/x11/X11ShareableContent.h"

#include "platform/screen/ScreenCaptureFailure.h"
#include "platform/linux/x11/X11Connection.h"
#include "platform/linux/x11/X11Properties.h"

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/extensions/Xrandr.h>

#include <algorithm>

namespace {

QList<Window> topmostFirstWindows(Display* display, Window root)
{
    QList<Window> windows = X11Properties::windows(display, root, "_NET_CLIENT_LIST_STACKING");
    if (windows.isEmpty()) {
        // No window manager: the root's children that carry a process identifier.
        Window rootReturn = 0;
        Window parent = 0;
        Window* children = nullptr;
        unsigned int count = 0;
        if (XQueryTree(display, root, &rootReturn, &parent, &children, &count)) {
            for (unsigned int i = 0; i < count; ++i)
                if (X11Properties::cardinal(display, children[i], "_NET_WM_PID"))
                    windows.append(children[i]);
            if (children)
                XFree(children);
        }
    }
    std::reverse(windows.begin(), windows.end()); // both lists run bottom to top
    return windows;
}

int layerOf(Display* display, Window window)
{
    const QList<Atom> types = X11Properties::atoms(display, window, "_NET_WM_WINDOW_TYPE");
    if (types.isEmpty())
        return 0;
    const Atom first = types.first();
    if (first == XInternAtom(display, "_NET_WM_WINDOW_TYPE_NORMAL", False)
        || first == XInternAtom(display, "_NET_WM_WINDOW_TYPE_DIALOG", False))
        return 0;
    return 1;
}

} // namespace

X11ShareableContent::X11ShareableContent(std::shared_ptr<X11Connection> connection)
    : m_connection(std::move(connection))
{
}

ShareableContentSnapshot X11ShareableContent::current()
{
    X11Connection::Session session = m_connection->lock();
    Display* display = session.display();
    if (!display)
        throw ScreenCaptureFailure(QStringLiteral("No X display"));
    const Window root = DefaultRootWindow(display);
    ShareableContentSnapshot content;

    const Atom hidden = XInternAtom(display, "_NET_WM_STATE_HIDDEN", False);
    for (const Window window : topmostFirstWindows(display, root)) {
        XWindowAttributes attributes;
        if (!XGetWindowAttributes(display, window, &attributes)) {
            session.takeError();
            continue; // gone since the list was read
        }
        int x = 0;
        int y = 0;
        Window child = 0;
        XTranslateCoordinates(display, window, root, 0, 0, &x, &y, &child);
        ShareableWindow entry;
        entry.windowID = quint32(window);
        if (const auto pid = X11Properties::cardinal(display, window, "_NET_WM_PID"))
            entry.ownerProcessID = qint64(*pid);
        entry.layer = layerOf(display, window);
        entry.onScreen = attributes.map_state == IsViewable
            && !X11Properties::atoms(display, window, "_NET_WM_STATE").contains(hidden);
        entry.frame = QRectF(x, y, attributes.width, attributes.height);
        if (session.takeError() == 0)
            content.windows.append(entry);
    }

    int monitorCount = 0;
    int eventBase = 0;
    int errorBase = 0;
    XRRMonitorInfo* monitors = XRRQueryExtension(display, &eventBase, &errorBase)
        ? XRRGetMonitors(display, root, True, &monitorCount)
        : nullptr;
    for (int i = 0; i < monitorCount; ++i) {
        const XRRMonitorInfo& monitor = monitors[i];
        content.displays.append({.displayID = quint32(i + 1),
                                 .frame = QRectF(monitor.x, monitor.y, monitor.width, monitor.height),
                                 .pixelSize = QSize(monitor.width, monitor.height)});
    }
    if (monitors)
        XRRFreeMonitors(monitors);
    if (content.displays.isEmpty()) {
        const int width = DisplayWidth(display, DefaultScreen(display));
        const int height = DisplayHeight(display, DefaultScreen(display));
        content.displays.append(
            {.displayID = 1, .frame = QRectF(0, 0, width, height), .pixelSize = QSize(width, height)});
    }
    session.takeError();
    return content;
}
