#pragma once

#include "model/assistant/AssistRoutingDecision.h"
#include "model/assistant/AssistantConversationTurn.h"
#include "model/context/EnvironmentContext.h"

#include <QList>
#include <QUrl>

#include <optional>

// How a turn was started.
enum class AIAssistantTurnOrigin { typed, panelVoice, assistantHotKey, manualImage, automaticScreen };

template <>
struct EnumTraits<AIAssistantTurnOrigin> {
    static constexpr const char* typeName = "AIAssistantTurnOrigin";
    static constexpr EnumName<AIAssistantTurnOrigin> names[] = {
        {AIAssistantTurnOrigin::typed, "typed"},
        {AIAssistantTurnOrigin::panelVoice, "panelVoice"},
        {AIAssistantTurnOrigin::assistantHotKey, "assistantHotKey"},
        {AIAssistantTurnOrigin::manualImage, "manualImage"},
        {AIAssistantTurnOrigin::automaticScreen, "automaticScreen"},
    };
};

// Everything the assistant pipeline is handed for one turn; lives for the turn only.
struct AIAssistantTurnRequest {
    static constexpr qint64 historyTurns = 10;

    QUuid id = QUuid::createUuid();
    QString prompt;
    AIAssistantTurnOrigin origin = AIAssistantTurnOrigin::typed;
    QList<QUrl> imageURLs;
    // Inherited from the context; recorded, never sent.
    QList<QUrl> contextImageURLs;
    QString model;
    EnvironmentContext environment;
    std::optional<QUuid> conversationSessionID;
    QList<AssistantNote> previousConversationNotes;
    QDateTime startedAt = QDateTime::currentDateTimeUtc();
    std::optional<AssistRoutingDecision> assistRouting;

    bool operator==(const AIAssistantTurnRequest&) const = default;

    // `imageURLs` without later repeats of the same standardized path, spelled as given.
    QList<QUrl> effectiveImageURLs() const;
    // The previous notes folded into at most the newest ten turns.
    QList<AssistantConversationTurn> previousConversationTurns() const;
    // The turn of this request itself.
    AssistantConversationTurn currentConversationTurn() const;
};
