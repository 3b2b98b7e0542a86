#pragma once

#include <QObject>

#include <functional>

// Runs a step on the main thread after a delay; dropped when `context` is gone. The
// HUD's animation deadlines and next-turn measurements go through it so tests can run
// them one by one.
class HudTimers {
public:
    virtual ~HudTimers() = default;
    virtual void after(int milliseconds, QObject* context, std::function<void()> step) = 0;

    // QTimer on the main event loop.
    static HudTimers& eventLoop();
};
