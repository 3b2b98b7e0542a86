/*
 * Moves the chat panel between its forms: hidden, minimised to a launcher tab, and expanded, with
 * a zoomed variant. A change of form updates the model's flags, then the window's size limits, and
 * then calls updatePanelLayout, which picks the frame with the help of ChatPanelGeometry.
 * m_panelFrame holds the current frame in the coordinates of OverlayScreens and is converted only
 * at the window's edge. m_isVisible is the controller's own belief, which toggleExpandedState and
 * ensureLauncher check against the real window. Moves made by the code itself run under
 * m_suppressSnapEvaluation, so they are not taken for a drag to the screen edge.
 */
#include "chat/ChatPanelController.h"

#include "chat/ChatComposerTextEdit.h"
#include "chat/ChatPanelGeometry.h"
#include "chat/ChatPanelWindow.h"
#include "chat/OverlayScreens.h"
#include "configuration/L10n.h"
#include "diagnostics/AppLogger.h"
#include "platform/ClickMonitor.h"
#include "platform/EscapeMonitor.h"
#include "platform/MainTimers.h"
#include "platform/Pasteboard.h"
#include "platform/PointerScreens.h"
#include "platform/UserDefaults.h"
#include "store/AssistantStore.h"

#include <QApplication>
#include <QDir>
#include <QGuiApplication>
#include <QKeyEvent>
#include <QLabel>
#include <QToolButton>
#include <QWindow>

#include <cmath>
#include <limits>

namespace {

using std::chrono::milliseconds;
namespace Geometry = ChatPanelGeometry;

const QString fractionKey = QStringLiteral("aiChatPanel.minimizedVerticalFraction");

QString boolText(bool value)
{
    return value ? QStringLiteral("true") : QStringLiteral("false");
}

QString idText(const QUuid& id)
{
    return id.toString(QUuid::WithoutBraces).toUpper();
}

QString trimmed(const QString& text)
{
    return text.trimmed();
}

QString oneDecimal(double value)
{
    return QString::asprintf("%.1f", value);
}

// Reads the launcher's height on the screen, or nothing when the stored value is unusable. Only
// numeric types count: the string "0.5" is refused rather than converted.
std::optional<double> storedFraction(UserDefaults* defaults)
{
    if (!defaults || !defaults->contains(fractionKey))
        return std::nullopt;
    const QVariant value = defaults->value(fractionKey);
    const QMetaType::Type type = QMetaType::Type(value.typeId());
    if (type != QMetaType::Double && type != QMetaType::Float && type != QMetaType::Int && type != QMetaType::LongLong)
        return std::nullopt;
    const double number = value.toDouble();
    // NaN has to be caught here because std::clamp would let it through. Finite values out of
    // range are kept at the nearest end, so 1.7 becomes 1.0.
    if (!std::isfinite(number))
        return std::nullopt;
    return std::clamp(number, 0.0, 1.0);
}

} // namespace

// m_model is built from a member of m_services, and members are initialised in the order of their
// declaration, so m_services has to stay declared before m_model.
ChatPanelController::ChatPanelController(Services services, QObject* parent)
    : QObject(parent)
    , m_services(std::move(services))
    , m_model(m_services.setPreparationBlocked)
{
    // The timers and the logger get defaults, which is why log() can use the logger unchecked.
    // Services such as the defaults, the screens and the escape monitor may stay null and are
    // tested where they are used.
    if (!m_services.timers)
        m_services.timers = &MainTimers::eventLoop();
    if (!m_services.logger)
        m_services.logger = &AppLogger::shared();
    m_minimizedVerticalFraction = storedFraction(m_services.defaults);
    if (m_services.defaults) {
        // These paths are read once and stay protected for the life of the controller. They are
        // cleaned in the same way as current attachments so that the two sets can be compared.
        for (const QString& path : m_services.defaults->value(QStringLiteral("updates.restore.chatAttachments")).toStringList())
            m_protectedPaths->savedForUpdate.insert(QDir::cleanPath(path));
    }
    connect(&m_model, &ChatPanelModel::changed, this, &ChatPanelController::updateProtectedPaths);
    // The monitor is not owned here, so its handlers hold a guarded pointer and do nothing once
    // the controller is gone.
    QPointer<ChatPanelController> self(this);
    if (m_services.escapeMonitor) {
        m_services.escapeMonitor->setHandler([self] {
            if (self)
                self->globalEscape();
        });
        m_services.escapeMonitor->setChordHandler([self](const QString& trigger) {
            if (self)
                self->screenshotChord(trigger);
        });
    }
}

