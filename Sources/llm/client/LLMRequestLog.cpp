/*
 * Takes the start time on construction; finish() stores the elapsed time in the snapshot before
 * building the summary, so the logged line includes the total.
 */
#include "llm/client/LLMRequestLog.h"

#include "diagnostics/AppLogger.h"
#include "llm/client/LLMAttempt.h"

LLMRequestLog::LLMRequestLog(Clock& clock, QString scene, std::optional<QUuid> traceID)
    : m_clock(clock)
    , m_startedAt(clock.uptime())
    , m_scene(std::move(scene))
    , m_traceID(traceID)
{
}

void LLMRequestLog::finish()
{
    diagnostics.snapshot.totalMs = LLMAttempt::millisecondsBetween(m_startedAt, m_clock.uptime());
    ORVANE_LOG(QStringLiteral("llm response diagnostics scene=") + m_scene + llmTraceSuffix(m_traceID)
               + QStringLiteral(" summary=") + diagnostics.snapshot.summary());
}
