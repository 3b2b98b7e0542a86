#pragma once

#include "llm/client/LLMErrorResponse.h"
#include "llm/client/LLMResponsesRequest.h"

#include <QByteArray>
#include <QJsonObject>
#include <QList>
#include <QString>

#include <optional>

// The smaller record family of the screen-vision requests, sent to the same "responses"
// endpoint: no output limit, stream or tools, and a reply text that keeps every part.
using ResponsesInput = LLMResponsesInput;
using OpenAIErrorResponse = LLMErrorResponse;

struct ResponsesRequest {
    QString model;
    QList<ResponsesInput> input;
    std::optional<LLMResponsesReasoning> reasoning;

    QJsonObject toJson() const;
    QByteArray encoded() const;
};

struct ResponsesOutputContent {
    std::optional<QString> text;
};

struct ResponsesOutput {
    std::optional<QList<ResponsesOutputContent>> content;
};

struct ResponsesResponse {
    QList<ResponsesOutput> output;

    // Throws LLMDecodingError when "output" is missing or a value has the wrong kind.
    static ResponsesResponse decode(const QByteArray& body);
    // Every text of every part, in order, joined with "\n"; no item or part is filtered.
    QString outputText() const;
};
