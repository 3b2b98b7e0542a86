#pragma once

#include <QString>

#include <memory>
#include <stdexcept>

// The shape of every recording: little-endian signed PCM in a RIFF/WAVE file.
struct AudioRecordingFormat {
    int sampleRate = 16000;
    int channels = 1;
    int bitsPerSample = 16;
};

// One microphone recording into a WAV file that grows while it records: the header is
// written first, and its sizes follow the data, so readers can follow the file.
// Every operation may be called from any thread.
class AudioRecorder {
public:
    virtual ~AudioRecorder() = default;

    virtual QString path() const = 0;
    // Opens the input and creates the file with its header; false when refused.
    virtual bool prepareToRecord() = 0;
    // Starts recording (preparing first when needed) for at most the given seconds;
    // false when refused. Asking a running recorder again changes nothing.
    virtual bool record(double maximumDurationSeconds) = 0;
    virtual bool isRecording() const = 0;
    // Seconds of audio recorded so far.
    virtual double currentTime() const = 0;
    // Takes the levels of the audio received since the previous update.
    virtual void updateMeters() = 0;
    // Levels of the last update in dB relative to full scale; -120 is the floor
    // (digital silence, or no audio at all).
    virtual float averagePower(int channel) const = 0;
    virtual float peakPower(int channel) const = 0;
    // Ends the recording and completes the file.
    virtual void stop() = 0;
    // Stops and removes the file; false when it could not be removed.
    virtual bool deleteRecording() = 0;
};

// A recorder that cannot be made (the error text is shown in retries and failures).
class AudioRecorderError : public std::runtime_error {
public:
    explicit AudioRecorderError(const QString& message)
        : std::runtime_error(message.toStdString())
        , m_message(message)
    {
    }
    QString message() const { return m_message; }

private:
    QString m_message;
};

class AudioRecorderFactory {
public:
    virtual ~AudioRecorderFactory() = default;
    // Makes a recorder for a new file at `path`; throws AudioRecorderError.
    virtual std::shared_ptr<AudioRecorder> makeRecorder(const QString& path, const AudioRecordingFormat& format) = 0;
};
