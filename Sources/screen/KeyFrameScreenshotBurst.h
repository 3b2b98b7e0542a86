#pragma once

#include "platform/PlatformServices.h"
#include "platform/screen/ScreenshotBurst.h"
#include "screen/KeyFrameBurst.h"

class ScreenCaptureService;

// Frame streams of the screen capture service, started on the main thread for a worker
// that waits (never call it on the main thread).
class ServiceFrameSource final : public ScreenFrameSource {
public:
    explicit ServiceFrameSource(std::shared_ptr<ScreenCaptureService> service);
    std::shared_ptr<ScreenFrameStream> start(std::optional<qint64> processID, int frameRate) override;

private:
    std::shared_ptr<ScreenCaptureService> m_service;
};

// The store's burst after a seed screenshot: the key-frame burst over the service's frame
// stream, saving key frames next to the seed.
class KeyFrameScreenshotBurst final : public ScreenshotBurst {
public:
    // `services` without this burst in it; its screen capture is used for streams and files.
    explicit KeyFrameScreenshotBurst(const PlatformServices& services);
    Response continueFrom(const QString& seedPath, const ScreenCaptureRequest& request,
                          const std::function<void(const QString& framePath)>& onFrame,
                          const std::atomic<bool>& cancelled) override;

private:
    std::shared_ptr<ScreenCaptureService> m_service;
    Clock& m_clock;
};
