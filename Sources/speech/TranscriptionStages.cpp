/*
 * Records named steps with their durations, in the order they are added; mark() supplies the start
 * that addSince() measures from.
 */
#include "speech/TranscriptionStages.h"

#include "platform/Clock.h"
#include "speech/capture/AudioPayload.h"

double TranscriptionStages::mark() const
{
    return m_clock.uptime();
}

void TranscriptionStages::add(const QString& name, qint64 durationMs, std::optional<QString> detail)
{
    TranscriptionStageMetric stage;
    stage.name = name;
    stage.durationMs = durationMs;
    stage.detail = std::move(detail);
    m_stages.append(stage);
}

qint64 TranscriptionStages::addSince(const QString& name, double start, std::optional<QString> detail)
{
    // `start` must come from mark() on this object, so both readings use the same clock.
    const qint64 duration = SpeechTranscriptionService::elapsedMs(m_clock, start);
    add(name, duration, std::move(detail));
    return duration;
}