ChatPanelController::~ChatPanelController()
{
    if (qApp)
        qApp->removeEventFilter(this);
    if (m_services.escapeMonitor) {
        m_services.escapeMonitor->setActive(false);
        // Empties the handlers so that the monitor does not keep closures of a destroyed
        // controller.
        m_services.escapeMonitor->setHandler({});
        m_services.escapeMonitor->setChordHandler({});
    }
    // ensurePanel creates the window without a parent, so it is deleted here. Deleting null, when
    // no panel was ever made, does nothing.
    delete m_panel.data();
}

ChatPanelWindow* ChatPanelController::panel() const
{
    return m_panel.data();
}

// Each call makes a new widget, which the caller has to take over. Without a factory it is a bare
// text editor.
QWidget* ChatPanelController::makeComposerArea()
{
    return m_composerFactory ? m_composerFactory() : new ChatComposerTextEdit;
}

ChatComposerTextEdit* ChatPanelController::composer() const
{
    return m_panel ? m_panel->composer() : nullptr;
}

void ChatPanelController::log(const QString& line)
{
    m_services.logger->log([&] { return line; });
}

OverlayScreens ChatPanelController::screensNow() const
{
    // Without a screen service the result has an empty list of screens, which
    // handlePanelFrameDidChange tests for.
    if (!m_services.screens)
        return OverlayScreens({}, std::nullopt, 900);
    return OverlayScreens::from(*m_services.screens);
}

// MARK: window forms

void ChatPanelController::ensurePanel()
{
    // The window is made once and reused for all forms; hiding it does not destroy it. Callers may
    // therefore call this before every show.
    if (m_panel)
        return;
    auto* window = new ChatPanelWindow;
    m_panel = window;
    // With the chat views installed below, their card holds the composer area instead.
    if (m_composerFactory && !m_contentInstaller)
        window->setComposerArea(m_composerFactory());
    QPointer<ChatPanelController> self(this);
    connect(window, &ChatPanelWindow::moved, this, [this](QRect geometry) {
        // The window reports its own coordinates, so they are converted before they reach
        // m_panelFrame. setPanelFrame converts the other way.
        handlePanelFrameDidChange(screensNow().fromWindowRect(QRectF(geometry)));
    });
    connect(window, &ChatPanelWindow::deactivated, this, [this] {
        clearComposerFocus(QStringLiteral("panelDidResignKey"));
    });
    if (auto* tab = window->findChild<QToolButton*>(QStringLiteral("chatLauncherTab")))
        connect(tab, &QToolButton::clicked, this, [this] { restoreFromMinimized(false, false); });
    connect(&m_model, &ChatPanelModel::changed, window, [this] { showModelInDefaultContent(); });
    if (m_contentInstaller)
        m_contentInstaller(*window);
    log(QStringLiteral("aiChatPanel windowConfigured sharingType=1 level=3"));
}

void ChatPanelController::setContentInstaller(std::function<void(ChatPanelWindow&)> installer)
{
    m_contentInstaller = std::move(installer);
    // A panel that already exists gets the content at once; otherwise ensurePanel runs the
    // installer when it makes the window.
    if (m_panel && m_contentInstaller)
        m_contentInstaller(*m_panel);
}

void ChatPanelController::showModelInDefaultContent()
{
    // The widgets are looked up by object name on each change, so content that lacks one of them
    // is simply passed over. An unset message becomes an empty string, which clears the old text.
    if (!m_panel)
        return;
    if (auto* answer = m_panel->findChild<QLabel*>(QStringLiteral("chatTransientAnswer")))
        answer->setText(L10n::message(m_model.transientAssistantMessage().value_or(QString())));
    if (auto* status = m_panel->findChild<QLabel*>(QStringLiteral("chatStatus")))
        status->setText(L10n::message(m_model.status().value_or(QString())));
    if (auto* tab = m_panel->findChild<QToolButton*>(QStringLiteral("chatLauncherTab")))
        tab->setText(m_model.hasUnreadAssistantReply() ? QStringLiteral("‹•") : QStringLiteral("‹"));
}

