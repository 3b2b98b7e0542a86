/*
 * Drives a dictation from the start request to a running recorder, and tears it down on stop or
 * failure. start() takes a new session number, pins the settings, then uses a recorder primed
 * through the hotkey channel, waits for one being primed, or has a fresh one built on a separate
 * pool; these paths meet in startPreparedRecorder, which installs the recorder, flips the state
 * flags and arms the timers. Slow work runs off the main thread and reports back later, so
 * continuations compare their session number, and where they have one their cancellation token,
 * before touching controller state. Until startPreparedRecorder stores a fresh recorder and its
 * path in the fields, the code that made them must stop and delete them itself.
 */
#include "speech/capture/SpeechInputController.h"

#include "configuration/L10n.h"
#include "diagnostics/AppLogger.h"
#include "platform/BackgroundPools.h"
#include "platform/PrivateFiles.h"
#include "speech/live/LiveSessionLog.h"
#include "speech/capture/SpeechInputError.h"
#include "speech/capture/SpeechInputSupport.h"

#include <QElapsedTimer>
#include <QFileInfo>
#include <QPromise>
#include <QThreadPool>

#include <QCoro/QCoroFuture>

#include <cmath>

using namespace SpeechInputSupport;

namespace {

using LiveSessionLog::flag;

const QString deniedText = QStringLiteral(L10N_MARK("麦克风权限被拒绝，请在系统设置中开启。"));
const QString recordRefusedText = QStringLiteral(L10N_MARK("无法开始录音。"));
const QString prepareRefusedText = QStringLiteral(L10N_MARK("无法准备录音。"));
const QString preRollRefusedText = QStringLiteral(L10N_MARK("无法开始前滚录音。"));

// A refusal keeps the denied text; a missing device or sound server says which server
// and what brings a microphone.
QString noMicrophoneText(const MicrophonePermission& permission)
{
    // An absence means there is no device or no server to ask, so the denied text, which sends the
    // user to the permission settings, would mislead.
    const std::optional<MicrophoneAbsence> absence = permission.absence();
    if (!absence)
        return deniedText;
    const QString text = absence->serverAnswered
        ? QStringLiteral(L10N_MARK("声音服务器 {0} 上没有找到麦克风。请接上麦克风，或在系统的声音设置中选择一个输入设备，然后重试。"))
        : QStringLiteral(L10N_MARK("没有连接到声音服务器（{0}），所以找不到麦克风。请启动 PulseAudio 或 PipeWire，然后重试。"));
    return QString(text).replace(QStringLiteral("{0}"), absence->server);
}

// Records for 180 s and logs how long the call took.
bool recordTimed(AudioRecorder& recorder, const QString& url)
{
    // Written before the call, so a record() that blocks leaves a begin line without its end line
    // in the log.
    ORVANE_LOG(QStringLiteral("speechInput recorderStartup phase=record event=begin file=") + fileName(url));
    QElapsedTimer timer;
    timer.start();
    const bool accepted = recorder.record(SpeechInputController::maximumRecordingSeconds);
    const double elapsed = double(timer.nsecsElapsed()) / 1e6;
    ORVANE_LOG(QStringLiteral("speechInput recorderStartup phase=record event=end accepted=%1 elapsedMs=%2 file=%3")
                   .arg(flag(accepted), QString::number(elapsed), fileName(url)));
    // A false result cleans nothing up here; both callers stop the recorder and see that the file
    // is removed.
    return accepted;
}

// Fresh recorders start on threads of their own: archive writes, signal analysis and
// network pings queued on the global pool never delay the microphone.
QThreadPool& recorderStartPool()
{
    // Built once on first use and not deleted here; the initialisation of a function-local static
    // is thread-safe.
    static QThreadPool* pool = [] {
        auto* made = new QThreadPool;
        made->setObjectName(QStringLiteral("Orvane.RecorderStart"));
        // With two threads, one start that hangs in the audio system still leaves a thread for the
        // next attempt.
        made->setMaxThreadCount(2);
        // A negative timeout keeps idle threads alive, so a later start does not pay for creating
        // a thread.
        made->setExpiryTimeout(-1);
        BackgroundPools::enlist(*made);
        return made;
    }();
    return *pool;
}

} // namespace

