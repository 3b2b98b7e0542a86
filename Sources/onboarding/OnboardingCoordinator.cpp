/*
 * Drives the guide's practice pages: it holds the step reached, the texts shown and the recording
 * or request under way, and emits changed so that views read them again. A hot key may first prime
 * the recorder and the HUD in prepareRecording(); handleHotKey() then starts the recording or ends
 * it, and recordingStarted() or recordingFailed() reports the outcome. m_ownsRecording and
 * m_practiceHUDToken mark the recording and the HUD as the guide's, so that cancelling leaves
 * those of others alone. Page changes cancel the session first, then move the progress, restore
 * the screen context and save.
 */
#include "onboarding/OnboardingCoordinator.h"

#include "configuration/L10n.h"
#include "configuration/L10nFill.h"
#include "diagnostics/AppLogger.h"
#include "hotkeys/HotKeyManager.h"
#include "hud/VoiceHUDController.h"
#include "hud/VoiceHUDPanel.h"
#include "llm/client/CancellationToken.h"
#include "onboarding/OnboardingWindowFocus.h"
#include "platform/BackgroundWork.h"
#include "platform/audio/MicrophonePermission.h"
#include "speech/capture/VoiceRecorder.h"
#include "store/AssistantStore.h"
#include "store/PermissionStates.h"

#include <QApplication>
#include <QThreadPool>
#include <QWidget>

namespace {

// The translation page alone names a language for the HUD; the others pass none.
std::optional<QString> hudLanguage(OnboardingStep step)
{
    if (step == OnboardingStep::translation)
        return TranslationLanguages::id(OnboardingCoordinator::targetLanguage);
    return std::nullopt;
}

} // namespace

OnboardingCoordinator::OnboardingCoordinator(OnboardingCoordinatorServices services, QObject* parent)
    : OnboardingSeam(parent)
    , m_services(std::move(services))
{
    // The defaults are the one service required here: loading and saving the progress dereference
    // them without a test, while most others may be absent.
    Q_ASSERT(m_services.defaults);
    m_progress = OnboardingProgress::load(*m_services.defaults);
    // Under the harness the guide stays hidden, but its progress is loaded all the same.
    m_isPresented = m_progress.shouldPresent() && !m_services.harnessEnabled;
    // Either the supplied function or this watcher answers the focus question;
    // routesHotKeysToPractice() relies on one of them being there.
    if (!m_services.windowFocused)
        m_windowFocus = new OnboardingWindowFocus(m_services.frontmostProcess, this);
    restoreScreenContext();
}

OnboardingCoordinator::~OnboardingCoordinator()
{
    if (m_request)
        m_request->cancel();
    // A read under way uses the probes, which may go right after the guide.
    if (m_ownPermissionPool)
        m_ownPermissionPool->waitForDone();
}

void OnboardingCoordinator::attach(VoiceRecorder* recorder)
{
    m_recorder = recorder;
}

// MARK: derived state

void OnboardingCoordinator::setShowsTranslationOriginal(bool shows)
{
    // Equal values emit nothing, so a view that writes back what it has just read starts no new
    // round of updates.
    if (m_showsTranslationOriginal == shows)
        return;
    m_showsTranslationOriginal = shows;
    emit changed();
}

void OnboardingCoordinator::setResultText(const QString& text)
{
    if (m_resultText == text)
        return;
    m_resultText = text;
    emit changed();
}

bool OnboardingCoordinator::canContinue() const
{
    // The permissions page can be left at any time; the practices must be completed first, unless
    // the user skips.
    return step() == OnboardingStep::permissions || m_progress.completed.contains(step());
}

bool OnboardingCoordinator::isBusy() const
{
    if (m_isProcessing)
        return true;
    // When supplied, this function replaces the recorder's own state entirely; the recorder is
    // asked only without it.
    if (m_services.voiceInputBusy)
        return m_services.voiceInputBusy();
    return m_recorder && (m_recorder->isRecording() || m_recorder->isStarting() || m_recorder->isTranscribing());
}

// Ties each practice to the one hot key it teaches. The permissions page has none, which is how
// the hot key methods know that no recording may start there.
std::optional<HotKeyAction> OnboardingCoordinator::expectedAction(OnboardingStep step)
{
    switch (step) {
    case OnboardingStep::permissions:
        return std::nullopt;
    case OnboardingStep::dictation:
        return HotKeyAction::voiceInput;
    case OnboardingStep::screen:
        return HotKeyAction::assistantVoiceInput;
    case OnboardingStep::translation:
        return HotKeyAction::translation;
    }
    return std::nullopt;
}

