#pragma once

#include <QObject>

#include <chrono>
#include <functional>
#include <memory>

// Delayed and repeating steps on the main thread. Views and the shell take their delays
// from here, so tests can run a 3 s or 5 s rule step by step instead of waiting.
class MainTimers {
public:
    virtual ~MainTimers() = default;

    // Runs `step` once after `delay`; dropped when `context` is gone first.
    virtual void after(std::chrono::milliseconds delay, QObject* context, std::function<void()> step) = 0;
    // Runs `tick` every `interval` (the first one interval from now), allowing `leeway`
    // of lateness, until the returned handle is destroyed.
    virtual std::unique_ptr<QObject> every(std::chrono::milliseconds interval, std::chrono::milliseconds leeway,
                                           std::function<void()> tick) = 0;

    // QTimer on the main event loop.
    static MainTimers& eventLoop();
};
