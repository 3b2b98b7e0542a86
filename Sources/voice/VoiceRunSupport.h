#pragma once

#include "insertion/TargetInsertionResult.h"
#include "model/TranscriptionMetricSample.h"

#include <QString>

#include <exception>
#include <optional>

// Small pieces the voice flow and its runs share: log words, stage records, outcomes.
namespace VoiceRunSupport {

QString boolText(bool value);
qint64 nonNegative(qint64 value);
// The failure's own text, else "未知错误".
QString errorText(const std::exception_ptr& error);
TranscriptionStageMetric stage(const QString& name, qint64 durationMs, std::optional<QString> detail = std::nullopt);
// The paste went out (confirmed or not yet).
bool isDelivered(const TargetInsertionResult& result);

} // namespace VoiceRunSupport
