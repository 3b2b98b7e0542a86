/*
 * Uploads a recording over a socket while it is still being written, and turns the server's
 * answers into previews and one final transcript. startUpload() launches run(), which connects,
 * sends the initial request and waits for its answer; only then do the audio upload and the
 * receive loop go on side by side over the same socket. finish() requests the stop and sleeps on
 * m_completionEvents, to which both coroutines post after setting their flags. It gives nullopt
 * unless the upload has ended and a final transcript is there. Cancellation is a flag in m_control
 * that the loops test on each pass.
 */
#include "speech/providers/LiveDoubaoSession.h"

#include "diagnostics/AppLogger.h"
#include "speech/capture/AudioPayload.h"
#include "speech/providers/DoubaoRequestHelpers.h"
#include "speech/providers/DoubaoStreamFrame.h"
#include "speech/providers/DoubaoStreamTranscription.h"
#include "speech/capture/GrowingWavReader.h"
#include "speech/live/LiveSessionLog.h"
#include "speech/SpeechTranscriptionError.h"
#include "speech/SpeechWireRecords.h"
#include "speech/live/StreamingSocket.h"
#include "speech/live/WakeupSignal.h"

namespace {

// Thrown when a cancel is noticed between two steps of the connection. It unwinds to run(), where
// reportFailure() writes a trace line but no error line, because the session is already cancelled.
SpeechSystemError cancelledError()
{
    return SpeechSystemError(SpeechSystemError::Domain::network, QStringLiteral("The live session was cancelled."),
                             StreamingSocket::cancelledErrorCode);
}

// Wall-clock times can step backwards, so a negative span is given as 0: from 10.500 s to 10.200 s
// yields 0, not -300.
qint64 millisecondsBetween(const QDateTime& from, const QDateTime& to)
{
    return std::max<qint64>(0, from.msecsTo(to));
}

} // namespace

// The constructor is private, which std::make_shared could not reach, hence the plain new. The
// session has to be owned by a shared_ptr, since its coroutines hold one to keep it alive.
std::shared_ptr<LiveDoubaoSession> LiveDoubaoSession::create(QString audioPath, QString apiKey, TranscriptionSettings settings,
                                                             std::optional<SpeechTranscriptionContext> context,
                                                             bool contextReady, PartialHandler onPartial,
                                                             SpeechServices services, AppLogger* logger)
{
    return std::shared_ptr<LiveDoubaoSession>(new LiveDoubaoSession(std::move(audioPath), std::move(apiKey),
                                                                    std::move(settings), std::move(context), contextReady,
                                                                    std::move(onPartial), services, logger));
}

// The base gets a copy of `settings`, as m_provider still reads it afterwards. m_provider must
// stay declared before m_diagnostics, whose provider name is made from it; m_clock and m_logger
// belong to the base and are ready by then.
LiveDoubaoSession::LiveDoubaoSession(QString audioPath, QString apiKey, TranscriptionSettings settings,
                                     std::optional<SpeechTranscriptionContext> context, bool contextReady,
                                     PartialHandler onPartial, SpeechServices services, AppLogger* logger)
    : LiveStreamingSession(std::move(audioPath), std::move(apiKey), settings, std::move(onPartial), services, logger,
                               std::move(context), contextReady)
    , m_provider(settings.provider)
    , m_diagnostics(toString(m_provider), m_clock, m_logger)
    , m_completionEvents(WakeupSignal::makeShared())
{
}

// Left to itself, m_diagnostics would be destroyed before the base class and the socket it holds,
// and a late report would reach a dead object.
LiveDoubaoSession::~LiveDoubaoSession()
{
    // The socket reports to the diagnostics; it goes first.
    m_socket.reset();
}

QString LiveDoubaoSession::providerName() const
{
    return toString(m_provider);
}

// Takes a callable that builds the line, not the line itself. The callers' lambdas capture locals
// by reference, so they must not be kept beyond the call.
template <typename Message>
void LiveDoubaoSession::log(Message&& message)
{
    m_logger->log(std::forward<Message>(message));
}

