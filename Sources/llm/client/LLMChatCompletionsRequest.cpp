/*
 * Converts chat messages to and from JSON and builds the request body from them. Optional members
 * that are absent are left out of the object, not written as null.
 */
#include "llm/client/LLMChatCompletionsRequest.h"

#include "llm/client/LLMDecodingError.h"

#include <QJsonArray>
#include <QJsonDocument>

QJsonObject LLMChatMessage::toJson() const
{
    QJsonObject object;
    if (role)
        object.insert(QStringLiteral("role"), *role);
    // A present but empty string is still written; only an absent one is skipped.
    if (content)
        object.insert(QStringLiteral("content"), *content);
    return object;
}

LLMChatMessage LLMChatMessage::fromJson(const QJsonObject& object)
{
    const QString path = QStringLiteral("message");
    return {LLMDecodingError::optionalString(object, QStringLiteral("role"), path),
            LLMDecodingError::optionalString(object, QStringLiteral("content"), path)};
}

QJsonObject LLMChatCompletionsRequest::toJson() const
{
    QJsonArray list;
    // The array keeps the list order, which is the order of the conversation.
    for (const auto& message : messages)
        list.append(message.toJson());
    QJsonObject object{{QStringLiteral("model"), model}, {QStringLiteral("messages"), list}, {QStringLiteral("stream"), stream}};
    if (maxTokens)
        object.insert(QStringLiteral("max_tokens"), *maxTokens);
    if (reasoningEffort)
        object.insert(QStringLiteral("reasoning_effort"), *reasoningEffort);
    return object;
}

QByteArray LLMChatCompletionsRequest::encoded() const
{
    // Unlike CompactJson, this leaves each "/" unescaped.
    return QJsonDocument(toJson()).toJson(QJsonDocument::Compact);
}
