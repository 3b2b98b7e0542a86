#pragma once

#include "model/assistant/AIAssistantTurnRequest.h"

// The progress of a turn. The last three end it.
enum class AIAssistantTurnPhase { preparing, running, streaming, completed, needsInput, failed };

template <>
struct EnumTraits<AIAssistantTurnPhase> {
    static constexpr const char* typeName = "AIAssistantTurnPhase";
    static constexpr EnumName<AIAssistantTurnPhase> names[] = {
        {AIAssistantTurnPhase::preparing, "preparing"},
        {AIAssistantTurnPhase::running, "running"},
        {AIAssistantTurnPhase::streaming, "streaming"},
        {AIAssistantTurnPhase::completed, "completed"},
        {AIAssistantTurnPhase::needsInput, "needsInput"},
        {AIAssistantTurnPhase::failed, "failed"},
    };
};

inline bool isFinal(AIAssistantTurnPhase phase)
{
    return phase == AIAssistantTurnPhase::completed || phase == AIAssistantTurnPhase::needsInput
        || phase == AIAssistantTurnPhase::failed;
}

// A running turn as the store shows it to the interface.
struct AIAssistantTurnSnapshot {
    QUuid id;
    QString prompt;
    AIAssistantTurnOrigin origin = AIAssistantTurnOrigin::typed;
    AIAssistantTurnPhase phase = AIAssistantTurnPhase::preparing;
    QString model;
    qint64 imageCount = 0;
    QDateTime startedAt;
    QDateTime updatedAt;
    std::optional<QString> detail;

    bool operator==(const AIAssistantTurnSnapshot&) const = default;
};
