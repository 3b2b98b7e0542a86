#pragma once

#include "speech/ProviderTranscriptionResult.h"
#include "speech/SpeechHttpSession.h"
#include "speech/TranscriptionSettings.h"

#include "model/SpeechTranscriptionContext.h"

#include <QCoro/QCoroTask>

#include <chrono>
#include <optional>

namespace SpeechTranscriptionService {

// The finished-file use of the realtime transcription service.
namespace GPTLiveFile {
inline constexpr qsizetype chunkBytes = 9600;  // 200 ms of 24 kHz mono PCM16
inline constexpr std::chrono::seconds handshakeTimeout{120};
inline constexpr std::chrono::seconds setupDeadline{8};
inline constexpr std::chrono::seconds resultDeadline{120};
} // namespace GPTLiveFile

// gpt-live-transcribe for a finished recording: one realtime WebSocket at
// `settings.baseURL` (used unchanged), "session.update", the whole recording resampled to
// 24 kHz in 9600-byte appends sent back to back, one commit, then the first completed
// item with text (or, at the 120 s deadline, the deltas assembled so far). Steps:
// read_audio_file, [transcription_context_prepared], prepare_realtime_audio,
// connect_and_update_session, upload_audio_chunks, commit_audio_buffer,
// wait_for_transcription_result. The socket closes with 1001 on every way out.
QCoro::Task<ProviderTranscriptionResult> transcribeGPTLive(QString audioPath, QString apiKey,
                                                           std::optional<SpeechTranscriptionContext> context,
                                                           TranscriptionSettings settings, SpeechServices services);

} // namespace SpeechTranscriptionService