void ChatPanelController::ensurePanelContent()
{
    if (!m_panel)
        return;
    ChatComposerTextEdit* composer = m_panel->composer();
    // The mark sits on the composer itself, not on the controller. Repeated calls therefore do not
    // connect the same widget twice, while a new composer, which lacks the mark, is still wired.
    const bool installed = composer && !composer->property("orvaneChatWired").toBool();
    if (installed) {
        composer->setProperty("orvaneChatWired", true);
        connect(composer, &ChatComposerTextEdit::pressed, this, [this] {
            // A press in a collapsed or hidden panel neither focuses nor chooses it.
            if (!m_isVisible || m_model.isMinimized())
                return;
            if (!m_model.isComposerVoiceDestination()) {
                m_model.setIsComposerVoiceDestination(true);
                log(QStringLiteral("aiChatPanel voiceDestination selected reason=composerTextViewMouseDown"));
            }
            focusPanelInput(QStringLiteral("composerTextViewMouseDown"));
        });
        connect(composer, &ChatComposerTextEdit::textChanged, this, [this, composer] {
            m_model.setDraftText(composer->toPlainText());
        });
        connect(&m_model, &ChatPanelModel::changed, composer, [this, composer] {
            composer->synchronize(m_model.draftText(), m_model.focusToken());
        });
        // The draft may have been set before this composer existed, as show() does, and no further
        // model change need follow, so the first state is pushed by hand.
        composer->synchronize(m_model.draftText(), m_model.focusToken());
    }
    log(QStringLiteral("aiChatPanel contentVerified installed=%1 width=%2 height=%3")
            .arg(boolText(installed))
            .arg(m_panel->width())
            .arg(m_panel->height()));
}

void ChatPanelController::setPanelFrame(const QRectF& frame)
{
    // Keeps the exact frame, while the window gets one rounded to whole pixels. It is recorded
    // even when there is no window yet.
    m_panelFrame = frame;
    if (m_panel)
        m_panel->placeAt(screensNow().toWindowRect(frame).toRect());
}

// Picks size and position from the model's form, so setIsMinimized has to be called first.
// `restoreExpandedFrame` matters only for the expanded form: it brings back the frame saved by
// minimize() instead of the default one.
void ChatPanelController::updatePanelLayout(bool restoreExpandedFrame)
{
    if (!m_panel)
        return;
    // Placing the window can make it report a move. Without this flag that report would replace
    // m_panelFrame with the rounded geometry and could count as a snap to the edge.
    m_suppressSnapEvaluation = true;
    const OverlayScreens screens = screensNow();
    QSizeF size = m_model.isMinimized() ? Geometry::minimizedSize : Geometry::expandedSize;
    if (restoreExpandedFrame && !m_model.isMinimized())
        size = m_expandedFrame ? m_expandedFrame->size() : Geometry::expandedSize;
    QPointF origin;
    if (m_model.isMinimized()) {
        // The tab goes to the screen chosen from the pointer's position, at the height given by
        // the stored fraction.
        const QRectF visible = Geometry::visibleFrameAt(screens, screens.pointer(), m_panelFrame);
        origin = Geometry::launcherOrigin(visible, m_minimizedVerticalFraction);
    } else if (restoreExpandedFrame && m_expandedFrame) {
        // The saved frame is clamped because the screens may have changed since, or the panel may
        // have been minimised while partly past the edge.
        origin = Geometry::clampedOrigin(screens, *m_expandedFrame, size, m_panelFrame);
    } else {
        origin = Geometry::defaultExpandedOrigin(screens, size);
    }
    setPanelFrame(QRectF(origin, size));
    m_panel->showLauncher(m_model.isMinimized());
    m_suppressSnapEvaluation = false;
}

bool ChatPanelController::panelIsOnVisibleScreen() const
{
    return m_panel && m_panelFrame && Geometry::isOnVisibleScreen(screensNow(), *m_panelFrame);
}

