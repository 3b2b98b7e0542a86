#pragma once

#include "voice/AppHotKeyActionRouter.h"
#include "voice/AssistantVoiceHiddenWindows.h"
#include "voice/InsertionStatusText.h"
#include "voice/VoiceFlowSeams.h"
#include "voice/VoiceInsertionWait.h"
#include "voice/VoiceInputCriticalSection.h"
#include "voice/UndeliveredTexts.h"
#include "configuration/AppConfiguration.h"
#include "insertion/KeptTextPlaces.h"
#include "configuration/L10n.h"
#include "hotkeys/HotKeyAction.h"
#include "llm/polishing/VoiceTranslation.h"
#include "model/AppSection.h"

#include <QCoro/QCoroTask>
#include <QObject>
#include <QPointer>

#include <functional>
#include <memory>
#include <optional>

class AppLogger;
class AssistantStore;
class Clock;
class PolishingPreparationCache;
class QNetworkAccessManager;
class TranslationPreferences;
class Pasteboard;
class PermissionProbe;
class VoiceHUDController;
struct VoiceInputRun;

// The continuation of one finished voice input, chosen from the store's input mode.
enum class VoiceCompletionFlow { dictation, translation, assistantVoice, assistantConversation };
QString toString(VoiceCompletionFlow flow);
VoiceCompletionFlow completionFlow(InputMode mode);

// Everything the voice flow works with. Pointers must outlive the flow.
struct VoiceInputFlowServices {
    AssistantStore* store = nullptr;
    VoiceRecorder* recorder = nullptr;
    VoiceTextInserter* inserter = nullptr;
    VoiceHUDController* hud = nullptr;
    // Hides the two labelling panels; may be empty.
    std::function<void()> hideLabellingOverlays;
    ChatPanelControl* chatPanel = nullptr;
    ScreenOverlays* overlays = nullptr;
    AssistantTurnSubmitter* assistant = nullptr;
    OnboardingGate* onboarding = nullptr;
    VoiceInputRegressionHarness* harness = nullptr;
    AssistantScreenshots* screenshots = nullptr;
    VoiceSentContext* sentContext = nullptr;
    AssistantVoiceHiddenWindows* hiddenWindows = nullptr;
    RunningApplications* applications = nullptr;
    TranslationPreferences* translation = nullptr;
    std::function<bool()> isSignedIn;
    std::function<void(const QString& reason)> showMainWindow;
    // The program's configuration, unpinned; each run pins its recording's document.
    std::optional<AppConfiguration> configuration;
    Clock* clock = nullptr;
    AppLogger* logger = nullptr;
    // Learns dictionary entries from a correction of inserted text; may be empty.
    std::function<void(const ExternalCorrectionObservation&, AssistantSpace, std::optional<QUuid> noteID)>
        learnExternalCorrection;
    // The slow-network warning of a translation; may be empty.
    TranslationNetworkMonitorFactory translationMonitor;
    // Null: the polishing service's own session and cache.
    QNetworkAccessManager* network = nullptr;
    PolishingPreparationCache* preparationCache = nullptr;
    // Where texts that did not reach their field stay copyable; null: the flow keeps its own.
    UndeliveredTexts* undelivered = nullptr;
    // Where a kept text is copied to at the user's request; null: it cannot be copied.
    Pasteboard* pasteboard = nullptr;
    // Tells a paste the desktop refused from a missing system setting; null: never.
    PermissionProbe* permissions = nullptr;
    // Where a status says a kept text can be copied from.
    KeptTextPlaces places;
};

// The voice input's dispatcher: hot-key actions, the start and stop of the recording, the
// HUD's cancel, and one VoiceInputRun per finished recording, which carries it from the
// stop press to text in the focused window (or the assistant) and its note. A start press
// is refused while a run still processes. Lives on the main thread.
class VoiceInputFlow : public QObject {
    Q_OBJECT
public:
    explicit VoiceInputFlow(VoiceInputFlowServices services, QObject* parent = nullptr);
    ~VoiceInputFlow() override;

    // Installs the recorder's callbacks and attaches the hot-key handlers to the router.
    void attach(AppHotKeyActionRouter& router);

    // The three router handlers.
    void handleHotKey(HotKeyAction action, const QDateTime& triggeredAt, std::optional<FunctionHotKeyContext> context);
    void prepareHotKeyVoiceInput(HotKeyAction action, const QDateTime& triggeredAt);
    // The rest of a hot key's preparation once its target is known.
    QCoro::Task<> finishHotKeyPreparation(HotKeyAction action, QCoro::Task<> capture, quint64 preparation);
    void cancelHotKeyVoicePreparation(HotKeyAction action, const QString& reason);

    void toggleVoiceInput(InputMode mode, std::optional<QDateTime> triggeredAt, bool reusingRecording);
    void toggleAssistantVoiceInput();
    // Cancels the dictation being recorded, as its HUD's cancel does; false when none is.
    bool cancelActiveRecording();
    void performAssistantVoiceInput(bool reusingRecording);
    void captureRegularVoiceInputDestination(bool resolveFocus);
    // The sent context's recording start, once the captured target is known.
    QCoro::Task<> beginRecordingForTarget(QCoro::Task<> capture, quint64 generation);
    // The same when no target was captured: the application in front.
    QCoro::Task<> beginRecordingInFront(quint64 generation);
    // The recording of a dictation started from the main window's capture page: the HUD,
    // the critical section "dictationMainWindow", the recorder and the target. It needs
    // the flow's own run bookkeeping (the input generation, the cancel a sign-out uses),
    // so the page asks the flow instead of driving the parts itself. Refused (false, the
    // HUD says so) while a run still processes, as the hot key is.
    bool startMainWindowDictation();
    // The HUD's cancel of that dictation, which leaves the critical section with
    // "dictationMainWindowCancelled"; false when it no longer starts or records.
    bool cancelMainWindowDictation();

