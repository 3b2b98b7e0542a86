#include "model/context/LocalOCRResult.h"

QJsonObject LocalOCRResult::toJson() const
{
    return JsonWriter::objectOf(*this);
}

void LocalOCRResult::writeJson(JsonWriter& json) const
{
    json.set("capturedAt", capturedAt)
        .set("recognitionLanguages", QList<QString>(recognitionLanguages))
        .set("blocks", blocks)
        .set("textPreview", textPreview)
        .set("averageConfidence", averageConfidence)
        .set("contentFingerprint", contentFingerprint)
        .set("sourceFrameID", sourceFrameID)
        .set("sourceScreenshotFingerprint", sourceScreenshotFingerprint)
        .set("sourceScreenshotCapturedAt", sourceScreenshotCapturedAt)
        .set("sourceROIFingerprint", sourceROIFingerprint)
        .set("cacheHit", cacheHit);
}

LocalOCRResult LocalOCRResult::fromJson(const QJsonObject& object, const Clock& clock)
{
    return readJson(JsonReader(object, clock));
}

LocalOCRResult LocalOCRResult::readJson(const JsonReader& json)
{
    LocalOCRResult result;
    result.capturedAt = json.required<QDateTime>("capturedAt");
    result.recognitionLanguages = json.required<QList<QString>>("recognitionLanguages");
    result.blocks = json.required<QList<LocalOCRBlock>>("blocks");
    result.textPreview = json.required<QString>("textPreview");
    result.averageConfidence = json.required<double>("averageConfidence");
    result.contentFingerprint = json.required<QString>("contentFingerprint");
    result.sourceFrameID = json.optional<QString>("sourceFrameID");
    result.sourceScreenshotFingerprint = json.optional<QString>("sourceScreenshotFingerprint");
    result.sourceScreenshotCapturedAt = json.optional<QDateTime>("sourceScreenshotCapturedAt");
    result.sourceROIFingerprint = json.optional<QString>("sourceROIFingerprint");
    result.cacheHit = json.optional<bool>("cacheHit");
    return result;
}
