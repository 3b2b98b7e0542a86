/*
 * Converts conversation sessions and the states nested in them to and from JSON. Writing starts at
 * toJson, which passes the record to JsonWriter; reading starts at fromJson, which wraps the
 * object in a JsonReader for readJson. A session may hold a chat state, which may hold a pending
 * action, and it may hold a people count. The key strings in a writeJson and its readJson form a
 * pair and have to change together, or stored sessions stop decoding.
 */
#include "model/assistant/ConversationSession.h"

QJsonObject PendingAssistantAction::toJson() const
{
    return JsonWriter::objectOf(*this);
}

void PendingAssistantAction::writeJson(JsonWriter& json) const
{
    // The times are stored as they are, so the deadline stays fixed across a save and a load.
    json.set("toolName", toolName)
        .set("arguments", arguments)
        .set("missingFields", missingFields)
        .set("createdAt", createdAt)
        .set("updatedAt", updatedAt)
        .set("expiresAt", expiresAt);
}

PendingAssistantAction PendingAssistantAction::fromJson(const QJsonObject& object, const Clock& clock)
{
    return readJson(JsonReader(object, clock));
}

PendingAssistantAction PendingAssistantAction::readJson(const JsonReader& json)
{
    // Designated initialisers have to follow the order in which the struct declares its members,
    // so a new field goes at the same place in both. All fields are given, so none of the struct's
    // defaults apply: an action stored without expiresAt fails to decode rather than getting
    // createdAt plus 1800 seconds.
    return {
        .toolName = json.required<ToolName>("toolName"),
        .arguments = json.required<QMap<QString, QString>>("arguments"),
        .missingFields = json.required<QStringList>("missingFields"),
        .createdAt = json.required<QDateTime>("createdAt"),
        .updatedAt = json.required<QDateTime>("updatedAt"),
        .expiresAt = json.required<QDateTime>("expiresAt"),
    };
}

QJsonObject AssistantChatSessionState::toJson() const
{
    return JsonWriter::objectOf(*this);
}

void AssistantChatSessionState::writeJson(JsonWriter& json) const
{
    json.set("noteIDs", noteIDs)
        .set("retainedScreenshotPaths", retainedScreenshotPaths)
        .set("lastAssistantSummary", lastAssistantSummary)
        .set("pendingAction", pendingAction);
}

AssistantChatSessionState AssistantChatSessionState::fromJson(const QJsonObject& object, const Clock& clock)
{
    return readJson(JsonReader(object, clock));
}

AssistantChatSessionState AssistantChatSessionState::readJson(const JsonReader& json)
{
    // The two lists are required, so a missing key is not taken as an empty list. A chat with no
    // waiting tool call decodes with an empty pendingAction.
    return {
        .noteIDs = json.required<QList<QUuid>>("noteIDs"),
        .retainedScreenshotPaths = json.required<QStringList>("retainedScreenshotPaths"),
        .lastAssistantSummary = json.optional<QString>("lastAssistantSummary"),
        .pendingAction = json.optional<PendingAssistantAction>("pendingAction"),
    };
}

QJsonObject AggregateJoinedPeopleState::toJson() const
{
    return JsonWriter::objectOf(*this);
}

void AggregateJoinedPeopleState::writeJson(JsonWriter& json) const
{
    json.set("processedScreenshotPaths", processedScreenshotPaths)
        .set("confirmedNames", confirmedNames)
        .set("uncertainRecordCount", uncertainRecordCount)
        .set("lastAssistantSummary", lastAssistantSummary);
}

AggregateJoinedPeopleState AggregateJoinedPeopleState::fromJson(const QJsonObject& object, const Clock& clock)
{
    return readJson(JsonReader(object, clock));
}

AggregateJoinedPeopleState AggregateJoinedPeopleState::readJson(const JsonReader& json)
{
    // The count is required too; a missing one is not read as 0, though that is the struct's
    // default.
    return {
        .processedScreenshotPaths = json.required<QStringList>("processedScreenshotPaths"),
        .confirmedNames = json.required<QStringList>("confirmedNames"),
        .uncertainRecordCount = json.required<qint64>("uncertainRecordCount"),
        .lastAssistantSummary = json.optional<QString>("lastAssistantSummary"),
    };
}

QJsonObject ConversationSession::toJson() const
{
    return JsonWriter::objectOf(*this);
}

void ConversationSession::writeJson(JsonWriter& json) const
{
    json.set("id", id)
        .set("kind", kind)
        .set("status", status)
        .set("title", title)
        .set("latestGoal", latestGoal)
        .set("latestAppName", latestAppName)
        .set("screenshotPaths", screenshotPaths)
        .set("assistantChatState", assistantChatState)
        .set("aggregateJoinedPeopleState", aggregateJoinedPeopleState)
        .set("createdAt", createdAt)
        .set("updatedAt", updatedAt);
}

ConversationSession ConversationSession::fromJson(const QJsonObject& object, const Clock& clock)
{
    return readJson(JsonReader(object, clock));
}

ConversationSession ConversationSession::readJson(const JsonReader& json)
{
    // The kind is read independently of the two states: nothing here ties assistantChat to
    // assistantChatState, so code that uses a state has to test the optional and not rely on the
    // kind. The id is required, so a session is not given a new one that a note's
    // conversationSessionID would no longer match.
    return {
        .id = json.required<QUuid>("id"),
        .kind = json.required<ConversationSessionKind>("kind"),
        .status = json.required<ConversationSessionStatus>("status"),
        .title = json.required<QString>("title"),
        .latestGoal = json.required<QString>("latestGoal"),
        .latestAppName = json.optional<QString>("latestAppName"),
        .screenshotPaths = json.required<QStringList>("screenshotPaths"),
        .assistantChatState = json.optional<AssistantChatSessionState>("assistantChatState"),
        .aggregateJoinedPeopleState = json.optional<AggregateJoinedPeopleState>("aggregateJoinedPeopleState"),
        .createdAt = json.required<QDateTime>("createdAt"),
        .updatedAt = json.required<QDateTime>("updatedAt"),
    };
}
