/*
 * Turns hot keys, HUD buttons and recorder callbacks into the start, finish or cancel of a voice
 * input. A key-down prepares the recorder, HUD and target; the press itself starts a recording or
 * ends the running one and queues finishVoiceInput, which makes the run. m_inputGeneration numbers
 * the inputs so that late coroutines can tell they are outdated, m_processingRun holds back new
 * starts, and m_activeRecordingCancel knows how to throw the current recording away. A start
 * enters the critical section, and the cancel, failure or run that ends the input has to leave it
 * again. attach comes before the first hot key.
 */
#include "voice/VoiceInputFlow.h"
#include "voice/VoiceInputRun.h"
#include "assistant/routing/VoiceInputRoutePolicy.h"
#include "configuration/L10n.h"

#include "diagnostics/AppLogger.h"
#include "hud/VoiceHUDController.h"
#include "hud/VoiceHUDPanel.h"
#include "llm/polishing/VoiceTranscriptPolishing.h"
#include "platform/Clock.h"
#include "store/AssistantStore.h"

#include <QCoro/QCoroTimer>
#include <QTimer>

namespace {

QString boolText(bool value)
{
    return value ? QStringLiteral("true") : QStringLiteral("false");
}

QString gestureText(const std::optional<FunctionHotKeyContext>& context)
{
    return context ? context->gestureID.toString(QUuid::WithoutBraces).toUpper() : QStringLiteral("nil");
}

// A partial screenshot records nothing and has no mode, so its key-down leaves
// prepareHotKeyVoiceInput without touching the recorder or the HUD.
std::optional<InputMode> primingMode(HotKeyAction action)
{
    switch (action) {
    case HotKeyAction::voiceInput:
        return InputMode::voice;
    case HotKeyAction::assistantVoiceInput:
        return InputMode::assistantVoice;
    case HotKeyAction::translation:
        return InputMode::translation;
    case HotKeyAction::partialScreenshot:
        break;
    }
    return std::nullopt;
}

const QString refusalMessage = QStringLiteral(L10N_MARK("请先结束当前语音输入"));
const QString recorderStartingMessage = QStringLiteral(L10N_MARK("麦克风正在启动..."));

} // namespace

QString toString(VoiceCompletionFlow flow)
{
    switch (flow) {
    case VoiceCompletionFlow::dictation:
        return QStringLiteral("dictation");
    case VoiceCompletionFlow::translation:
        return QStringLiteral("translation");
    case VoiceCompletionFlow::assistantVoice:
        return QStringLiteral("assistantVoice");
    case VoiceCompletionFlow::assistantConversation:
        return QStringLiteral("assistantConversation");
    }
    return {};
}

// Several modes share a flow: a screenshot voice input completes as an assistant one, and idle
// counts as dictation, so a recording whose mode was not set still has somewhere to go.
VoiceCompletionFlow completionFlow(InputMode mode)
{
    switch (mode) {
    case InputMode::idle:
    case InputMode::voice:
        return VoiceCompletionFlow::dictation;
    case InputMode::translation:
        return VoiceCompletionFlow::translation;
    case InputMode::assistantVoice:
    case InputMode::screenshotVoice:
        return VoiceCompletionFlow::assistantVoice;
    case InputMode::assistantConversationVoice:
        return VoiceCompletionFlow::assistantConversation;
    }
    return VoiceCompletionFlow::dictation;
}

// The configuration, store, recorder, inserter, HUD and clock are dereferenced here, so they must
// be non-null and outlive the flow. The logger and the undelivered list may be null: the shared
// logger and a list of the flow's own take their place. The initialisers read m_services, not the
// parameter, which has been moved from.
VoiceInputFlow::VoiceInputFlow(VoiceInputFlowServices services, QObject* parent)
    : QObject(parent)
    , m_services(std::move(services))
    , m_configuration(*m_services.configuration)
    , m_store(*m_services.store)
    , m_recorder(*m_services.recorder)
    , m_inserter(*m_services.inserter)
    , m_hud(*m_services.hud)
    , m_clock(*m_services.clock)
    , m_logger(m_services.logger ? *m_services.logger : AppLogger::shared())
    , m_criticalSection(m_logger, [inserter = m_services.inserter](const QString& reason) {
        // Captures the inserter's pointer and not the flow, so the callback does not depend on how
        // far the flow is constructed.
        inserter->cancelDeferredCorrectionObservation(reason);
    })
    , m_insertionWait(m_inserter, m_clock, this)
    , m_statusText(m_services.permissions, m_services.places)
    , m_ownUndelivered(m_services.undelivered ? nullptr : std::make_unique<UndeliveredTexts>())
    , m_undelivered(m_services.undelivered ? m_services.undelivered : m_ownUndelivered.get())
{
}

