#pragma once

#include <QString>

#include <chrono>

// The system's command-line screenshot tool, taking the whole screen into a PNG file.
class ScreenshotTool {
public:
    struct Run {
        int exitStatus = -1;
        // Killed at the deadline.
        bool timedOut = false;
    };

    virtual ~ScreenshotTool() = default;
    // Runs the tool and waits for it at most `deadline`, then kills it. Throws
    // ScreenCaptureFailure when it cannot be started. Blocks the calling thread.
    virtual Run captureScreen(const QString& path, std::chrono::milliseconds deadline) = 0;
};
