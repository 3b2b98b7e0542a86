#pragma once

#include <QJsonObject>
#include <QList>
#include <QString>

#include <optional>
#include <variant>

// One part of a Responses input message: "input_text" with `text`, or "input_image"
// with `image_url` holding a data URL.
struct LLMResponsesContent {
    QString type;
    std::optional<QString> text;
    std::optional<QString> image_url;

    QJsonObject toJson() const;
    bool operator==(const LLMResponsesContent&) const = default;
};

struct LLMResponsesInput {
    QString role;
    QList<LLMResponsesContent> content;

    QJsonObject toJson() const;
    bool operator==(const LLMResponsesInput&) const = default;
};

struct LLMResponsesTool {
    QString type;

    QJsonObject toJson() const;
    bool operator==(const LLMResponsesTool&) const = default;
};

// A named tool (written as {"type": ...}) or the bare string "auto".
class LLMResponsesToolChoice {
public:
    static LLMResponsesToolChoice tool(QString type) { return LLMResponsesToolChoice(std::move(type)); }
    static LLMResponsesToolChoice automatic() { return LLMResponsesToolChoice(std::nullopt); }

    bool isAuto() const { return !m_toolType; }
    const std::optional<QString>& toolType() const { return m_toolType; }
    QJsonValue toJson() const;
    bool operator==(const LLMResponsesToolChoice&) const = default;

private:
    explicit LLMResponsesToolChoice(std::optional<QString> type) : m_toolType(std::move(type)) {}
    std::optional<QString> m_toolType;
};

struct LLMResponsesReasoning {
    QString effort;

    QJsonObject toJson() const;
    bool operator==(const LLMResponsesReasoning&) const = default;
};

// The body of POST "responses". Absent optional fields leave their keys out.
struct LLMResponsesRequest {
    QString model;
    QList<LLMResponsesInput> input;
    std::optional<int> maxOutputTokens;
    std::optional<bool> stream;
    std::optional<QList<LLMResponsesTool>> tools;
    std::optional<LLMResponsesToolChoice> toolChoice;
    std::optional<LLMResponsesReasoning> reasoning;

    QJsonObject toJson() const;
    // Compact JSON of the body.
    QByteArray encoded() const;

    // This request when it already has a reasoning option, else a copy carrying `reasoning`.
    LLMResponsesRequest withReasoningIfMissing(const std::optional<LLMResponsesReasoning>& reasoning) const;
    LLMResponsesRequest withStream(std::optional<bool> stream) const;

    bool operator==(const LLMResponsesRequest&) const = default;
};
