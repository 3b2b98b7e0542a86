#pragma once

#include "platform/PlatformServices.h"
#include "screen/CapturedScreenshot.h"
#include "screen/ScreenCaptureStreamSession.h"

#include <QCoro/QCoroTask>
#include <QSet>

#include <chrono>

// The program's screenshots: the window or display the user works in, one known window,
// frame streams, dragged regions, the clipboard copy and the screenshot folder.
// Captures run their grabs, encoding and waits on the thread pool; the service must
// outlive the calls it started. Beside each grab's PNG the model's JPEG is made from the
// grabbed pixels, and preparing that PNG for a request takes it instead of decoding the file.
class ScreenCaptureService {
public:
    struct PruneResult {
        int removedFiles = 0;
        qint64 removedBytes = 0;
        qint64 remainingBytes = 0;
        bool operator==(const PruneResult&) const = default;
    };

    static constexpr double defaultPruneGracePeriod = 21600;
    static constexpr qint64 defaultPruneMaximumBytes = 536870912;

    explicit ScreenCaptureService(const PlatformServices& services);

    // The preferred application's largest ordinary window, else the display under the
    // pointer, as a PNG in `folder`; the screenshot tool when that fails (where there is
    // one: none in a Wayland session).
    QCoro::Task<CapturedScreenshot> captureVisibleContext(std::optional<qint64> preferredProcessID, QString folder);
    // Files an image taken elsewhere (a stream frame) the same way.
    CapturedScreenshot persistCapturedImage(const QImage& image, const QString& folder,
                                            std::optional<QRectF> capturedFrame);
    // Exactly the named on-screen window of that process; no fallback.
    QCoro::Task<CapturedScreenshot> captureWindow(quint32 windowID, qint64 processID, QString folder);
    // What the user is told when capture is not granted: what this desktop lacks.
    QString missingSentence() const;
    // False where each grab is a screenshot the desktop takes on request (Wayland's
    // portal): a request gets one picture, no frame stream and no burst of grabs.
    bool allowsRepeatedGrabs() const;
    // A started frame stream of the preferred application's window or a display; refused
    // where repeated grabs are not allowed.
    QCoro::Task<std::shared_ptr<ScreenCaptureStreamSession>> startContinuousCapture(
        std::optional<qint64> preferredProcessID, int frameRate = 12);
    // The user drags a region; throws captureCancelled when they cancel.
    QCoro::Task<CapturedScreenshot> captureInteractiveRegion(QString folder);
    // Puts the file's bytes as PNG and the picture as TIFF on the pasteboard, one item.
    bool copyScreenshotToClipboard(const CapturedScreenshot& screenshot, Pasteboard& pasteboard);
    bool copyScreenshotToClipboard(const CapturedScreenshot& screenshot);
    // One synthetic left click at a global point; blocks 25 ms.
    bool clickScreenPoint(QPointF point);

    QString screenshotStorageFolder() const;
    // Deletes unprotected screenshots older than the grace period, then the oldest
    // unprotected ones while the folder is above the cap. Symbolic links are left alone.
    PruneResult pruneScreenshotStorage(const QSet<QString>& protectedPaths,
                                       double gracePeriod = defaultPruneGracePeriod,
                                       qint64 maximumBytes = defaultPruneMaximumBytes);

    // How long the screenshot tool may run before it is killed.
    void setToolDeadline(std::chrono::milliseconds deadline) { m_toolDeadline = deadline; }

    // The selection and blank rules the providers share.
    static std::optional<ShareableWindow> targetWindow(std::optional<qint64> processID,
                                                       const QList<ShareableWindow>& windows);
    // With a window, the display it overlaps most; otherwise the display under the pointer.
    static std::optional<ShareableDisplay> targetDisplay(const std::optional<ShareableWindow>& window,
                                                         const QList<ShareableDisplay>& displays,
                                                         std::optional<QPointF> pointer);
    // A window's output size at its display's pixel density.
    static QSize windowOutputSize(const QRectF& windowFrame, const ShareableDisplay& display);
    static bool isBlankCapture(const QImage& image);
    // "<folder>/<prefix>-yyyyMMdd-HHmmss.SSS-<8 hex>.png" in the local time of `now`.
    static QString uniqueCaptureFilePath(const QString& prefix, const QString& folder, const QDateTime& now);

private:
    // What a capture or stream records: the chosen window (or none) on its display.
    struct CaptureTarget {
        std::optional<ShareableWindow> window;
        ShareableDisplay display;
        QSize size;
        QRectF frame;
    };
    CaptureTarget chooseTarget(std::optional<qint64> preferredProcessID);
    static QImage grab(ScreenGrabber& grabber, const CaptureTarget& target, bool includeCursor);
    CapturedScreenshot captureVisibleContextBlocking(std::optional<qint64> preferredProcessID, const QString& folder);
    CapturedScreenshot captureWithGrabber(std::optional<qint64> preferredProcessID, const QString& path);
    CapturedScreenshot captureWithSystemTool(const QString& path);
    CapturedScreenshot captureWindowBlocking(quint32 windowID, qint64 processID, const QString& folder);
    std::shared_ptr<ScreenCaptureStreamSession> startContinuousCaptureBlocking(std::optional<qint64> preferredProcessID,
                                                                               int frameRate);
    CapturedScreenshot write(const QImage& image, const QString& path, std::optional<QRectF> capturedFrame);
    CapturedScreenshot record(const QImage& image, const QString& path, std::optional<QRectF> capturedFrame,
                              QByteArrayView fileBytes) const;
    QString newFilePath(const QString& prefix, const QString& folder) const;

    PlatformServices m_services;
    std::chrono::milliseconds m_toolDeadline{10000};
};
