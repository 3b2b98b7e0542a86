#include "screen/KeyFrameBurst.h"

#include "diagnostics/AppLogger.h"
#include "screen/FrameComparison.h"

#include <thread>

namespace {

using namespace std::chrono;

struct Comparison {
    double dy = 0;
    std::optional<FrameComparison::TranslationEstimate> estimate;
    FrameComparison::VisualDifference difference;
};

bool visuallyChanged(const FrameComparison::VisualDifference& d)
{
    return (d.score >= 0.018 && d.changedCoverage >= 0.12) || (d.score >= 0.035 && d.changedCoverage >= 0.04);
}

Comparison compare(const QImage& frame, const QImage& reference)
{
    Comparison c;
    c.estimate = FrameComparison::estimateTranslation(reference, frame);
    c.dy = c.estimate ? std::fabs(c.estimate->y) : 0;
    c.difference = FrameComparison::visualDifferenceMetrics(frame, reference);
    return c;
}

QString fixed(double value, int decimals)
{
    return QString::number(value, 'f', decimals);
}

} // namespace

KeyFrameBurst::KeyFrameBurst(std::shared_ptr<ScreenFrameSource> source, Persist persist, Clock& clock)
    : m_source(std::move(source))
    , m_persist(std::move(persist))
    , m_clock(clock)
{
}

