// The chat panel's keyboard and mouse: taking the keyboard only when the composer is
// clicked, Escape, recalling earlier prompts, the image paste, presses inside and outside
// the panel, and stepping aside for another program's screenshot tool.
#include "chat/ChatPanelController.h"

#include "assistant/routing/VoiceInputRoutePolicy.h"
#include "chat/ChatComposerTextEdit.h"
#include "chat/ChatPanelWindow.h"
#include "chat/OverlayScreens.h"
#include "diagnostics/AppLogger.h"
#include "platform/ClickMonitor.h"
#include "platform/EscapeMonitor.h"
#include "platform/MainTimers.h"
#include "store/AssistantStore.h"

#include <QApplication>
#include <QGuiApplication>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QWindow>

#include <limits>

namespace {

using std::chrono::milliseconds;

// Upper bound for a pass-through that Escape does not end sooner.
constexpr milliseconds externalScreenshotTimeout {30'000};

QString boolText(bool value)
{
    return value ? QStringLiteral("true") : QStringLiteral("false");
}

// Climbs the QObject parents starting with the object itself, so the composer and whatever is
// nested in it both count. A null object or a null ancestor gives false, which lets
// handleMouseDown pass a missing hit widget or composer unchecked.
bool isWithin(const QObject* object, const QWidget* ancestor)
{
    for (const QObject* current = object; current; current = current->parent()) {
        if (current == ancestor)
            return true;
    }
    return false;
}

// Print with any modifiers, or A with Alt (Control may be held too).
std::optional<QString> chordOf(const QKeyEvent& key)
{
    if (key.key() == Qt::Key_Print)
        return QStringLiteral("systemShortcut");
    if (key.key() == Qt::Key_A && key.modifiers().testFlag(Qt::AltModifier))
        return QStringLiteral("wechatShortcut");
    return std::nullopt;
}

} // namespace

bool ChatPanelController::panelIsKeyWindow() const
{
    return m_panel && m_panel->isActiveWindow();
}

// Reads the real Qt focus inside the panel, apart from the model's own flag. QWidget::focusWidget
// answers even while the window is inactive, so true here does not yet mean that keys arrive. A
// composer is taken to imply a panel, which is why m_panel is not tested.
bool ChatPanelController::composerHasFocus() const
{
    ChatComposerTextEdit* composer = this->composer();
    return composer && m_panel->focusWidget() && isWithin(m_panel->focusWidget(), composer);
}

// Stores nothing: it puts the window state, the model's flag and the real widget focus before one
// policy. Focusing, voice capture and the restoration guard all ask here, so they judge by the
// same rule.
bool ChatPanelController::shouldRouteVoiceInputToAssistant() const
{
    const bool appActive = QGuiApplication::applicationState() == Qt::ApplicationActive;
    // The panel never activates the application: it counts as a non-activating panel.
    return VoiceInputRoutePolicy::assistantComposerIsFocused(appActive, m_isVisible, m_model.isMinimized(),
        panelIsKeyWindow(), m_model.isComposerFocused(), composerHasFocus(), true);
}

// An empty result covers both a failed lookup and our own program being in front; callers cannot
// tell the two apart.
std::optional<RunningApplication> ChatPanelController::externalFrontmost()
{
    if (!m_services.applications)
        return std::nullopt;
    auto front = m_services.applications->frontmost();
    // Ours: our own process, or the same bundle identifier (two without one are the same).
    if (!front || front->processIdentifier == m_services.applications->currentProcessIdentifier()
        || front->bundleIdentifier == m_services.ownBundleIdentifier)
        return std::nullopt;
    return front;
}

// Tries the application in front now, then the one remembered by focusPanelInput if it still runs,
// then the insertion target callback. While our panel is in front the first lookup is empty and
// the memory decides.
std::optional<RunningApplication> ChatPanelController::preferredExternalApplicationForAction()
{
    if (auto front = externalFrontmost())
        return front;
    if (m_lastExternalApplication && m_services.applications
        && !m_services.applications->isTerminated(*m_lastExternalApplication))
        return m_lastExternalApplication;
    return m_services.insertionTarget ? m_services.insertionTarget() : std::nullopt;
}

void ChatPanelController::focusPanelInput(const QString& source)
{
    if (!m_panel || !m_isVisible || m_model.isMinimized())
        return;
    // Has to happen before the panel is activated: afterwards the frontmost application may be
    // ours and the other one can no longer be learned. An empty answer leaves the earlier memory
    // alone.
    if (const auto external = externalFrontmost()) {
        m_lastExternalApplication = external;
        log(QStringLiteral("aiChatPanel focusInput rememberedExternal source=%1 app=%2 bundle=%3")
                .arg(source, external->localizedName.value_or(QStringLiteral("unknown")),
                     external->bundleIdentifier.value_or(QStringLiteral("nil"))));
    }
    // Lets the deferred step recognise its own request: if this one is 7 and another focus or a
    // clearing makes the counter 8, step 7 does nothing.
    const int generation = ++m_focusRequestGeneration;
    // Focus is allowed before the window is shown and activated, and the composer gets widget
    // focus last, in a window that has already asked for the keyboard.
    m_panel->acceptFocus(true);
    m_panel->show();
    m_panel->raise();
    m_panel->activateWindow();
    ChatComposerTextEdit* composer = this->composer();
    if (composer)
        composer->setFocus(Qt::OtherFocusReason);
    const bool accepted = composer != nullptr;
    // A first reading in the same turn. The window system may not have granted the activation yet,
    // so deferredFocusStep takes the reading again.
    const bool route = shouldRouteVoiceInputToAssistant();
    m_model.setIsComposerFocused(route);
    m_model.setIsComposerVoiceDestination(route);
    m_model.incrementFocusToken();
    log(QStringLiteral("aiChatPanel focusInput source=%1 activation=panelOnly appActive=%2 keyWindow=%3 "
                       "firstResponderAccepted=%4")
            .arg(source,
                 boolText(QGuiApplication::applicationState() == Qt::ApplicationActive),
                 boolText(panelIsKeyWindow()), boolText(accepted)));
    m_services.timers->after(milliseconds(0), this, [this, generation, source] { deferredFocusStep(generation, source); });
}

// Refreshes the two flags only. It does not activate the window or move the widget focus again, so
// it cannot pull the keyboard back from wherever it went meanwhile.
void ChatPanelController::deferredFocusStep(int generation, const QString& source)
{
    // Activation arrives a turn later; a request overtaken by another or by a loss is inert.
    if (!m_panel || generation != m_focusRequestGeneration || !m_isVisible || m_model.isMinimized()
        || !panelIsKeyWindow())
        return;
    const bool route = shouldRouteVoiceInputToAssistant();
    m_model.setIsComposerFocused(route);
    m_model.setIsComposerVoiceDestination(route);
    log(QStringLiteral("aiChatPanel focusInput deferred source=%1 activation=panelOnly appActive=%2 keyWindow=%3")
            .arg(source, boolText(QGuiApplication::applicationState() == Qt::ApplicationActive),
                 boolText(panelIsKeyWindow())));
}

// Forgets the position and the saved draft but leaves the model's draft text, so a recalled prompt
// stays as the new draft. The next Up starts again from the last prompt.
void ChatPanelController::endPromptHistoryBrowsing()
{
    m_promptHistoryCursor.reset();
    m_draftBeforePromptHistory.clear();
}

// Clears the model's flags, not Qt's widget focus. The raised generation also stops a waiting
// deferredFocusStep and makes guards from composerFocusRestorationGuard answer false.
void ChatPanelController::clearComposerFocus(const QString& reason)
{
    // Stops at the largest int, since signed overflow is undefined in C++.
    if (m_focusRequestGeneration < std::numeric_limits<int>::max())
        ++m_focusRequestGeneration;
    m_model.setIsComposerFocused(false);
    m_model.setIsComposerVoiceDestination(false);
    if (ChatComposerTextEdit* composer = this->composer())
        composer->update();
    log(QStringLiteral("aiChatPanel focusCleared reason=%1 generation=%2").arg(reason).arg(m_focusRequestGeneration));
}

void ChatPanelController::setMonitorsActive(bool active)
{
    m_monitorsInstalled = active;
    if (active)
        qApp->installEventFilter(this);
    else
        qApp->removeEventFilter(this);
    if (m_services.escapeMonitor)
        m_services.escapeMonitor->setActive(active);
    // Started once and left running: the callback checks m_monitorsInstalled instead of the
    // monitor being stopped. A failed start leaves the flag false, so the next activation tries
    // again. The QPointer covers a press reported after the controller is gone.
    if (active && m_services.clickMonitor && !m_clickMonitorStarted) {
        QPointer<ChatPanelController> self(this);
        m_clickMonitorStarted = m_services.clickMonitor->start([self](QPointF point) {
            // Presses in our own windows come through the event filter.
            if (!self || !self->m_monitorsInstalled || QApplication::topLevelAt(point.toPoint()))
                return;
            // A null widget and no window title mark a press outside our windows; only the point
            // can decide what it hit.
            self->handleMouseDown(point, nullptr, std::nullopt);
        });
    }
}

void ChatPanelController::installKeyMonitorsIfNeeded()
{
    if (!m_monitorsInstalled)
        setMonitorsActive(true);
}

void ChatPanelController::removeKeyMonitors()
{
    if (m_monitorsInstalled)
        setMonitorsActive(false);
}

// With the filter and the Escape monitor down, keys and presses meant for the preview neither
// minimise the panel nor change the composer's focus. This lasts until the monitors are installed
// again.
void ChatPanelController::suspendInputHandlingForImagePreview()
{
    removeKeyMonitors();
    log(QStringLiteral("aiChatPanel inputHandling suspended reason=imagePreview"));
}

// Pass-through is tested first, so that Escape then only ends the stepping aside and the panel
// stays open.
void ChatPanelController::globalEscape()
{
    if (m_isPassingThrough) {
        endExternalScreenshotCompatibility(QStringLiteral("escape"));
        return;
    }
    if (QGuiApplication::focusWindow()) {
        // The X11 monitor hears the keys typed into our own windows too; such a press also
        // reaches our window's filter, before or after this. Qt learns late that the
        // keyboard went elsewhere, so a press with no twin of ours is still handled.
        if (m_lastLocalEscape.isValid() && m_lastLocalEscape.elapsed() < 150)
            return;
        // The monitor may hear the press first. Say the counter is 4 now: if our filter takes the
        // same press 30 ms later it becomes 5 and the step at 150 ms does nothing; if it is still
        // 4, the step handles the press.
        const quint64 seen = m_localEscapes;
        QPointer<ChatPanelController> self(this);
        m_services.timers->after(std::chrono::milliseconds(150), this, [self, seen] {
            if (self && self->m_localEscapes == seen)
                self->handleEscape();
        });
        return;
    }
    // No window of ours has the keyboard, so no local twin is expected and there is nothing to
    // wait for.
    handleEscape();
}

void ChatPanelController::screenshotChord(const QString& trigger)
{
    beginExternalScreenshotCompatibility(trigger);
}

// True means the press is used up. One Escape minimises an open panel, the next hides the
// minimised one. Ending a pass-through returns false although it acted, so the key still travels
// on to the window.
bool ChatPanelController::handleEscape()
{
    if (!m_isVisible)
        return false;
    if (m_isPassingThrough) {
        endExternalScreenshotCompatibility(QStringLiteral("escape"));
        return false;
    }
    log(QStringLiteral("aiChatPanel dismiss"));
    if (m_model.isMinimized())
        hide();
    else
        minimize(QStringLiteral("dismiss"));
    return true;
}

// True means the key is used up, even when nothing changed; false lets it go on to move the text
// cursor. Shift is not among the refused modifiers, so Shift with Up recalls too.
bool ChatPanelController::handlePromptHistoryNavigation(HistoryKey key, Qt::KeyboardModifiers modifiers)
{
    if (!m_isVisible || m_model.isMinimized() || !panelIsKeyWindow() || !m_model.isComposerFocused())
        return false;
    if (key == HistoryKey::other)
        return false;
    if (modifiers & (Qt::ControlModifier | Qt::AltModifier | Qt::MetaModifier))
        return false;
    const QString direction = key == HistoryKey::up ? QStringLiteral("up") : QStringLiteral("down");
    QStringList history;
    if (m_currentStore) {
        // The list is rebuilt for each press, because notes may have come or gone since the last
        // one. Blank notes and other roles are left out, and the last entry is the first one
        // recalled.
        for (const AssistantNote& note : m_currentStore->aiChatHistoryNotes()) {
            const QString text = note.text.trimmed();
            if (note.resolvedRole() == NoteRole::user && !text.isEmpty())
                history.append(text);
        }
    }
    if (history.isEmpty()) {
        log(QStringLiteral("aiChatPanel promptHistory direction=%1 changed=false reason=empty").arg(direction));
        return true;
    }
    const int last = int(history.size()) - 1;
    bool restoredDraft = false;
    // With three prompts last is 2: the first Up saves the typed draft and shows index 2, further
    // ones show 1 and 0, and there it stays.
    if (key == HistoryKey::up) {
        if (!m_promptHistoryCursor) {
            m_draftBeforePromptHistory = m_model.draftText();
            m_promptHistoryCursor = last;
        } else {
            // The inner min brings the cursor back into range when the history has shrunk: cursor
            // 5 with last 2 gives 1. The max holds the oldest prompt at 0.
            m_promptHistoryCursor = std::max(0, std::min(*m_promptHistoryCursor, last) - 1);
        }
        m_model.setDraftText(history[*m_promptHistoryCursor]);
    } else {
        if (!m_promptHistoryCursor) {
            log(QStringLiteral("aiChatPanel promptHistory direction=down changed=false reason=atCurrentDraft"));
            return true;
        }
        // With last 2, a cursor of 1 moves to 2. From 2, or from a larger value left by a longer
        // list, Down gives back the saved draft and ends the browsing.
        if (*m_promptHistoryCursor < last) {
            m_promptHistoryCursor = *m_promptHistoryCursor + 1;
            m_model.setDraftText(history[*m_promptHistoryCursor]);
        } else {
            m_promptHistoryCursor.reset();
            m_model.setDraftText(m_draftBeforePromptHistory);
            m_draftBeforePromptHistory.clear();
            restoredDraft = true;
        }
    }
    m_model.incrementFocusToken();
    log(QStringLiteral("aiChatPanel promptHistory direction=%1 changed=true cursor=%2 count=%3 restoredDraft=%4 "
                       "draftLength=%5")
            .arg(direction,
                 m_promptHistoryCursor ? QString::number(*m_promptHistoryCursor) : QStringLiteral("draft"))
            .arg(history.size())
            .arg(boolText(restoredDraft))
            .arg(m_model.draftText().size()));
    return true;
}

// Takes global coordinates from both the event filter and the click monitor. Presses during a
// pass-through are ignored, so dragging out a screenshot region does not clear the composer's
// focus.
void ChatPanelController::handleMouseDown(QPointF point, QWidget* panelWidget, const std::optional<QString>& eventWindow)
{
    if (m_isPassingThrough || !m_isVisible || m_model.isMinimized() || !m_panel || !m_panelFrame)
        return;
    // The stored frame is converted to the coordinates of the press before the two are compared.
    const QRectF panelRect = screensNow().toWindowRect(*m_panelFrame);
    if (!panelRect.contains(point)) {
        clearComposerFocus(QStringLiteral("outsideClick"));
        log(QStringLiteral("aiChatPanel voiceDestination cleared reason=outsideClick eventWindow=")
            + eventWindow.value_or(QStringLiteral("external")));
        return;
    }
    ChatComposerTextEdit* composer = this->composer();
    // A second test, by geometry, for a hit widget that is null or does not descend from the
    // composer. A hidden composer still has a size, so it is excluded.
    bool pointInsideComposer = false;
    if (composer && composer->isVisible())
        pointInsideComposer = QRectF(composer->mapToGlobal(QPointF(0, 0)), QSizeF(composer->size())).contains(point);
    // A press elsewhere in the panel leaves the focus and voice flags as they were; only one
    // outside the panel clears them.
    if (!isWithin(panelWidget, composer) && !pointInsideComposer) {
        log(QStringLiteral("aiChatPanel focusSkipped reason=nonComposerClick hit=%1 pointInsideComposer=false")
                .arg(panelWidget ? QString::fromLatin1(panelWidget->metaObject()->className()) : QStringLiteral("nil")));
        return;
    }
    // Either condition is enough: the window can still be active after an outside click has
    // cleared the model's flag.
    if (!panelIsKeyWindow() || !m_model.isComposerFocused())
        focusPanelInput(QStringLiteral("composerClick"));
    // focusPanelInput sets this flag from the policy, which may say no while the activation is
    // still on its way. The click selects the composer as destination regardless.
    if (!m_model.isComposerVoiceDestination()) {
        m_model.setIsComposerVoiceDestination(true);
        log(QStringLiteral("aiChatPanel voiceDestination selected reason=composerClick"));
    }
}

// Asks only for visibility, so a minimised panel steps aside too.
void ChatPanelController::beginExternalScreenshotCompatibility(const QString& trigger)
{
    if (!m_panel || !m_isVisible)
        return;
    // Replacing the object drops the timeout tied to the old one: chords at 0 s and 20 s end the
    // pass-through at 50 s, not at 30 s.
    m_passThroughRestore = std::make_unique<QObject>();
    m_panel->passThrough(true);
    m_isPassingThrough = true;
    log(QStringLiteral("aiChatPanel externalScreenshotCompatibility begin trigger=%1 level=0 ignoresMouseEvents=true")
            .arg(trigger));
    m_services.timers->after(externalScreenshotTimeout, m_passThroughRestore.get(), [this] {
        endExternalScreenshotCompatibility(QStringLiteral("timeout"));
    });
}

void ChatPanelController::endExternalScreenshotCompatibility(const QString& reason)
{
    // Dropped on the next turn: its step may be running now.
    if (m_passThroughRestore)
        m_passThroughRestore.release()->deleteLater();
    // Tested after the timer object is given up, so that goes even when the panel no longer
    // exists. A second end finds the flag false and touches neither window nor log.
    if (!m_panel || !m_isPassingThrough)
        return;
    m_panel->passThrough(false);
    m_isPassingThrough = false;
    log(QStringLiteral("aiChatPanel externalScreenshotCompatibility end reason=%1 level=3 ignoresMouseEvents=false")
            .arg(reason));
}

// Returning true swallows the event. Screenshot chords and mouse presses are only watched and
// still reach their window, while the paste shortcut, handled history keys and a handled Escape
// are taken.
bool ChatPanelController::eventFilter(QObject* watched, QEvent* event)
{
    // Key and mouse events reach a window first, then the widget: taken once, at the window.
    if (!m_monitorsInstalled || !watched->isWindowType())
        return QObject::eventFilter(watched, event);
    // Relies on the isWindowType test above, which Qt answers with true for a QWindow.
    auto* window = static_cast<QWindow*>(watched);
    if (event->type() == QEvent::KeyPress) {
        const auto& key = static_cast<const QKeyEvent&>(*event);
        if (const auto trigger = chordOf(key))
            beginExternalScreenshotCompatibility(*trigger);
        const Qt::KeyboardModifiers modifiers = key.modifiers();
        // Control with Alt and V is left alone. An active panel is enough; the composer need not
        // have focus. The press is swallowed so that the composer does not paste a second time.
        if (key.key() == Qt::Key_V && modifiers.testFlag(Qt::ControlModifier) && !modifiers.testFlag(Qt::AltModifier)
            && m_isVisible && !m_model.isMinimized() && panelIsKeyWindow()) {
            log(QStringLiteral("aiChatPanel composerPaste shortcut"));
            // Taken at once; a clipboard without images is typed in as text.
            QCoro::connect(pasteIntoComposer(), this, [] {});
            return true;
        }
        HistoryKey history = HistoryKey::other;
        if (key.key() == Qt::Key_Up || key.key() == Qt::Key_PageUp)
            history = HistoryKey::up;
        else if (key.key() == Qt::Key_Down || key.key() == Qt::Key_PageDown)
            history = HistoryKey::down;
        if (history != HistoryKey::other) {
            log(QStringLiteral("aiChatPanel promptHistoryKey key=%1 visible=%2 minimized=%3 keyWindow=%4 composerFocused=%5")
                    .arg(key.key())
                    .arg(boolText(m_isVisible), boolText(m_model.isMinimized()), boolText(panelIsKeyWindow()),
                         boolText(m_model.isComposerFocused())));
            if (handlePromptHistoryNavigation(history, modifiers))
                return true;
        }
        if (key.key() == Qt::Key_Escape) {
            // Counted and timed before the outcome is known, because globalEscape recognises the
            // same press by these two values even if handleEscape declines it.
            ++m_localEscapes;
            m_lastLocalEscape.start();
            if (handleEscape())
                return true;
        }
    } else if (event->type() == QEvent::MouseButtonPress) {
        const auto& mouse = static_cast<const QMouseEvent&>(*event);
        const bool ours = m_panel && window == m_panel->windowHandle();
        // The position is relative to the window, which is what childAt expects of the panel. Bare
        // panel background has no child, so the panel itself stands in. For another window of ours
        // the hit stays null and its title is passed instead.
        QWidget* hit = ours ? m_panel->childAt(mouse.position().toPoint()) : nullptr;
        if (ours && !hit)
            hit = m_panel;
        handleMouseDown(mouse.globalPosition(), hit, ours ? std::nullopt : std::optional<QString>(window->title()));
    }
    return QObject::eventFilter(watched, event);
}
