#pragma once

#include "speech/ProviderTranscriptionResult.h"
#include "speech/SpeechHttpSession.h"
#include "speech/TranscriptionSettings.h"

#include "model/SpeechTranscriptionContext.h"
#include "model/TranscriptionMetricSample.h"

#include <QCoro/QCoroTask>

#include <optional>

class AppConfiguration;

// The one road from a finished recording to text.
namespace SpeechTranscriptionService {

// Pins the configuration for the whole call (an existing pin is kept, with its provider
// override), resolves the transcription settings once, and hands the recording to the
// configured provider. A missing key throws missingAPIKey before the file is touched;
// provider errors pass through unchanged.
QCoro::Task<ProviderTranscriptionResult> transcribe(AppConfiguration configuration, QString audioPath,
                                                    std::optional<SpeechTranscriptionContext> context,
                                                    SpeechServices services = {});

// The same with the settings already resolved for the run.
QCoro::Task<ProviderTranscriptionResult> transcribe(TranscriptionSettings settings, QString audioPath,
                                                    std::optional<SpeechTranscriptionContext> context,
                                                    SpeechServices services = {});

} // namespace SpeechTranscriptionService

// What the voice capture hands to the voice input flow: the transcript and its timing.
struct SpeechTranscriptionResult {
    QString transcript;
    TranscriptionMetricSample metric;
};
