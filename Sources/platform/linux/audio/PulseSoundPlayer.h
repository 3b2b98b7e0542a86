#pragma once

#include "platform/audio/SoundPlayer.h"

#include <QByteArray>

#include <memory>
#include <optional>

// Sound files played through the PulseAudio server: one threaded main loop and context
// for the process (connected within 2 s, reconnected at the next use after a failure),
// one playback stream per player filled from the file's 16-bit PCM. Prepared means
// filled and corked; play uncorks, pause corks, a seek fills a new stream. Every wait
// has a deadline, so a missing or hung server costs a log line, never a blocked caller.
class PulseSoundPlayerFactory final : public SoundPlayerFactory {
public:
    std::unique_ptr<SoundPlayer> makePlayer(const QString& path) override;
};

// The PCM of a 16-bit RIFF WAV file, or none when it is not one.
struct WavPcm {
    int sampleRate = 0;
    int channels = 0;
    QByteArray samples;

    static std::optional<WavPcm> read(const QString& path);
    double duration() const { return sampleRate && channels ? double(samples.size()) / (2.0 * channels * sampleRate) : 0; }
};
