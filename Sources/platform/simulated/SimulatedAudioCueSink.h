#pragma once

#include "platform/AudioCueSink.h"

#include <QList>
#include <QMutex>

// Keeps the cue requests; `playQueued` asks each predicate as a player would just
// before playing.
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
    // Plays what is queued; returns the cues that sounded.
    QList<AudioCue> playQueued();
    QList<AudioCue> played() const;

private:
    mutable QMutex m_mutex;
    QList<Request> m_requests;
    QList<Request> m_queued;
    QList<AudioCue> m_played;
};
