#include "screen/ScreenCaptureStreamSession.h"

#include "diagnostics/AppLogger.h"
#include "platform/BackgroundWork.h"
#include "screen/ScreenCaptureError.h"

ScreenCaptureStreamSession::ScreenCaptureStreamSession(Grab grab, int frameRate)
    : m_grab(std::move(grab))
    , m_frameRate(std::max(frameRate, 1))
{
}

ScreenCaptureStreamSession::~ScreenCaptureStreamSession()
{
    finishFrames();
    // m_queue's destructor then joins the worker once the loop has seen the finish.
}

void ScreenCaptureStreamSession::start()
{
    {
        std::lock_guard lock(m_mutex);
        if (m_started)
            return;
        m_started = true;
    }
    m_queue.async([this] { grabLoop(); });
}

void ScreenCaptureStreamSession::grabLoop()
{
    const auto interval = std::chrono::duration<double>(1.0 / m_frameRate);
    auto next = std::chrono::steady_clock::now();
    for (;;) {
        {
            std::lock_guard lock(m_mutex);
            if (m_finished)
                break;
        }
        QImage image;
        try {
            image = m_grab();
        } catch (...) {
            const QString message = ScreenCaptureError::describe(std::current_exception());
            ORVANE_LOG(QStringLiteral("screenCapture stream error message=") + message);
            finishFrames();
            break;
        }
        ScreenCaptureStreamFrame frame{image, QDateTime::currentDateTimeUtc()};
        std::unique_lock lock(m_mutex);
        if (m_finished)
            break;
        if (m_frames.size() == bufferedFrames)
            m_frames.pop_front();
        m_frames.push_back(std::move(frame));
        m_changed.notify_all();
        next += std::chrono::duration_cast<std::chrono::steady_clock::duration>(interval);
        const auto now = std::chrono::steady_clock::now();
        if (next < now)
            next = now; // a slow grab does not cause a burst of catch-up grabs
        m_changed.wait_until(lock, next, [this] { return m_finished; });
    }
    std::lock_guard lock(m_mutex);
    m_loopEnded = true;
    m_changed.notify_all();
}

void ScreenCaptureStreamSession::finishFrames()
{
    std::lock_guard lock(m_mutex);
    m_finished = true;
    m_changed.notify_all();
}

bool ScreenCaptureStreamSession::beginStop()
{
    std::lock_guard lock(m_mutex);
    if (m_stopped)
        return false;
    m_stopped = true;
    m_finished = true;
    m_changed.notify_all();
    return true;
}

void ScreenCaptureStreamSession::waitForLoopEnd()
{
    std::unique_lock lock(m_mutex);
    // A grab in progress is bounded by the grabber; the deadline guards a stuck one.
    if (m_started)
        m_changed.wait_for(lock, std::chrono::seconds(5), [this] { return m_loopEnded; });
}

QCoro::Task<> ScreenCaptureStreamSession::stop()
{
    if (!beginStop())
        co_return;
    // The wait runs on the pool; the caller's thread goes on while the last grab drains.
    // Named: GCC 12 destroys a closure temporary inside a co_await twice, which would
    // release the session one time too many.
    std::function<bool()> drain = [self = shared_from_this()] {
        self->waitForLoopEnd();
        return true;
    };
    co_await runInBackground<bool>(std::move(drain));
    ORVANE_LOG(QStringLiteral("screenCapture stream stopped"));
}

void ScreenCaptureStreamSession::stopAndWait()
{
    if (!beginStop())
        return;
    waitForLoopEnd();
    ORVANE_LOG(QStringLiteral("screenCapture stream stopped"));
}

std::optional<ScreenCaptureStreamFrame> ScreenCaptureStreamSession::nextFrame(std::chrono::milliseconds timeout)
{
    std::unique_lock lock(m_mutex);
    m_changed.wait_for(lock, timeout, [this] { return !m_frames.empty() || m_finished; });
    if (m_frames.empty())
        return std::nullopt;
    ScreenCaptureStreamFrame frame = std::move(m_frames.front());
    m_frames.pop_front();
    return frame;
}

QCoro::Task<std::optional<ScreenCaptureStreamFrame>> ScreenCaptureStreamSession::frame(std::chrono::milliseconds timeout)
{
    // The session stays alive while the pool waits on it, even if its owner lets it go.
    return runInBackground<std::optional<ScreenCaptureStreamFrame>>(
        [self = shared_from_this(), timeout] { return self->nextFrame(timeout); });
}

bool ScreenCaptureStreamSession::hasEnded() const
{
    std::lock_guard lock(m_mutex);
    return m_finished && m_frames.empty();
}
