/*
 * Stores the switch and reports changes to a single handler, on the caller's thread and without a
 * lock.
 */
#pragma once

#include "platform/MotionPreference.h"

// A reduce-motion switch the test flips.
class SimulatedMotionPreference final : public MotionPreference {
public:
    bool reduceMotion() const override { return m_reduce; }
    void setChangeHandler(std::function<void(bool)> handler) override { m_handler = std::move(handler); }

    // Test face.
    void setReduceMotion(bool reduce)
    {
        // Setting the same value again does not call the handler.
        if (m_reduce == reduce)
            return;
        // Stored before the call, so a handler that reads `reduceMotion` sees the new value.
        m_reduce = reduce;
        if (m_handler)
            m_handler(reduce);
    }

private:
    bool m_reduce = false;
    std::function<void(bool)> m_handler;
};
