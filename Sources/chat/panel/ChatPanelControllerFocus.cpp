// The composer's keyboard focus, the clicks and keys the panel answers, and the hand-off of
// a dictation into the composer.
#include "chat/panel/ChatPanelController.h"

#include "chat/panel/ChatComposerTextEdit.h"
#include "chat/panel/ChatPanelWindow.h"
#include "platform/MainTimers.h"
#include "store/AssistantStore.h"

#include <QDateTime>
#include <QGuiApplication>

#include <limits>

namespace {

using std::chrono::milliseconds;

QString boolText(bool value)
{
    return value ? QStringLiteral("true") : QStringLiteral("false");
}

// Walks up the parent chain starting with the object itself, so the composer counts as lying
// within itself. A null object or a null ancestor gives false.
bool isWithin(const QObject* object, const QWidget* ancestor)
{
    for (const QObject* current = object; current; current = current->parent()) {
        if (current == ancestor)
            return true;
    }
    return false;
}

} // namespace

// Does nothing for a missing, hidden or minimized panel. Otherwise it starts the look at the
// application in front, numbers the request, brings the window up, and sets the composer's flags
// twice: now, and again in deferredFocusStep, when the activation may have arrived.
void ChatPanelController::focusPanelInput(const QString& source)
{
    if (!m_panel || !m_isVisible || m_model.isMinimized())
        return;
    // Asked before the panel activates, answered whenever the applications answer.
    rememberExternalFrontmost(source);
    // Each request takes a new number, which its deferred step carries along. If request 5 is
    // followed by an outside click, clearComposerFocus moves the count to 6 and the step holding 5
    // does nothing.
    const int generation = ++m_focusRequestGeneration;
    // Set before the window is activated, so a followComposerFocus call that comes during
    // activation already finds this request pending.
    m_requestedActivationGeneration = generation;
    m_panel->acceptFocus(true);
    m_panel->show();
    m_panel->raise();
    m_panel->activateWindow();
    ChatComposerTextEdit* composer = this->composer();
    if (composer)
        composer->setFocus(Qt::OtherFocusReason);
    // For the log only: true whenever there is a composer, whether or not the keyboard has reached
    // it.
    const bool accepted = composer != nullptr;
    // Can still be false here, because the window may not have the keyboard yet. deferredFocusStep
    // and followComposerFocus read it again later.
    const bool route = shouldRouteVoiceInputToAssistant();
    m_model.setIsComposerFocused(route);
    m_model.setIsComposerVoiceDestination(route);
    // A repeated request may leave both flags as they were; the raised token still makes the model
    // emit its change.
    m_model.incrementFocusToken();
    log(QStringLiteral("aiChatPanel focusInput source=%1 activation=panelOnly appActive=%2 keyWindow=%3 "
                       "firstResponderAccepted=%4")
            .arg(source,
                 boolText(QGuiApplication::applicationState() == Qt::ApplicationActive),
                 boolText(panelIsKeyWindow()), boolText(accepted)));
    // The zero delay lets control return to the event loop first. The source is captured by value
    // because the caller's string may be gone by then.
    m_services.timers->after(milliseconds(0), this, [this, generation, source] { deferredFocusStep(generation, source); });
}

// Takes the source by value: the coroutine outlives the call that started it, and a reference
// could dangle after the wait.
QCoro::Task<> ChatPanelController::rememberExternalFrontmost(QString source)
{
    if (m_lookingForExternal)
        co_return;
    m_lookingForExternal = true;
    // The controller can be destroyed during the wait, so this pointer must be checked before any
    // member is touched again.
    QPointer<ChatPanelController> self(this);
    auto looking = externalFrontmost();
    const std::optional<RunningApplication> external = co_await std::move(looking);
    if (!self)
        co_return;
    // Cleared before the result is examined; otherwise a look that finds no application would
    // block every later one.
    m_lookingForExternal = false;
    // Finding none keeps the application remembered earlier.
    if (!external)
        co_return;
    m_lastExternalApplication = external;
    log(QStringLiteral("aiChatPanel focusInput rememberedExternal source=%1 app=%2 bundle=%3")
            .arg(source, external->localizedName.value_or(QStringLiteral("unknown")),
                 external->bundleIdentifier.value_or(QStringLiteral("nil"))));
}

