#pragma once

#include "platform/screen/ScreenshotBurst.h"

// The burst of this platform until a scrolling capture exists: the seed alone.
class SeedOnlyScreenshotBurst final : public ScreenshotBurst {
public:
    Response continueFrom(const QString& seedPath, const ScreenCaptureRequest& request,
                          const std::function<void(const QString& framePath)>& onFrame,
                          const std::atomic<bool>& cancelled) override;
};
