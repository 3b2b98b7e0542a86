/*
 * Checks the figures derived from a transcription's stages, the marking of a transcript as ready,
 * and the JSON coding of the sample. The derived figures look stages up by exact name: "asr_wait"
 * for recognition and "llm_transcript_polishing" for polishing, whose detail text also carries the
 * status. The recognition time in turn depends on the polishing time when no recognition stage was
 * recorded. The tables build their stages with the stage helper and set them on a fresh sample for
 * each row.
 */
#include "ModelTestSupport.h"
#include "model/TranscriptionMetricSample.h"

namespace {

// Sets no id, so the stage is left with whatever its type gives by default.
TranscriptionStageMetric stage(const char* name, qint64 durationMs, std::optional<QString> detail = std::nullopt)
{
    return {.name = QString::fromLatin1(name), .durationMs = durationMs, .detail = std::move(detail)};
}

} // namespace

TEST(TranscriptionMetricSample, PolishingDerivations)
{
    struct Case {
        const char* label;
        QList<TranscriptionStageMetric> stages;
        std::optional<qint64> time;
        std::optional<QString> status;
        std::optional<QString> detail;
    };
    // The time is none when polishing was skipped or disabled, but an unknown status such as
    // "timeout" still counts its 420 ms. With two statuses in one detail, success is reported
    // although skipped comes first in the text, while the time is still left out because of the
    // skipped.
    const Case cases[] = {
        {"no polishing stage", {stage("asr_wait", 300)}, std::nullopt, std::nullopt, std::nullopt},
        {"the last polishing stage counts",
         {stage("llm_transcript_polishing", 300, QStringLiteral("status=fallback")),
          stage("llm_transcript_polishing", 500, QStringLiteral("status=success"))},
         500, QStringLiteral("success"), QStringLiteral("status=success")},
        {"skipped with more pairs", {stage("llm_transcript_polishing", 20, QStringLiteral("status=skipped reason=short"))},
         std::nullopt, QStringLiteral("skipped"), QStringLiteral("status=skipped reason=short")},
        {"disabled", {stage("llm_transcript_polishing", 0, QStringLiteral("status=disabled"))}, std::nullopt,
         QStringLiteral("disabled"), QStringLiteral("status=disabled")},
        {"no detail", {stage("llm_transcript_polishing", 420)}, 420, std::nullopt, std::nullopt},
        {"list order decides over text order",
         {stage("llm_transcript_polishing", 420, QStringLiteral("status=skipped status=success"))}, std::nullopt,
         QStringLiteral("success"), QStringLiteral("status=skipped status=success")},
        {"unknown status word", {stage("llm_transcript_polishing", 420, QStringLiteral("status=timeout"))}, 420,
         std::nullopt, QStringLiteral("status=timeout")},
        {"name must match exactly", {stage("LLM_transcript_polishing", 420, QStringLiteral("status=success"))},
         std::nullopt, std::nullopt, std::nullopt},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        TranscriptionMetricSample sample {.provider = "doubaoFlash", .model = "m"};
        sample.stages = c.stages;
        EXPECT_EQ(sample.polishingTimeMs(), c.time);
        EXPECT_EQ(sample.polishingStatus(), c.status);
        EXPECT_EQ(sample.polishingDetail(), c.detail);
    }
}

TEST(TranscriptionMetricSample, AsrTimeToText)
{
    struct Case {
        qint64 timeToTextMs;
        QList<TranscriptionStageMetric> stages;
        qint64 expected;
    };
    // A recognition stage decides when there is one, and the last of several counts, even if its
    // 640 ms exceed the total of 100. Otherwise the polishing time is taken off the total: 1200 -
    // 500 = 700, and 300 - 500 is raised to 0. Skipped polishing takes nothing off, so 1200 stays.
    const Case cases[] = {
        {1200, {stage("llm_transcript_polishing", 500, QStringLiteral("status=success"))}, 700},
        {1200, {stage("llm_transcript_polishing", 500, QStringLiteral("status=skipped"))}, 1200},
        {300, {stage("llm_transcript_polishing", 500, QStringLiteral("status=success"))}, 0},
        {1200, {}, 1200},
        {1200, {stage("asr_wait", 640), stage("llm_transcript_polishing", 500)}, 640},
        {100, {stage("asr_wait", 1), stage("asr_wait", 640)}, 640},
    };
    for (const Case& c : cases) {
        TranscriptionMetricSample sample;
        sample.timeToTextMs = c.timeToTextMs;
        sample.stages = c.stages;
        EXPECT_EQ(sample.asrTimeToTextMs(), c.expected);
    }
}

