/*
 * Replays a finished recording through a realtime session and waits for its text. The session must
 * confirm its update before audio is sent, and the commit must follow the last append. Two receive
 * loops with their own deadlines drive this, one for the setup and one for the result. Text deltas
 * are collected on the side, as a substitute for a completed transcript that is absent or never
 * comes.
 */
#include "speech/providers/GPTLiveTranscription.h"

#include "configuration/L10n.h"
#include "speech/capture/AudioPayload.h"
#include "speech/live/RealtimeTranscriptionEvent.h"
#include "speech/capture/RecordingFile.h"
#include "speech/SpeechTranscriptionError.h"
#include "speech/SpeechWireRecords.h"
#include "speech/live/StreamingSocket.h"
#include "speech/TranscriptionStages.h"

namespace SpeechTranscriptionService {

namespace {

constexpr auto provider = TranscriptionProvider::gptLiveTranscribe;

// Being [[noreturn]], it can close the coroutine below, whose last statement is a call to it and
// not a co_return.
[[noreturn]] void fail(const QString& message)
{
    throw SpeechTranscriptionError::requestFailed(message, provider);
}

} // namespace

QCoro::Task<ProviderTranscriptionResult> transcribeGPTLive(QString audioPath, QString apiKey,
                                                           std::optional<SpeechTranscriptionContext> context,
                                                           TranscriptionSettings settings, SpeechServices services)
{
    requireSecureEndpoint(settings.baseURL, provider);
    Clock& clock = services.runClock();
    TranscriptionStages stages(clock);

    double start = stages.mark();
    const QByteArray recording = readRecordingFile(audioPath);
    stages.addSince(QStringLiteral("read_audio_file"), start, QStringLiteral("bytes=%1").arg(recording.size()));
    if (context)
        stages.add(QStringLiteral("transcription_context_prepared"), 0, context->debugSummary);

    start = stages.mark();
    const QByteArray pcm16 = pcmPayload(recording);
    const QByteArray pcm24 = resamplePCM16MonoTo24k(pcm16);
    stages.addSince(QStringLiteral("prepare_realtime_audio"), start,
                    QStringLiteral("pcm16Bytes=%1 pcm24Bytes=%2").arg(pcm16.size()).arg(pcm24.size()));

    start = stages.mark();
    StreamingSocket socket(clock);
    // Destroyed before the socket, as the later of the two locals, so closing works on every exit,
    // thrown errors included.
    StreamingSocket::CloseOnExit closeOnExit {socket};
    socket.closeOn(services.cancellation);
    socket.open(realtimeConnectionRequest(settings.baseURL, apiKey), GPTLiveFile::handshakeTimeout);
    co_await sendRealtimeEvent(&socket, GPTLiveUpdateEvent::forModel(settings.model).encoded());

    // The 8 s start once the send of the session update has returned; the handshake has its own,
    // longer timeout.
    const QDateTime setupDeadline = clock.now().addSecs(GPTLiveFile::setupDeadline.count());
    for (bool ready = false; !ready;) {
        // Needed at the top of the loop, because a receive that yields nothing jumps back here;
        // without the test the loop would not end after the deadline.
        if (clock.now() >= setupDeadline)
            fail(QStringLiteral(L10N_MARK("GPT 实时转写会话初始化超时。")));
        const std::optional<StreamingSocket::Message> message = co_await socket.receive(setupDeadline);
        const std::optional<RealtimeTranscriptionEvent> event = message ? RealtimeTranscriptionEvent::read(*message)
                                                                        : std::nullopt;
        if (!event)
            continue;
        // Waits for the confirmation and passes over other event types, except an error, which
        // ends the run with the server's message or the given default.
        if (event->type == RealtimeTranscriptionEvent::sessionUpdated)
            ready = true;
        else if (event->type == RealtimeTranscriptionEvent::error)
            fail(event->errorMessage(QStringLiteral(L10N_MARK("GPT 实时转写会话初始化失败。"))));
    }
    stages.addSince(QStringLiteral("connect_and_update_session"), start);

    start = stages.mark();
    int chunks = 0;
    // One second at 24 kHz is 48000 bytes, hence five chunks; the last chunk may be shorter. With
    // no samples the loop sends nothing and the commit still follows.
    for (qsizetype at = 0; at < pcm24.size(); at += GPTLiveFile::chunkBytes) {
        GPTLiveAppendEvent append;
        // Each chunk is encoded on its own. Since 9600 divides by 3, a full chunk becomes 12800
        // characters without padding.
        append.audio = QString::fromLatin1(pcm24.mid(at, GPTLiveFile::chunkBytes).toBase64());
        co_await sendRealtimeEvent(&socket, append.encoded());
        ++chunks;
    }
    stages.addSince(QStringLiteral("upload_audio_chunks"), start, QStringLiteral("chunks=%1").arg(chunks));

    start = stages.mark();
    co_await sendRealtimeEvent(&socket, GPTSimpleRealtimeEvent {QStringLiteral("input_audio_buffer.commit")}.encoded());
    stages.addSince(QStringLiteral("commit_audio_buffer"), start);

    QString assembled;
    // Counts from after the commit, so upload time is not charged against the 120 s.
    const QDateTime resultDeadline = clock.now().addSecs(GPTLiveFile::resultDeadline.count());
    start = stages.mark();
    while (clock.now() < resultDeadline) {
        const std::optional<StreamingSocket::Message> message = co_await socket.receive(resultDeadline);
        const std::optional<RealtimeTranscriptionEvent> event = message ? RealtimeTranscriptionEvent::read(*message)
                                                                        : std::nullopt;
        if (!event)
            continue;
        // Deltas are appended in order of arrival; "Hel" and "lo" assemble to "Hello".
        if (event->type == RealtimeTranscriptionEvent::transcriptionDelta) {
            if (const std::optional<QString> delta = event->delta())
                assembled += *delta;
        } else if (event->type == RealtimeTranscriptionEvent::transcriptionCompleted) {
            // The assembled deltas stand in only when the event has no transcript at all. One that
            // is present but blank gives no text, and the loop goes on waiting.
            if (const std::optional<QString> text = trimmedTranscript(event->transcript().value_or(assembled))) {
                stages.addSince(QStringLiteral("wait_for_transcription_result"), start);
                co_return ProviderTranscriptionResult {*text, stages.list()};
            }
        } else if (event->isFailure()) {
            fail(event->errorMessage(QStringLiteral(L10N_MARK("GPT live 语音转写失败。"))));
        }
    }
    // Reached at the deadline: partial text is preferred to an error, and the stage detail marks
    // the result as such.
    if (const std::optional<QString> text = trimmedTranscript(assembled)) {
        stages.addSince(QStringLiteral("wait_for_transcription_result"), start, QStringLiteral("fallback=assembled_delta"));
        co_return ProviderTranscriptionResult {*text, stages.list()};
    }
    fail(QStringLiteral(L10N_MARK("GPT live 语音转写超时。")));
}

} // namespace SpeechTranscriptionService
