/*
 * Opens the microphone ahead of a dictation and decides what becomes of the recorder that results.
 * The relay's callbacks reach the channel, prepareForHotKeyStart() takes the channel's future, and
 * awaitHotKeyPreparation() passes its outcome to completeHotKeyRecorderPreparation(), which
 * adopts, keeps or discards the recorder. A kept recorder sits in m_preparedRecorder under an
 * expiry timer. Results are matched by m_hotKeyPreparationGeneration, which is separate from the
 * session generation, so a late one is dropped.
 */
#include "speech/capture/SpeechInputController.h"

#include "diagnostics/AppLogger.h"
#include "speech/live/LiveSessionLog.h"
#include "speech/capture/SpeechInputSupport.h"

#include <QCoro/QCoroFuture>

using namespace SpeechInputSupport;
using LiveSessionLog::flag;

void SpeechInputController::updateHotKeyAudioAvailability()
{
    if (!m_hotKeyAudioChannel)
        return;
    // The channel is open only while no recorder is in use, being prepared or waiting. Its answer
    // is a snapshot, so this must run again after one of these members changes.
    m_hotKeyAudioChannel->setAvailable(!m_isRecording && !m_isStarting && !m_isTranscribing && !m_audioRecorder
                                       && !m_hotKeyPreparationTask && !m_preparedRecorder);
}

void SpeechInputController::enableHotKeyAudioCapture()
{
    updateHotKeyAudioAvailability();
    const std::weak_ptr<Channel> weak = m_hotKeyAudioChannel;
    // Held by shared pointer, so the begin callback can ask for the permission on a hot-key thread
    // without going through the controller.
    const std::shared_ptr<MicrophonePermission> permission = m_dependencies.configuration.services().microphonePermission;
    // Called from the hot-key threads: they touch only the channel, which takes its own
    // lock, and do nothing once the controller and its channel are gone.
    m_dependencies.relay->attach(
        [weak, permission](const QDateTime& triggeredAt) {
            const auto channel = weak.lock();
            if (channel && permission->status() == MicrophoneAuthorization::authorized)
                channel->begin(triggeredAt);
        },
        [weak] {
            if (const auto channel = weak.lock())
                channel->cancel();
        },
        [weak] {
            if (const auto channel = weak.lock())
                channel->confirmStart();
        });
}

void SpeechInputController::prepareForHotKeyStart(const QDateTime& triggeredAt)
{
    if (m_isRecording || m_isStarting || m_isTranscribing) {
        ORVANE_LOG(QStringLiteral("speechInput recording prime skipped reason=already_active recording=%1 starting=%2 "
                                  "transcribing=%3")
                       .arg(flag(m_isRecording), flag(m_isStarting), flag(m_isTranscribing)));
        return;
    }
    if (!microphoneAuthorized()) {
        ORVANE_LOG(QStringLiteral("speechInput recording prime skipped reason=microphone_not_authorized"));
        return;
    }
    if (m_hotKeyPreparationTask || m_preparedRecorder)
        return;
    cancelPendingHotKeyRecorderPreparation();
    // Read after the cancel above, which increments the counter. With the older value the result
    // would count as stale on arrival and be discarded.
    const qint64 generation = m_hotKeyPreparationGeneration;
    if (microphoneAuthorized())
        m_hotKeyAudioChannel->begin(triggeredAt);
    std::optional<QFuture<PreparedRecorder>> taken = m_hotKeyAudioChannel->take();
    if (!taken)
        return;
    ORVANE_LOG(QStringLiteral("speechInput recording prime scheduled mode=independent_audio"));
    // Stored before the coroutine starts: if the future is already finished, completion runs
    // inside the next call and resets this member. In the other order a token without running work
    // would stay behind and block later preparations.
    m_hotKeyPreparationTask = std::make_shared<TaskToken>();
    awaitHotKeyPreparation(*taken, generation, triggeredAt, m_hotKeyPreparationTask);
}

QCoro::Task<> SpeechInputController::awaitHotKeyPreparation(QFuture<PreparedRecorder> preparation, qint64 generation,
                                                            QDateTime triggeredAt, Token token)
{
    QPointer<SpeechInputController> self(this);
    std::optional<PreparedRecorder> prepared;
    std::exception_ptr failure;
    try {
        prepared = co_await preparation;
    } catch (...) {
        failure = std::current_exception();
    }
    // The controller went away during the wait, so no member can take the recorder over. It is
    // disposed of here, without touching `this`.
    if (!self) {
        if (prepared)
            discard(*prepared);
        co_return;
    }
    if (prepared)
        completeHotKeyRecorderPreparation(prepared, std::nullopt, generation, prepared->preparedAt);
    else
        completeHotKeyRecorderPreparation(std::nullopt, describe(failure), generation, triggeredAt);
}

