#pragma once

#include "platform/Clock.h"
#include "platform/screen/ScreenCaptureRequestRules.h"
#include "screen/CapturedScreenshot.h"
#include "screen/ScreenCaptureResponse.h"
#include "screen/ScreenCaptureStreamSession.h"

#include <atomic>
#include <chrono>
#include <functional>
#include <memory>
#include <optional>

// A running stream of screen frames.
class ScreenFrameStream {
public:
    virtual ~ScreenFrameStream() = default;
    // The next frame, waiting at most `timeout`; none when the time ran out or the stream ended.
    virtual std::optional<ScreenCaptureStreamFrame> next(std::chrono::milliseconds timeout) = 0;
    virtual bool hasEnded() const = 0;
    virtual void stop() = 0;
};

// Where frame streams come from.
class ScreenFrameSource {
public:
    virtual ~ScreenFrameSource() = default;
    // A started stream of the display that shows the application; throws the capture
    // error when it cannot start. Blocking.
    virtual std::shared_ptr<ScreenFrameStream> start(std::optional<qint64> processID, int frameRate) = 0;
};

// Keeps the key frames of a stream while the user scrolls: a frame that scrolled 40 % of
// its height from the last kept one (coverage), the frame before a jump of 42 % or more
// (bridge), or a changed picture 0.16 s after the last kept one (visual change); ends on
// the frame limit, the deadline, cancellation, or idleness when asked. Blocking: it runs
// on the caller's worker thread and calls the callbacks there.
class KeyFrameBurst {
public:
    using Persist = std::function<CapturedScreenshot(const QImage& image, const QString& folder, std::optional<QRectF> frame)>;

    struct Inputs {
        // Already normalised.
        ScreenCaptureRequest request;
        QDateTime startedAt;
        QList<CapturedScreenshot> initialScreenshots;
        QString folder;
        std::function<void(const QString& filePath)> onScreenshot;
        std::function<void(const CapturedScreenshot&)> onCapturedScreenshot;
    };

    KeyFrameBurst(std::shared_ptr<ScreenFrameSource> source, Persist persist, Clock& clock);

    // None when there is no frame source. A stream that cannot start leaves the initial
    // screenshots as the answer (throws only when there are none); throws when a key frame
    // cannot be saved.
    std::optional<ScreenCaptureResponse> run(const Inputs& inputs, const std::atomic<bool>& cancelled);

private:
    std::shared_ptr<ScreenFrameSource> m_source;
    Persist m_persist;
    Clock& m_clock;
};
