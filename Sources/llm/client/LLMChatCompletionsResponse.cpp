/*
 * Reads whole replies and stream chunks with the same code: decode() parses the bytes and
 * fromJson() walks the choices, where message and delta may each be absent.
 */
#include "llm/client/LLMChatCompletionsResponse.h"

#include "llm/client/LLMDecodingError.h"

#include <QJsonArray>

namespace {

std::optional<LLMChatMessage> optionalMessage(const QJsonObject& object, const QString& key)
{
    const QJsonValue value = object.value(key);
    // A missing key and an explicit null both mean absent; any other value has to pass
    // requireObject().
    if (value.isUndefined() || value.isNull())
        return std::nullopt;
    return LLMChatMessage::fromJson(LLMDecodingError::requireObject(value, key));
}

} // namespace

LLMChatCompletionsResponse LLMChatCompletionsResponse::fromJson(const QJsonObject& object)
{
    LLMChatCompletionsResponse response;
    for (const auto& element : LLMDecodingError::requireArray(object, QStringLiteral("choices"), QStringLiteral("the body"))) {
        const QJsonObject choice = LLMDecodingError::requireObject(element, QStringLiteral("choices"));
        const QJsonValue finish = choice.value(QStringLiteral("finish_reason"));
        // A finish_reason that is not a string, such as null in an unfinished chunk, reads as
        // absent instead of failing the decode.
        response.choices.append({optionalMessage(choice, QStringLiteral("message")), optionalMessage(choice, QStringLiteral("delta")),
                                 finish.isString() ? std::optional<QString>(finish.toString()) : std::nullopt});
    }
    return response;
}

LLMChatCompletionsResponse LLMChatCompletionsResponse::decode(const QByteArray& body)
{
    return fromJson(LLMDecodingError::requireObject(LLMDecodingError::parse(body), QStringLiteral("the body")));
}
