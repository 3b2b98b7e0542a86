#include "model/context/OverlayPlacementSuggestion.h"

QJsonObject OverlayPlacementSuggestion::toJson() const
{
    return JsonWriter::objectOf(*this);
}

void OverlayPlacementSuggestion::writeJson(JsonWriter& json) const
{
    json.set("x", x)
        .set("y", y)
        .set("width", width)
        .set("height", height)
        .set("preferredSide", preferredSide)
        .set("confidence", confidence)
        .set("reason", reason);
}

OverlayPlacementSuggestion OverlayPlacementSuggestion::fromJson(const QJsonObject& object, const Clock& clock)
{
    return readJson(JsonReader(object, clock));
}

OverlayPlacementSuggestion OverlayPlacementSuggestion::readJson(const JsonReader& json)
{
    return {
        .x = json.required<double>("x"),
        .y = json.required<double>("y"),
        .width = json.required<double>("width"),
        .height = json.required<double>("height"),
        .preferredSide = json.required<OverlayPreferredSide>("preferredSide"),
        .confidence = json.required<double>("confidence"),
        .reason = json.optional<QString>("reason"),
    };
}
