#pragma once

#include <QByteArray>
#include <QJsonObject>
#include <QList>
#include <QString>

#include <optional>

struct LLMResponsesAnnotation {
    std::optional<QString> type;
    std::optional<QString> url;
    std::optional<QString> title;
};

struct LLMResponsesOutputContent {
    std::optional<QString> type;
    std::optional<QString> text;
    std::optional<QList<LLMResponsesAnnotation>> annotations;
};

struct LLMResponsesOutput {
    std::optional<QString> type;
    std::optional<QList<LLMResponsesOutputContent>> content;
};

// A whole Responses reply, or the "response" member of a completion event.
struct LLMResponsesResponse {
    QList<LLMResponsesOutput> output;

    // Throws LLMDecodingError when "output" is missing or a value has the wrong kind.
    static LLMResponsesResponse fromJson(const QJsonObject& object);
    static LLMResponsesResponse decode(const QByteArray& body);

    // Texts of the "output_text" parts of message items, joined with "\n".
    QString outputText() const;
};
