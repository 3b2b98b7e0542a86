/*
 * Reads and writes a task as a JSON object. toJson and fromJson only wrap the writer and the
 * reader; the keys are named in writeJson and readJson and have to match there.
 */
#include "model/assistant/AssistantTask.h"

QJsonObject AssistantTask::toJson() const
{
    return JsonWriter::objectOf(*this);
}

void AssistantTask::writeJson(JsonWriter& json) const
{
    json.set("id", id)
        .set("title", title)
        .set("dueHint", dueHint)
        .set("originNoteID", originNoteID)
        .set("space", space)
        .set("isDone", isDone)
        .set("createdAt", createdAt);
}

AssistantTask AssistantTask::fromJson(const QJsonObject& object, const Clock& clock)
{
    return readJson(JsonReader(object, clock));
}

AssistantTask AssistantTask::readJson(const JsonReader& json)
{
    // The fallback is a function, so a task stored without an id gets a new random one, different
    // on each decode.
    AssistantTask task{.id = json.valueOr<QUuid>("id", &QUuid::createUuid)};
    task.title = json.value("title", QString());
    task.dueHint = json.optional<QString>("dueHint");
    task.originNoteID = json.optional<QUuid>("originNoteID");
    task.space = json.value("space", AssistantSpace::global);
    task.isDone = json.value("isDone", false);
    // Taken from the reader, so that the clock given to fromJson decides.
    task.createdAt = json.valueOr<QDateTime>("createdAt", [&] { return json.now(); });
    return task;
}