SpeechInputController::SpeechInputController(Dependencies dependencies, QObject* parent)
    : QObject(parent)
    , m_dependencies(std::move(dependencies))
    , m_statusText(QStringLiteral(L10N_MARK("语音输入未启动")))
{
    const PlatformServices& platform = m_dependencies.configuration.services();
    m_archive = std::make_shared<VoiceSampleArchiveStore>(m_dependencies.configuration.voiceSampleArchiveFolder(),
                                                          *platform.clock);
    // Placeholder until start() stores the settings snapshot and provider override of the first
    // session.
    m_configurationSnapshot = ZenuConfigurationContext::Pinned{};

    // The three channel operations use only their arguments and these shared services,
    // never the controller: they run on the channel's queue.
    const std::shared_ptr<AudioRecorderFactory> factory = platform.audioRecorders;
    // Shared ownership, captured by value, keeps the clock alive for a channel operation that is
    // still running after the controller is gone.
    const std::shared_ptr<Clock> sharedClock = platform.clock;
    const std::shared_ptr<AudioCueSink> cues = platform.audioCues;
    const QString folder = recordingFolder();
    // The operations follow in this order: make and start a recorder for a key press, discard one
    // that is not wanted, and play the start cue.
    m_hotKeyAudioChannel = std::make_shared<Channel>(
        m_dependencies.hotKeyPreparationExpiry,
        [factory, sharedClock, folder](const QDateTime& triggeredAt) {
            Clock& clock = *sharedClock;
            const QDateTime preparedAt = clock.now();
            PrivateFiles::ensureFolder(folder);
            const QString url = makeRecordingURL(folder, preparedAt);
            std::shared_ptr<AudioRecorder> recorder;
            try {
                recorder = makeRecorder(*factory, url);
            } catch (...) {
                // Creation may fail after the file has appeared, and the path is known only here,
                // so it is removed before the error goes on to the channel.
                QFile::remove(url);
                throw;
            }
            if (!recordTimed(*recorder, url)) {
                // Stop comes before the removal so that the recorder is finished with the file
                // when it is deleted.
                recorder->stop();
                QFile::remove(url);
                throw SpeechInputError::recordingFailed(preRollRefusedText);
            }
            const QDateTime startedAt = clock.now();
            ORVANE_LOG(QStringLiteral("speechInput recording audioWorkerStarted audioCaptureStartDelayMs=%1 prepareMs=%2 "
                                      "measurement=recorderRecordAPIReturn file=%3")
                           .arg(millisecondsBetween(triggeredAt, startedAt))
                           .arg(millisecondsBetween(preparedAt, startedAt))
                           .arg(fileName(url)));
            // The recorder is already running, so audio from before the session takes it over is
            // kept as pre-roll. The final true marks the start cue as handled by the channel,
            // which stops startPreparedRecorder from playing it a second time.
            return PreparedRecorder{recorder, url, preparedAt, startedAt, triggeredAt, true};
        },
        [](const PreparedRecorder& prepared) {
            discard(prepared);
            ORVANE_LOG(QStringLiteral("speechInput recording audioWorkerDiscarded file=") + fileName(prepared.url));
        },
        [cues, sharedClock](const QDateTime& triggeredAt, std::function<bool()> shouldPlay) {
            // The cue sink may be null; the log line is written all the same.
            if (cues)
                cues->play(AudioCue::start, triggeredAt, shouldPlay);
            ORVANE_LOG(QStringLiteral("speechInput recording startCueRequested source=hotkeyReadyAndConfirmed "
                                      "feedback=recorderAccepted afterKeyDownMs=%1")
                           .arg(millisecondsBetween(triggeredAt, sharedClock->now())));
        });
}

SpeechInputController::~SpeechInputController()
{
    // Destruction releases the fields and stops nothing the recorder side owns.
    cancelLiveSessions();
}

