/*
 * Ends a recording and turns its file into a transcript with a metric.
 * finishRecordingForTranscription() switches the interface to transcribing at once, while the
 * recorder runs on through the post-roll and is closed by completeRecordingForTranscription().
 * finishTranscription() waits for that, analyzes the signal, takes the text from a live session or
 * else from the configured provider, and checks it before returning. It compares the session
 * generation after its waits, because a newer session then owns the flags, the file and the status
 * text. Archive copies, archive updates and the signal analysis run on the global thread pool.
 */
#include "speech/capture/SpeechInputController.h"

#include "configuration/ConfigurationText.h"
#include "configuration/L10n.h"
#include "diagnostics/AppLogger.h"
#include "speech/live/LiveSessionLog.h"
#include "speech/capture/SpeechGates.h"
#include "speech/capture/SpeechInputError.h"
#include "speech/capture/SpeechInputSupport.h"
#include "speech/SpeechTranscriptionError.h"
#include "speech/VoiceNetworkSlowWarning.h"

#include <QPromise>
#include <QThreadPool>

#include <QCoro/QCoroFuture>

#include <cmath>

using namespace SpeechInputSupport;

namespace {

// Formats the stages for one log line: two stages may give "upload:120{warm},decode:340". A
// missing or empty detail leaves out the braces, and an empty list gives "none".
QString stagesText(const QList<TranscriptionStageMetric>& stages)
{
    if (stages.isEmpty())
        return QStringLiteral("none");
    QStringList parts;
    for (const auto& stage : stages) {
        QString part = stage.name + QLatin1Char(':') + QString::number(stage.durationMs);
        if (stage.detail && !stage.detail->isEmpty())
            part += QLatin1Char('{') + *stage.detail + QLatin1Char('}');
        parts.append(part);
    }
    return parts.join(QLatin1Char(','));
}

} // namespace

void SpeechInputController::finishRecordingForTranscription()
{
    // A second call does nothing. finishTranscription() can therefore call this unconditionally,
    // and an end already noted by an earlier call keeps its time.
    if (m_recordingEnd || !m_audioRecorder || m_recordingURL.isEmpty())
        return;
    // Two clocks for two uses: the wall time goes into latencies and identifies this stop, while
    // the uptime measures the post-roll wait and is not affected by changes to the system time.
    const QDateTime endAt = clock().now();
    const double endUptime = clock().uptime();
    const qint64 audioMs = recorderMilliseconds(m_audioRecorder->currentTime());
    // The duration is provisional. completeRecordingForTranscription() replaces it with the length
    // that includes the post-roll.
    m_recordingEnd = RecordingEnd{endAt, audioMs};
    cancelTask(m_maximumRecordingTask);
    cancelTask(m_recordingHealthTask);
    cancelTask(m_recordingDataReadyTask);
    // From here the interface no longer shows a recording although the recorder is still running,
    // so m_audioRecorder and not the flag tells whether it is open.
    setRecording(false);
    setTranscribing(true);
    setStatusText(QStringLiteral(L10N_MARK("正在转写语音...")));
    if (onRecordingStopped)
        onRecordingStopped();
    ORVANE_LOG(QStringLiteral("speechInput recording stop requested audioMs=%1 postRollMs=%2 waitStartedAt=%3 file=%4")
                   .arg(audioMs)
                   .arg(postRollMs)
                   .arg(LiveSessionLog::epochSeconds(endAt), fileName(m_recordingURL)));
    // An earlier post-roll still held is replaced without cancelling; its checks fail.
    auto done = std::make_shared<QPromise<void>>();
    done->start();
    PostRoll postRoll{std::make_shared<TaskToken>(), done->future()};
    // Stored before the coroutine starts, because completion clears this member. In the other
    // order a post-roll that ended at once would be put back as pending.
    m_recordingPostRollTask = postRoll;
    runPostRoll(endAt, endUptime, m_recordingURL, postRoll.token, done);
}

