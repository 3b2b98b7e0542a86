#include "screen/KeyFrameScreenshotBurst.h"

#include "platform/screen/ScreenCaptureFailure.h"
#include "screen/ScreenCaptureService.h"

#include <QCoreApplication>
#include <QFileInfo>

#include <future>

namespace {

class SessionStream final : public ScreenFrameStream {
public:
    explicit SessionStream(std::shared_ptr<ScreenCaptureStreamSession> session)
        : m_session(std::move(session))
    {
    }
    std::optional<ScreenCaptureStreamFrame> next(std::chrono::milliseconds timeout) override { return m_session->nextFrame(timeout); }
    bool hasEnded() const override { return m_session->hasEnded(); }
    void stop() override { m_session->stopAndWait(); }

private:
    std::shared_ptr<ScreenCaptureStreamSession> m_session;
};

using StartPromise = std::promise<std::shared_ptr<ScreenCaptureStreamSession>>;

QCoro::Task<void> startOnMainThread(std::shared_ptr<ScreenCaptureService> service, std::optional<qint64> processID, int frameRate,
                                    std::shared_ptr<StartPromise> promise)
{
    try {
        promise->set_value(co_await service->startContinuousCapture(processID, frameRate));
    } catch (...) {
        promise->set_exception(std::current_exception());
    }
}

} // namespace

ServiceFrameSource::ServiceFrameSource(std::shared_ptr<ScreenCaptureService> service)
    : m_service(std::move(service))
{
}

std::shared_ptr<ScreenFrameStream> ServiceFrameSource::start(std::optional<qint64> processID, int frameRate)
{
    // The service starts streams from the main thread; this worker waits for it, within a deadline.
    auto promise = std::make_shared<StartPromise>();
    std::future<std::shared_ptr<ScreenCaptureStreamSession>> started = promise->get_future();
    QMetaObject::invokeMethod(
        QCoreApplication::instance(),
        [service = m_service, processID, frameRate, promise] { startOnMainThread(service, processID, frameRate, promise); },
        Qt::QueuedConnection);
    // What failed, not a permission: X11 has none to grant.
    if (started.wait_for(std::chrono::seconds(10)) != std::future_status::ready)
        throw ScreenCaptureFailure(QStringLiteral("the screen frame stream did not start within 10 s"));
    return std::make_shared<SessionStream>(started.get());
}

KeyFrameScreenshotBurst::KeyFrameScreenshotBurst(const PlatformServices& services)
    : m_service(std::make_shared<ScreenCaptureService>(services))
    , m_clock(services.clock ? *services.clock : Clock::system())
{
}

ScreenshotBurst::Response KeyFrameScreenshotBurst::continueFrom(const QString& seedPath, const ScreenCaptureRequest& request,
                                                                const std::function<void(const QString&)>& onFrame,
                                                                const std::atomic<bool>& cancelled)
{
    const QDateTime startedAt = m_clock.now();
    const ScreenCaptureRequest normalized = ScreenCaptureRequestRules::normalized(request);
    Response response;
    response.mode = request.mode;
    response.screenshots = {seedPath};
    response.startedAt = startedAt;
    if (request.maxFrames <= 1 || request.mode != ScreenCaptureMode::automatic) {
        response.stopReason = ScreenCaptureResponse::singleFrame;
        response.completedAt = m_clock.now();
        return response;
    }
    CapturedScreenshot seed;
    seed.filePath = seedPath;
    seed.image = QImage(seedPath);
    seed.capturedAt = startedAt;
    KeyFrameBurst burst(std::make_shared<ServiceFrameSource>(m_service),
                        [service = m_service](const QImage& image, const QString& folder, std::optional<QRectF> frame) {
                            return service->persistCapturedImage(image, folder, frame);
                        },
                        m_clock);
    KeyFrameBurst::Inputs inputs{normalized, startedAt, {seed}, QFileInfo(seedPath).absolutePath(), onFrame, {}};
    const auto result = burst.run(inputs, cancelled);
    if (!result) {
        response.stopReason = ScreenCaptureResponse::noScrollDetected;
        response.completedAt = m_clock.now();
        return response;
    }
    response.screenshots.clear();
    for (const CapturedScreenshot& shot : result->screenshots)
        response.screenshots.append(shot.filePath);
    response.stopReason = result->stopReason;
    response.completedAt = result->completedAt;
    return response;
}
