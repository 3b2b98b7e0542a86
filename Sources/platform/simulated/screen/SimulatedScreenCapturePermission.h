/*
 * Keeps the permission answer, the missing part and a request count in separate atomics, so
 * threads can read and set them without a lock. request() only counts; the answer changes through
 * setGranted() alone.
 */
#pragma once

#include "platform/screen/ScreenCapturePermission.h"

#include <atomic>

class SimulatedScreenCapturePermission final : public ScreenCapturePermission {
public:
    bool isGranted() const override { return m_granted; }
    Missing missing() const override { return m_missing; }
    void request() override { ++m_requests; }

    // Test face.
    void setGranted(bool granted) { m_granted = granted; }
    // Which desktop's absence a refusal stands for.
    void setMissing(Missing missing) { m_missing = missing; }
    int requests() const { return m_requests; }

private:
    std::atomic<bool> m_granted = true;
    std::atomic<Missing> m_missing = Missing::display;
    std::atomic<int> m_requests = 0;
};
