/*
 * Lets a test drive a voice flow step by step, with no microphone, foreign text field or chat
 * panel behind it. ScriptedFlowCollaborators owns one of each fake and fill() gives the flow's
 * services raw pointers to them, so it has to outlive the flow and stay where it is. A recording
 * passes through start(), finishRecordingForTranscription() and finishTranscription(), with starts
 * and stops announced by callbacks; insert() takes text, and complete() sends its later results.
 * The calls lists are kept per fake, so the order between two fakes isn't recorded.
 */
#pragma once

#include "voice/AssistantVoiceHiddenWindows.h"
#include "app/ControllerSentContext.h"
#include "voice/VoiceFlowSeams.h"
#include "voice/VoiceInputFlow.h"
#include "llm/sentcontext/SimulatedVoiceConversationLocator.h"
#include "llm/sentcontext/VoiceSentContextController.h"
#include "llm/sentcontext/VoiceSentHistoryStore.h"
#include "platform/DataFolders.h"
#include "platform/PlatformServices.h"
#include "speech/capture/SpeechInputError.h"

#include <QFuture>
#include <QPromise>
#include <QStringList>

#include <QCoro/QCoroFuture>
#include <QCoro/QCoroTimer>

#include <deque>
#include <memory>
#include <stdexcept>

// Scripted faces of the voice flow's collaborators: each records what it was asked
// ("calls") and answers from what the test set.

class ScriptedRecorder final : public VoiceRecorder {
public:
    // One scripted transcription: a transcript, or an error to throw.
    struct Outcome {
        QString transcript;
        // Null means success. When set, it is rethrown and the transcript is ignored.
        std::exception_ptr error;
        // said() and fails() leave this default, so another latency needs an Outcome pushed by
        // hand.
        qint64 timeToTextMs = 420;
    };

    bool starting = false;
    bool recording = false;
    bool transcribing = false;
    // Goes up by one at each start() and isn't reset by stop(), so the first recording is session
    // 1 and the next is 2 even if the first was stopped.
    qint64 session = 0;
    // False: start() leaves the recorder starting until the test calls `started()`.
    bool startsAtOnce = true;
    bool holdsTranscription = false;
    bool stoppedWhileTranscribing = false;
    // Non-null only while a held transcription waits; release() empties it.
    std::shared_ptr<QPromise<void>> held;
    // Used front first, one per transcription that gets past the hold. With none left, a
    // transcription fails with noSpeechDetected.
    std::deque<Outcome> outcomes;
    QStringList calls;
    Callbacks callbacks;
    ZenuConfigurationContext::Pinned pin;
    std::optional<SpeechTranscriptionContext> liveContext;

    void said(const QString& transcript) { outcomes.push_back({transcript, nullptr}); }
    template <typename Error>
    void fails(Error error)
    {
        // make_exception_ptr stores the static type it is given, so the template lets a handler
        // for Error catch it after the rethrow.
        outcomes.push_back({QString(), std::make_exception_ptr(std::move(error))});
    }
    void started()
    {
        // The flags change before the callback, so code run from it already sees a recorder that
        // is recording.
        starting = false;
        recording = true;
        if (callbacks.onRecordingStarted)
            callbacks.onRecordingStarted();
    }

