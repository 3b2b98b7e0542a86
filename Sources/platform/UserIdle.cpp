#include "platform/UserIdle.h"

IdleAnswers::IdleAnswers(std::chrono::milliseconds deadline, std::chrono::milliseconds staleAfter)
    : m_deadline(deadline)
    , m_staleAfter(staleAfter)
{
}

double IdleAnswers::current(bool* ask)
{
    std::lock_guard lock(m_mutex);
    const Clock::time_point now = Clock::now();
    // A question out past its deadline no longer holds the next one back.
    *ask = !m_askedAt || now - *m_askedAt > m_deadline;
    if (*ask)
        m_askedAt = now;
    // An older answer is not moved forward: the user may have come back since.
    if (!m_seconds || now - m_answeredAt > m_staleAfter)
        return 0;
    return *m_seconds;
}

void IdleAnswers::answered(std::optional<double> seconds)
{
    std::lock_guard lock(m_mutex);
    m_askedAt.reset();
    m_seconds = seconds;
    m_answeredAt = Clock::now();
}

bool IdleAnswers::asking() const
{
    std::lock_guard lock(m_mutex);
    return m_askedAt.has_value();
}
