/*
 * Formats a trace ID as a text suffix and turns uptime differences in seconds into milliseconds.
 */
#include "llm/LLMAttempt.h"

#include <algorithm>

QString llmTraceSuffix(const std::optional<QUuid>& traceID)
{
    if (!traceID)
        return {};
    return QStringLiteral(" turn=") + traceID->toString(QUuid::WithoutBraces).toUpper();
}

int LLMAttempt::millisecondsSince(double from) const
{
    return millisecondsBetween(from, clock->uptime());
}

int LLMAttempt::millisecondsBetween(double from, double to)
{
    // Never negative: a `to` earlier than `from` gives 0.
    return std::max(0, int((to - from) * 1000.0));
}
