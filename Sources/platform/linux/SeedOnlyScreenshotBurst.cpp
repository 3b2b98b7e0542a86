/*
 * Answers a burst request at once with a finished response that holds just the given seed path. It
 * captures nothing, so the frame callback never runs and the cancel flag is never read.
 */
#include "platform/linux/SeedOnlyScreenshotBurst.h"

ScreenshotBurst::Response SeedOnlyScreenshotBurst::continueFrom(const QString& seedPath,
                                                                const ScreenCaptureRequest& request,
                                                                const std::function<void(const QString&)>&,
                                                                const std::atomic<bool>&)
{
    Response response;
    response.mode = request.mode;
    response.screenshots = {seedPath};
    response.stopReason = QStringLiteral("single_frame");
    response.startedAt = QDateTime::currentDateTimeUtc();
    response.completedAt = response.startedAt;
    return response;
}