// A second call, or one after a cancel, does nothing. The start time is set before run(), because
// a QCoro task runs at once up to its first suspension. The returned task is dropped; the shared
// pointer passed in keeps the session alive until the coroutine ends.
void LiveDoubaoSession::startUpload()
{
    if (m_control.isCancelled() || m_uploadStarted)
        return;
    m_uploadStarted = true;
    m_startedAt = m_clock.now();
    run(self<LiveDoubaoSession>());
}

// finish() calls this too, so it may run more than once; when the control returns no time, nothing
// is marked or logged.
void LiveDoubaoSession::requestStop()
{
    const std::optional<QDateTime> stoppedAt = m_control.requestStop();
    if (!stoppedAt)
        return;
    // Marked before the line is logged, so that the line already carries the time since the stop.
    m_diagnostics.markStopped();
    m_diagnostics.logState(QStringLiteral("stop_requested"));
    log([&] {
        return QStringLiteral("speechInput liveStream stopRequested provider=%1 at=%2 trace=%3")
            .arg(providerName(), LiveSessionLog::epochSeconds(*stoppedAt), m_diagnostics.traceID());
    });
}

// The flag is set before anything is woken or closed: a loop that wakes, or a socket call that
// fails because of the close, then finds the session cancelled and does not log an error. finish()
// also ends through here, with or without a result.
void LiveDoubaoSession::cancel()
{
    m_control.cancel();
    m_completionEvents->finish();
    m_diagnostics.logState(QStringLiteral("cancel_requested"));
    closeSocketFromAnyThread();
}

// A step that throws skips its endPhase(), so the phase is still active when logState() reads it.
// For a receive failure the phase named is the one the upload is in at that moment.
void LiveDoubaoSession::reportFailure(const QString& traceEvent, const QString& logEvent, const std::exception_ptr& error)
{
    // The trace names the phase that was running; a cancelled session writes nothing else.
    const LiveSessionLog::Identity identity = LiveSessionLog::identify(error);
    m_diagnostics.logState(traceEvent, QStringLiteral("errorDomain=%1 errorCode=%2").arg(identity.domain).arg(identity.code));
    if (!m_control.isCancelled())
        log([&] {
            return QStringLiteral("speechInput liveStream %1 provider=%2 message=%3")
                .arg(logEvent, providerName(), LiveSessionLog::description(error));
        });
}

// Owns the whole upload and lets no exception out, as nobody awaits the task. `keepAlive` is not
// read: being a parameter, it lives in the coroutine frame and holds the session until the end.
QCoro::Task<> LiveDoubaoSession::run(std::shared_ptr<LiveDoubaoSession> keepAlive)
{
    try {
        co_await connectAndStream();
    } catch (...) {
        reportFailure(QStringLiteral("upload_failed"), QStringLiteral("error"), std::current_exception());
        // Closed after the report, so that the trace line shows the connection state as it was at
        // the failure.
        closeSocket();
    }
    // On success the socket stays open for the final result; `cancel()` closes it.
    m_uploadCompleted = true;
    // Reached after a failure as well: m_uploadCompleted says that the upload has ended, not that
    // it succeeded.
    m_diagnostics.log(QStringLiteral("upload_completed"));
    // Posted after the flag is set, because finish() tests it on waking. If the upload failed
    // before the receive loop began, finish() falls back at once instead of sitting out its 12
    // seconds.
    m_completionEvents->post();
}