    bool isStarting() const override { return starting; }
    bool isRecording() const override { return recording; }
    bool isTranscribing() const override { return transcribing; }
    qint64 recordingSessionID() const override { return session; }
    ZenuConfigurationContext::Pinned recordingConfiguration() const override { return pin; }
    void start() override
    {
        calls.append(QStringLiteral("start"));
        ++session;
        starting = true;
        // onRecordingStarted then runs inside start(), before the caller gets control back.
        if (startsAtOnce)
            started();
    }
    void stop() override
    {
        // Runs no callback: onRecordingStopped comes only from finishRecordingForTranscription().
        calls.append(QStringLiteral("stop"));
        starting = recording = false;
        // Like the real recorder: a transcription under way ends as cancelled.
        if (transcribing && held) {
            // Raised before release(), since the resumed finishTranscription() reads it to choose
            // between throwing cancelled and going on to an outcome.
            stoppedWhileTranscribing = true;
            release();
        }
        transcribing = false;
    }
    // With `holdsTranscription`, a transcription waits for this (or a stop).
    void release()
    {
        if (held) {
            // Emptied before finish(), so a second release() does nothing and a later
            // transcription can put its own promise in held. The local keeps this one alive
            // meanwhile.
            auto promise = std::exchange(held, nullptr);
            promise->finish();
        }
    }
    void finishRecordingForTranscription() override
    {
        // An idle recorder ignores the call: nothing is logged and no callback runs. One that is
        // still starting goes straight to transcribing, without onRecordingStarted.
        if (!recording && !starting)
            return;
        calls.append(QStringLiteral("finishRecording"));
        starting = recording = false;
        transcribing = true;
        if (callbacks.onRecordingStopped)
            callbacks.onRecordingStopped();
    }
    QCoro::Task<SpeechTranscriptionResult> finishTranscription(std::optional<SpeechTranscriptionContext>, bool,
        std::function<void()>, std::function<void()>) override
    {
        // QCoro tasks run at once up to their first suspension, so this entry is logged during the
        // call itself, even when the result is held.
        calls.append(QStringLiteral("transcribe"));
        if (holdsTranscription) {
            held = std::make_shared<QPromise<void>>();
            held->start();
            co_await held->future();
            // The exchange clears the flag, so one stop cancels one transcription. The throw comes
            // before the queue is touched: after said("a"), a held transcription that is stopped
            // leaves "a" for the next one.
            if (std::exchange(stoppedWhileTranscribing, false))
                throw SpeechInputError::cancelled();
        }
        // Copied, because pop_front() below destroys the front element.
        Outcome outcome = outcomes.empty() ? Outcome{QString(), std::make_exception_ptr(SpeechInputError::noSpeechDetected())}
                                           : outcomes.front();
        if (!outcomes.empty())
            outcomes.pop_front();
        // Lowered before either way out, so a caller that catches the error also finds
        // isTranscribing() false.
        transcribing = false;
        if (outcome.error)
            std::rethrow_exception(outcome.error);
        SpeechTranscriptionResult result;
        result.transcript = outcome.transcript;
        result.metric.provider = QStringLiteral("scripted");
        result.metric.timeToTextMs = outcome.timeToTextMs;
        co_return result;
    }
    void expectLiveTranscriptionContext() override { calls.append(QStringLiteral("expectContext")); }
    // Keeps the latest context and logs nothing; nullopt replaces an earlier one too.
    void updateLiveTranscriptionContext(std::optional<SpeechTranscriptionContext> context) override { liveContext = context; }
    void enableHotKeyAudioCapture() override { calls.append(QStringLiteral("enableHotKeyAudio")); }
    void prepareForHotKeyStart(const QDateTime&) override { calls.append(QStringLiteral("preRoll")); }
    void cancelHotKeyPreparation(const QString& reason) override { calls.append(QStringLiteral("cancelPreRoll:") + reason); }
    void setCallbacks(Callbacks value) override { callbacks = std::move(value); }
};

class ScriptedInserter final : public VoiceTextInserter {
public:
    // What the target getters report. clearTargetApp() and cancelTargetFocusPreparation() only
    // log, so it stays until the test or a late capture changes it.
    std::optional<RunningApplication> target;
    bool focusedTextInput = false;
    // The first result of each insert, in order; `scheduled` when none is left.
    std::deque<TargetInsertionResult> firstResults;
    QStringList inserted;
    QStringList calls;
    // Replaced at each insert() and kept after use, so complete() can report several results in
    // turn, but for the last insert only.
    CompletionHandler completion;
    // The last insert's report of a correction the user made in the field.
    CorrectionHandler correction;
    // Runs inside insert(), after the handlers are stored and before the first result is taken: it
    // can call complete() to make a completion overtake insert()'s own return, or still add to
    // firstResults.
    std::function<void()> onInsert;
    // Set: each capture names this target only after `captureDelay`, as a front application
    // that answers late does; unset: `target` stays as the test put it.
    std::optional<RunningApplication> lateTarget;
    std::chrono::milliseconds captureDelay {0};