VoiceInputFlow::~VoiceInputFlow()
{
    // The recorder outlives the flow; empty callbacks take the closures made in attach out of it.
    m_recorder.setCallbacks({});
}

void VoiceInputFlow::log(const QString& line)
{
    m_logger.log([&] { return line; });
}

QString VoiceInputFlow::timestamp() const
{
    // Seconds with three decimals: 1700000000123 ms gives "1700000000.123".
    return QString::number(double(m_clock.now().toMSecsSinceEpoch()) / 1000.0, 'f', 3);
}

void VoiceInputFlow::hideLabellingOverlays()
{
    if (m_services.hideLabellingOverlays)
        m_services.hideLabellingOverlays();
}

// MARK: wiring

void VoiceInputFlow::attach(AppHotKeyActionRouter& router)
{
    m_recorder.enableHotKeyAudioCapture();
    // A cache passed in wins over the shared one. The hot-key paths use this pointer unchecked, so
    // it has to be set before the router gets its handlers below.
    m_services.preparationCache = m_services.preparationCache ? m_services.preparationCache : &PolishingPreparationCache::shared();
    m_services.preparationCache->warmup(m_configuration);
    // The recorder and the router keep these handlers and may call them after the flow is gone;
    // the QPointer then turns the call into nothing.
    QPointer<VoiceInputFlow> guard(this);
    VoiceRecorder::Callbacks callbacks;
    callbacks.onMaximumRecordingDurationReached = [guard] {
        if (guard)
            guard->handleMaximumRecordingDuration();
    };
    callbacks.onRecordingStarted = [guard] {
        if (guard)
            guard->handleRecordingStarted();
    };
    callbacks.onRecordingStopped = [guard] {
        if (guard)
            guard->m_hud.playStopCueIfNeeded();
    };
    callbacks.onPreRollRecordingStarted = [guard](qint64 delayMs, qint64 prepareMs) {
        if (guard)
            guard->m_services.harness->recordPreRollStarted(delayMs, prepareMs);
    };
    callbacks.onRecordingHealthFailure = [guard](const QString& message) {
        if (guard)
            guard->handleRecordingHealthFailure(message);
    };
    m_recorder.setCallbacks(std::move(callbacks));
    m_inserter.startTrackingUserFocus();
    if (!m_store.searchQuery().isEmpty())
        m_store.setSearchQuery(QString());
    router.attach(
        [guard](HotKeyAction action, const QDateTime& at, std::optional<FunctionHotKeyContext> context) {
            if (guard)
                guard->handleHotKey(action, at, context);
        },
        [guard](HotKeyAction action, const QDateTime& at) {
            if (guard)
                guard->prepareHotKeyVoiceInput(action, at);
        },
        [guard](HotKeyAction action, const QString& reason) {
            if (guard)
                guard->cancelHotKeyVoicePreparation(action, reason);
        });
    // The unique connection keeps a second attach from reporting a failure twice.
    connect(&m_store, &AssistantStore::failureReported, this, &VoiceInputFlow::storeFailureReported,
            Qt::UniqueConnection);
    // A notice the store already holds would not come through the signal just connected, so it is
    // fetched once here.
    if (const std::optional<QString> notice = m_store.keptAsideNotice())
        storeFailureReported(*notice);
    m_services.harness->markContentReady();
    if (m_services.isSignedIn() && !m_services.harness->isEnabled() && !m_services.onboarding->isPresented())
        m_services.chatPanel->ensureLauncher();
}

// Ends the recording at its time limit the way a second press would: the audio is closed first,
// the completion follows from the event loop. During practice the onboarding owns the recording
// and finishes it itself.
void VoiceInputFlow::handleMaximumRecordingDuration()
{
    if (m_services.onboarding->ownsRecording()) {
        m_services.onboarding->finishRecording();
        return;
    }
    m_recorder.finishRecordingForTranscription();
    startCompletion(completionFlow(m_store.currentInputMode()), false);
}

