/*
 * Replaces real timers with two lists and a clock that advance() moves. One-shot steps and
 * repeating ticks are compared by due time and run one at a time in the caller's thread, and their
 * callbacks may add further timers. A repeat lives as long as the handle that every() returned.
 */
#pragma once

#include "platform/MainTimers.h"

#include <QPointer>

#include <vector>

// Main-thread timers on a clock of the test's own: nothing runs until the test moves the
// clock with advance(), which runs every step and tick that falls due, in time order.
class ManualMainTimers final : public MainTimers {
public:
    using ms = std::chrono::milliseconds;

    struct Repeat {
        ms interval;
        ms leeway;
        ms due;
        QPointer<QObject> handle;
        std::function<void()> tick;
    };

    void after(ms delay, QObject* context, std::function<void()> step) override
    {
        // Whether a context was given is stored apart, because a QPointer whose object died looks
        // the same as one that never had an object.
        m_steps.push_back({m_now + delay, QPointer<QObject>(context), context != nullptr, std::move(step)});
    }

    std::unique_ptr<QObject> every(ms interval, ms leeway, std::function<void()> tick) override
    {
        auto handle = std::make_unique<QObject>();
        m_repeats.push_back({interval, leeway, m_now + interval, QPointer<QObject>(handle.get()), std::move(tick)});
        return handle;
    }

    void advance(ms by)
    {
        const ms target = m_now + by;
        // Both lists are searched again each round, so work added by a callback still runs if due
        // by the target. A 10 ms repeat advanced from 0 by 35 ms ticks at 10, 20 and 30, and the
        // clock ends at 35.
        for (;;) {
            Step* nextStep = nullptr;
            for (Step& step : m_steps) {
                if (!step.ran && step.due <= target && (!nextStep || step.due < nextStep->due))
                    nextStep = &step;
            }
            Repeat* nextRepeat = nullptr;
            for (Repeat& repeat : m_repeats) {
                if (repeat.handle && repeat.due <= target && (!nextRepeat || repeat.due < nextRepeat->due))
                    nextRepeat = &repeat;
            }
            if (!nextStep && !nextRepeat)
                break;
            // On a tie the step goes before the tick.
            if (nextRepeat && (!nextStep || nextRepeat->due < nextStep->due)) {
                m_now = nextRepeat->due;
                nextRepeat->due += nextRepeat->interval;
                // Run from a copy: the callback may add a timer, and growing the vector would move
                // the function being called.
                auto tick = nextRepeat->tick;
                tick();
                continue;
            }
            m_now = nextStep->due;
            nextStep->ran = true;
            // A step whose context has died is used up without running.
            if (!nextStep->hadContext || nextStep->context) {
                auto step = nextStep->step;
                step();
            }
        }
        m_now = target;
    }

    ms now() const { return m_now; }
    // Repeating timers still running.
    std::vector<Repeat> repeats() const
    {
        std::vector<Repeat> running;
        for (const Repeat& repeat : m_repeats) {
            if (repeat.handle)
                running.push_back(repeat);
        }
        return running;
    }

private:
    struct Step {
        ms due;
        QPointer<QObject> context;
        bool hadContext;
        std::function<void()> step;
        bool ran = false;
    };

    ms m_now {0};
    std::vector<Step> m_steps;
    std::vector<Repeat> m_repeats;
};
