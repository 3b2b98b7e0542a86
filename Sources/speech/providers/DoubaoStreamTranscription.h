#pragma once

#include "speech/ProviderTranscriptionResult.h"
#include "speech/SpeechHttpSession.h"
#include "speech/TranscriptionSettings.h"

#include "model/SpeechTranscriptionContext.h"

#include <QNetworkRequest>

#include <QCoro/QCoroTask>

#include <chrono>
#include <optional>

namespace SpeechTranscriptionService {

namespace DoubaoStream {
inline constexpr qsizetype pieceBytes = 6400;  // 200 ms of 16 kHz mono PCM16
inline constexpr std::chrono::milliseconds streamPacing{25};
inline constexpr std::chrono::seconds requestTimeout{120};
inline constexpr std::chrono::seconds resultDeadline{90};
} // namespace DoubaoStream

// The opening request of a Doubao streaming connection: the credentials, the resource id
// when there is one, the request id and sequence "1".
QNetworkRequest doubaoStreamHandshake(const QUrl& url, const QString& apiKey, const QString& requestID,
                                      const TranscriptionSettings& settings);

// doubao-stream and doubao-oneshot for a finished recording: the binary WebSocket at
// `settings.baseURL`, the initial request, the samples in 6400-byte audio frames (25 ms
// apart for doubao-stream, back to back for doubao-oneshot, the last with a negative
// sequence), then the longest text once a frame is final, or at the 90 s deadline the
// longest text so far. Steps: read_audio_file, [transcription_context_prepared],
// prepare_stream_audio, stream_init_request, stream_upload_audio,
// wait_for_stream_result. The socket closes with 1001 on every way out.
QCoro::Task<ProviderTranscriptionResult> transcribeDoubaoStream(QString audioPath, QString apiKey,
                                                                std::optional<SpeechTranscriptionContext> context,
                                                                TranscriptionSettings settings, SpeechServices services);

} // namespace SpeechTranscriptionService