// Runs when the recorder reports audio, which can be well after the press. Until then the HUD
// shows the starting state that toggleVoiceInput or startMainWindowDictation gave it, and the
// store has not begun recognition.
void VoiceInputFlow::handleRecordingStarted()
{
    if (m_services.onboarding->ownsRecording()) {
        m_services.onboarding->recordingStarted();
        return;
    }
    m_store.beginVoiceRecognition();
    m_hud.updateStatus(QStringLiteral(L10N_MARK("请讲")));
    m_hud.markRecordingStarted();
    m_services.harness->recordRecordingStarted();
}

void VoiceInputFlow::signedInChanged(bool signedIn)
{
    if (signedIn) {
        if (!m_services.onboarding->isPresented())
            m_services.chatPanel->ensureLauncher();
        return;
    }
    // Nobody may keep recording unseen after a sign-out: a starting or running recording
    // is cancelled as its HUD cancel would, a key-down pre-roll is withdrawn. A run that
    // already transcribes finishes.
    if ((m_recorder.isStarting() || m_recorder.isRecording()) && m_activeRecordingCancel) {
        // Copied before the call: the cancel handlers empty m_activeRecordingCancel, which would
        // destroy the function while it is running.
        const auto cancel = m_activeRecordingCancel;
        cancel();
    } else if (!m_recorder.isTranscribing()) {
        // Nothing is recording here, but a key-down may have left a pre-roll, a screenshot
        // session, a focus read and a primed HUD; each is withdrawn separately.
        m_recorder.cancelHotKeyPreparation(QStringLiteral("signedOut"));
        m_services.screenshots->discardPendingScreenshotSession(QStringLiteral("signedOut"));
        m_inserter.cancelTargetFocusPreparation();
        m_hud.cancelPriming();
    }
    m_services.chatPanel->hide();
    m_hud.hide();
    m_store.setSelectedSection(AppSection::account);
}

// While the onboarding is shown, the panel and HUD stay out of its way and the remembered target
// is dropped. The launcher comes back afterwards for a signed-in user outside a regression run.
void VoiceInputFlow::onboardingPresentedChanged(bool presented)
{
    if (presented) {
        m_services.chatPanel->hide();
        m_hud.hide();
        m_inserter.clearTargetApp();
        return;
    }
    if (m_services.isSignedIn() && !m_services.harness->isEnabled())
        m_services.chatPanel->ensureLauncher();
}

void VoiceInputFlow::applicationActivated()
{
    if (m_services.isSignedIn() && !m_services.harness->isEnabled() && !m_services.onboarding->isPresented())
        m_services.chatPanel->revealForAppActivation();
}

void VoiceInputFlow::storeFailureReported(const QString& message)
{
    // One slot: a newer failure replaces one still waiting. If a recording or run holds the HUD
    // now, finishVoiceInput tries again when its run ends.
    m_pendingStoreFailure = message;
    showPendingStoreFailure();
}

void VoiceInputFlow::showPendingStoreFailure()
{
    // A recording or a run keeps its HUD; the failure waits for its end.
    if (!m_pendingStoreFailure || m_processingRun || m_recorder.isStarting() || m_recorder.isRecording()
        || m_recorder.isTranscribing())
        return;
    // Emptied before it is shown, so the next retry finds nothing and the same failure does not
    // appear twice.
    const QString message = *std::exchange(m_pendingStoreFailure, std::nullopt);
    // The failure needs a visible HUD to sit on. One opened just for it gets empty cancel and
    // confirm handlers, since no recording stands behind it; a HUD already up keeps its own.
    if (!m_hud.isVisible() || m_hud.isFadingOut())
        m_hud.show(InputMode::voice, false, std::nullopt, std::nullopt, false, [] {}, [] {});
    m_hud.showRecordingFailure(message);
    log(QStringLiteral("voiceInput storeFailure shown"));
}

// MARK: dispatch

