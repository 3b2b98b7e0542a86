/*
 * Carries one voice input from the key press to the transcript. A recorder comes either from the
 * hot-key channel, which can be recording before start() runs, or from a fresh start on a small
 * thread pool; both ways meet in startPreparedRecorder(), which also opens a live session and
 * starts the timers that watch the recording. The starting, recording and transcribing flags hold
 * the phase and decide whether the channel may record ahead. start() and stop() raise
 * m_sessionGeneration, and work that resumes after a wait compares its own number with it before
 * touching shared state. finishTranscription() ends the recording if that has not happened yet,
 * waits for the post-roll, applies the gates and takes the text from the live session or, without
 * one, from the transcribe dependency.
 */
#include "speech/SpeechInputController.h"

#include "configuration/ConfigurationText.h"
#include "configuration/L10n.h"
#include "diagnostics/AppLogger.h"
#include "platform/PrivateFiles.h"
#include "speech/SpeechGates.h"
#include "speech/SpeechInputError.h"
#include "speech/SpeechTranscriptionError.h"
#include "speech/VoiceNetworkSlowWarning.h"
#include "speech/AudioPayload.h"
#include "speech/LiveSessionLog.h"
#include "speech/WavAudio.h"

#include <QElapsedTimer>
#include <QFileInfo>
#include <QPromise>
#include <QThreadPool>

#include <QCoro/QCoroFuture>

#include <cmath>

