#pragma once

#include <QByteArray>
#include <QString>

#include <optional>

// The error body of a failed request: {"error": {"message": "..."}}, further members ignored.
struct LLMErrorResponse {
    struct LLMError {
        QString message;
    } error;

    // Throws LLMDecodingError for any other shape.
    static LLMErrorResponse decode(const QByteArray& body);
    // The message when the body has the accepted shape.
    static std::optional<QString> messageIn(const QByteArray& body);
};
