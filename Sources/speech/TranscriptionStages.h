#pragma once

#include "model/TranscriptionMetricSample.h"

#include <QList>
#include <QString>

#include <optional>

class Clock;

// Collects the timed steps of one provider call on the run's clock.
class TranscriptionStages {
public:
    explicit TranscriptionStages(const Clock& clock)
        : m_clock(clock)
    {
    }

    // A start time for `addSince`.
    double mark() const;
    void add(const QString& name, qint64 durationMs, std::optional<QString> detail = std::nullopt);
    // Adds a step lasting from `start` until now; returns its duration.
    qint64 addSince(const QString& name, double start, std::optional<QString> detail = std::nullopt);

    const QList<TranscriptionStageMetric>& list() const { return m_stages; }

private:
    const Clock& m_clock;
    QList<TranscriptionStageMetric> m_stages;
};