TEST(TranscriptionMetricSample, MarkTranscriptReadyStoresWholeMillisecondsAtLeastZero)
{
    // Starts 100 ms past the second, so dropping the fraction of either time would give a wrong
    // difference.
    const QDateTime ended = QDateTime(QDate(2025, 3, 7), QTime(6, 5, 9, 100), Qt::UTC);
    struct Case {
        qint64 offsetMs;
        qint64 expected;
    };
    for (const Case c : {Case {1234, 1234}, Case {0, 0}, Case {-250, 0}, Case {90'000, 90'000}}) {
        TranscriptionMetricSample sample {.voiceEndedAt = ended};
        const QDateTime at = ended.addMSecs(c.offsetMs);
        sample.markTranscriptReady(at);
        // The time is stored as given even when it lies before the end of the voice; only the
        // duration is raised to 0, as in the row with -250.
        EXPECT_EQ(sample.transcriptReadyAt, at);
        EXPECT_EQ(sample.timeToTextMs, c.expected);
    }
}

TEST(TranscriptionMetricSample, DecodesWithOnlyProviderAndModel)
{
    SimulatedClock clock;
    const QJsonObject object = jsonObject(R"({"provider": "gptTranscribe", "model": "gpt-4o-transcribe"})");
    const auto sample = TranscriptionMetricSample::fromJson(object, clock);
    // Both missing times come from the same clock, so they agree with the duration of 0.
    EXPECT_EQ(sample.voiceEndedAt, clock.now());
    EXPECT_EQ(sample.transcriptReadyAt, clock.now());
    EXPECT_EQ(sample.audioDurationMs, 0);
    EXPECT_EQ(sample.timeToTextMs, 0);
    EXPECT_EQ(sample.transcriptLength, 0);
    EXPECT_TRUE(sample.stages.isEmpty());
    // Two decodes of the same object give different ids, so a sample stored without an id can't be
    // recognized again by it.
    EXPECT_NE(sample.id, TranscriptionMetricSample::fromJson(object, clock).id);
    // The polishing texts and prompts are absent here and must not be written as null, while empty
    // stages and zero numbers are written.
    EXPECT_EQ(sortedKeys(sample.toJson()),
              (QStringList {"audioDurationMs", "id", "model", "provider", "stages", "timeToTextMs", "transcriptLength",
                            "transcriptReadyAt", "voiceEndedAt"}));

    EXPECT_EQ(decodingError<TranscriptionMetricSample>(jsonObject(R"({"model": "m"})")),
              QStringLiteral("provider: missing key"));
    // A stage needs its id in JSON, although the sample around it gets a new one when it has none.
    EXPECT_EQ(decodingError<TranscriptionMetricSample>(jsonObject(
                  R"({"provider": "p", "model": "m", "stages": [{"name": "asr_wait", "durationMs": 5}]})")),
              QStringLiteral("stages[0].id: missing key"));
}

TEST(TranscriptionMetricSample, FullSampleSurvivesARoundTrip)
{
    // The numbers fit together: the two times are 1000 ms apart, as timeToTextMs says, and the
    // stages add up to the same, 640 + 360. The times are whole seconds, so the date format can't
    // lose a part of them.
    TranscriptionMetricSample sample {
        .provider = "doubaoStream",
        .model = "bigmodel",
        .voiceEndedAt = utc(2025, 3, 7, 6, 5, 9),
        .transcriptReadyAt = utc(2025, 3, 7, 6, 5, 10),
        .audioDurationMs = 4200,
        .timeToTextMs = 1000,
        .transcriptLength = 18,
        .stages = {stage("asr_wait", 640), stage("llm_transcript_polishing", 360, QStringLiteral("status=success"))},
        .polishingInputText = QStringLiteral("嗯那个明天开会"),
        .polishingOutputText = QStringLiteral("明天开会。"),
        .polishingSystemPrompt = QStringLiteral("system"),
        .polishingUserPrompt = QStringLiteral("user"),
    };
    EXPECT_EQ(roundTrip(sample), sample);
}
