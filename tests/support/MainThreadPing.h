#pragma once

#include <QElapsedTimer>
#include <QObject>
#include <QTimer>

#include <algorithm>
#include <chrono>

// A call blocked on an application that never answers holds the main thread for its
// deadline; tests give the silent application this one and allow a quarter of it as the
// longest gap: far above a frame (16 ms) and a loaded machine's scheduling, far below any
// blocking wait.
inline constexpr std::chrono::milliseconds silentApplicationDeadline {600};
inline constexpr qint64 longestUnblockedGapMs = 150;

// Ticks on the main thread's event loop every millisecond and keeps the longest gap between
// two ticks: a call that blocks the main thread shows as a gap at least as long as the call.
class MainThreadPing {
public:
    MainThreadPing()
    {
        m_timer.setTimerType(Qt::PreciseTimer);
        m_timer.setInterval(1);
        QObject::connect(&m_timer, &QTimer::timeout, [this] {
            m_longest = std::max(m_longest, m_sinceTick.restart());
        });
        m_sinceTick.start();
        m_timer.start();
    }

    // The longest gap so far, the time since the last tick included.
    qint64 longestGapMs() const { return std::max(m_longest, m_sinceTick.elapsed()); }
    void restart()
    {
        m_longest = 0;
        m_sinceTick.restart();
    }

private:
    QTimer m_timer;
    QElapsedTimer m_sinceTick;
    qint64 m_longest = 0;
};