Clock& SpeechInputController::clock() const
{
    return *m_dependencies.configuration.services().clock;
}

QString SpeechInputController::recordingFolder() const
{
    return m_dependencies.configuration.services().dataFolders->temporaryDirectory();
}

// Reads settings as start() captured them, including the provider override, so a change made in
// the settings during a dictation does not switch it midway.
AppConfiguration SpeechInputController::pinnedConfiguration() const
{
    const AppConfiguration& base = m_dependencies.configuration;
    return base.withContext(base.context().pinnedTo(m_configurationSnapshot));
}

void SpeechInputController::setRecording(bool value)
{
    const bool changed = m_isRecording != value;
    m_isRecording = value;
    // Runs even when the value is unchanged, and before the signal, so slots see hotkey
    // availability that matches the new flag. The other two state setters keep the same order.
    updateHotKeyAudioAvailability();
    if (changed)
        emit isRecordingChanged(value);
}

void SpeechInputController::setStarting(bool value)
{
    const bool changed = m_isStarting != value;
    m_isStarting = value;
    updateHotKeyAudioAvailability();
    if (changed)
        emit isStartingChanged(value);
}

void SpeechInputController::setTranscribing(bool value)
{
    const bool changed = m_isTranscribing != value;
    m_isTranscribing = value;
    updateHotKeyAudioAvailability();
    if (changed)
        emit isTranscribingChanged(value);
}

void SpeechInputController::setStatusText(const QString& text)
{
    if (m_statusText == text)
        return;
    m_statusText = text;
    emit statusTextChanged(text);
}

// Cancellation is cooperative: the running task holds its own reference to the token and sees the
// flag at its next check. Dropping the field afterwards does not free the token under the task,
// and a null token is accepted.
void SpeechInputController::cancelTask(Token& token)
{
    if (token)
        token->cancelled = true;
    token.reset();
}

bool SpeechInputController::microphoneAuthorized() const
{
    return m_dependencies.configuration.services().microphonePermission->status()
        == MicrophoneAuthorization::authorized;
}

// MARK: - Session

