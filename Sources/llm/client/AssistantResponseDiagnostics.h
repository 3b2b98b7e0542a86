#pragma once

#include <QJsonObject>
#include <QString>
#include <QStringList>

#include <optional>

// A summary of what one attempt of a model request got back: statuses, kinds and timings,
// never prompt or answer text.
struct AssistantResponseDiagnostics {
    std::optional<int> httpStatus;
    std::optional<QString> contentType;
    std::optional<QString> responseStatus;
    std::optional<QString> incompleteReason;
    QStringList outputTypes;
    QStringList contentTypes;
    QStringList eventTypes;
    std::optional<int> responseMs;
    std::optional<int> firstEventMs;
    std::optional<int> firstTokenMs;
    std::optional<int> totalMs;
    std::optional<int> outputCharacters;
    int invalidEventCount = 0;
    bool completedEvent = false;

    QJsonObject toJson() const;
    // Compact JSON with forward slashes escaped, as written into the diagnostics line.
    QString summary() const;
};

// The collector of one attempt: owns the summary and fills it from the reply.
class LLMResponseDiagnostics {
public:
    AssistantResponseDiagnostics snapshot;

    // The response head: HTTP status (absent for a non-HTTP reply) and Content-Type header.
    void received(std::optional<int> httpStatus, const QString& contentTypeHeader, int elapsedMs);
    // A reply object: a plain body or the "response" member of a stream event.
    void envelope(const QJsonObject& object);
};
