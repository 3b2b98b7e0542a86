/*
 * Takes still pictures of a window or display, stores them as PNG files and starts frame streams.
 * Each capturing coroutine hands a copy of the service to a background job, which runs the
 * matching blocking method. That method checks the permission, picks its target from a snapshot of
 * the desktop and, for a still, passes the grabbed picture to write(), which rejects blank frames
 * and saves the rest. The visible-context capture has a second route through a separate screenshot
 * tool; it bypasses write() and calls record() directly.
 */
#include "screen/ScreenCaptureService.h"

#include "diagnostics/AppLogger.h"
#include "platform/PrivateFiles.h"
#include "platform/screen/ScreenCaptureFailure.h"
#include "platform/BackgroundWork.h"
#include "screen/images/MultimodalImagePreprocessor.h"
#include "screen/images/PngEncoder.h"
#include "screen/ScreenCaptureError.h"

#include <QElapsedTimer>
#include <QFileInfo>

#include <cmath>

namespace {

using Kind = ScreenCaptureError::Kind;

QString pidText(std::optional<qint64> pid)
{
    return pid ? QString::number(*pid) : QStringLiteral("nil");
}

qint64 roundedMilliseconds(const QElapsedTimer& timer)
{
    // Rounds to the nearest millisecond, halves upward: 1500000 ns gives 2.
    return qint64(std::llround(double(timer.nsecsElapsed()) / 1e6));
}

QString completionFields(const CapturedScreenshot& shot)
{
    // The ids are shortened for the log, to 8 characters of the frame id and 12 of the 16 in the
    // fingerprint, so a log line identifies a capture only by prefix.
    return QStringLiteral(" file=%1 frame=%2 fingerprint=%3")
        .arg(QFileInfo(shot.filePath).fileName(), shot.frameID.left(8), shot.contentFingerprint.left(12));
}

void ensureFolder(const QString& folder)
{
    QString error;
    if (!PrivateFiles::ensureFolder(folder, &error))
        throw ScreenCaptureFailure(QStringLiteral("Could not create the folder %1: %2").arg(folder, error));
}

int atLeastOne(double value)
{
    // An image needs at least one pixel a side: 0.4 rounds to 0 and is lifted to 1, while 2.5
    // rounds to 3.
    return std::max(1, int(std::round(value)));
}

} // namespace

ScreenCaptureService::ScreenCaptureService(const PlatformServices& services)
    : m_services(services)
{
}

// ---- Selection, blank test, naming ----

std::optional<ShareableWindow> ScreenCaptureService::targetWindow(std::optional<qint64> processID,
                                                                  const QList<ShareableWindow>& windows)
{
    // Without a process there is no window to prefer, and chooseTarget then takes a whole display.
    if (!processID)
        return std::nullopt;
    // The largest qualifying window wins. The comparison below is strict, so of two equal areas
    // the one listed first is kept.
    std::optional<ShareableWindow> best;
    double bestArea = 0;
    for (const ShareableWindow& window : windows) {
        if (window.ownerProcessID != processID || window.layer != 0 || !window.onScreen)
            continue;
        // Leaves out small windows, judged on each side separately: 79 by 600 is refused, 80 by 80
        // is accepted.
        if (window.frame.width() < 80 || window.frame.height() < 80)
            continue;
        const double area = window.frame.width() * window.frame.height();
        if (!best || area > bestArea) {
            best = window;
            bestArea = area;
        }
    }
    return best;
}

std::optional<ShareableDisplay> ScreenCaptureService::targetDisplay(const std::optional<ShareableWindow>& window,
                                                                    const QList<ShareableDisplay>& displays,
                                                                    std::optional<QPointF> pointer)
{
    if (displays.isEmpty())
        return std::nullopt;
    if (window) {
        const ShareableDisplay* best = &displays.first();
        // Starts below any possible area, so the first display is taken even with no overlap and a
        // window lying outside all displays still gets one. A later display replaces it only with
        // a strictly larger share: 300 by 500 on the first and 700 by 500 on the second picks the
        // second.
        double bestOverlap = -1;
        for (const ShareableDisplay& display : displays) {
            const QRectF overlap = display.frame.intersected(window->frame);
            const double area = overlap.isEmpty() ? 0 : overlap.width() * overlap.height();
            if (area > bestOverlap) {
                best = &display;
                bestOverlap = area;
            }
        }
        return *best;
    }
    if (pointer) {
        for (const ShareableDisplay& display : displays) {
            const QRectF& f = display.frame;
            // Half-open on the far edges, so a point on a shared edge belongs to one display.
            if (pointer->x() >= f.left() && pointer->x() < f.right() && pointer->y() >= f.top()
                && pointer->y() < f.bottom())
                return display;
        }
    }
    // Reached when there is no window and the pointer is unknown or lies on no display.
    return displays.first();
}

