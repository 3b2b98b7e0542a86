#pragma once

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QThread>
#include <QTimer>

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <vector>

// The smallest sample with at least the share `fraction` of the samples at or below it
// (nearest rank: the 95th percentile of 20 is the 19th, not the slowest).
inline double percentile(std::vector<double> samples, double fraction)
{
    if (samples.empty())
        return 0;
    std::sort(samples.begin(), samples.end());
    const double rank = std::ceil(double(samples.size()) * fraction - 1e-9);
    return samples[std::min(samples.size() - 1, static_cast<std::size_t>(std::max(1.0, rank)) - 1)];
}

// Sleeps in the event loop, as the program's main thread does, until `done` or the
// deadline; a spinning loop would take the processor from the application measured.
template <typename Done>
bool spinUntil(Done done, int deadlineMs)
{
    QElapsedTimer timer;
    timer.start();
    QTimer look;
    look.start(5);
    while (!done()) {
        if (timer.elapsed() > deadlineMs)
            return false;
        QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
    }
    return true;
}

// Times each tick of `timers` (one `step` on), the main thread's share only; between ticks the
// workers' answers come in, so about half the ticks find a reading still running.
template <typename State, typename Timers, typename Step>
void timeTimerTicks(State& state, Timers& timers, Step step)
{
    for (auto _ : state) {
        QElapsedTimer timer;
        timer.start();
        timers.advance(step);
        state.SetIterationTime(double(timer.nsecsElapsed()) / 1e9);
        QCoreApplication::processEvents();
        QThread::msleep(150);
        QCoreApplication::processEvents();
    }
}
