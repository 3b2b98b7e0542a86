#include "assistant/tools/ScreenCaptureTool.h"

#include "assistant/tools/WebToolError.h"
#include "configuration/L10n.h"
#include "diagnostics/AppLogger.h"
#include "llm/client/LLMClientError.h"
#include "platform/BackgroundPools.h"
#include "platform/BackgroundWork.h"
#include "platform/screen/ScreenCaptureFailure.h"
#include "platform/PrivateFiles.h"
#include "screen/KeyFrameBurst.h"
#include "screen/ScreenCaptureError.h"
#include "screen/ScreenCaptureService.h"

#include <QFile>
#include <QFileInfo>
#include <QThreadPool>

namespace {

// Set when the run is cancelled, for the burst's worker thread to read.
std::shared_ptr<std::atomic<bool>> cancelFlag(const ToolContext& context)
{
    auto flag = std::make_shared<std::atomic<bool>>(false);
    if (const auto& token = context.llm.runtime.cancellation) {
        if (token->isCancelled())
            flag->store(true);
        else
            QObject::connect(token.get(), &CancellationToken::cancelled, token.get(), [flag] { flag->store(true); });
    }
    return flag;
}

// The burst waits on its frame stream, whose start runs on the global pool: a burst on that
// pool could hold the last thread the start needs.
QThreadPool& burstThreads()
{
    static QThreadPool* threads = [] {
        auto* created = new QThreadPool;
        created->setMaxThreadCount(2);
        created->setObjectName(QStringLiteral("screen.keyFrameBurst"));
        BackgroundPools::enlist(*created);
        return created;
    }();
    return *threads;
}

QCoro::Task<std::optional<ScreenCaptureResponse>> runKeyFrameBurst(ToolContext context, KeyFrameBurst::Inputs inputs)
{
    if (!context.frameSource)
        co_return std::nullopt;
    auto cancelled = cancelFlag(context);
    // A quit ends the burst at its next frame instead of waiting out its duration.
    BackgroundPools::cancelAtQuit(cancelled);
    std::shared_ptr<ScreenCaptureService> service = context.screenCapture;
    std::shared_ptr<ScreenFrameSource> source = context.frameSource;
    Clock* clock = &context.clock();
    // Named before it is awaited (see WebFetchTool::execute).
    std::function<std::optional<ScreenCaptureResponse>()> work = [service, source, clock, inputs, cancelled] {
        KeyFrameBurst burst(
            source,
            [service](const QImage& image, const QString& folder, std::optional<QRectF> frame) {
                return service->persistCapturedImage(image, folder, frame);
            },
            *clock);
        return burst.run(inputs, *cancelled);
    };
    QCoro::Task<std::optional<ScreenCaptureResponse>> bursting = runInBackground<std::optional<ScreenCaptureResponse>>(std::move(work), burstThreads());
    co_return co_await std::move(bursting);
}

QCoro::Task<ScreenCaptureResponse> intervalBurst(ToolContext context, ScreenCaptureRequest request, QDateTime startedAt,
                                                 CapturedScreenshot first, QString folder)
{
    const auto pause = std::chrono::milliseconds(std::max(120, request.interCaptureDelayMs));
    const int threshold = std::max(1, request.stableFrameThreshold);
    QList<CapturedScreenshot> shots{first};
    QString stopReason = ScreenCaptureResponse::maxFramesReached;
    int repeats = 0;
    const auto cancelled = [&] { return context.llm.runtime.isCancelled(); };
    while (shots.size() < request.maxFrames) {
        if (cancelled())
            throw LLMCancelledError();
        co_await context.clock().sleep(pause);
        if (cancelled())
            throw LLMCancelledError();
        CapturedScreenshot shot;
        try {
            shot = co_await context.screenCapture->captureVisibleContext(
                request.preferredProcessID ? std::optional<qint64>(*request.preferredProcessID) : std::nullopt, folder);
        } catch (...) {
            stopReason = shots.size() == 1 ? ScreenCaptureResponse::captureError : ScreenCaptureResponse::partialCaptureError;
            const QString message = ScreenCaptureError::describe(std::current_exception());
            ORVANE_LOG(QStringLiteral("captureScreen burst stopped reason=") + stopReason + QStringLiteral(" message=") + message);
            break;
        }
        if (shot.contentFingerprint == shots.last().contentFingerprint) {
            // Not listed, so no one else would remove it.
            QFile::remove(shot.filePath);
            if (++repeats >= threshold) {
                stopReason = shots.size() >= 2 ? ScreenCaptureResponse::stableAfterScroll : ScreenCaptureResponse::stableWithoutChange;
                break;
            }
            continue;
        }
        shots.append(shot);
        repeats = 0;
    }
    co_return ScreenCaptureResponse{ScreenCaptureMode::automatic, shots, stopReason, startedAt, context.clock().now()};
}

} // namespace

