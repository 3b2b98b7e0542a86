/*
 * Stacks the expanded chat and the launcher in a frameless tool window and shows one at a time. It
 * starts out refusing the keyboard; acceptFocus(true) lifts that, and losing activation,
 * minimizing or hiding restores it. Flag changes pass through applyFlags(), which alters the live
 * native window. Moves made by placeAt() are marked with m_placing, so that moved() is not emitted
 * for them.
 */
#include "chat/panel/ChatPanelWindow.h"

#include "chat/panel/ChatComposerTextEdit.h"
#include "platform/wayland/KWinPanelFocus.h"

#include <QEvent>
#include <QMouseEvent>
#include <QStackedLayout>
#include <QWindow>

namespace {

constexpr Qt::WindowFlags baseFlags = Qt::Tool | Qt::FramelessWindowHint | Qt::WindowStaysOnTopHint
    | Qt::WindowDoesNotAcceptFocus;

} // namespace

ChatPanelWindow::ChatPanelWindow(QWidget* parent) : QWidget(parent, baseFlags), m_stack(new QStackedLayout(this))
{
    setObjectName(QStringLiteral("chatPanel"));
    setAttribute(Qt::WA_ShowWithoutActivating);
    // The flags do not reach a Wayland compositor: on KWin this title has our script hand
    // the keyboard back when the panel appears; a click on it gives the keyboard as usual.
    setWindowTitle(QLatin1String(KWinPanelFocus::panelTitle));
    setAccessibleName(QLatin1String(KWinPanelFocus::spokenName));
    m_stack->setContentsMargins(0, 0, 0, 0);
    // Empty until the chat views (or a bare composer) are put in.
    setExpandedContent(new QWidget);
    setLauncherContent(new QWidget);
    // Creates the native window before the first show, so that windowHandle() has something to set
    // the property on.
    create();
    if (QWindow* window = windowHandle())
        window->setProperty("_q_showOnAllDesktops", true);
}

void ChatPanelWindow::setExpandedContent(QWidget* content)
{
    if (m_expanded) {
        m_stack->removeWidget(m_expanded);
        // Deferred, so content can be replaced from within one of its own handlers.
        m_expanded->deleteLater();
    }
    m_expanded = content;
    m_stack->insertWidget(0, content);
}

void ChatPanelWindow::setLauncherContent(QWidget* content)
{
    // Must be read before the old launcher is removed, since removal makes the stack choose
    // another current widget.
    const bool showing = m_launcher && m_stack->currentWidget() == m_launcher;
    if (m_launcher) {
        m_stack->removeWidget(m_launcher);
        m_launcher->deleteLater();
    }
    m_launcher = content;
    m_stack->addWidget(content);
    if (showing)
        m_stack->setCurrentWidget(content);
}

void ChatPanelWindow::showLauncher(bool launcher)
{
    m_stack->setCurrentWidget(launcher ? m_launcher : m_expanded);
}

ChatComposerTextEdit* ChatPanelWindow::composer() const
{
    return ChatComposerTextEdit::find(m_expanded);
}

void ChatPanelWindow::applyFlags(Qt::WindowFlags flags)
{
    // On the live window, so a shown panel is not unmapped and mapped again.
    if (QWindow* window = windowHandle())
        window->setFlags(flags | Qt::Window);
    // Only records the flags in the widget without touching the native window. windowFlags() has
    // to stay in step, because acceptFocus() and passThrough() compare against it to skip needless
    // changes.
    overrideWindowFlags(flags);
}

void ChatPanelWindow::acceptFocus(bool accept)
{
    Qt::WindowFlags flags = windowFlags();
    flags.setFlag(Qt::WindowDoesNotAcceptFocus, !accept);
    if (flags != windowFlags())
        applyFlags(flags);
}

void ChatPanelWindow::passThrough(bool through)
{
    m_passingThrough = through;
    Qt::WindowFlags flags = windowFlags();
    flags.setFlag(Qt::WindowStaysOnTopHint, !through);
    flags.setFlag(Qt::WindowTransparentForInput, through);
    if (flags != windowFlags())
        applyFlags(flags);
}

void ChatPanelWindow::placeAt(const QRect& geometry)
{
    m_placing = true;
    setGeometry(geometry);
    m_placing = false;
}

void ChatPanelWindow::mousePressEvent(QMouseEvent* event)
{
    // Only presses no child took reach the background.
    if (event->button() == Qt::LeftButton && windowHandle()) {
        // The window system carries out the drag from here; the new position comes back through
        // moveEvent().
        windowHandle()->startSystemMove();
        event->accept();
        return;
    }
    QWidget::mousePressEvent(event);
}

void ChatPanelWindow::moveEvent(QMoveEvent* event)
{
    QWidget::moveEvent(event);
    if (!m_placing && isVisible())
        emit moved(geometry());
}

void ChatPanelWindow::changeEvent(QEvent* event)
{
    QWidget::changeEvent(event);
    if (event->type() == QEvent::ActivationChange && !isActiveWindow()) {
        // Done before the signal, so its receivers find the window already refusing focus.
        acceptFocus(false);
        emit deactivated();
    } else if (event->type() == QEvent::ActivationChange) {
        emit activated();
    } else if (event->type() == QEvent::WindowStateChange && isMinimized()) {
        acceptFocus(false);
    }
}

void ChatPanelWindow::hideEvent(QHideEvent* event)
{
    QWidget::hideEvent(event);
    acceptFocus(false);
}