void VoiceInputFlow::handleHotKey(HotKeyAction action, const QDateTime& triggeredAt,
                                  std::optional<FunctionHotKeyContext> context)
{
    // The checks go from outermost to innermost: sign-in, onboarding practice, hand-off of a
    // running recording, then the ordinary press. The first three return on their own, so the code
    // after them deals with a signed-in user and a press that stands for itself.
    const QString title = hotKeyActionTitle(action);
    const QString gesture = gestureText(context);
    if (!m_services.isSignedIn()) {
        log(QStringLiteral("hotkey businessDecision action=") + title + QStringLiteral(" gesture=") + gesture
            + QStringLiteral(" accepted=false reason=accountRequired"));
        m_services.showMainWindow(QStringLiteral("accountRequired"));
        m_store.setSelectedSection(AppSection::account);
        return;
    }
    OnboardingGate& onboarding = *m_services.onboarding;
    if (onboarding.routesHotKeysToPractice()) {
        log(QStringLiteral("hotkey businessDecision action=") + title + QStringLiteral(" gesture=") + gesture
            + QStringLiteral(" accepted=true reason=onboardingPractice"));
        log(QStringLiteral("hotkey routed destination=onboarding action=") + title + QStringLiteral(" ownsRecording=")
            + boolText(onboarding.ownsRecording()));
        onboarding.handleHotKey(action, triggeredAt, context ? context->promotesStandalone : false);
        return;
    }
    if (context && context->promotesStandalone) {
        // A hand-off changes the mode of the recording that the same gesture began, so it must
        // still be that one: same gesture, same session id, still plain voice mode and not yet
        // transcribing. Without the session id, a recording started since by other means could be
        // switched to another mode.
        const bool accepted = (m_recorder.isStarting() || m_recorder.isRecording())
            && m_voiceHotKeyGestureID == context->gestureID
            && m_voiceHotKeyRecordingSessionID == m_recorder.recordingSessionID()
            && m_store.currentInputMode() == InputMode::voice && !m_recorder.isTranscribing()
            && !m_services.chatPanel->isPickingAttachment();
        if (!accepted) {
            log(QStringLiteral("hotkey businessDecision action=") + title
                + QStringLiteral(" accepted=false reason=handoffSessionChanged gesture=") + gesture);
            return;
        }
        log(QStringLiteral("hotkey modeHandoff accepted gesture=") + gesture + QStringLiteral(" action=") + title
            + QStringLiteral(" starting=") + boolText(m_recorder.isStarting()));
        if (action == HotKeyAction::assistantVoiceInput) {
            // The dictation's start may have captured the composer as its destination; that is
            // dropped as the recording becomes an assistant input.
            m_services.chatPanel->clearCapturedComposerVoiceTarget();
            performAssistantVoiceInput(true);
        } else if (action == HotKeyAction::translation) {
            toggleVoiceInput(InputMode::translation, triggeredAt, true);
        }
        return;
    }

    const bool busy = m_recorder.isStarting() || m_recorder.isRecording() || m_recorder.isTranscribing();
    // Worked out for the log line alone: the switch below does not read it, and the toggle methods
    // make the same refusals themselves. A changed rule has to be changed in both places or the
    // log will contradict what happened. For example, translation pressed during a dictation logs
    // accepted=false with differentRecordingMode, and the switch then shows the refusal notice.
    QString reason;
    if (action == HotKeyAction::partialScreenshot) {
        if (busy)
            reason = QStringLiteral("voiceSessionActive");
    } else if (action == HotKeyAction::translation && m_recorder.isRecording()
               && m_store.currentInputMode() != InputMode::translation) {
        reason = QStringLiteral("differentRecordingMode");
    } else if (m_services.chatPanel->isPickingAttachment()) {
        reason = QStringLiteral("pickingAttachment");
    } else if (m_recorder.isTranscribing()) {
        reason = QStringLiteral("transcribing");
    } else if (m_processingRun && !m_recorder.isRecording()) {
        reason = QStringLiteral("completionRunning");
    } else if (m_recorder.isStarting()) {
        reason = QStringLiteral("recorderStarting");
    }
    // An empty reason means accepted; the log then tells a press that ends a recording from one
    // that starts it.
    const QString reasonWord = !reason.isEmpty()
        ? reason
        : (m_recorder.isRecording() ? QStringLiteral("finishRecording") : QStringLiteral("start"));
    log(QStringLiteral("hotkey businessDecision action=") + title + QStringLiteral(" gesture=") + gesture
        + QStringLiteral(" accepted=") + boolText(reason.isEmpty()) + QStringLiteral(" reason=") + reasonWord);

    // Taken before the switch, which may start the recorder. The gesture is stored from idle
    // alone, so a press that ends a recording or is refused does not replace the gesture that
    // started it, against which a hand-off is checked.
    const bool idle = !m_recorder.isStarting() && !m_recorder.isRecording() && !m_recorder.isTranscribing();
    if (idle)
        m_voiceHotKeyGestureID = context ? std::optional<QUuid>(context->gestureID) : std::nullopt;

    switch (action) {
    case HotKeyAction::voiceInput:
        toggleVoiceInput(InputMode::voice, triggeredAt, false);
        break;
    case HotKeyAction::assistantVoiceInput:
        toggleAssistantVoiceInput();
        break;
    case HotKeyAction::translation:
        // Translation does not end a recording of another mode but is refused; the assistant key
        // in the same situation finishes the recording in the mode it was made in.
        if (m_recorder.isRecording() && m_store.currentInputMode() != InputMode::translation)
            m_hud.showNotice(refusalMessage);
        else
            toggleVoiceInput(InputMode::translation, triggeredAt, false);
        break;
    case HotKeyAction::partialScreenshot:
        if (m_recorder.isRecording() || m_recorder.isStarting() || m_recorder.isTranscribing()) {
            m_hud.showNotice(refusalMessage);
            break;
        }
        // A voice key's preparation may still be standing, since a functionCombo hand-off leaves
        // it in place. It is withdrawn, and the overlays hidden, before the panel takes its
        // screenshot.
        m_recorder.cancelHotKeyPreparation(QStringLiteral("screenshotOnly"));
        m_services.screenshots->discardPendingScreenshotSession(QStringLiteral("screenshotOnly"));
        m_hud.cancelPriming();
        m_services.overlays->hide();
        hideLabellingOverlays();
        m_services.chatPanel->captureScreenshotAttachment();
        break;
    }
    // Read after the switch, because the start happens inside it; together with the gesture it
    // identifies the recording a later hand-off may change.
    if (idle)
        m_voiceHotKeyRecordingSessionID = m_recorder.recordingSessionID();
}

