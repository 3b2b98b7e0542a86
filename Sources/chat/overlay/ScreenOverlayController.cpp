/*
 * Places and shows one floating panel that serves as loading card, result or error card, and short
 * toast, plus an outline around the target on screen. Each entry point fills the model and the
 * anchor fields first and then calls present(), which computes the frame, moves the window and
 * turns the Escape monitors on; hide() undoes this for every kind of content. A toast that follows
 * an input field runs a polling loop that asks for the field's rectangle, shows or moves the
 * panel, and schedules the next look. Frames are kept with y growing upwards and are converted
 * only when a window is moved.
 */
#include "chat/overlay/ScreenOverlayController.h"

#include "chat/overlay/OverlayScreens.h"
#include "chat/overlay/ScreenOverlayView.h"
#include "chat/overlay/TranslationEchoToastPolicy.h"
#include "configuration/L10n.h"
#include "diagnostics/AppLogger.h"
#include "hud/VoiceHUDPanel.h"
#include "platform/MainTimers.h"
#include "platform/Pasteboard.h"

#include <QApplication>
#include <QFontMetricsF>
#include <QGuiApplication>
#include <QKeyEvent>
#include <QVBoxLayout>

#include <cmath>
#include <limits>

// What one following toast needs for its whole life. The text is measured once at the start and
// shared by every poll, so a move does not lay it out again.
struct ScreenOverlayController::FollowingToast {
    QString message;
    QString prompt;
    AnchorProvider anchorProvider;
    QUuid id;
    double textWidth;
    double textHeight;
    double lines;
};

namespace {

using std::chrono::milliseconds;

constexpr double replyToastTextWidth = 312;
constexpr double followingToastTextWidth = 360;
constexpr milliseconds anchorPollInterval {120};

QString idText(const QUuid& id)
{
    return id.toString(QUuid::WithoutBraces).toUpper();
}

QString number(double value)
{
    return QString::number(value, 'g', QLocale::FloatingPointShortest);
}

// The rectangle's standard textual form: "(x, y, width, height)".
QString rectText(const QRectF& rect)
{
    return QStringLiteral("(%1, %2, %3, %4)").arg(number(rect.x()), number(rect.y()), number(rect.width()), number(rect.height()));
}

QString rectText(const std::optional<QRectF>& rect)
{
    return rect ? rectText(*rect) : QStringLiteral("nil");
}

// Cuts towards zero, for the log only: -3.7 is written as -3.
QString truncatedRectText(const std::optional<QRectF>& rect)
{
    if (!rect)
        return QStringLiteral("nil");
    return QStringLiteral("x=%1 y=%2 w=%3 h=%4")
        .arg(qint64(std::trunc(rect->x())))
        .arg(qint64(std::trunc(rect->y())))
        .arg(qint64(std::trunc(rect->width())))
        .arg(qint64(std::trunc(rect->height())));
}

// The shortest form that reads back as the value, with at least one decimal ("3.0").
QString secondsText(double seconds)
{
    QString text = number(seconds);
    // 7 becomes "7.0" and 7.25 stays as it is; an exponent form is left alone, since a suffix
    // would break it.
    if (!text.contains(QLatin1Char('.')) && !text.contains(QLatin1Char('e')))
        text += QStringLiteral(".0");
    return text;
}

QString trimmedText(const QString& text)
{
    return text.trimmed();
}

QSizeF fontMeasure(const QString& text, double width)
{
    QFont font = QApplication::font();
    font.setPixelSize(14);
    font.setWeight(QFont::Normal);
    // The huge height leaves only the width as a limit, so the result is the full height of the
    // wrapped text.
    const QRectF bounds = QFontMetricsF(font).boundingRect(QRectF(0, 0, width, 1e6), Qt::TextWordWrap, text);
    return bounds.size();
}

double clampValue(double low, double high, double value)
{
    // The lower bound wins when the panel is larger than the room.
    return std::max(low, std::min(high, value));
}

} // namespace