QCoro::Task<> SpeechInputController::runPostRoll(QDateTime endedAt, double endUptime, QString url, Token token,
                                                 std::shared_ptr<QPromise<void>> done)
{
    QPointer<SpeechInputController> self(this);
    // Counted from the stop: what ran on this thread since then is part of it.
    const auto taken = std::chrono::milliseconds(std::llround((clock().uptime() - endUptime) * 1000.0));
    // If 35 ms have already passed since the stop, 85 ms remain. If 150 ms have passed, the
    // difference is negative and the wait becomes zero.
    co_await clock().sleep(std::max(std::chrono::milliseconds(0), std::chrono::milliseconds(postRollMs) - taken));
    // The end time and the path together identify the recording, so a post-roll that outlived its
    // recording cannot close the next one.
    if (!token->cancelled && self && m_recordingEnd && m_recordingEnd->endedAt == endedAt && m_recordingURL == url)
        completeRecordingForTranscription(endedAt, url);
    // Finished even when the checks above fail, so that finishTranscription() resumes in each
    // case. It then judges by the generation whether its run is still valid.
    done->finish();
}

void SpeechInputController::completeRecordingForTranscription(const QDateTime& requestedEndAt, const QString& url)
{
    if (m_recordingURL.isEmpty() || m_recordingURL != url || !m_audioRecorder) {
        m_recordingPostRollTask.reset();
        return;
    }
    // Read before the recorder is stopped and released, so it covers the post-roll: 2000 ms noted
    // at the stop become about 2120 ms.
    const qint64 audioMs = recorderMilliseconds(m_audioRecorder->currentTime());
    // The recorder stops before the live sessions are asked to, so no more audio is recorded after
    // their stop request.
    m_audioRecorder->stop();
    if (m_liveDoubaoSession)
        m_liveDoubaoSession->requestStop();
    if (m_liveGPTSession)
        m_liveGPTSession->requestStop();
    m_audioRecorder.reset();
    // Only the duration is updated. endedAt stays at the moment of the request, so the latencies
    // below include the post-roll.
    if (m_recordingEnd)
        m_recordingEnd->audioDurationMs = audioMs;
    m_recordingPostRollTask.reset();
    ORVANE_LOG(QStringLiteral("speechInput recording postRoll completed audioMs=%1 postRollMs=%2 file=%3")
                   .arg(audioMs)
                   .arg(millisecondsBetween(requestedEndAt, clock().now()))
                   .arg(fileName(url)));
}

// MARK: - Live transcription start-up

void SpeechInputController::startLiveTranscriptionIfNeeded(const QString& audioURL)
{
    cancelLiveSessions();
    if (!m_dependencies.liveSessions)
        return;
    const AppConfiguration configuration = pinnedConfiguration();
    const TranscriptionProvider provider = configuration.transcriptionProvider();
    // Without a key no live session is opened, and finishTranscription() falls back to the request
    // made after the stop.
    const std::optional<QString> apiKey = configuration.transcriptionAPIKey();
    if (!apiKey)
        return;
    // The context may still be empty here. The last field is false while one is expected to
    // follow.
    LiveTranscriptionRequest request{provider, audioURL, *apiKey, configuration, m_liveTranscriptionContext,
                                     !m_liveTranscriptionContextExpected};
    // At most one of the two sessions is created. Other providers get none, and a null result from
    // the factory has the same effect.
    if (provider == TranscriptionProvider::gptLiveTranscribe) {
        m_liveGPTSession = m_dependencies.liveSessions->makeGPTSession(request);
        if (m_liveGPTSession)
            m_liveGPTSession->start();
    } else if (provider == TranscriptionProvider::doubaoOneShot || provider == TranscriptionProvider::doubaoStream) {
        m_liveDoubaoSession = m_dependencies.liveSessions->makeDoubaoSession(request);
        if (m_liveDoubaoSession)
            m_liveDoubaoSession->start();
    }
}

// MARK: - Voice sample archive

std::optional<ArchivedVoiceSampleReservation> SpeechInputController::archiveRecordingSample(const QString& url,
                                                                                            qint64 audioDurationMs)
{
    const auto reservation = m_archive->reserve(url, audioDurationMs);
    if (!reservation)
        return std::nullopt;
    auto promise = std::make_shared<QPromise<void>>();
    promise->start();
    // This future finishes when the copy has ended, which gives other code a point to wait for
    // before it touches the source file.
    m_recordingArchiveTask = promise->future();
    const std::shared_ptr<VoiceSampleArchiveStore> archive = m_archive;
    // The job holds the store and copies of its values but not the controller, so it can finish
    // after the controller is destroyed.
    QThreadPool::globalInstance()->start([promise, archive, reservation = *reservation, url] {
        archive->copyRecording(reservation, url);
        promise->finish();
    });
    return reservation;
}

