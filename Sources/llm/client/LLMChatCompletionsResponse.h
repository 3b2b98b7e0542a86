#pragma once

#include "llm/client/LLMChatCompletionsRequest.h"

#include <QByteArray>
#include <QList>

#include <optional>

struct LLMChatChoice {
    std::optional<LLMChatMessage> message;
    std::optional<LLMChatMessage> delta;
    // Read only to tell a finished stream from one cut short.
    std::optional<QString> finishReason;
};

// A whole chat/completions reply or one stream chunk.
struct LLMChatCompletionsResponse {
    QList<LLMChatChoice> choices;

    // Throws LLMDecodingError when "choices" is missing or a value has the wrong kind.
    static LLMChatCompletionsResponse fromJson(const QJsonObject& object);
    static LLMChatCompletionsResponse decode(const QByteArray& body);
};