std::optional<HotKeyAction> OnboardingCoordinator::expectedAction() const
{
    return expectedAction(step());
}

InputMode OnboardingCoordinator::inputMode(OnboardingStep step)
{
    switch (step) {
    case OnboardingStep::screen:
        return InputMode::assistantVoice;
    case OnboardingStep::translation:
        return InputMode::translation;
    // Permissions is listed to keep the switch complete; no practice recording starts on that
    // page, so its mode goes unused here.
    case OnboardingStep::permissions:
    case OnboardingStep::dictation:
        break;
    }
    return InputMode::voice;
}

QString OnboardingCoordinator::expectedKeyDisplayName() const
{
    const std::optional<HotKeyAction> action = expectedAction();
    if (!action || !m_services.hotKeys)
        return {};
    return m_services.hotKeys->sessionTriggerText(*action);
}

std::optional<HotKeyManager::SessionTrigger> OnboardingCoordinator::expectedTrigger() const
{
    const std::optional<HotKeyAction> action = expectedAction();
    if (!action || !m_services.hotKeys)
        return std::nullopt;
    return m_services.hotKeys->sessionTrigger(*action);
}

bool OnboardingCoordinator::desktopAssignsKeys() const
{
    return m_services.hotKeys && m_services.hotKeys->desktopAssignsKeys();
}

// Waiting and portalGone have texts of their own; any other kind is worded as a key not assigned,
// so callers should check the kind first.
QString OnboardingCoordinator::missingKeyText(const HotKeyManager::SessionTrigger& trigger)
{
    if (trigger.kind == HotKeyManager::SessionTrigger::Kind::waiting)
        return HotKeyManager::waitingForDesktopText();
    if (trigger.kind == HotKeyManager::SessionTrigger::Kind::portalGone)
        return HotKeyManager::desktopShortcutsMessage(QStringLiteral("portalGone"));
    return QStringLiteral(L10N_MARK("桌面没有为这一步分配按键。可在桌面的快捷键设置中分配；只有听写可以用命令 orvane --toggle-dictation 代替。"));
}

bool OnboardingCoordinator::routesHotKeysToPractice() const
{
    // The window's focus may be a look at the whole desktop: asked only while the guide shows.
    if (!m_isPresented)
        return false;
    // A recording the guide owns counts even in the moment before the recorder reports that it is
    // starting.
    const bool voiceSessionActive = m_ownsRecording
        || (m_recorder && (m_recorder->isRecording() || m_recorder->isStarting() || m_recorder->isTranscribing()));
    const bool focused = m_services.windowFocused ? m_services.windowFocused() : m_windowFocus->mainWindowFocused();
    return OnboardingHotKeyRouting::usesPractice(m_isPresented, focused, m_ownsRecording, voiceSessionActive);
}

bool OnboardingHotKeyRouting::usesPractice(bool isPresented, bool windowFocused, bool ownsRecording,
                                           bool voiceSessionActive)
{
    if (!isPresented)
        return false;
    // A running session keeps its keys wherever the focus goes: a practice recording can be ended
    // from another window, and a dictation begun elsewhere is not taken over when the guide gets
    // the focus. With no session, the focus decides.
    return voiceSessionActive ? ownsRecording : windowFocused;
}

// MARK: page actions

void OnboardingCoordinator::advance(bool skipping, bool permissionsReady)
{
    if (isBusy() || (!skipping && !canContinue()))
        return;
    // Cancelled before the step changes, so the old page's recording and texts do not carry over
    // to the next.
    cancelSession();
    const bool onPermissions = step() == OnboardingStep::permissions;
    if (onPermissions && permissionsReady)
        m_progress.markCompleted(OnboardingStep::permissions);
    // Leaving the permissions page without all permissions is passed on as a skip, even when the
    // user pressed continue. With permissions ready and no skip, the page was marked completed
    // just above.
    m_progress.advance(skipping || (onPermissions && !permissionsReady));
    // Has to follow the move: it looks at the new step, and cancelSession() has cleared the texts
    // it fills.
    restoreScreenContext();
    saveProgress();
    setPresentedState(!m_progress.finished);
    log(QStringLiteral("onboarding advanced step=%1 finished=%2")
            .arg(int(step()))
            .arg(m_progress.finished ? QStringLiteral("true") : QStringLiteral("false")));
    emit changed();
}

void OnboardingCoordinator::skip()
{
    // The user has seen the practices before: later means not now.
    if (m_replay && step() == OnboardingStep::permissions && !isBusy()) {
        dismiss(QStringLiteral("setUpLater"));
        return;
    }
    // Passing false for the permissions keeps a skip from marking that page completed, even if
    // they happen to be granted.
    advance(true, false);
}

