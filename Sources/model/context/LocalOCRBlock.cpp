#include "model/context/LocalOCRBlock.h"

QJsonObject LocalOCRBlock::toJson() const
{
    return JsonWriter::objectOf(*this);
}

void LocalOCRBlock::writeJson(JsonWriter& json) const
{
    json.set("id", id)
        .set("text", text)
        .set("confidence", confidence)
        .set("normalizedBounds", normalizedBounds);
}

LocalOCRBlock LocalOCRBlock::fromJson(const QJsonObject& object, const Clock& clock)
{
    return readJson(JsonReader(object, clock));
}

LocalOCRBlock LocalOCRBlock::readJson(const JsonReader& json)
{
    LocalOCRBlock block;
    block.id = json.required<QString>("id");
    block.text = json.required<QString>("text");
    block.confidence = json.required<double>("confidence");
    block.normalizedBounds = json.required<QString>("normalizedBounds");
    return block;
}
