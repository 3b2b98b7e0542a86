#pragma once

#include "model/context/LocalOCRBlock.h"

#include <QDateTime>
#include <QStringList>

// One text-recognition result. The recogniser leaves the source fields absent; the
// recognition gate stamps them with the screenshot the result belongs to.
struct LocalOCRResult {
    QDateTime capturedAt;
    QStringList recognitionLanguages;
    // In reading order.
    QList<LocalOCRBlock> blocks;
    QString textPreview;
    double averageConfidence = 0;
    QString contentFingerprint;
    std::optional<QString> sourceFrameID;
    std::optional<QString> sourceScreenshotFingerprint;
    std::optional<QDateTime> sourceScreenshotCapturedAt;
    std::optional<QString> sourceROIFingerprint;
    std::optional<bool> cacheHit;

    qint64 lineCount() const { return blocks.size(); }

    QJsonObject toJson() const;
    void writeJson(JsonWriter& json) const;
    static LocalOCRResult fromJson(const QJsonObject& object, const Clock& clock);
    static LocalOCRResult readJson(const JsonReader& json);
    friend bool operator==(const LocalOCRResult&, const LocalOCRResult&) = default;
};