ScreenOverlayController::ScreenOverlayController(Services services, QObject* parent)
    : QObject(parent)
    , m_services(std::move(services))
{
    // Filled in here so that the rest of the class can use the timers and the logger without a
    // null check.
    if (!m_services.timers)
        m_services.timers = &MainTimers::eventLoop();
    if (!m_services.logger)
        m_services.logger = &AppLogger::shared();
    if (m_services.escapeMonitor) {
        QPointer<ScreenOverlayController> self(this);
        m_services.escapeMonitor->setHandler([self] {
            // A press into one of our own windows is the event filter's.
            if (self && !QGuiApplication::focusWindow())
                self->handleEscape();
        });
    }
}

ScreenOverlayController::~ScreenOverlayController()
{
    // Done while the object is still whole: the application must not keep it as an event filter,
    // and the Escape monitor must not keep its handler.
    setMonitors(false);
    if (m_services.escapeMonitor)
        m_services.escapeMonitor->setHandler({});
    // Both panels are created without a parent, so nothing else in this class frees them.
    delete m_panel;
    delete m_highlightPanel;
}

QWidget* ScreenOverlayController::panel() const
{
    return m_panel;
}

void ScreenOverlayController::log(const QString& line)
{
    m_services.logger->log([&] { return line; });
}

QSizeF ScreenOverlayController::measure(const QString& text, double width) const
{
    return m_services.measure ? m_services.measure(text, width) : fontMeasure(text, width);
}

// ---- Presentation ----

void ScreenOverlayController::present(const QSizeF& size)
{
    m_presentationToken = QUuid::createUuid();
    // Other content takes over the panel, so a running anchor loop must end. The callers set or
    // clear the model's id before present(); a following toast has its own id in place by then and
    // so keeps its loop.
    if (!m_model.translationEchoID()) {
        m_translationEchoAnchorTask.reset();
        m_pendingTranslationEchoID.reset();
    }
    // Created on first use and kept afterwards, as hide() only hides it. Without windows the frame
    // and the visible state are still maintained.
    if (!m_panel && m_services.createsWindows) {
        auto* panel = new QWidget;
        makeNonActivatingPanel(panel);
        auto* layout = new QVBoxLayout(panel);
        layout->setContentsMargins(0, 0, 0, 0);
        // The controller sizes the panel; the content never widens it.
        layout->setSizeConstraint(QLayout::SetNoConstraint);
        layout->addWidget(new ScreenOverlayView(*this, m_model, panel));
        m_panel = panel;
    }
    // A pinned panel stays where it is while its content changes. The kept corner is the lower
    // left on screen, because y grows upwards: going from a 190 high loading card to a 340 high
    // result adds 150 at the top.
    const bool keepPosition = m_model.isPinned() && m_isVisible && m_panelFrame;
    const OverlayScreens screens = m_services.screens ? OverlayScreens::from(*m_services.screens)
                                                      : OverlayScreens({}, std::nullopt, 900);
    if (keepPosition)
        m_panelFrame = QRectF(m_panelFrame->topLeft(), size);
    else
        m_panelFrame = keptClear(QRectF(placedOrigin(size, screens), size), screens);
    setMonitors(true);
    // The window is sized and moved before it is shown, so it does not appear at its old place
    // first.
    applyPanelFrame();
    if (m_panel) {
        m_panel->show();
        m_panel->raise();
        showOnAllDesktops(m_panel);
    }
    m_isVisible = true;
}

QRectF ScreenOverlayController::keptClear(const QRectF& frame, const OverlayScreens& screens) const
{
    // Only compact toasts give way to this window; cards are placed without regard to it. The
    // rectangle arrives in window coordinates and must be flipped before it is compared with the
    // frame.
    const std::optional<QRect> window = m_services.keepClearOf ? m_services.keepClearOf() : std::nullopt;
    if (!m_model.isCompactReplyToast() || !window || window->isEmpty())
        return frame;
    const QRectF clear = screens.fromWindowRect(QRectF(*window));
    if (!frame.intersects(clear))
        return frame;
    // Above the window when it fits on its screen, else below it (y grows upwards).
    constexpr double gap = 8;
    const QRectF visible = screens.visibleFrameFor(clear);
    QRectF moved = frame;
    // In these coordinates bottom() is the upper edge on screen. On a 900 high screen, a window
    // from 100 to 400 and a toast 60 high need 468, within 884, so the toast goes to 408. A window
    // from 700 to 880 would need 948, so the toast goes below it, to 700 - 8 - 60 = 632. If
    // neither side has room, it goes above.
    if (clear.bottom() + gap + frame.height() <= visible.bottom() - 16 || clear.top() - gap - frame.height() < visible.top() + 16)
        moved.moveTop(clear.bottom() + gap);
    else
        moved.moveTop(clear.top() - gap - frame.height());
    return moved;
}

