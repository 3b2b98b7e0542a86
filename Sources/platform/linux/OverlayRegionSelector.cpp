#include "platform/linux/OverlayRegionSelector.h"

#include "platform/BackgroundWork.h"
#include "platform/screen/ScreenCaptureFailure.h"
#include "platform/linux/RegionOverlayWindow.h"

#include <QCoro/QCoroSignal>
#include <QGuiApplication>
#include <QPainter>

namespace {

struct Frozen {
    QImage picture;
    QRect geometry;
};

// Every display grabbed into one picture of their union.
Frozen freezeScreens(ShareableContent& content, ScreenGrabber& grabber)
{
    const ShareableContentSnapshot snapshot = content.current();
    if (snapshot.displays.isEmpty())
        throw ScreenCaptureFailure(QStringLiteral("No display to select from"));
    QRect geometry;
    for (const ShareableDisplay& display : snapshot.displays)
        geometry = geometry.united(display.frame.toRect());
    QImage picture(geometry.size(), QImage::Format_RGB32);
    picture.fill(Qt::black);
    QPainter painter(&picture);
    for (const ShareableDisplay& display : snapshot.displays) {
        const QRect frame = display.frame.toRect();
        painter.drawImage(frame.topLeft() - geometry.topLeft(), grabber.grabDisplay(display, frame.size(), false));
    }
    painter.end();
    return {picture, geometry};
}

} // namespace

OverlayRegionSelector::OverlayRegionSelector(std::shared_ptr<ShareableContent> content,
                                             std::shared_ptr<ScreenGrabber> grabber,
                                             std::chrono::milliseconds idleLimit)
    : m_content(std::move(content))
    , m_grabber(std::move(grabber))
    , m_idleLimit(idleLimit)
{
}

QCoro::Task<std::optional<QImage>> OverlayRegionSelector::selectRegion()
{
    if (!qobject_cast<QGuiApplication*>(QCoreApplication::instance()))
        throw ScreenCaptureFailure(QStringLiteral("No windowing application to show the selection"));
    std::shared_ptr<ShareableContent> content = m_content;
    std::shared_ptr<ScreenGrabber> grabber = m_grabber;
    // Named, not a temporary of the co_await expression: GCC 12 destroys such temporaries twice.
    std::function<Frozen()> freeze = [content, grabber] { return freezeScreens(*content, *grabber); };
    QCoro::Task<Frozen> freezing = runInBackground(std::move(freeze));
    const Frozen frozen = co_await std::move(freezing);
    auto window = std::make_unique<RegionOverlayWindow>(frozen.picture, frozen.geometry, m_idleLimit);
    window->begin();
    if (!window->isFinished()) {
        // The idle limit ends the selection; the longer deadline only guards the guard.
        co_await qCoro(window.get(), &RegionOverlayWindow::finished, m_idleLimit * 10);
    }
    co_return window->result();
}