QSize ScreenCaptureService::windowOutputSize(const QRectF& windowFrame, const ShareableDisplay& display)
{
    // Converts a window's frame to pixels by the scale of its display. A display 1920 wide with
    // 3840 pixels has scale 2, so an 800 by 600 window gives 1600 by 1200. The floor on the width
    // prevents a division by zero, and the scale never falls below 1. It is taken from the widths
    // and used for both sides.
    const double frameWidth = std::max(display.frame.width(), 1.0);
    const double scale = std::max(double(display.pixelSize.width()) / frameWidth, 1.0);
    return QSize(atLeastOne(windowFrame.width() * scale), atLeastOne(windowFrame.height() * scale));
}

bool ScreenCaptureService::isBlankCapture(const QImage& image)
{
    // A null image is not called blank; the test judges only the pixels of a real picture.
    if (image.isNull())
        return false;
    QImage thumbnail(48, 48, QImage::Format_RGBA8888_Premultiplied);
    thumbnail.fill(Qt::transparent);
    {
        // Reducing to 48 by 48 keeps the pixel loop the same length for any picture. The aspect
        // ratio is ignored because the row copy below needs exactly that size, and the format
        // fixes the byte order as red, green, blue, alpha. The fast transformation picks existing
        // pixels and does not average them.
        const QImage scaled = image.scaled(48, 48, Qt::IgnoreAspectRatio, Qt::FastTransformation)
                                  .convertToFormat(QImage::Format_RGBA8888_Premultiplied);
        for (int y = 0; y < 48; ++y)
            std::memcpy(thumbnail.scanLine(y), scaled.constScanLine(y), 48 * 4);
    }
    int lit = 0;
    int smallest = 255;
    int largest = 0;
    for (int y = 0; y < 48; ++y) {
        const uchar* row = thumbnail.constScanLine(y);
        for (int x = 0; x < 48; ++x) {
            const uchar* pixel = row + x * 4;
            // The weights add up to 256, so sum is the brightness times 256: white gives 255 * 256
            // = 65280, and the division brings it back to 255.
            const int sum = 54 * pixel[0] + 183 * pixel[1] + 19 * pixel[2];
            const int luma = sum / 256;
            smallest = std::min(smallest, luma);
            largest = std::max(largest, luma);
            // 4608 is 18 * 256, so a pixel counts as lit from brightness 18 upward.
            if (sum >= 4608)
                ++lit;
        }
    }
    // 2304 is 48 * 48. Blank needs both conditions: at most 9 lit pixels, since 9 / 2304 is about
    // 0.0039 and 10 / 2304 about 0.0043, and a brightness range under 28. An evenly white page is
    // therefore not blank, as all its pixels are lit, and neither is a black screen where a single
    // sampled pixel is white.
    return double(lit) / 2304.0 < 0.004 && largest - smallest < 28;
}

QString ScreenCaptureService::uniqueCaptureFilePath(const QString& prefix, const QString& folder, const QDateTime& now)
{
    // The name holds the local time down to the millisecond; the eight random hex digits keep two
    // captures within the same millisecond apart.
    const QString stamp = now.toLocalTime().toString(QStringLiteral("yyyyMMdd-HHmmss.zzz"));
    const QString random = QUuid::createUuid().toString(QUuid::WithoutBraces).toUpper().left(8);
    return folder + QLatin1Char('/') + prefix + QLatin1Char('-') + stamp + QLatin1Char('-') + random
        + QStringLiteral(".png");
}

QString ScreenCaptureService::newFilePath(const QString& prefix, const QString& folder) const
{
    return uniqueCaptureFilePath(prefix, folder, m_services.clock->now());
}

// ---- Writing ----

CapturedScreenshot ScreenCaptureService::record(const QImage& image, const QString& path,
                                                std::optional<QRectF> capturedFrame, QByteArrayView fileBytes) const
{
    // The caller has to pass the exact bytes of the stored file, because the fingerprint is taken
    // over them and not over the pixels. capturedAt is the moment of recording, which comes after
    // the picture has been encoded and saved.
    return CapturedScreenshot{
        .image = image,
        .filePath = path,
        .capturedFrame = capturedFrame,
        .frameID = QUuid::createUuid().toString(QUuid::WithoutBraces).toUpper(),
        .capturedAt = m_services.clock->now(),
        .contentFingerprint = MultimodalImagePreprocessor::stableFingerprint(fileBytes),
    };
}

