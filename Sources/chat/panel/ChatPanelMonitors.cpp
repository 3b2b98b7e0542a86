/*
 * Listens for input on behalf of the chat panel and passes it to the controller. While active, our
 * own windows' events come through an application-wide event filter, and input from elsewhere
 * comes through the escape and click monitors in the controller's services, either of which may be
 * absent. The constructor hooks up the escape monitor's handlers, setActive switches the three
 * sources together, and detach lets them go. A screenshot chord from either key source starts a
 * pass-through, which ends on a globally heard Escape or after a timeout. An Escape in our own
 * window can arrive by both routes, so a counter and a clock shared by eventFilter and
 * globalEscape pair the two.
 */
#include "chat/panel/ChatPanelMonitors.h"

#include "chat/panel/ChatPanelController.h"
#include "chat/panel/ChatPanelWindow.h"
#include "diagnostics/AppLogger.h"
#include "platform/input/ClickMonitor.h"
#include "platform/input/EscapeMonitor.h"
#include "platform/MainTimers.h"

#include <QApplication>
#include <QGuiApplication>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QPointer>
#include <QScreen>
#include <QWindow>

namespace {

// Upper bound on a pass-through, so the panel takes the mouse again even if no Escape is heard.
constexpr std::chrono::milliseconds externalScreenshotTimeout {30'000};

QString boolText(bool value)
{
    return value ? QStringLiteral("true") : QStringLiteral("false");
}

// Print with any modifiers, or A with Alt (Control may be held too).
std::optional<QString> chordOf(const QKeyEvent& key)
{
    // Print is tested first, so Alt+Print is reported as the system shortcut.
    if (key.key() == Qt::Key_Print)
        return QStringLiteral("systemShortcut");
    if (key.key() == Qt::Key_A && key.modifiers().testFlag(Qt::AltModifier))
        return QStringLiteral("wechatShortcut");
    return std::nullopt;
}

QList<ChatPanelMonitors::ScreenScale> screenScales()
{
    QList<ChatPanelMonitors::ScreenScale> scales;
    for (const QScreen* screen : QGuiApplication::screens())
        scales.append({screen->geometry(), screen->devicePixelRatio()});
    return scales;
}

} // namespace

// The first screen whose device-pixel area holds the point decides. Example: a screen at (1920, 0)
// of 1280x720 with ratio 1.5 covers 1920x1080 device pixels, so the press (2220, 300) lies 300
// right and 300 down from its origin and becomes (2120, 200). A point on no screen comes back
// unchanged.
QPointF ChatPanelMonitors::fromDevicePixels(QPointF point, const QList<ScreenScale>& screens)
{
    for (const ScreenScale& screen : screens) {
        const QPointF origin = screen.geometry.topLeft();
        const QRectF native(origin, QSizeF(screen.geometry.size()) * screen.ratio);
        if (native.contains(point))
            return origin + (point - origin) / screen.ratio;
    }
    return point;
}

ChatPanelMonitors::ChatPanelMonitors(ChatPanelController& owner)
    : m_owner(owner)
{
    const auto& escapeMonitor = m_owner.services().escapeMonitor;
    if (!escapeMonitor)
        return;
    // The monitor stores these handlers and may live longer than this object, hence the guarded
    // pointer as well as the clearing in detach.
    QPointer<ChatPanelMonitors> self(this);
    escapeMonitor->setHandler([self] {
        if (self)
            self->globalEscape();
    });
    escapeMonitor->setChordHandler([self](const QString& trigger) {
        if (self)
            self->beginPassThrough(trigger);
    });
}

ChatPanelMonitors::~ChatPanelMonitors()
{
    // Reads the owner's services, so they must still exist when this object is destroyed. Running
    // after an earlier detach does no harm: the click monitor is not stopped twice.
    detach();
}

void ChatPanelMonitors::detach()
{
    // qApp is null once the application object is gone.
    if (qApp)
        qApp->removeEventFilter(this);
    if (m_clickMonitorStarted && m_owner.services().clickMonitor)
        m_owner.services().clickMonitor->stop();
    m_clickMonitorStarted = false;
    if (const auto& escapeMonitor = m_owner.services().escapeMonitor) {
        escapeMonitor->setActive(false);
        escapeMonitor->setHandler({});
        escapeMonitor->setChordHandler({});
    }
}

void ChatPanelMonitors::log(const QString& line) const
{
    m_owner.logger().log([&] { return line; });
}

void ChatPanelMonitors::setActive(bool active)
{
    m_monitorsInstalled = active;
    if (active)
        qApp->installEventFilter(this);
    else
        qApp->removeEventFilter(this);
    const ChatPanelController::Services& services = m_owner.services();
    // Done before the early return below, so Escape still works where there is no click monitor.
    if (services.escapeMonitor)
        services.escapeMonitor->setActive(active);
    if (!services.clickMonitor)
        return;
    // The desktop's presses are listened to only while the panel listens (not while hidden).
    if (active && !m_clickMonitorStarted) {
        QPointer<ChatPanelMonitors> self(this);
        // A failed start leaves the flag false: the next activation tries again, and stop is not
        // called for a monitor that did not start.
        m_clickMonitorStarted = services.clickMonitor->start([self](QPointF devicePoint) {
            // The screens are read at each press, so a changed layout or scale counts at once.
            const QPointF point = fromDevicePixels(devicePoint, screenScales());
            // Presses in our own windows come through the event filter.
            if (!self || !self->m_monitorsInstalled || QApplication::topLevelAt(point.toPoint()))
                return;
            self->m_owner.handleMouseDown(point, nullptr, std::nullopt);
        });
    } else if (!active && m_clickMonitorStarted) {
        services.clickMonitor->stop();
        m_clickMonitorStarted = false;
    }
}

void ChatPanelMonitors::install()
{
    if (!m_monitorsInstalled)
        setActive(true);
}

void ChatPanelMonitors::remove()
{
    if (m_monitorsInstalled)
        setActive(false);
}

void ChatPanelMonitors::globalEscape()
{
    // Comes before the other checks: this Escape ends the pass-through and does nothing else here,
    // so the panel does not also react to it.
    if (m_isPassingThrough) {
        endPassThrough(QStringLiteral("escape"));
        return;
    }
    if (QApplication::activeModalWidget())
        return;
    if (QGuiApplication::focusWindow()) {
        // The X11 monitor hears the keys typed into our own windows too; such a press also
        // reaches our window's filter, before or after this. Qt learns late that the
        // keyboard went elsewhere, so a press with no twin of ours is still handled.
        if (m_lastLocalEscape.isValid() && m_lastLocalEscape.elapsed() < 150)
            return;
        // Example: the count is 4 when the monitor hears the key. If the filter sees the twin
        // within 150 ms the count becomes 5, and the delayed step does nothing; if it is still 4,
        // no window of ours got the key and the panel handles it.
        const quint64 seen = m_localEscapes;
        QPointer<ChatPanelMonitors> self(this);
        m_owner.services().timers->after(std::chrono::milliseconds(150), this, [self, seen] {
            if (self && self->m_localEscapes == seen && !QApplication::activeModalWidget())
                self->m_owner.handleEscape();
        });
        return;
    }
    // With no focused window of ours there is no twin to wait for.
    m_owner.handleEscape();
}

void ChatPanelMonitors::beginPassThrough(const QString& trigger)
{
    ChatPanelWindow* panel = m_owner.panel();
    if (!panel || !m_owner.isVisible())
        return;
    // The timeout is tied to this object. A second chord replaces it, dropping the earlier
    // timeout, so the 30 seconds start over.
    m_passThroughRestore = std::make_unique<QObject>();
    panel->passThrough(true);
    m_isPassingThrough = true;
    log(QStringLiteral("aiChatPanel externalScreenshotCompatibility begin trigger=%1 level=0 ignoresMouseEvents=true")
            .arg(trigger));
    m_owner.services().timers->after(externalScreenshotTimeout, m_passThroughRestore.get(), [this] {
        endPassThrough(QStringLiteral("timeout"));
    });
}

void ChatPanelMonitors::endPassThrough(const QString& reason)
{
    // Dropped on the next turn: its step may be running now.
    if (m_passThroughRestore)
        m_passThroughRestore.release()->deleteLater();
    ChatPanelWindow* panel = m_owner.panel();
    if (!panel || !m_isPassingThrough)
        return;
    panel->passThrough(false);
    m_isPassingThrough = false;
    log(QStringLiteral("aiChatPanel externalScreenshotCompatibility end reason=%1 level=3 ignoresMouseEvents=false")
            .arg(reason));
}

bool ChatPanelMonitors::eventFilter(QObject* watched, QEvent* event)
{
    // Key and mouse events reach a window first, then the widget: taken once, at the window.
    if (!m_monitorsInstalled || !watched->isWindowType())
        return QObject::eventFilter(watched, event);
    auto* window = static_cast<QWindow*>(watched);
    ChatPanelWindow* panel = m_owner.panel();
    const ChatPanelModel& model = m_owner.model();
    if (event->type() == QEvent::KeyPress) {
        const auto& key = static_cast<const QKeyEvent&>(*event);
        // The chord is noticed but not consumed; the key goes on through the checks below.
        if (const auto trigger = chordOf(key))
            beginPassThrough(*trigger);
        const Qt::KeyboardModifiers modifiers = key.modifiers();
        if (key.key() == Qt::Key_V && modifiers.testFlag(Qt::ControlModifier) && !modifiers.testFlag(Qt::AltModifier)
            && m_owner.isVisible() && !model.isMinimized() && m_owner.panelIsKeyWindow()) {
            log(QStringLiteral("aiChatPanel composerPaste shortcut"));
            // Taken at once; a clipboard without images is typed in as text.
            QCoro::connect(m_owner.pasteIntoComposer(), this, [] {});
            return true;
        }
        using HistoryKey = ChatPanelController::HistoryKey;
        // Page Up and Page Down count as Up and Down. The controller decides whether the key moves
        // through the prompts; if it declines, the key travels on to the focused widget.
        HistoryKey history = HistoryKey::other;
        if (key.key() == Qt::Key_Up || key.key() == Qt::Key_PageUp)
            history = HistoryKey::up;
        else if (key.key() == Qt::Key_Down || key.key() == Qt::Key_PageDown)
            history = HistoryKey::down;
        if (history != HistoryKey::other) {
            log(QStringLiteral("aiChatPanel promptHistoryKey key=%1 visible=%2 minimized=%3 keyWindow=%4 composerFocused=%5")
                    .arg(key.key())
                    .arg(boolText(m_owner.isVisible()), boolText(model.isMinimized()),
                         boolText(m_owner.panelIsKeyWindow()), boolText(model.isComposerFocused())));
            if (m_owner.handlePromptHistoryNavigation(history, modifiers))
                return true;
        }
        if (key.key() == Qt::Key_Escape) {
            // Counted for each of our windows, dialogs included and before any test of who handles
            // it, because globalEscape needs to know that the key reached us at all.
            ++m_localEscapes;
            m_lastLocalEscape.start();
            // A dialog of ours (the image picker) keeps its own Escape.
            const bool panelWindow = panel && window == panel->windowHandle();
            // The order matters: handleEscape acts on the panel, so it runs last, once the window
            // and dialog tests have passed.
            if (panelWindow && !QApplication::activeModalWidget() && m_owner.handleEscape())
                return true;
        }
    } else if (event->type() == QEvent::MouseButtonPress) {
        const auto& mouse = static_cast<const QMouseEvent&>(*event);
        const bool ours = panel && window == panel->windowHandle();
        // The position is relative to this window, which is the panel's own, so it suits childAt.
        // A press on bare background finds no child and is reported as the panel itself.
        QWidget* hit = ours ? panel->childAt(mouse.position().toPoint()) : nullptr;
        if (ours && !hit)
            hit = panel;
        // Another window of ours is described by its title instead of a hit widget. The press is
        // reported but not consumed, so it still reaches its target.
        m_owner.handleMouseDown(mouse.globalPosition(), hit,
                                ours ? std::nullopt : std::optional<QString>(window->title()));
    }
    return QObject::eventFilter(watched, event);
}
