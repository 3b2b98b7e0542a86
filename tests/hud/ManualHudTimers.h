#pragma once

#include "hud/HudTimers.h"

#include <QPointer>

#include <vector>

// Delayed HUD steps held until the test runs them.
class ManualHudTimers final : public HudTimers {
public:
    void after(int milliseconds, QObject* context, std::function<void()> step) override
    {
        m_pending.push_back({milliseconds, context, std::move(step)});
    }

    // Runs the steps queued so far whose delay is at most `upToMs`, in order; the rest wait.
    int run(int upToMs = 1'000'000)
    {
        std::vector<Step> due;
        std::vector<Step> later;
        for (Step& step : m_pending)
            (step.milliseconds <= upToMs ? due : later).push_back(std::move(step));
        m_pending = std::move(later);
        for (Step& step : due) {
            if (step.context)
                step.step();
        }
        return int(due.size());
    }
    // Takes the steps queued so far without running them (to run them late).
    std::vector<std::function<void()>> take()
    {
        std::vector<std::function<void()>> steps;
        for (Step& step : m_pending)
            steps.push_back(std::move(step.step));
        m_pending.clear();
        return steps;
    }
    size_t pending() const { return m_pending.size(); }

private:
    struct Step {
        int milliseconds;
        QPointer<QObject> context;
        std::function<void()> step;
    };
    std::vector<Step> m_pending;
};