QPointF ScreenOverlayController::placedOrigin(const QSizeF& size, const OverlayScreens& screens) const
{
    const double w = size.width();
    const double h = size.height();
    // Clamping is the last step of every placement, so staying 16 inside the visible frame takes
    // priority over the gap to the anchor.
    auto clamped = [&](const QRectF& visible, double x, double y) {
        return QPointF(clampValue(visible.left() + 16, visible.left() + visible.width() - w - 16, x),
                       clampValue(visible.top() + 16, visible.top() + visible.height() - h - 16, y));
    };
    // A ready-made frame comes first, then the anchor given with the content, then the remembered
    // one, then a fixed place on the screen.
    if (m_preferredOverlayFrame) {
        const QRectF visible = screens.visibleFrameFor(m_preferredOverlayFrame);
        return clamped(visible, m_preferredOverlayFrame->x(), m_preferredOverlayFrame->y());
    }
    std::optional<QRectF> anchor = m_semanticAnchorRect;
    OverlayPreferredSide side = m_semanticPreferredSide;
    if (!anchor) {
        anchor = m_services.rememberedAnchor ? m_services.rememberedAnchor() : std::nullopt;
        // The preferred side was meant for the given anchor, so a remembered one gets the side
        // with the most room.
        side = OverlayPreferredSide::automatic;
    }
    const QRectF visible = screens.visibleFrameFor(anchor);
    const double minX = visible.left();
    const double minY = visible.top();
    const double maxX = visible.left() + visible.width();
    const double maxY = visible.top() + visible.height();
    if (!anchor) {
        // Without an anchor a toast sits 24 above the bottom of the screen and a card 24 below the
        // top.
        const double y = m_model.isCompactReplyToast() ? minY + 24 : maxY - h - 24;
        return clamped(visible, visible.center().x() - w / 2, y);
    }
    const QRectF a = *anchor;
    const double aMaxX = a.x() + a.width();
    const double aMaxY = a.y() + a.height();
    // Compares the free room around the anchor. On a 1440 × 900 screen an anchor at (100, 400) of
    // 200 × 50 has 1140 right, 100 left, 450 above and 400 below, so the panel goes right. A tie
    // between the two directions goes to the vertical one, and within a direction right and top
    // win.
    if (side == OverlayPreferredSide::automatic) {
        const double right = maxX - aMaxX;
        const double left = a.x() - minX;
        const double above = maxY - aMaxY;
        const double below = a.y() - minY;
        if (std::max(right, left) > std::max(above, below))
            side = right >= left ? OverlayPreferredSide::right : OverlayPreferredSide::left;
        else
            side = above >= below ? OverlayPreferredSide::top : OverlayPreferredSide::bottom;
    }
    constexpr double gap = 14;
    switch (side) {
    case OverlayPreferredSide::bottom:
        return clamped(visible, a.center().x() - w / 2, a.y() - h - gap);
    case OverlayPreferredSide::left:
        return clamped(visible, a.x() - w - gap, a.center().y() - h / 2);
    case OverlayPreferredSide::right:
        return clamped(visible, aMaxX + gap, a.center().y() - h / 2);
    case OverlayPreferredSide::top:
    case OverlayPreferredSide::automatic:
        break;
    }
    // Reached for the top side only, since automatic has been replaced by a real side above.
    return clamped(visible, a.center().x() - w / 2, aMaxY + gap);
}

