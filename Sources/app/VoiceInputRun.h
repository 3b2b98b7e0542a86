#pragma once

#include "configuration/AppConfiguration.h"
#include "llm/CancellationToken.h"
#include "model/SpeechTranscriptionContext.h"
#include "model/TranscriptionMetricSample.h"
#include "platform/RunningApplications.h"
#include "speech/SpeechTranscriptionService.h"

#include <memory>
#include <optional>

enum class VoiceCompletionFlow;

// One finished recording on its way to a note: what it owns from the stop press to its
// end. Shared state (the store's draft, the HUD, the inserter's target) is touched only
// while the run is current: its input generation is the flow's and its token unfired.
struct VoiceInputRun {
    explicit VoiceInputRun(AppConfiguration pinnedConfiguration)
        : configuration(std::move(pinnedConfiguration))
    {
    }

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
};
