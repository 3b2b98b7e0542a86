/*
 * Describes a continuing conversation as nested plain values: a session carries its kind, its
 * status and optional state for a chat or a people count, and the chat state may carry one waiting
 * tool call. The defaults fill in values made in code, while the readJson methods demand the
 * non-optional keys. Expiry is not tracked here: the caller passes the time to hasExpired.
 */
#pragma once

#include "model/json/JsonFieldCoder.h"
#include "model/assistant/ToolName.h"

#include <QDateTime>
#include <QList>
#include <QMap>
#include <QStringList>
#include <QUuid>

#include <optional>

enum class ConversationSessionKind { assistantChat, aggregateJoinedPeople };

template <>
struct EnumTraits<ConversationSessionKind> {
    static constexpr const char* typeName = "ConversationSessionKind";
    // These strings are the stored form, so renaming one cuts off sessions saved with the old
    // name. There is no `unknown` entry as in EnumTraits<AnswerTarget>, so an unrecognised kind
    // fails the session.
    static constexpr EnumName<ConversationSessionKind> names[] = {
        {ConversationSessionKind::assistantChat, "assistantChat"},
        {ConversationSessionKind::aggregateJoinedPeople, "aggregateJoinedPeople"},
    };
};

enum class ConversationSessionStatus { active, completed, abandoned };

template <>
struct EnumTraits<ConversationSessionStatus> {
    static constexpr const char* typeName = "ConversationSessionStatus";
    static constexpr EnumName<ConversationSessionStatus> names[] = {
        {ConversationSessionStatus::active, "active"},
        {ConversationSessionStatus::completed, "completed"},
        {ConversationSessionStatus::abandoned, "abandoned"},
    };
};

// A tool call that waits for the information still missing from the user.
struct PendingAssistantAction {
    static constexpr qint64 lifetimeSeconds = 1800;

    // The default is for actions made in code; readJson requires a tool name.
    ToolName toolName = ToolName::answerInChat;
    QMap<QString, QString> arguments;
    QStringList missingFields;
    // Declared before updatedAt and expiresAt because their defaults read it and members are
    // initialised in declaration order. Moved below them, it would be read before it had a value.
    QDateTime createdAt = QDateTime::currentDateTimeUtc();
    // Unless given, the creation time and 30 minutes after it.
    QDateTime updatedAt = createdAt;
    // Worked out once at construction: an action created at 10:00:00 expires at 10:30:00, and
    // hasExpired is already true at exactly 10:30:00. Changing createdAt or updatedAt afterwards
    // does not move it.
    QDateTime expiresAt = createdAt.addSecs(lifetimeSeconds);

    bool operator==(const PendingAssistantAction&) const = default;

    // Offered only while its expiry is later than the time of asking.
    bool hasExpired(const QDateTime& at) const { return expiresAt <= at; }

    QJsonObject toJson() const;
    void writeJson(JsonWriter& json) const;
    static PendingAssistantAction fromJson(const QJsonObject& object, const Clock& clock = Clock::system());
    static PendingAssistantAction readJson(const JsonReader& json);
};

struct AssistantChatSessionState {
    QList<QUuid> noteIDs;
    QStringList retainedScreenshotPaths;
    std::optional<QString> lastAssistantSummary;
    // At most one call waits per chat; assigning another replaces it.
    std::optional<PendingAssistantAction> pendingAction;

    bool operator==(const AssistantChatSessionState&) const = default;

    QJsonObject toJson() const;
    void writeJson(JsonWriter& json) const;
    static AssistantChatSessionState fromJson(const QJsonObject& object, const Clock& clock = Clock::system());
    static AssistantChatSessionState readJson(const JsonReader& json);
};

// A count of joined people that grows over several screenshots of a member list.
struct AggregateJoinedPeopleState {
    QStringList processedScreenshotPaths;
    QStringList confirmedNames;
    qint64 uncertainRecordCount = 0;
    std::optional<QString> lastAssistantSummary;

    bool operator==(const AggregateJoinedPeopleState&) const = default;

    QJsonObject toJson() const;
    void writeJson(JsonWriter& json) const;
    static AggregateJoinedPeopleState fromJson(const QJsonObject& object, const Clock& clock = Clock::system());
    static AggregateJoinedPeopleState readJson(const JsonReader& json);
};

// One continuing assistant conversation. Strict on decode: every non-optional key is
// required, even the ones with defaults here.
struct ConversationSession {
    QUuid id = QUuid::createUuid();
    ConversationSessionKind kind = ConversationSessionKind::assistantChat;
    ConversationSessionStatus status = ConversationSessionStatus::active;
    QString title;
    QString latestGoal;
    std::optional<QString> latestAppName;
    QStringList screenshotPaths;
    std::optional<AssistantChatSessionState> assistantChatState;
    std::optional<AggregateJoinedPeopleState> aggregateJoinedPeopleState;
    QDateTime createdAt = QDateTime::currentDateTimeUtc();
    // Starts equal to createdAt. Nothing in this struct moves it on, so code that changes a
    // session has to.
    QDateTime updatedAt = createdAt;

    bool operator==(const ConversationSession&) const = default;

    QJsonObject toJson() const;
    void writeJson(JsonWriter& json) const;
    static ConversationSession fromJson(const QJsonObject& object, const Clock& clock = Clock::system());
    static ConversationSession readJson(const JsonReader& json);
};