// Runs the steps strictly in order, each within a named phase. Any exception goes to run(), which
// reports it and closes the socket.
QCoro::Task<> LiveDoubaoSession::connectAndStream()
{
    using namespace SpeechTranscriptionService;
    m_diagnostics.log(QStringLiteral("upload_started"));
    const QString requestID = makeDoubaoRequestID();
    // Checked before a socket exists and before the key goes into the handshake.
    requireSecureEndpoint(m_settings.baseURL, m_provider);
    m_socket = std::make_unique<StreamingSocket>(m_clock);
    // Attached before open(), so that the reports about opening the connection are not missed.
    m_diagnostics.attach(*m_socket);
    m_diagnostics.beginConnection();
    // Connect before waiting for the recording's header, so the handshake overlaps the
    // recorder's start.
    m_socket->open(doubaoStreamHandshake(m_settings.baseURL, m_apiKey, requestID, m_settings), requestTimeout);
    log([&] {
        return QStringLiteral("speechInput liveStream connectionStarted provider=%1 language=%2 requestID=%3 at=%4")
            .arg(providerName(),
                 m_provider == TranscriptionProvider::doubaoOneShot ? QStringLiteral("auto") : QStringLiteral("default"),
                 requestID, LiveSessionLog::epochSeconds(m_clock.now()));
    });

    quint64 phase = m_diagnostics.beginPhase(QStringLiteral("wav_wait"));
    // Named before the await: GCC 12 destroys a temporary in a co_await expression twice.
    LiveSessionControl* control = &m_control;
    std::function<bool()> cancelled = [control] { return control->isCancelled(); };
    const qint64 dataOffset =
        co_await GrowingWavReader::waitForDataOffset(m_audioPath, m_provider, &m_clock, m_logger, cancelled);
    m_diagnostics.endPhase(QStringLiteral("wav_wait"), phase);
    // The wait also takes the cancel check, so its offset is not used until the flag has been
    // tested again. Leaving here means that the initial request is not sent.
    if (m_control.isCancelled())
        throw cancelledError();

    // The context is taken now, once: one that arrives later is not sent on this connection.
    phase = m_diagnostics.beginPhase(QStringLiteral("context_snapshot"));
    // A context counts only if the snapshot is ready; one that is present but not ready is treated
    // as absent.
    const LiveSessionControl::ContextSnapshot snapshot = m_control.contextSnapshot();
    const std::optional<SpeechTranscriptionContext> context = snapshot.ready ? snapshot.context : std::nullopt;
    m_diagnostics.endPhase(QStringLiteral("context_snapshot"), phase,
                           QStringLiteral("ready=%1 present=%2").arg(LiveSessionLog::flag(snapshot.ready), LiveSessionLog::flag(context.has_value())));
    // waitMs is a fixed 0 because the snapshot is taken as it stands, without waiting for a
    // context.
    log([&] {
        return QStringLiteral("speechInput liveStream contextSnapshot provider=%1 ready=%2 present=%3 terms=%4 waitMs=0")
            .arg(providerName(), LiveSessionLog::flag(snapshot.ready), LiveSessionLog::flag(context.has_value()))
            .arg(context ? context->dictionaryKeywords.size() : 0);
    });

    phase = m_diagnostics.beginPhase(QStringLiteral("initial_prepare"));
    const DoubaoStreamInitialRequest initial =
        DoubaoStreamInitialRequest::make(requestID, m_provider, m_settings.model, makeDoubaoCorpus(context));
    m_diagnostics.endPhase(QStringLiteral("initial_prepare"), phase);

    // Taken before the encoding, so the sendMs logged below covers encoding and sending together.
    const double encodeStart = m_clock.uptime();
    phase = m_diagnostics.beginPhase(QStringLiteral("initial_encode"));
    const QByteArray frame = makeDoubaoFullClientRequest(initial, m_provider);
    m_diagnostics.endPhase(QStringLiteral("initial_encode"), phase, QStringLiteral("frameBytes=%1").arg(frame.size()));

    phase = m_diagnostics.beginPhase(QStringLiteral("initial_send"));
    co_await m_socket->sendBinary(frame);
    m_diagnostics.endPhase(QStringLiteral("initial_send"), phase);
    log([&] {
        return QStringLiteral("speechInput liveStream initialRequestSent provider=%1 sendMs=%2 at=%3")
            .arg(providerName())
            .arg(elapsedMs(m_clock, encodeStart))
            .arg(LiveSessionLog::epochSeconds(m_clock.now()));
    });

    const double waitStart = m_clock.uptime();
    phase = m_diagnostics.beginPhase(QStringLiteral("initial_response_wait"));
    // The first answer has 20 seconds, and no frame by then is raised as a timeout. In
    // receiveResults(), by contrast, an absent frame just leads to the next read.
    const std::optional<DoubaoStreamServerFrame> response =
        co_await receiveDoubaoFrame(m_socket.get(), m_provider, m_clock.now().addSecs(requestTimeout.count()));
    if (!response)
        throw StreamingSocket::timedOutError();
    m_diagnostics.endPhase(QStringLiteral("initial_response_wait"), phase,
                           QStringLiteral("hasError=%1").arg(LiveSessionLog::flag(response->errorMessage.has_value())));
    // Only an error of the first answer counts; any text in it is dropped.
    if (response->errorMessage)
        throw SpeechTranscriptionError::requestFailed(*response->errorMessage, m_provider);
    log([&] {
        return QStringLiteral("speechInput liveStream initialResponseReceived provider=%1 waitMs=%2 at=%3")
            .arg(providerName())
            .arg(elapsedMs(m_clock, waitStart))
            .arg(LiveSessionLog::epochSeconds(m_clock.now()));
    });

    // Started without co_await, so that it reads while stream() sends. It must not start earlier,
    // or two readers would compete for the first answer. It sets m_receiveRunning before it first
    // suspends, so finish() cannot take a receiver that has not begun for one that has ended.
    receiveResults(self<LiveDoubaoSession>());
    co_await stream(dataOffset);
}

