#pragma once

#include <QJsonObject>
#include <QList>
#include <QString>

#include <optional>

// A chat message, sent in requests and read from replies and stream chunks.
struct LLMChatMessage {
    std::optional<QString> role;
    std::optional<QString> content;

    QJsonObject toJson() const;
    // Missing or null members read as absent.
    static LLMChatMessage fromJson(const QJsonObject& object);
    bool operator==(const LLMChatMessage&) const = default;
};

// The body of POST "chat/completions". "stream" is always written.
struct LLMChatCompletionsRequest {
    QString model;
    QList<LLMChatMessage> messages;
    std::optional<int> maxTokens;
    bool stream = false;
    std::optional<QString> reasoningEffort;

    QJsonObject toJson() const;
    QByteArray encoded() const;
};
