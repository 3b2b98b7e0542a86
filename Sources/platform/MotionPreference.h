#pragma once

#include <functional>

// The desktop's "reduce motion" choice. Reads the cached answer, never waits.
class MotionPreference {
public:
    virtual ~MotionPreference() = default;

    virtual bool reduceMotion() const = 0;
    // Runs on the main thread when the answer changes.
    virtual void setChangeHandler(std::function<void(bool)> handler) = 0;
};