void ScreenOverlayController::applyPanelFrame()
{
    if (!m_panel || !m_panelFrame)
        return;
    // The screens are read afresh, because a following toast calls this on its own, without going
    // through present().
    const OverlayScreens screens = m_services.screens ? OverlayScreens::from(*m_services.screens)
                                                      : OverlayScreens({}, std::nullopt, 900);
    const QRectF window = screens.toWindowRect(*m_panelFrame);
    // Rounded up, so a fractional size such as 340.2 becomes 341 and the content is not cut.
    const QSize size(int(std::ceil(window.width())), int(std::ceil(window.height())));
    m_panel->setFixedSize(size);
    m_panel->setGeometry(QRect(QPoint(int(std::lround(window.x())), int(std::lround(window.y()))), size));
}

// ---- Monitors ----

void ScreenOverlayController::setMonitors(bool installed)
{
    // present() runs again for each new content, so a repeated call must change nothing.
    if (installed == m_monitorsInstalled)
        return;
    m_monitorsInstalled = installed;
    if (qApp) {
        if (installed)
            qApp->installEventFilter(this);
        else
            qApp->removeEventFilter(this);
    }
    if (m_services.escapeMonitor)
        m_services.escapeMonitor->setActive(installed);
}

bool ScreenOverlayController::eventFilter(QObject* watched, QEvent* event)
{
    // An application-wide filter sees one key press several times, first at the window and then at
    // the widgets. Looking only at the window handles it once, before a widget can take it.
    if (m_isVisible && event->type() == QEvent::KeyPress && watched->isWindowType()) {
        auto* key = static_cast<QKeyEvent*>(event);
        // The press is swallowed only if it closed the overlay; otherwise it goes on to its
        // receiver.
        if ((key->key() == Qt::Key_Escape || key->text() == QStringLiteral("\x1b")) && handleEscape())
            return true;
    }
    return QObject::eventFilter(watched, event);
}

bool ScreenOverlayController::handleEscape()
{
    // The return value tells the event filter whether the key was used.
    if (!m_isVisible)
        return false;
    // Remembered past hide(), so the answer still on its way for this request is not shown.
    // showLoading() or a new toast clears it.
    m_dismissedForCurrentRequest = true;
    hide();
    log(QStringLiteral("screen overlay dismissed trigger=escape"));
    return true;
}

// ---- Toasts ----

void ScreenOverlayController::showReplyToast(const QString& message, const std::optional<QString>& prompt,
                                             AnchorProvider anchorProvider, QUuid id)
{
    const QString shownPrompt = prompt.value_or(QStringLiteral(L10N_MARK("帮我回复")));
    // With a provider the toast follows the input field and appears after the first poll; without
    // one it is shown at once at the remembered anchor.
    if (anchorProvider) {
        showFollowingInputToast(message, shownPrompt, std::move(anchorProvider), id);
        return;
    }
    showCompactToast(message, shownPrompt, ScreenOverlayModel::Style::result);
    log(QStringLiteral("reply toast shown length=%1 anchor=%2 preferredSide=top fallbackSide=bottom frame=%3")
            .arg(perceivedCharacterCount(message))
            .arg(truncatedRectText(m_semanticAnchorRect), rectText(m_panelFrame)));
}

void ScreenOverlayController::showReplyErrorToast(const QString& message, const std::optional<QString>& prompt)
{
    // Translated before measuring, so that size, duration and logged length belong to the text on
    // screen.
    const QString shown = L10n::message(message);
    showCompactToast(shown, prompt.value_or(QStringLiteral(L10N_MARK("帮我回复"))), ScreenOverlayModel::Style::error);
    log(QStringLiteral("reply error toast shown length=%1 anchor=%2 preferredSide=top fallbackSide=bottom frame=%3")
            .arg(perceivedCharacterCount(shown))
            .arg(truncatedRectText(m_semanticAnchorRect), rectText(m_panelFrame)));
}

