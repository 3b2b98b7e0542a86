/*
 * Turns a model reply or a single stream event into usable text or an error. validateResponse
 * judges the HTTP status and decodeOutput a whole body, both by throwing; the two event helpers
 * search a parsed event and return an absent value when they find nothing. No state is kept
 * between calls.
 */
#include "llm/client/LLMReplyChecks.h"

#include "configuration/L10n.h"
#include "llm/client/LLMClientError.h"
#include "llm/client/LLMDecodingError.h"
#include "llm/client/LLMErrorResponse.h"
#include "llm/client/LLMResponsesResponse.h"
#include "llm/client/LLMRetryPolicy.h"
#include "llm/client/LLMText.h"

#include <QJsonDocument>

namespace LLMReplyChecks {

void validateResponse(std::optional<int> statusCode, const std::optional<QString>& retryAfterHeader, const QByteArray& body,
                      const QDateTime& now)
{
    if (!statusCode || (*statusCode >= 200 && *statusCode <= 299))
        return;
    // The server's own message is preferred. A body that does not decode, such as an HTML page
    // sent with a 502, yields the generic text with the status number.
    const QString message = LLMErrorResponse::messageIn(body).value_or(QStringLiteral(L10N_MARK("LLM 请求失败：HTTP {0}")).replace(QStringLiteral("{0}"), QString::number(*statusCode)));
    throw LLMHTTPFailure(*statusCode, message, LLMRetryPolicy::retryAfterInterval(retryAfterHeader, now));
}

QString decodeOutput(const QByteArray& body)
{
    // The status is checked before the text is decoded, so an unfinished reply is reported as
    // unfinished rather than as empty or malformed. A body without a textual status goes straight
    // on to decode.
    const QJsonDocument document = QJsonDocument::fromJson(body);
    if (document.isObject()) {
        const QJsonValue status = document.object().value(QStringLiteral("status"));
        if (status.isString() && status.toString() != QLatin1String("completed")) {
            // Only these words are repeated in the message; any other server text becomes
            // "unknown".
            static const QStringList known = {"incomplete", "failed", "in_progress", "queued", "cancelled"};
            const QString word = known.contains(status.toString()) ? status.toString() : QStringLiteral("unknown");
            throw LLMClientError::requestFailed(QStringLiteral(L10N_MARK("模型响应未完成（{0}），未生成可用结果。")).replace(QStringLiteral("{0}"), word));
        }
    }
    const QString text = LLMText::trimmed(LLMResponsesResponse::decode(body).outputText());
    if (text.isEmpty())
        throw LLMClientError::emptyResponse();
    return text;
}

std::optional<QString> streamErrorMessage(const QJsonObject& event)
{
    // Search order: error.message, response.error.message, then the top-level message. A nested
    // response error without a textual message ends the search, whereas a top-level error without
    // one lets it continue.
    const QJsonValue error = event.value(QStringLiteral("error"));
    if (error.isObject() && error.toObject().value(QStringLiteral("message")).isString())
        return error.toObject().value(QStringLiteral("message")).toString();
    const QJsonValue response = event.value(QStringLiteral("response"));
    if (response.isObject()) {
        const QJsonValue nested = response.toObject().value(QStringLiteral("error"));
        if (nested.isObject()) {
            const QJsonValue message = nested.toObject().value(QStringLiteral("message"));
            if (message.isString())
                return message.toString();
            return std::nullopt;
        }
    }
    const QJsonValue message = event.value(QStringLiteral("message"));
    if (message.isString())
        return message.toString();
    return std::nullopt;
}

std::optional<QString> completedOutputText(const QJsonObject& event)
{
    // An empty string does not count as found, so the search moves on. These values are returned
    // untrimmed, unlike the response text below.
    for (const auto& key : {QStringLiteral("delta"), QStringLiteral("text")}) {
        const QJsonValue value = event.value(key);
        if (value.isString() && !value.toString().isEmpty())
            return value.toString();
    }
    const QJsonValue response = event.value(QStringLiteral("response"));
    if (response.isObject()) {
        try {
            return LLMText::trimmed(LLMResponsesResponse::fromJson(response.toObject()).outputText());
        } catch (const LLMDecodingError&) {
            // An undecodable response only means that no text was found; it does not fail the
            // stream.
            return std::nullopt;
        }
    }
    return std::nullopt;
}

} // namespace LLMReplyChecks
