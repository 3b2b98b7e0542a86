/*
 * Turns one Screenshot portal call into an image. Both grabs go through takeScreenshot(), which
 * blocks for the answer, reads the file it names and removes it; the result is then cut if needed,
 * scaled and converted. Every failure leaves as a ScreenCaptureFailure, so a returned picture is
 * never null.
 */
#include "platform/wayland/PortalScreenGrabber.h"

#include "platform/screen/ScreenCaptureFailure.h"
#include "platform/wayland/PortalRequest.h"

#include <QFile>
#include <QImageReader>
#include <QUrl>

namespace {

// An invalid size, such as a default QSize, keeps the picture's own size. Otherwise the result has
// exactly the asked size, even if the proportions change. RGB32 drops any alpha channel.
QImage fitted(const QImage& image, QSize outputSize)
{
    const QImage scaled = outputSize.isValid() && outputSize != image.size()
                              ? image.scaled(outputSize, Qt::IgnoreAspectRatio, Qt::SmoothTransformation)
                              : image;
    return scaled.convertToFormat(QImage::Format_RGB32);
}

} // namespace

PortalScreenGrabber::PortalScreenGrabber(QDBusConnection bus, std::chrono::milliseconds deadline)
    : m_bus(std::move(bus)), m_deadline(deadline)
{
}

QImage PortalScreenGrabber::takeScreenshot()
{
    const PortalResponse response =
        PortalRequest::call(m_bus, QStringLiteral("org.freedesktop.portal.Screenshot"), QStringLiteral("Screenshot"),
                            {QString()}, {{QStringLiteral("interactive"), false}, {QStringLiteral("modal"), false}},
                            m_deadline);
    using Reason = ScreenCaptureFailure::Reason;
    if (!response.ok()) {
        // The front end answers a refusal in its access dialog, and a refusal it remembers,
        // with either code; neither is a broken desktop.
        const bool dismissed = response.status == PortalResponse::Status::refused
            || response.status == PortalResponse::Status::cancelled;
        throw ScreenCaptureFailure(QStringLiteral("screenshot portal status=") + portalStatusName(response.status),
                                   dismissed ? Reason::refusedInDialog : Reason::screenshotServiceFailed);
    }
    const QUrl uri(response.results.value(QStringLiteral("uri")).toString());
    // A missing "uri" gives an empty URL, which is not a local file either and ends here too.
    if (!uri.isLocalFile())
        throw ScreenCaptureFailure(QStringLiteral("screenshot portal answered without a local file"),
                                   Reason::screenshotServiceFailed);
    const QString path = uri.toLocalFile();
    QImageReader reader(path);
    const QImage image = reader.read();
    // The desktop's copy goes; the program keeps its own where it keeps captures.
    QFile::remove(path);
    // Tested only after the removal, so an unreadable file does not stay behind either.
    if (image.isNull())
        throw ScreenCaptureFailure(QStringLiteral("screenshot portal file unreadable"), Reason::screenshotServiceFailed);
    return image;
}

QImage PortalScreenGrabber::grabDisplay(const ShareableDisplay&, QSize outputSize, bool)
{
    return fitted(takeScreenshot(), outputSize);
}

QImage PortalScreenGrabber::grabWindow(const ShareableWindow& window, QSize outputSize, bool)
{
    const QImage whole = takeScreenshot();
    // toAlignedRect() grows a fractional frame to whole pixels. The part outside the picture is
    // cut off: a frame 300 wide starting at x 1800 in a picture 1920 wide leaves 120.
    const QRect frame = window.frame.toAlignedRect().intersected(whole.rect());
    if (frame.isEmpty())
        throw ScreenCaptureFailure(QStringLiteral("window outside the screenshot"));
    return fitted(whole.copy(frame), outputSize);
}