std::optional<ScreenCaptureResponse> KeyFrameBurst::run(const Inputs& in, const std::atomic<bool>& cancelled)
{
    if (!m_source)
        return std::nullopt;
    const ScreenCaptureRequest& request = in.request;
    const int frameLimit = std::max(1, request.maxFrames);
    const QDateTime deadline = in.startedAt.addMSecs(std::max(1500, request.maxDurationMs));
    const QDateTime firstActivityDeadline = in.startedAt.addMSecs(std::max(300, request.initialActivityWindowMs));
    const qint64 idleThresholdMs = std::max(500, request.inactivityTimeoutMs);
    const int stillThreshold = std::max(2, request.stableFrameThreshold);

    std::shared_ptr<ScreenFrameStream> stream;
    try {
        stream = m_source->start(request.preferredProcessID ? std::optional<qint64>(*request.preferredProcessID) : std::nullopt,
                                 12);
    } catch (const std::exception& error) {
        if (in.initialScreenshots.isEmpty())
            throw;
        // The screenshot already taken still answers the request.
        ORVANE_LOG(QStringLiteral("captureScreen continuous session notStarted keptFrames=")
                   + QString::number(in.initialScreenshots.size()) + QStringLiteral(" message=") + QString::fromUtf8(error.what()));
        ScreenCaptureResponse response;
        response.mode = request.mode;
        response.screenshots = in.initialScreenshots;
        response.stopReason = ScreenCaptureResponse::captureError;
        response.startedAt = in.startedAt;
        response.completedAt = m_clock.now();
        return response;
    }
    // However the burst ends, the stream is stopped later on a thread of its own.
    struct StopLater {
        std::shared_ptr<ScreenFrameStream> stream;
        ~StopLater()
        {
            std::thread([s = stream] { s->stop(); }).detach();
        }
    } stopLater{stream};

    QList<CapturedScreenshot> screenshots = in.initialScreenshots;
    QImage reference;
    if (!screenshots.isEmpty() && !screenshots.last().image.isNull())
        reference = screenshots.last().image;
    QDateTime lastAcceptedAt = screenshots.isEmpty() ? in.startedAt : screenshots.last().capturedAt;
    QDateTime lastMotionAt = in.startedAt;
    std::optional<ScreenCaptureStreamFrame> candidate;
    std::optional<ScreenCaptureStreamFrame> lastFrame;
    int rawFrames = 0;
    int motionFrames = 0;
    int stillFrames = 0;
    int added = 0;
    bool lastFrameKept = false;
    QString stopReason = ScreenCaptureResponse::maxDurationReached;
    const std::optional<QRectF> capturedFrame =
        in.initialScreenshots.isEmpty() ? std::nullopt : in.initialScreenshots.first().capturedFrame;

    ORVANE_LOG(QStringLiteral("captureScreen continuous session started pid=") +
               (request.preferredProcessID ? QString::number(*request.preferredProcessID) : QStringLiteral("nil")) +
               QStringLiteral(" maxFrames=") + QString::number(frameLimit) + QStringLiteral(" fps=12 inactivityMs=") +
               QString::number(request.inactivityTimeoutMs) + QStringLiteral(" maxDurationMs=") +
               QString::number(request.maxDurationMs) + QStringLiteral(" stopOnInactivity=") +
               (request.stopOnInactivity ? QStringLiteral("true") : QStringLiteral("false")));

    const auto keep = [&](const ScreenCaptureStreamFrame& frame) {
        CapturedScreenshot shot = m_persist(frame.image, in.folder, capturedFrame);
        screenshots.append(shot);
        ++added;
        if (in.onScreenshot)
            in.onScreenshot(shot.filePath);
        if (in.onCapturedScreenshot)
            in.onCapturedScreenshot(shot);
    };
    const auto accept = [&](const ScreenCaptureStreamFrame& frame) {
        lastAcceptedAt = frame.capturedAt;
        reference = frame.image;
        candidate.reset();
    };

    for (;;) {
        if (cancelled.load()) {
            stopReason = ScreenCaptureResponse::recordingCompleted;
            break;
        }
        // Wake at the deadline, the first-activity deadline and to notice a cancel, even
        // while no frame comes.
        const QDateTime now = m_clock.now();
        qint64 waitMs = std::min<qint64>(now.msecsTo(deadline), 200);
        if (request.stopOnInactivity && added == 0)
            waitMs = std::min(waitMs, now.msecsTo(firstActivityDeadline));
        std::optional<ScreenCaptureStreamFrame> next = stream->next(milliseconds(std::max<qint64>(0, waitMs)));
        if (!next) {
            if (stream->hasEnded())
                break;
            const QDateTime after = m_clock.now();
            if (after >= deadline)
                break;
            if (request.stopOnInactivity && added == 0 && after >= firstActivityDeadline) {
                stopReason = ScreenCaptureResponse::noVisualMovement;
                break;
            }
            continue;
        }
        if (cancelled.load()) {
            stopReason = ScreenCaptureResponse::recordingCompleted;
            break;
        }
        if (screenshots.size() >= frameLimit || m_clock.now() >= deadline) {
            stopReason = screenshots.size() >= frameLimit ? ScreenCaptureResponse::maxFramesReached
                                                          : ScreenCaptureResponse::maxDurationReached;
            break;
        }
        const ScreenCaptureStreamFrame frame = std::move(*next);
        ++rawFrames;
        lastFrame = frame;
        lastFrameKept = false;
        if (reference.isNull())
            continue;
        const double h = std::max(1, frame.image.height());
        const Comparison c = compare(frame.image, reference);
        const bool changed = visuallyChanged(c.difference);
        if (c.dy >= 0.035 * h || changed) {
            ++motionFrames;
            lastMotionAt = frame.capturedAt;
            stillFrames = 0;
            if (!candidate && (c.dy >= 0.1 * h || changed)) {
                candidate = frame;
                ORVANE_LOG(QStringLiteral("captureScreen candidate buffered offsetY=") + QString::number(qint64(c.dy)) +
                           QStringLiteral(" difference=") + fixed(c.difference.score, 3) + QStringLiteral(" coverage=") +
                           fixed(c.difference.changedCoverage, 3) + QStringLiteral(" confidence=") +
                           fixed(c.estimate ? c.estimate->confidence : 0, 2));
            }
            if (c.dy >= 0.42 * h && candidate) {
                const auto bridge = FrameComparison::estimateTranslation(reference, candidate->image);
                if (bridge && std::fabs(bridge->y) >= 0.16 * h) {
                    const ScreenCaptureStreamFrame kept = *candidate;
                    keep(kept);
                    ORVANE_LOG(QStringLiteral("captureScreen keyFrame accepted reason=bridge offsetY=") +
                               QString::number(qint64(std::fabs(bridge->y))) + QStringLiteral(" frames=") +
                               QString::number(screenshots.size()));
                    accept(kept);
                }
            }
        } else {
            ++stillFrames;
        }
        const auto coverage = FrameComparison::estimateTranslation(reference, frame.image);
        if (coverage && std::fabs(coverage->y) >= 0.4 * h && screenshots.size() < frameLimit) {
            keep(frame);
            ORVANE_LOG(QStringLiteral("captureScreen keyFrame accepted reason=coverage offsetY=") +
                       QString::number(qint64(std::fabs(coverage->y))) + QStringLiteral(" confidence=") +
                       fixed(coverage->confidence, 2) + QStringLiteral(" frames=") + QString::number(screenshots.size()));
            accept(frame);
            lastFrameKept = true;
        } else {
            const auto difference = FrameComparison::visualDifferenceMetrics(frame.image, reference);
            if (visuallyChanged(difference) && lastAcceptedAt.msecsTo(frame.capturedAt) >= 160 && screenshots.size() < frameLimit) {
                keep(frame);
                ORVANE_LOG(QStringLiteral("captureScreen keyFrame accepted reason=visual_change difference=") +
                           fixed(difference.score, 3) + QStringLiteral(" coverage=") + fixed(difference.changedCoverage, 3) +
                           QStringLiteral(" offsetY=") + QString::number(qint64(c.dy)) + QStringLiteral(" frames=") +
                           QString::number(screenshots.size()));
                accept(frame);
                lastFrameKept = true;
            }
        }
        if (request.stopOnInactivity) {
            const QDateTime now2 = m_clock.now();
            if (added > 0) {
                if (lastMotionAt.msecsTo(now2) >= idleThresholdMs && stillFrames >= stillThreshold) {
                    stopReason = ScreenCaptureResponse::visualIdleTimeout;
                    break;
                }
            } else if (now2 >= firstActivityDeadline) {
                stopReason = ScreenCaptureResponse::noVisualMovement;
                break;
            }
        }
    }

    if (cancelled.load())
        stopReason = ScreenCaptureResponse::recordingCompleted;
    if (candidate && screenshots.size() < frameLimit && !reference.isNull()) {
        const auto terminal = FrameComparison::estimateTranslation(reference, candidate->image);
        if (terminal && std::fabs(terminal->y) >= 0.1 * std::max(1, candidate->image.height())) {
            const ScreenCaptureStreamFrame kept = *candidate;
            keep(kept);
            ORVANE_LOG(QStringLiteral("captureScreen keyFrame accepted reason=terminal_candidate offsetY=") +
                       QString::number(qint64(std::fabs(terminal->y))) + QStringLiteral(" frames=") +
                       QString::number(screenshots.size()));
            reference = kept.image;
            if (lastFrame && lastFrame->capturedAt == kept.capturedAt)
                lastFrameKept = true;
        }
    }
    if (lastFrame && !lastFrameKept && screenshots.size() < frameLimit && !reference.isNull()) {
        const Comparison c = compare(lastFrame->image, reference);
        if (c.dy >= 0.1 * std::max(1, lastFrame->image.height()) || visuallyChanged(c.difference)) {
            keep(*lastFrame);
            ORVANE_LOG(QStringLiteral("captureScreen keyFrame accepted reason=terminal offsetY=") + QString::number(qint64(c.dy)) +
                       QStringLiteral(" difference=") + fixed(c.difference.score, 3) + QStringLiteral(" coverage=") +
                       fixed(c.difference.changedCoverage, 3) + QStringLiteral(" frames=") + QString::number(screenshots.size()));
        }
    }
    ORVANE_LOG(QStringLiteral("captureScreen continuous session completed frames=") + QString::number(screenshots.size()) +
               QStringLiteral(" rawFrames=") + QString::number(rawFrames) + QStringLiteral(" motionFrames=") +
               QString::number(motionFrames) + QStringLiteral(" stopReason=") + stopReason);
    ScreenCaptureResponse response;
    response.mode = request.mode;
    response.screenshots = screenshots;
    response.stopReason = stopReason;
    response.startedAt = in.startedAt;
    response.completedAt = m_clock.now();
    return response;
}
