#pragma once

#include "platform/screen/ScreenCapturePermission.h"

#include <atomic>

class SimulatedScreenCapturePermission final : public ScreenCapturePermission {
public:
    bool isGranted() const override { return m_granted; }
    void request() override { ++m_requests; }

    // Test face.
    void setGranted(bool granted) { m_granted = granted; }
    int requests() const { return m_requests; }

private:
    std::atomic<bool> m_granted = true;
    std::atomic<int> m_requests = 0;
};