CapturedScreenshot ScreenCaptureService::write(const QImage& image, const QString& path,
                                               std::optional<QRectF> capturedFrame)
{
    // Tested before anything else starts, so a rejected frame leaves neither a file nor a JPEG job
    // behind.
    if (isBlankCapture(image)) {
        ORVANE_LOG(QStringLiteral("screenCapture rejected reason=blankFrame size=%1x%2")
                       .arg(image.width())
                       .arg(image.height()));
        throw ScreenCaptureError(Kind::blankFrame);
    }
    // The model's JPEG is made from these pixels beside the PNG, so no request decodes the file.
    std::shared_ptr<MultimodalImagePreprocessor::PendingRequestJpeg> jpeg =
        MultimodalImagePreprocessor::startRequestJpeg(image);
    const QByteArray png = PngEncoder::encode(image);
    if (png.isEmpty())
        throw ScreenCaptureError(Kind::encodingFailed);
    QString error;
    if (!PrivateFiles::writeAtomically(path, png, &error))
        throw ScreenCaptureFailure(QStringLiteral("Could not write %1: %2").arg(path, error));
    CapturedScreenshot shot = record(image, path, capturedFrame, png);
    // Comes last because it needs the fingerprint of the finished PNG. If encoding or saving
    // throws, the pending JPEG is never registered for this path.
    MultimodalImagePreprocessor::rememberRequestJpeg(path, shot.contentFingerprint, std::move(jpeg));
    return shot;
}

CapturedScreenshot ScreenCaptureService::persistCapturedImage(const QImage& image, const QString& folder,
                                                              std::optional<QRectF> capturedFrame)
{
    // The folder has to exist before write() saves into it. A blank image throws here just as it
    // does for the service's own grabs.
    ensureFolder(folder);
    return write(image, newFilePath(QStringLiteral("screenshot"), folder), capturedFrame);
}

// ---- The visible context ----

QCoro::Task<CapturedScreenshot> ScreenCaptureService::captureVisibleContext(std::optional<qint64> preferredProcessID,
                                                                           QString folder)
{
    // The job holds its own copy (the services it names are shared): it may outlive this one at quit.
    return runInBackground<CapturedScreenshot>([service = *this, preferredProcessID, folder]() mutable {
        // The blocking method is not const, so the captured copy has to be mutable.
        return service.captureVisibleContextBlocking(preferredProcessID, folder);
    });
}

// Tries the grabber first and the separate tool only after that has failed. When both fail, the
// caller receives the grabber's exception and the tool's appears only in the log. Without the
// permission it asks for it and then throws without looking at the outcome, so the user has to
// start the capture again.
CapturedScreenshot ScreenCaptureService::captureVisibleContextBlocking(std::optional<qint64> preferredProcessID,
                                                                      const QString& folder)
{
    QElapsedTimer started;
    started.start();
    if (!m_services.screenCapturePermission->isGranted()) {
        ORVANE_LOG(QStringLiteral("screenCapture blocked reason=missingPermission"));
        m_services.screenCapturePermission->request();
        throw ScreenCaptureError::missing(m_services.screenCapturePermission->missing());
    }
    ensureFolder(folder);
    // Both routes use this one path, and the tool's route clears it before it starts.
    const QString path = newFilePath(QStringLiteral("screenshot"), folder);
    std::exception_ptr primary;
    try {
        CapturedScreenshot shot = captureWithGrabber(preferredProcessID, path);
        ORVANE_LOG(QStringLiteral("screenCapture completed provider=ScreenCaptureKit pid=%1 elapsedMs=%2")
                       .arg(pidText(preferredProcessID))
                       .arg(roundedMilliseconds(started))
                   + completionFields(shot));
        return shot;
    } catch (...) {
        // Kept beyond this handler, because the second attempt runs outside it and may still need
        // to rethrow this error.
        primary = std::current_exception();
    }
    if (!m_services.screenshotTool) {
        ORVANE_LOG(QStringLiteral("screenCapture failed provider=ScreenCaptureKit fallback=none pid=%1 error=%2")
                       .arg(pidText(preferredProcessID), ScreenCaptureError::describe(primary)));
        std::rethrow_exception(primary);
    }
    ORVANE_LOG(QStringLiteral("screenCapture fallback provider=ScreenCaptureKit pid=%1 error=%2")
                   .arg(pidText(preferredProcessID), ScreenCaptureError::describe(primary)));
    try {
        CapturedScreenshot shot = captureWithSystemTool(path);
        ORVANE_LOG(QStringLiteral("screenCapture completed provider=screencaptureFallback elapsedMs=%1")
                       .arg(roundedMilliseconds(started))
                   + completionFields(shot));
        return shot;
    } catch (...) {
        const std::exception_ptr fallback = std::current_exception();
        ORVANE_LOG(QStringLiteral("screenCapture failed providers=ScreenCaptureKit,screencapture primaryError=%1 "
                                  "fallbackError=%2")
                       .arg(ScreenCaptureError::describe(primary), ScreenCaptureError::describe(fallback)));
    }
    std::rethrow_exception(primary);
}

