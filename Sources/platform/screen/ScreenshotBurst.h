#pragma once

#include <QDateTime>
#include <QString>
#include <QStringList>

#include <atomic>
#include <functional>
#include <optional>

enum class ScreenCaptureMode { single, automatic };

// How a burst goes on after its seed. The defaults are the screen-capture tool's: up to
// 8 frames in 8 s that stop when the user does not scroll; the store passes its own values.
struct ScreenCaptureRequest {
    ScreenCaptureMode mode = ScreenCaptureMode::automatic;
    std::optional<qint32> preferredProcessID;
    int maxFrames = 8;
    int interCaptureDelayMs = 220;
    int stableFrameThreshold = 2;
    int initialActivityWindowMs = 2500;
    int inactivityTimeoutMs = 1200;
    int maxDurationMs = 8000;
    bool stopOnInactivity = true;

    static constexpr int frameLimit = 60;
    static constexpr int durationLimitMs = 180000;
};

// Keeps capturing the screen after a seed screenshot while the user scrolls, saving each
// kept key frame as a PNG next to the seed.
class ScreenshotBurst {
public:
    struct Response {
        ScreenCaptureMode mode = ScreenCaptureMode::single;
        // The seed first, then the kept frames, as file paths.
        QStringList screenshots;
        QString stopReason;
        QDateTime startedAt;
        QDateTime completedAt;
    };

    virtual ~ScreenshotBurst() = default;

    // Blocks the calling thread until a stop rule ends the burst. `onFrame` is called on
    // this thread for each kept frame. Once `cancelled` is set it returns within one frame
    // interval with the frames kept so far and "recording_completed". Throws
    // ScreenCaptureFailure when the screen cannot be captured.
    virtual Response continueFrom(const QString& seedPath, const ScreenCaptureRequest& request,
                                  const std::function<void(const QString& framePath)>& onFrame,
                                  const std::atomic<bool>& cancelled) = 0;
};
