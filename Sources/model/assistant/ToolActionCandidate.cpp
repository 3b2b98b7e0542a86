#include "model/assistant/ToolActionCandidate.h"

bool ToolActionCandidate::isStale(const QDateTime& now) const
{
    const bool open = status == ToolActionStatus::proposed || status == ToolActionStatus::awaitingConfirmation
        || status == ToolActionStatus::approved;
    return open && expiresAt && *expiresAt <= now;
}

QJsonObject ToolActionCandidate::toJson() const
{
    return JsonWriter::objectOf(*this);
}

void ToolActionCandidate::writeJson(JsonWriter& json) const
{
    json.set("id", id)
        .set("toolName", toolName)
        .set("rawUserText", rawUserText)
        .set("needFrame", needFrame)
        .set("reason", reason)
        .set("status", status)
        .set("createdAt", createdAt)
        .set("updatedAt", updatedAt)
        .set("expiresAt", expiresAt);
}

ToolActionCandidate ToolActionCandidate::fromJson(const QJsonObject& object, const Clock& clock)
{
    return readJson(JsonReader(object, clock));
}

ToolActionCandidate ToolActionCandidate::readJson(const JsonReader& json)
{
    ToolActionCandidate candidate;
    candidate.id = json.value("id", candidate.id);
    candidate.toolName = json.required<ToolName>("toolName");
    candidate.rawUserText = json.value("rawUserText", QString());
    candidate.needFrame = json.required<TaskFrame>("needFrame");
    candidate.reason = json.value("reason", QString());
    // Files of older versions wrote "pendingConfirmation"; any other unknown word is `proposed`.
    const auto status = json.optional<QString>("status");
    if (!status)
        candidate.status = ToolActionStatus::proposed;
    else if (*status == QLatin1String("pendingConfirmation"))
        candidate.status = ToolActionStatus::awaitingConfirmation;
    else
        candidate.status = fromString<ToolActionStatus>(*status).value_or(ToolActionStatus::proposed);
    candidate.createdAt = json.value("createdAt", json.now());
    candidate.updatedAt = json.value("updatedAt", candidate.createdAt);
    candidate.expiresAt = json.value("expiresAt", candidate.createdAt.addSecs(lifetimeSeconds));
    return candidate;
}
