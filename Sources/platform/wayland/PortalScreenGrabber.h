#pragma once

#include "platform/screen/ScreenGrabber.h"

#include <QDBusConnection>

#include <chrono>

// Pictures through the Screenshot portal (never interactive): the desktop writes a file,
// which is read and removed at once. A window is cut out of the whole picture by its
// frame; what covers it stays. Where the portal refuses or cannot take one (KDE without a
// GPU) the grab fails with ScreenCaptureFailure. Blocks up to the deadline.
class PortalScreenGrabber final : public ScreenGrabber {
public:
    explicit PortalScreenGrabber(QDBusConnection bus = QDBusConnection::sessionBus(),
                                 std::chrono::milliseconds deadline = std::chrono::seconds(20));

    QImage grabWindow(const ShareableWindow& window, QSize outputSize, bool includeCursor) override;
    QImage grabDisplay(const ShareableDisplay& display, QSize outputSize, bool includeCursor) override;
    // Each grab is a whole portal screenshot (a file written and read, on some desktops a
    // flash or a sound).
    bool allowsRepeatedGrabs() const override { return false; }

    // The whole desktop as the portal gives it; throws ScreenCaptureFailure.
    QImage takeScreenshot();

private:
    QDBusConnection m_bus;
    std::chrono::milliseconds m_deadline;
};
