#pragma once

#include <QImage>

#include <optional>

// How a frame differs from a reference: the vertical scroll between them and how much of
// the picture changed. Pure; any thread.
namespace FrameComparison {

// A translation between two images: signed, the content of the second image lies
// (x, y) pixels from where it is in the first (content scrolled up by 100 gives y = -100).
struct TranslationEstimate {
    double x = 0;
    double y = 0;
    // 0 to 1.
    float confidence = 0;
};

struct VisualDifference {
    // Mean grey difference of 64 x 36 thumbnails, 0 to 1.
    double score = 1;
    // Share of thumbnail pixels whose grey differs by 18 or more.
    double changedCoverage = 1;
};

// One registration of whole images of equal size by row and column profile
// cross-correlation; none when they differ in size or cannot be registered.
std::optional<TranslationEstimate> performTranslation(const QImage& from, const QImage& to);
// Five horizontal bands registered and settled by a vote around their median; the whole
// images decide when the bands do not agree.
std::optional<TranslationEstimate> estimateTranslation(const QImage& from, const QImage& to);
// The tops of the five bands of an image of this height, and the band height.
struct Bands {
    int height = 0;
    QList<int> tops;
};
Bands bands(int imageHeight);
VisualDifference visualDifferenceMetrics(const QImage& a, const QImage& b);

} // namespace FrameComparison
