#pragma once

#include <QString>

#include <optional>

// How a finished dictation's polish is gated: not at all, by the per-transcript
// decision, or always. The raw value is the gate reason the voice flow logs.
enum class VoiceTranscriptPolishingGateMode {
    disabledBySetting,
    disabledByRegression,
    automaticDecision,
    forcedBySetting,
    forcedByRegression,
};

namespace VoiceTranscriptPolishingGate {

VoiceTranscriptPolishingGateMode resolve(bool polishingEnabled, bool autoDecisionEnabled, bool regressionHarnessEnabled,
                                         bool regressionPolishingEnabled);
bool shouldRunRequest(VoiceTranscriptPolishingGateMode mode);
bool shouldEvaluateDecision(VoiceTranscriptPolishingGateMode mode);

} // namespace VoiceTranscriptPolishingGate

QString toString(VoiceTranscriptPolishingGateMode mode);
std::optional<VoiceTranscriptPolishingGateMode> gateModeFromString(const QString& raw);
