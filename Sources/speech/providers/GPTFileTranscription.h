#pragma once

#include "speech/ProviderTranscriptionResult.h"
#include "speech/SpeechHttpSession.h"
#include "speech/TranscriptionSettings.h"

#include "model/SpeechTranscriptionContext.h"

#include <QCoro/QCoroTask>

#include <optional>

namespace SpeechTranscriptionService {

// gpt-transcribe: the whole recording, Base64 in a JSON body, POSTed to
// "<base URL>/audio/transcriptions"; the reply's "text", trimmed, with the steps
// read_audio_file, build_request_payload, [attach_transcription_context],
// encode_request_json, http_audio_transcriptions, decode_response_json.
QCoro::Task<ProviderTranscriptionResult> transcribeGPTFile(QString audioPath, QString apiKey,
                                                           std::optional<SpeechTranscriptionContext> context,
                                                           TranscriptionSettings settings, SpeechServices services);

} // namespace SpeechTranscriptionService