void SpeechInputController::start()
{
    // One session at a time: any of the three phases blocks a new start, and the running session
    // keeps its number and snapshot.
    if (m_isRecording || m_isStarting || m_isTranscribing) {
        ORVANE_LOG(QStringLiteral("speechInput recording start ignored reason=already_active recording=%1 starting=%2 "
                                  "transcribing=%3")
                       .arg(flag(m_isRecording), flag(m_isStarting), flag(m_isTranscribing)));
        return;
    }
    // The channel has something pending while the controller holds neither a task nor a recorder.
    // Preparing now lets the authorized case below find priming under way rather than open a
    // second recorder.
    if (!m_hotKeyPreparationTask && !m_preparedRecorder && m_hotKeyAudioChannel->hasPending())
        prepareForHotKeyStart(clock().now());

    // The new number invalidates callbacks of earlier sessions. If session 4 is still waiting when
    // this makes it 5, its continuation compares 4 with 5 and gives up.
    const qint64 sessionID = ++m_sessionGeneration;

    const AppConfiguration& base = m_dependencies.configuration;
    const TranscriptionProvider configured = base.withSnapshot().transcriptionProvider();
    const InterfaceLanguage language =
        m_dependencies.interfaceLanguage ? m_dependencies.interfaceLanguage() : InterfaceLanguage::SimplifiedChinese;
    std::optional<TranscriptionProvider> override;
    // For these two providers the interface language decides between streaming and one-shot,
    // whichever of them is configured: a configured doubaoOneShot still becomes doubaoStream when
    // the language prefers realtime. Other providers leave the override empty and are used as
    // configured.
    if (configured == TranscriptionProvider::doubaoStream || configured == TranscriptionProvider::doubaoOneShot) {
        override = prefersDoubaoRealtimeTranscription(language) ? TranscriptionProvider::doubaoStream
                                                                : TranscriptionProvider::doubaoOneShot;
    }
    m_configurationSnapshot = ZenuConfigurationContext::Pinned{base.context().snapshot(), override};
    ORVANE_LOG(QStringLiteral("speechInput transcriptionRoute configured=%1 language=%2 languageCode=%3 provider=%4")
                   .arg(toString(configured), toString(language),
                        override == TranscriptionProvider::doubaoOneShot ? QStringLiteral("auto")
                                                                         : QStringLiteral("default"),
                        toString(override.value_or(configured))));

    m_recordingEnd.reset();
    m_startRequestedAt = clock().now();
    // Must be set before a fresh start is scheduled, because both start coroutines give up when
    // m_isStarting is false.
    setStarting(true);
    setStatusText(QStringLiteral(L10N_MARK("正在启动麦克风...")));
    ORVANE_LOG(QStringLiteral("speechInput recording start requested session=%1").arg(sessionID));

    MicrophonePermission& permission = *m_dependencies.configuration.services().microphonePermission;
    switch (permission.status()) {
    case MicrophoneAuthorization::restricted:
    case MicrophoneAuthorization::denied:
        failWithoutMicrophone(sessionID);
        return;
    case MicrophoneAuthorization::authorized:
        m_hotKeyAudioChannel->confirmStart();
        // A primed recorder that is fresh enough is used at once. If priming is still in flight,
        // nothing is scheduled and the session stays in its starting state; otherwise a new
        // recorder is requested after 140 ms.
        if (auto prepared = takePreparedRecorderIfFresh()) {
            startPreparedRecorder(*prepared, sessionID, 1, QStringLiteral("hotkey_primed"));
        } else if (m_hotKeyPreparationTask) {
            ORVANE_LOG(QStringLiteral("speechInput recording start waitingForPrime session=%1").arg(sessionID));
        } else {
            scheduleFreshRecorderStart(sessionID, 1, 0.14, QStringLiteral("initial_handoff"));
        }
        return;
    case MicrophoneAuthorization::notDetermined:
        break;
    }
    QPointer<SpeechInputController> self(this);
    // The answer may arrive on another thread and long after the request, so it is queued to the
    // application's thread, and the controller pointer is tested and used there.
    permission.requestAccess([self, sessionID](bool granted) {
        QMetaObject::invokeMethod(
            qApp,
            [self, sessionID, granted] {
                // The user may have stopped or restarted while the permission prompt was open; an
                // answer for an old session must not open the microphone.
                if (!self || self->m_sessionGeneration != sessionID)
                    return;
                if (granted)
                    self->scheduleFreshRecorderStart(sessionID, 1, 0.14, QStringLiteral("authorization_handoff"));
                else
                    self->failWithoutMicrophone(sessionID);
            },
            Qt::QueuedConnection);
    });
}

void SpeechInputController::failWithoutMicrophone(qint64 sessionID)
{
    // Serves both a refused permission and a missing device; absence() separates them in the
    // message and in the logged reason.
    const MicrophonePermission& permission = *m_dependencies.configuration.services().microphonePermission;
    failRecordingStart(sessionID, noMicrophoneText(permission),
                       permission.absence() ? QStringLiteral("no_input_device") : QStringLiteral("authorization_denied"));
}

void SpeechInputController::stop()
{
    m_hotKeyAudioChannel->cancel();
    // Raising the number makes continuations already queued for the old session drop out, even
    // those that hold no token.
    ++m_sessionGeneration;
    // The field is emptied before cancel() runs, so code reached from the cancellation no longer
    // finds this request.
    if (const std::shared_ptr<CancellationToken> request = std::exchange(m_transcriptionCancellation, nullptr))
        request->cancel();
    cancelLiveSessions();
    m_liveTranscriptionContext.reset();
    m_liveTranscriptionContextExpected = false;
    cancelTask(m_recorderStartTask);
    cancelTask(m_maximumRecordingTask);
    cancelTask(m_recordingHealthTask);
    cancelTask(m_recordingDataReadyTask);
    if (m_recordingPostRollTask) {
        m_recordingPostRollTask->token->cancelled = true;
        m_recordingPostRollTask.reset();
    }
    cancelPendingHotKeyRecorderPreparation();
    // The recorder has to stop before removeRecordingFile() below schedules the deletion of its
    // file.
    if (m_audioRecorder) {
        m_audioRecorder->stop();
        m_audioRecorder.reset();
    }
    m_recordingEnd.reset();
    discardPreparedRecorder(QStringLiteral("stop"));
    setRecording(false);
    setStarting(false);
    setTranscribing(false);
    m_startRequestedAt.reset();
    removeRecordingFile();
    setStatusText(QStringLiteral(L10N_MARK("语音输入已停止")));
    ORVANE_LOG(QStringLiteral("speechInput recording stopped"));
}

