/*
 * Picks a window by elimination: frames narrow the candidates first, and the title decides between
 * those left.
 */
#include "llm/sentcontext/VoiceInputWindowSelection.h"

#include <cmath>

namespace {

bool near(double a, double b)
{
    // The bound is inclusive: 100 and 102 match, 100 and 102.5 do not.
    return std::abs(a - b) <= 2.0;
}

bool sameFrame(const QRectF& a, const QRectF& b)
{
    // Minimum corner and size, whatever the sign of a width or height.
    const QRectF x = a.normalized();
    const QRectF y = b.normalized();
    return near(x.left(), y.left()) && near(x.top(), y.top()) && near(x.width(), y.width())
        && near(x.height(), y.height());
}

} // namespace

std::optional<int> VoiceInputWindowSelection::number(const QList<VoiceInputWindowCandidate>& candidates,
                                                     const std::optional<QString>& focusedTitle,
                                                     const std::optional<QRectF>& focusedFrame, bool hasFocusedWindow)
{
    if (!hasFocusedWindow) {
        if (candidates.size() == 1)
            return candidates.first().number;
        return std::nullopt;
    }
    QList<VoiceInputWindowCandidate> staying;
    // With no focused frame every candidate stays; with one, a candidate lacking a frame drops
    // out.
    for (const auto& candidate : candidates)
        if (!focusedFrame || (candidate.frame && sameFrame(*candidate.frame, *focusedFrame)))
            staying.append(candidate);
    if (staying.size() == 1)
        return staying.first().number;
    if (focusedTitle && !focusedTitle->isEmpty()) {
        // Counts matches instead of stopping at the first, so two staying windows with the same
        // title give no answer rather than an arbitrary one.
        std::optional<int> match;
        int matches = 0;
        for (const auto& candidate : staying)
            if (candidate.title && *candidate.title == *focusedTitle) {
                match = candidate.number;
                ++matches;
            }
        if (matches == 1)
            return match;
    }
    return std::nullopt;
}
