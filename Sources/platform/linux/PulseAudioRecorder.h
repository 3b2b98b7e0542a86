#pragma once

#include "platform/AudioRecorder.h"

#include <memory>

// Records the sound server's default input through libpulse into a growing WAV file.
// A worker thread reads 20 ms fragments, appends them and patches the header sizes,
// so the file is a valid WAV at every moment.
class PulseAudioRecorder final : public AudioRecorder {
public:
    PulseAudioRecorder(QString path, AudioRecordingFormat format);
    ~PulseAudioRecorder() override;

    QString path() const override;
    bool prepareToRecord() override;
    bool record(double maximumDurationSeconds) override;
    bool isRecording() const override;
    double currentTime() const override;
    void updateMeters() override;
    float averagePower(int channel) const override;
    float peakPower(int channel) const override;
    void stop() override;
    bool deleteRecording() override;

    struct State;

private:
    std::shared_ptr<State> m_state;
};

class PulseAudioRecorderFactory final : public AudioRecorderFactory {
public:
    // Only 16-bit PCM is made; anything else throws.
    std::shared_ptr<AudioRecorder> makeRecorder(const QString& path, const AudioRecordingFormat& format) override;
};