// Can be called repeatedly: each pointer is reset after its cancel, so a second call finds
// nothing. stop(), a failed start and the destructor all rely on this.
void SpeechInputController::cancelLiveSessions()
{
    if (m_liveDoubaoSession) {
        m_liveDoubaoSession->cancel();
        m_liveDoubaoSession.reset();
    }
    if (m_liveGPTSession) {
        m_liveGPTSession->cancel();
        m_liveGPTSession.reset();
    }
}

void SpeechInputController::expectLiveTranscriptionContext()
{
    m_liveTranscriptionContext.reset();
    // Marks the context as still on its way, which differs from a context that arrived empty;
    // updateLiveTranscriptionContext clears the mark in both cases.
    m_liveTranscriptionContextExpected = true;
}

void SpeechInputController::updateLiveTranscriptionContext(std::optional<SpeechTranscriptionContext> context)
{
    m_liveTranscriptionContext = context;
    m_liveTranscriptionContextExpected = false;
    // A Doubao session that is already streaming gets the late context pushed into it; the GPT
    // session is not updated here.
    if (m_liveDoubaoSession) {
        m_liveDoubaoSession->control().updateContext(context);
    }
    ORVANE_LOG(QStringLiteral("speechInput liveStream contextReady present=%1 terms=%2")
                   .arg(flag(context.has_value()))
                   .arg(context ? context->dictionaryKeywords.size() : 0));
}

// MARK: - Recorder and recording file

std::shared_ptr<AudioRecorder> SpeechInputController::makeRecorder(AudioRecorderFactory& factory, const QString& url)
{
    // Runs on the channel's queue and on the recorder pool, so it works from its arguments alone.
    // It either returns a prepared recorder that is not yet started or throws; removing the file
    // after a throw is the caller's job.
    const QString name = fileName(url);
    ORVANE_LOG(QStringLiteral("speechInput recorderStartup phase=create event=begin file=") + name);
    QElapsedTimer timer;
    timer.start();
    std::shared_ptr<AudioRecorder> recorder;
    try {
        recorder = factory.makeRecorder(url, AudioRecordingFormat{});
    } catch (...) {
        ORVANE_LOG(QStringLiteral("speechInput recorderStartup phase=create event=end accepted=false elapsedMs=%1 file=%2")
                       .arg(QString::number(double(timer.nsecsElapsed()) / 1e6), name));
        throw;
    }
    ORVANE_LOG(QStringLiteral("speechInput recorderStartup phase=create event=end accepted=true elapsedMs=%1 file=%2")
                   .arg(QString::number(double(timer.nsecsElapsed()) / 1e6), name));
    ORVANE_LOG(QStringLiteral("speechInput recorderStartup phase=prepare event=begin file=") + name);
    timer.restart();
    const bool prepared = recorder->prepareToRecord();
    ORVANE_LOG(QStringLiteral("speechInput recorderStartup phase=prepare event=end accepted=%1 elapsedMs=%2 file=%3")
                   .arg(flag(prepared), QString::number(double(timer.nsecsElapsed()) / 1e6), name));
    // Throwing releases the recorder, as no one else has received it yet.
    if (!prepared)
        throw SpeechInputError::recordingFailed(prepareRefusedText);
    return recorder; // metering is always on
}