void ScreenOverlayController::showCompactToast(const QString& text, const QString& prompt, ScreenOverlayModel::Style style)
{
    // Cleared before present(), which then stops the loop of a following toast.
    m_model.setTranslationEchoID(std::nullopt);
    m_dismissedForCurrentRequest = false;
    m_semanticAnchorRect = m_services.rememberedAnchor ? m_services.rememberedAnchor() : std::nullopt;
    m_semanticPreferredSide = OverlayPreferredSide::top;
    // A frame left by earlier content would take precedence over the anchor in placedOrigin().
    m_preferredOverlayFrame.reset();
    m_showsTargetHighlight = false;
    orderHighlightOut();
    m_model.setMessage(text);
    m_model.setPrompt(prompt);
    m_model.setStyle(style);
    m_model.setCompactReplyToast(true);
    const QSizeF measured = measure(text, replyToastTextWidth);
    // Text of 200.3 × 17 gives 201 + 28 = 229 wide, and 17 + 24 = 41, raised to 42 high. The
    // largest toast is 340 × 156.
    const double width = std::max(std::min(std::ceil(measured.width()), replyToastTextWidth) + 28, 96.0);
    const double height = std::max(std::min(std::ceil(measured.height()), 132.0) + 24, 42.0);
    present(QSizeF(width, height));
    // One second for every 12 characters, kept between 6 and 12: 60 characters stay 6 s, 120 stay
    // 10 s and 200 stay 12 s.
    scheduleReplyToastDismissal(std::min(std::max(perceivedCharacterCount(text) / 12.0, 6.0), 12.0));
}

void ScreenOverlayController::showTranslationEchoToast(const QString& text, AnchorProvider anchorProvider, QUuid id)
{
    showFollowingInputToast(text, QStringLiteral(L10N_MARK("翻译原文")), std::move(anchorProvider), id);
}

void ScreenOverlayController::showFollowingInputToast(const QString& message, const QString& prompt,
                                                      AnchorProvider anchorProvider, QUuid id)
{
    // A blank message is ignored and leaves whatever is on screen untouched.
    if (trimmedText(message).isEmpty())
        return;
    // Must come before the new loop is set up, because hide() clears the loop object and the
    // pending id. A card or plain toast stays visible until the first usable anchor arrives.
    if (m_model.translationEchoID())
        hide();
    // This empty object stands for the loop: its address is compared in each step, and replacing
    // or resetting it makes the steps still under way stale.
    m_translationEchoAnchorTask = std::make_unique<QObject>();
    m_pendingTranslationEchoID = id;
    const QSizeF measured = measure(message, followingToastTextWidth);
    // Lines are counted as 17 high, rounded up: a text height of 51 gives 3 lines, which later add
    // 2 each to the panel's height.
    auto toast = std::make_shared<const FollowingToast>(FollowingToast {message, prompt, std::move(anchorProvider), id,
        std::ceil(measured.width()), std::ceil(measured.height()), std::ceil(measured.height() / 17)});
    scheduleAnchorPoll(std::move(toast));
}

void ScreenOverlayController::scheduleAnchorPoll(std::shared_ptr<const FollowingToast> toast)
{
    QObject* loop = m_translationEchoAnchorTask.get();
    QPointer<ScreenOverlayController> self(this);
    // A single shot. The next one is scheduled only after the anchor has arrived, so a slow
    // provider delays the loop instead of piling up requests.
    m_services.timers->after(anchorPollInterval, loop, [self, loop, toast] {
        if (self)
            self->pollAnchor(loop, toast);
    });
}

void ScreenOverlayController::pollAnchor(QObject* loop, std::shared_ptr<const FollowingToast> toast)
{
    // The pointer is only compared, not followed, since its object may be gone. The id is checked
    // as well, because a new loop object can be allocated at the old address.
    if (loop != m_translationEchoAnchorTask.get() || m_pendingTranslationEchoID != toast->id)
        return;
    QPointer<ScreenOverlayController> self(this);
    QCoro::connect(toast->anchorProvider(), loop, [self, loop, toast](std::optional<QRectF> anchor) {
        if (self)
            self->anchorArrived(loop, toast, anchor);
    });
}