void SpeechInputController::updateArchivedRecordingSample(const std::optional<ArchivedVoiceSampleReservation>& reservation,
                                                          VoiceSampleOutcome outcome)
{
    // An outcome is written only while the logging session that made the reservation is current.
    // With no session at all the comparison is unequal too, and the update is skipped.
    if (!reservation || DiagnosticLogging::sessionID() != std::optional<QUuid>(reservation->loggingSessionID))
        return;
    const std::shared_ptr<VoiceSampleArchiveStore> archive = m_archive;
    QThreadPool::globalInstance()->start([archive, reservation = *reservation, outcome = std::move(outcome)] {
        archive->update(reservation, outcome);
    });
}

// MARK: - Transcription run

QCoro::Task<SpeechTranscriptionResult> SpeechInputController::finishTranscription(
    std::optional<SpeechTranscriptionContext> context, bool archiveSample, std::function<void()> onNetworkSlow,
    std::function<void()> onNetworkResponse)
{
    QPointer<SpeechInputController> self(this);
    // The whole run reads the configuration that start() pinned for this recording.
    const AppConfiguration configuration = pinnedConfiguration();
    // Taken before the first wait. Every later comparison with m_sessionGeneration tells whether
    // another start() or stop() has come in between.
    const qint64 generation = m_sessionGeneration;
    finishRecordingForTranscription();
    if (m_recordingPostRollTask) {
        // Copied out, because completion resets m_recordingPostRollTask while this coroutine is
        // waiting on the future.
        const QFuture<void> postRoll = m_recordingPostRollTask->done;
        co_await postRoll;
    }
    // Nothing is cleaned up here: after a generation change the flags and the file are no longer
    // this run's to reset.
    if (!self || m_sessionGeneration != generation)
        throw SpeechInputError::cancelled();
    if (!m_recordingEnd || m_recordingURL.isEmpty())
        throw SpeechInputError::missingRecording();

    // Local copies from here on, since the members can be cleared or replaced during the waits
    // below.
    const RecordingEnd recordingEnd = *m_recordingEnd;
    const QString recordingURL = m_recordingURL;
    const std::shared_ptr<LiveTranscriptionSession> liveDoubao = m_liveDoubaoSession;
    const std::shared_ptr<LiveTranscriptionSession> liveGPT = m_liveGPTSession;
    // The shared pointer keeps the clock alive for the rest of the run, even if the controller is
    // destroyed during a wait.
    const std::shared_ptr<Clock> clockShared = configuration.services().clock;
    Clock& clockRef = *clockShared;
    const qint64 audioMs = recordingEnd.audioDurationMs;

    // The final step on every way out from here.
    const auto releaseLiveSessions = [&] {
        if (liveDoubao)
            liveDoubao->cancel();
        if (liveGPT)
            liveGPT->cancel();
        // The run always cancels its own sessions but clears the members only if they are still
        // its own, so the sessions of a newer recording are kept.
        if (self && m_sessionGeneration == generation) {
            m_liveDoubaoSession.reset();
            m_liveGPTSession.reset();
        }
    };
    const auto stillCurrent = [&] { return self && m_sessionGeneration == generation; };
    const auto endRun = [&] {
        // Used for cancellation: it resets the flag and removes the file but leaves the status
        // text as it is.
        if (stillCurrent()) {
            setTranscribing(false);
            removeRecordingFile();
        }
    };

    const TranscriptionProvider providerValue = configuration.transcriptionProvider();
    const QString provider = toString(providerValue);
    const QString model = configuration.transcriptionModel();
    // Time from the stop request to this point. It contains the post-roll and any delay before the
    // caller got here, for example 130 ms of which 120 ms are post-roll.
    const qint64 preparationWaitMs = millisecondsBetween(recordingEnd.endedAt, clockRef.now());
    ORVANE_LOG(QStringLiteral("speechInput transcribe begin provider=%1 model=%2 audioMs=%3 preparationWaitMs=%4 file=%5 "
                              "context=%6")
                   .arg(provider, model)
                   .arg(audioMs)
                   .arg(preparationWaitMs)
                   .arg(fileName(recordingURL), context ? context->debugSummary : QStringLiteral("nil")));

    // Reserved before the signal check, so refused and failed recordings get an outcome as well.
    // Without a reservation the archive() calls below have no effect.
    const std::optional<ArchivedVoiceSampleReservation> reservation =
        archiveSample ? archiveRecordingSample(recordingURL, audioMs) : std::nullopt;
    const auto archive = [&](std::optional<QString> transcript, qint64 latencyMs, QString status,
                             std::optional<QString> errorMessage, QList<TranscriptionStageMetric> stages) {
        // Depends on the controller but not on the generation: the outcome belongs to its own
        // reservation, so it is recorded even after a newer session has begun.
        if (self)
            updateArchivedRecordingSample(reservation, {provider, model, std::move(transcript), latencyMs,
                                                        std::move(status), std::move(errorMessage), std::move(stages)});
    };

    auto analysisPromise = std::make_shared<QPromise<std::optional<RecordingSignalAnalysis>>>();
    analysisPromise->start();
    const QFuture<std::optional<RecordingSignalAnalysis>> analysisTask = analysisPromise->future();
    m_recordingAnalysisTask = analysisTask;
    // The analysis runs off the main thread and holds only the promise and the path, so it does
    // not depend on the controller's lifetime.
    QThreadPool::globalInstance()->start([analysisPromise, recordingURL] {
        analysisPromise->addResult(RecordingSignalAnalysis::analyzeRecordingSignalIfPossible(recordingURL));
        analysisPromise->finish();
    });
    const std::optional<RecordingSignalAnalysis> analysis = co_await analysisTask;
    if (!stillCurrent()) {
        releaseLiveSessions();
        throw SpeechInputError::cancelled();
    }

    // A refusal: status, archive, log line, error.
    const auto refuse = [&](SpeechGates::Refusal refusal, const QString& transcript,
                            const QList<TranscriptionStageMetric>& stages) -> SpeechInputError {
        // refuse() uses members without a check of its own. Its callers may run it only after a
        // generation check with no wait in between, as both calls below do.
        const SpeechGates::RefusalOutcome outcome = SpeechGates::outcome(refusal);
        setTranscribing(false);
        removeRecordingFile();
        setStatusText(outcome.statusText);
        archive(outcome.archivesTranscript ? std::optional<QString>(transcript) : std::nullopt, 0, outcome.archiveStatus,
                outcome.archiveErrorMessage,
                outcome.archivesStages ? stages : QList<TranscriptionStageMetric>{});
        ORVANE_LOG(SpeechGates::refusalLine(refusal, audioMs, analysis, provider, transcript));
        return SpeechGates::error(refusal);
    };

    // Text already recognized by the live session is passed to the gate beside the measured
    // signal. If a Doubao session exists, only that one is asked.
    const bool recognizedText = liveDoubao ? liveDoubao->control().hasRecognizedText()
                                           : (liveGPT && liveGPT->control().hasRecognizedText());
    // Checked before the provider request, so a recording refused for its signal is never sent
    // through `transcribe`.
    if (const auto refusal = SpeechGates::checkSignal(analysis, audioMs, recognizedText)) {
        const SpeechInputError error = refuse(*refusal, QString(), {});
        releaseLiveSessions();
        throw error;
    }

    std::optional<VoiceNetworkSlowWarningMonitor> monitor;
    // Without a slow-network callback there is no monitor at all. A missing response callback is
    // replaced by an empty function, so the monitor has something callable.
    if (onNetworkSlow) {
        monitor.emplace(configuration.transcriptionBaseURL(), onNetworkSlow,
                        onNetworkResponse ? onNetworkResponse : [] {}, clockRef,
                        configuration.services().latencyProbe);
    }
    const auto finishMonitor = [&] {
        if (monitor)
            monitor->finish();
    };

    std::optional<ProviderTranscriptionResult> result;
    std::exception_ptr failure;
    try {
        // A live session is asked first. If it returns no result, the recorded file goes through
        // `transcribe`; if it throws, the run fails without that second try.
        if (liveDoubao)
            result = co_await liveDoubao->finish();
        else if (liveGPT && providerValue == TranscriptionProvider::gptLiveTranscribe)
            result = co_await liveGPT->finish();
        if (!stillCurrent())
            throw SpeechInputError::cancelled();
        if (!result) {
            const std::shared_ptr<CancellationToken> cancellation = CancellationToken::make();
            // Published so that stop() can cancel the request while the coroutine is waiting for
            // it.
            m_transcriptionCancellation = cancellation;
            result = co_await m_dependencies.transcribe(configuration, recordingURL, context, cancellation);
            // Cleared only if it is still this run's token. A newer run may have stored its own
            // during the wait, and that one must stay reachable for stop().
            if (self && m_transcriptionCancellation == cancellation)
                m_transcriptionCancellation.reset();
            if (!stillCurrent())
                throw SpeechInputError::cancelled();
        }
        if (monitor)
            monitor->contentReceived();
    } catch (...) {
        // Kept for the code after the block, so errors from live sessions, provider errors and
        // cancellation share one clean-up path.
        failure = std::current_exception();
    }

    if (!failure) {
        // The trimmed text is what the gate, the archive, the length count and the result all use.
        const QString transcript = result->transcript.trimmed();
        if (const auto refusal = SpeechGates::checkTranscript(transcript, audioMs, analysis)) {
            const SpeechInputError error = refuse(*refusal, transcript, result->stages);
            finishMonitor();
            releaseLiveSessions();
            throw error;
        }
        setTranscribing(false);
        removeRecordingFile();
        setStatusText(QStringLiteral(L10N_MARK("语音转写完成")));
        const QDateTime readyAt = clockRef.now();
        // Measured from the stop request and not from the request to the provider: 130 ms of
        // preparation and 700 ms until the text is ready give 830 ms.
        const qint64 asrWaitMs = millisecondsBetween(recordingEnd.endedAt, readyAt);
        QList<TranscriptionStageMetric> stages = result->stages;
        // Added after the provider's own stages. It spans the whole wait and overlaps them, so the
        // stage durations must not be summed.
        stages.append(TranscriptionStageMetric{
            .name = QString::fromLatin1(TranscriptionMetricSample::asrWaitStage),
            .durationMs = asrWaitMs,
            .detail = QStringLiteral("start=recording_end end=asr_ready preparationWaitMs=%1").arg(preparationWaitMs)});
        archive(transcript, asrWaitMs, QStringLiteral("success"), std::nullopt, stages);
        const qsizetype transcriptLength = ConfigurationText::characterCount(transcript);
        ORVANE_LOG(QStringLiteral("speechInput transcribe success provider=%1 model=%2 timeToTextMs=%3 audioMs=%4 "
                                  "length=%5 stages=%6")
                       .arg(provider, model)
                       .arg(asrWaitMs)
                       .arg(audioMs)
                       .arg(transcriptLength)
                       .arg(stagesText(stages)));
        TranscriptionMetricSample metric;
        metric.provider = provider;
        metric.model = model;
        metric.voiceEndedAt = recordingEnd.endedAt;
        // Uses the same readyAt as asrWaitMs, so the metric and the logged time describe the same
        // moment.
        metric.markTranscriptReady(readyAt);
        metric.audioDurationMs = audioMs;
        metric.transcriptLength = transcriptLength;
        metric.stages = stages;
        finishMonitor();
        releaseLiveSessions();
        co_return SpeechTranscriptionResult{transcript, metric};
    }

    finishMonitor();
    bool cancelled = false;
    try {
        // Rethrown only to read its type. A SpeechInputError of kind cancelled counts as a
        // cancellation; all other exceptions take the failure path.
        std::rethrow_exception(failure);
    } catch (const SpeechInputError& error) {
        cancelled = error.kind() == SpeechInputError::Kind::cancelled;
    } catch (...) {
    }
    if (cancelled) {
        // A cancelled run writes no archive outcome and no failure line.
        endRun();
    } else {
        // Only the interface state depends on the session still being current. The archive entry
        // and the log line below are written for a superseded run too.
        if (stillCurrent()) {
            setTranscribing(false);
            removeRecordingFile();
            setStatusText(speechTranscriptionFailureMessage(failure));
        }
        const qint64 elapsedMs = millisecondsBetween(recordingEnd.endedAt, clockRef.now());
        const QString description = describe(failure);
        archive(std::nullopt, elapsedMs, QStringLiteral("failed"), description, {});
        ORVANE_LOG(QStringLiteral("speechInput transcribe failed provider=%1 model=%2 elapsedMs=%3 audioMs=%4 message=%5")
                       .arg(provider, model)
                       .arg(elapsedMs)
                       .arg(audioMs)
                       .arg(description));
    }
    releaseLiveSessions();
    // The original exception goes on to the caller unchanged, after the monitor and the live
    // sessions have been ended.
    std::rethrow_exception(failure);
}