QString SpeechInputController::makeRecordingURL(const QString& folder, const QDateTime& now)
{
    // The time has a resolution of one second, so eight characters of a UUID keep names apart when
    // a retry follows within 150 ms.
    return folder + QStringLiteral("/voice-input-") + now.toLocalTime().toString(QStringLiteral("yyyyMMdd-HHmmss"))
        + QLatin1Char('-') + QUuid::createUuid().toString(QUuid::WithoutBraces).toUpper().left(8)
        + QStringLiteral(".wav");
}

qint64 SpeechInputController::recordingFileSize(const QString& url)
{
    const QFileInfo info(url);
    // A missing file counts as 0 bytes, the same as an empty one. The QFileInfo is new on each
    // call, so no cached size is returned.
    return info.exists() ? info.size() : 0;
}

void SpeechInputController::removeRecordingFile()
{
    if (m_recordingURL.isEmpty())
        return;
    const QString url = m_recordingURL;
    const QFuture<void> archive = m_recordingArchiveTask;
    const QFuture<std::optional<RecordingSignalAnalysis>> analysis = m_recordingAnalysisTask;
    // The fields are cleared before the deletion runs, so the next recording can fill them at
    // once; the job works on its own copies. With no recording file the method does nothing, which
    // lets the cleanup paths call it freely.
    m_recordingURL.clear();
    m_recordingArchiveTask = {};
    m_recordingAnalysisTask = {};
    // The archive copy and the analysis read the file first.
    QThreadPool::globalInstance()->start([url, archive, analysis] {
        // Waiting here blocks a pool thread instead of the caller. The captured futures are const,
        // hence the copies, and a default-constructed future counts as finished and returns
        // immediately.
        QFuture<void>(archive).waitForFinished();
        QFuture<std::optional<RecordingSignalAnalysis>>(analysis).waitForFinished();
        QFile::remove(url);
    });
}

// MARK: - Recorder start-up

std::optional<SpeechInputController::PreparedRecorder> SpeechInputController::takePreparedRecorderIfFresh()
{
    if (!m_preparedRecorder)
        return std::nullopt;
    PreparedRecorder prepared = *m_preparedRecorder;
    // The slot is emptied whether the recorder turns out fresh or stale, and the expiry task is
    // cancelled so that it cannot act on a recorder already handed out.
    m_preparedRecorder.reset();
    cancelTask(m_preparedRecorderExpiryTask);
    const qint64 ageMs = prepared.preparedAt.msecsTo(clock().now());
    // An age exactly at the limit still counts as fresh. A stale recorder is discarded and the
    // empty result sends start() on to its other choices.
    if (ageMs <= preparedRecorderMaximumAgeMs)
        return prepared;
    discard(prepared);
    ORVANE_LOG(QStringLiteral("speechInput recording prime discarded reason=stale ageMs=%1").arg(std::max<qint64>(0, ageMs)));
    return std::nullopt;
}

void SpeechInputController::scheduleFreshRecorderStart(qint64 sessionID, int attempt, double delaySeconds, QString reason)
{
    // Replaces a start that is still pending, so a single token is current. The coroutine receives
    // its own reference because the field may be reset while it sleeps.
    cancelTask(m_recorderStartTask);
    m_recorderStartTask = std::make_shared<TaskToken>();
    runFreshRecorderStart(sessionID, attempt, delaySeconds, std::move(reason), m_recorderStartTask);
}

QCoro::Task<> SpeechInputController::runFreshRecorderStart(qint64 sessionID, int attempt, double delaySeconds,
                                                           QString reason, Token token)
{
    QPointer<SpeechInputController> self(this);
    // Rounding avoids losing a millisecond to binary fractions: 0.14 s becomes 140 ms.
    if (delaySeconds > 0)
        co_await clock().sleep(std::chrono::milliseconds(std::llround(delaySeconds * 1000)));
    // Order matters: the token and self are tested first, since the members may be read only while
    // the controller exists.
    if (token->cancelled || !self || m_sessionGeneration != sessionID || !m_isStarting)
        co_return;
    co_await startFreshRecorder(sessionID, attempt, reason, token);
}

