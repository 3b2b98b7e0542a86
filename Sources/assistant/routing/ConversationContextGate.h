#pragma once

#include "model/json/EnumStrings.h"

#include <QString>

// Whether a request leans on the conversation before it.
enum class ConversationContextMode { standalone, followUp, continuation };

template <>
struct EnumTraits<ConversationContextMode> {
    static constexpr const char* typeName = "ConversationContextMode";
    static constexpr EnumName<ConversationContextMode> names[] = {
        {ConversationContextMode::standalone, "standalone"},
        {ConversationContextMode::followUp, "followUp"},
        {ConversationContextMode::continuation, "continuation"},
    };
};

bool includesRecentConversation(ConversationContextMode mode);
// A per-mode note budget (0, 4, 6); the package assembly takes up to 6 notes in both
// modes that include the conversation.
int maximumNoteCount(ConversationContextMode mode);

struct ConversationContextDecision {
    ConversationContextMode mode;
    // "noHistory", "notRequested", "emptyRequest", "continuationMarker", "referenceMarker",
    // "choiceReference" or "selfContainedRequest".
    QString reason;

    bool operator==(const ConversationContextDecision&) const = default;
};

// From the user's text alone: does the request stand by itself? Pure.
namespace ConversationContextGate {

ConversationContextDecision decide(const QString& text, bool historyRequested, bool historyAvailable);

} // namespace ConversationContextGate
