/*
 * Answers claims from scripted state: an unavailable reason wins over a running copy, which wins
 * over granting the name. Requests for another copy are recorded by handOver, and those arriving
 * here come through deliver. No lock guards this state.
 */
#include "platform/simulated/SimulatedSingleInstance.h"

SingleInstance::Claim SimulatedSingleInstance::claim(const QString& bundleIdentifier)
{
    if (m_unavailable)
        return {Claim::Kind::unavailable, 0, *m_unavailable};
    if (m_runningCopy)
        return {Claim::Kind::taken, *m_runningCopy, {}};
    if (!m_claimed.contains(bundleIdentifier))
        m_claimed.append(bundleIdentifier);
    return {Claim::Kind::owned, 0, {}};
}

bool SimulatedSingleInstance::handOver(const ReopenRequest& request, std::chrono::milliseconds)
{
    if (!m_runningCopy || !m_answers)
        return false;
    m_handedOver.append(request);
    return true;
}

void SimulatedSingleInstance::setReopenHandler(std::function<void(const ReopenRequest&)> handler)
{
    m_handler = std::move(handler);
    if (!m_handler)
        return;
    // The queue is emptied before the loop, so each waiting request is handed on once, in order of
    // arrival.
    const QList<ReopenRequest> waiting = std::exchange(m_waiting, {});
    for (const ReopenRequest& request : waiting)
        m_handler(request);
}

void SimulatedSingleInstance::setRunningCopy(qint64 pid, bool answers)
{
    m_runningCopy = pid;
    m_answers = answers;
}

void SimulatedSingleInstance::deliver(const ReopenRequest& request)
{
    if (m_handler)
        m_handler(request);
    else
        m_waiting.append(request);
}
