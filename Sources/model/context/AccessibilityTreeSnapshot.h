#pragma once

#include "model/context/AccessibilityTreeNode.h"
#include "model/context/LocalContentQuality.h"

#include <QDateTime>

// One bounded read of a window's accessibility tree.
struct AccessibilityTreeSnapshot {
    QDateTime capturedAt;
    qint64 rootApplicationPID = 0;
    std::optional<QString> rootBundleIdentifier;
    AccessibilityTreeNode root;
    qint64 nodeCount = 0;
    bool maximumDepthReached = false;
    bool truncated = false;
    QString contentFingerprint;
    std::optional<QString> textContent;
    std::optional<qint64> totalTextCharacters;
    std::optional<qint64> usefulTextCharacters;
    std::optional<qint64> chromeTextCharacters;
    std::optional<qint64> usefulNodeCount;
    std::optional<qint64> chromeNodeCount;
    std::optional<LocalContentQuality> contentQuality;

    QJsonObject toJson() const;
    void writeJson(JsonWriter& json) const;
    static AccessibilityTreeSnapshot fromJson(const QJsonObject& object, const Clock& clock);
    static AccessibilityTreeSnapshot readJson(const JsonReader& json);
    friend bool operator==(const AccessibilityTreeSnapshot&, const AccessibilityTreeSnapshot&) = default;
};