    // A later result of the last insert, as the inserter reports it.
    void complete(const TargetInsertionResult& result)
    {
        if (completion)
            completion(result);
    }

    QCoro::Task<> captureTargetApp(bool resolveFocus) override
    {
        calls.append(resolveFocus ? QStringLiteral("captureTarget:focus") : QStringLiteral("captureTarget"));
        if (!lateTarget)
            co_return;
        // During the delay the getters report no target, even if an earlier capture had named one.
        target.reset();
        // Copied so that a test can change lateTarget during the sleep without altering what this
        // capture names.
        const RunningApplication named = *lateTarget;
        // Nothing here cancels the sleep, and the resumed coroutine writes to target, so the fake
        // has to live until it ends.
        co_await QCoro::sleepFor(captureDelay);
        target = named;
    }
    std::optional<qint64> targetProcessIdentifier() const override
    {
        return target ? std::optional<qint64>(target->processIdentifier) : std::nullopt;
    }
    std::optional<RunningApplication> targetApplicationSnapshot() const override { return target; }
    bool hasCapturedFocusedTextInput() const override { return focusedTextInput; }
    void cancelTargetFocusPreparation() override { calls.append(QStringLiteral("cancelFocusPreparation")); }
    void cancelPendingInsertion() override { calls.append(QStringLiteral("cancelPendingInsertion")); }
    // The count shows the order against insert(): "prepareInsertion after 0 inserts" comes before
    // the first text, "prepareInsertion after 1 inserts" between the first and the second.
    void prepareInsertion() override { calls.append(QStringLiteral("prepareInsertion after %1 inserts").arg(inserted.size())); }
    void clearTargetApp() override { calls.append(QStringLiteral("clearTarget")); }
    void cancelDeferredCorrectionObservation(const QString& reason) override
    {
        calls.append(QStringLiteral("cancelCorrection:") + reason);
    }
    std::optional<QRectF> overlayAnchorRect() const override { return QRectF(10, 10, 200, 24); }
    void startTrackingUserFocus() override { calls.append(QStringLiteral("trackFocus")); }
    TargetInsertionResult insert(const QString& text, bool, CorrectionHandler onCorrection, ObservationFinishedHandler,
        CompletionHandler onCompletion) override
    {
        // Texts go to inserted and not to calls, so the two lists are checked separately.
        inserted.append(text);
        correction = std::move(onCorrection);
        completion = std::move(onCompletion);
        if (onInsert)
            onInsert();
        if (firstResults.empty())
            return TargetInsertionResult::make(TargetInsertionResult::Kind::scheduled);
        const TargetInsertionResult first = firstResults.front();
        firstResults.pop_front();
        return first;
    }
};

class ScriptedChatPanel final : public ChatPanelControl {
public:
    bool picking = false;
    // Answers both composer questions. Capturing doesn't set it and clearing only logs, so a test
    // that needs it gone after a clear sets it to false itself.
    bool composerDestination = false;
    QStringList calls;

    bool isPickingAttachment() const override { return picking; }
    bool captureComposerVoiceTargetIfFocused() override { return composerDestination; }
    bool hasCapturedComposerVoiceDestination() const override { return composerDestination; }
    void clearCapturedComposerVoiceTarget() override { calls.append(QStringLiteral("clearComposer")); }
    void captureScreenshotAttachment() override { calls.append(QStringLiteral("screenshotAttachment")); }
    void showPendingInteraction(const QString& prompt, const QString& status) override
    {
        // Status comes first, unlike in the parameters: prompt "p" with status "s" gives
        // "pending:s:p". The error entry below keeps the prompt first.
        calls.append(QStringLiteral("pending:") + status + QLatin1Char(':') + prompt);
    }
    void showPendingInteractionError(const QString& prompt, const QString& message) override
    {
        calls.append(QStringLiteral("pendingError:") + prompt + QLatin1Char(':') + message);
    }
    void toggleExpandedState(const QString& source) override { calls.append(QStringLiteral("toggle:") + source); }
    void ensureLauncher() override { calls.append(QStringLiteral("ensureLauncher")); }
    void revealForAppActivation() override { calls.append(QStringLiteral("reveal")); }
    void hide() override { calls.append(QStringLiteral("hide")); }
};