ScreenCaptureService::CaptureTarget ScreenCaptureService::chooseTarget(std::optional<qint64> preferredProcessID)
{
    // One snapshot serves both choices, so the window and the displays are seen as they were at
    // the same moment.
    const ShareableContentSnapshot content = m_services.shareableContent->current();
    CaptureTarget target;
    target.window = targetWindow(preferredProcessID, content.windows);
    // The pointer decides only when no window was found, so it is not looked up otherwise.
    const std::optional<QPointF> pointer = target.window ? std::nullopt : m_services.pointerLocation->location();
    const std::optional<ShareableDisplay> display = targetDisplay(target.window, content.displays, pointer);
    // targetDisplay comes back empty only when the snapshot lists no display.
    if (!display)
        throw ScreenCaptureError(Kind::captureFailed);
    target.display = *display;
    if (target.window) {
        target.size = windowOutputSize(target.window->frame, *display);
        target.frame = target.window->frame;
    } else {
        // A whole display is grabbed at its own pixel size, with each side raised to at least 1.
        target.size = QSize(std::max(display->pixelSize.width(), 1), std::max(display->pixelSize.height(), 1));
        target.frame = display->frame;
    }
    return target;
}

QImage ScreenCaptureService::grab(ScreenGrabber& grabber, const CaptureTarget& target, bool includeCursor)
{
    // Stills pass false for the cursor and streams pass true, so the pointer shows only in stream
    // frames.
    return target.window ? grabber.grabWindow(*target.window, target.size, includeCursor)
                         : grabber.grabDisplay(target.display, target.size, includeCursor);
}

CapturedScreenshot ScreenCaptureService::captureWithGrabber(std::optional<qint64> preferredProcessID,
                                                            const QString& path)
{
    const CaptureTarget target = chooseTarget(preferredProcessID);
    return write(grab(*m_services.screenGrabber, target, false), path, target.frame);
}

CapturedScreenshot ScreenCaptureService::captureWithSystemTool(const QString& path)
{
    // Clears the path so that an older picture cannot be mistaken for the tool's result.
    QFile::remove(path);
    const ScreenshotTool::Run run = m_services.screenshotTool->captureScreen(path, m_toolDeadline);
    QImage image;
    // The order matters: the file is loaded only after a run that ended in time with status 0, and
    // the blank test sees only a picture with real dimensions.
    const bool good = !run.timedOut && run.exitStatus == 0 && image.load(path) && image.width() > 0
        && image.height() > 0 && !isBlankCapture(image);
    if (!good) {
        ORVANE_LOG(QStringLiteral("screenCapture systemTool rejected reason=failedOrBlank status=%1").arg(run.exitStatus));
        QFile::remove(path);
        throw ScreenCaptureError(Kind::captureFailed);
    }
    // The tool writes with its own mode; the kept file is private like every other.
    PrivateFiles::restrictFile(path);
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) {
        const QString error = file.errorString();
        QFile::remove(path);
        throw ScreenCaptureFailure(QStringLiteral("Could not read %1: %2").arg(path, error));
    }
    // The tool did the encoding, so the bytes are read back from its file for the fingerprint. No
    // JPEG for requests is started on this route.
    const QByteArray bytes = file.readAll();
    std::optional<QRectF> frame;
    try {
        const ShareableContentSnapshot content = m_services.shareableContent->current();
        // The tool is not told which display to take, so the frame recorded is that of the display
        // under the pointer, or of the first display when the pointer is on none.
        if (const auto display = targetDisplay(std::nullopt, content.displays, m_services.pointerLocation->location()))
            frame = display->frame;
    } catch (const ScreenCaptureFailure&) {
        // The frame is optional; the picture stands without it.
    }
    return record(image, path, frame, bytes);
}

// ---- One known window ----