// Sends each piece only once the next has been read. With pieces A, B and C, reading B sends A as
// sequence 2, reading C sends B as 3, and the empty read after the stop sends C as -4. A cancel
// leaves the loop without a final frame.
QCoro::Task<> LiveDoubaoSession::stream(qint64 dataOffset)
{
    using namespace SpeechTranscriptionService;
    GrowingWavReader reader;
    reader.open(m_audioPath, dataOffset);
    // One piece is always held back, so that the last one can travel in the final frame.
    std::optional<QByteArray> pending;
    qint64 total = 0;
    qint32 sequence = 2;
    while (!m_control.isCancelled()) {
        const quint64 readStart = m_diagnostics.uptimeNs();
        // Set without a line because an idle recording is polled again and again; only a read that
        // brought data is logged, by hand, below. endPhase() would log the empty reads too.
        m_diagnostics.setActivePhaseQuietly(QStringLiteral("audio_read"), readStart);
        const QByteArray piece = reader.read(pieceBytes);
        const quint64 readEnd = m_diagnostics.uptimeNs();
        m_diagnostics.clearActivePhaseQuietly(QStringLiteral("audio_read"));
        if (!piece.isEmpty()) {
            // The times are unsigned, so an end before the start would wrap to a huge value
            // without the guard. The division drops the fraction: 249.9 ms becomes 249 and is not
            // marked slow, while 250 is.
            const qint64 ms = readEnd < readStart ? 0 : qint64((readEnd - readStart) / 1'000'000);
            m_diagnostics.log(QStringLiteral("end"), QStringLiteral("phase=audio_read durationMs=%1 slow=%2 bytes=%3")
                                                         .arg(ms)
                                                         .arg(LiveSessionLog::flag(ms >= 250))
                                                         .arg(piece.size()));
        }

        if (piece.isEmpty()) {
            // Only an empty read after the stop ends the stream: everything the recorder
            // wrote before it stopped goes out first.
            if (m_control.stopRequested())
                break;
            m_diagnostics.beginPhase(QStringLiteral("audio_wait"), {}, false);
            co_await m_control.waitForMoreAudio(idleWait);
            m_diagnostics.clearActivePhaseQuietly(QStringLiteral("audio_wait"));
            continue;
        }
        // Empty on the first piece, which is therefore only held and not sent.
        if (pending) {
            quint64 phase = m_diagnostics.beginPhase(QStringLiteral("audio_encode"),
                                                     QStringLiteral("sequence=%1 audioBytes=%2").arg(sequence).arg(pending->size()));
            const QByteArray frame = makeDoubaoAudioRequest(sequence, *pending, m_provider);
            m_diagnostics.endPhase(QStringLiteral("audio_encode"), phase,
                                   QStringLiteral("sequence=%1 frameBytes=%2").arg(sequence).arg(frame.size()));
            phase = m_diagnostics.beginPhase(QStringLiteral("audio_send"),
                                             QStringLiteral("sequence=%1 audioBytes=%2").arg(sequence).arg(pending->size()));
            co_await m_socket->sendBinary(frame);
            m_diagnostics.endPhase(QStringLiteral("audio_send"), phase, QStringLiteral("sequence=%1").arg(sequence));
            // Raised only after the send, so on leaving the loop `sequence` is the next unused
            // number, which the final frame takes with its sign reversed.
            ++sequence;
        }
        pending = piece;
        // Counted when read, so the piece still held back is included.
        total += piece.size();
    }
    reader.close();

    const auto logUploaded = [&] {
        log([&] { return QStringLiteral("speechInput liveStream uploaded provider=%1 bytes=%2").arg(providerName()).arg(total); });
    };
    // Returns normally instead of throwing, so run() still marks the upload as ended; finish()
    // falls back because of the cancelled flag.
    if (m_control.isCancelled()) {
        logUploaded();
        co_return;
    }
    // Empty when no audio was read. The final frame is sent even then, as sequence -2, since it is
    // what the server answers with the final transcript.
    const QByteArray payload = pending.value_or(QByteArray());
    const qint32 finalSequence = -sequence;
    quint64 phase = m_diagnostics.beginPhase(QStringLiteral("final_audio_encode"),
                                             QStringLiteral("sequence=%1 audioBytes=%2").arg(finalSequence).arg(payload.size()));
    const QByteArray frame = makeDoubaoAudioRequest(finalSequence, payload, m_provider);
    m_diagnostics.endPhase(QStringLiteral("final_audio_encode"), phase, QStringLiteral("frameBytes=%1").arg(frame.size()));
    phase = m_diagnostics.beginPhase(QStringLiteral("final_audio_send"), QStringLiteral("sequence=%1").arg(finalSequence));
    co_await m_socket->sendBinary(frame);
    // Taken once the send has returned. It ends one timing stage in finish() and starts the next.
    m_finalAudioFrameSentAt = m_clock.now();
    m_diagnostics.endPhase(QStringLiteral("final_audio_send"), phase);
    log([&] {
        return QStringLiteral("speechInput liveStream finalAudioFrameSent provider=%1 at=%2 trace=%3")
            .arg(providerName(), LiveSessionLog::epochSeconds(m_clock.now()), m_diagnostics.traceID());
    });
    logUploaded();
}