class ScriptedOverlays final : public ScreenOverlays {
public:
    QStringList calls;
    void hide() override { calls.append(QStringLiteral("hide")); }
    void showReplyToast(const QString& message, const QString& prompt, const QUuid&) override
    {
        // The prompt and the id are dropped, so a test can match a toast by its message alone.
        calls.append(QStringLiteral("toast:") + message);
    }
    void showTranslationEchoToast(const QString& text, AnchorProvider, const QUuid&) override
    {
        calls.append(QStringLiteral("echo:") + text);
    }
    void hideTranslationEchoToast(const QUuid&, const QString& reason) override
    {
        calls.append(QStringLiteral("hideEcho:") + reason);
    }
};

class ScriptedAssistant final : public AssistantTurnSubmitter {
public:
    struct Submission {
        QString prompt;
        QList<QUrl> screenshots;
        QString wakeSource;
    };
    QList<Submission> submissions;
    QCoro::Task<> submit(QString prompt, QList<QUrl> screenshotURLs, QString wakeSource) override
    {
        // The body never suspends, so the submission is in the list by the time submit() returns
        // its task.
        submissions.append({prompt, screenshotURLs, wakeSource});
        co_return;
    }
};

class ScriptedOnboarding final : public OnboardingGate {
public:
    // This and the answers below are independent: setting one doesn't change another, so a test
    // sets each one its practice step needs.
    bool presented = false;
    bool routes = false;
    bool owns = false;
    std::optional<HotKeyAction> expected;
    bool busy = false;
    // prepareRecording() doesn't raise this; a test that wants a preparation to cancel sets it.
    bool pendingPreparation = false;
    QStringList calls;

    bool isPresented() const override { return presented; }
    bool routesHotKeysToPractice() const override { return routes; }
    bool ownsRecording() const override { return owns; }
    std::optional<HotKeyAction> expectedAction() const override { return expected; }
    bool isBusy() const override { return busy; }
    void handleHotKey(HotKeyAction action, const QDateTime&, bool handoff) override
    {
        calls.append(QStringLiteral("handle:") + hotKeyActionTitle(action) + (handoff ? QStringLiteral(":handoff") : QString()));
    }
    void prepareRecording(HotKeyAction action, const QDateTime&) override
    {
        calls.append(QStringLiteral("prepare:") + hotKeyActionTitle(action));
    }
    bool cancelPreparedRecording(const QString&) override
    {
        // Answers true once: the flag is taken down here, so a second cancel returns false. The
        // call isn't logged.
        const bool had = pendingPreparation;
        pendingPreparation = false;
        return had;
    }
    void finishRecording() override { calls.append(QStringLiteral("finish")); }
    void recordingStarted() override { calls.append(QStringLiteral("started")); }
    void recordingFailed(const QString& message) override { calls.append(QStringLiteral("failed:") + message); }
};

class RecordingHarness final : public VoiceInputRegressionHarness {
public:
    bool enabled = false;
    // Has no effect while enabled is false.
    bool forcePolishing = false;
    // "status" or "status:message" per completion.
    QStringList completions;
    int duplicateStarts = 0;

    bool isEnabled() const override { return enabled; }
    bool shouldRunPolishingForCurrentCase() const override { return enabled && forcePolishing; }
    void markContentReady() override {}
    void recordRecordingStarted() override {}
    void recordPreRollStarted(qint64, qint64) override {}
    void recordDuplicateStartIgnored() override { ++duplicateStarts; }
    void complete(const QString& status, std::optional<QString> message, std::optional<QString>, std::optional<QString>,
        std::optional<TranscriptionMetricSample>) override
    {
        // A message that is present but empty still adds the colon: status "done" gives "done:"
        // with it and "done" without a message.
        completions.append(message ? status + QLatin1Char(':') + *message : status);
    }
};

