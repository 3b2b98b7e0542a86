#pragma once

#include "platform/audio/AudioRecorder.h"

#include <functional>
#include <memory>

// Records the sound server's default input through libpulse into a growing WAV file.
// A worker thread reads 20 ms fragments, appends them and patches the header sizes,
// so the file is a valid WAV at every moment. The stop hands the finished file over at
// once; its sync to the disk happens off the caller's thread.
class PulseAudioRecorder final : public AudioRecorder {
public:
    // `syncFile` (fsync when empty) flushes the finished file; tests slow it down.
    PulseAudioRecorder(QString path, AudioRecordingFormat format, std::function<void(int fd)> syncFile = {});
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
    // Opens a record stream of the default input in the recorders' format and closes it
    // again: the client library and the server have set up their side. False when refused.
    static bool openInputOnce(const AudioRecordingFormat& format = {});
};
