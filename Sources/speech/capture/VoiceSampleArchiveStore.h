#pragma once

#include "model/TranscriptionMetricSample.h"
#include "platform/Clock.h"

#include <QDateTime>
#include <QList>
#include <QString>
#include <QUuid>

#include <mutex>
#include <optional>

// One voice sample named before it exists on disk.
struct ArchivedVoiceSampleReservation {
    QUuid loggingSessionID;
    QString id;
    QDateTime createdAt;
    QString fileName;
    qint64 audioDurationMs = 0;
};

// One entry of the sample manifest.
struct VoiceSampleArchiveEntry {
    QString id;
    QDateTime createdAt;
    QString fileName;
    qint64 audioDurationMs = 0;
    std::optional<QString> liveProvider;
    std::optional<QString> liveModel;
    std::optional<QString> liveTranscript;
    std::optional<qint64> liveLatencyMs;
    std::optional<qint64> liveTranscriptLength;
    std::optional<QString> liveStatus;
    std::optional<QString> liveErrorMessage;
    QList<TranscriptionStageMetric> liveStages;

    QJsonObject toJson() const;
    // Strict: the five fixed keys are required and dates carry whole seconds; throws
    // JsonDecodingError.
    static VoiceSampleArchiveEntry fromJson(const QJsonObject& object, const Clock& clock);
};

// The outcome of one recording as the transcription run reports it.
struct VoiceSampleOutcome {
    QString provider;
    QString model;
    std::optional<QString> transcript;
    qint64 latencyMs = 0;
    QString status;
    std::optional<QString> errorMessage;
    QList<TranscriptionStageMetric> stages;
};

// The last 20 dictation recordings kept in diagnostic logging mode, in the folder
// "VoiceSamples" with its "manifest.json". Every read-modify-write of the manifest is
// serialised and runs only while the reservation's logging session is the active one.
// Folders are private (0700) and files 0600.
class VoiceSampleArchiveStore {
public:
    static constexpr int maximumEntries = 20;
    // Twenty entries take a few kilobytes; a manifest far past that is not ours.
    static constexpr qint64 maximumManifestBytes = 4 * 1024 * 1024;

    VoiceSampleArchiveStore(QString folder, const Clock& clock);

    QString folder() const { return m_folder; }
    QString manifestPath() const;

    // A reservation for the recording at `recordingPath`; none while logging is off.
    std::optional<ArchivedVoiceSampleReservation> reserve(const QString& recordingPath, qint64 audioDurationMs) const;
    // Reads the recording and stores it with its "captured" entry. Blocking.
    void copyRecording(const ArchivedVoiceSampleReservation& reservation, const QString& recordingPath);
    void capture(const ArchivedVoiceSampleReservation& reservation, const QByteArray& audioData);
    void update(const ArchivedVoiceSampleReservation& reservation, const VoiceSampleOutcome& outcome);

    // The manifest's entries, or none. A manifest that does not decode is moved aside
    // together with the recordings in the folder (all but `keepFileName`), so that the
    // next save cannot delete recordings it no longer lists.
    QList<VoiceSampleArchiveEntry> loadManifest(const QString& keepFileName = {});
    static void upsertCapturedEntry(QList<VoiceSampleArchiveEntry>& entries,
                                    const ArchivedVoiceSampleReservation& reservation);
    // Sorts newest first, keeps 20, writes the manifest and deletes recordings that are
    // no longer listed. Returns false with `error` when the folder or manifest fails.
    bool saveManifest(QList<VoiceSampleArchiveEntry> entries, QString* error);

private:
    void moveAside(const QString& keepFileName);

    QString m_folder;
    const Clock& m_clock;
    std::mutex m_mutex;
};
