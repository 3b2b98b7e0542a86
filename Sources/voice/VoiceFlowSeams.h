#pragma once

#include "configuration/ZenuConfigurationContext.h"
#include "hotkeys/HotKeyAction.h"
#include "insertion/TargetInsertionResult.h"
#include "llm/polishing/VoicePolishingContext.h"
#include "model/assistant/AssistantSpace.h"
#include "model/DictionaryEntry.h"
#include "model/SpeechTranscriptionContext.h"
#include "model/TranscriptionMetricSample.h"
#include "onboarding/OnboardingGate.h"
#include "platform/RunningApplications.h"
#include "speech/SpeechTranscriptionService.h"
#include "speech/capture/VoiceRecorder.h"

#include <QCoro/QCoroTask>
#include <QRectF>
#include <QUrl>
#include <QUuid>

#include <functional>
#include <optional>

// What the voice input flow drives and asks, each behind a small interface: the real
// service where one exists (an adapter), a log-only stand-in where the service has not
// been built yet, and a scripted face in the tests.

// Reads the live rectangle of the target's input field (y upwards), none once it is lost.
using OverlayAnchorProvider = std::function<QCoro::Task<std::optional<QRectF>>()>;

// Where dictated text goes: the remembered target application and its delivery.
class VoiceTextInserter {
public:
    using CompletionHandler = std::function<void(const TargetInsertionResult&)>;
    using CorrectionHandler = std::function<void(const ExternalCorrectionObservation&)>;
    using ObservationFinishedHandler = std::function<void(const QString&)>;

    virtual ~VoiceTextInserter() = default;
    // Remembers the front application as the target; the task ends once it is known (the
    // front application may answer late), its focus is read after that.
    virtual QCoro::Task<> captureTargetApp(bool resolveFocus) = 0;
    virtual std::optional<qint64> targetProcessIdentifier() const = 0;
    virtual std::optional<RunningApplication> targetApplicationSnapshot() const = 0;
    virtual bool hasCapturedFocusedTextInput() const = 0;
    // Whether the captured target has a focused text input, once its background read has
    // ended. Default: the answer known now.
    virtual QCoro::Task<bool> resolvedFocusedTextInput();
    virtual void cancelTargetFocusPreparation() = 0;
    virtual void cancelPendingInsertion() = 0;
    // Reads ahead, while the text is still being made, what the next insert needs whatever
    // the text is. Default: nothing is read ahead.
    virtual void prepareInsertion() { }
    virtual void clearTargetApp() = 0;
    // Ends the watching of the previous insertion's field for corrections.
    virtual void cancelDeferredCorrectionObservation(const QString& reason) = 0;
    // The target field on screen, for a toast next to it.
    virtual std::optional<QRectF> overlayAnchorRect() const = 0;
    // Follows the target's field while it keeps the focus; none without a remembered field.
    // Default: the remembered rectangle, unchanging.
    virtual std::optional<OverlayAnchorProvider> makeOverlayAnchorProvider();
    virtual void startTrackingUserFocus() = 0;
    // A result other than `scheduled` is final; after `scheduled` the completion gets
    // the later results.
    virtual TargetInsertionResult insert(const QString& text, bool followsCurrentFocus,
        CorrectionHandler onExternalCorrection, ObservationFinishedHandler onCorrectionObservationFinished,
        CompletionHandler onCompletion) = 0;
};

// The chat panel as far as the voice flow uses it.
class ChatPanelControl {
public:
    virtual ~ChatPanelControl() = default;
    virtual bool isPickingAttachment() const = 0;
    virtual bool captureComposerVoiceTargetIfFocused() = 0;
    virtual bool hasCapturedComposerVoiceDestination() const = 0;
    virtual void clearCapturedComposerVoiceTarget() = 0;
    virtual void captureScreenshotAttachment() = 0;
    virtual void showPendingInteraction(const QString& prompt, const QString& status) = 0;
    virtual void showPendingInteractionError(const QString& prompt, const QString& message) = 0;
    virtual void toggleExpandedState(const QString& source) = 0;
    virtual void ensureLauncher() = 0;
    // The tab back after its close button, or a shown panel brought forward.
    virtual void revealForAppActivation() = 0;
    virtual void hide() = 0;
    // A dictation meant for the composer typed into it, or kept when the composer is no
    // longer the one being edited; none when the composer is not the destination.
    virtual std::optional<TargetInsertionResult> insertDictation(const QString&) { return std::nullopt; }
};

// Toasts near the target field and the result overlay.
class ScreenOverlays {
public:
    using AnchorProvider = OverlayAnchorProvider;
    virtual ~ScreenOverlays() = default;
    virtual void hide() = 0;
    virtual void showReplyToast(const QString& message, const QString& prompt, const QUuid& id) = 0;
    virtual void showTranslationEchoToast(const QString& text, AnchorProvider anchor, const QUuid& id) = 0;
    virtual void hideTranslationEchoToast(const QUuid& id, const QString& reason) = 0;
};

// One assistant turn for an utterance.
class AssistantTurnSubmitter {
public:
    virtual ~AssistantTurnSubmitter() = default;
    virtual QCoro::Task<> submit(QString prompt, QList<QUrl> screenshotURLs, QString wakeSource) = 0;
    // A request typed into the chat panel's composer, about `target`: the application in
    // front before the panel took the keyboard (none: the remembered or the front one).
    virtual QCoro::Task<> submitTyped(QString prompt, QList<QUrl> images, std::optional<RunningApplication> target)
    {
        Q_UNUSED(target);
        return submit(std::move(prompt), std::move(images), QStringLiteral("forced_ai_chat"));
    }
};