// Reads until a terminal frame after the stop, an error or a cancel. Errors stay in here: finish()
// learns of them only by finding m_receiveRunning false and no final transcript.
QCoro::Task<> LiveDoubaoSession::receiveResults(std::shared_ptr<LiveDoubaoSession> keepAlive)
{
    m_receiveRunning = true;
    StreamingSocket* socket = m_socket.get();
    try {
        while (!m_control.isCancelled()) {
            const std::optional<DoubaoStreamServerFrame> frame =
                co_await SpeechTranscriptionService::receiveDoubaoFrame(socket, m_provider);
            if (!frame)
                continue;
            m_diagnostics.log(QStringLiteral("server_frame"),
                              QStringLiteral("terminal=%1 textLength=%2 hasError=%3")
                                  .arg(LiveSessionLog::flag(frame->isTerminal))
                                  .arg(frame->transcript ? frame->transcript->size() : 0)
                                  .arg(LiveSessionLog::flag(frame->errorMessage.has_value())));
            // Thrown so that an error sent by the server takes the same path as a failed socket
            // read.
            if (frame->errorMessage)
                throw SpeechTranscriptionError::requestFailed(*frame->errorMessage, m_provider);
            const QString text = frame->transcript.value_or(QString());
            if (!text.isEmpty()) {
                m_control.markRecognizedText();
                // Each text replaces the preview as a whole. An unset preview is unequal to any
                // text, so the first one is always passed on, while a repeated one is not.
                if (text != m_lastPreview) {
                    m_lastPreview = text;
                    if (m_onPartial)
                        m_onPartial(text);
                }
            }
            // A last packet before the stop ends nothing: the user is still speaking.
            if (frame->isTerminal && m_control.stopRequested()) {
                // A terminal frame without text falls back on the last preview: after the preview
                // "hello" the final transcript is "hello". With no preview it is an empty string,
                // which is still set, and finish() accepts it because it tests for presence, not
                // for length.
                const QString source = !text.isEmpty() ? QStringLiteral("server")
                                       : m_lastPreview ? QStringLiteral("lastPreview")
                                                       : QStringLiteral("empty");
                m_finalTranscript = !text.isEmpty() ? text : m_lastPreview.value_or(QString());
                m_finalTranscriptReceivedAt = m_clock.now();
                log([&] {
                    return QStringLiteral("speechInput liveStream finalTranscriptReceived provider=%1 at=%2 length=%3 source=%4 trace=%5")
                        .arg(providerName(), LiveSessionLog::epochSeconds(*m_finalTranscriptReceivedAt))
                        .arg(m_finalTranscript->size())
                        .arg(source, m_diagnostics.traceID());
                });
                break;
            }
        }
    } catch (...) {
        reportFailure(QStringLiteral("receive_failed"), QStringLiteral("receiveFailed"), std::current_exception());
    }
    m_receiveRunning = false;
    // Posted on each way out, with the flag already cleared, so that finish() need not wait for
    // the deadline once the receiver is gone.
    m_completionEvents->post();
}

