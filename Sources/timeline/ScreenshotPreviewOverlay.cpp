/*
 * Shows one screenshot enlarged over a host widget and takes it away again. The presenter creates
 * the overlay as a child of the host and hands it a callback; the close button and a click on the
 * backdrop both run that callback, which leads to the presenter's close. The overlay follows the
 * host's size through an event filter and never deletes itself. The presenter's pointer is the one
 * record of whether a preview is open, so opening and closing should go through it.
 */
#include "timeline/ScreenshotPreviewOverlay.h"

#include "configuration/L10n.h"
#include "diagnostics/AppLogger.h"

#include <QEvent>
#include <QHBoxLayout>
#include <QLabel>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>
#include <QPointer>
#include <QPushButton>
#include <QVBoxLayout>

namespace {

// The image fitted into the space it gets, aspect ratio kept, enlarged or reduced.
class FittedImage : public QWidget {
public:
    explicit FittedImage(QImage image, QWidget* parent)
        : QWidget(parent)
        , m_image(std::move(image))
    {
        // Expanding in both directions, with the stretch given in the layout, hands this widget
        // the space the header leaves.
        setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Expanding);
    }

protected:
    void paintEvent(QPaintEvent*) override
    {
        if (m_image.isNull())
            return;
        QPainter painter(this);
        painter.setRenderHint(QPainter::SmoothPixmapTransform);
        // A 1600 x 800 image in a 400 x 400 widget becomes 400 x 200 and is drawn from y = 100. It
        // is scaled at each paint, so a resize needs no cached copy.
        const QSizeF fitted = QSizeF(m_image.size()).scaled(QSizeF(size()), Qt::KeepAspectRatio);
        painter.drawImage(QRectF(QPointF((width() - fitted.width()) / 2, (height() - fitted.height()) / 2), fitted), m_image);
    }

private:
    QImage m_image;
};

} // namespace

ScreenshotPreviewOverlay::ScreenshotPreviewOverlay(ScreenshotPreviewItem item, std::function<void()> onClose, QWidget* parent)
    : QWidget(parent)
    , m_item(std::move(item))
    , m_onClose(std::move(onClose))
{
    setObjectName(QStringLiteral("screenshotPreviewOverlay"));
    // The backdrop is painted in paintEvent, so no style sheet background is wanted here. The card
    // below turns the attribute on because a plain QWidget needs it to show its own.
    setAttribute(Qt::WA_StyledBackground, false);
    m_card = new QWidget(this);
    m_card->setObjectName(QStringLiteral("screenshotPreviewCard"));
    m_card->setAttribute(Qt::WA_StyledBackground);
    m_card->setStyleSheet(QStringLiteral("#screenshotPreviewCard { background: rgba(0,0,0,224); border-radius: 24px;"
                                         " border: 1px solid rgba(255,255,255,20); }"));
    auto* column = new QVBoxLayout(m_card);
    column->setContentsMargins(24, 24, 24, 24);
    column->setSpacing(14);
    auto* header = new QHBoxLayout;
    auto* title = new QLabel(m_item.title, m_card);
    // Plain text keeps a title that contains markup from being rendered as rich text.
    title->setTextFormat(Qt::PlainText);
    title->setStyleSheet(QStringLiteral("color: rgba(255,255,255,235); font-weight: 600;"));
    header->addWidget(title);
    header->addStretch();
    m_close = new QPushButton(QStringLiteral("✕"), m_card);
    m_close->setObjectName(QStringLiteral("previewCloseButton"));
    m_close->setFixedSize(30, 30);
    m_close->setFlat(true);
    m_close->setAccessibleName(L10n::text(QStringLiteral(L10N_MARK("关闭"))));
    m_close->setStyleSheet(QStringLiteral("color: rgba(255,255,255,220); background: rgba(255,255,255,26); border-radius: 15px;"));
    connect(m_close, &QPushButton::clicked, this, [this] { m_onClose(); });
    header->addWidget(m_close);
    column->addLayout(header);
    column->addWidget(new FittedImage(m_item.image, m_card), 1);
    m_card->installEventFilter(this);
    // The parent's resizes reach this widget only through the filter, as a child is not resized
    // along with its parent by itself.
    if (parent)
        parent->installEventFilter(this);
    // Sets the first geometry, since the filter reacts only to later resizes. It needs m_card, so
    // it comes last.
    layoutCard();
}

// The host's resize is observed but not consumed, so the host still handles it. A press on the
// card is consumed; otherwise it would travel up to this widget.
bool ScreenshotPreviewOverlay::eventFilter(QObject* watched, QEvent* event)
{
    if (watched == parentWidget() && event->type() == QEvent::Resize)
        layoutCard();
    // Clicks on the card stay there.
    if (watched == m_card && event->type() == QEvent::MouseButtonPress)
        return true;
    return QWidget::eventFilter(watched, event);
}

void ScreenshotPreviewOverlay::layoutCard()
{
    if (!parentWidget())
        return;
    setGeometry(parentWidget()->rect());
    const QRect inner = rect().adjusted(28, 28, -28, -28);
    // The 48 is the card's margin of 24 on both sides, so the content area is at most 1400 x 900.
    // A host of 1000 x 700 leaves 944 x 644 after the inset of 28, and the card fills that.
    const QSize size(std::min(inner.width(), 1400 + 48), std::min(inner.height(), 900 + 48));
    m_card->setGeometry(QRect(inner.center() - QPoint(size.width() / 2, size.height() / 2), size));
    // Keeps the overlay above sibling widgets that may have been raised since.
    raise();
}

void ScreenshotPreviewOverlay::mousePressEvent(QMouseEvent* event)
{
    // The callback may drop this overlay from its presenter, so nothing should follow this call.
    if (!m_card->geometry().contains(event->position().toPoint()))
        m_onClose();
}

void ScreenshotPreviewOverlay::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    painter.fillRect(rect(), QColor(0, 0, 0, 235));
}

ScreenshotPreviewPresenter::ScreenshotPreviewPresenter(QWidget& host, AppLogger& logger, QString openPrefix,
                                                       QString closeReason)
    : m_host(host)
    , m_logger(logger)
    , m_openPrefix(std::move(openPrefix))
    , m_closeReason(std::move(closeReason))
{
}

void ScreenshotPreviewPresenter::open(const QImage& image, const QString& title)
{
    m_logger.log([&] {
        return m_openPrefix + QStringLiteral("title=") + title + QStringLiteral(" size=") + QString::number(image.width())
            + QLatin1Char('x') + QString::number(image.height());
    });
    // The former overlay goes at once and without a close log line; deleting a null pointer on the
    // first opening does nothing.
    delete m_overlay;
    m_overlay = new ScreenshotPreviewOverlay({QUuid::createUuid(), title, image}, [this] { close(); }, &m_host);
    m_overlay->show();
}

void ScreenshotPreviewPresenter::close()
{
    // Makes a repeated close harmless and keeps it out of the log.
    if (!m_overlay)
        return;
    m_logger.log([&] { return QStringLiteral("screenshotPreview close reason=") + m_closeReason; });
    // The overlay may be closing from its own click handler.
    m_overlay->hide();
    // Deletion waits for the event loop, because the overlay's handler and its stored callback may
    // still be running. Hiding first makes it vanish immediately.
    m_overlay->deleteLater();
    // Cleared now, so overlay() reports none even though the widget lives a little longer.
    m_overlay = nullptr;
}
