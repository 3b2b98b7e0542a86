#pragma once

#include "llm/client/AssistantResponseDiagnostics.h"
#include "platform/Clock.h"

#include <QCoro/QCoroTask>
#include <QString>
#include <QUuid>

#include <exception>
#include <optional>

// Brackets one attempt: owns its diagnostics collector and, when the attempt ends either
// way, writes "llm response diagnostics" as the attempt's last line.
class LLMRequestLog {
public:
    LLMRequestLog(Clock& clock, QString scene, std::optional<QUuid> traceID);

    LLMResponseDiagnostics diagnostics;
    // Sets the total time and logs the summary.
    void finish();

private:
    Clock& m_clock;
    double m_startedAt;
    QString m_scene;
    std::optional<QUuid> m_traceID;
};

// Runs one attempt under its request log: `attempt` gets the log's diagnostics collector
// and returns the attempt's task; the summary line is written whichever way it ends.
// `attempt` is held by value in this coroutine's frame, so it outlives the awaited task.
template <typename Attempt>
QCoro::Task<QString> llmLoggedAttempt(Clock& clock, QString scene, std::optional<QUuid> traceID, Attempt attempt)
{
    LLMRequestLog log(clock, scene, traceID);
    std::exception_ptr failure;
    QString answer;
    try {
        answer = co_await attempt(&log.diagnostics);
    } catch (...) {
        failure = std::current_exception();
    }
    log.finish();
    if (failure)
        std::rethrow_exception(failure);
    co_return answer;
}
