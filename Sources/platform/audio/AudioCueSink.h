#pragma once

#include <QDateTime>

#include <functional>
#include <optional>

enum class AudioCue { start, stop };

// Where the start and stop sounds go. The player asks `shouldPlay` just before the
// sound would sound and skips it when the answer is false. Returns at once; callable
// from any thread.
class AudioCueSink {
public:
    virtual ~AudioCueSink() = default;

    virtual void play(AudioCue cue, std::optional<QDateTime> triggeredAt, std::function<bool()> shouldPlay) = 0;
};
