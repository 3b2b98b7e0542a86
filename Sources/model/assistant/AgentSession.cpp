#include "model/assistant/AgentSession.h"

QJsonObject AgentStep::toJson() const
{
    return JsonWriter::objectOf(*this);
}

void AgentStep::writeJson(JsonWriter& json) const
{
    json.set("id", id)
        .set("index", index)
        .set("phase", phase)
        .set("thought", thought)
        .set("action", action)
        .set("observation", observation)
        .set("createdAt", createdAt);
}

AgentStep AgentStep::fromJson(const QJsonObject& object, const Clock& clock)
{
    return readJson(JsonReader(object, clock));
}

AgentStep AgentStep::readJson(const JsonReader& json)
{
    return {
        .id = json.required<QUuid>("id"),
        .index = json.required<qint64>("index"),
        .phase = json.required<AgentStepPhase>("phase"),
        .thought = json.required<QString>("thought"),
        .action = json.required<QString>("action"),
        .observation = json.required<QString>("observation"),
        .createdAt = json.required<QDateTime>("createdAt"),
    };
}

QJsonObject AgentSession::toJson() const
{
    return JsonWriter::objectOf(*this);
}

void AgentSession::writeJson(JsonWriter& json) const
{
    json.set("id", id)
        .set("needFrame", needFrame)
        .set("contextPackage", contextPackage)
        .set("steps", steps)
        .set("finalText", finalText)
        .set("status", status)
        .set("createdAt", createdAt)
        .set("completedAt", completedAt);
}

AgentSession AgentSession::fromJson(const QJsonObject& object, const Clock& clock)
{
    return readJson(JsonReader(object, clock));
}

AgentSession AgentSession::readJson(const JsonReader& json)
{
    return {
        .id = json.required<QUuid>("id"),
        .needFrame = json.required<TaskFrame>("needFrame"),
        .contextPackage = json.required<ContextPackage>("contextPackage"),
        .steps = json.required<QList<AgentStep>>("steps"),
        .finalText = json.optional<QString>("finalText"),
        .status = json.required<AgentSessionStatus>("status"),
        .createdAt = json.required<QDateTime>("createdAt"),
        .completedAt = json.optional<QDateTime>("completedAt"),
    };
}