QCoro::Task<CapturedScreenshot> ScreenCaptureService::captureWindow(quint32 windowID, qint64 processID, QString folder)
{
    return runInBackground<CapturedScreenshot>([service = *this, windowID, processID, folder]() mutable {
        return service.captureWindowBlocking(windowID, processID, folder);
    });
}

CapturedScreenshot ScreenCaptureService::captureWindowBlocking(quint32 windowID, qint64 processID,
                                                               const QString& folder)
{
    // Unlike the visible-context capture, this one reports a missing permission without requesting
    // it.
    if (!m_services.screenCapturePermission->isGranted())
        throw ScreenCaptureError::missing(m_services.screenCapturePermission->missing());
    ORVANE_LOG(QStringLiteral("screenCapture window requested id=%1 pid=%2").arg(windowID).arg(processID));
    const ShareableContentSnapshot content = m_services.shareableContent->current();
    std::optional<ShareableWindow> window;
    for (const ShareableWindow& candidate : content.windows) {
        // Id and owner both have to match, so an id that has since passed to another process's
        // window is not captured. A window that is no longer on screen fails as well.
        if (candidate.windowID == windowID && candidate.ownerProcessID == processID && candidate.onScreen) {
            window = candidate;
            break;
        }
    }
    if (!window)
        throw ScreenCaptureError(Kind::captureFailed);
    const std::optional<ShareableDisplay> display = targetDisplay(window, content.displays, std::nullopt);
    if (!display)
        throw ScreenCaptureError(Kind::captureFailed);
    const QImage image = m_services.screenGrabber->grabWindow(*window, windowOutputSize(window->frame, *display), false);
    ensureFolder(folder);
    CapturedScreenshot shot = write(image, newFilePath(QStringLiteral("window"), folder), std::nullopt);
    // Set here because write() was given no frame. It is the position in the snapshot, taken
    // shortly before the grab.
    shot.capturedFrame = window->frame;
    return shot;
}

// ---- Frame streams ----

QString ScreenCaptureService::missingSentence() const
{
    // Builds the error only to read its text; nothing is thrown.
    return ScreenCaptureError::missing(m_services.screenCapturePermission->missing()).errorDescription();
}

bool ScreenCaptureService::allowsRepeatedGrabs() const
{
    // Also false when there is no grabber at all.
    return m_services.screenGrabber && m_services.screenGrabber->allowsRepeatedGrabs();
}

QCoro::Task<std::shared_ptr<ScreenCaptureStreamSession>> ScreenCaptureService::startContinuousCapture(
    std::optional<qint64> preferredProcessID, int frameRate)
{
    return runInBackground<std::shared_ptr<ScreenCaptureStreamSession>>([service = *this, preferredProcessID, frameRate]() mutable {
        return service.startContinuousCaptureBlocking(preferredProcessID, frameRate);
    });
}

std::shared_ptr<ScreenCaptureStreamSession>
ScreenCaptureService::startContinuousCaptureBlocking(std::optional<qint64> preferredProcessID, int frameRate)
{
    if (!m_services.screenCapturePermission->isGranted()) {
        ORVANE_LOG(QStringLiteral("screenCapture stream blocked reason=missingPermission"));
        m_services.screenCapturePermission->request();
        throw ScreenCaptureError::missing(m_services.screenCapturePermission->missing());
    }
    // A stream grabs over and over, so a grabber meant for single pictures is refused before a
    // target is chosen.
    if (!allowsRepeatedGrabs()) {
        ORVANE_LOG(QStringLiteral("screenCapture stream refused reason=singleGrabsOnly"));
        throw ScreenCaptureError(Kind::captureFailed);
    }
    const CaptureTarget target = chooseTarget(preferredProcessID);
    const QSize size = target.size;
    // The closure shares ownership of the grabber and holds its own copy of the target, so it
    // stays usable after this copy of the service is gone. The target is fixed at the start: a
    // window resized later is still requested at the size chosen here.
    ScreenCaptureStreamSession::Grab grabFrame = [grabber = m_services.screenGrabber, target] {
        return grab(*grabber, target, true);
    };
    auto session = std::make_shared<ScreenCaptureStreamSession>(std::move(grabFrame), frameRate);
    session->start();
    // Logs the rate the session reports, not the one that was asked for.
    ORVANE_LOG(QStringLiteral("screenCapture stream started pid=%1 fps=%2 size=%3x%4")
                   .arg(pidText(preferredProcessID))
                   .arg(session->frameRate())
                   .arg(size.width())
                   .arg(size.height()));
    return session;
}
