/*
 * Appends each cue request to a mutex-guarded list that tests read as a copy.
 */
#include "platform/simulated/SimulatedAudioCueSink.h"

void SimulatedAudioCueSink::play(AudioCue cue, std::optional<QDateTime> triggeredAt, std::function<bool()> shouldPlay)
{
    QMutexLocker lock(&m_mutex);
    // Calling an empty std::function throws, so a missing predicate becomes one that returns true.
    m_requests.append({cue, triggeredAt, shouldPlay ? std::move(shouldPlay) : [] { return true; }});
}

QList<SimulatedAudioCueSink::Request> SimulatedAudioCueSink::requests() const
{
    QMutexLocker lock(&m_mutex);
    return m_requests;
}
