#pragma once

#include "platform/PermissionProbe.h"

#include <QMutex>

// Scripted permission states. A request grants when the test said it will.
class SimulatedPermissionProbe final : public PermissionProbe {
public:
    SimulatedPermissionProbe(bool accessibility = true, bool screenCapture = true);

    std::optional<bool> accessibilityState() override;
    bool requestAccessibility() override;
    QString accessibilityRefusal() override;
    bool screenCaptureAuthorized() override;
    bool requestScreenCapture() override;

    // Test face.
    void setAccessibilityTrusted(bool trusted);
    // The accessibility check answers "unknown", as a bus that never replies does.
    void setAccessibilityUnanswered();
    void setScreenCaptureAuthorized(bool authorized);
    // Accessibility refused by the desktop itself (see PermissionProbe).
    void setAccessibilityRefusal(const QString& refusal);
    // What the next requests answer (and leave as the state); default: unchanged state.
    void setRequestGrants(bool accessibility, bool screenCapture);
    int accessibilityRequests() const;
    int screenCaptureRequests() const;

private:
    mutable QMutex m_mutex;
    std::optional<bool> m_accessibility;
    bool m_screenCapture;
    QString m_accessibilityRefusal;
    bool m_grantAccessibility = false;
    bool m_grantScreenCapture = false;
    int m_accessibilityRequests = 0;
    int m_screenCaptureRequests = 0;
};
