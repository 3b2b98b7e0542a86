#pragma once

#include "platform/SerialQueue.h"

#include <QCoro/QCoroTask>
#include <QDateTime>
#include <QImage>

#include <chrono>
#include <condition_variable>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>

struct ScreenCaptureStreamFrame {
    QImage image;
    // When the frame was taken, read just after the grab.
    QDateTime capturedAt;
};

// A stream of frames grabbed every 1/R s on its own serial worker. The consumer reads
// them in order; when it falls behind only the newest 8 are kept. A failing grab (the
// window is gone) ends the frames as a stream error does. The consumer calls stop().
// Owned through a shared pointer: a pending frame() or stop() keeps the session alive.
class ScreenCaptureStreamSession : public std::enable_shared_from_this<ScreenCaptureStreamSession> {
public:
    using Grab = std::function<QImage()>;
    static constexpr std::size_t bufferedFrames = 8;

    ScreenCaptureStreamSession(Grab grab, int frameRate);
    // Ends the worker; does not log a stop (that is stop()'s duty).
    ~ScreenCaptureStreamSession();
    ScreenCaptureStreamSession(const ScreenCaptureStreamSession&) = delete;
    ScreenCaptureStreamSession& operator=(const ScreenCaptureStreamSession&) = delete;

    int frameRate() const { return m_frameRate; }

    // Starts grabbing. Called once.
    void start();
    // Ends the stream and its frames at once; completes when a grab in progress has
    // finished (within 5 s), and the first call then logs "screenCapture stream stopped".
    // Later calls complete at once and log nothing.
    QCoro::Task<> stop();
    // The same, blocking the calling thread until then; for a worker thread.
    void stopAndWait();

    // The next frame, waiting at most `timeout`; none when the frames have ended (see
    // hasEnded) or the time ran out. Blocks; for a worker thread.
    std::optional<ScreenCaptureStreamFrame> nextFrame(std::chrono::milliseconds timeout);
    // The same without blocking the calling thread.
    QCoro::Task<std::optional<ScreenCaptureStreamFrame>> frame(std::chrono::milliseconds timeout);
    // True once the frames have ended and every buffered frame was handed out.
    bool hasEnded() const;

private:
    void grabLoop();
    void finishFrames();
    // Ends the frames; true for the first stop.
    bool beginStop();
    // Waits, within the deadline, for the grab loop to end.
    void waitForLoopEnd();

    Grab m_grab;
    const int m_frameRate;
    mutable std::mutex m_mutex;
    std::condition_variable m_changed;
    std::deque<ScreenCaptureStreamFrame> m_frames;
    bool m_finished = false;
    bool m_stopped = false;
    bool m_loopEnded = false;
    bool m_started = false;
    SerialQueue m_queue{"com.kestrion.orvane.screen-capture-stream"};
};