// Opens the panel expanded at its default place, whatever form it had before; zoom, the saved
// expanded frame and the position in the prompt history are reset.
void ChatPanelController::show(AssistantStore& store, const QString& draftText, bool focusInput)
{
    m_currentStore = &store;
    m_promptHistoryCursor.reset();
    m_draftBeforePromptHistory.clear();
    m_model.setIsMinimized(false);
    m_model.setIsZoomed(false);
    m_compactFrameBeforeZoom.reset();
    m_expandedFrame = QRectF(Geometry::defaultExpandedOrigin(screensNow(), Geometry::expandedSize), Geometry::expandedSize);
    // Leftovers of the last exchange are cleared only when no reply is running. Otherwise
    // reopening the panel would wipe the answer that is still coming in.
    if (!m_activeResponseRunID && m_model.activeSendCount() < 1) {
        m_model.setStatus(std::nullopt);
        m_model.setTransientPrompt(std::nullopt);
        m_model.setTransientAssistantMessage(std::nullopt);
        m_model.setTransientAssistantState(std::nullopt);
        m_model.setTransientAttachmentURLs({});
    } else {
        log(QStringLiteral("aiChatPanel show preservedActiveResponse run=%1 sendCount=%2")
                .arg(m_activeResponseRunID ? idText(*m_activeResponseRunID) : QStringLiteral("nil"))
                .arg(m_model.activeSendCount()));
    }
    // A blank text leaves the draft the user had already typed.
    if (!trimmed(draftText).isEmpty())
        m_model.setDraftText(draftText);
    ensurePanel();
    ensurePanelContent();
    installKeyMonitorsIfNeeded();
    // The limits have to be widened before the layout, because minimize() pins the window to the
    // size of the tab and it could not grow.
    m_panel->setMinimumSize(Geometry::expandedSize.toSize());
    m_panel->setMaximumSize(QWIDGETSIZE_MAX, QWIDGETSIZE_MAX);
    updatePanelLayout(false);
    m_panel->show();
    m_panel->raise();
    m_isVisible = true;
    markAssistantMessagesRead(&store);
    if (focusInput)
        focusPanelInput(QStringLiteral("show"));
    log(QStringLiteral("aiChatPanel show historyCount=%1 minimized=%2")
            .arg(store.aiChatHistoryNotes().size())
            .arg(boolText(m_model.isMinimized())));
}

void ChatPanelController::hide()
{
    // The composer gives up the focus while the panel is still on screen and m_isVisible still
    // holds. The draft text is not touched, so it is there when the panel opens again.
    clearComposerFocus(QStringLiteral("panelHidden"));
    endExternalScreenshotCompatibility(QStringLiteral("panelHidden"));
    removeKeyMonitors();
    if (m_panel)
        m_panel->hide();
    m_isVisible = false;
    m_model.setIsMinimized(false);
    m_model.setIsZoomed(false);
    m_model.setIsComposerVoiceDestination(false);
    m_compactFrameBeforeZoom.reset();
    m_hasCapturedComposerVoiceTarget = false;
    m_promptHistoryCursor.reset();
    m_draftBeforePromptHistory.clear();
}

void ChatPanelController::minimize(const QString& source)
{
    if (!m_panel || m_model.isMinimized())
        return;
    clearComposerFocus(QStringLiteral("panelMinimized"));
    m_panel->acceptFocus(false);
    // Has to be saved before updatePanelLayout, which overwrites m_panelFrame with the frame of
    // the tab.
    m_expandedFrame = m_panelFrame;
    m_model.setIsMinimized(true);
    m_model.setIsComposerVoiceDestination(false);
    // Equal lower and upper limits fix the window at the size of the tab.
    m_panel->setMinimumSize(Geometry::minimizedSize.toSize());
    m_panel->setMaximumSize(Geometry::minimizedSize.toSize());
    updatePanelLayout(false);
    markAssistantMessagesRead(m_currentStore);
    log(QStringLiteral("aiChatPanel minimize source=") + source);
}

void ChatPanelController::restoreFromMinimized(bool focusInput, bool forceHistoryToBottom)
{
    if (!m_panel || !m_model.isMinimized())
        return;
    // Read before the panel changes size, since the new layout could change whether the history
    // counts as near its end.
    const bool pin = forceHistoryToBottom || m_model.historyIsNearBottom;
    m_model.setIsMinimized(false);
    m_panel->setMinimumSize(Geometry::expandedSize.toSize());
    m_panel->setMaximumSize(QWIDGETSIZE_MAX, QWIDGETSIZE_MAX);
    updatePanelLayout(true);
    installKeyMonitorsIfNeeded();
    m_panel->show();
    m_panel->raise();
    if (focusInput)
        focusPanelInput(QStringLiteral("restoreFromMinimized"));
    markAssistantMessagesRead(m_currentStore);
    if (pin)
        requestHistoryScrollToBottom(forceHistoryToBottom ? QStringLiteral("restoreFromMinimizedShortcut")
                                                          : QStringLiteral("restoreFromMinimized"));
    log(QStringLiteral("aiChatPanel restore"));
}

