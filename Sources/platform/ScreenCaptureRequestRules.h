#pragma once

#include "platform/ScreenshotBurst.h"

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
    return std::nullopt;
}

namespace ScreenCaptureRequestRules {

// The screen-capture tool's defaults: a burst of up to 8 frames in 8 s that stops when
// the user does not scroll.
inline ScreenCaptureRequest toolDefaults()
{
    ScreenCaptureRequest request;
    request.mode = ScreenCaptureMode::automatic;
    request.maxFrames = 8;
    request.interCaptureDelayMs = 220;
    request.stableFrameThreshold = 2;
    request.initialActivityWindowMs = 2500;
    request.inactivityTimeoutMs = 1200;
    request.maxDurationMs = 8000;
    request.stopOnInactivity = true;
    return request;
}

// Every number brought into its range; the rest copied.
inline ScreenCaptureRequest normalized(const ScreenCaptureRequest& request)
{
    ScreenCaptureRequest copy = request;
    copy.maxFrames = std::clamp(request.maxFrames, 1, ScreenCaptureRequest::frameLimit);
    copy.interCaptureDelayMs = std::clamp(request.interCaptureDelayMs, 120, 1500);
    copy.stableFrameThreshold = std::clamp(request.stableFrameThreshold, 1, 4);
    copy.initialActivityWindowMs = std::clamp(request.initialActivityWindowMs, 300, 6000);
    copy.inactivityTimeoutMs = std::clamp(request.inactivityTimeoutMs, 500, 4000);
    copy.maxDurationMs = std::clamp(request.maxDurationMs, 1500, ScreenCaptureRequest::durationLimitMs);
    return copy;
}

} // namespace ScreenCaptureRequestRules