// The key-down half of a press: it starts the pre-roll, primes the HUD and remembers the target,
// so that little is left to do once handleHotKey decides. Signed out, it does nothing and leaves
// the account page to handleHotKey.
void VoiceInputFlow::prepareHotKeyVoiceInput(HotKeyAction action, const QDateTime& triggeredAt)
{
    if (!m_services.isSignedIn())
        return;
    OnboardingGate& onboarding = *m_services.onboarding;
    if (onboarding.routesHotKeysToPractice()) {
        // Practice prepares for the one action it is waiting for; another key, or a busy step,
        // withdraws the pre-roll instead.
        if (onboarding.expectedAction() == action && !onboarding.isBusy() && !m_recorder.isTranscribing())
            onboarding.prepareRecording(action, triggeredAt);
        else
            m_recorder.cancelHotKeyPreparation(QStringLiteral("onboardingPreparationIgnored"));
        return;
    }
    const std::optional<InputMode> mode = primingMode(action);
    if (!mode || m_services.chatPanel->isPickingAttachment())
        return;
    // A run still processing owns the HUD and the target: no priming takes them, and the
    // press is told so.
    if (m_processingRun && !m_recorder.isRecording() && !m_recorder.isStarting()) {
        log(QStringLiteral("voiceInput hotkey preparation refused reason=completionRunning"));
        m_hud.showNotice(refusalMessage);
        return;
    }
    if (m_recorder.isRecording() || m_recorder.isStarting() || m_recorder.isTranscribing())
        return;
    m_recorder.prepareForHotKeyStart(triggeredAt);
    QPointer<VoiceInputFlow> guard(this);
    m_hud.showPriming(*mode, triggeredAt, std::nullopt, [guard, action] {
        if (guard)
            guard->cancelHotKeyVoicePreparation(action, QStringLiteral("primingCancelled"));
    });
    // The capture begins during the key-down, so it asks for the application in front at that
    // moment. Its task is awaited in finishHotKeyPreparation, and the key handler returns without
    // waiting.
    auto capture = m_inserter.captureTargetApp(false);
    m_services.preparationCache->warmup(m_configuration);
    finishHotKeyPreparation(action, std::move(capture), ++m_hotKeyPreparation);
}

// Takes the capture by value so that its own frame keeps the task alive across the wait.
// `preparation` is the number drawn at the key-down: if it was 4 and a cancel has raised the
// counter to 5, the resumed task stops and opens no screenshot session.
QCoro::Task<> VoiceInputFlow::finishHotKeyPreparation(HotKeyAction action, QCoro::Task<> capture, quint64 preparation)
{
    QPointer<VoiceInputFlow> guard(this);
    co_await std::move(capture);
    // Cancelled meanwhile: nothing is left to prepare (a hand-off to the recording goes on).
    if (!guard || preparation != m_hotKeyPreparation)
        co_return;
    // Known once the capture has ended, which is why the screenshot session is prepared here and
    // not at the key-down.
    const std::optional<qint64> targetPID = m_inserter.targetProcessIdentifier();
    if (action == HotKeyAction::assistantVoiceInput)
        m_services.screenshots->preparePendingScreenshotSession(targetPID);
    log(QStringLiteral("voiceInput hotkey preparation ready action=") + hotKeyActionTitle(action)
        + QStringLiteral(" targetPID=") + (targetPID ? QString::number(*targetPID) : QStringLiteral("nil")));
}