// A visible panel switches between tab and expanded; anything else leads to a fresh show().
void ChatPanelController::toggleExpandedState(AssistantStore& store, const QString& source)
{
    m_currentStore = &store;
    if (m_isVisible && m_panel && m_panel->isVisible() && panelIsOnVisibleScreen()) {
        if (m_model.isMinimized()) {
            log(QStringLiteral("aiChatPanel toggle source=%1 from=minimized to=expanded").arg(source));
            restoreFromMinimized(true, true);
        } else {
            log(QStringLiteral("aiChatPanel toggle source=%1 from=expanded to=minimized").arg(source));
            minimize(source);
        }
        return;
    }
    // The panel is believed visible, but its window is hidden or lies on no visible screen, for
    // instance after a monitor was unplugged. The belief is corrected and show() then places the
    // panel anew.
    if (m_isVisible) {
        log(QStringLiteral("aiChatPanel toggle state repaired internalVisible=true actualVisible=false source=") + source);
        m_isVisible = false;
    }
    log(QStringLiteral("aiChatPanel toggle source=%1 from=hidden to=expanded").arg(source));
    show(store, QString(), true);
    requestHistoryScrollToBottom(QStringLiteral("shortcutShow"));
}

// Makes sure something of the panel is on screen. A panel that is properly visible is left in its
// present form, so an expanded one is not collapsed.
void ChatPanelController::ensureLauncher(AssistantStore& store)
{
    m_currentStore = &store;
    const bool windowVisible = m_panel && m_panel->isVisible();
    const bool onScreen = panelIsOnVisibleScreen();
    if (m_isVisible && windowVisible && onScreen)
        return;
    // Logs only a real disagreement. If the panel is believed visible but its window is off
    // screen, true differs from false and the belief is reset; if it was never opened, both sides
    // are false and nothing is logged.
    if (m_isVisible != (windowVisible && onScreen) && (m_isVisible || windowVisible)) {
        log(QStringLiteral("aiChatPanel launcher state repaired internalVisible=%1 actualVisible=%2 onVisibleScreen=%3")
                .arg(boolText(m_isVisible), boolText(windowVisible), boolText(onScreen)));
        m_isVisible = false;
    }
    m_model.setIsMinimized(true);
    markAssistantMessagesRead(&store);
    ensurePanel();
    ensurePanelContent();
    m_panel->setMinimumSize(Geometry::minimizedSize.toSize());
    m_panel->setMaximumSize(Geometry::minimizedSize.toSize());
    updatePanelLayout(false);
    m_panel->show();
    m_panel->raise();
    m_isVisible = true;
    log(QStringLiteral("aiChatPanel launcher show historyCount=%1").arg(store.aiChatHistoryNotes().size()));
}

// Switches the expanded panel between its compact and its zoomed frame. The frame from before
// zooming is kept in m_compactFrameBeforeZoom and dropped after the way back.
void ChatPanelController::toggleZoomedState()
{
    if (!m_panel || m_model.isMinimized() || !m_panelFrame)
        return;
    const bool pin = m_model.historyIsNearBottom;
    const OverlayScreens screens = screensNow();
    if (m_model.isZoomed()) {
        QRectF target = m_compactFrameBeforeZoom.value_or(
            QRectF(Geometry::defaultExpandedOrigin(screens, Geometry::expandedSize), Geometry::expandedSize));
        // The panel may have been moved to another screen while zoomed, so the old position is
        // clamped and not used as it stands.
        target.moveTopLeft(Geometry::clampedOrigin(screens, target, target.size(), m_panelFrame));
        m_suppressSnapEvaluation = true;
        setPanelFrame(target);
        m_suppressSnapEvaluation = false;
        // Keeps m_expandedFrame in step, so later code does not find the zoomed frame there.
        m_expandedFrame = m_panelFrame;
        m_compactFrameBeforeZoom.reset();
        m_model.setIsZoomed(false);
        if (pin)
            requestHistoryScrollToBottom(QStringLiteral("zoomRestore"));
        log(QStringLiteral("aiChatPanel zoom restore width=%1 height=%2")
                .arg(qint64(target.width()))
                .arg(qint64(target.height())));
        return;
    }
    // Has to be taken before setPanelFrame below replaces m_panelFrame with the zoomed frame.
    m_compactFrameBeforeZoom = m_panelFrame;
    const QRectF visible = Geometry::visibleFrameAt(screens, m_panelFrame->center(), m_panelFrame);
    const QRectF target = Geometry::zoomedFrame(visible);
    m_model.setIsZoomed(true);
    m_suppressSnapEvaluation = true;
    setPanelFrame(target);
    m_suppressSnapEvaluation = false;
    m_expandedFrame = m_panelFrame;
    if (pin)
        requestHistoryScrollToBottom(QStringLiteral("zoomExpand"));
    log(QStringLiteral("aiChatPanel zoom expand width=%1 height=%2")
            .arg(qint64(target.width()))
            .arg(qint64(target.height())));
}

