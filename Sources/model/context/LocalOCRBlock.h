#pragma once

#include "model/json/JsonFieldCoder.h"

// One recognised piece of text. `normalizedBounds` is its box in fractions of the whole
// image, top-left origin, as "x=0.1000 y=0.2000 w=0.3000 h=0.0400".
struct LocalOCRBlock {
    QString id;
    QString text;
    double confidence = 0;
    QString normalizedBounds;

    QJsonObject toJson() const;
    void writeJson(JsonWriter& json) const;
    static LocalOCRBlock fromJson(const QJsonObject& object, const Clock& clock);
    static LocalOCRBlock readJson(const JsonReader& json);
    friend bool operator==(const LocalOCRBlock&, const LocalOCRBlock&) = default;
};
