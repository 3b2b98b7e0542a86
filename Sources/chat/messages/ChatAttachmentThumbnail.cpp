/*
 * Draws an image file as a rounded square button, optionally with a remove control at its top
 * right corner. Each paint asks the shared ChatImageCache for the file at the size needed and
 * draws what it gets: the image, a bare fill while decoding is pending, or a placeholder symbol.
 * When the cache announces the path as decoded, the widget repaints and asks again. imageRect()
 * serves both painting and hit testing, so the clickable shape matches the visible one.
 */
#include "chat/messages/ChatAttachmentThumbnail.h"

#include "chat/messages/ChatImageCache.h"
#include "chat/messages/ChatViewStyle.h"
#include "configuration/L10n.h"
#include "hud/HudSymbols.h"
#include "hud/PanelActionControl.h"
#include "configuration/PlainText.h"

#include <QFileInfo>
#include <QPainter>
#include <QPainterPath>

#include <cmath>

namespace {

// Width of the strip kept free above and to the right of the picture, into which the remove
// control sticks out.
constexpr int removeInset = 5;


} // namespace

ChatAttachmentThumbnail::ChatAttachmentThumbnail(QUrl url, int size, bool removable,
                                                 std::function<void(const QUrl&)> onOpen,
                                                 std::function<void()> onRemove, QWidget* parent)
    : QAbstractButton(parent), m_url(std::move(url)), m_size(size), m_removable(removable)
{
    setObjectName(QStringLiteral("chatAttachmentThumbnail"));
    setFocusPolicy(Qt::NoFocus);
    setAttribute(Qt::WA_Hover);
    setCursor(Qt::PointingHandCursor);
    setToolTip(PlainText::toolTip(L10n::text(QStringLiteral(L10N_MARK("点击放大")))));
    // The file's name, never interpreted.
    setAccessibleName(QFileInfo(m_url.toLocalFile()).fileName());
    setAccessibleDescription(L10n::text(QStringLiteral(L10N_MARK("点击放大"))));
    // Has to come before the remove control is placed, because that uses width(). A removable
    // thumbnail of size 56 becomes 61 by 61.
    setFixedSize(sizeHint());
    // The cache is shared, so its signal also arrives for other files; comparing paths avoids
    // needless repaints. Passing this as the context ends the connection together with the widget.
    connect(&ChatImageCache::shared(), &ChatImageCache::decoded, this, [this](const QString& path) {
        if (path == m_url.toLocalFile())
            update();
    });
    // The callback is moved into the connection, and an empty one makes a click do nothing.
    connect(this, &QAbstractButton::clicked, this, [this, onOpen = std::move(onOpen)] {
        if (onOpen)
            onOpen(m_url);
    });
    if (m_removable) {
        m_remove = new PanelActionControl(
            QStringLiteral("aiChat.removeAttachment"), QStringLiteral(L10N_MARK("移除图片")), QString(),
            std::move(onRemove),
            [this](bool hovered) {
                // m_remove is still null until the control's constructor has returned, hence the
                // check before it is used.
                m_closeHovered = hovered;
                if (m_remove)
                    m_remove->update();
            },
            [this](QPainter& painter, const QRectF& box, bool, bool) {
                painter.setPen(Qt::NoPen);
                painter.setBrush(QColor::fromRgbF(0, 0, 0, m_closeHovered ? 0.78f : 0.62f));
                painter.drawEllipse(box);
                HudSymbols::xMark(painter, box, 7, 1.6, Qt::white);
            },
            this);
        m_remove->setFixedSize(18, 18);
        // For size 56 the control covers x 43 to 61 and y 0 to 18. The picture covers x 0 to 56
        // and y 5 to 61, so they overlap by 13 pixels each way and 5 stick out.
        m_remove->move(width() - 18, 0);
    }
}

QSize ChatAttachmentThumbnail::sizeHint() const
{
    const int pad = m_removable ? removeInset : 0;
    return QSize(m_size + pad, m_size + pad);
}

QRectF ChatAttachmentThumbnail::imageRect() const
{
    const int pad = m_removable ? removeInset : 0;
    return QRectF(0, pad, m_size, m_size);
}

ChatImageCache::Lookup ChatAttachmentThumbnail::lookup() const
{
    // The cache is asked for device pixels, rounded up so that the picture does not fall short on
    // fractional scaling: 45 at a ratio of 1.5 is 67.5, so 68.
    const int pixels = int(std::ceil(m_size * devicePixelRatioF()));
    return ChatImageCache::shared().image(m_url.toLocalFile(), QSize(pixels, pixels), Qt::KeepAspectRatioByExpanding);
}