void OnboardingCoordinator::back()
{
    if (isBusy())
        return;
    cancelSession();
    m_progress.back();
    restoreScreenContext();
    saveProgress();
    emit changed();
}

// Stops what is running but keeps the texts on the page; cancelSession() clears those too. Safe to
// call when nothing runs, as each part is tested first.
void OnboardingCoordinator::cancelOperation()
{
    m_generation = QUuid::createUuid();
    if (m_request) {
        m_request->cancel();
        m_request.reset();
    }
    // Reads m_ownsRecording before it is cleared below; a recording begun outside the guide keeps
    // running.
    if (m_ownsRecording && m_recorder)
        m_recorder->stop();
    // Needs the token, so it comes before the reset. If something else has taken over the HUD
    // since, neither the HUD nor the key preparation is touched.
    if (practiceHUDIsCurrent()) {
        if (m_recorder)
            m_recorder->cancelHotKeyPreparation(QStringLiteral("onboardingCancelled"));
        m_services.hud->hide();
    }
    m_practiceHUDToken.reset();
    m_showsTranslationOriginal = false;
    m_ownsRecording = false;
    m_isProcessing = false;
    m_status.clear();
    m_errorMessage.reset();
    emit changed();
}

void OnboardingCoordinator::cancelSession()
{
    // This emits changed once with the old texts still in place; the second signal below follows
    // when they are empty.
    cancelOperation();
    m_originalText.clear();
    m_resultText.clear();
    m_explanation.clear();
    m_screenMessage.clear();
    emit changed();
}

void OnboardingCoordinator::dismiss(const QString& reason)
{
    if (!m_isPresented)
        return;
    // Comes before the guide is hidden, so no practice recording or HUD outlives it.
    cancelSession();
    m_progress.dismiss();
    saveProgress();
    setPresentedState(false);
    log(QStringLiteral("onboarding dismissed step=%1 reason=%2").arg(int(step())).arg(reason));
    emit changed();
}

bool OnboardingCoordinator::restart()
{
    if (isBusy())
        return false;
    cancelSession();
    m_progress = OnboardingProgress();
    saveProgress();
    setPresentedState(true);
    // Set after the guide is shown; setPresentedState() clears it again on hiding, so it lasts for
    // one showing. It makes skip() on the permissions page dismiss the guide instead of advancing.
    m_replay = true;
    log(QStringLiteral("onboarding opened reason=restart"));
    emit changed();
    return true;
}

QWidget* OnboardingCoordinator::createView()
{
    return m_services.makeView ? m_services.makeView(*this) : new QWidget;
}

// Returns true when a reading was started, false when one is already under way or there is no
// store. The result arrives later, with permissionsRefreshed.
bool OnboardingCoordinator::refreshPermissions()
{
    if (m_refreshingPermissions || !m_services.store)
        return false;
    m_refreshingPermissions = true;
    // A reading the store takes meanwhile (a request, a manual refresh) is newer than ours.
    m_permissionReadSuperseded = false;
    // Connected once, on the first refresh; a connection per refresh would pile up handlers.
    if (!m_followsStorePermissions) {
        m_followsStorePermissions = true;
        connect(m_services.store, &AssistantStore::permissionStatesChanged, this, [this] {
            if (m_refreshingPermissions)
                m_permissionReadSuperseded = true;
        });
    }
    // Copied into locals so that the background thread works from these two pointers and never
    // reads the coordinator.
    PermissionProbe* probe = m_services.permissions;
    MicrophonePermission* microphone = m_services.microphone;
    // The accessibility read may wait for its bus; the guide keeps drawing meanwhile.
    QCoro::connect(runInBackground<PermissionStates>([probe, microphone] { return PermissionStates::read(probe, microphone); },
                                                     permissionPool()),
                   this, [this](const PermissionStates& states) {
                       // Cleared before the states are applied, so that a change signal caused by
                       // our own reading does not count as a newer one.
                       m_refreshingPermissions = false;
                       if (!m_permissionReadSuperseded)
                           m_services.store->applyPermissionStates(states);
                       // Emitted even when the reading was dropped as outdated, so whoever waits
                       // for the refresh learns that it ended.
                       emit permissionsRefreshed();
                   });
    return true;
}

QThreadPool& OnboardingCoordinator::permissionPool()
{
    if (m_services.permissionPool)
        return *m_services.permissionPool;
    if (!m_ownPermissionPool) {
        m_ownPermissionPool = std::make_unique<QThreadPool>();
        // One thread makes the readings run one after another; the destructor waits for this pool.
        m_ownPermissionPool->setMaxThreadCount(1);
        m_ownPermissionPool->setObjectName(QStringLiteral("onboarding.permissions"));
    }
    return *m_ownPermissionPool;
}

