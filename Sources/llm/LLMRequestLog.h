#pragma once

#include "llm/AssistantResponseDiagnostics.h"
#include "platform/Clock.h"

#include <QString>
#include <QUuid>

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