// Withdraws what the key-down set up, unless the onboarding says the preparation was its own. With
// the reason "functionCombo" the key has become part of a combination: pre-roll, primed HUD and
// screenshot session stay for the action that follows, and the focus read alone is cancelled.
void VoiceInputFlow::cancelHotKeyVoicePreparation(HotKeyAction action, const QString& reason)
{
    if (m_services.onboarding->cancelPreparedRecording(reason))
        return;
    m_inserter.cancelTargetFocusPreparation();
    const bool handoff = reason == QStringLiteral("functionCombo");
    if (!handoff) {
        // Outdates a finishHotKeyPreparation still waiting for its capture.
        ++m_hotKeyPreparation;
        m_recorder.cancelHotKeyPreparation(reason);
        m_services.screenshots->discardPendingScreenshotSession(reason);
        m_hud.cancelPriming();
    }
    log(QStringLiteral("voiceInput hotkey preparation ") + (handoff ? QStringLiteral("handoff") : QStringLiteral("cancelled"))
        + QStringLiteral(" action=") + hotKeyActionTitle(action) + QStringLiteral(" reason=") + reason);
}

// MARK: start and stop

void VoiceInputFlow::startCompletion(VoiceCompletionFlow flow, bool toggleAssistantPanelWhenNoSpeech)
{
    // A task of its own, so the hot-key call returns at once.
    QTimer::singleShot(0, this, [this, flow, toggleAssistantPanelWhenNoSpeech] {
        // The flow is the timer's context, so a call still queued when it is destroyed is dropped.
        // The mode was turned into a flow by the caller and is fixed from here on, unlike in
        // confirmRecording.
        finishVoiceInput(flow, toggleAssistantPanelWhenNoSpeech);
    });
}

// The HUD's confirm button. The audio is closed at once; with no `fixedFlow` the completion takes
// the store's mode of the next event loop turn.
void VoiceInputFlow::confirmRecording(std::optional<VoiceCompletionFlow> fixedFlow)
{
    m_recorder.finishRecordingForTranscription();
    // The flow is read when the task runs: a hand-off may still change the mode.
    QTimer::singleShot(0, this, [this, fixedFlow] {
        finishVoiceInput(fixedFlow.value_or(completionFlow(m_store.currentInputMode())), false);
    });
}

// Starts a recording, ends the one running, or, with `reusingRecording`, changes the mode of one
// already started. The reusing call passes the starting, recording and processing checks, which
// would otherwise refuse or finish the very recording it is to change.
void VoiceInputFlow::toggleVoiceInput(InputMode mode, std::optional<QDateTime> triggeredAt, bool reusingRecording)
{
    if (m_services.chatPanel->isPickingAttachment())
        return;
    if (m_recorder.isTranscribing()) {
        if (!reusingRecording)
            refusesStartWhileProcessing(QStringLiteral("voiceInput"));
        return;
    }
    if (m_recorder.isStarting() && !reusingRecording) {
        log(QStringLiteral("voiceInput toggle ignored reason=recorder_starting"));
        m_services.harness->recordDuplicateStartIgnored();
        m_hud.showNotice(recorderStartingMessage);
        return;
    }
    if (m_recorder.isRecording() && !reusingRecording) {
        m_recorder.finishRecordingForTranscription();
        // The store's mode decides, not `mode`: the dictation key pressed during an assistant
        // recording completes it as assistantVoice.
        startCompletion(completionFlow(m_store.currentInputMode()), false);
        return;
    }
    if (!reusingRecording && refusesStartWhileProcessing(QStringLiteral("voiceInput")))
        return;

    hideLabellingOverlays();
    QPointer<VoiceInputFlow> guard(this);
    // Set before the recorder starts, so a sign-out during the start finds a way to cancel.
    m_activeRecordingCancel = [guard] {
        if (guard)
            guard->cancelDictationRecording();
    };
    // The second argument says whether the HUD shows the microphone as still starting: true for a
    // new recording, and for a reused one whatever the recorder reports.
    m_hud.show(mode, reusingRecording ? m_recorder.isStarting() : true, triggeredAt, std::nullopt, reusingRecording,
        [guard] {
            if (guard)
                guard->hudCancelled(false);
        },
        [guard] {
            if (guard)
                guard->confirmRecording(std::nullopt);
        });
    // A hand-off skips this block: its recording already has a generation, a target and one entry
    // into the critical section. A second entry would need a second end, and the depth would stay
    // above 0.
    if (!reusingRecording) {
        // Raised before the destination is captured, because captureRegularVoiceInputDestination
        // passes on the current number. Coroutines of the earlier input then see a different one
        // and stop.
        ++m_inputGeneration;
        m_inserter.cancelPendingInsertion();
        m_criticalSection.begin(QStringLiteral("dictationHotKey"));
        m_services.preparationCache->warmup(m_configuration);
        // Announced before the start; the context follows below, once the store has the new mode.
        m_recorder.expectLiveTranscriptionContext();
        m_recorder.start();
        captureRegularVoiceInputDestination(false);
    }
    m_store.requestVoiceInput(std::nullopt, mode != InputMode::assistantConversationVoice);
    m_store.setCurrentInputMode(mode);
    m_recorder.updateLiveTranscriptionContext(m_store.dictionaryTranscriptionContext());
}