void OnboardingCoordinator::beginShortcutEditing()
{
    // The flag makes repeated calls harmless: each suspend() is matched by one resume(), however
    // often a view reports the start or end of editing.
    if (m_editingShortcut)
        return;
    m_editingShortcut = true;
    if (m_recorder)
        m_recorder->cancelHotKeyPreparation(QStringLiteral("onboardingShortcutEditor"));
    if (m_services.hotKeys)
        m_services.hotKeys->suspend();
}

void OnboardingCoordinator::endShortcutEditing()
{
    if (!m_editingShortcut)
        return;
    m_editingShortcut = false;
    if (m_services.hotKeys)
        m_services.hotKeys->resume();
}

bool OnboardingCoordinator::saveShortcut(const HotKeyBinding& binding)
{
    const std::optional<HotKeyAction> action = expectedAction();
    // Tested from left to right, so setBinding() runs only with an action and a manager; if it
    // refuses the binding, nothing is refreshed or emitted.
    if (!action || !m_services.hotKeys || !m_services.hotKeys->setBinding(binding, *action, 0))
        return false;
    if (m_services.store)
        m_services.store->refreshIdlePromptIfNeeded();
    emit changed();
    return true;
}

// MARK: hot keys

void OnboardingCoordinator::handleHotKey(HotKeyAction action, const QDateTime& triggeredAt, bool isGestureHandoff)
{
    // A gesture handed over while the practice already records belongs to that recording and must
    // not end it.
    if (isGestureHandoff && m_ownsRecording)
        return;
    // Presses during start-up or processing are dropped, so a quick second press neither ends nor
    // restarts an attempt.
    if (!m_recorder || m_isProcessing || m_recorder->isStarting())
        return;
    const std::optional<HotKeyAction> expected = expectedAction();
    if (m_recorder->isRecording()) {
        // The plain dictation key ends a recording on every page: on the translation page both the
        // translation key and the dictation key do. Other keys are ignored.
        if (action == expected || action == HotKeyAction::voiceInput)
            finishRecording();
        return;
    }
    if (!expected || action != *expected) {
        // The press may have primed the recorder already; that is undone before the page explains
        // which key to use.
        m_recorder->cancelHotKeyPreparation(QStringLiteral("onboardingOtherShortcut"));
        const std::optional<HotKeyManager::SessionTrigger> trigger = expectedTrigger();
        if (!expected)
            m_status = QStringLiteral(L10N_MARK("开启权限后，就能开始体验"));
        else if (trigger && (trigger->kind == HotKeyManager::SessionTrigger::Kind::waiting
                             || trigger->kind == HotKeyManager::SessionTrigger::Kind::unassigned
                             || trigger->kind == HotKeyManager::SessionTrigger::Kind::portalGone))
            m_status = missingKeyText(*trigger);
        else
            m_status = L10n::fill(QStringLiteral(L10N_MARK("这一页请使用 {0}")), expectedKeyDisplayName());
        emit changed();
        return;
    }
    // Without a microphone service the permission counts as denied.
    const MicrophoneAuthorization authorization =
        m_services.microphone ? m_services.microphone->status() : MicrophoneAuthorization::denied;
    if (authorization != MicrophoneAuthorization::authorized) {
        m_errorMessage = QStringLiteral(L10N_MARK("请先开启麦克风权限，或返回第一步设置。"));
        withdrawPracticeHUD();
        emit changed();
        return;
    }
    // Must come first, as it clears the status and error that are set next.
    beginNewAttempt();
    m_ownsRecording = true;
    m_errorMessage.reset();
    m_status = QStringLiteral(L10N_MARK("正在启动麦克风…"));
    showPracticeHUD(triggeredAt);
    emit changed();
    // Started last: ownership is already set, and recordingStarted() would otherwise ignore the
    // report as someone else's.
    m_recorder->start();
}

// Gets the recorder and HUD ready ahead of the actual start, which handleHotKey() makes. It does
// nothing for another page's key or while busy, and leaves m_ownsRecording false, so
// cancelPreparedRecording() can still take it back.
void OnboardingCoordinator::prepareRecording(HotKeyAction action, const QDateTime& triggeredAt)
{
    const std::optional<HotKeyAction> expected = expectedAction();
    if (!expected || action != *expected || isBusy() || !m_recorder)
        return;
    m_recorder->prepareForHotKeyStart(triggeredAt);
    if (!m_services.hud)
        return;
    // The HUD keeps the callback, perhaps longer than the guide exists; the guarded pointer then
    // turns it into a no-op.
    QPointer<OnboardingCoordinator> self(this);
    m_services.hud->showPriming(inputMode(step()), triggeredAt, hudLanguage(step()), [self] {
        if (self)
            self->cancelOperation();
    });
    m_practiceHUDToken = m_services.hud->presentationToken();
}

