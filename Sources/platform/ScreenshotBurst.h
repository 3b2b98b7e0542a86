#pragma once

#include <QDateTime>
#include <QString>
#include <QStringList>

#include <atomic>
#include <functional>
#include <optional>

enum class ScreenCaptureMode { single, automatic };

// How a burst goes on after its seed.
struct ScreenCaptureRequest {
    ScreenCaptureMode mode = ScreenCaptureMode::single;
    std::optional<qint32> preferredProcessID;
    int maxFrames = 1;
    int interCaptureDelayMs = 120;
    int stableFrameThreshold = 3;
    int initialActivityWindowMs = 4000;
    int inactivityTimeoutMs = 1500;
    int maxDurationMs = 180000;
    bool stopOnInactivity = false;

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
