/*
 * Decodes the JSON error body in nested steps, each throwing on a wrong shape; messageIn turns
 * that throw into an absent value, so a caller can fall back to its own text.
 */
#include "llm/client/LLMErrorResponse.h"

#include "llm/client/LLMDecodingError.h"

LLMErrorResponse LLMErrorResponse::decode(const QByteArray& body)
{
    const QJsonObject object = LLMDecodingError::requireObject(LLMDecodingError::parse(body), QStringLiteral("the body"));
    const QJsonObject error = LLMDecodingError::requireObject(object.value(QStringLiteral("error")), QStringLiteral("\"error\""));
    return {{LLMDecodingError::requireString(error, QStringLiteral("message"), QStringLiteral("\"error\""))}};
}

std::optional<QString> LLMErrorResponse::messageIn(const QByteArray& body)
{
    try {
        return decode(body).error.message;
    } catch (const LLMDecodingError&) {
        return std::nullopt;
    }
}
