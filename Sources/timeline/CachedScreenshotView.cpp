/*
 * Shows one screenshot from the cache, scaled into a rounded frame. Nothing loads until
 * requestLoad() is called; the result then updates the geometry, repaints and emits
 * imageChanged().
 */
#include "timeline/CachedScreenshotView.h"

#include "timeline/LocalScreenshotCache.h"

#include <QPainter>
#include <QPainterPath>
#include <QPointer>

CachedScreenshotView::CachedScreenshotView(LocalScreenshotCache& cache, const QString& path, int maxHeight, QWidget* parent)
    : QWidget(parent)
    , m_cache(cache)
    , m_path(path)
    , m_maxHeight(maxHeight)
{
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Preferred);
}

void CachedScreenshotView::setPath(const QString& path)
{
    if (path == m_path)
        return;
    m_path = path;
    // The new path loads at once only if the old one had been requested. Until its image arrives,
    // the previous one stays on view.
    const bool wasRequested = m_requested;
    m_requested = false;
    if (wasRequested)
        requestLoad();
}

void CachedScreenshotView::requestLoad()
{
    if (m_requested)
        return;
    m_requested = true;
    const QString requested = m_path;
    QPointer<CachedScreenshotView> guard(this);
    m_cache.image(requested, pixelSize).then(this, [guard, requested](std::optional<QImage> image) {
        // A load for a path this view no longer shows never lands on the other screenshot.
        if (!guard || guard->m_path != requested)
            return;
        if (image) {
            guard->m_image = *image;
            guard->updateGeometry();
            guard->update();
        }
        // Emitted after a failed load too, when the image is left as it was.
        emit guard->imageChanged();
    });
}

QSize CachedScreenshotView::sizeHint() const
{
    return {320, heightForWidth(320)};
}

int CachedScreenshotView::heightForWidth(int width) const
{
    if (m_image.isNull() || m_image.width() == 0)
        return std::min(m_maxHeight, 120);
    // A 1600×900 image at width 320 gives 180, subject to the maximum. The lower bound of 1 keeps
    // very wide images from rounding to 0.
    return std::min(m_maxHeight, std::max(1, width * m_image.height() / m_image.width()));
}

void CachedScreenshotView::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    // The half-pixel inset centres the one-pixel outline on pixels, keeping it crisp and inside
    // the widget.
    const QRectF frame = QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5);
    QPainterPath shape;
    shape.addRoundedRect(frame, 10, 10);
    painter.fillPath(shape, QColor(0, 0, 0, 10));
    if (!m_image.isNull()) {
        // When the height is capped the image keeps its proportions: in a 319×99 frame, 1600×900
        // becomes 176×99, centred.
        QSizeF fitted = QSizeF(m_image.size()).scaled(frame.size(), Qt::KeepAspectRatio);
        const QRectF target(frame.center() - QPointF(fitted.width() / 2, fitted.height() / 2), fitted);
        painter.save();
        painter.setClipPath(shape);
        painter.setRenderHint(QPainter::SmoothPixmapTransform);
        painter.drawImage(target, m_image);
        // Lifts the clip before the outline is drawn, which would otherwise lose its outer half.
        painter.restore();
    }
    painter.setPen(QPen(QColor(0, 0, 0, 20), 1));
    painter.drawPath(shape);
}
