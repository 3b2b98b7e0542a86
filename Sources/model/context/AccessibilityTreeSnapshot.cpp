#include "model/context/AccessibilityTreeSnapshot.h"

QJsonObject AccessibilityTreeSnapshot::toJson() const
{
    return JsonWriter::objectOf(*this);
}

void AccessibilityTreeSnapshot::writeJson(JsonWriter& json) const
{
    json.set("capturedAt", capturedAt)
        .set("rootApplicationPID", rootApplicationPID)
        .set("rootBundleIdentifier", rootBundleIdentifier)
        .set("root", root)
        .set("nodeCount", nodeCount)
        .set("maximumDepthReached", maximumDepthReached)
        .set("truncated", truncated)
        .set("contentFingerprint", contentFingerprint)
        .set("textContent", textContent)
        .set("totalTextCharacters", totalTextCharacters)
        .set("usefulTextCharacters", usefulTextCharacters)
        .set("chromeTextCharacters", chromeTextCharacters)
        .set("usefulNodeCount", usefulNodeCount)
        .set("chromeNodeCount", chromeNodeCount)
        .set("contentQuality", contentQuality);
}

AccessibilityTreeSnapshot AccessibilityTreeSnapshot::fromJson(const QJsonObject& object, const Clock& clock)
{
    return readJson(JsonReader(object, clock));
}

AccessibilityTreeSnapshot AccessibilityTreeSnapshot::readJson(const JsonReader& json)
{
    AccessibilityTreeSnapshot snapshot;
    snapshot.capturedAt = json.required<QDateTime>("capturedAt");
    snapshot.rootApplicationPID = json.required<qint64>("rootApplicationPID");
    snapshot.rootBundleIdentifier = json.optional<QString>("rootBundleIdentifier");
    snapshot.root = json.required<AccessibilityTreeNode>("root");
    snapshot.nodeCount = json.required<qint64>("nodeCount");
    snapshot.maximumDepthReached = json.required<bool>("maximumDepthReached");
    snapshot.truncated = json.required<bool>("truncated");
    snapshot.contentFingerprint = json.required<QString>("contentFingerprint");
    snapshot.textContent = json.optional<QString>("textContent");
    snapshot.totalTextCharacters = json.optional<qint64>("totalTextCharacters");
    snapshot.usefulTextCharacters = json.optional<qint64>("usefulTextCharacters");
    snapshot.chromeTextCharacters = json.optional<qint64>("chromeTextCharacters");
    snapshot.usefulNodeCount = json.optional<qint64>("usefulNodeCount");
    snapshot.chromeNodeCount = json.optional<qint64>("chromeNodeCount");
    snapshot.contentQuality = json.optional<LocalContentQuality>("contentQuality");
    return snapshot;
}
