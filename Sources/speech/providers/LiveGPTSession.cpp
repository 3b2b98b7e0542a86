/*
 * Streams a growing recording to a realtime transcription socket as base64 audio events and joins
 * the finished segments into one transcript. upload() opens the socket, starts receiveResults()
 * and waits until handle() has seen the session confirmed; then it sends audio until the stop and
 * commits it. The coroutines signal each other through plain flags such as m_sessionReady and
 * m_failed, which upload() and finish() poll between short sleeps. finish() returns the segments
 * once the upload has ended and nothing is pending, or nullopt on failure, cancel or timeout.
 */
#include "speech/providers/LiveGPTSession.h"

#include "configuration/L10n.h"
#include "diagnostics/AppLogger.h"
#include "speech/capture/AudioPayload.h"
#include "speech/capture/GrowingWavReader.h"
#include "speech/live/LiveSessionLog.h"
#include "speech/live/RealtimeTranscriptionEvent.h"
#include "speech/SpeechTranscriptionError.h"
#include "speech/SpeechWireRecords.h"
#include "speech/live/StreamingSocket.h"

namespace {

constexpr auto provider = TranscriptionProvider::gptLiveTranscribe;

} // namespace

std::shared_ptr<LiveGPTSession> LiveGPTSession::create(QString audioPath, QString apiKey, TranscriptionSettings settings,
                                                       PartialHandler onPartial, SpeechServices services, AppLogger* logger)
{
    return std::shared_ptr<LiveGPTSession>(new LiveGPTSession(std::move(audioPath), std::move(apiKey), std::move(settings),
                                                              std::move(onPartial), services, logger));
}

LiveGPTSession::LiveGPTSession(QString audioPath, QString apiKey, TranscriptionSettings settings, PartialHandler onPartial,
                               SpeechServices services, AppLogger* logger)
    : LiveStreamingSession(std::move(audioPath), std::move(apiKey), std::move(settings), std::move(onPartial), services,
                               logger)
{
}

// Works once per session, and not after a cancel. The task is not awaited; the shared pointer
// given to run() keeps the session alive meanwhile.
void LiveGPTSession::startUpload()
{
    if (m_control.isCancelled() || m_uploadStarted)
        return;
    m_uploadStarted = true;
    m_startedAt = m_clock.now();
    run(self<LiveGPTSession>());
}

void LiveGPTSession::requestStop()
{
    if (const std::optional<QDateTime> stoppedAt = m_control.requestStop())
        m_logger->log([&] { return QStringLiteral("speechInput liveGPT stopRequestedAt=") + LiveSessionLog::epochSeconds(*stoppedAt); });
}

// The flag comes first, so that a read or send broken off by the close is not recorded as a
// failure.
void LiveGPTSession::cancel()
{
    m_control.cancel();
    closeSocketFromAnyThread();
}

QCoro::Task<> LiveGPTSession::run(std::shared_ptr<LiveGPTSession> keepAlive)
{
    try {
        co_await upload();
    } catch (...) {
        const std::exception_ptr error = std::current_exception();
        // After a cancel, an exception is the expected way out and leaves m_failed untouched.
        if (!m_control.isCancelled()) {
            m_failed = true;
            m_logger->log([&] {
                return QStringLiteral("speechInput liveStream error provider=gpt-live-transcribe message=")
                       + LiveSessionLog::description(error);
            });
        }
        closeSocket();
    }
    // Set on failure too. For a successful upload, finish() counts the settling time from this
    // moment.
    m_uploadCompletedAt = m_clock.now();
}