bool OnboardingCoordinator::cancelPreparedRecording(const QString& reason)
{
    // Once the recording is owned or being processed it is past preparation, and cancelOperation()
    // is the way to stop it.
    if (!practiceHUDIsCurrent() || m_ownsRecording || m_isProcessing)
        return false;
    if (m_recorder)
        m_recorder->cancelHotKeyPreparation(reason);
    m_services.hud->cancelPriming();
    m_practiceHUDToken.reset();
    return true;
}

void OnboardingCoordinator::recordingStarted()
{
    // Ignores recordings that the guide did not begin, which would otherwise put a practice status
    // on the page.
    if (!m_ownsRecording)
        return;
    m_status = QStringLiteral(L10N_MARK("正在听，再按一次快捷键结束"));
    if (practiceHUDIsCurrent())
        m_services.hud->markRecordingStarted();
    emit changed();
}

void OnboardingCoordinator::recordingFailed(const QString& message)
{
    // Ownership ends here, so the next press of the key starts a new attempt.
    m_ownsRecording = false;
    m_isProcessing = false;
    m_status.clear();
    m_errorMessage = message;
    withdrawPracticeHUD();
    emit changed();
}

// MARK: private

void OnboardingCoordinator::withdrawPracticeHUD()
{
    // The page says what failed in its own line; the HUD's failure card, over the guide
    // window, would repeat it and hide part of it.
    if (practiceHUDIsCurrent())
        m_services.hud->hide();
}

void OnboardingCoordinator::restoreScreenContext()
{
    if (step() != OnboardingStep::screen && step() != OnboardingStep::translation)
        return;
    if (!m_progress.screenContext)
        return;
    m_screenMessage = m_progress.screenContext->message;
    m_explanation = m_progress.screenContext->explanation;
    // On the screen page the explanation is itself the result; on the translation page the result
    // is left for the translation.
    if (step() == OnboardingStep::screen)
        m_resultText = m_progress.screenContext->explanation;
}

// Wipes the current page's attempt, including its saved progress, so a practice done before has to
// be completed again.
void OnboardingCoordinator::beginNewAttempt()
{
    m_showsTranslationOriginal = false;
    m_progress.reset(step());
    saveProgress();
    m_originalText.clear();
    m_resultText.clear();
    m_explanation.clear();
    m_screenMessage.clear();
    m_status.clear();
    m_errorMessage.reset();
    // Comes last, since the clearing above would wipe the context it brings back from the
    // progress.
    restoreScreenContext();
}

void OnboardingCoordinator::showPracticeHUD(const QDateTime& triggeredAt)
{
    if (!m_services.hud)
        return;
    QPointer<OnboardingCoordinator> self(this);
    // The first callback cancels the practice, the second finishes the recording as the hot key
    // would.
    m_services.hud->show(inputMode(step()), true, triggeredAt, hudLanguage(step()), false,
        [self] {
            if (self)
                self->cancelOperation();
        },
        [self] {
            if (self)
                self->finishRecording();
        });
    // Read after show(), so it stands for the presentation just made and not the one before.
    m_practiceHUDToken = m_services.hud->presentationToken();
}

bool OnboardingCoordinator::practiceHUDIsCurrent() const
{
    // Tokens are compared because the HUD is shared: it may be showing something else by now, and
    // the guide may hide only its own. False without a HUD, so callers can use it directly after
    // this test.
    return m_services.hud && m_practiceHUDToken && *m_practiceHUDToken == m_services.hud->presentationToken();
}

void OnboardingCoordinator::saveProgress()
{
    m_progress.save(*m_services.defaults);
}

void OnboardingCoordinator::setPresentedState(bool presented)
{
    if (m_isPresented == presented)
        return;
    m_isPresented = presented;
    // Hiding ends a replay, so a later showing begins without it.
    if (!presented)
        m_replay = false;
    emit presentedChanged(presented);
}

void OnboardingCoordinator::log(const QString& line) const
{
    (m_services.logger ? *m_services.logger : AppLogger::shared()).log([&] { return line; });
}

bool OnboardingCoordinator::isRecorderStarting() const
{
    return m_recorder && m_recorder->isStarting();
}
