/*
 * Plays back scripted lookups: the setters fill tables keyed by host, and `lookup` records the
 * call, picks the answer whose turn it is and then really sleeps for the scripted delay. One mutex
 * guards the tables, but no sleep happens under it, so other threads can look up or change the
 * script meanwhile.
 */
#include "platform/simulated/SimulatedHostResolver.h"

#include <QThread>

QStringList SimulatedHostResolver::lookup(const QString& host, std::chrono::milliseconds deadline)
{
    std::chrono::milliseconds delay{0};
    QStringList answer;
    {
        QMutexLocker lock(&m_mutex);
        m_lookups.append(host);
        delay = m_delays.value(host, std::chrono::milliseconds(0));
        const QList<QStringList> answers = m_answers.value(host);
        if (!answers.isEmpty()) {
            const int served = m_served.value(host, 0);
            // With two answers the index runs 0, 1, 1: the count goes on growing while the index
            // stops at the last.
            answer = answers.at(std::min<qsizetype>(served, answers.size() - 1));
            m_served[host] = served + 1;
        }
    }
    // A lookup that times out has still used up its turn. A delay equal to the deadline is
    // answered.
    if (delay > deadline) {
        QThread::msleep(deadline.count());
        return {};
    }
    if (delay.count() > 0)
        QThread::msleep(delay.count());
    return answer;
}

void SimulatedHostResolver::answer(const QString& host, const QStringList& addresses)
{
    answerInTurn(host, {addresses});
}

void SimulatedHostResolver::answerInTurn(const QString& host, const QList<QStringList>& answers)
{
    QMutexLocker lock(&m_mutex);
    m_answers[host] = answers;
    // A new script starts from its first answer, however many the old one had served.
    m_served.remove(host);
}

void SimulatedHostResolver::delay(const QString& host, std::chrono::milliseconds delay)
{
    QMutexLocker lock(&m_mutex);
    m_delays[host] = delay;
}

QStringList SimulatedHostResolver::lookups() const
{
    QMutexLocker lock(&m_mutex);
    return m_lookups;
}