// The scripted voice-input regression run.
class VoiceInputRegressionHarness {
public:
    virtual ~VoiceInputRegressionHarness() = default;
    virtual bool isEnabled() const = 0;
    virtual bool shouldRunPolishingForCurrentCase() const = 0;
    virtual void markContentReady() = 0;
    virtual void recordRecordingStarted() = 0;
    virtual void recordPreRollStarted(qint64 audioCaptureStartDelayMs, qint64 recorderPrepareMs) = 0;
    virtual void recordDuplicateStartIgnored() = 0;
    virtual void complete(const QString& status, std::optional<QString> message, std::optional<QString> transcript,
        std::optional<QString> originalTranscript, std::optional<TranscriptionMetricSample> metric) = 0;
};

// The screenshots of an assistant voice input.
class AssistantScreenshots {
public:
    using IsCurrent = std::function<bool()>;
    virtual ~AssistantScreenshots() = default;
    // False for a stand-in that takes no picture: our windows need not step aside.
    virtual bool capturesScreen() const { return true; }
    virtual void preparePendingScreenshotSession(std::optional<qint64> preferredProcessID) = 0;
    virtual void discardPendingScreenshotSession(const QString& reason) = 0;
    // Whether the session of the key-down became this input's within the wait.
    virtual QCoro::Task<bool> adoptPendingScreenshotSession(int waitMilliseconds, IsCurrent isCurrent) = 0;
    // Throws std::exception when the capture fails; its text may be a log line.
    virtual QCoro::Task<> requestScreenshotVoiceInput(std::optional<qint64> preferredProcessID, IsCurrent isCurrent) = 0;
    virtual void discardCurrentInputScreenshots(const QString& reason) = 0;
    virtual std::optional<QUrl> currentInputScreenshotURL() const = 0;
    virtual QCoro::Task<QList<QUrl>> finalizeCurrentInputScreenshotURLs(int waitMilliseconds) = 0;
};

// The conversation the user dictates into: its own recent messages and hot words.
class VoiceSentContext {
public:
    virtual ~VoiceSentContext() = default;
    virtual void beginRecording(std::optional<RunningApplication> application) = 0;
    virtual QCoro::Task<VoicePolishingContext> polishingContext(QString transcript, QList<DictionaryEntry> entries,
        AssistantSpace space, std::optional<QString> fallbackApplicationName) = 0;
    virtual void observeInsertion(const QString& text) = 0;
};

// Stand-ins until the services exist: they log what they were asked and change nothing.

class Pasteboard;

// Without an accessibility service or paste keys no application can be typed into: the
// text goes on the clipboard and the user is told to paste it.
class ClipboardOnlyInserter final : public VoiceTextInserter {
public:
    explicit ClipboardOnlyInserter(Pasteboard* pasteboard) : m_pasteboard(pasteboard) {}
    QCoro::Task<> captureTargetApp(bool) override;
    std::optional<qint64> targetProcessIdentifier() const override { return std::nullopt; }
    std::optional<RunningApplication> targetApplicationSnapshot() const override { return std::nullopt; }
    bool hasCapturedFocusedTextInput() const override { return false; }
    void cancelTargetFocusPreparation() override {}
    void cancelPendingInsertion() override {}
    void clearTargetApp() override {}
    void cancelDeferredCorrectionObservation(const QString&) override {}
    std::optional<QRectF> overlayAnchorRect() const override { return std::nullopt; }
    std::optional<OverlayAnchorProvider> makeOverlayAnchorProvider() override { return std::nullopt; }
    void startTrackingUserFocus() override {}
    TargetInsertionResult insert(const QString& text, bool, CorrectionHandler, ObservationFinishedHandler,
        CompletionHandler) override;

private:
    Pasteboard* m_pasteboard;
};
class LoggingAssistantTurnSubmitter final : public AssistantTurnSubmitter {
public:
    QCoro::Task<> submit(QString prompt, QList<QUrl> screenshotURLs, QString wakeSource) override;
};

class DisabledRegressionHarness final : public VoiceInputRegressionHarness {
public:
    bool isEnabled() const override { return false; }
    bool shouldRunPolishingForCurrentCase() const override { return false; }
    void markContentReady() override {}
    void recordRecordingStarted() override {}
    void recordPreRollStarted(qint64, qint64) override {}
    void recordDuplicateStartIgnored() override {}
    void complete(const QString&, std::optional<QString>, std::optional<QString>, std::optional<QString>,
        std::optional<TranscriptionMetricSample>) override {}
};

// No screen capture for assistant inputs yet: every input goes on without a picture.
class NoAssistantScreenshots final : public AssistantScreenshots {
public:
    bool capturesScreen() const override { return false; }
    void preparePendingScreenshotSession(std::optional<qint64>) override {}
    void discardPendingScreenshotSession(const QString&) override {}
    QCoro::Task<bool> adoptPendingScreenshotSession(int, IsCurrent) override;
    QCoro::Task<> requestScreenshotVoiceInput(std::optional<qint64>, IsCurrent) override;
    void discardCurrentInputScreenshots(const QString&) override {}
    std::optional<QUrl> currentInputScreenshotURL() const override { return std::nullopt; }
    QCoro::Task<QList<QUrl>> finalizeCurrentInputScreenshotURLs(int) override;
};

