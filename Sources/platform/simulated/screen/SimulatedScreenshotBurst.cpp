/*
 * Acts out a burst on the calling thread: it writes the scripted pictures as PNG files beside the
 * seed, reports each path, and ends with a stop reason or a thrown failure. The script is copied
 * at the start and the mutex is held only briefly, so other threads can read the counters or set
 * the next script during a run. Cancelling is noticed only inside the pauses.
 */
#include "platform/simulated/screen/SimulatedScreenshotBurst.h"

#include "platform/PrivateFiles.h"
#include "platform/screen/ScreenCaptureFailure.h"

#include <QBuffer>
#include <QDeadlineTimer>
#include <QFileInfo>
#include <QThread>
#include <QUuid>

namespace {

// Sleeps `interval` in short steps; false once cancelled.
bool pause(std::chrono::milliseconds interval, const std::atomic<bool>& cancelled)
{
    QDeadlineTimer deadline(interval);
    while (!deadline.hasExpired()) {
        if (cancelled.load())
            return false;
        QThread::msleep(1);
    }
    // Checked once more to catch a cancel during the last step, and because a zero interval may
    // skip the loop altogether.
    return !cancelled.load();
}

} // namespace

ScreenshotBurst::Response SimulatedScreenshotBurst::continueFrom(const QString& seedPath,
                                                                 const ScreenCaptureRequest& request,
                                                                 const std::function<void(const QString&)>& onFrame,
                                                                 const std::atomic<bool>& cancelled)
{
    Script script;
    {
        QMutexLocker lock(&m_mutex);
        // A script set while this run goes on applies to the next one.
        script = m_script;
        ++m_started;
        ++m_running;
        m_lastRequest = request;
    }
    // Lowers the running count on every way out, thrown failures included. It is created after the
    // block above has released the mutex, which its destructor takes again.
    struct Running {
        SimulatedScreenshotBurst* burst;
        ~Running()
        {
            QMutexLocker lock(&burst->m_mutex);
            --burst->m_running;
        }
    } running{this};

    Response response;
    response.mode = request.mode;
    response.startedAt = QDateTime::currentDateTimeUtc();
    // The seed counts as the first frame, so the list is never empty.
    response.screenshots = {seedPath};
    const auto finish = [&](const QString& reason) {
        response.stopReason = reason;
        response.completedAt = QDateTime::currentDateTimeUtc();
        return response;
    };
    // Ends before the script is looked at, so neither its frames nor its failure play a part.
    if (request.mode == ScreenCaptureMode::single || request.maxFrames <= 1)
        return finish(QStringLiteral("single_frame"));

    const QString folder = QFileInfo(seedPath).absolutePath();
    for (const QImage& picture : std::as_const(script.frames)) {
        // The pause comes before each frame, the first included. On cancel, the frames written so
        // far stay on disk and in the response.
        if (!pause(script.interval, cancelled))
            return finish(QStringLiteral("recording_completed"));
        QByteArray bytes;
        QBuffer buffer(&bytes);
        buffer.open(QIODevice::WriteOnly);
        picture.save(&buffer, "PNG");
        // A random part of eight characters keeps frames of repeated bursts in the same folder
        // apart.
        const QString path = folder + QStringLiteral("/burst-")
                             + QUuid::createUuid().toString(QUuid::WithoutBraces).left(8) + QStringLiteral(".png");
        if (!PrivateFiles::writeAtomically(path, bytes))
            throw ScreenCaptureFailure(QStringLiteral("cannot write frame ") + path);
        // Added and reported only once the file is written, so onFrame never gets the path of a
        // failed write.
        response.screenshots.append(path);
        if (onFrame)
            onFrame(path);
    }
    // Thrown after all the frames, so onFrame has heard of each of them although no response is
    // returned.
    if (script.failure)
        throw ScreenCaptureFailure(*script.failure);
    if (script.holdUntilCancelled) {
        // The shorter of the request's duration and the general limit. It runs from here, so time
        // spent on the frames is not deducted.
        const int limit = std::min(request.maxDurationMs, ScreenCaptureRequest::durationLimitMs);
        if (!pause(std::chrono::milliseconds(limit), cancelled))
            return finish(QStringLiteral("recording_completed"));
        return finish(QStringLiteral("max_duration_reached"));
    }
    // A script without frames gives this reason whatever its own stop reason says.
    if (script.frames.isEmpty())
        return finish(QStringLiteral("no_scroll_detected"));
    return finish(script.stopReason);
}

void SimulatedScreenshotBurst::setScript(Script script)
{
    QMutexLocker lock(&m_mutex);
    m_script = std::move(script);
}

int SimulatedScreenshotBurst::started() const
{
    QMutexLocker lock(&m_mutex);
    return m_started;
}

int SimulatedScreenshotBurst::running() const
{
    QMutexLocker lock(&m_mutex);
    return m_running;
}

std::optional<ScreenCaptureRequest> SimulatedScreenshotBurst::lastRequest() const
{
    QMutexLocker lock(&m_mutex);
    // Empty until the first run starts, then the request of the run started last, finished or not.
    return m_lastRequest;
}