void ChatPanelController::finishMinimizedLauncherDrag()
{
    if (!m_panel || !m_model.isMinimized() || !m_panelFrame)
        return;
    const OverlayScreens screens = screensNow();
    const QRectF visible = Geometry::visibleFrameAt(screens, m_panelFrame->center(), m_panelFrame);
    const double fraction = Geometry::launcherFraction(visible, m_panelFrame->y());
    // A fraction is kept instead of the y position, so the tab can be placed on a screen of
    // another height too. Without a defaults store it still applies until the controller is
    // destroyed.
    m_minimizedVerticalFraction = fraction;
    if (m_services.defaults)
        m_services.defaults->setValue(fractionKey, fraction);
    log(QStringLiteral("aiChatPanel launcherDrag finished y=%1 fraction=%2")
            .arg(qint64(std::lround(m_panelFrame->y())))
            .arg(QString::asprintf("%.3f", fraction)));
}

// The area is worked out in the coordinates of OverlayScreens, so the start frame is converted on
// the way in and the result on the way out.
QRect ChatPanelController::launcherDragVisibleFrame(const QRect& startFrame) const
{
    const OverlayScreens screens = screensNow();
    const QRectF start = screens.fromWindowRect(QRectF(startFrame));
    return screens.toWindowRect(Geometry::visibleFrameAt(screens, start.center(), m_panelFrame)).toRect();
}

// Receives the window's reported moves and decides whether the user has dragged the panel to the
// edge to put it away.
void ChatPanelController::handlePanelFrameDidChange(const QRectF& frame)
{
    if (m_suppressSnapEvaluation)
        return;
    // Stored before the checks below, because a minimised panel moves too and
    // finishMinimizedLauncherDrag reads the dropped position from here.
    m_panelFrame = frame;
    if (!m_isVisible || m_model.isMinimized())
        return;
    const OverlayScreens screens = screensNow();
    if (screens.screens().isEmpty())
        return;
    const QRectF visible = Geometry::visibleFrameAt(screens, frame.center(), frame);
    const Geometry::EdgeSnap snap = Geometry::edgeSnap(visible, frame);
    if (!snap.snaps)
        return;
    // Only a held left button counts as a drag. A move that brings the panel to the edge without
    // one is logged and leaves the panel expanded.
    const bool dragging = m_services.leftButtonDown ? m_services.leftButtonDown()
                                                    : bool(QGuiApplication::mouseButtons() & Qt::LeftButton);
    if (dragging) {
        log(QStringLiteral("aiChatPanel snapToEdge distance=%1 hiddenWidth=%2 hiddenThreshold=%3 threshold=%4 "
                           "frameMaxX=%5 screenMaxX=%6")
                .arg(oneDecimal(snap.distance), oneDecimal(snap.hiddenWidth), oneDecimal(snap.hiddenThreshold),
                     oneDecimal(snap.threshold))
                .arg(qint64(frame.right()))
                .arg(qint64(visible.right())));
        // minimize() saves the frame as it is now, at the edge; restoring later clamps it back
        // into view.
        minimize(QStringLiteral("edgeSnap"));
    } else {
        log(QStringLiteral("aiChatPanel snapSkipped reason=programmaticFrameChange distance=%1 hiddenWidth=%2")
                .arg(oneDecimal(snap.distance), oneDecimal(snap.hiddenWidth)));
    }
}