class ScriptedScreenshots final : public AssistantScreenshots {
public:
    bool capturing = true;
    bool capturesScreen() const override { return capturing; }
    bool adopts = true;
    // Set: the fresh capture throws with this message.
    std::optional<QString> captureFailure;
    // The discard calls only log and leave this as it is. It is also separate from finalized, so a
    // test sets both when they should agree.
    std::optional<QUrl> current;
    QList<QUrl> finalized;
    QStringList calls;

    void preparePendingScreenshotSession(std::optional<qint64> pid) override
    {
        // A missing pid is written as "nil", while pid 42 gives "prepare:42".
        calls.append(QStringLiteral("prepare:") + (pid ? QString::number(*pid) : QStringLiteral("nil")));
    }
    void discardPendingScreenshotSession(const QString& reason) override
    {
        calls.append(QStringLiteral("discardPending:") + reason);
    }
    QCoro::Task<bool> adoptPendingScreenshotSession(int, IsCurrent) override
    {
        // The IsCurrent argument isn't consulted, so adopts alone decides the answer.
        calls.append(QStringLiteral("adopt"));
        co_return adopts;
    }
    QCoro::Task<> requestScreenshotVoiceInput(std::optional<qint64>, IsCurrent) override
    {
        calls.append(QStringLiteral("capture"));
        // Thrown inside a coroutine, so the error is kept in the task and reaches the caller at
        // its co_await, not at the call. The "capture" entry is logged by then.
        if (captureFailure)
            throw std::runtime_error(captureFailure->toStdString());
        co_return;
    }
    void discardCurrentInputScreenshots(const QString& reason) override
    {
        calls.append(QStringLiteral("discardCurrent:") + reason);
    }
    std::optional<QUrl> currentInputScreenshotURL() const override { return current; }
    QCoro::Task<QList<QUrl>> finalizeCurrentInputScreenshotURLs(int) override
    {
        calls.append(QStringLiteral("finalize"));
        co_return finalized;
    }
};

// Every scripted collaborator of one flow, and the real sent context over a locator that
// finds no conversation until a test places one.
struct ScriptedFlowCollaborators {
    // The initialisers build on each other: the controller takes sentHistory and the locator, and
    // sentContext takes the controller. Members are set up in the order they are declared, so
    // these fields have to keep their order below. The applications pointer is borrowed from
    // platform, whose object has to stay alive as long as it is used.
    ScriptedFlowCollaborators(const PlatformServices& platform, Clock& clock)
        : locator(std::make_shared<SimulatedVoiceConversationLocator>(clock))
        , sentHistory(VoiceSentHistoryStore::defaultFilePath(*platform.dataFolders), clock, [] { return true; })
        , sentController(sentHistory, {locator}, [] { return true; }, clock)
        , sentContext(sentController)
        , applications(platform.runningApplications.get())
    {
    }

    // Hands them to the flow's services.
    void fill(VoiceInputFlowServices& services)
    {
        // Only the fields named here are set; whatever else services holds stays as the caller had
        // it. No ownership passes.
        services.recorder = &recorder;
        services.inserter = &inserter;
        services.chatPanel = &chatPanel;
        services.overlays = &overlays;
        services.assistant = &assistant;
        services.onboarding = &onboarding;
        services.harness = &harness;
        services.screenshots = &screenshots;
        services.sentContext = &sentContext;
        services.hiddenWindows = &hiddenWindows;
        services.applications = applications;
    }

    ScriptedRecorder recorder;
    ScriptedInserter inserter;
    ScriptedChatPanel chatPanel;
    ScriptedOverlays overlays;
    ScriptedAssistant assistant;
    ScriptedOnboarding onboarding;
    RecordingHarness harness;
    ScriptedScreenshots screenshots;
    // Also handed to sentController, so a test can place a conversation in the same locator the
    // controller was given.
    std::shared_ptr<SimulatedVoiceConversationLocator> locator;
    VoiceSentHistoryStore sentHistory;
    VoiceSentContextController sentController;
    ControllerSentContext sentContext;
    AssistantVoiceHiddenWindows hiddenWindows;
    RunningApplications* applications;
};
