#include "model/TranscriptionMetricSample.h"

#include <cmath>

QJsonObject TranscriptionStageMetric::toJson() const
{
    return JsonWriter::objectOf(*this);
}

void TranscriptionStageMetric::writeJson(JsonWriter& json) const
{
    json.set("id", id).set("name", name).set("durationMs", durationMs).set("detail", detail);
}

TranscriptionStageMetric TranscriptionStageMetric::fromJson(const QJsonObject& object, const Clock& clock)
{
    return readJson(JsonReader(object, clock));
}

TranscriptionStageMetric TranscriptionStageMetric::readJson(const JsonReader& json)
{
    return {
        .id = json.required<QUuid>("id"),
        .name = json.required<QString>("name"),
        .durationMs = json.required<qint64>("durationMs"),
        .detail = json.optional<QString>("detail"),
    };
}

namespace {

std::optional<TranscriptionStageMetric> lastStage(const QList<TranscriptionStageMetric>& stages, const char* name)
{
    for (auto it = stages.crbegin(); it != stages.crend(); ++it) {
        if (it->name == QLatin1String(name))
            return *it;
    }
    return std::nullopt;
}

} // namespace

std::optional<TranscriptionStageMetric> TranscriptionMetricSample::polishingStage() const
{
    return lastStage(stages, polishingStageName);
}

std::optional<qint64> TranscriptionMetricSample::polishingTimeMs() const
{
    const auto stage = polishingStage();
    if (!stage)
        return std::nullopt;
    if (stage->detail
        && (stage->detail->contains(QLatin1String("status=disabled"))
            || stage->detail->contains(QLatin1String("status=skipped"))))
        return std::nullopt;
    return stage->durationMs;
}

std::optional<QString> TranscriptionMetricSample::polishingStatus() const
{
    const auto stage = polishingStage();
    if (!stage || !stage->detail)
        return std::nullopt;
    // The order of this list, not the position in the detail, decides.
    static const char* const words[] = {"success", "no_change", "fallback", "skipped", "disabled"};
    for (const char* word : words) {
        if (stage->detail->contains(QLatin1String("status=") + QLatin1String(word)))
            return QString::fromLatin1(word);
    }
    return std::nullopt;
}

std::optional<QString> TranscriptionMetricSample::polishingDetail() const
{
    const auto stage = polishingStage();
    return stage ? stage->detail : std::nullopt;
}

qint64 TranscriptionMetricSample::asrTimeToTextMs() const
{
    if (const auto wait = lastStage(stages, asrWaitStage))
        return wait->durationMs;
    return std::max<qint64>(0, timeToTextMs - polishingTimeMs().value_or(0));
}

void TranscriptionMetricSample::markTranscriptReady(const QDateTime& at)
{
    transcriptReadyAt = at;
    // QDateTime counts whole milliseconds, so the difference needs no further rounding.
    timeToTextMs = std::max<qint64>(0, voiceEndedAt.msecsTo(at));
}

QJsonObject TranscriptionMetricSample::toJson() const
{
    return JsonWriter::objectOf(*this);
}

void TranscriptionMetricSample::writeJson(JsonWriter& json) const
{
    json.set("id", id)
        .set("provider", provider)
        .set("model", model)
        .set("voiceEndedAt", voiceEndedAt)
        .set("transcriptReadyAt", transcriptReadyAt)
        .set("audioDurationMs", audioDurationMs)
        .set("timeToTextMs", timeToTextMs)
        .set("transcriptLength", transcriptLength)
        .set("stages", stages)
        .set("polishingInputText", polishingInputText)
        .set("polishingOutputText", polishingOutputText)
        .set("polishingSystemPrompt", polishingSystemPrompt)
        .set("polishingUserPrompt", polishingUserPrompt);
}

TranscriptionMetricSample TranscriptionMetricSample::fromJson(const QJsonObject& object, const Clock& clock)
{
    return readJson(JsonReader(object, clock));
}

TranscriptionMetricSample TranscriptionMetricSample::readJson(const JsonReader& json)
{
    const QDateTime now = json.now();
    TranscriptionMetricSample sample{.id = json.valueOr<QUuid>("id", &QUuid::createUuid)};
    sample.provider = json.required<QString>("provider");
    sample.model = json.required<QString>("model");
    sample.voiceEndedAt = json.value("voiceEndedAt", now);
    sample.transcriptReadyAt = json.value("transcriptReadyAt", now);
    sample.audioDurationMs = json.value("audioDurationMs", qint64(0));
    sample.timeToTextMs = json.value("timeToTextMs", qint64(0));
    sample.transcriptLength = json.value("transcriptLength", qint64(0));
    sample.stages = json.value("stages", QList<TranscriptionStageMetric>());
    sample.polishingInputText = json.optional<QString>("polishingInputText");
    sample.polishingOutputText = json.optional<QString>("polishingOutputText");
    sample.polishingSystemPrompt = json.optional<QString>("polishingSystemPrompt");
    sample.polishingUserPrompt = json.optional<QString>("polishingUserPrompt");
    return sample;
}
