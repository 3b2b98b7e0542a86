#include "model/context/LocalContentQuality.h"

QJsonObject LocalContentQuality::toJson() const
{
    return JsonWriter::objectOf(*this);
}

void LocalContentQuality::writeJson(JsonWriter& json) const
{
    json.set("status", status)
        .set("score", score)
        .set("totalTextCharacters", totalTextCharacters)
        .set("usefulTextCharacters", usefulTextCharacters)
        .set("chromeTextCharacters", chromeTextCharacters)
        .set("usefulNodeCount", usefulNodeCount)
        .set("chromeNodeCount", chromeNodeCount)
        .set("reason", reason);
}

LocalContentQuality LocalContentQuality::fromJson(const QJsonObject& object, const Clock& clock)
{
    return readJson(JsonReader(object, clock));
}

LocalContentQuality LocalContentQuality::readJson(const JsonReader& json)
{
    LocalContentQuality quality;
    quality.status = json.required<LocalContentQualityStatus>("status");
    quality.score = json.required<double>("score");
    quality.totalTextCharacters = json.required<qint64>("totalTextCharacters");
    quality.usefulTextCharacters = json.required<qint64>("usefulTextCharacters");
    quality.chromeTextCharacters = json.required<qint64>("chromeTextCharacters");
    quality.usefulNodeCount = json.required<qint64>("usefulNodeCount");
    quality.chromeNodeCount = json.required<qint64>("chromeNodeCount");
    quality.reason = json.required<QString>("reason");
    return quality;
}
