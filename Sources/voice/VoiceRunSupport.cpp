/*
 * Holds stateless helpers that word log values, clamp durations, read error texts and build stage
 * records for metrics.
 */
#include "voice/VoiceRunSupport.h"

#include "configuration/L10n.h"

#include <algorithm>

namespace VoiceRunSupport {

QString boolText(bool value)
{
    return value ? QStringLiteral("true") : QStringLiteral("false");
}

// Keeps a difference of two timings from going below zero: -3 becomes 0, 12 stays 12.
qint64 nonNegative(qint64 value)
{
    return std::max<qint64>(0, value);
}

QString errorText(const std::exception_ptr& error)
{
    // Needs a non-null error. Exceptions not derived from std::exception end in the fallback text.
    try {
        std::rethrow_exception(error);
    } catch (const std::exception& failure) {
        return QString::fromUtf8(failure.what());
    } catch (...) {
    }
    return QStringLiteral(L10N_MARK("未知错误"));
}

TranscriptionStageMetric stage(const QString& name, qint64 durationMs, std::optional<QString> detail)
{
    TranscriptionStageMetric metric;
    metric.name = name;
    metric.durationMs = durationMs;
    metric.detail = std::move(detail);
    return metric;
}

bool isDelivered(const TargetInsertionResult& result)
{
    return result.kind == TargetInsertionResult::Kind::dispatched || result.kind == TargetInsertionResult::Kind::confirmed;
}

} // namespace VoiceRunSupport