void ChatPanelController::followComposerFocus()
{
    // The activation a focus request asked for arrives late: after a loss that overtook the
    // request it changes nothing (as the request's deferred step).
    // Both the panel's and the program's activation may still come: each stays inert until
    // the next request.
    if (m_requestedActivationGeneration) {
        // With request 3 pending and a loss that moved the count to 4, the numbers differ and the
        // flags stay cleared.
        if (*m_requestedActivationGeneration != m_focusRequestGeneration)
            return;
        // Only an activation that really gave the panel the keyboard settles the request; until
        // then it stays pending, though the flags are still refreshed below.
        if (panelIsKeyWindow())
            m_requestedActivationGeneration.reset();
    }
    const bool route = shouldRouteVoiceInputToAssistant();
    m_model.setIsComposerFocused(route);
    m_model.setIsComposerVoiceDestination(route);
}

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

void ChatPanelController::endPromptHistoryBrowsing()
{
    m_promptHistory.end();
}

// Gives up the composer as the place for typing and dictation. Raising the count also disables the
// deferred step, the pending activation and any guard from composerFocusRestorationGuard. The
// widget's own focus is not moved: only the model's flags change and a repaint is queued.
void ChatPanelController::clearComposerFocus(const QString& reason)
{
    if (m_focusRequestGeneration < std::numeric_limits<int>::max())
        ++m_focusRequestGeneration;
    m_model.setIsComposerFocused(false);
    m_model.setIsComposerVoiceDestination(false);
    if (ChatComposerTextEdit* composer = this->composer())
        composer->update();
    log(QStringLiteral("aiChatPanel focusCleared reason=%1 generation=%2").arg(reason).arg(m_focusRequestGeneration));
}