void ScreenOverlayController::anchorArrived(QObject* loop, std::shared_ptr<const FollowingToast> toast,
                                            std::optional<QRectF> anchor)
{
    // Checked again because the toast may have been hidden or replaced while the provider was
    // working.
    if (loop != m_translationEchoAnchorTask.get() || m_pendingTranslationEchoID != toast->id)
        return;
    const OverlayScreens screens = m_services.screens ? OverlayScreens::from(*m_services.screens)
                                                      : OverlayScreens({}, std::nullopt, 900);
    // An anchor whose centre lies on no screen still gets the pointer's screen; only when that
    // fails too is there nowhere to place the toast. A missing anchor ends the toast at once, even
    // if it is already showing.
    const auto screen = anchor ? screens.screenForOverlay(anchor) : std::nullopt;
    if (!screen) {
        hideTranslationEchoToast(toast->id, QStringLiteral("liveAnchorUnavailable"));
        return;
    }
    // Text 100 wide gives 152, raised to 180, and the width ends at 412. Three lines of height 51
    // give 6 + 51 + 24 = 81, and the height stays between 42 and 204.
    const QSizeF size(std::max(std::min(toast->textWidth, followingToastTextWidth) + 52, 180.0),
                      std::max(std::min(2 * toast->lines + toast->textHeight, 180.0) + 24, 42.0));
    const auto frame = TranslationEchoToastPolicy::frame(size, *anchor, screen->visible);
    if (!frame) {
        log(QStringLiteral("translation echo placement unavailable id=%1 input=%2").arg(idText(toast->id), rectText(*anchor)));
        hideTranslationEchoToast(toast->id, QStringLiteral("noReliablePlacement"));
        return;
    }
    // Already showing: the panel is only moved, without present() and without a new countdown, so
    // following the field does not prolong the toast. An unchanged anchor and frame cost no window
    // work.
    if (m_model.translationEchoID() == toast->id) {
        if (m_semanticAnchorRect != anchor || m_preferredOverlayFrame != frame) {
            m_semanticAnchorRect = anchor;
            m_preferredOverlayFrame = frame;
            m_panelFrame = frame;
            applyPanelFrame();
            log(QStringLiteral("translation echo repositioned id=%1 source=live input=%2 frame=%3")
                    .arg(idText(toast->id), rectText(*anchor), rectText(*frame)));
        }
    } else {
        m_dismissedForCurrentRequest = false;
        m_semanticAnchorRect = anchor;
        m_semanticPreferredSide = OverlayPreferredSide::top;
        m_preferredOverlayFrame = frame;
        m_showsTargetHighlight = false;
        orderHighlightOut();
        // A panel still pinned from earlier content would make present() keep the old position
        // instead of the new frame.
        m_model.setPinned(false);
        m_model.setMessage(toast->message);
        m_model.setPrompt(toast->prompt);
        m_model.setStyle(ScreenOverlayModel::Style::result);
        m_model.setCompactReplyToast(true);
        // Must precede present(), which would otherwise take this for other content and drop the
        // loop that is running now.
        m_model.setTranslationEchoID(toast->id);
        present(frame->size());
        const double seconds = TranslationEchoToastPolicy::duration(toast->message);
        // Counted from the first showing, not from the request, so the time spent waiting for an
        // anchor does not shorten the display.
        scheduleReplyToastDismissal(seconds);
        log(QStringLiteral("translation echo shown length=%1 duration=%2s id=%3 placement=inputAbove source=live input=%4 frame=%5")
                .arg(perceivedCharacterCount(toast->message))
                .arg(secondsText(seconds), idText(toast->id), rectText(*anchor), rectText(*frame)));
    }
    // Goes on after an unchanged position too, so that a later move or loss of the field is
    // noticed.
    scheduleAnchorPoll(std::move(toast));
}

void ScreenOverlayController::scheduleReplyToastDismissal(double seconds)
{
    // One countdown at a time: the new context object replaces the one of an earlier toast. hide()
    // and showLoading() reset it.
    m_replyToastDismissTask = std::make_unique<QObject>();
    QPointer<ScreenOverlayController> self(this);
    // Rounded to whole milliseconds: 7.5 s becomes 7500.
    m_services.timers->after(milliseconds(qint64(std::llround(seconds * 1000))), m_replyToastDismissTask.get(),
                             [self, seconds] {
                                 if (!self)
                                     return;
                                 self->hide();
                                 self->log(QStringLiteral("reply toast auto dismissed delay=%1s")
                                               .arg(QString::asprintf("%.1f", seconds)));
                             });
}

