#pragma once

#include "platform/Clock.h"

#include <algorithm>
#include <chrono>
#include <cmath>

// A point on a clock's uptime, fixed once; every wait of a delivery is cut to what is left of it.
class DeliveryDeadline {
public:
    DeliveryDeadline() = default;
    DeliveryDeadline(const Clock& clock, std::chrono::milliseconds fromNow)
        : m_clock(&clock)
        , m_at(clock.uptime() + std::chrono::duration<double>(fromNow).count())
    {
    }

    // Never below zero.
    std::chrono::milliseconds remaining() const
    {
        if (!m_clock)
            return std::chrono::milliseconds(0);
        return std::max(std::chrono::milliseconds(0), std::chrono::milliseconds(std::llround((m_at - m_clock->uptime()) * 1000)));
    }
    bool passed() const { return remaining() <= std::chrono::milliseconds(0); }
    // `bound`, or less when the deadline comes first.
    std::chrono::milliseconds cut(std::chrono::milliseconds bound) const { return std::min(bound, remaining()); }
    // The same clock, `margin` earlier.
    DeliveryDeadline earlier(std::chrono::milliseconds margin) const
    {
        DeliveryDeadline result = *this;
        result.m_at -= std::chrono::duration<double>(margin).count();
        return result;
    }

private:
    const Clock* m_clock = nullptr;
    double m_at = 0;
};
