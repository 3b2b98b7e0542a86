#pragma once

#include "platform/PermissionProbe.h"

#include <QDBusConnection>
#include <QString>

#include <chrono>
#include <mutex>
#include <optional>

struct xcb_connection_t;

// Accessibility is trusted when the desktop's accessibility bus is switched on
// ("IsEnabled" of org.a11y.Status at org.a11y.Bus) and the X server offers XTEST for
// synthetic input. Screen recording is granted whenever the X display opens.
class LinuxPermissionProbe final : public PermissionProbe {
public:
    struct Endpoints {
        // A bus address; none means the session bus of the process.
        std::optional<QString> busAddress;
        // An X display name; none means $DISPLAY.
        std::optional<QString> display;
        // Longest wait for the accessibility bus's answer.
        std::chrono::milliseconds deadline{500};
        // Accessibility also needs XTEST on the X display (false where keys go elsewhere).
        bool needsX11Input = true;
    };

    LinuxPermissionProbe();
    explicit LinuxPermissionProbe(Endpoints endpoints);
    ~LinuxPermissionProbe() override;

    std::optional<bool> accessibilityState() override;
    // Switches the accessibility bus on, then checks again.
    bool requestAccessibility() override;
    bool screenCaptureAuthorized() override;
    bool requestScreenCapture() override;

private:
    QDBusConnection bus() const;
    std::optional<bool> readBusEnabled();
    bool displayOpens(bool requireXTest);

    Endpoints m_endpoints;
    QString m_connectionName;
    std::mutex m_displayMutex;
    xcb_connection_t* m_display = nullptr;
};