QCoro::Task<> SpeechInputController::startFreshRecorder(qint64 sessionID, int attempt, QString reason, Token token)
{
    QPointer<SpeechInputController> self(this);
    // Clears what an earlier attempt left behind before a new path is chosen.
    removeRecordingFile();
    const QString folder = recordingFolder();
    const QDateTime requestedAt = clock().now();
    // Stays local until startPreparedRecorder stores it, so stop() cannot remove this file; the
    // worker or the stale branch below has to.
    const QString url = makeRecordingURL(folder, requestedAt);
    const std::shared_ptr<AudioRecorderFactory> factory = m_dependencies.configuration.services().audioRecorders;
    const std::shared_ptr<Clock> sharedClock = m_dependencies.configuration.services().clock;

    // Made and started off the main thread; a cancellation of the awaiting task reaches
    // it through the shared token.
    auto promise = std::make_shared<QPromise<PreparedRecorder>>();
    promise->start();
    QFuture<PreparedRecorder> creation = promise->future();
    recorderStartPool().start([promise, factory, sharedClock, folder, url, requestedAt, token] {
        try {
            if (token->cancelled)
                throw SpeechInputError::cancelled();
            PrivateFiles::ensureFolder(folder);
            std::shared_ptr<AudioRecorder> recorder = makeRecorder(*factory, url);
            // Creating the recorder can take long, so the token is checked again before the
            // microphone starts. A cancellation during record() itself is caught after the await
            // instead.
            if (token->cancelled) {
                recorder->stop();
                throw SpeechInputError::cancelled();
            }
            if (!recordTimed(*recorder, url)) {
                recorder->stop();
                throw SpeechInputError::recordingFailed(recordRefusedText);
            }
            // The final false means no cue has been played yet, leaving that to
            // startPreparedRecorder.
            promise->addResult(PreparedRecorder{recorder, url, requestedAt, sharedClock->now(), requestedAt, false});
        } catch (...) {
            QFile::remove(url);
            // Carries the error across to the await below, where it is rethrown.
            promise->setException(std::current_exception());
        }
        // Needed after success and failure alike; without it the awaiting coroutine would not
        // resume.
        promise->finish();
    });

    std::optional<PreparedRecorder> prepared;
    std::exception_ptr failure;
    try {
        prepared = co_await creation;
    } catch (...) {
        failure = std::current_exception();
    }
    const bool stale = token->cancelled || !self || m_sessionGeneration != sessionID || !m_isStarting;
    if (prepared) {
        // The recorder is already running and no field refers to it, so it must be discarded here
        // or it would go on capturing for a session that has ended.
        if (stale) {
            discard(*prepared);
            co_return;
        }
        ORVANE_LOG(QStringLiteral("speechInput recording freshPrepared session=%1 mode=background prepareMs=%2")
                       .arg(sessionID)
                       .arg(millisecondsBetween(requestedAt, clock().now())));
        startPreparedRecorder(*prepared, sessionID, attempt, reason);
        co_return;
    }
    if (stale)
        co_return;
    retryOrFail(sessionID, attempt, describe(failure));
}

void SpeechInputController::retryOrFail(qint64 sessionID, int attempt, const QString& description)
{
    // Attempts count from 1. With a limit of 3, attempts 1 and 2 would each schedule a fresh
    // recorder 150 ms later and a failure of attempt 3 would end the start. A primed recorder that
    // refuses to record takes this route too.
    if (attempt >= maximumStartAttempts) {
        failRecordingStart(sessionID, QStringLiteral(L10N_MARK("无法启动录音：{0}")).replace(QStringLiteral("{0}"), description), QStringLiteral("start_error"));
        return;
    }
    ORVANE_LOG(QStringLiteral("speechInput recording start retry session=%1 attempt=%2/%3 message=%4")
                   .arg(sessionID)
                   .arg(attempt)
                   .arg(maximumStartAttempts)
                   .arg(description));
    scheduleFreshRecorderStart(sessionID, attempt + 1, 0.15, QStringLiteral("start_error_recovery"));
}

