/*
 * Supplies, extends and checks the image URLs of a turn. The two capture coroutines take a list
 * and return it unchanged when their conditions do not hold; one fills an empty list for a reply,
 * the other grows a single image into a burst and passes it through the content deduplication.
 * They differ on failure: the reply capture throws, the burst falls back to its input. The
 * remaining helpers work on the list alone and keep its order.
 */
#include "assistant/turns/TurnScreenshotPreparation.h"

#include "assistant/tools/ScreenCaptureTool.h"
#include "diagnostics/AppLogger.h"
#include "model/json/StableFingerprint.h"
#include "platform/BackgroundWork.h"
#include "screen/ScreenCaptureError.h"
#include "screen/ScreenCaptureService.h"

#include <QFile>
#include <QFileInfo>
#include <QSet>

namespace TurnScreenshotPreparation {
namespace {

QString uuidText(const QUuid& id)
{
    return id.toString(QUuid::WithoutBraces).toUpper();
}

// Builds the identity used for deduplication: a fingerprint of the bytes, or the path when they
// cannot be read. Copies under different names thus share a key, and so do all empty files.
QString contentKey(const QUrl& url)
{
    QFile file(url.toLocalFile());
    if (!url.isLocalFile() || !file.open(QIODevice::ReadOnly))
        return QStringLiteral("path:") + url.path();
    // Mapped where the file allows it, so a large screenshot is not copied to hash it.
    if (file.size() > 0) {
        // The mapping is valid only while `file` exists; the fingerprint is computed before the
        // return destroys it. If mapping fails, the code falls through to reading the whole file.
        if (uchar* mapped = file.map(0, file.size()))
            return stableFingerprint(QByteArrayView(mapped, file.size()));
    }
    const QByteArray bytes = file.readAll();
    return stableFingerprint(QByteArrayView(bytes));
}

// The set only answers whether a content was seen, while the list carries the order. For contents
// A, B, A the result is the first and second URL.
QList<QUrl> keepFirstOfEachContent(const QList<QUrl>& urls)
{
    QSet<QString> seen;
    QList<QUrl> result;
    for (const QUrl& url : urls) {
        const QString key = contentKey(url);
        if (seen.contains(key))
            continue;
        seen.insert(key);
        result.append(url);
    }
    return result;
}

} // namespace

QCoro::Task<QList<QUrl>> prepareReplyScreenshotURLs(AssistantTurnContext context, AssistRoutingDecision routing,
                                                    QList<QUrl> screenshotURLs, EnvironmentContext environment,
                                                    QUuid traceID)
{
    // An image already in the turn takes precedence over a new capture, even when a reply draft is
    // wanted.
    if (!routing.draftReply() || !screenshotURLs.isEmpty())
        co_return screenshotURLs;
    ORVANE_LOG(QStringLiteral("assistant replyScreenshot begin trace=") + uuidText(traceID)
               + QStringLiteral(" reason=missing_current_image"));
    // Checked only once a capture is really needed, so turns that return above work without a
    // capture service.
    if (!context.tools.screenCapture)
        throw ScreenCaptureError(ScreenCaptureError::Kind::captureFailed);
    auto awaited = context.tools.screenCapture->captureVisibleContext(
        environment.processIdentifier, context.screenshotFolder);
    const CapturedScreenshot screenshot = co_await std::move(awaited);
    ORVANE_LOG(QStringLiteral("assistant replyScreenshot ready trace=") + uuidText(traceID) + QStringLiteral(" file=")
               + QFileInfo(screenshot.filePath).fileName());
    co_return QList<QUrl> {QUrl::fromLocalFile(screenshot.filePath)};
}

QCoro::Task<QList<QUrl>> expandLiveScreenshotBurstIfNeeded(AssistantTurnContext context, QList<QUrl> screenshotURLs,
                                                           std::optional<QUrl> capturedScreenshotURL,
                                                           EnvironmentContext environment)
{
    // Applies to exactly one image with a seed; zero, two or more images pass through untouched.
    if (screenshotURLs.size() != 1 || !capturedScreenshotURL)
        co_return screenshotURLs;
    // Where each grab is a desktop screenshot (Wayland's portal), the seed is the picture.
    if (context.tools.screenCapture && !context.tools.screenCapture->allowsRepeatedGrabs()) {
        ORVANE_LOG(QStringLiteral("aiChat screenshotSession skipped reason=singleGrabsOnly"));
        co_return screenshotURLs;
    }
    ORVANE_LOG(QStringLiteral("aiChat screenshotSession begin seed=") + capturedScreenshotURL->fileName() + QStringLiteral(" pid=")
               + (environment.processIdentifier ? QString::number(*environment.processIdentifier) : QStringLiteral("nil")));
    // A copy of the configured burst settings. Only the preferred process is replaced, and only
    // when the environment knows it; otherwise the configured value stands.
    ScreenCaptureRequest request = context.timings.liveBurst;
    if (environment.processIdentifier)
        request.preferredProcessID = qint32(*environment.processIdentifier);
    std::exception_ptr failure;
    ScreenCaptureResponse response;
    // Catches every exception type, so a failed burst costs only the extra frames and the turn
    // keeps its original image.
    try {
        auto awaited2 = ScreenCaptureTool::captureScreens(context.tools, request);
        response = co_await std::move(awaited2);
    } catch (...) {
        failure = std::current_exception();
    }
    if (failure) {
        ORVANE_LOG(QStringLiteral("aiChat screenshotSession failed message=") + ScreenCaptureError::describe(failure));
        co_return screenshotURLs;
    }
    // The seed goes first because deduplication keeps the earliest URL of a content. With seed A
    // and frames A, B, B the result is the seed and the first B.
    QList<QUrl> expanded {*capturedScreenshotURL};
    for (const CapturedScreenshot& screenshot : response.screenshots)
        expanded.append(QUrl::fromLocalFile(screenshot.filePath));
    auto awaited3 = deduplicatedScreenshotURLs(expanded);
    const QList<QUrl> result = co_await std::move(awaited3);
    ORVANE_LOG(QStringLiteral("aiChat screenshotSession completed frames=%1 stopReason=").arg(result.size()) + response.stopReason);
    co_return result;
}

QCoro::Task<QList<QUrl>> deduplicatedScreenshotURLs(QList<QUrl> urls)
{
    // A single URL cannot repeat, so its file is not read at all.
    if (urls.size() < 2)
        co_return urls;
    // The lambda holds its own copy of the list, so the background work does not depend on the
    // coroutine's parameter.
    std::function<QList<QUrl>()> work = [urls] { return keepFirstOfEachContent(urls); };
    auto awaited4 = runInBackground<QList<QUrl>>(std::move(work));
    co_return co_await std::move(awaited4);
}

// Returns one entry per URL, so positions match the input. A URL that is not a local file yields
// an empty string instead of being dropped.
QStringList filePaths(const QList<QUrl>& urls)
{
    QStringList paths;
    for (const QUrl& url : urls)
        paths.append(url.toLocalFile());
    return paths;
}

QList<QUrl> unreadableImageURLs(const QList<QUrl>& urls)
{
    QList<QUrl> result;
    for (const QUrl& url : urls) {
        const QFileInfo info(url.toLocalFile());
        // Symbolic links need their own test, because isFile also holds for a link to a regular
        // file. A link to a readable image is therefore reported as unsendable, as is a file of
        // zero bytes.
        const bool sendable = url.isLocalFile() && info.isReadable() && info.exists() && info.isFile()
            && !info.isSymLink() && info.size() > 0;
        if (!sendable)
            result.append(url);
    }
    return result;
}

} // namespace TurnScreenshotPreparation
