#pragma once

#include "configuration/AppConfiguration.h"
#include "insertion/TargetInsertionResult.h"
#include "llm/client/CancellationToken.h"
#include "model/SpeechTranscriptionContext.h"
#include "model/TranscriptionMetricSample.h"
#include "platform/RunningApplications.h"
#include "speech/SpeechTranscriptionService.h"

#include <QCoro/QCoroTask>
#include <QPointer>
#include <QUuid>

#include <functional>
#include <memory>
#include <optional>

class AssistantStore;
class Clock;
class VoiceHUDController;
class VoiceInputFlow;
class VoiceRecorder;
class VoiceTextInserter;
struct VoiceInputFlowServices;
enum class VoiceCompletionFlow;

// One finished recording on its way to a note: it owns its state from the stop press to
// its end and drives its completion (transcription, polishing or translation or the
// assistant hand-off, insertion, the note, the failure endings). Shared state (the
// store's draft, the HUD, the inserter's target) is touched only while the run is
// current: its input generation is the flow's and its token unfired. Made and held by
// the flow; lives on the main thread.
class VoiceInputRun : public std::enable_shared_from_this<VoiceInputRun> {
public:
    VoiceInputRun(VoiceInputFlow& flow, AppConfiguration pinnedConfiguration);

    // The whole completion; ends once the note is taken or a failure shown. Never throws
    // for a failure of the input itself.
    QCoro::Task<> complete();

    VoiceCompletionFlow flow {};
    bool toggleAssistantPanelWhenNoSpeech = false;
    AppConfiguration configuration;
    // The recording start this run finishes.
    quint64 inputGeneration = 0;
    // The HUD session that shows this run.
    int presentationToken = 0;
    // Fired by the HUD's cancel; every request of the run ends with it.
    std::shared_ptr<CancellationToken> token = CancellationToken::make();
    bool inserting = false;
    bool endedCancelled = false;
    // The critical section is still the run's to end.
    bool endOfRun = false;
    bool contextRecorded = false;
    std::optional<SpeechTranscriptionContext> transcriptionContext;
    std::optional<RunningApplication> target;
    SpeechTranscriptionResult result;
    QString rawTranscript;
    QString draftAtTranscript;
    qint64 recognitionMs = 0;
    bool translationEcho = false;
    std::optional<QString> translationEchoText;
    std::optional<QString> translationRequestID;
    std::optional<TranscriptionMetricSample> recordedMetric;

private:
    // The stretches of the completion. After every await the run goes on only while the
    // flow exists.
    QCoro::Task<bool> translate();
    QCoro::Task<> polish(std::optional<QString> skipReason);
    QCoro::Task<> finishSuccessfully();
    QCoro::Task<> handOffToAssistant(QString prompt);
    // The assistant key's screenshots that no turn takes: its sessions end, their files go.
    void discardAssistantScreenshots(const QString& reason);
    QCoro::Task<TargetInsertionResult> insert(QString text, QUuid noteID, std::function<void()> onDispatched,
                                              std::function<void(const TargetInsertionResult&)> onOutcome);
    void endWithTranscriptionError(std::exception_ptr error);
    // After its next await a cancelled run only reports; the cancel already reset what it shared.
    void endCancelled();
    void end();
    void log(const QString& line);
    QString timestamp() const;

    VoiceInputFlow& m_flow;
    VoiceInputFlowServices& m_services;
    AssistantStore& m_store;
    VoiceRecorder& m_recorder;
    VoiceTextInserter& m_inserter;
    VoiceHUDController& m_hud;
    Clock& m_clock;
};
