/*
 * Reduces four switches to one gate mode, then answers from that mode alone whether a request may
 * run and whether a per-transcript decision comes first. The string form converts in both
 * directions.
 */
#include "llm/polishing/VoiceTranscriptPolishingGateMode.h"

using Mode = VoiceTranscriptPolishingGateMode;

namespace VoiceTranscriptPolishingGate {

Mode resolve(bool polishingEnabled, bool autoDecisionEnabled, bool regressionHarnessEnabled, bool regressionPolishingEnabled)
{
    // The order sets precedence: the regression override wins even with polishing switched off, so
    // (false, false, false, true) gives forcedByRegression, while (true, true, true, false) gives
    // disabledByRegression.
    if (regressionPolishingEnabled)
        return Mode::forcedByRegression;
    if (!polishingEnabled)
        return Mode::disabledBySetting;
    if (regressionHarnessEnabled)
        return Mode::disabledByRegression;
    return autoDecisionEnabled ? Mode::automaticDecision : Mode::forcedBySetting;
}

bool shouldRunRequest(Mode mode)
{
    return mode == Mode::automaticDecision || mode == Mode::forcedBySetting || mode == Mode::forcedByRegression;
}

bool shouldEvaluateDecision(Mode mode)
{
    return mode == Mode::automaticDecision;
}

} // namespace VoiceTranscriptPolishingGate

QString toString(Mode mode)
{
    switch (mode) {
    case Mode::disabledBySetting:
        return QStringLiteral("disabled_by_setting");
    case Mode::disabledByRegression:
        return QStringLiteral("disabled_by_regression");
    case Mode::automaticDecision:
        return QStringLiteral("automatic_decision");
    case Mode::forcedBySetting:
        return QStringLiteral("forced_by_setting");
    case Mode::forcedByRegression:
        return QStringLiteral("forced_by_regression");
    }
    return {};
}

// Matches exactly, including case, against toString, so the spellings live in one place. A new
// mode must join this list too, or its own string reads back as nullopt.
std::optional<Mode> gateModeFromString(const QString& raw)
{
    for (const Mode mode : {Mode::disabledBySetting, Mode::disabledByRegression, Mode::automaticDecision, Mode::forcedBySetting,
                            Mode::forcedByRegression})
        if (toString(mode) == raw)
            return mode;
    return std::nullopt;
}
