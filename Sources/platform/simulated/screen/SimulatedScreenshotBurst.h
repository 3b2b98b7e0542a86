#pragma once

#include "platform/screen/ScreenshotBurst.h"

#include <QImage>
#include <QList>
#include <QMutex>

#include <chrono>

// A scripted burst: writes the scripted pictures as PNG frames into the seed's folder at
// a scripted pace (equal pictures give equal files), then stops, waits for a cancel, or
// fails.
class SimulatedScreenshotBurst final : public ScreenshotBurst {
public:
    struct Script {
        QList<QImage> frames;
        std::chrono::milliseconds interval{5};
        // After the frames, go on until cancelled (at most the request's duration).
        bool holdUntilCancelled = false;
        // Thrown as a ScreenCaptureFailure after the frames.
        std::optional<QString> failure;
        QString stopReason = QStringLiteral("max_frames_reached");
    };

    Response continueFrom(const QString& seedPath, const ScreenCaptureRequest& request,
                          const std::function<void(const QString& framePath)>& onFrame,
                          const std::atomic<bool>& cancelled) override;

    // Test face: the script of every following burst; the default writes no frame.
    void setScript(Script script);
    int started() const;
    int running() const;
    // The request of the last burst.
    std::optional<ScreenCaptureRequest> lastRequest() const;

private:
    mutable QMutex m_mutex;
    Script m_script;
    int m_started = 0;
    int m_running = 0;
    std::optional<ScreenCaptureRequest> m_lastRequest;
};
