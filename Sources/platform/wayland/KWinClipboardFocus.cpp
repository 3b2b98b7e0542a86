#include "platform/wayland/KWinClipboardFocus.h"

#include "platform/wayland/KWinPanelFocus.h"

#include <QCoro/QCoroTimer>
#include <QDeadlineTimer>
#include <QPainter>
#include <QPointer>
#include <QRasterWindow>

namespace {

class ClipboardWindow final : public QRasterWindow {
protected:
    void paintEvent(QPaintEvent*) override
    {
        QPainter painter(this);
        painter.setCompositionMode(QPainter::CompositionMode_Source);
        painter.fillRect(QRect(QPoint(), size()), Qt::transparent);
    }
};

} // namespace

KWinClipboardFocus::KWinClipboardFocus(std::chrono::milliseconds deadline)
    : m_deadline(deadline)
{
}

KWinClipboardFocus::~KWinClipboardFocus() = default;

QCoro::Task<bool> KWinClipboardFocus::take()
{
    ++m_holds;
    if (!m_window) {
        m_window = std::make_unique<ClipboardWindow>();
        m_window->setTitle(QLatin1String(KWinPanelFocus::clipboardTitle));
        m_window->setFlags(Qt::Window | Qt::FramelessWindowHint);
        QSurfaceFormat format = m_window->format();
        format.setAlphaBufferSize(8);
        m_window->setFormat(format);
        m_window->resize(1, 1);
    }
    QPointer<QWindow> window(m_window.get());
    if (!window->isVisible()) {
        window->show();
        window->requestActivate();
    }
    // The selection reaches us with the keyboard, ahead of the activation Qt reports.
    const QDeadlineTimer deadline(m_deadline);
    while (window && !window->isActive() && !deadline.hasExpired())
        co_await QCoro::sleepFor(std::chrono::milliseconds(10));
    co_return window && window->isActive();
}

void KWinClipboardFocus::giveBack()
{
    if (m_holds == 0 || --m_holds > 0)
        return;
    if (m_window)
        m_window->hide();
}