// The common way down for Escape, the close button, the countdown and a lost anchor. It ends the
// loop and the countdown along with the windows, but keeps the panels for reuse. The dismissed
// flag is left alone, so only callers acting for the user block a later result. The old frame also
// stays, but present() reuses it only while the panel is visible.
void ScreenOverlayController::hide()
{
    m_presentationToken = QUuid::createUuid();
    m_translationEchoAnchorTask.reset();
    m_pendingTranslationEchoID.reset();
    m_replyToastDismissTask.reset();
    m_model.setTranslationEchoID(std::nullopt);
    setMonitors(false);
    if (m_panel)
        m_panel->hide();
    orderHighlightOut();
    m_isVisible = false;
}

void ScreenOverlayController::hideTranslationEchoToast(const QUuid& id, const QString& reason)
{
    // A late call for an older toast must not close the current one. The pending id covers a toast
    // that is still waiting for its first anchor.
    if (m_model.translationEchoID() != id && m_pendingTranslationEchoID != id)
        return;
    log(QStringLiteral("translation echo dismissed reason=%1 id=%2").arg(reason, idText(id)));
    hide();
}

// ---- The card's controls ----

QCoro::Task<bool> ScreenOverlayController::copyResultFromUI()
{
    // The controller may be destroyed while the copy is suspended; after that only the local
    // values may be used.
    QPointer<ScreenOverlayController> self(this);
    const QString text = trimmedText(m_model.message());
    if (text.isEmpty())
        co_return false;
    const bool updated = co_await Pasteboard::copyForUser(m_services.pasteboard, Pasteboard::textItem(text));
    if (!self)
        co_return updated;
    log(QStringLiteral("screen overlay copy result updated=%1 length=%2")
            .arg(updated ? QStringLiteral("true") : QStringLiteral("false"))
            .arg(perceivedCharacterCount(text)));
    co_return updated;
}

void ScreenOverlayController::togglePinnedFromUI()
{
    // Nothing moves now; the pin is read at the next present().
    m_model.setPinned(!m_model.isPinned());
    log(QStringLiteral("screen overlay pinned=") + (m_model.isPinned() ? QStringLiteral("true") : QStringLiteral("false")));
}

void ScreenOverlayController::closeFromUI()
{
    // As with Escape, the answer to the current request is then skipped.
    m_dismissedForCurrentRequest = true;
    hide();
}

// ---- Result card ----

void ScreenOverlayController::showLoading(const QString& status, const std::optional<QString>& prompt, const QString& title)
{
    // The countdown of an earlier toast would otherwise hide the loading card.
    m_replyToastDismissTask.reset();
    // A new request starts here, so an earlier dismissal no longer counts.
    m_dismissedForCurrentRequest = false;
    // The target is not known yet; placement falls back to the remembered anchor with an automatic
    // side.
    m_semanticAnchorRect.reset();
    m_semanticPreferredSide = OverlayPreferredSide::automatic;
    m_preferredOverlayFrame.reset();
    m_showsTargetHighlight = false;
    orderHighlightOut();
    m_model.setTitle(title);
    m_model.setMessage(status);
    // Without a new prompt the model keeps the one it has.
    if (prompt)
        m_model.setPrompt(*prompt);
    m_model.setStyle(ScreenOverlayModel::Style::loading);
    m_model.setCompactReplyToast(false);
    m_model.setTranslationEchoID(std::nullopt);
    present(QSizeF(440, 190));
    log(QStringLiteral("screen overlay loading status=") + status);
}

void ScreenOverlayController::showResult(const QString& text, const std::optional<QString>& prompt,
                                         std::optional<QRectF> semanticAnchorRect, OverlayPreferredSide preferredSide,
                                         std::optional<QRectF> preferredOverlayFrame, bool showsTargetHighlight)
{
    // The user closed the overlay while the request was running. The flag stays set, so later
    // results are skipped too until the next loading card or toast.
    if (m_dismissedForCurrentRequest) {
        log(QStringLiteral("screen overlay result skipped reason=userDismissed"));
        return;
    }
    showCard(QStringLiteral(L10N_MARK("Vocari 看到")), text, prompt, ScreenOverlayModel::Style::result, QSizeF(440, 340),
             semanticAnchorRect, preferredSide, preferredOverlayFrame, showsTargetHighlight);
    log(QStringLiteral("screen overlay result length=%1").arg(perceivedCharacterCount(text)));
}

