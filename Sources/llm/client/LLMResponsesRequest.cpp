/*
 * Builds the JSON body of a model request from nested value types: the request's toJson calls that
 * of each message, tool and option, and encoded serialises the result. The with... methods return
 * copies, so one request can serve as the base for several variants.
 */
#include "llm/client/LLMResponsesRequest.h"

#include <QJsonArray>
#include <QJsonDocument>

QJsonObject LLMResponsesContent::toJson() const
{
    QJsonObject object{{QStringLiteral("type"), type}};
    // Text and image are written independently of `type`; whoever fills the part must keep them
    // consistent.
    if (text)
        object.insert(QStringLiteral("text"), *text);
    if (image_url)
        object.insert(QStringLiteral("image_url"), *image_url);
    return object;
}

QJsonObject LLMResponsesInput::toJson() const
{
    QJsonArray parts;
    for (const auto& part : content)
        parts.append(part.toJson());
    return {{QStringLiteral("role"), role}, {QStringLiteral("content"), parts}};
}

QJsonObject LLMResponsesTool::toJson() const
{
    return {{QStringLiteral("type"), type}};
}

QJsonValue LLMResponsesToolChoice::toJson() const
{
    if (!m_toolType)
        return QStringLiteral("auto");
    return QJsonObject{{QStringLiteral("type"), *m_toolType}};
}

QJsonObject LLMResponsesReasoning::toJson() const
{
    return {{QStringLiteral("effort"), effort}};
}

QJsonObject LLMResponsesRequest::toJson() const
{
    QJsonArray inputs;
    for (const auto& message : input)
        inputs.append(message.toJson());
    QJsonObject object{{QStringLiteral("model"), model}, {QStringLiteral("input"), inputs}};
    // This tests whether the option is set, not its value: an explicit false is still written as
    // "stream": false.
    if (stream)
        object.insert(QStringLiteral("stream"), *stream);
    // A list that is set but empty is written as "tools": [], unlike an absent one.
    if (tools) {
        QJsonArray list;
        for (const auto& tool : *tools)
            list.append(tool.toJson());
        object.insert(QStringLiteral("tools"), list);
    }
    if (reasoning)
        object.insert(QStringLiteral("reasoning"), reasoning->toJson());
    if (maxOutputTokens)
        object.insert(QStringLiteral("max_output_tokens"), *maxOutputTokens);
    if (toolChoice)
        object.insert(QStringLiteral("tool_choice"), toolChoice->toJson());
    return object;
}

QByteArray LLMResponsesRequest::encoded() const
{
    return QJsonDocument(toJson()).toJson(QJsonDocument::Compact);
}

LLMResponsesRequest LLMResponsesRequest::withReasoningIfMissing(const std::optional<LLMResponsesReasoning>& option) const
{
    if (reasoning)
        return *this;
    LLMResponsesRequest copy = *this;
    // An absent option gives an equal copy, still without the key.
    copy.reasoning = option;
    return copy;
}

LLMResponsesRequest LLMResponsesRequest::withStream(std::optional<bool> value) const
{
    LLMResponsesRequest copy = *this;
    // Replaces any earlier choice; an absent value removes the key from the body.
    copy.stream = value;
    return copy;
}
