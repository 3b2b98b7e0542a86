/*
 * Holds a scripted permission state behind one mutex. `requestAccess` either settles the status
 * and answers at once, or parks the completion for `answerPending`, which settles the status for
 * the whole batch. In both paths the status changes before a completion runs, and completions run
 * without the lock, so they can read the status or ask again.
 */
#include "platform/simulated/SimulatedMicrophonePermission.h"

SimulatedMicrophonePermission::SimulatedMicrophonePermission(MicrophoneAuthorization status)
    : m_status(status)
{
}

MicrophoneAuthorization SimulatedMicrophonePermission::status() const
{
    QMutexLocker lock(&m_mutex);
    return m_status;
}

void SimulatedMicrophonePermission::requestAccess(std::function<void(bool granted)> completion)
{
    std::optional<bool> answer;
    {
        QMutexLocker lock(&m_mutex);
        ++m_requests;
        answer = m_answer;
        // Held requests leave the status as it was.
        if (!answer) {
            m_pending.push_back(std::move(completion));
            return;
        }
        m_status = *answer ? MicrophoneAuthorization::authorized : MicrophoneAuthorization::denied;
    }
    completion(*answer);
}

void SimulatedMicrophonePermission::setStatus(MicrophoneAuthorization status)
{
    QMutexLocker lock(&m_mutex);
    m_status = status;
}

void SimulatedMicrophonePermission::setRequestAnswer(std::optional<bool> answer)
{
    // Applies to later requests only; those already held still wait for `answerPending`.
    QMutexLocker lock(&m_mutex);
    m_answer = answer;
}

int SimulatedMicrophonePermission::requests() const
{
    QMutexLocker lock(&m_mutex);
    return m_requests;
}

void SimulatedMicrophonePermission::answerPending(bool granted)
{
    std::vector<std::function<void(bool)>> pending;
    {
        QMutexLocker lock(&m_mutex);
        // Swapping empties the list first, so a completion that asks again is held for the next
        // call instead of growing the vector being walked. The status is set even when nothing was
        // held.
        pending.swap(m_pending);
        m_status = granted ? MicrophoneAuthorization::authorized : MicrophoneAuthorization::denied;
    }
    for (auto& completion : pending)
        completion(granted);
}

std::optional<MicrophoneAbsence> SimulatedMicrophonePermission::absence() const
{
    QMutexLocker lock(&m_mutex);
    return m_absence;
}

void SimulatedMicrophonePermission::setAbsence(std::optional<MicrophoneAbsence> absence)
{
    QMutexLocker lock(&m_mutex);
    m_absence = std::move(absence);
}
