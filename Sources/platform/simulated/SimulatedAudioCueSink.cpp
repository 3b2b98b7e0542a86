#include "platform/simulated/SimulatedAudioCueSink.h"

void SimulatedAudioCueSink::play(AudioCue cue, std::optional<QDateTime> triggeredAt, std::function<bool()> shouldPlay)
{
    QMutexLocker lock(&m_mutex);
    Request request{cue, triggeredAt, shouldPlay ? std::move(shouldPlay) : [] { return true; }};
    m_requests.append(request);
    m_queued.append(request);
}

QList<SimulatedAudioCueSink::Request> SimulatedAudioCueSink::requests() const
{
    QMutexLocker lock(&m_mutex);
    return m_requests;
}

QList<AudioCue> SimulatedAudioCueSink::playQueued()
{
    QList<Request> queued;
    {
        QMutexLocker lock(&m_mutex);
        queued.swap(m_queued);
    }
    QList<AudioCue> sounded;
    for (const auto& request : queued) {
        if (request.shouldPlay())
            sounded.append(request.cue);
    }
    QMutexLocker lock(&m_mutex);
    m_played.append(sounded);
    return sounded;
}

QList<AudioCue> SimulatedAudioCueSink::played() const
{
    QMutexLocker lock(&m_mutex);
    return m_played;
}
