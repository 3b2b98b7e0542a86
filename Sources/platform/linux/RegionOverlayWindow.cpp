#include "platform/linux/RegionOverlayWindow.h"

#include <QKeyEvent>
#include <QMouseEvent>
#include <QPainter>

RegionOverlayWindow::RegionOverlayWindow(QImage frozen, const QRect& geometry, std::chrono::milliseconds idleLimit)
    : m_frozen(std::move(frozen))
{
    setFlags(Qt::Window | Qt::FramelessWindowHint | Qt::WindowStaysOnTopHint | Qt::BypassWindowManagerHint);
    setGeometry(geometry);
    setCursor(Qt::CrossCursor);
    m_idle.setSingleShot(true);
    m_idle.setInterval(idleLimit);
    connect(&m_idle, &QTimer::timeout, this, [this] { finish(std::nullopt); });
    // The pointer and keyboard can be grabbed only once the window is viewable.
    m_grabRetry.setInterval(20);
    connect(&m_grabRetry, &QTimer::timeout, this, &RegionOverlayWindow::tryGrab);
}

void RegionOverlayWindow::begin()
{
    show();
    requestActivate();
    m_idle.start();
    m_grabRetry.start();
}

void RegionOverlayWindow::tryGrab()
{
    if (m_finished || m_grabbed) {
        m_grabRetry.stop();
        return;
    }
    if (!m_grabDeadline.isValid())
        m_grabDeadline.start();
    if (isExposed() && setKeyboardGrabEnabled(true) && setMouseGrabEnabled(true)) {
        m_grabbed = true;
        m_grabRetry.stop();
        return;
    }
    // Some servers refuse grabs to this client; the window still covers every screen and
    // has the focus, so the selection goes on without them.
    if (m_grabDeadline.hasExpired(5000))
        m_grabRetry.stop();
}

void RegionOverlayWindow::exposeEvent(QExposeEvent* event)
{
    QRasterWindow::exposeEvent(event);
    if (!m_grabbed && !m_finished)
        tryGrab();
}

void RegionOverlayWindow::focusInEvent(QFocusEvent* event)
{
    QRasterWindow::focusInEvent(event);
    m_hadFocus = true;
}

void RegionOverlayWindow::focusOutEvent(QFocusEvent* event)
{
    QRasterWindow::focusOutEvent(event);
    // Before the window first has the focus, its activation may still be on its way.
    if (m_hadFocus)
        finish(std::nullopt);
}

void RegionOverlayWindow::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    painter.drawImage(QPoint(0, 0), m_frozen);
    painter.fillRect(QRect(QPoint(0, 0), size()), QColor(0, 0, 0, 90));
    if (!m_selection.isEmpty()) {
        painter.drawImage(m_selection.topLeft(), m_frozen, m_selection);
        painter.setPen(QPen(QColor(255, 255, 255), 1, Qt::DashLine));
        painter.drawRect(m_selection.adjusted(0, 0, -1, -1));
    }
}

void RegionOverlayWindow::keyPressEvent(QKeyEvent* event)
{
    m_idle.start();
    if (event->key() == Qt::Key_Escape)
        finish(std::nullopt);
}

void RegionOverlayWindow::mousePressEvent(QMouseEvent* event)
{
    m_idle.start();
    if (event->button() == Qt::RightButton) {
        finish(std::nullopt);
        return;
    }
    if (event->button() == Qt::LeftButton) {
        m_anchor = event->position().toPoint();
        m_selection = QRect();
    }
}

void RegionOverlayWindow::mouseMoveEvent(QMouseEvent* event)
{
    m_idle.start();
    if (!m_anchor)
        return;
    m_selection = QRect(*m_anchor, event->position().toPoint()).normalized().intersected(m_frozen.rect());
    update();
}

void RegionOverlayWindow::mouseReleaseEvent(QMouseEvent* event)
{
    m_idle.start();
    if (event->button() != Qt::LeftButton || !m_anchor)
        return;
    // The rectangle spans from the press to the release point, the release pixel excluded.
    const QPoint end = event->position().toPoint();
    const QRect selection = QRect(QPoint(std::min(m_anchor->x(), end.x()), std::min(m_anchor->y(), end.y())),
                                  QPoint(std::max(m_anchor->x(), end.x()) - 1, std::max(m_anchor->y(), end.y()) - 1))
                                .intersected(m_frozen.rect());
    m_anchor.reset();
    if (selection.width() < 1 || selection.height() < 1) {
        m_selection = QRect();
        update();
        return; // a click without a drag selects nothing; the user goes on
    }
    finish(m_frozen.copy(selection));
}

void RegionOverlayWindow::finish(std::optional<QImage> result)
{
    if (m_finished)
        return;
    m_finished = true;
    m_result = std::move(result);
    m_idle.stop();
    m_grabRetry.stop();
    setMouseGrabEnabled(false);
    setKeyboardGrabEnabled(false);
    hide();
    emit finished();
}