// The main window's start, built like the new-recording part of toggleVoiceInput. It returns
// false, with a notice on the HUD, when a run is still processing.
bool VoiceInputFlow::startMainWindowDictation()
{
    if (refusesStartWhileProcessing(QStringLiteral("mainWindowVoice")))
        return false;
    hideLabellingOverlays();
    QPointer<VoiceInputFlow> guard(this);
    m_activeRecordingCancel = [guard] {
        if (guard)
            guard->cancelMainWindowDictation();
    };
    m_hud.show(InputMode::voice, true, std::nullopt, std::nullopt, false,
        [guard] {
            if (!guard)
                return;
            // The same HUD stays up from recording to processing, so its cancel button looks at
            // which of the two is going on when pressed.
            if (guard->m_processingRun)
                guard->cancelProcessingRun();
            else
                guard->cancelMainWindowDictation();
        },
        [guard] {
            if (guard)
                guard->confirmRecording(std::nullopt);
        });
    // Remembers which input the window started, so cancelMainWindowDictation leaves a later
    // hot-key recording alone.
    m_mainWindowGeneration = ++m_inputGeneration;
    m_inserter.cancelPendingInsertion();
    m_criticalSection.begin(QStringLiteral("dictationMainWindow"));
    // This path can be reached without attach having set the cache.
    if (!m_services.preparationCache)
        m_services.preparationCache = &PolishingPreparationCache::shared();
    m_services.preparationCache->warmup(m_configuration);
    m_recorder.expectLiveTranscriptionContext();
    m_recorder.start();
    captureRegularVoiceInputDestination(true);
    return true;
}

bool VoiceInputFlow::cancelMainWindowDictation()
{
    // An empty m_mainWindowGeneration is unequal to any number, so without a window recording this
    // returns false. Started as 7 and followed by a hot-key input 8, it returns false as well.
    if (m_mainWindowGeneration != m_inputGeneration || !(m_recorder.isStarting() || m_recorder.isRecording()))
        return false;
    m_mainWindowGeneration.reset();
    m_activeRecordingCancel = {};
    m_recorder.stop();
    hideLabellingOverlays();
    m_store.resetDraft();
    m_inserter.clearTargetApp();
    m_criticalSection.end(QStringLiteral("dictationMainWindowCancelled"));
    return true;
}

bool VoiceInputFlow::cancelActiveRecording()
{
    if (!(m_recorder.isStarting() || m_recorder.isRecording()) || !m_activeRecordingCancel)
        return false;
    // A copy, for the same reason as in signedInChanged: the handler empties the member it is
    // stored in.
    const std::function<void()> cancel = m_activeRecordingCancel;
    cancel();
    return true;
}

// Both the question and the answer to the user: true means a run is processing and the refusal has
// been logged and shown, so callers just return. False has no effect.
bool VoiceInputFlow::refusesStartWhileProcessing(const QString& logPrefix)
{
    if (!m_processingRun)
        return false;
    log(logPrefix + QStringLiteral(" toggle ignored reason=completionRunning flow=") + toString(m_processingRun->flow));
    m_hud.showNotice(refusalMessage);
    return true;
}

// One button, three meanings: it cancels the run if there is one, otherwise the recording,
// otherwise nothing. The run is asked about first, since by then its recording is normally over.
void VoiceInputFlow::hudCancelled(bool assistant)
{
    if (m_processingRun) {
        cancelProcessingRun();
        return;
    }
    // A failure row or a fading HUD only goes away: no recording is left to throw away.
    if (!m_recorder.isStarting() && !m_recorder.isRecording())
        return;
    if (assistant)
        cancelAssistantRecording();
    else
        cancelDictationRecording();
}