QCoro::Task<> LiveGPTSession::upload()
{
    SpeechTranscriptionService::requireSecureEndpoint(m_settings.baseURL, provider);
    m_socket = std::make_unique<StreamingSocket>(m_clock);
    m_socket->open(SpeechTranscriptionService::realtimeConnectionRequest(m_settings.baseURL, m_apiKey), handshakeTimeout);
    co_await SpeechTranscriptionService::sendRealtimeEvent(m_socket.get(),
                                                           GPTLiveUpdateEvent::forModel(m_settings.model).encoded());
    // Has to run during the wait below, because m_sessionReady is set only by handle(), which the
    // receive loop calls.
    receiveResults(self<LiveGPTSession>());

    const QDateTime readyBy = m_clock.now().addSecs(readinessDeadline.count());
    // Ends on readiness, failure, deadline or cancel. Each of these but the first leads to the
    // exception below, which run() does not log if the session was cancelled.
    while (!m_sessionReady && !m_failed && m_clock.now() < readyBy && !m_control.isCancelled())
        co_await m_clock.sleep(readinessPoll);
    if (!m_sessionReady)
        throw SpeechTranscriptionError::requestFailed(QStringLiteral(L10N_MARK("GPT 实时转写会话初始化失败。")), provider);

    // The recorder may not have written its header yet: wait for it briefly.
    // Named before the await: GCC 12 destroys a temporary in a co_await expression twice.
    LiveSessionControl* control = &m_control;
    std::function<bool()> cancelled = [control] { return control->isCancelled(); };
    const qint64 dataOffset =
        co_await GrowingWavReader::waitForDataOffset(m_audioPath, provider, &m_clock, m_logger, cancelled);

    GrowingWavReader reader;
    reader.open(m_audioPath, dataOffset);
    qint64 bytes = 0;
    while (!m_control.isCancelled()) {
        const QByteArray piece = reader.read(pieceBytes);
        if (!piece.isEmpty()) {
            GPTLiveAppendEvent append;
            // The audio is resampled before it is encoded, while `bytes` below counts the
            // recording's own bytes. Base64 is plain ASCII, so the Latin-1 conversion loses
            // nothing.
            append.audio = QString::fromLatin1(SpeechTranscriptionService::resamplePCM16MonoTo24k(piece).toBase64());
            co_await SpeechTranscriptionService::sendRealtimeEvent(m_socket.get(), append.encoded());
            bytes += piece.size();
            // Reads again without a pause while there is data, so a backlog built up during the
            // handshake is sent as fast as the socket takes it.
            continue;
        }
        // Only an empty read after the stop ends the upload, so everything the recorder
        // wrote before it stopped goes out before the commit.
        if (m_control.stopRequested())
            break;
        co_await m_control.waitForMoreAudio(idleWait);
    }
    reader.close();
    // No piece needs holding back here, since the end of the audio is an event of its own. A
    // cancelled session commits nothing.
    if (!m_control.isCancelled())
        co_await SpeechTranscriptionService::sendRealtimeEvent(
            m_socket.get(), GPTSimpleRealtimeEvent {QStringLiteral("input_audio_buffer.commit")}.encoded());
    m_logger->log([&] { return QStringLiteral("speechInput liveStream uploaded provider=gpt-live-transcribe bytes=%1").arg(bytes); });
}

// Has no exit for success: it reads until a cancel or an error, and finish() cancels once it has
// what it needs.
QCoro::Task<> LiveGPTSession::receiveResults(std::shared_ptr<LiveGPTSession> keepAlive)
{
    m_receiveRunning = true;
    StreamingSocket* socket = m_socket.get();
    try {
        while (!m_control.isCancelled()) {
            const std::optional<StreamingSocket::Message> message = co_await socket->receive();
            // An absent message, or one that does not read as an event, is skipped.
            if (const std::optional<RealtimeTranscriptionEvent> event = message ? RealtimeTranscriptionEvent::read(*message)
                                                                                : std::nullopt)
                handle(*event);
        }
    } catch (...) {
        const std::exception_ptr error = std::current_exception();
        if (!m_control.isCancelled()) {
            // Ends both the readiness wait in upload() and the loop in finish().
            m_failed = true;
            m_logger->log([&] {
                return QStringLiteral("speechInput liveStream receiveFailed provider=gpt-live-transcribe message=")
                       + LiveSessionLog::description(error);
            });
        }
    }
    m_receiveRunning = false;
}

