#include "hud/BrandLogo.h"

#include "diagnostics/AppLogger.h"
#include "platform/ApplicationBundle.h"

#include <QPainter>
#include <QPainterPath>

BrandLogo::Images& BrandLogo::Images::shared()
{
    static Images images(ApplicationBundle::main(), AppLogger::shared());
    return images;
}

QImage BrandLogo::Images::image(const QString& name)
{
    QMutexLocker lock(&m_mutex);
    if (const auto known = m_loaded.constFind(name); known != m_loaded.constEnd())
        return *known;
    const QString path = m_bundle.resourcePath(QStringLiteral("Images/") + name + QStringLiteral(".png"));
    QImage image = path.isEmpty() ? QImage() : QImage(path);
    if (image.isNull()) {
        m_logger.log([&] {
            return QStringLiteral("brandLogo resourceMissing name=%1 bundle=%2").arg(name, m_bundle.resourcesDirectory());
        });
    }
    m_loaded.insert(name, image);
    return image;
}

BrandLogo::BrandLogo(bool monochrome, Images* images, QWidget* parent)
    : QWidget(parent), m_monochrome(monochrome), m_images(images ? *images : Images::shared())
{
    setAccessibleName(QStringLiteral("Vocari"));
    setAttribute(Qt::WA_TranslucentBackground);
}

bool BrandLogo::showsImage() const
{
    return !m_images.image(QLatin1String(m_monochrome ? monochromeImageName : colourImageName)).isNull();
}

namespace {

// A four-pointed star of the given radius.
QPainterPath star(QPointF centre, double radius)
{
    const double waist = radius * 0.28;
    QPainterPath path;
    path.moveTo(centre + QPointF(0, -radius));
    path.quadTo(centre + QPointF(waist, -waist), centre + QPointF(radius, 0));
    path.quadTo(centre + QPointF(waist, waist), centre + QPointF(0, radius));
    path.quadTo(centre + QPointF(-waist, waist), centre + QPointF(-radius, 0));
    path.quadTo(centre + QPointF(-waist, -waist), centre + QPointF(0, -radius));
    return path;
}

} // namespace

void BrandLogo::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    painter.setRenderHints(QPainter::Antialiasing | QPainter::SmoothPixmapTransform);
    const QColor ink = palette().color(QPalette::WindowText);
    QImage image = m_images.image(QLatin1String(m_monochrome ? monochromeImageName : colourImageName));
    if (image.isNull()) {
        // The sparkle: a large star and a small one at its upper right.
        const double side = std::min(width(), height());
        const QPointF origin((width() - side) / 2, (height() - side) / 2);
        painter.setPen(Qt::NoPen);
        painter.setBrush(ink);
        painter.drawPath(star(origin + QPointF(side * 0.42, side * 0.58), side * 0.4));
        painter.drawPath(star(origin + QPointF(side * 0.8, side * 0.2), side * 0.16));
        return;
    }
    const QSizeF fitted = QSizeF(image.size()).scaled(QSizeF(size()), Qt::KeepAspectRatio);
    const QRectF target(QPointF((width() - fitted.width()) / 2, (height() - fitted.height()) / 2), fitted);
    if (m_monochrome) {
        // A template: only its shape counts, drawn in the text colour.
        image = image.convertToFormat(QImage::Format_ARGB32_Premultiplied);
        QPainter tint(&image);
        tint.setCompositionMode(QPainter::CompositionMode_SourceIn);
        tint.fillRect(image.rect(), ink);
    }
    painter.drawImage(target, image);
}
