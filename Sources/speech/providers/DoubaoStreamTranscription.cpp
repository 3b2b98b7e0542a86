/*
 * Sends a finished recording over one WebSocket and reduces the server's frames to a single
 * transcript. The steps run strictly in order: load the audio, open the socket, send the initial
 * request and await its answer, upload numbered pieces, then read frames until a final one or the
 * deadline. Replies sent during the upload are read only after the last piece has gone out. Step
 * timings gather in one stage list, which travels with the result.
 */
#include "speech/providers/DoubaoStreamTranscription.h"

#include "configuration/L10n.h"
#include "diagnostics/AppLogger.h"
#include "speech/capture/AudioPayload.h"
#include "speech/providers/DoubaoRequestHelpers.h"
#include "speech/providers/DoubaoStreamFrame.h"
#include "speech/live/LiveSessionLog.h"
#include "speech/capture/RecordingFile.h"
#include "speech/SpeechTranscriptionError.h"
#include "speech/SpeechWireRecords.h"
#include "speech/live/StreamingSocket.h"
#include "speech/TranscriptionStages.h"


namespace SpeechTranscriptionService {

namespace {

// Logs the transcript's length and not its text; an error message is written in full, or "nil"
// when there is none.
void logFrame(const char* kind, const DoubaoStreamServerFrame& frame)
{
    ORVANE_LOG(QStringLiteral("speechInput doubaoStream %1 isFinal=%2 transcriptLength=%3 error=%4")
                   .arg(QLatin1String(kind), LiveSessionLog::flag(frame.isFinal))
                   .arg(frame.transcript ? frame.transcript->size() : 0)
                   .arg(frame.errorMessage.value_or(QStringLiteral("nil"))));
}

} // namespace

QNetworkRequest doubaoStreamHandshake(const QUrl& url, const QString& apiKey, const QString& requestID,
                                      const TranscriptionSettings& settings)
{
    return makeDoubaoRequest(url, settings, apiKey, requestID, "1");
}

// The parameters are taken by value because a coroutine keeps its own copies across suspensions,
// while a reference could outlive the caller's argument.
QCoro::Task<ProviderTranscriptionResult> transcribeDoubaoStream(QString audioPath, QString apiKey,
                                                                std::optional<SpeechTranscriptionContext> context,
                                                                TranscriptionSettings settings, SpeechServices services)
{
    const TranscriptionProvider provider = settings.provider;
    // Stands ahead of the file read and of the handshake, which is where the API key is first
    // used.
    requireSecureEndpoint(settings.baseURL, provider);
    Clock& clock = services.runClock();
    TranscriptionStages stages(clock);

    double start = stages.mark();
    const QByteArray recording = readRecordingFile(audioPath);
    stages.addSince(QStringLiteral("read_audio_file"), start, QStringLiteral("bytes=%1").arg(recording.size()));
    if (context)
        stages.add(QStringLiteral("transcription_context_prepared"), 0,
                   QStringLiteral("providerPending=") + toString(provider) + QLatin1Char(' ') + context->debugSummary);

    start = stages.mark();
    const QByteArray samples = pcmPayload(recording);
    stages.addSince(QStringLiteral("prepare_stream_audio"), start, QStringLiteral("pcm16Bytes=%1").arg(samples.size()));

    const QString requestID = makeDoubaoRequestID();
    StreamingSocket socket(clock);
    // Declared after the socket and so destroyed before it, which lets the guard still reach a
    // live socket on a return or a throw.
    StreamingSocket::CloseOnExit closeOnExit {socket};
    socket.closeOn(services.cancellation);
    socket.open(doubaoStreamHandshake(settings.baseURL, apiKey, requestID, settings), DoubaoStream::requestTimeout);

    const DoubaoStreamInitialRequest initial =
        DoubaoStreamInitialRequest::make(requestID, provider, settings.model, makeDoubaoCorpus(context));
    start = stages.mark();
    co_await socket.sendBinary(makeDoubaoFullClientRequest(initial, provider));
    const std::optional<DoubaoStreamServerFrame> first =
        co_await receiveDoubaoFrame(&socket, provider, clock.now().addSecs(DoubaoStream::requestTimeout.count()));
    if (!first)
        throw StreamingSocket::timedOutError();
    stages.addSince(QStringLiteral("stream_init_request"), start);
    logFrame("init", *first);
    // An error in the first answer ends the run before any audio is sent.
    if (first->errorMessage)
        throw SpeechTranscriptionError::requestFailed(*first->errorMessage, provider);

    start = stages.mark();
    // Rounds up so that a partial piece counts: 16000 bytes give (16000 + 6399) / 6400 = 3 pieces
    // of 6400, 6400 and 3200 bytes.
    const qsizetype pieces = (samples.size() + DoubaoStream::pieceBytes - 1) / DoubaoStream::pieceBytes;
    // Without samples the server still needs a last packet, so an empty one goes out as -2, the
    // number a single piece would carry.
    if (pieces == 0) {
        co_await socket.sendBinary(makeDoubaoAudioRequest(-2, {}, provider));
    } else {
        for (qsizetype index = 0; index < pieces; ++index) {
            // Sequence 1 belongs to the initial request, so audio starts at 2; three pieces go out
            // as 2, 3 and -4.
            const qint32 sequence = qint32(index + 2);
            const bool last = index + 1 == pieces;
            const QByteArray piece = samples.mid(index * DoubaoStream::pieceBytes, DoubaoStream::pieceBytes);
            co_await socket.sendBinary(makeDoubaoAudioRequest(last ? -sequence : sequence, piece, provider));
            // The pause follows the last piece too. One minute of audio is 300 pieces, so pacing
            // alone adds 7.5 s.
            if (provider == TranscriptionProvider::doubaoStream)
                co_await clock.sleep(DoubaoStream::streamPacing);
        }
    }
    stages.addSince(QStringLiteral("stream_upload_audio"), start, QStringLiteral("chunks=%1").arg(pieces));

    // Set after the upload, so a long recording does not eat into the wait; arriving frames do not
    // extend it.
    const QDateTime deadline = clock.now().addSecs(DoubaoStream::resultDeadline.count());
    start = stages.mark();
    std::optional<QString> best;
    while (true) {
        const std::optional<DoubaoStreamServerFrame> frame = co_await receiveDoubaoFrame(&socket, provider, deadline);
        if (frame) {
            logFrame("frame", *frame);
            if (frame->errorMessage)
                throw SpeechTranscriptionError::requestFailed(*frame->errorMessage, provider);
            // The longest text wins; a newer one of the same length replaces the older.
            if (frame->transcript && (!best || frame->transcript->size() >= best->size()))
                best = frame->transcript;
            // A final frame ends the wait only once some text is known. The text returned may come
            // from an earlier frame: a 12-character partial beats a 9-character final.
            if (frame->isFinal && best) {
                stages.addSince(QStringLiteral("wait_for_stream_result"), start);
                co_return ProviderTranscriptionResult {*best, stages.list()};
            }
        }
        // Tested after the frame is handled, so text that arrives right at the deadline still
        // counts.
        if (clock.now() >= deadline)
            break;
    }
    if (best) {
        stages.addSince(QStringLiteral("wait_for_stream_result"), start, QStringLiteral("fallback=latest_partial"));
        co_return ProviderTranscriptionResult {*best, stages.list()};
    }
    throw SpeechTranscriptionError::requestFailed(QStringLiteral(L10N_MARK("豆包流式语音识别超时。")), provider);
}

} // namespace SpeechTranscriptionService
