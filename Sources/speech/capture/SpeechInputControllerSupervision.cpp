/*
 * Watches a running recording with three timers: one for the maximum length, one for a recorder
 * that delivers only silence, and one that measures when the first audio bytes reach the file.
 * Each schedule method cancels its previous token and starts a coroutine with a new one. After a
 * sleep the coroutines check that the controller, session and recording are still theirs before
 * they act. Only the silence check replaces a recorder, through recoverSilentRecorder(), which
 * keeps the session ID and counts the attempts.
 */
#include "speech/capture/SpeechInputController.h"

#include "configuration/L10n.h"
#include "diagnostics/AppLogger.h"
#include "speech/capture/AudioPayload.h"
#include "speech/live/LiveSessionLog.h"
#include "speech/capture/SpeechInputSupport.h"

#include <QFile>

using namespace SpeechInputSupport;
using LiveSessionLog::flag;

namespace {

using namespace std::chrono_literals;

// Used only when the last attempt was silent as well; earlier silent attempts are retried without
// a message.
const QString silentRecorderText = QStringLiteral(L10N_MARK("麦克风没有采集到声音，请检查输入设备后重试。"));

} // namespace

void SpeechInputController::scheduleMaximumRecordingTimer(qint64 sessionID)
{
    cancelTask(m_maximumRecordingTask);
    m_maximumRecordingTask = std::make_shared<TaskToken>();
    runMaximumRecordingTimer(sessionID, m_maximumRecordingTask);
}

QCoro::Task<> SpeechInputController::runMaximumRecordingTimer(qint64 sessionID, Token token)
{
    QPointer<SpeechInputController> self(this);
    co_await clock().sleep(std::chrono::milliseconds(qint64(maximumRecordingSeconds * 1000)));
    // The order matters: the coroutine owns its token and can read it after the controller is
    // gone, while the members may be read only once `self` has been checked.
    if (token->cancelled || !self || m_sessionGeneration != sessionID || !m_isRecording)
        co_return;
    setStatusText(QStringLiteral(L10N_MARK("录音时间过长，正在结束并转写...")));
    ORVANE_LOG(QStringLiteral("speechInput recording maximumDurationReached session=%1 maxDurationSec=%2")
                   .arg(sessionID)
                   .arg(int(maximumRecordingSeconds)));
    // The timer does not stop the recorder itself. Ending the recording is left to this callback;
    // without one, only the status text changes.
    if (onMaximumRecordingDurationReached)
        onMaximumRecordingDurationReached();
}

void SpeechInputController::scheduleRecordingHealthCheck(qint64 sessionID, int attempt)
{
    cancelTask(m_recordingHealthTask);
    m_recordingHealthTask = std::make_shared<TaskToken>();
    runRecordingHealthCheck(sessionID, attempt, m_recordingHealthTask);
}

QCoro::Task<> SpeechInputController::runRecordingHealthCheck(qint64 sessionID, int attempt, Token token)
{
    QPointer<SpeechInputController> self(this);
    // Probes run about 350, 600 and 850 ms after scheduling, so a recorder has to stay silent
    // through all three before it is replaced.
    co_await clock().sleep(350ms);
    for (int probe = 1; probe <= 3; ++probe) {
        if (token->cancelled || !self || m_sessionGeneration != sessionID || !m_isRecording || !m_audioRecorder)
            co_return;
        m_audioRecorder->updateMeters();
        const float average = m_audioRecorder->averagePower(0);
        const float peak = m_audioRecorder->peakPower(0);
        // Both values must be at the floor. An average of -120.0 with a peak of -100.0 counts as
        // sound.
        const bool silent = average <= -119.5f && peak <= -119.5f;
        ORVANE_LOG(QStringLiteral("speechInput recordingHealth session=%1 probe=%2/3 averagePower=%3 peakPower=%4 "
                                  "silenceFloor=%5 attempt=%6/%7")
                       .arg(sessionID)
                       .arg(probe)
                       .arg(QString::number(average, 'f', 1), QString::number(peak, 'f', 1), flag(silent))
                       .arg(attempt)
                       .arg(maximumStartAttempts));
        // One probe with sound ends the check for good; silence later in the recording is not
        // examined. The extra log line appears only if an earlier attempt had been replaced.
        if (!silent) {
            if (attempt >= 2) {
                ORVANE_LOG(QStringLiteral("speechInput recordingHealth recovered session=%1 attempt=%2/%3 probe=%4")
                               .arg(sessionID)
                               .arg(attempt)
                               .arg(maximumStartAttempts)
                               .arg(probe));
            }
            co_return;
        }
        if (probe < 3)
            co_await clock().sleep(250ms);
    }
    if (self)
        recoverSilentRecorder(sessionID, attempt);
}

