#pragma once

#include <chrono>
#include <mutex>
#include <optional>

// How long the user has not touched keyboard or pointer.
class UserIdle {
public:
    virtual ~UserIdle() = default;
    // Seconds since the last input event, as the desktop last answered; 0 when it has not
    // answered yet, its last answer is stale, or it does not say. Never waits: each call
    // asks again in the background, one question at a time.
    virtual double seconds() = 0;
};

// The answers of an idle question asked in the background: the last one is used while it
// is fresh; a question is out at most `deadline` before another may be asked. Any thread.
class IdleAnswers {
public:
    using Clock = std::chrono::steady_clock;

    IdleAnswers(std::chrono::milliseconds deadline, std::chrono::milliseconds staleAfter);

    // The last answer while it is fresh, else 0; `ask` says whether to send a question now
    // (it is then counted as out).
    double current(bool* ask);
    // The question's answer; none when there was none.
    void answered(std::optional<double> seconds);
    bool asking() const;

private:
    mutable std::mutex m_mutex;
    std::chrono::milliseconds m_deadline;
    std::chrono::milliseconds m_staleAfter;
    std::optional<double> m_seconds;
    Clock::time_point m_answeredAt;
    std::optional<Clock::time_point> m_askedAt;
};