namespace {

using namespace std::chrono_literals;
using LiveSessionLog::flag;

const QString deniedText = QStringLiteral(L10N_MARK("麦克风权限被拒绝，请在系统设置中开启。"));
// These refusals tell apart the step that failed: record() on a fresh or adopted recorder,
// prepareToRecord() in makeRecorder(), and record() inside the hot-key channel.
const QString recordRefusedText = QStringLiteral(L10N_MARK("无法开始录音。"));
const QString prepareRefusedText = QStringLiteral(L10N_MARK("无法准备录音。"));
const QString preRollRefusedText = QStringLiteral(L10N_MARK("无法开始前滚录音。"));
const QString silentRecorderText = QStringLiteral(L10N_MARK("麦克风没有采集到声音，请检查输入设备后重试。"));

// A refusal keeps the denied text; a missing device or sound server says which server
// and what brings a microphone.
QString noMicrophoneText(const MicrophonePermission& permission)
{
    // An empty absence means that no missing device was reported, so the permission itself is
    // taken as the cause.
    const std::optional<MicrophoneAbsence> absence = permission.absence();
    if (!absence)
        return deniedText;
    const QString text = absence->serverAnswered
        ? QStringLiteral(L10N_MARK("声音服务器 {0} 上没有找到麦克风。请接上麦克风，或在系统的声音设置中选择一个输入设备，然后重试。"))
        : QStringLiteral(L10N_MARK("没有连接到声音服务器（{0}），所以找不到麦克风。请启动 PulseAudio 或 PipeWire，然后重试。"));
    // replace() changes the string it is called on, hence the copy of the const text.
    return QString(text).replace(QStringLiteral("{0}"), absence->server);
}

// Log lines carry just the last path component: "/tmp/a.wav" becomes "a.wav".
QString fileName(const QString& url)
{
    return QFileInfo(url).fileName();
}

// Whole milliseconds from `from` to `to`, at least 0.
qint64 millisecondsBetween(const QDateTime& from, const QDateTime& to)
{
    // A wall clock that is set back between the two readings gives a negative difference, which is
    // reported as 0.
    return std::max<qint64>(0, from.msecsTo(to));
}

// A recorder time in seconds as whole milliseconds, halves away from zero.
qint64 recorderMilliseconds(double seconds)
{
    // For example 2.0625 s is 2062.5 ms and gives 2063; a negative recorder time gives 0.
    return std::max<qint64>(0, std::llround(seconds * 1000.0));
}

// The user-facing description of any error that reaches voice capture.
QString describe(const std::exception_ptr& error)
{
    // Rethrowing is how the typed handlers get at the exception. `error` must not be null, which
    // holds for the callers here: they pass what a catch block has stored. The std::exception
    // handler has to stay below the specific ones, because the first matching handler wins and it
    // would take those that derive from it, losing their own description.
    try {
        std::rethrow_exception(error);
    } catch (const SpeechInputError& failure) {
        return failure.errorDescription();
    } catch (const SpeechTranscriptionError& failure) {
        return failure.description();
    } catch (const SpeechSystemError& failure) {
        return failure.description();
    } catch (const AudioRecorderError& failure) {
        return failure.message();
    } catch (const WavReadError& failure) {
        return failure.message();
    } catch (const std::exception& failure) {
        return QString::fromUtf8(failure.what());
    } catch (...) {
        return QStringLiteral("unknown");
    }
}

// Stops a recorder that will not be used and removes its file.
void discard(const SpeechInputController::PreparedRecorder& prepared)
{
    // The recorder is stopped first, so that the file is removed after recording has ended.
    prepared.recorder->stop();
    QFile::remove(prepared.url);
}

// Records for 180 s and logs how long the call took.
bool recordTimed(AudioRecorder& recorder, const QString& url)
{
    ORVANE_LOG(QStringLiteral("speechInput recorderStartup phase=record event=begin file=") + fileName(url));
    QElapsedTimer timer;
    timer.start();
    // The result tells only that the recorder accepted the call. Whether sound arrives is found
    // out later by runRecordingHealthCheck().
    const bool accepted = recorder.record(SpeechInputController::maximumRecordingSeconds);
    // Nanoseconds to milliseconds with the fraction kept: 1,500,000 ns is logged as 1.5.
    const double elapsed = double(timer.nsecsElapsed()) / 1e6;
    ORVANE_LOG(QStringLiteral("speechInput recorderStartup phase=record event=end accepted=%1 elapsedMs=%2 file=%3")
                   .arg(flag(accepted), QString::number(elapsed), fileName(url)));
    return accepted;
}

// Joins the stages for one log line. A stage "a" of 820 ms with detail "x" and a stage "b" of 40
// ms without detail give "a:820{x},b:40"; an empty detail is left out like an absent one.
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

// Fresh recorders start on threads of their own: archive writes, signal analysis and
// network pings queued on the global pool never delay the microphone.
QThreadPool& recorderStartPool()
{
    // Made once, on first use, and not deleted: the destructor of a QThreadPool waits for its
    // threads, so a recorder call that hangs could otherwise hold up the exit of the process. With
    // two threads, one slow start still leaves a thread for the next attempt, and an expiry of -1
    // keeps idle threads alive, so later starts need not create one.
    static QThreadPool* pool = [] {
        auto* made = new QThreadPool;
        made->setObjectName(QStringLiteral("Orvane.RecorderStart"));
        made->setMaxThreadCount(2);
        made->setExpiryTimeout(-1);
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
    // An empty pin, so that pinnedConfiguration() has something to work with until start() stores
    // the real one.
    m_configurationSnapshot = ZenuConfigurationContext::Pinned{};

    // The three channel operations use only their arguments and these shared services,
    // never the controller: they run on the channel's queue.
    const std::shared_ptr<AudioRecorderFactory> factory = platform.audioRecorders;
    // The operations capture shared pointers and plain values in place of `this`, so one that is
    // still running keeps what it needs even when the controller has been destroyed.
    const std::shared_ptr<Clock> sharedClock = platform.clock;
    const std::shared_ptr<AudioCueSink> cues = platform.audioCues;
    // Read once here for the hot-key recordings, whereas startFreshRecorder() asks for the folder
    // at each start.
    const QString folder = recordingFolder();
    m_hotKeyAudioChannel = std::make_shared<Channel>(
        m_dependencies.hotKeyPreparationExpiry,
        [factory, sharedClock, folder](const QDateTime& triggeredAt) {
            Clock& clock = *sharedClock;
            // Taken before the recorder is made. takePreparedRecorderIfFresh() counts the age from
            // this moment, so the time spent opening the device belongs to the age.
            const QDateTime preparedAt = clock.now();
            PrivateFiles::ensureFolder(folder);
            const QString url = makeRecordingURL(folder, preparedAt);
            std::shared_ptr<AudioRecorder> recorder;
            try {
                recorder = makeRecorder(*factory, url);
            } catch (...) {
                // The file may exist already when making the recorder fails, and since no
                // PreparedRecorder is returned on this path, nobody else would know its name to
                // remove it.
                QFile::remove(url);
                throw;
            }
            if (!recordTimed(*recorder, url)) {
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
            // The closing `true` marks the start cue as handled: the channel plays it through the
            // third operation below, and startPreparedRecorder() must not play it a second time.
            return PreparedRecorder{recorder, url, preparedAt, startedAt, triggeredAt, true};
        },
        [](const PreparedRecorder& prepared) {
            discard(prepared);
            ORVANE_LOG(QStringLiteral("speechInput recording audioWorkerDiscarded file=") + fileName(prepared.url));
        },
        [cues, sharedClock](const QDateTime& triggeredAt, std::function<bool()> shouldPlay) {
            // A platform without a cue sink records all the same; the log line below is written in
            // both cases.
            if (cues)
                cues->play(AudioCue::start, triggeredAt, shouldPlay);
            ORVANE_LOG(QStringLiteral("speechInput recording startCueRequested source=hotkeyReadyAndConfirmed "
                                      "feedback=recorderAccepted afterKeyDownMs=%1")
                           .arg(millisecondsBetween(triggeredAt, sharedClock->now())));
        });
}

// Coroutines that are still suspended find their QPointer null when they resume and leave without
// using the members; one that receives a running recorder stops it and removes its file.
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

// Shows the base configuration through the pin of the latest start(), so that the live session and
// the final transcription of one recording agree on provider, model and key even if the settings
// change while the user speaks.
AppConfiguration SpeechInputController::pinnedConfiguration() const
{
    const AppConfiguration& base = m_dependencies.configuration;
    return base.withContext(base.context().pinnedTo(m_configurationSnapshot));
}

// Here and in the next two setters the channel's availability is brought up to date before the
// signal goes out, so a slot sees both in step. It is refreshed even when the flag keeps its
// value, because it also depends on the recorder and the hot-key preparation, which callers change
// just before calling a setter.
void SpeechInputController::setRecording(bool value)
{
    const bool changed = m_isRecording != value;
    m_isRecording = value;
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

// Cancelling only sets a flag. A sleeping coroutine is not woken; it holds its own reference to
// the token and sees the flag when it resumes. The member is emptied as well, so that a null token
// means that no such task is pending. A null token is accepted.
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
    // Returns before the generation is raised, so a second call leaves the session in progress
    // valid.
    if (m_isRecording || m_isStarting || m_isTranscribing) {
        ORVANE_LOG(QStringLiteral("speechInput recording start ignored reason=already_active recording=%1 starting=%2 "
                                  "transcribing=%3")
                       .arg(flag(m_isRecording), flag(m_isStarting), flag(m_isTranscribing)));
        return;
    }
    // The hot-key thread may have begun a recording that this thread has not taken over yet. It
    // has to be adopted before setStarting(true), since prepareForHotKeyStart() returns at once
    // while a start is under way.
    if (!m_hotKeyPreparationTask && !m_preparedRecorder && m_hotKeyAudioChannel->hasPending())
        prepareForHotKeyStart(clock().now());

    // From here on, whatever still runs for an earlier session counts as stale.
    const qint64 sessionID = ++m_sessionGeneration;

    const AppConfiguration& base = m_dependencies.configuration;
    const TranscriptionProvider configured = base.withSnapshot().transcriptionProvider();
    const InterfaceLanguage language =
        m_dependencies.interfaceLanguage ? m_dependencies.interfaceLanguage() : InterfaceLanguage::SimplifiedChinese;
    // Either Doubao variant in the settings stands for both, and the interface language picks the
    // one to use: with doubaoOneShot configured and a language that prefers realtime, the session
    // runs doubaoStream. Other providers get no override and are used as configured. Without a
    // language callback, simplified Chinese decides.
    std::optional<TranscriptionProvider> override;
    if (configured == TranscriptionProvider::doubaoStream || configured == TranscriptionProvider::doubaoOneShot) {
        override = prefersDoubaoRealtimeTranscription(language) ? TranscriptionProvider::doubaoStream
                                                                : TranscriptionProvider::doubaoOneShot;
    }
    // Must be stored before a recorder is adopted below, because startLiveTranscriptionIfNeeded()
    // reads the provider and the key through this pin.
    m_configurationSnapshot = ZenuConfigurationContext::Pinned{base.context().snapshot(), override};
    ORVANE_LOG(QStringLiteral("speechInput transcriptionRoute configured=%1 language=%2 languageCode=%3 provider=%4")
                   .arg(toString(configured), toString(language),
                        override == TranscriptionProvider::doubaoOneShot ? QStringLiteral("auto")
                                                                         : QStringLiteral("default"),
                        toString(override.value_or(configured))));

    // finishRecordingForTranscription() returns at once while an end is set, so one left over from
    // the previous recording would keep this one from being finished.
    m_recordingEnd.reset();
    m_startRequestedAt = clock().now();
    // Set before a recorder is looked for: the fresh start coroutines give up when this flag is
    // false, and a preparation that completes later uses it to tell that a start is waiting. It
    // also makes the channel unavailable.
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
        // Three cases. A primed recorder that is young enough is adopted at once. If its
        // preparation is still running, nothing is scheduled, because
        // completeHotKeyRecorderPreparation() sees the starting flag and carries on from there.
        // Otherwise a fresh recorder is started after 0.14 s, that is 140 ms.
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
    // The answer to the permission prompt may come much later and on another thread. It is
    // therefore queued to the application's thread, and the controller and the session are checked
    // there: an answer that arrives after stop() or after a newer start() is ignored.
    QPointer<SpeechInputController> self(this);
    permission.requestAccess([self, sessionID](bool granted) {
        QMetaObject::invokeMethod(
            qApp,
            [self, sessionID, granted] {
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

// Message and log reason both follow absence(), so a computer without a microphone is not reported
// as a refused permission.
void SpeechInputController::failWithoutMicrophone(qint64 sessionID)
{
    const MicrophonePermission& permission = *m_dependencies.configuration.services().microphonePermission;
    failRecordingStart(sessionID, noMicrophoneText(permission),
                       permission.absence() ? QStringLiteral("no_input_device") : QStringLiteral("authorization_denied"));
}

void SpeechInputController::stop()
{
    m_hotKeyAudioChannel->cancel();
    // Raised before the teardown, so that coroutines that resume later see their session as over.
    // The tokens cancelled below cover the tasks that are known by name.
    ++m_sessionGeneration;
    // The member is emptied before cancel() runs, so code that the cancellation triggers finds no
    // request left to cancel.
    if (const std::shared_ptr<CancellationToken> request = std::exchange(m_transcriptionCancellation, nullptr))
        request->cancel();
    cancelLiveSessions();
    m_liveTranscriptionContext.reset();
    m_liveTranscriptionContextExpected = false;
    cancelTask(m_recorderStartTask);
    cancelTask(m_maximumRecordingTask);
    cancelTask(m_recordingHealthTask);
    cancelTask(m_recordingDataReadyTask);
    // The post-roll coroutine still finishes its promise after this. A finishTranscription() that
    // waits for it therefore wakes up, sees the raised generation and throws the cancelled error.
    if (m_recordingPostRollTask) {
        m_recordingPostRollTask->token->cancelled = true;
        m_recordingPostRollTask.reset();
    }
    cancelPendingHotKeyRecorderPreparation();
    if (m_audioRecorder) {
        m_audioRecorder->stop();
        m_audioRecorder.reset();
    }
    m_recordingEnd.reset();
    discardPreparedRecorder(QStringLiteral("stop"));
    // The flags are cleared after the recorder and the preparations are gone. The last setter thus
    // computes the channel's availability with everything idle, and the next key press can record
    // ahead again.
    setRecording(false);
    setStarting(false);
    setTranscribing(false);
    m_startRequestedAt.reset();
    removeRecordingFile();
    setStatusText(QStringLiteral(L10N_MARK("语音输入已停止")));
    ORVANE_LOG(QStringLiteral("speechInput recording stopped"));
}

// finishTranscription() may hold its own references to these sessions, so the reset drops the
// controller's share while cancel() is what ends their work.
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

// Announces a context that will follow. A live session made before
// updateLiveTranscriptionContext() is called is told through its request that the context is not
// final yet.
void SpeechInputController::expectLiveTranscriptionContext()
{
    m_liveTranscriptionContext.reset();
    m_liveTranscriptionContextExpected = true;
}

void SpeechInputController::updateLiveTranscriptionContext(std::optional<SpeechTranscriptionContext> context)
{
    // Kept for a session that is made later and, below, handed to a Doubao session that already
    // runs. The GPT session gets the context only through its request, so one that is already
    // running does not see this update.
    m_liveTranscriptionContext = context;
    m_liveTranscriptionContextExpected = false;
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
    // Runs on worker threads for both the channel and the fresh start and touches no controller
    // state. When the factory throws or the recorder refuses to prepare, the exception goes to the
    // caller, and a file that was already created at `url` is the caller's to remove; both callers
    // do so in their catch blocks.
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
    // Restarted so that the prepare time does not include the time spent creating the recorder.
    timer.restart();
    const bool prepared = recorder->prepareToRecord();
    ORVANE_LOG(QStringLiteral("speechInput recorderStartup phase=prepare event=end accepted=%1 elapsedMs=%2 file=%3")
                   .arg(flag(prepared), QString::number(double(timer.nsecsElapsed()) / 1e6), name));
    if (!prepared)
        throw SpeechInputError::recordingFailed(prepareRefusedText);
    return recorder; // metering is always on
}

// Builds a name from the local time to the second plus the first eight hex digits of a random
// UUID, so two recordings within one second still differ. Other code relies on that: the expiry
// timer and the post-roll recognise a recording by its path.
QString SpeechInputController::makeRecordingURL(const QString& folder, const QDateTime& now)
{
    return folder + QStringLiteral("/voice-input-") + now.toLocalTime().toString(QStringLiteral("yyyyMMdd-HHmmss"))
        + QLatin1Char('-') + QUuid::createUuid().toString(QUuid::WithoutBraces).toUpper().left(8)
        + QStringLiteral(".wav");
}

qint64 SpeechInputController::recordingFileSize(const QString& url)
{
    // QFileInfo caches what it has read, so a new one is made for each call; the audio probe polls
    // a growing file and needs the present size. A file that does not exist counts as 0 bytes.
    const QFileInfo info(url);
    return info.exists() ? info.size() : 0;
}

void SpeechInputController::removeRecordingFile()
{
    if (m_recordingURL.isEmpty())
        return;
    // The members are copied and cleared at once, while the deletion happens later on the pool. A
    // new recording can store its own path and tasks right away without the old job touching them.
    const QString url = m_recordingURL;
    const QFuture<void> archive = m_recordingArchiveTask;
    const QFuture<std::optional<RecordingSignalAnalysis>> analysis = m_recordingAnalysisTask;
    m_recordingURL.clear();
    m_recordingArchiveTask = {};
    m_recordingAnalysisTask = {};
    // The archive copy and the analysis read the file first.
    QThreadPool::globalInstance()->start([url, archive, analysis] {
        // waitForFinished() is not const but the captured futures are, hence the copies, which
        // share the same state. A default-constructed future counts as finished, so a recording
        // that was not archived or analysed does not wait here.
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
    // The recorder leaves the member and its expiry timer is cancelled whatever the outcome, so
    // the timer cannot discard a recorder that a session has adopted. An age equal to the limit
    // still counts as fresh. A recorder that is too old is stopped and its file removed, and the
    // caller goes on as if there had been none.
    PreparedRecorder prepared = *m_preparedRecorder;
    m_preparedRecorder.reset();
    cancelTask(m_preparedRecorderExpiryTask);
    const qint64 ageMs = prepared.preparedAt.msecsTo(clock().now());
    if (ageMs <= preparedRecorderMaximumAgeMs)
        return prepared;
    discard(prepared);
    ORVANE_LOG(QStringLiteral("speechInput recording prime discarded reason=stale ageMs=%1").arg(std::max<qint64>(0, ageMs)));
    return std::nullopt;
}

// Replaces a start that is still waiting, so an earlier delay cannot end in a second recorder for
// the same session. `reason` serves the log.
void SpeechInputController::scheduleFreshRecorderStart(qint64 sessionID, int attempt, double delaySeconds, QString reason)
{
    cancelTask(m_recorderStartTask);
    m_recorderStartTask = std::make_shared<TaskToken>();
    runFreshRecorderStart(sessionID, attempt, delaySeconds, std::move(reason), m_recorderStartTask);
}

QCoro::Task<> SpeechInputController::runFreshRecorderStart(qint64 sessionID, int attempt, double delaySeconds,
                                                           QString reason, Token token)
{
    QPointer<SpeechInputController> self(this);
    if (delaySeconds > 0)
        co_await clock().sleep(std::chrono::milliseconds(std::llround(delaySeconds * 1000)));
    // The token and the QPointer come first in the condition: after the sleep the controller may
    // be gone, and the short circuit keeps its members from being read. The other coroutines of
    // this class order their checks in the same way. The token itself is a parameter of the
    // coroutine and outlives the controller.
    if (token->cancelled || !self || m_sessionGeneration != sessionID || !m_isStarting)
        co_return;
    co_await startFreshRecorder(sessionID, attempt, reason, token);
}

QCoro::Task<> SpeechInputController::startFreshRecorder(qint64 sessionID, int attempt, QString reason, Token token)
{
    QPointer<SpeechInputController> self(this);
    // Clears away the recording of an earlier attempt or session before its path is replaced.
    removeRecordingFile();
    const QString folder = recordingFolder();
    const QDateTime requestedAt = clock().now();
    const QString url = makeRecordingURL(folder, requestedAt);
    const std::shared_ptr<AudioRecorderFactory> factory = m_dependencies.configuration.services().audioRecorders;
    const std::shared_ptr<Clock> sharedClock = m_dependencies.configuration.services().clock;

    // Made and started off the main thread; a cancellation of the awaiting task reaches
    // it through the shared token.
    auto promise = std::make_shared<QPromise<PreparedRecorder>>();
    // The promise is shared because QPromise cannot be copied, while the pool takes a copyable
    // function.
    promise->start();
    QFuture<PreparedRecorder> creation = promise->future();
    recorderStartPool().start([promise, factory, sharedClock, folder, url, requestedAt, token] {
        try {
            // Cancelled while the job was waiting for a thread: the microphone is not opened at
            // all.
            if (token->cancelled)
                throw SpeechInputError::cancelled();
            PrivateFiles::ensureFolder(folder);
            std::shared_ptr<AudioRecorder> recorder = makeRecorder(*factory, url);
            // Opening the device can take a while, so the token is read once more before recording
            // begins.
            if (token->cancelled) {
                recorder->stop();
                throw SpeechInputError::cancelled();
            }
            if (!recordTimed(*recorder, url)) {
                recorder->stop();
                throw SpeechInputError::recordingFailed(recordRefusedText);
            }
            // Request time serves as both preparation and trigger time, since no key press came
            // before it. The closing `false` leaves the start cue to startPreparedRecorder().
            promise->addResult(PreparedRecorder{recorder, url, requestedAt, sharedClock->now(), requestedAt, false});
        } catch (...) {
            // One place removes the file for all failures above: cancellation, a recorder that
            // could not be made or prepared, and a refused record().
            QFile::remove(url);
            promise->setException(std::current_exception());
        }
        // Needed after a failure as well as after a success, as it completes the future that the
        // coroutine is waiting for.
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
        // The recorder is already recording at this point. If its session has ended meanwhile, it
        // must be stopped here, or the microphone would stay open with no owner. This path uses no
        // members, as the controller may be gone.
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
    // The attempt that just failed is compared, so the last permitted one ends in the error
    // message and earlier ones lead to a new start after 150 ms. The starting flag stays set
    // between attempts, which runFreshRecorderStart() requires.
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
    // Recorders from the channel and from the pool normally arrive already recording and are taken
    // as they are, which keeps the pre-roll. record() is called only for one that is not running,
    // and a refusal there goes through the same retries as a failed creation.
    const bool wasRecording = prepared.recorder->isRecording();
    if (!wasRecording && !prepared.recorder->record(maximumRecordingSeconds)) {
        discard(prepared);
        retryOrFail(sessionID, attempt, recordRefusedText);
        return;
    }
    m_audioRecorder = prepared.recorder;
    m_recordingURL = prepared.url;
    const qint64 initialBytes = recordingFileSize(prepared.url);
    // The recording flag goes up before the starting flag goes down, so listeners do not see an
    // idle moment between the two phases.
    setRecording(true);
    setStarting(false);
    startLiveTranscriptionIfNeeded(prepared.url);
    setStatusText(QStringLiteral(L10N_MARK("正在录音，松手后转写...")));
    // A retry in the same session does not repeat the cue, and a recorder from the channel has had
    // it handled already.
    if (attempt == 1 && !prepared.startCueHandled) {
        if (const auto cues = m_dependencies.configuration.services().audioCues)
            cues->play(AudioCue::start, prepared.triggeredAt, [] { return true; });
    }
    const QDateTime now = clock().now();
    // -1 stands for an unknown request time. That happens when a silent recorder is replaced,
    // because the first successful start has already cleared m_startRequestedAt.
    const qint64 startupMs = m_startRequestedAt ? millisecondsBetween(*m_startRequestedAt, now) : -1;
    const qint64 preparedAgeMs = millisecondsBetween(prepared.preparedAt, now);
    // How much was recorded before the adoption: a recorder that started 200 ms before `now` gives
    // 200, one that had to be started here gives 0.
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
    // Called last, when the state is complete and the timers are set, so the callback may query or
    // stop the controller.
    if (onRecordingStarted)
        onRecordingStarted();
}

void SpeechInputController::failRecordingStart(qint64 sessionID, const QString& message, const QString& reason)
{
    // A failure that belongs to an older session must not tear down the recording that replaced
    // it.
    if (sessionID != m_sessionGeneration)
        return;
    cancelLiveSessions();
    cancelTask(m_recorderStartTask);
    cancelPendingHotKeyRecorderPreparation();
    cancelTask(m_recordingHealthTask);
    cancelTask(m_recordingDataReadyTask);
    if (m_audioRecorder) {
        m_audioRecorder->stop();
        m_audioRecorder.reset();
    }
    discardPreparedRecorder(QStringLiteral("start_failed"));
    // Comes after the recorder has been stopped above, so nothing is recording into the file when
    // its removal is queued.
    removeRecordingFile();
    setRecording(false);
    setStarting(false);
    m_startRequestedAt.reset();
    setStatusText(message);
    ORVANE_LOG(QStringLiteral("speechInput audioCaptureFailed session=%1 reason=%2 message=%3")
                   .arg(sessionID)
                   .arg(reason, message));
    if (onRecordingHealthFailure)
        onRecordingHealthFailure(message);
}

// MARK: - Hot-key pre-roll

void SpeechInputController::updateHotKeyAudioAvailability()
{
    // The channel is made in the constructor's body, so there is none before that.
    if (!m_hotKeyAudioChannel)
        return;
    // Recording ahead is allowed only when the controller is idle in every respect. The flags
    // alone would not do: a preparation in flight or a primed recorder that waits for start()
    // leaves all three false but already uses the microphone.
    m_hotKeyAudioChannel->setAvailable(!m_isRecording && !m_isStarting && !m_isTranscribing && !m_audioRecorder
                                       && !m_hotKeyPreparationTask && !m_preparedRecorder);
}

void SpeechInputController::enableHotKeyAudioCapture()
{
    // Refreshed before the callbacks are attached, so the first key press meets a channel that
    // knows the present state.
    updateHotKeyAudioAvailability();
    const std::weak_ptr<Channel> weak = m_hotKeyAudioChannel;
    const std::shared_ptr<MicrophonePermission> permission = m_dependencies.configuration.services().microphonePermission;
    // Called from the hot-key threads: they touch only the channel, which takes its own
    // lock, and do nothing once the controller and its channel are gone.
    m_dependencies.relay->attach(
        [weak, permission](const QDateTime& triggeredAt) {
            // lock() gives a reference for the length of the call, so the channel cannot disappear
            // halfway. Without an authorized microphone the key press begins nothing here, and
            // start() deals with the permission later.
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
    // One preparation or one primed recorder at a time; a repeated call keeps the one it finds.
    if (m_hotKeyPreparationTask || m_preparedRecorder)
        return;
    // This raises the preparation generation, so the new number has to be read after it. Read
    // before, it would already be outdated, and completeHotKeyRecorderPreparation() would discard
    // the recorder made for this very key press.
    cancelPendingHotKeyRecorderPreparation();
    const qint64 generation = m_hotKeyPreparationGeneration;
    if (microphoneAuthorized())
        m_hotKeyAudioChannel->begin(triggeredAt);
    // Moves the channel's recording to this thread's care. If there is none, no task is set, and
    // start() goes on to a fresh recorder instead of waiting.
    std::optional<QFuture<PreparedRecorder>> taken = m_hotKeyAudioChannel->take();
    if (!taken)
        return;
    ORVANE_LOG(QStringLiteral("speechInput recording prime scheduled mode=independent_audio"));
    // A token in this member is also the sign that a preparation is in flight: start() then waits
    // for it and the channel counts as occupied.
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
    // The controller is gone but the recorder runs, so this coroutine is its last owner and has to
    // stop it.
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
    // The preparation was cancelled or replaced while it ran. Its recorder may be recording by now
    // and is stopped here, since cancelling could not reach it earlier.
    if (generation != m_hotKeyPreparationGeneration) {
        if (prepared)
            discard(*prepared);
        return;
    }
    // Cleared before the branches below, because the availability they compute and a later start()
    // both read this member.
    m_hotKeyPreparationTask.reset();
    if (!prepared) {
        ORVANE_LOG(QStringLiteral("speechInput recording prime failed message=")
                   + errorMessage.value_or(QStringLiteral("unknown")));
        // start() may have found this preparation in flight and scheduled nothing of its own.
        // Without a fresh start here, the session would stay in the starting phase.
        if (m_isStarting)
            scheduleFreshRecorderStart(m_sessionGeneration, 1, 0.15, QStringLiteral("background_prime_failed"));
        else
            updateHotKeyAudioAvailability();
        return;
    }
    // With the key pressed at 0 ms, preparation begun at 20 ms and recording begun at 95 ms, the
    // capture delay is 95 and the preparation time 75.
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
    // What happens depends on how far the user got meanwhile. A waiting start() adopts the
    // recorder at once; a session that already records or transcribes has no use for it; otherwise
    // the key press is not confirmed yet, and the recorder is held until start() takes it or the
    // expiry timer ends it.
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
    // Once a start is under way, the recorder or its preparation belongs to that session, and
    // stop() is the way to end it.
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
    // A preparation cannot be interrupted from here. Raising the number makes its result stale,
    // and completeHotKeyRecorderPreparation() then stops the recorder it brings.
    ++m_hotKeyPreparationGeneration;
    cancelTask(m_hotKeyPreparationTask);
}

void SpeechInputController::discardPreparedRecorder(const QString& reason)
{
    if (!m_preparedRecorder)
        return;
    const PreparedRecorder prepared = *m_preparedRecorder;
    m_preparedRecorder.reset();
    // The timer is cancelled together with the recorder it was set for, so it does not run on
    // against a later one.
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
    // Another recorder may be held by now, so the path is compared. The sleep begins when the
    // recorder is handed over, later than preparedAt, which is why takePreparedRecorderIfFresh()
    // checks the age itself and does not rely on this timer.
    if (m_preparedRecorder && m_preparedRecorder->url == url) {
        discardPreparedRecorder(QStringLiteral("automatic_expiry"));
        // With the primed recorder gone, the channel may record ahead again.
        updateHotKeyAudioAvailability();
    }
}

// MARK: - Recording supervision

void SpeechInputController::scheduleMaximumRecordingTimer(qint64 sessionID)
{
    cancelTask(m_maximumRecordingTask);
    m_maximumRecordingTask = std::make_shared<TaskToken>();
    runMaximumRecordingTimer(sessionID, m_maximumRecordingTask);
}

QCoro::Task<> SpeechInputController::runMaximumRecordingTimer(qint64 sessionID, Token token)
{
    QPointer<SpeechInputController> self(this);
    // Runs for the same length that record() was given. finishRecordingForTranscription() cancels
    // it when the user ends the recording earlier.
    co_await clock().sleep(std::chrono::milliseconds(qint64(maximumRecordingSeconds * 1000)));
    if (token->cancelled || !self || m_sessionGeneration != sessionID || !m_isRecording)
        co_return;
    setStatusText(QStringLiteral(L10N_MARK("录音时间过长，正在结束并转写...")));
    ORVANE_LOG(QStringLiteral("speechInput recording maximumDurationReached session=%1 maxDurationSec=%2")
                   .arg(sessionID)
                   .arg(int(maximumRecordingSeconds)));
    // The controller only reports the limit here; ending the recording and asking for the
    // transcript is left to the callback.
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
    co_await clock().sleep(350ms);
    // The first probe comes 350 ms after the start and the next ones 250 ms apart, so at about
    // 350, 600 and 850 ms. A single probe above the floor ends the check for good, so a user who
    // pauses later does not trigger a restart.
    for (int probe = 1; probe <= 3; ++probe) {
        if (token->cancelled || !self || m_sessionGeneration != sessionID || !m_isRecording || !m_audioRecorder)
            co_return;
        // The meters have to be updated before the two readings, which would otherwise be those of
        // an earlier moment.
        m_audioRecorder->updateMeters();
        const float average = m_audioRecorder->averagePower(0);
        const float peak = m_audioRecorder->peakPower(0);
        // Both readings must lie at the floor: an average of -120 with a peak of -118 still counts
        // as sound.
        const bool silent = average <= -119.5f && peak <= -119.5f;
        ORVANE_LOG(QStringLiteral("speechInput recordingHealth session=%1 probe=%2/3 averagePower=%3 peakPower=%4 "
                                  "silenceFloor=%5 attempt=%6/%7")
                       .arg(sessionID)
                       .arg(probe)
                       .arg(QString::number(average, 'f', 1), QString::number(peak, 'f', 1), flag(silent))
                       .arg(attempt)
                       .arg(maximumStartAttempts));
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
    // The session may have ended, or its recording finished, since the probes began.
    if (sessionID != m_sessionGeneration || !m_isRecording)
        return;
    cancelTask(m_recordingDataReadyTask);
    // The live session was made for the file that is removed below, so it ends first; the next
    // attempt opens a new one with its own path.
    cancelLiveSessions();
    m_liveTranscriptionContext.reset();
    m_liveTranscriptionContextExpected = false;
    const QString url = m_recordingURL;
    if (m_audioRecorder) {
        m_audioRecorder->stop();
        m_audioRecorder.reset();
    }
    if (!url.isEmpty())
        QFile::remove(url);
    m_recordingURL.clear();
    setRecording(false);
    // A recorder that stays silent on attempt 1 or 2 is replaced, and one on attempt 3 ends the
    // session with the message about the input device.
    if (failedAttempt > 2) {
        failRecordingStart(sessionID, silentRecorderText, QStringLiteral("recorder_stayed_at_silence_floor"));
        return;
    }
    // Has to be set before the new start is scheduled, because that coroutine leaves when the flag
    // is false. The session number stays the same, so the recovery remains part of the user's one
    // recording.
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

// Measures how soon the first audio bytes reach the file and writes the answer to the log; nothing
// else depends on it. It looks about every 10 ms for at most 0.9 s.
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
        // The offset is looked up until the header can be parsed and then kept, so later rounds
        // compare sizes without reading the file. At most the first 65536 bytes are read for it; a
        // file that cannot be opened yet or has an incomplete header is tried again in the next
        // round.
        if (!dataOffset) {
            QFile file(url);
            if (!file.open(QIODevice::ReadOnly))
                continue;
            dataOffset = SpeechTranscriptionService::wavDataOffset(file.read(std::min<qint64>(size, 65536)));
            if (!dataOffset)
                continue;
        }
        // Bytes beyond the header are audio. With an offset of 44, a file of 44 bytes has none
        // yet, and one of 1068 bytes holds 1024.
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
    // Reached when the time is up or the token was cancelled; -1 then stands for a time that was
    // not observed.
    if (!self)
        co_return;
    ORVANE_LOG(QStringLiteral("speechInput recording firstAudioData session=%1 elapsedMs=-1 "
                              "measurement=wavPCMBytesObserved samplingStart=false unavailable=true")
                   .arg(sessionID));
}

// MARK: - End of recording

void SpeechInputController::finishRecordingForTranscription()
{
    // The first call fixes the end of the recording and later ones do nothing. The user's release
    // of the key and finishTranscription() can therefore both call this.
    if (m_recordingEnd || !m_audioRecorder || m_recordingURL.isEmpty())
        return;
    const QDateTime endAt = clock().now();
    const double endUptime = clock().uptime();
    // A provisional length, read before the post-roll. completeRecordingForTranscription()
    // replaces it with the final one.
    const qint64 audioMs = recorderMilliseconds(m_audioRecorder->currentTime());
    m_recordingEnd = RecordingEnd{endAt, audioMs};
    cancelTask(m_maximumRecordingTask);
    cancelTask(m_recordingHealthTask);
    cancelTask(m_recordingDataReadyTask);
    // The phase changes at once for the user while the recorder goes on for the post-roll.
    // m_audioRecorder is still set between the two setters, which keeps the channel from becoming
    // available in that gap.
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
    m_recordingPostRollTask = postRoll;
    runPostRoll(endAt, endUptime, m_recordingURL, postRoll.token, done);
}

QCoro::Task<> SpeechInputController::runPostRoll(QDateTime endedAt, double endUptime, QString url, Token token,
                                                 std::shared_ptr<QPromise<void>> done)
{
    QPointer<SpeechInputController> self(this);
    // Counted from the stop: what ran on this thread since then is part of it.
    const auto taken = std::chrono::milliseconds(std::llround((clock().uptime() - endUptime) * 1000.0));
    co_await clock().sleep(std::max(std::chrono::milliseconds(0), std::chrono::milliseconds(postRollMs) - taken));
    // End time and path together identify the recording, so a post-roll that belongs to an earlier
    // one does not stop the recorder of the next.
    if (!token->cancelled && self && m_recordingEnd && m_recordingEnd->endedAt == endedAt && m_recordingURL == url)
        completeRecordingForTranscription(endedAt, url);
    // Finished on every path, even after cancellation or without a controller, because
    // finishTranscription() waits for this future. It touches only the shared promise.
    done->finish();
}

void SpeechInputController::completeRecordingForTranscription(const QDateTime& requestedEndAt, const QString& url)
{
    if (m_recordingURL.isEmpty() || m_recordingURL != url || !m_audioRecorder) {
        m_recordingPostRollTask.reset();
        return;
    }
    // Read while the recorder is still in place, so that the length includes the post-roll.
    const qint64 audioMs = recorderMilliseconds(m_audioRecorder->currentTime());
    m_audioRecorder->stop();
    // The live sessions are asked to stop after the recorder, so the end of the speech is in the
    // file by then. This is a request to conclude, not a cancel(): finishTranscription() still
    // awaits their text.
    if (m_liveDoubaoSession)
        m_liveDoubaoSession->requestStop();
    if (m_liveGPTSession)
        m_liveGPTSession->requestStop();
    m_audioRecorder.reset();
    if (m_recordingEnd)
        m_recordingEnd->audioDurationMs = audioMs;
    // A finishTranscription() that already waits has copied the future. One that comes later finds
    // no task and goes straight on.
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
    // Without a session factory, or without an API key below, no live session exists and the
    // finished file is transcribed as a whole.
    if (!m_dependencies.liveSessions)
        return;
    const AppConfiguration configuration = pinnedConfiguration();
    const TranscriptionProvider provider = configuration.transcriptionProvider();
    const std::optional<QString> apiKey = configuration.transcriptionAPIKey();
    if (!apiKey)
        return;
    // The last field tells the session whether the context is final. It is false between
    // expectLiveTranscriptionContext() and updateLiveTranscriptionContext(), when a context is
    // still to come.
    LiveTranscriptionRequest request{provider, audioURL, *apiKey, configuration, m_liveTranscriptionContext,
                                     !m_liveTranscriptionContextExpected};
    // At most one of the two sessions is made, according to the pinned provider. The factory may
    // return null, which leads to the whole-file transcription as well.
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
    // Stored so that removeRecordingFile() waits for the copy before it deletes the source.
    m_recordingArchiveTask = promise->future();
    const std::shared_ptr<VoiceSampleArchiveStore> archive = m_archive;
    QThreadPool::globalInstance()->start([promise, archive, reservation = *reservation, url] {
        archive->copyRecording(reservation, url);
        promise->finish();
    });
    return reservation;
}

void SpeechInputController::updateArchivedRecordingSample(const std::optional<ArchivedVoiceSampleReservation>& reservation,
                                                          VoiceSampleOutcome outcome)
{
    // A sample reserved under another logging session, or with logging now off, is left as it is.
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
    const qint64 generation = m_sessionGeneration;
    // Does nothing if the recording was ended before; otherwise it is ended here, so callers need
    // not do it first.
    finishRecordingForTranscription();
    if (m_recordingPostRollTask) {
        // Copied before the wait, because completeRecordingForTranscription() clears the member
        // while this coroutine is suspended.
        const QFuture<void> postRoll = m_recordingPostRollTask->done;
        co_await postRoll;
    }
    // stop() or a new start() during the post-roll ends this run before it has touched the new
    // state.
    if (!self || m_sessionGeneration != generation)
        throw SpeechInputError::cancelled();
    if (!m_recordingEnd || m_recordingURL.isEmpty())
        throw SpeechInputError::missingRecording();

    // Copies for the rest of the run: during the waits below, stop() can clear the members and a
    // new recording can replace them.
    const RecordingEnd recordingEnd = *m_recordingEnd;
    const QString recordingURL = m_recordingURL;
    const std::shared_ptr<LiveTranscriptionSession> liveDoubao = m_liveDoubaoSession;
    const std::shared_ptr<LiveTranscriptionSession> liveGPT = m_liveGPTSession;
    const std::shared_ptr<Clock> clockShared = configuration.services().clock;
    Clock& clockRef = *clockShared;
    const qint64 audioMs = recordingEnd.audioDurationMs;

    // The final step on every way out from here.
    const auto releaseLiveSessions = [&] {
        if (liveDoubao)
            liveDoubao->cancel();
        if (liveGPT)
            liveGPT->cancel();
        // The members are cleared only while this run is the current one; by now they may hold the
        // sessions of a newer recording.
        if (self && m_sessionGeneration == generation) {
            m_liveDoubaoSession.reset();
            m_liveGPTSession.reset();
        }
    };
    const auto stillCurrent = [&] { return self && m_sessionGeneration == generation; };
    // Returns the controller to idle without a message of its own. A run that is no longer current
    // changes nothing here.
    const auto endRun = [&] {
        if (stillCurrent()) {
            setTranscribing(false);
            removeRecordingFile();
        }
    };

    const TranscriptionProvider providerValue = configuration.transcriptionProvider();
    const QString provider = toString(providerValue);
    const QString model = configuration.transcriptionModel();
    // Counted from the moment the recording was ended, so it includes the post-roll.
    const qint64 preparationWaitMs = millisecondsBetween(recordingEnd.endedAt, clockRef.now());
    ORVANE_LOG(QStringLiteral("speechInput transcribe begin provider=%1 model=%2 audioMs=%3 preparationWaitMs=%4 file=%5 "
                              "context=%6")
                   .arg(provider, model)
                   .arg(audioMs)
                   .arg(preparationWaitMs)
                   .arg(fileName(recordingURL), context ? context->debugSummary : QStringLiteral("nil")));

    const std::optional<ArchivedVoiceSampleReservation> reservation =
        archiveSample ? archiveRecordingSample(recordingURL, audioMs) : std::nullopt;
    const auto archive = [&](std::optional<QString> transcript, qint64 latencyMs, QString status,
                             std::optional<QString> errorMessage, QList<TranscriptionStageMetric> stages) {
        // Has no effect without a reservation, so the paths below can call it whether or not the
        // sample is archived.
        if (self)
            updateArchivedRecordingSample(reservation, {provider, model, std::move(transcript), latencyMs,
                                                        std::move(status), std::move(errorMessage), std::move(stages)});
    };

    auto analysisPromise = std::make_shared<QPromise<std::optional<RecordingSignalAnalysis>>>();
    analysisPromise->start();
    const QFuture<std::optional<RecordingSignalAnalysis>> analysisTask = analysisPromise->future();
    // Stored so that a removal of the file, for instance by stop() during the analysis, waits
    // until it has been read.
    m_recordingAnalysisTask = analysisTask;
    QThreadPool::globalInstance()->start([analysisPromise, recordingURL] {
        analysisPromise->addResult(RecordingSignalAnalysis::analyzeRecordingSignalIfPossible(recordingURL));
        analysisPromise->finish();
    });
    const std::optional<RecordingSignalAnalysis> analysis = co_await analysisTask;
    // The flags and the file are left alone, as stop() or the newer session has already dealt with
    // them.
    if (!stillCurrent()) {
        releaseLiveSessions();
        throw SpeechInputError::cancelled();
    }

    // A refusal: status, archive, log line, error.
    const auto refuse = [&](SpeechGates::Refusal refusal, const QString& transcript,
                            const QList<TranscriptionStageMetric>& stages) -> SpeechInputError {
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

    // The Doubao session is asked if there is one, otherwise the GPT session. The signal gate
    // receives the answer along with the analysis and the length.
    const bool recognizedText = liveDoubao ? liveDoubao->control().hasRecognizedText()
                                           : (liveGPT && liveGPT->control().hasRecognizedText());
    // Checked before the transcribe dependency is called, so a recording refused for its signal is
    // not sent for whole-file transcription.
    if (const auto refusal = SpeechGates::checkSignal(analysis, audioMs, recognizedText)) {
        const SpeechInputError error = refuse(*refusal, QString(), {});
        releaseLiveSessions();
        throw error;
    }

    // Exists only if the caller wants to hear of a slow network. A response callback without a
    // slow callback has no effect, and an absent one is replaced by an empty function.
    std::optional<VoiceNetworkSlowWarningMonitor> monitor;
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
        // A live session comes first. If it ends without a result, the whole file is transcribed
        // below; if it throws, the run fails and there is no second try.
        if (liveDoubao)
            result = co_await liveDoubao->finish();
        else if (liveGPT && providerValue == TranscriptionProvider::gptLiveTranscribe)
            result = co_await liveGPT->finish();
        if (!stillCurrent())
            throw SpeechInputError::cancelled();
        if (!result) {
            const std::shared_ptr<CancellationToken> cancellation = CancellationToken::make();
            // Published so that stop() can abort the request while this coroutine waits for it.
            m_transcriptionCancellation = cancellation;
            result = co_await m_dependencies.transcribe(configuration, recordingURL, context, cancellation);
            // Cleared only if it is still this run's token; a newer run may have stored its own,
            // which stop() must be able to reach.
            if (self && m_transcriptionCancellation == cancellation)
                m_transcriptionCancellation.reset();
            if (!stillCurrent())
                throw SpeechInputError::cancelled();
        }
        if (monitor)
            monitor->contentReceived();
    } catch (...) {
        // Kept for later, so that the cleanup and the archive entry below happen before the caller
        // sees the error.
        failure = std::current_exception();
    }

    if (!failure) {
        // The gate, the archive and the caller all get the trimmed text, so one made of white
        // space reaches the gate as empty.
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
        // The wait as the user feels it, from the end of the recording to the text: ended at 0 ms
        // and ready at 900 ms gives 900, post-roll and analysis included.
        const qint64 asrWaitMs = millisecondsBetween(recordingEnd.endedAt, readyAt);
        QList<TranscriptionStageMetric> stages = result->stages;
        // Appended to a copy of the provider's stages, so the archive, the log and the metric
        // carry the same list.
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
    // The kind of a stored exception can be read only by rethrowing it. SpeechInputErrors of
    // another kind and exceptions of other types count as real failures.
    try {
        std::rethrow_exception(failure);
    } catch (const SpeechInputError& error) {
        cancelled = error.kind() == SpeechInputError::Kind::cancelled;
    } catch (...) {
    }
    if (cancelled) {
        // A cancellation shows no failure text and makes no archive entry. After stop() the
        // generation has changed and this call does nothing; if the cancelled error came from
        // elsewhere, it returns the controller to idle.
        endRun();
    } else {
        // A newer session keeps its own flags and status text, while the failure of this run is
        // still archived and logged below.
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
    // The original exception goes on to the caller with its type intact.
    std::rethrow_exception(failure);
}