void ScreenOverlayController::showError(const QString& message, const std::optional<QString>& prompt,
                                        std::optional<QRectF> semanticAnchorRect, OverlayPreferredSide preferredSide,
                                        std::optional<QRectF> preferredOverlayFrame, bool showsTargetHighlight)
{
    // Errors follow the same rule as results: a dismissed request does not come back on screen.
    if (m_dismissedForCurrentRequest) {
        log(QStringLiteral("screen overlay error skipped reason=userDismissed"));
        return;
    }
    showCard(QStringLiteral(L10N_MARK("屏幕分析失败")), message, prompt, ScreenOverlayModel::Style::error, QSizeF(440, 260),
             semanticAnchorRect, preferredSide, preferredOverlayFrame, showsTargetHighlight);
    log(QStringLiteral("screen overlay error message=") + message);
}

void ScreenOverlayController::showCard(const QString& title, const QString& text, const std::optional<QString>& prompt,
                                       ScreenOverlayModel::Style style, const QSizeF& size, std::optional<QRectF> anchor,
                                       OverlayPreferredSide side, std::optional<QRectF> frame, bool highlight)
{
    // Set before present(), because placedOrigin() reads the anchor, the side and the frame from
    // these fields.
    m_semanticAnchorRect = anchor;
    m_semanticPreferredSide = side;
    m_preferredOverlayFrame = frame;
    m_showsTargetHighlight = highlight;
    m_model.setTitle(title);
    m_model.setMessage(text);
    if (prompt)
        m_model.setPrompt(*prompt);
    m_model.setStyle(style);
    m_model.setCompactReplyToast(false);
    m_model.setTranslationEchoID(std::nullopt);
    present(size);
    // After present(), so the outline is raised last and lies above the card.
    updateHighlight();
}

void ScreenOverlayController::updateHighlight()
{
    // An outline needs both the request for it and an anchor; a result without an anchor removes
    // the old one.
    if (!m_showsTargetHighlight || !m_semanticAnchorRect) {
        orderHighlightOut();
        return;
    }
    const QRectF grown = m_semanticAnchorRect->adjusted(-8, -8, 8, 8);
    // Lower y is lower on screen, so the extra 28 hangs below the target: an anchor (100, 200,
    // 300, 40) grows to (92, 192, 316, 56) and then to (92, 164, 316, 84).
    m_highlightFrame = QRectF(grown.x(), grown.y() - 28, grown.width(), grown.height() + 28);
    // Frame and flag are kept up to date even when no windows are created.
    m_highlightShown = true;
    if (!m_services.createsWindows)
        return;
    if (!m_highlightPanel) {
        auto* panel = new OverlayTargetHighlightView;
        makeNonActivatingPanel(panel);
        // Pointer input must pass through the outline to the program below it, so both the widget
        // and its window are made transparent to input. This is done once at creation, before the
        // first show, since changing window flags hides a visible widget.
        panel->setAttribute(Qt::WA_TransparentForMouseEvents);
        panel->setWindowFlag(Qt::WindowTransparentForInput);
        m_highlightPanel = panel;
    }
    const OverlayScreens screens = m_services.screens ? OverlayScreens::from(*m_services.screens)
                                                      : OverlayScreens({}, std::nullopt, 900);
    // Rounds outwards to whole pixels, so no edge of the outline is cut off.
    m_highlightPanel->setGeometry(screens.toWindowRect(*m_highlightFrame).toAlignedRect());
    m_highlightPanel->show();
    m_highlightPanel->raise();
    showOnAllDesktops(m_highlightPanel);
}

void ScreenOverlayController::orderHighlightOut()
{
    // Only the flag and the window change; the last frame stays stored.
    m_highlightShown = false;
    if (m_highlightPanel)
        m_highlightPanel->hide();
}
