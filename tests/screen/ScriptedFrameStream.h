#pragma once

#include "platform/screen/ScreenCaptureFailure.h"
#include "platform/simulated/SimulatedClock.h"
#include "screen/KeyFrameBurst.h"

#include <gtest/gtest.h>

#include <atomic>
#include <functional>
#include <optional>

// A frame stream that serves scripted frames, setting the clock to each frame's time;
// after the last it ends, or (held open) lets each wait pass on the clock.
class ScriptedStream final : public ScreenFrameStream {
public:
    ScriptedStream(SimulatedClock& clock, QList<ScreenCaptureStreamFrame> frames, bool holdOpen)
        : m_clock(clock)
        , m_frames(std::move(frames))
        , m_holdOpen(holdOpen)
    {
    }
    std::optional<ScreenCaptureStreamFrame> next(std::chrono::milliseconds timeout) override
    {
        if (m_served < m_frames.size()) {
            if (onServe)
                onServe(m_served);
            m_clock.setNow(m_frames[m_served].capturedAt);
            return m_frames[m_served++];
        }
        if (!m_holdOpen) {
            m_ended = true;
            return std::nullopt;
        }
        m_clock.advance(timeout);
        ++waits;
        return std::nullopt;
    }
    bool hasEnded() const override { return m_ended; }
    void stop() override { stopped = true; }

    std::function<void(int)> onServe;
    std::atomic<bool> stopped = false;
    int waits = 0;

private:
    SimulatedClock& m_clock;
    QList<ScreenCaptureStreamFrame> m_frames;
    bool m_holdOpen;
    int m_served = 0;
    bool m_ended = false;
};

// Hands out the scripted stream; the burst asks for 12 frames a second.
class ScriptedSource final : public ScreenFrameSource {
public:
    std::shared_ptr<ScreenFrameStream> start(std::optional<qint64>, int frameRate) override
    {
        EXPECT_EQ(frameRate, 12);
        if (startFailure)
            throw ScreenCaptureFailure(*startFailure);
        return stream;
    }
    std::shared_ptr<ScriptedStream> stream;
    // The stream does not start: thrown as the X11 source does after its wait.
    std::optional<QString> startFailure;
};

