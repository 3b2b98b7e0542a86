#pragma once

#include "model/json/JsonFieldCoder.h"

#include <optional>

// Where a card sits relative to its region.
enum class OverlayPreferredSide { automatic, top, bottom, left, right };

template <>
struct EnumTraits<OverlayPreferredSide> {
    static constexpr const char* typeName = "OverlayPreferredSide";
    static constexpr EnumName<OverlayPreferredSide> names[] = {
        {OverlayPreferredSide::automatic, "auto"},
        {OverlayPreferredSide::top, "top"},
        {OverlayPreferredSide::bottom, "bottom"},
        {OverlayPreferredSide::left, "left"},
        {OverlayPreferredSide::right, "right"},
    };
};

// A screen-vision model's box around the region the user cares about, as fractions of
// the screenshot with the origin at its top-left; any number is accepted.
struct OverlayPlacementSuggestion {
    double x = 0;
    double y = 0;
    double width = 0;
    double height = 0;
    OverlayPreferredSide preferredSide = OverlayPreferredSide::automatic;
    double confidence = 0;
    std::optional<QString> reason;

    bool operator==(const OverlayPlacementSuggestion&) const = default;

    QJsonObject toJson() const;
    void writeJson(JsonWriter& json) const;
    static OverlayPlacementSuggestion fromJson(const QJsonObject& object, const Clock& clock = Clock::system());
    static OverlayPlacementSuggestion readJson(const JsonReader& json);
};

// A screen-vision answer with its placement, when one was obtained.
struct VisionAnalysisOutcome {
    QString answerText;
    std::optional<OverlayPlacementSuggestion> overlayPlacement;

    bool operator==(const VisionAnalysisOutcome&) const = default;
};
