/*
 * Makes the HUD's floating window and fades it. VoiceHUDPanel is the top-level window; it holds
 * one VoiceHUDPresentationView, which keeps the VoiceHUDView stretched over itself. Sizes flow
 * down from setContentSize through the presentation's resize to the view, while opacity goes up
 * from the presentation to its window, or to an effect on itself. A fade is driven by an animation
 * and ended by a HudTimers callback, with the generation counter deciding whether that callback
 * still counts.
 */
#include "hud/VoiceHUDPanel.h"

#include "hud/HudTimers.h"
#include "hud/VoiceHUDView.h"
#include "platform/linux/x11/X11WindowDesktops.h"
#include "platform/wayland/KWinPanelFocus.h"

#include <QEasingCurve>
#include <QGraphicsOpacityEffect>
#include <QGuiApplication>
#include <QMouseEvent>
#include <QVariantAnimation>

#include <cmath>

void makeNonActivatingPanel(QWidget* window)
{
    window->setWindowFlags(Qt::Tool | Qt::FramelessWindowHint | Qt::WindowStaysOnTopHint | Qt::WindowDoesNotAcceptFocus
                           | Qt::NoDropShadowWindowHint);
    window->setAttribute(Qt::WA_ShowWithoutActivating);
    window->setAttribute(Qt::WA_TranslucentBackground);
    window->setFocusPolicy(Qt::NoFocus);
    // The flags above do not reach a Wayland compositor; on KWin this title marks the
    // window for our compositor script, which hands the keyboard back.
    window->setWindowTitle(QLatin1String(KWinPanelFocus::panelTitle));
    // What a screen reader says for the window, instead of the title the script knows.
    window->setAccessibleName(QLatin1String(KWinPanelFocus::spokenName));
}

void showOnAllDesktops(QWidget* window)
{
    // A window that was never shown may have no native handle yet; then nothing is done.
    if (window->windowHandle())
        X11WindowDesktops::showOnAllDesktops(window->windowHandle());
}

VoiceHUDPresentationView::VoiceHUDPresentationView(HudTimers& timers, QWidget* parent)
    : QWidget(parent)
    , m_timers(timers)
{
}

void VoiceHUDPresentationView::setContent(VoiceHUDView* view)
{
    m_content = view;
    view->setParent(this);
    view->setGeometry(rect());
}

VoiceHUDView* VoiceHUDPresentationView::content() const
{
    return m_content;
}

void VoiceHUDPresentationView::resizeEvent(QResizeEvent* event)
{
    QWidget::resizeEvent(event);
    if (m_content)
        m_content->setGeometry(rect());
}

void VoiceHUDPresentationView::applyOpacity(double value)
{
    QWidget* top = window();
    // Without a parent window there is nothing to fade.
    if (!top || top == this)
        return;
    // Only X11 takes a window's opacity from its client; elsewhere (Wayland) Qt warns on
    // each call, so the content fades instead.
    static const bool windowOpacity = QGuiApplication::platformName() == QLatin1String("xcb");
    if (windowOpacity) {
        top->setWindowOpacity(value);
        return;
    }
    if (!m_fade) {
        m_fade = new QGraphicsOpacityEffect(this);
        setGraphicsEffect(m_fade);
    }
    m_fade->setOpacity(value);
}

void VoiceHUDPresentationView::animateOpacity(std::optional<double> from, double to, double seconds,
                                              std::function<void()> completion)
{
    // A running fade gives its present value, since m_opacity already holds that fade's target. A
    // fade from 1 to 0 turned round at 0.4 therefore starts from 0.4 without a jump.
    const double start = from.value_or(m_animation ? m_animation->currentValue().toDouble() : m_opacity);
    if (m_animation)
        m_animation->stop();
    const int generation = ++m_animationGeneration;
    m_opacity = to;
    if (seconds <= 0) {
        applyOpacity(to);
        // An instant change runs the completion before animateOpacity returns; a timed one runs it
        // later from the timer.
        if (completion)
            completion();
        return;
    }
    auto* animation = new QVariantAnimation(this);
    animation->setStartValue(start);
    animation->setEndValue(to);
    animation->setDuration(int(std::lround(seconds * 1000)));
    animation->setEasingCurve(QEasingCurve::OutCubic);
    connect(animation, &QVariantAnimation::valueChanged, this, [this](const QVariant& value) { applyOpacity(value.toDouble()); });
    m_animation = animation;
    animation->start(QAbstractAnimation::DeleteWhenStopped);
    QPointer<VoiceHUDPresentationView> self(this);
    // The timer and the animation may finish in either order, so the callback stops the animation
    // and sets the exact end value itself before completing. A newer fade or a reset has raised
    // the generation by then, and the old callback leaves without touching the opacity.
    m_timers.after(int(std::lround(seconds * 1000)), this, [self, generation, to, completion = std::move(completion)] {
        if (!self || self->m_animationGeneration != generation)
            return;
        if (self->m_animation)
            self->m_animation->stop();
        self->applyOpacity(to);
        if (completion)
            completion();
    });
}

void VoiceHUDPresentationView::resetAnimation()
{
    if (m_animation)
        m_animation->stop();
    // Invalidates the timer callback still waiting; stopping the animation alone would let it
    // apply its old target later.
    ++m_animationGeneration;
    m_opacity = 1;
    applyOpacity(1);
}

VoiceHUDPanel::VoiceHUDPanel(QSizeF contentSize, HudTimers& timers)
    : m_presentation(new VoiceHUDPresentationView(timers, this))
{
    makeNonActivatingPanel(this);
    setContentSize(contentSize);
}

void VoiceHUDPanel::setContentSize(QSizeF size)
{
    m_contentSize = size;
    // Rounds up so no edge is cut: a width of 123.2 gives 124 pixels. The exact size stays in
    // m_contentSize.
    const QSize pixels(int(std::ceil(size.width())), int(std::ceil(size.height())));
    resize(pixels);
    m_presentation->setGeometry(QRect(QPoint(0, 0), pixels));
}

void VoiceHUDPanel::setIgnoresMouseEvents(bool ignores)
{
    if (testAttribute(Qt::WA_TransparentForMouseEvents) == ignores)
        return;
    setAttribute(Qt::WA_TransparentForMouseEvents, ignores);
    // Read before the flag changes, because setWindowFlag hides a visible window and it has to be
    // shown again.
    const bool shown = isVisible();
    setWindowFlag(Qt::WindowTransparentForInput, ignores);
    if (shown)
        show();
}

void VoiceHUDPanel::orderFront()
{
    const bool wasVisible = isVisible();
    show();
    raise();
    // The native window exists only after show(), so the desktops are set afterwards, and only
    // when the panel was hidden.
    if (!wasVisible)
        showOnAllDesktops(this);
}

void VoiceHUDPanel::mousePressEvent(QMouseEvent* event)
{
    // Where in the panel it was gripped: pointer at (500, 300) and panel at (460, 280) give (40,
    // 20). Moving the pointer to (510, 300) then puts the panel at (470, 280).
    if (event->button() == Qt::LeftButton)
        m_dragOffset = event->globalPosition().toPoint() - pos();
    QWidget::mousePressEvent(event);
}

void VoiceHUDPanel::mouseMoveEvent(QMouseEvent* event)
{
    if (m_dragOffset && (event->buttons() & Qt::LeftButton))
        move(event->globalPosition().toPoint() - *m_dragOffset);
    QWidget::mouseMoveEvent(event);
}