QCoro::Task<ToolPayload> ScreenCaptureTool::execute(ToolContext context, ToolArguments arguments)
{
    const auto* request = std::get_if<ScreenCaptureRequest>(&arguments);
    if (!request)
        throw WebToolError::invalidArguments(QString::fromUtf8(L10N_MARK("截图参数类型不正确。")));
    QCoro::Task<ScreenCaptureResponse> capturing = captureScreens(context, *request, {});
    co_return co_await std::move(capturing);
}

QCoro::Task<ScreenCaptureResponse> ScreenCaptureTool::captureScreens(ToolContext context, ScreenCaptureRequest request,
                                                                     OnCaptured onCapturedScreenshot)
{
    const QDateTime startedAt = context.clock().now();
    if (!context.screenCapture)
        throw ScreenCaptureError(ScreenCaptureError::Kind::captureFailed);
    const QString folder = context.screenCapture->screenshotStorageFolder();
    QString error;
    if (!PrivateFiles::ensureFolder(folder, &error))
        throw ScreenCaptureFailure(QStringLiteral("cannot create folder ") + folder + QStringLiteral(": ") + error);
    const ScreenCaptureRequest normalized = ScreenCaptureRequestRules::normalized(request);
    const CapturedScreenshot first = co_await context.screenCapture->captureVisibleContext(
        normalized.preferredProcessID ? std::optional<qint64>(*normalized.preferredProcessID) : std::nullopt, folder);
    if (onCapturedScreenshot)
        onCapturedScreenshot(first);
    // Where each grab is a desktop screenshot, a burst would take one per frame.
    if (normalized.mode == ScreenCaptureMode::automatic && request.maxFrames > 1
        && context.screenCapture->allowsRepeatedGrabs()) {
        KeyFrameBurst::Inputs inputs{normalized, startedAt, {first}, folder, {}, onCapturedScreenshot};
        // Tasks are named before they are awaited: GCC 12 mishandles temporaries that live
        // across a co_await.
        QCoro::Task<std::optional<ScreenCaptureResponse>> bursting = runKeyFrameBurst(context, inputs);
        const std::optional<ScreenCaptureResponse> response = co_await std::move(bursting);
        if (response)
            co_return *response;
        QCoro::Task<ScreenCaptureResponse> intervals = intervalBurst(context, normalized, startedAt, first, folder);
        co_return co_await std::move(intervals);
    }
    co_return ScreenCaptureResponse{request.mode, {first}, ScreenCaptureResponse::singleFrame, startedAt, context.clock().now()};
}

QCoro::Task<ScreenCaptureResponse> ScreenCaptureTool::captureScreensContinuing(ToolContext context, CapturedScreenshot seed,
                                                                               ScreenCaptureRequest request, OnFile onScreenshot,
                                                                               OnCaptured onCapturedScreenshot)
{
    const QDateTime startedAt = context.clock().now();
    const ScreenCaptureRequest normalized = ScreenCaptureRequestRules::normalized(request);
    if (request.maxFrames > 1 && normalized.mode == ScreenCaptureMode::automatic && context.screenCapture
        && context.screenCapture->allowsRepeatedGrabs()) {
        KeyFrameBurst::Inputs inputs{normalized, startedAt, {seed}, QFileInfo(seed.filePath).absolutePath(), onScreenshot,
                                     onCapturedScreenshot};
        QCoro::Task<std::optional<ScreenCaptureResponse>> bursting = runKeyFrameBurst(context, inputs);
        const std::optional<ScreenCaptureResponse> response = co_await std::move(bursting);
        if (response)
            co_return *response;
        co_return ScreenCaptureResponse{ScreenCaptureMode::automatic, {seed}, ScreenCaptureResponse::noScrollDetected, startedAt,
                                        context.clock().now()};
    }
    co_return ScreenCaptureResponse{request.mode, {seed}, ScreenCaptureResponse::singleFrame, startedAt, context.clock().now()};
}