// Keeps unfinished text per item and moves it to the completed segments when the item is done.
// Deltas "Hel" and "lo" make the pending text "Hello"; a completion without a transcript keeps
// that, and one with "Hello." replaces it.
void LiveGPTSession::handle(const RealtimeTranscriptionEvent& event)
{
    if (event.type == RealtimeTranscriptionEvent::sessionUpdated) {
        m_sessionReady = true;
    } else if (event.type == RealtimeTranscriptionEvent::transcriptionDelta) {
        const std::optional<QString> delta = event.delta();
        if (!delta)
            return;
        const QString item = event.itemID();
        // An item is listed at its first delta only, so the preview shows pending items in the
        // order they appeared.
        if (!m_pendingSegments.contains(item))
            m_pendingOrder.append(item);
        m_pendingSegments[item] += *delta;
        publishPreview();
    } else if (event.type == RealtimeTranscriptionEvent::transcriptionCompleted) {
        const QString item = event.itemID();
        // Read before the pending entry is removed, as it may be the only text there is.
        const QString text = event.transcript().value_or(m_pendingSegments.value(item));
        m_pendingSegments.remove(item);
        m_pendingOrder.removeAll(item);
        // When trimming leaves nothing, no segment is added, but the item no longer counts as
        // pending and so does not hold up finish().
        if (const std::optional<QString> trimmed = SpeechTranscriptionService::trimmedTranscript(text)) {
            m_completedSegments.append(*trimmed);
            publishPreview();
        }
    } else if (event.isFailure()) {
        // Caught in receiveResults(), which sets m_failed and ends the loop.
        throw SpeechTranscriptionError::requestFailed(event.errorMessage(QStringLiteral(L10N_MARK("GPT 实时转写失败。"))),
                                                      provider);
    }
}

// Rebuilds the whole preview each time, completed segments first: "Good morning." and the pending
// "how are" give "Good morning. how are". An empty preview is neither reported nor marked as
// recognized text.
void LiveGPTSession::publishPreview()
{
    QStringList parts = m_completedSegments;
    for (const QString& item : std::as_const(m_pendingOrder))
        if (const QString text = m_pendingSegments.value(item); !text.isEmpty())
            parts.append(text);
    const QString preview = parts.join(QLatin1Char(' '));
    if (preview.isEmpty())
        return;
    m_control.markRecognizedText();
    if (m_onPartial)
        m_onPartial(preview);
}

QCoro::Task<std::optional<ProviderTranscriptionResult>> LiveGPTSession::finish()
{
    const std::shared_ptr<LiveGPTSession> keepAlive = self<LiveGPTSession>();
    requestStop();
    const QDateTime deadline = m_clock.now().addSecs(finishDeadline.count());
    // A cancelled session stands in for a cancelled caller: nothing more can arrive.
    while (m_clock.now() < deadline && !m_failed && !m_control.isCancelled()) {
        const QDateTime now = m_clock.now();
        // Nothing pending does not prove that nothing more will come, so the result also waits for
        // a settling time after the upload. At least one completed segment is required; silence
        // therefore ends in the fallback.
        if (m_uploadCompletedAt && m_pendingSegments.isEmpty() && !m_completedSegments.isEmpty()
            && m_uploadCompletedAt->msecsTo(now) >= std::chrono::milliseconds(settleAfterUpload).count()) {
            TranscriptionStageMetric stage;
            stage.name = QStringLiteral("live_stream_audio_and_result");
            stage.durationMs = std::max<qint64>(0, m_startedAt.msecsTo(now));
            stage.detail = QStringLiteral("provider=gpt-live-transcribe");
            ProviderTranscriptionResult result {m_completedSegments.join(QLatin1Char(' ')), {stage}};
            // Stops the receive loop and closes the socket; the result already holds its own text.
            cancel();
            co_return result;
        }
        // With the upload over and the receiver stopped, no further segment can arrive.
        if (m_uploadCompletedAt && !m_receiveRunning)
            break;
        co_await m_clock.sleep(finishPoll);
    }
    // Segments completed so far are only counted in the log, not returned: a partial transcript is
    // not passed off as the result.
    m_logger->log([&] {
        return QStringLiteral("speechInput liveStream fallback provider=gpt-live-transcribe segments=%1").arg(m_completedSegments.size());
    });
    cancel();
    co_return std::nullopt;
}