void SpeechInputController::recoverSilentRecorder(qint64 sessionID, int failedAttempt)
{
    if (sessionID != m_sessionGeneration || !m_isRecording)
        return;
    cancelTask(m_recordingDataReadyTask);
    // The live session was started on the file that is deleted below, so it ends together with the
    // recorder.
    cancelLiveSessions();
    m_liveTranscriptionContext.reset();
    m_liveTranscriptionContextExpected = false;
    const QString url = m_recordingURL;
    if (m_audioRecorder) {
        // Stopped and released before the file is removed, so the recorder no longer writes to
        // that path.
        m_audioRecorder->stop();
        m_audioRecorder.reset();
    }
    if (!url.isEmpty())
        QFile::remove(url);
    m_recordingURL.clear();
    setRecording(false);
    // Silent attempts 1 and 2 lead to attempts 2 and 3, and a silent attempt 3 fails the start.
    // This matches maximumStartAttempts, so the two must be changed together.
    if (failedAttempt > 2) {
        failRecordingStart(sessionID, silentRecorderText, QStringLiteral("recorder_stayed_at_silence_floor"));
        return;
    }
    // The session goes back from recording to starting under the same ID, so work tied to that
    // generation stays valid.
    setStarting(true);
    ORVANE_LOG(QStringLiteral("speechInput recordingHealth recovery scheduled session=%1 failedAttempt=%2/%3 "
                              "nextAttempt=%4 delayMs=150")
                   .arg(sessionID)
                   .arg(failedAttempt)
                   .arg(maximumStartAttempts)
                   .arg(failedAttempt + 1));
    scheduleFreshRecorderStart(sessionID, failedAttempt + 1, 0.15, QStringLiteral("dead_recorder_recovery"));
}

void SpeechInputController::scheduleFirstAudioDataProbe(qint64 sessionID, QString url, qint64 initialFileSize,
                                                        QDateTime triggeredAt)
{
    cancelTask(m_recordingDataReadyTask);
    m_recordingDataReadyTask = std::make_shared<TaskToken>();
    runFirstAudioDataProbe(sessionID, std::move(url), initialFileSize, std::move(triggeredAt), m_recordingDataReadyTask);
}

// Polls the file every 10 ms for up to 0.9 s and logs when audio first shows up behind the WAV
// header. It only measures: neither outcome changes the recording.
QCoro::Task<> SpeechInputController::runFirstAudioDataProbe(qint64 sessionID, QString url, qint64 initialFileSize,
                                                            QDateTime triggeredAt, Token token)
{
    QPointer<SpeechInputController> self(this);
    Clock& clockRef = clock();
    const double deadline = clockRef.uptime() + 0.9;
    std::optional<qsizetype> dataOffset;
    while (!token->cancelled && clockRef.uptime() < deadline) {
        co_await clockRef.sleep(10ms);
        if (!self || m_sessionGeneration != sessionID || !m_isRecording)
            co_return;
        const qint64 size = recordingFileSize(url);
        if (!dataOffset) {
            QFile file(url);
            if (!file.open(QIODevice::ReadOnly))
                continue;
            // The header may be only partly written at first, in which case the next pass tries
            // again. Once found, the offset is kept and later passes compare sizes only.
            dataOffset = SpeechTranscriptionService::wavDataOffset(file.read(std::min<qint64>(size, 65536)));
            if (!dataOffset)
                continue;
        }
        // With an offset of 44, a size of 44 is a bare header and polling goes on; a size of 364
        // means 320 bytes of audio have arrived.
        if (*dataOffset < size) {
            ORVANE_LOG(QStringLiteral("speechInput recording firstAudioData session=%1 elapsedMs=%2 initialBytes=%3 "
                                      "firstObservedBytes=%4 pcmBytes=%5 measurement=wavPCMBytesObserved "
                                      "samplingStart=false")
                           .arg(sessionID)
                           .arg(millisecondsBetween(triggeredAt, clockRef.now()))
                           .arg(initialFileSize)
                           .arg(size)
                           .arg(size - *dataOffset));
            co_return;
        }
    }
    if (!self)
        co_return;
    // An elapsedMs of -1 marks that no audio was observed, which keeps it apart from a real
    // measurement.
    ORVANE_LOG(QStringLiteral("speechInput recording firstAudioData session=%1 elapsedMs=-1 "
                              "measurement=wavPCMBytesObserved samplingStart=false unavailable=true")
                   .arg(sessionID));
}
