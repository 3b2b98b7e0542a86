#pragma once

#include <QByteArray>
#include <QJsonObject>
#include <QString>

#include <optional>

// Checks of a model reply shared by every exchange.
namespace LLMReplyChecks {

// Throws LLMHTTPFailure for an HTTP status outside 200-299 (absent status: not HTTP, passes).
// `retryAfterHeader` is the raw "Retry-After" value, absent when the header is missing.
void validateResponse(std::optional<int> statusCode, const std::optional<QString>& retryAfterHeader, const QByteArray& body,
                      const QDateTime& now);
// The trimmed answer text of a whole Responses reply; throws LLMClientError or LLMDecodingError.
QString decodeOutput(const QByteArray& body);
// The message of a failed-stream event, if any.
std::optional<QString> streamErrorMessage(const QJsonObject& event);
// The full text of a done or completed event, if any.
std::optional<QString> completedOutputText(const QJsonObject& event);

} // namespace LLMReplyChecks
