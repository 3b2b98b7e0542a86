#pragma once

#include "platform/audio/AudioCueSink.h"

#include <QList>
#include <QMutex>

// Keeps the cue requests for tests to inspect; nothing sounds.
class SimulatedAudioCueSink final : public AudioCueSink {
public:
    struct Request {
        AudioCue cue;
        std::optional<QDateTime> triggeredAt;
        std::function<bool()> shouldPlay;
    };

    void play(AudioCue cue, std::optional<QDateTime> triggeredAt, std::function<bool()> shouldPlay) override;

    // Test face.
    QList<Request> requests() const;

private:
    mutable QMutex m_mutex;
    QList<Request> m_requests;
};
