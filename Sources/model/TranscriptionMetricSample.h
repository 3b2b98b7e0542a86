#pragma once

#include "model/json/JsonFieldCoder.h"

#include <QDateTime>
#include <QList>
#include <QString>
#include <QUuid>

#include <optional>

// One timed step of a transcription. `name` is a snake_case word; `detail` holds
// space-separated name=value pairs.
struct TranscriptionStageMetric {
    QUuid id = QUuid::createUuid();
    QString name;
    qint64 durationMs = 0;
    std::optional<QString> detail;

    bool operator==(const TranscriptionStageMetric&) const = default;

    QJsonObject toJson() const;
    void writeJson(JsonWriter& json) const;
    static TranscriptionStageMetric fromJson(const QJsonObject& object, const Clock& clock = Clock::system());
    static TranscriptionStageMetric readJson(const JsonReader& json);
};

// Timing and sizes of one dictation and its polishing. Only `provider` and `model` are
// required on decode; the rest fall back to defaults.
struct TranscriptionMetricSample {
    QUuid id = QUuid::createUuid();
    QString provider;
    QString model;
    QDateTime voiceEndedAt = QDateTime::currentDateTimeUtc();
    QDateTime transcriptReadyAt = QDateTime::currentDateTimeUtc();
    qint64 audioDurationMs = 0;
    qint64 timeToTextMs = 0;
    qint64 transcriptLength = 0;
    QList<TranscriptionStageMetric> stages;
    std::optional<QString> polishingInputText;
    std::optional<QString> polishingOutputText;
    std::optional<QString> polishingSystemPrompt;
    std::optional<QString> polishingUserPrompt;

    bool operator==(const TranscriptionMetricSample&) const = default;

    static constexpr const char* asrWaitStage = "asr_wait";
    static constexpr const char* polishingStageName = "llm_transcript_polishing";

    // The last appended polishing stage.
    std::optional<TranscriptionStageMetric> polishingStage() const;
    // None without a polishing stage or when it was skipped or disabled.
    std::optional<qint64> polishingTimeMs() const;
    // "success", "no_change", "fallback", "skipped" or "disabled", from the stage's detail.
    std::optional<QString> polishingStatus() const;
    std::optional<QString> polishingDetail() const;
    // The last "asr_wait" stage, else the time to text without the polishing, at least 0.
    qint64 asrTimeToTextMs() const;

    // Sets `transcriptReadyAt` and the whole milliseconds since `voiceEndedAt` (at least 0).
    void markTranscriptReady(const QDateTime& at);

    QJsonObject toJson() const;
    void writeJson(JsonWriter& json) const;
    static TranscriptionMetricSample fromJson(const QJsonObject& object, const Clock& clock = Clock::system());
    static TranscriptionMetricSample readJson(const JsonReader& json);
};
