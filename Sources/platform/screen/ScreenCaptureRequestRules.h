/*
 * Converts capture modes to text and back, and forces a request's numbers into fixed limits so
 * that later code can rely on them.
 */
#pragma once

#include "platform/screen/ScreenshotBurst.h"

#include <algorithm>

// Raw values "single" and "auto".
inline QString toString(ScreenCaptureMode mode)
{
    return mode == ScreenCaptureMode::single ? QStringLiteral("single") : QStringLiteral("auto");
}

inline std::optional<ScreenCaptureMode> screenCaptureModeFromString(const QString& raw)
{
    if (raw == QLatin1String("single"))
        return ScreenCaptureMode::single;
    if (raw == QLatin1String("auto"))
        return ScreenCaptureMode::automatic;
    // The match is exact and case-sensitive: "Auto" or an empty string gives none, not a default
    // mode.
    return std::nullopt;
}

namespace ScreenCaptureRequestRules {

// Every number brought into its range; the rest copied.
inline ScreenCaptureRequest normalized(const ScreenCaptureRequest& request)
{
    ScreenCaptureRequest copy = request;
    // For example, 0 frames becomes 1 and 100 becomes 60.
    copy.maxFrames = std::clamp(request.maxFrames, 1, ScreenCaptureRequest::frameLimit);
    copy.interCaptureDelayMs = std::clamp(request.interCaptureDelayMs, 120, 1500);
    copy.stableFrameThreshold = std::clamp(request.stableFrameThreshold, 1, 4);
    copy.initialActivityWindowMs = std::clamp(request.initialActivityWindowMs, 300, 6000);
    copy.inactivityTimeoutMs = std::clamp(request.inactivityTimeoutMs, 500, 4000);
    // Each field is clamped on its own: an activity window of 6000 ms may stay longer than a total
    // duration of 1500 ms.
    copy.maxDurationMs = std::clamp(request.maxDurationMs, 1500, ScreenCaptureRequest::durationLimitMs);
    return copy;
}

} // namespace ScreenCaptureRequestRules