void SpeechInputController::completeHotKeyRecorderPreparation(std::optional<PreparedRecorder> prepared,
                                                              std::optional<QString> errorMessage, qint64 generation,
                                                              const QDateTime& startedAt)
{
    // A newer preparation or a cancellation moved the counter on. m_hotKeyPreparationTask is left
    // alone, since it may already belong to the newer one.
    if (generation != m_hotKeyPreparationGeneration) {
        if (prepared)
            discard(*prepared);
        return;
    }
    m_hotKeyPreparationTask.reset();
    if (!prepared) {
        ORVANE_LOG(QStringLiteral("speechInput recording prime failed message=")
                   + errorMessage.value_or(QStringLiteral("unknown")));
        // A start() is already waiting for this recorder, so the session continues with a fresh
        // one as attempt 1 after 0.15 s. Otherwise the failure only reopens the channel.
        if (m_isStarting)
            scheduleFreshRecorderStart(m_sessionGeneration, 1, 0.15, QStringLiteral("background_prime_failed"));
        else
            updateHotKeyAudioAvailability();
        return;
    }
    // Two spans with the same end. With the trigger at 0 ms, preparation at 40 ms and recording at
    // 90 ms, captureDelayMs is 90 and prepareMs is 50.
    const qint64 captureDelayMs = millisecondsBetween(prepared->triggeredAt, prepared->recordingStartedAt);
    const qint64 prepareMs = millisecondsBetween(startedAt, prepared->recordingStartedAt);
    ORVANE_LOG(QStringLiteral("speechInput recording primed audioCaptureStartDelayMs=%1 prepareMs=%2 adoptionDelayMs=%3 "
                              "mode=background file=%4")
                   .arg(captureDelayMs)
                   .arg(prepareMs)
                   .arg(millisecondsBetween(prepared->recordingStartedAt, clock().now()))
                   .arg(fileName(prepared->url)));
    if (onPreRollRecordingStarted)
        onPreRollRecordingStarted(captureDelayMs, prepareMs);
    // A waiting session adopts the recorder at once. A session already recording or transcribing
    // has no use for a second one, and when idle it is kept for a start that may follow.
    if (m_isStarting) {
        startPreparedRecorder(*prepared, m_sessionGeneration, 1, QStringLiteral("hotkey_background_primed"));
    } else if (m_isRecording || m_isTranscribing) {
        discard(*prepared);
        updateHotKeyAudioAvailability();
    } else {
        m_preparedRecorder = prepared;
        updateHotKeyAudioAvailability();
        schedulePreparedRecorderExpiry(prepared->url);
    }
}

void SpeechInputController::cancelHotKeyPreparation(const QString& reason)
{
    // Once a session is starting or recording, the prepared recorder may already be its own, so a
    // late cancellation from the hot key must not take it away.
    if (m_isStarting || m_isRecording) {
        ORVANE_LOG(QStringLiteral("speechInput recording prime cancellation ignored reason=%1 starting=%2 recording=%3")
                       .arg(reason, flag(m_isStarting), flag(m_isRecording)));
        return;
    }
    m_hotKeyAudioChannel->cancel();
    cancelPendingHotKeyRecorderPreparation();
    discardPreparedRecorder(reason);
    updateHotKeyAudioAvailability();
}

void SpeechInputController::cancelPendingHotKeyRecorderPreparation()
{
    // The increment is what makes a pending result stale: awaitHotKeyPreparation() still runs to
    // its end, and completion then discards the recorder.
    ++m_hotKeyPreparationGeneration;
    cancelTask(m_hotKeyPreparationTask);
}

void SpeechInputController::discardPreparedRecorder(const QString& reason)
{
    if (!m_preparedRecorder)
        return;
    // The copy keeps the recorder and its path alive after the member is cleared, so discard()
    // still has both.
    const PreparedRecorder prepared = *m_preparedRecorder;
    m_preparedRecorder.reset();
    cancelTask(m_preparedRecorderExpiryTask);
    discard(prepared);
    ORVANE_LOG(QStringLiteral("speechInput recording prime discarded reason=") + reason);
}

void SpeechInputController::schedulePreparedRecorderExpiry(const QString& url)
{
    cancelTask(m_preparedRecorderExpiryTask);
    m_preparedRecorderExpiryTask = std::make_shared<TaskToken>();
    runPreparedRecorderExpiry(url, m_preparedRecorderExpiryTask);
}

QCoro::Task<> SpeechInputController::runPreparedRecorderExpiry(QString url, Token token)
{
    QPointer<SpeechInputController> self(this);
    co_await clock().sleep(std::chrono::milliseconds(preparedRecorderMaximumAgeMs));
    if (token->cancelled || !self)
        co_return;
    // The path identifies the recorder this timer was started for, so a different one held by now
    // is not expired early.
    if (m_preparedRecorder && m_preparedRecorder->url == url) {
        discardPreparedRecorder(QStringLiteral("automatic_expiry"));
        updateHotKeyAudioAvailability();
    }
}
