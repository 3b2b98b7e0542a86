#pragma once

// Reading a private X display's windows and a child program's output in the X11 tests.
// Header-only; the tests that include it link libX11.

#include <QDeadlineTimer>
#include <QProcess>
#include <QRect>
#include <QStringList>

#include <X11/Xatom.h>
#include <X11/Xlib.h>

#include <algorithm>
#include <chrono>

namespace X11Windows {

// The lines a child program prints, waiting with a deadline.
class ChildLines {
public:
    explicit ChildLines(QProcess* process, std::chrono::milliseconds deadline = std::chrono::seconds(30))
        : m_process(process), m_deadline(deadline)
    {
    }

    // The first unread line starting with `prefix`; empty at the deadline or when the child ends.
    QString waitFor(const QString& prefix)
    {
        QDeadlineTimer timer(m_deadline);
        for (;;) {
            while (m_process->canReadLine())
                m_seen.append(QString::fromUtf8(m_process->readLine()).trimmed());
            for (qsizetype i = m_read; i < m_seen.size(); ++i) {
                if (m_seen[i].startsWith(prefix)) {
                    m_read = i + 1;
                    return m_seen[i];
                }
            }
            if (timer.hasExpired() || m_process->state() == QProcess::NotRunning)
                return {};
            m_process->waitForReadyRead(100);
        }
    }

    // Whether any line read so far starts with `prefix`.
    bool saw(const QString& prefix) const
    {
        return std::any_of(m_seen.begin(), m_seen.end(), [&](const QString& line) { return line.startsWith(prefix); });
    }

private:
    QProcess* m_process;
    std::chrono::milliseconds m_deadline;
    QStringList m_seen;
    qsizetype m_read = 0;
};

inline Window activeWindow(Display* display)
{
    Atom type = None;
    int format = 0;
    unsigned long count = 0;
    unsigned long after = 0;
    unsigned char* data = nullptr;
    Window active = 0;
    if (XGetWindowProperty(display, DefaultRootWindow(display), XInternAtom(display, "_NET_ACTIVE_WINDOW", False), 0, 1,
                           False, XA_WINDOW, &type, &format, &count, &after, &data) == Success && data && count == 1)
        active = *reinterpret_cast<Window*>(data);
    if (data)
        XFree(data);
    return active;
}

// The child of the root that holds `window` (its window manager frame, or itself).
inline Window topLevel(Display* display, Window window)
{
    for (;;) {
        Window root = 0;
        Window parent = 0;
        Window* children = nullptr;
        unsigned int count = 0;
        if (!XQueryTree(display, window, &root, &parent, &children, &count))
            return 0;
        if (children)
            XFree(children);
        if (parent == root)
            return window;
        window = parent;
    }
}

inline bool focusWithin(Display* display, Window window)
{
    Window focus = 0;
    int revert = 0;
    XGetInputFocus(display, &focus, &revert);
    return focus > PointerRoot && topLevel(display, focus) == topLevel(display, window);
}

inline bool viewable(Display* display, Window window)
{
    XWindowAttributes attributes;
    return XGetWindowAttributes(display, window, &attributes) && attributes.map_state == IsViewable;
}

// The window's frame in root coordinates.
inline QRect rootGeometry(Display* display, Window window)
{
    XWindowAttributes attributes;
    if (!XGetWindowAttributes(display, window, &attributes))
        return {};
    int x = 0;
    int y = 0;
    Window child = 0;
    XTranslateCoordinates(display, window, DefaultRootWindow(display), 0, 0, &x, &y, &child);
    return QRect(x, y, attributes.width, attributes.height);
}

} // namespace X11Windows