// Throws the recording away together with its draft and both possible destinations, the composer
// and the target application. The end at the bottom answers the begin made at the start; without
// it the next input would count as nested and leave the correction watch on.
void VoiceInputFlow::cancelDictationRecording()
{
    m_activeRecordingCancel = {};
    m_recorder.stop();
    hideLabellingOverlays();
    m_store.resetDraft();
    m_services.chatPanel->clearCapturedComposerVoiceTarget();
    m_inserter.clearTargetApp();
    m_criticalSection.end(QStringLiteral("dictationCancelled"));
}

void VoiceInputFlow::toggleAssistantVoiceInput()
{
    if (m_services.chatPanel->isPickingAttachment())
        return;
    if (m_recorder.isTranscribing()) {
        // Shows the notice when a run owns the transcription; without a run the press is ignored
        // silently.
        refusesStartWhileProcessing(QStringLiteral("assistantVoice"));
        return;
    }
    if (m_recorder.isStarting()) {
        log(QStringLiteral("assistantVoice toggle ignored reason=recorder_starting"));
        m_hud.showNotice(recorderStartingMessage);
        return;
    }
    if (m_recorder.isRecording()) {
        m_recorder.finishRecordingForTranscription();
        const VoiceCompletionFlow flow = completionFlow(m_store.currentInputMode());
        // The panel may be toggled on silence when the recording really was an assistant one:
        // ended by this key, a dictation gives (dictation, false).
        startCompletion(flow, flow == VoiceCompletionFlow::assistantVoice);
        return;
    }
    if (refusesStartWhileProcessing(QStringLiteral("assistantVoice")))
        return;
    m_services.overlays->hide();
    hideLabellingOverlays();
    performAssistantVoiceInput(false);
}

// Callers raise m_inputGeneration first, since its value is handed on here. Both coroutines run
// detached, so the caller returns while the target is still being looked up.
void VoiceInputFlow::captureRegularVoiceInputDestination(bool)
{
    const bool composer = m_services.chatPanel->captureComposerVoiceTargetIfFocused();
    auto capture = m_inserter.captureTargetApp(false);
    beginRecordingForTarget(std::move(capture), m_inputGeneration);
    logRoute(composer, false);
}

QCoro::Task<> VoiceInputFlow::beginRecordingForTarget(QCoro::Task<> capture, quint64 generation)
{
    QPointer<VoiceInputFlow> guard(this);
    co_await std::move(capture);
    // A newer input has begun its own recording meanwhile; going on would give the sent context
    // the older application.
    if (!guard || m_inputGeneration != generation)
        co_return;
    // Some inserters remember no application, ClipboardOnlyInserter among them; the front one is
    // then asked for instead.
    if (const std::optional<RunningApplication> application = m_inserter.targetApplicationSnapshot())
        m_services.sentContext->beginRecording(application);
    else
        co_await beginRecordingInFront(generation);
}

QCoro::Task<> VoiceInputFlow::beginRecordingInFront(quint64 generation)
{
    QPointer<VoiceInputFlow> guard(this);
    // On some desktops the applications themselves say which is in front: never waited for here.
    auto looking = m_services.applications->frontmostAsync();
    const std::optional<RunningApplication> application = co_await std::move(looking);
    // A recording started since has begun its own.
    if (!guard || m_inputGeneration != generation)
        co_return;
    // The application may be empty here when none was found in front; the recording is still
    // announced.
    m_services.sentContext->beginRecording(application);
}

// Writes the route to the log and nothing more: the decision is neither stored nor returned. The
// generation is not checked, so the line may appear after a newer input has started.
QCoro::Task<> VoiceInputFlow::logRoute(bool assistantComposerFocused, bool explicitAssistantMode)
{
    QPointer<VoiceInputFlow> guard(this);
    // The capture reads the target's focus in the background: the line waits for that read.
    const bool externalInput = co_await m_inserter.resolvedFocusedTextInput();
    if (!guard)
        co_return;
    log(QStringLiteral("voiceInput route ")
        + VoiceInputRoutePolicy::logDescription(assistantComposerFocused, externalInput, explicitAssistantMode,
            VoiceInputRoutePolicy::decide(assistantComposerFocused, externalInput, explicitAssistantMode)));
}