// Waits until the upload has ended and the receiver has either delivered or stopped, for 12
// seconds at most. The caller gets a result or nullopt; failures of the two coroutines are not
// thrown from here.
QCoro::Task<std::optional<ProviderTranscriptionResult>> LiveDoubaoSession::finish()
{
    const std::shared_ptr<LiveDoubaoSession> keepAlive = self<LiveDoubaoSession>();
    requestStop();
    const QDateTime deadline = m_clock.now().addSecs(finishDeadline.count());
    // Wakes the loop at the deadline even if neither coroutine ever posts.
    WakeupSignal::postAt(m_completionEvents, m_clock, deadline);
    // Makes the loop test its conditions once straight away, as both may have been met before
    // finish() was called.
    m_completionEvents->post();
    while (co_await m_completionEvents->next()) {
        if (m_control.isCancelled() || m_clock.now() >= deadline)
            break;
        if (m_uploadCompleted && (m_finalTranscript || !m_receiveRunning))
            break;
    }

    // The loop has several exits, so the outcome is judged afresh: a transcript that is complete
    // when the deadline strikes still counts.
    if (m_control.isCancelled() || !m_uploadCompleted || !m_finalTranscript) {
        log([&] {
            return QStringLiteral("speechInput liveStream fallback provider=%1 previewLength=%2")
                .arg(providerName())
                .arg(m_lastPreview ? m_lastPreview->size() : 0);
        });
        // Also stops an upload or receive loop that is still running after the deadline.
        cancel();
        co_return std::nullopt;
    }

    const QDateTime now = m_clock.now();
    QList<TranscriptionStageMetric> stages;
    const auto addStage = [&](const char* name, qint64 durationMs, const char* detail) {
        TranscriptionStageMetric stage;
        stage.name = QString::fromLatin1(name);
        stage.durationMs = durationMs;
        stage.detail = QString::fromLatin1(detail);
        stages.append(stage);
    };
    addStage("live_stream_audio_and_result", millisecondsBetween(m_startedAt, now), "");
    stages.last().detail = QStringLiteral("provider=") + providerName();
    const std::optional<QDateTime> stoppedAt = m_control.stopTime();
    // Both times are needed for a span. With the stop at 10.000 s, the final frame at 10.180 s and
    // the transcript at 10.900 s, the stages last 180 ms and 720 ms.
    if (stoppedAt && m_finalAudioFrameSentAt) {
        addStage("live_stop_to_final_audio", millisecondsBetween(*stoppedAt, *m_finalAudioFrameSentAt),
                 "start=stop_requested end=final_audio_sent");
        if (m_finalTranscriptReceivedAt)
            addStage("live_final_audio_to_result", millisecondsBetween(*m_finalAudioFrameSentAt, *m_finalTranscriptReceivedAt),
                     "start=final_audio_sent end=final_asr_received");
    }
    ProviderTranscriptionResult result {*m_finalTranscript, stages};
    // Closes the socket that run() left open for the answer; the result has been copied by then.
    cancel();
    co_return result;
}