void SpeechInputController::startPreparedRecorder(PreparedRecorder prepared, qint64 sessionID, int attempt,
                                                  const QString& reason)
{
    // Read before record() is called, because it decides both whether that call is needed and
    // whether there is pre-roll to report.
    const bool wasRecording = prepared.recorder->isRecording();
    if (!wasRecording && !prepared.recorder->record(maximumRecordingSeconds)) {
        discard(prepared);
        retryOrFail(sessionID, attempt, recordRefusedText);
        return;
    }
    m_audioRecorder = prepared.recorder;
    m_recordingURL = prepared.url;
    // Baseline for the first-data probe: a recorder that was already running may have written
    // bytes by now.
    const qint64 initialBytes = recordingFileSize(prepared.url);
    // Recording goes on before starting goes off, so there is no moment with both flags false in
    // which start() would accept another session.
    setRecording(true);
    setStarting(false);
    startLiveTranscriptionIfNeeded(prepared.url);
    setStatusText(QStringLiteral(L10N_MARK("正在录音，松手后转写...")));
    // The cue belongs to the first attempt, so a retry starts without it; a recorder from the
    // hotkey channel has had its cue handled there.
    if (attempt == 1 && !prepared.startCueHandled) {
        if (const auto cues = m_dependencies.configuration.services().audioCues)
            cues->play(AudioCue::start, prepared.triggeredAt, [] { return true; });
    }
    const QDateTime now = clock().now();
    // A logged -1 means no request time was held. Pre-roll is the time the recorder ran before
    // this point: started at 1000 ms and taken over at 1180 ms, it gives 180.
    const qint64 startupMs = m_startRequestedAt ? millisecondsBetween(*m_startRequestedAt, now) : -1;
    const qint64 preparedAgeMs = millisecondsBetween(prepared.preparedAt, now);
    const qint64 preRollMs = wasRecording ? millisecondsBetween(prepared.recordingStartedAt, now) : 0;
    m_startRequestedAt.reset();
    scheduleMaximumRecordingTimer(sessionID);
    scheduleFirstAudioDataProbe(sessionID, prepared.url, initialBytes, prepared.triggeredAt);
    scheduleRecordingHealthCheck(sessionID, attempt);
    ORVANE_LOG(QStringLiteral("speechInput recording started session=%1 attempt=%2/%3 reason=%4 startupMs=%5 "
                              "preparedAgeMs=%6 preRollMs=%7 maxDurationSec=%8 file=%9")
                   .arg(sessionID)
                   .arg(attempt)
                   .arg(maximumStartAttempts)
                   .arg(reason)
                   .arg(startupMs)
                   .arg(preparedAgeMs)
                   .arg(preRollMs)
                   .arg(int(maximumRecordingSeconds))
                   .arg(fileName(prepared.url)));
    // Called last, when the flags, file path and timers are in place for whatever the callback
    // does.
    if (onRecordingStarted)
        onRecordingStarted();
}

void SpeechInputController::failRecordingStart(qint64 sessionID, const QString& message, const QString& reason)
{
    // A late failure of an old session must not tear down the recorder of the current one.
    if (sessionID != m_sessionGeneration)
        return;
    cancelLiveSessions();
    cancelTask(m_recorderStartTask);
    cancelPendingHotKeyRecorderPreparation();
    cancelTask(m_recordingHealthTask);
    cancelTask(m_recordingDataReadyTask);
    // As in stop(), the recorder ends before its file is removed. The session number is not raised
    // here; cancelled tokens and the cleared starting flag hold back a pending fresh start.
    if (m_audioRecorder) {
        m_audioRecorder->stop();
        m_audioRecorder.reset();
    }
    discardPreparedRecorder(QStringLiteral("start_failed"));
    removeRecordingFile();
    setRecording(false);
    setStarting(false);
    m_startRequestedAt.reset();
    setStatusText(message);
    ORVANE_LOG(QStringLiteral("speechInput audioCaptureFailed session=%1 reason=%2 message=%3")
                   .arg(sessionID)
                   .arg(reason, message));
    // Reported after the cleanup, so the callback sees an idle controller that already shows the
    // message.
    if (onRecordingHealthFailure)
        onRecordingHealthFailure(message);
}
