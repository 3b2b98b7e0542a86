#pragma once

#include "model/json/JsonFieldCoder.h"

enum class LocalContentQualityStatus { rich, thin, metadataOnly, unavailable };

template <>
struct EnumTraits<LocalContentQualityStatus> {
    static constexpr const char* typeName = "LocalContentQualityStatus";
    static constexpr EnumName<LocalContentQualityStatus> names[] = {
        {LocalContentQualityStatus::rich, "rich"},
        {LocalContentQualityStatus::thin, "thin"},
        {LocalContentQualityStatus::metadataOnly, "metadataOnly"},
        {LocalContentQualityStatus::unavailable, "unavailable"},
    };
};

// How much readable content an accessibility snapshot holds.
struct LocalContentQuality {
    LocalContentQualityStatus status = LocalContentQualityStatus::unavailable;
    double score = 0;
    qint64 totalTextCharacters = 0;
    qint64 usefulTextCharacters = 0;
    qint64 chromeTextCharacters = 0;
    qint64 usefulNodeCount = 0;
    qint64 chromeNodeCount = 0;
    QString reason;

    // The accessibility text is not enough; text recognition should be tried.
    bool needsOCR() const { return status != LocalContentQualityStatus::rich; }

    QJsonObject toJson() const;
    void writeJson(JsonWriter& json) const;
    static LocalContentQuality fromJson(const QJsonObject& object, const Clock& clock);
    static LocalContentQuality readJson(const JsonReader& json);
    friend bool operator==(const LocalContentQuality&, const LocalContentQuality&) = default;
};
