#pragma once

#include "platform/screen/ScreenGrabber.h"

#include <memory>

class X11Connection;

// Grabs through MIT-SHM (XGetImage when it is missing). A window is read from its own
// contents when a compositing manager redirects windows, so what covers it stays out;
// otherwise its rectangle of the root is read and covers show. The cursor comes from
// XFixes.
class X11ScreenGrabber final : public ScreenGrabber {
public:
    explicit X11ScreenGrabber(std::shared_ptr<X11Connection> connection);
    ~X11ScreenGrabber() override;
    X11ScreenGrabber(const X11ScreenGrabber&) = delete;
    X11ScreenGrabber& operator=(const X11ScreenGrabber&) = delete;

    QImage grabWindow(const ShareableWindow& window, QSize outputSize, bool includeCursor) override;
    QImage grabDisplay(const ShareableDisplay& display, QSize outputSize, bool includeCursor) override;

    // The MIT-SHM segment kept attached between grabs, used under the connection's lock.
    struct SharedSegment;

private:
    std::shared_ptr<X11Connection> m_connection;
    std::unique_ptr<SharedSegment> m_segment;
};
