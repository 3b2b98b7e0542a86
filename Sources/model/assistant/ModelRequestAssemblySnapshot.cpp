/*
 * Converts the record of one model request, with its list of input fields, to and from JSON. The
 * snapshot carries the list under "fields", and the elements have the same four methods for their
 * own objects. Nothing is recomputed on reading, so a decoded snapshot shows what was stored, not
 * what current code would send.
 */
#include "model/assistant/ModelRequestAssemblySnapshot.h"

QJsonObject ModelRequestAssemblyField::toJson() const
{
    return JsonWriter::objectOf(*this);
}

void ModelRequestAssemblyField::writeJson(JsonWriter& json) const
{
    json.set("id", id)
        .set("name", name)
        .set("sentToModel", sentToModel)
        .set("summary", summary)
        .set("value", value);
}

ModelRequestAssemblyField ModelRequestAssemblyField::fromJson(const QJsonObject& object, const Clock& clock)
{
    return readJson(JsonReader(object, clock));
}

ModelRequestAssemblyField ModelRequestAssemblyField::readJson(const JsonReader& json)
{
    // sentToModel has to be present: falling back to the struct's false would report an input as
    // not sent when that is not known. The id is required too, so a decoded field is not given a
    // new one.
    return {
        .id = json.required<QUuid>("id"),
        .name = json.required<QString>("name"),
        .sentToModel = json.required<bool>("sentToModel"),
        .summary = json.required<QString>("summary"),
        .value = json.required<QString>("value"),
    };
}

QJsonObject ModelRequestAssemblySnapshot::toJson() const
{
    return JsonWriter::objectOf(*this);
}

void ModelRequestAssemblySnapshot::writeJson(JsonWriter& json) const
{
    json.set("capturedAt", capturedAt)
        .set("route", route)
        .set("model", model)
        .set("conversationSessionID", conversationSessionID)
        .set("currentImagePaths", currentImagePaths)
        .set("contextImagePaths", contextImagePaths)
        .set("effectiveImagePaths", effectiveImagePaths)
        .set("fields", fields)
        .set("systemPrompt", systemPrompt)
        .set("userPrompt", userPrompt);
}

ModelRequestAssemblySnapshot ModelRequestAssemblySnapshot::fromJson(const QJsonObject& object, const Clock& clock)
{
    return readJson(JsonReader(object, clock));
}

ModelRequestAssemblySnapshot ModelRequestAssemblySnapshot::readJson(const JsonReader& json)
{
    // The three image lists are read separately; effectiveImagePaths is not derived from the other
    // two, and a missing list is not taken as empty.
    return {
        .capturedAt = json.required<QDateTime>("capturedAt"),
        .route = json.required<QString>("route"),
        .model = json.required<QString>("model"),
        .conversationSessionID = json.optional<QUuid>("conversationSessionID"),
        .currentImagePaths = json.required<QStringList>("currentImagePaths"),
        .contextImagePaths = json.required<QStringList>("contextImagePaths"),
        .effectiveImagePaths = json.required<QStringList>("effectiveImagePaths"),
        .fields = json.required<QList<ModelRequestAssemblyField>>("fields"),
        .systemPrompt = json.required<QString>("systemPrompt"),
        .userPrompt = json.required<QString>("userPrompt"),
    };
}
