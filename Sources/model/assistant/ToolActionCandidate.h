#pragma once

#include "model/assistant/TaskFrame.h"
#include "model/assistant/ToolName.h"

#include <QDateTime>

#include <optional>

enum class ToolActionStatus {
    proposed,
    awaitingConfirmation,
    approved,
    denied,
    executing,
    succeeded,
    failed,
    cancelled,
    expired,
};

template <>
struct EnumTraits<ToolActionStatus> {
    static constexpr const char* typeName = "ToolActionStatus";
    static constexpr EnumName<ToolActionStatus> names[] = {
        {ToolActionStatus::proposed, "proposed"},
        {ToolActionStatus::awaitingConfirmation, "awaitingConfirmation"},
        {ToolActionStatus::approved, "approved"},
        {ToolActionStatus::denied, "denied"},
        {ToolActionStatus::executing, "executing"},
        {ToolActionStatus::succeeded, "succeeded"},
        {ToolActionStatus::failed, "failed"},
        {ToolActionStatus::cancelled, "cancelled"},
        {ToolActionStatus::expired, "expired"},
    };
};

// A tool action the assistant proposed but did not carry out at once. Decodes
// tolerantly; only `toolName` and `needFrame` are required. Made in code, it starts out
// awaiting confirmation.
struct ToolActionCandidate {
    static constexpr qint64 lifetimeSeconds = 86400;

    QUuid id = QUuid::createUuid();
    ToolName toolName = ToolName::answerInChat;
    QString rawUserText;
    TaskFrame needFrame;
    QString reason;
    ToolActionStatus status = ToolActionStatus::awaitingConfirmation;
    QDateTime createdAt = QDateTime::currentDateTimeUtc();
    // Unless given, the creation time and 24 hours after it (also on decode).
    QDateTime updatedAt = createdAt;
    // A candidate without an expiry never goes stale.
    std::optional<QDateTime> expiresAt = createdAt.addSecs(lifetimeSeconds);

    bool operator==(const ToolActionCandidate&) const = default;

    // Still waiting for a decision and past its expiry.
    bool isStale(const QDateTime& now) const;

    QJsonObject toJson() const;
    void writeJson(JsonWriter& json) const;
    static ToolActionCandidate fromJson(const QJsonObject& object, const Clock& clock = Clock::system());
    static ToolActionCandidate readJson(const JsonReader& json);
};