    // The completion of one finished recording: its run. Pins the recording's
    // configuration unless the caller passes one; never throws.
    QCoro::Task<> finishVoiceInput(VoiceCompletionFlow flow, bool toggleAssistantPanelWhenNoSpeech,
                                   std::optional<ZenuConfigurationContext::Pinned> pinned = std::nullopt);
    // Starts the completion on a later turn of the event loop.
    void startCompletion(VoiceCompletionFlow flow, bool toggleAssistantPanelWhenNoSpeech);

    // The account was signed in or out.
    void signedInChanged(bool signedIn);
    void onboardingPresentedChanged(bool presented);
    // The program brought to the front: the chat's tab comes back, unless the guide or a
    // regression run has the screen.
    void applicationActivated();

    VoiceInputCriticalSection& criticalSection() { return m_criticalSection; }
    // Completions started and not yet ended.
    int runningCompletions() const { return m_runningCompletions; }
    // A run is between its stop press and its paste (or its end): starts are refused.
    bool isProcessing() const { return bool(m_processingRun); }
    UndeliveredTexts& undeliveredTexts() const { return *m_undelivered; }

signals:
    void completionFinished();
    void processingChanged();

private:
    // A run works with the flow's parts and reports back to it.
    friend class VoiceInputRun;
    using Run = VoiceInputRun;

    // The run between its stop press and its paste (or its end): starts are refused.
    bool refusesStartWhileProcessing(const QString& logPrefix);
    bool isCurrent(const Run& run) const;
    // The HUD's cancel: a processing run is cancelled, a recording thrown away.
    void hudCancelled(bool assistant);
    void cancelProcessingRun();
    void releaseProcessing(const std::shared_ptr<Run>& run);
    // A store failure goes to the HUD's failure row once no input needs the HUD.
    void storeFailureReported(const QString& message);
    void showPendingStoreFailure();

    // Recorder callbacks.
    void handleMaximumRecordingDuration();
    void handleRecordingStarted();
    void handleRecordingHealthFailure(const QString& message);
    void cancelDictationRecording();
    void cancelAssistantRecording();
    // The route line, once the captured target's focus is known.
    QCoro::Task<> logRoute(bool assistantComposerFocused, bool explicitAssistantMode);
    void confirmRecording(std::optional<VoiceCompletionFlow> fixedFlow);
    // Starts once the captured target is known.
    QCoro::Task<> runAssistantScreenshotStep(QCoro::Task<> capture, int presentationToken, qint64 sessionID);
    bool isCurrentAssistantInput(int presentationToken, qint64 sessionID) const;

    // `onHud`: the run's HUD is still up and tells a failure itself. `current`: no later input
    // has begun, so the status line is still this run's to write. Returns the status text.
    QString updateInsertionStatus(const TargetInsertionResult& result, bool onHud, bool current);
    // A final result that did not deliver `text`: it stays copyable with `message`, and a
    // result that comes after the run's HUD went says so on an idle HUD with the copy button.
    void keepUndelivered(const QString& text, const TargetInsertionResult& result, bool onHud, const QString& message);
    // Puts a kept text on the clipboard as the user's own copy.
    QCoro::Task<bool> copyUndelivered(QString text);
    // The copy of a row whose flow is gone.
    static QCoro::Task<bool> notCopied();
    void clearDestination();
    void hideLabellingOverlays();
    void log(const QString& line);
    QString timestamp() const;

    VoiceInputFlowServices m_services;
    AppConfiguration m_configuration;
    AssistantStore& m_store;
    VoiceRecorder& m_recorder;
    VoiceTextInserter& m_inserter;
    VoiceHUDController& m_hud;
    Clock& m_clock;
    AppLogger& m_logger;
    VoiceInputCriticalSection m_criticalSection;
    VoiceInsertionWait m_insertionWait;
    InsertionStatusText m_statusText;
    std::unique_ptr<UndeliveredTexts> m_ownUndelivered;
    UndeliveredTexts* m_undelivered;
    std::optional<QUuid> m_voiceHotKeyGestureID;
    std::optional<qint64> m_voiceHotKeyRecordingSessionID;
    // The HUD cancel of the recording that runs now, for a sign-out.
    std::function<void()> m_activeRecordingCancel;
    int m_runningCompletions = 0;
    // The input generation of the last main-window dictation.
    std::optional<quint64> m_mainWindowGeneration;
    // Counts recording starts; a run is current while its start is the last one.
    quint64 m_inputGeneration = 0;
    // Counts hot-key preparations and their cancels; a preparation goes on while it is the last.
    quint64 m_hotKeyPreparation = 0;
    std::shared_ptr<Run> m_processingRun;
    std::optional<QString> m_pendingStoreFailure;
};
