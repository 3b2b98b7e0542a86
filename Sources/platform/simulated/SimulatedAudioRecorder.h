#pragma once

#include "platform/audio/AudioRecorder.h"
#include "platform/Clock.h"

#include <QByteArray>
#include <QList>
#include <QMutex>
#include <QWaitCondition>

#include <deque>
#include <utility>

class SimulatedAudioRecorderFactory;

// A recorder whose microphone is scripted: it writes the factory's PCM source into its
// file when recording starts, and its clock decides how long it has been recording.
class SimulatedAudioRecorder final : public AudioRecorder {
public:
    SimulatedAudioRecorder(SimulatedAudioRecorderFactory& factory, QString path, AudioRecordingFormat format);

    QString path() const override { return m_path; }
    bool prepareToRecord() override;
    bool record(double maximumDurationSeconds) override;
    bool isRecording() const override;
    double currentTime() const override;
    void updateMeters() override;
    float averagePower(int channel) const override;
    float peakPower(int channel) const override;
    void stop() override;
    bool deleteRecording() override;

    // Test face.
    bool wasStopped() const;

private:
    double elapsedLocked() const;

    SimulatedAudioRecorderFactory& m_factory;
    const QString m_path;
    const AudioRecordingFormat m_format;
    mutable QMutex m_mutex;
    bool m_prepared = false;
    bool m_recording = false;
    bool m_stopped = false;
    double m_startedUptime = 0;
    double m_stoppedElapsed = 0;
    double m_maximumDuration = 0;
    float m_average = -120.0f;
    float m_peak = -120.0f;
};

// Makes simulated recorders and scripts their microphone: failures of creation,
// preparation and the record call, the PCM they deliver and their meter readings.
class SimulatedAudioRecorderFactory final : public AudioRecorderFactory {
public:
    explicit SimulatedAudioRecorderFactory(Clock& clock);

    std::shared_ptr<AudioRecorder> makeRecorder(const QString& path, const AudioRecordingFormat& format) override;

    // Test face.
    // The next `count` creations throw with `message`.
    void failNextCreations(int count, const QString& message = QStringLiteral("simulated recorder failure"));
    void refuseNextPreparations(int count);
    void refuseNextRecords(int count);
    // 16-bit mono samples each new recording delivers (written when it starts).
    void setSource(const QByteArray& pcm);
    // Meter readings (average, peak) handed out by successive updateMeters calls of any
    // recorder; once used up, readings follow the source's level.
    void scriptMeters(const QList<std::pair<float, float>>& readings);
    int creations() const;
    // Creations wait (at most 10 s) until released, as a slow device would.
    void holdCreations();
    void releaseCreations();
    // Creations waiting for the release.
    int heldCreations() const;
    QList<std::shared_ptr<SimulatedAudioRecorder>> recorders() const;

private:
    friend class SimulatedAudioRecorder;
    bool consumePreparationRefusal();
    bool consumeRecordRefusal();
    std::optional<std::pair<float, float>> nextScriptedMeter();
    std::pair<float, float> sourceLevels() const;
    QByteArray source() const;

    Clock& m_clock;
    mutable QMutex m_mutex;
    int m_failCreations = 0;
    QString m_failMessage;
    int m_refusePreparations = 0;
    int m_refuseRecords = 0;
    int m_creations = 0;
    bool m_holdCreations = false;
    int m_heldCreations = 0;
    QWaitCondition m_released;
    QByteArray m_source;
    std::deque<std::pair<float, float>> m_meters;
    QList<std::shared_ptr<SimulatedAudioRecorder>> m_recorders;
};