bool ChatAttachmentThumbnail::showsImage() const
{
    return lookup().state == ChatImageCache::State::ready;
}

// Limits clicks to the rounded picture. In a removable thumbnail the point (2, 2) lies in the
// strip above it and does not open the preview.
bool ChatAttachmentThumbnail::hitButton(const QPoint& position) const
{
    QPainterPath shape;
    shape.addRoundedRect(imageRect(), 9, 9);
    return shape.contains(position);
}

void ChatAttachmentThumbnail::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setRenderHint(QPainter::SmoothPixmapTransform);
    const QRectF box = imageRect();
    QPainterPath clip;
    clip.addRoundedRect(box, 9, 9);
    // Saved so that the rounded clip ends before the border and the badge are drawn.
    painter.save();
    painter.setClipPath(clip);
    const ChatImageCache::Lookup found = lookup();
    // Refers into found, which therefore has to live until the end of the paint. One lookup serves
    // the whole paint, so image and state belong together.
    const QImage& image = found.image;
    if (!image.isNull()) {
        // Decoded at the drawn size: scaled to fill, centred.
        const QSizeF scaled = QSizeF(image.size()).scaled(box.size(), Qt::KeepAspectRatioByExpanding);
        // The overhang is cut by the clip: a 200 by 100 image in a box of 56 is drawn at 112 by
        // 56, losing 28 on the left and right.
        painter.drawImage(QRectF(box.center().x() - scaled.width() / 2, box.center().y() - scaled.height() / 2,
                                 scaled.width(), scaled.height()),
                          image);
    } else if (found.state == ChatImageCache::State::pending) {
        // No symbol yet, so the placeholder does not flash up before a picture that is still being
        // decoded.
        painter.fillRect(box, ChatViewStyle::secondary(this, 0.08));
    } else {
        painter.fillRect(box, ChatViewStyle::secondary(this, 0.08));
        // "photo": a framed landscape.
        const QPointF c = box.center();
        painter.setPen(QPen(ChatViewStyle::secondary(this), 1.4));
        painter.setBrush(Qt::NoBrush);
        painter.drawRoundedRect(QRectF(c.x() - 8, c.y() - 6, 16, 12), 2, 2);
        painter.drawEllipse(QPointF(c.x() - 3, c.y() - 2), 1.5, 1.5);
        painter.drawPolyline(QPolygonF({QPointF(c.x() - 7, c.y() + 5), QPointF(c.x() - 1, c.y()),
                                        QPointF(c.x() + 3, c.y() + 3), QPointF(c.x() + 7, c.y() - 1)}));
    }
    painter.restore();
    painter.setPen(QPen(ChatViewStyle::primary(this, 0.12), 1));
    painter.setBrush(Qt::NoBrush);
    // The half-pixel inset puts the one-pixel line on whole pixels and keeps it inside the widget.
    painter.drawRoundedRect(box.adjusted(0.5, 0.5, -0.5, -0.5), 9, 9);
    // The badge needs a picture under it, so a placeholder shows none on hover.
    if (m_imageHovered && !image.isNull()) {
        const QRectF badge(box.center().x() - 12, box.center().y() - 12, 24, 24);
        painter.setPen(Qt::NoPen);
        painter.setBrush(QColor::fromRgbF(0, 0, 0, 0.58f));
        painter.drawEllipse(badge);
        painter.setPen(QPen(Qt::white, 1.8, Qt::SolidLine, Qt::RoundCap));
        const QPointF c = badge.center();
        // A diagonal arrow with two heads: first the shaft, then two short strokes at its upper
        // right end and two at its lower left.
        painter.drawLine(QPointF(c.x() - 5, c.y() + 5), QPointF(c.x() + 5, c.y() - 5));
        painter.drawLine(QPointF(c.x() + 1, c.y() - 5), QPointF(c.x() + 5, c.y() - 5));
        painter.drawLine(QPointF(c.x() + 5, c.y() - 5), QPointF(c.x() + 5, c.y() - 1));
        painter.drawLine(QPointF(c.x() - 5, c.y() + 1), QPointF(c.x() - 5, c.y() + 5));
        painter.drawLine(QPointF(c.x() - 5, c.y() + 5), QPointF(c.x() - 1, c.y() + 5));
    }
}

void ChatAttachmentThumbnail::enterEvent(QEnterEvent* event)
{
    QAbstractButton::enterEvent(event);
    // Set for the whole widget, including the free strip that hitButton() leaves out.
    m_imageHovered = true;
    update();
}

void ChatAttachmentThumbnail::leaveEvent(QEvent* event)
{
    QAbstractButton::leaveEvent(event);
    m_imageHovered = false;
    update();
}