// One press does one step: an expanded panel becomes the tab, and the next press hides the tab.
// False tells the caller that the key was not used up.
bool ChatPanelController::handleEscape()
{
    if (!m_isVisible)
        return false;
    // During a screenshot pass-through the key only ends that mode. It is reported as not taken,
    // and the panel keeps its form.
    if (m_monitors->isPassingThrough()) {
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

bool ChatPanelController::handlePromptHistoryNavigation(HistoryKey key, Qt::KeyboardModifiers modifiers)
{
    if (!m_isVisible || m_model.isMinimized() || !panelIsKeyWindow() || !m_model.isComposerFocused())
        return false;
    if (key == HistoryKey::other)
        return false;
    // Tested by mask rather than against no modifiers at all, so an arrow key that carries the
    // keypad modifier still counts, as does one with Shift.
    if (modifiers & (Qt::ControlModifier | Qt::AltModifier | Qt::MetaModifier))
        return false;
    m_promptHistory.step(key == HistoryKey::up ? ChatPromptHistory::Direction::up : ChatPromptHistory::Direction::down,
                         m_currentStore, m_model, logger());
    // The key counts as taken whatever the step did.
    return true;
}

// Sorts a press into three cases: outside the panel clears the composer's focus, inside the panel
// but off the composer changes nothing, and on the composer asks for the keyboard.
void ChatPanelController::handleMouseDown(QPointF point, QWidget* panelWidget, const std::optional<QString>& eventWindow)
{
    if (m_monitors->isPassingThrough() || !m_isVisible || m_model.isMinimized() || !m_panel || !m_placement->frame())
        return;
    // The placement's frame has y upwards while the press comes in window coordinates, so the
    // frame is converted before the two are compared.
    const QRectF panelRect = m_placement->screensNow().toWindowRect(*m_placement->frame());
    if (!panelRect.contains(point)) {
        clearComposerFocus(QStringLiteral("outsideClick"));
        log(QStringLiteral("aiChatPanel voiceDestination cleared reason=outsideClick eventWindow=")
            + eventWindow.value_or(QStringLiteral("external")));
        return;
    }
    ChatComposerTextEdit* composer = this->composer();
    bool pointInsideComposer = false;
    // A second way to recognise the composer, by its rectangle on the desktop, for a press whose
    // hit widget is missing or is not a child of the composer.
    if (composer && composer->isVisible())
        pointInsideComposer = QRectF(composer->mapToGlobal(QPointF(0, 0)), QSizeF(composer->size())).contains(point);
    if (!isWithin(panelWidget, composer) && !pointInsideComposer) {
        log(QStringLiteral("aiChatPanel focusSkipped reason=nonComposerClick hit=%1 pointInsideComposer=false")
                .arg(panelWidget ? QString::fromLatin1(panelWidget->metaObject()->className()) : QStringLiteral("nil")));
        return;
    }
    // A composer that already has focus gets no new request, since that would raise the count and
    // disable guards handed out earlier.
    if (!panelIsKeyWindow() || !m_model.isComposerFocused())
        focusPanelInput(QStringLiteral("composerClick"));
    // The request above may have left this false while activation is on its way; the click itself
    // is enough to choose the composer.
    if (!m_model.isComposerVoiceDestination()) {
        m_model.setIsComposerVoiceDestination(true);
        log(QStringLiteral("aiChatPanel voiceDestination selected reason=composerClick"));
    }
}

void ChatPanelController::requestHistoryScrollToBottom(const QString& reason)
{
    const int token = m_model.historyScrollToBottomToken();
    // The token is a counter so that repeated requests are each seen as a change.
    if (token < std::numeric_limits<int>::max())
        m_model.setHistoryScrollToBottomToken(token + 1);
    log(QStringLiteral("aiChatPanel historyPin requested reason=%1 token=%2")
            .arg(reason)
            .arg(m_model.historyScrollToBottomToken()));
}

// MARK: voice hand-off

bool ChatPanelController::captureComposerVoiceTargetIfFocused()
{
    const bool result = shouldRouteVoiceInputToAssistant();
    // Overwritten on every call, so capturing without focus drops an earlier capture.
    m_hasCapturedComposerVoiceTarget = result;
    QWidget* responder = m_panel ? m_panel->focusWidget() : nullptr;
    log(QStringLiteral("aiChatPanel voiceTarget captured=%1 visible=%2 minimized=%3 keyWindow=%4 composerFocused=%5 "
                       "firstResponderComposer=%6 firstResponder=%7 voiceDestination=%8")
            .arg(boolText(result), boolText(m_isVisible), boolText(m_model.isMinimized()), boolText(panelIsKeyWindow()),
                 boolText(m_model.isComposerFocused()), boolText(composerHasFocus()),
                 responder ? QString::fromLatin1(responder->metaObject()->className()) : QStringLiteral("nil"),
                 boolText(m_model.isComposerVoiceDestination())));
    return result;
}

void ChatPanelController::clearCapturedComposerVoiceTarget()
{
    if (!m_hasCapturedComposerVoiceTarget)
        return;
    m_hasCapturedComposerVoiceTarget = false;
    log(QStringLiteral("aiChatPanel voiceTarget cleared"));
}

// The guard passes only while nothing has requested or cleared focus since it was made. Made at
// count 7, it fails for good once the count is 8. It also checks the present focus, and may be
// called after the controller is gone.
std::function<bool()> ChatPanelController::composerFocusRestorationGuard()
{
    QPointer<ChatPanelController> self(this);
    const int generation = m_focusRequestGeneration;
    return [self, generation] {
        return self && self->m_focusRequestGeneration == generation && self->m_model.isComposerVoiceDestination()
            && self->shouldRouteVoiceInputToAssistant();
    };
}

ChatPanelController::ComposerInsertion ChatPanelController::insertVoiceTextIntoFocusedComposer(const QString& text)
{
    ChatComposerTextEdit* composer = this->composer();
    // Only into the composer the user is editing now: never into a collapsed or hidden
    // panel's, nor in the middle of an input-method composition.
    if (!shouldRouteVoiceInputToAssistant() || !composer || composer->hasPreedit()) {
        log(QStringLiteral("aiChatPanel voiceTarget insertionBlocked reason=notFocusedOrComposing"));
        // A blocked insertion keeps the captured voice target; the empty and inserted outcomes
        // drop it.
        return composer && composer->hasPreedit() ? ComposerInsertion::composing : ComposerInsertion::notFocused;
    }
    const QString trimmedText = text.trimmed();
    if (trimmedText.isEmpty()) {
        m_hasCapturedComposerVoiceTarget = false;
        return ComposerInsertion::empty;
    }
    composer->insertPlainText(trimmedText);
    // The draft is read back from the composer, so it includes the text around the insertion. With
    // "Hi " in the composer, " there " goes in as "there" and the draft becomes "Hi there": length
    // 5, finalLength 8.
    m_model.setDraftText(composer->toPlainText());
    log(QStringLiteral("aiChatPanel voiceTarget inserted path=ready at=%1 length=%2 finalLength=%3")
            .arg(QDateTime::currentSecsSinceEpoch())
            .arg(trimmedText.size())
            .arg(m_model.draftText().size()));
    m_hasCapturedComposerVoiceTarget = false;
    return ComposerInsertion::inserted;
}
