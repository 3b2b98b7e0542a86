/*
 * Runs SpeechInputController through whole recordings against simulated recorders, microphone
 * permission and cue output, a fake transcription provider and a clock that the tests step by
 * hand. The fixture joins these parts into one set of services, builds the controller on them and
 * counts what its callbacks report. A test scripts the simulated parts, calls start(), waits for
 * the recording, advances the clock, then finishes or stops and checks status text, recorder state
 * and files. Recorder creation and file removal go on in the background, so tests poll for them
 * with driveUntil(). A finished transcription arrives through a shared Outcome, which may be read
 * once its done flag is set.
 */
#include "configuration/L10n.h"
#include "GeneratedAudio.h"
#include "SteppedClock.h"
#include "TranscriptionOutcome.h"

#include "configuration/AppConfiguration.h"
#include "diagnostics/DiagnosticLogging.h"
#include "platform/PrivateFiles.h"
#include "platform/simulated/SimulatedAudioCueSink.h"
#include "platform/simulated/SimulatedAudioRecorder.h"
#include "platform/simulated/SimulatedLatencyProbe.h"
#include "platform/simulated/SimulatedMicrophonePermission.h"
#include "speech/capture/SpeechInputController.h"
#include "speech/live/LiveTranscriptionSession.h"
#include "speech/capture/SpeechInputError.h"
#include "speech/SpeechTranscriptionError.h"
#include "speech/capture/VoiceSampleArchiveStore.h"
#include "support/TempDataRoot.h"

#include <QCoreApplication>
#include <QSemaphore>
#include <QThread>
#include <QThreadPool>

#include <QCoro/QCoroFuture>

#include <gtest/gtest.h>

using namespace std::chrono_literals;

namespace {

// A provider that answers with a scripted transcript, or an error, and can be held in
// the middle of its call.
struct FakeProvider {
    // Raised on entry, before any hold or error, so a test can tell that a call has begun while it
    // is still suspended.
    int calls = 0;
    QString transcript = QStringLiteral("你好");
    // Takes precedence over the transcript when set.
    std::exception_ptr error;
    bool hold = false;
    // Null until a held call has been entered. A test has to wait for it before calling finish()
    // on it to let the call go on.
    std::shared_ptr<QPromise<void>> release;
    // The last call's; the controller fires it on a stop.
    std::shared_ptr<CancellationToken> cancellation;
};

// Holds a plain pointer across its suspension, so the FakeProvider must outlive the call. The
// error and the transcript are read after the release, so a change made during a hold still takes
// effect.
QCoro::Task<ProviderTranscriptionResult> fakeTranscribe(FakeProvider* fake)
{
    ++fake->calls;
    if (fake->hold) {
        // Each held call gets a promise of its own. The future is taken from it before suspending,
        // and finishing the promise resumes the call from there.
        fake->release = std::make_shared<QPromise<void>>();
        fake->release->start();
        const QFuture<void> released = fake->release->future();
        co_await released;
    }
    if (fake->error)
        std::rethrow_exception(fake->error);
    // The 80 ms upload stage is a fixed marker: the run's test looks for it ahead of the stage
    // that the controller adds itself.
    co_return ProviderTranscriptionResult{
        fake->transcript, {TranscriptionStageMetric{.name = QStringLiteral("upload"), .durationMs = 80}}};
}

// The place where a detached coroutine leaves its result. Once done is true, either value or error
// is set, and a test polls done before it reads them.
template <typename T>
struct Outcome {
    bool done = false;
    std::optional<T> value;
    std::exception_ptr error;
};

// Callers drop the returned task. QCoro coroutines start at once and run on without their Task
// object, and both parameters are taken by value, so the coroutine itself keeps the awaited task
// and the outcome alive.
template <typename T>
QCoro::Task<> capture(QCoro::Task<T> task, std::shared_ptr<Outcome<T>> outcome)
{
    try {
        outcome->value.emplace(co_await std::move(task));
    } catch (...) {
        // Keeps the exception for the test to examine. Nobody awaits the outer task, so an error
        // that left it would go unnoticed.
        outcome->error = std::current_exception();
    }
    // Set last, after either path, so that a poll which sees it also finds the result in place.
    outcome->done = true;
}

class ControllerFixture : public ::testing::Test {
protected:
    // Tests with a table of cases call this again for each case, so it has to reset the counters
    // and replace the simulated parts. The data root and the relay stay the same across such
    // calls.
    void SetUp() override
    {
        // The old controller goes first, while the clock, the services and the provider it was
        // built on are still in place.
        controller.reset();
        clock = std::make_shared<SteppedClock>();
        recorders = std::make_shared<SimulatedAudioRecorderFactory>(*clock);
        permission = std::make_shared<SimulatedMicrophonePermission>();
        cues = std::make_shared<SimulatedAudioCueSink>();
        provider = FakeProvider{};
        failures.clear();
        started = 0;
        primed = 0;
        // The root supplies the base set, and the assignments below replace the services that
        // tests steer. All of it has to be in place before makeController() builds the
        // configuration from it.
        services = root.services();
        services.clock = clock;
        services.audioRecorders = recorders;
        services.microphonePermission = permission;
        services.audioCues = cues;
        services.latencyProbe = std::make_shared<SimulatedLatencyProbe>();
        // Three seconds of syllables are the default input. A test that needs other audio sets its
        // source after SetUp() and before start().
        recorders->setSource(GeneratedAudio::pcm16(GeneratedAudio::syllables(3.0)));
        language = InterfaceLanguage::SimplifiedChinese;
        // Controllers get no live-session factory by default. A test that wants one assigns it and
        // calls makeController() again, because the factory is handed over at construction.
        liveSessions.reset();
        makeController();
    }

    // A new controller on the fixture's services, language and live-session factory.
    void makeController()
    {
        // Assigning the new controller further down would destroy the old one only after the new
        // one was built, and for that time both would hold the same relay.
        controller.reset();
        // The language is passed as a callback, so a test can change it between two starts without
        // building a new controller.
        SpeechInputController::Dependencies dependencies{
            .configuration = AppConfiguration(services),
            .interfaceLanguage = [this] { return language; },
            .transcribe = [fake = &provider](AppConfiguration, QString, std::optional<SpeechTranscriptionContext>,
                                             std::shared_ptr<CancellationToken> cancellation) {
                fake->cancellation = std::move(cancellation);
                return fakeTranscribe(fake);
            },
            .liveSessions = liveSessions,
            .relay = &relay,
        };
        controller = std::make_unique<SpeechInputController>(std::move(dependencies));
        // Messages are collected in a list rather than a flag, so that comparing the whole list
        // also catches a failure that is reported twice.
        controller->onRecordingHealthFailure = [this](const QString& message) { failures.append(message); };
        controller->onRecordingStarted = [this] { ++started; };
        controller->onPreRollRecordingStarted = [this](qint64, qint64) { ++primed; };
        controller->enableHotKeyAudioCapture();
    }

    // Steps the clock until the condition holds; background work gets real time too.
    bool driveUntil(const std::function<bool()>& condition, std::chrono::milliseconds step = 10ms, int steps = 1500)
    {
        // The condition is tested before each step, so one that already holds costs no clock time.
        // The defaults allow 1500 steps of 10 ms, which is 15 s on the stepped clock and at least
        // 1.5 s of real sleep. With a step of 0 ms the clock stands still while other threads
        // work, which matters wherever a test measures exact ages.
        for (int i = 0; i < steps; ++i) {
            if (condition())
                return true;
            clock->advance(step);
            QThread::msleep(1);
        }
        // One more look after the last step, in case that step made the condition true.
        return condition();
    }

    // May leave the clock some steps past the start, so tests that check durations afterwards
    // allow for a small excess.
    bool recording()
    {
        return driveUntil([this] { return controller->isRecording(); });
    }

    // Starts the transcription and returns without waiting for it. The caller has to drive the
    // clock until done is set, since the post-roll runs on clock time.
    std::shared_ptr<Outcome<SpeechTranscriptionResult>> finish(bool archive = false)
    {
        auto outcome = std::make_shared<Outcome<SpeechTranscriptionResult>>();
        capture(controller->finishTranscription(std::nullopt, archive), outcome);
        return outcome;
    }

    TempDataRoot root;
    PlatformServices services;
    InterfaceLanguage language = InterfaceLanguage::SimplifiedChinese;
    std::shared_ptr<LiveTranscriptionSessionFactory> liveSessions;
    std::shared_ptr<SteppedClock> clock;
    std::shared_ptr<SimulatedAudioRecorderFactory> recorders;
    std::shared_ptr<SimulatedMicrophonePermission> permission;
    std::shared_ptr<SimulatedAudioCueSink> cues;
    // Each controller is given its address, so it is a plain member that outlasts the controllers
    // rebuilt in SetUp() and makeController().
    HotKeyAudioPreparationRelay relay;
    FakeProvider provider;
    // Declared after the relay and the provider, whose addresses it is given, so it is destroyed
    // before them.
    std::unique_ptr<SpeechInputController> controller;
    QStringList failures;
    int started = 0;
    int primed = 0;
};

} // namespace

TEST_F(ControllerFixture, DeniedMicrophoneEndsTheStartWithItsText)
{
    permission->setStatus(MicrophoneAuthorization::denied);
    controller->start();
    // Nothing is driven in between: the refusal has to be settled by the time start() returns.
    EXPECT_FALSE(controller->isStarting());
    EXPECT_FALSE(controller->isRecording());
    EXPECT_FALSE(controller->isTranscribing());
    EXPECT_EQ(controller->statusText(), QStringLiteral("麦克风权限被拒绝，请在系统设置中开启。"));
    EXPECT_EQ(failures, QStringList{controller->statusText()});
    // Permission is checked before a recorder is made, so a refusal leaves nothing to clean up.
    EXPECT_EQ(recorders->creations(), 0);
}

// A refusal keeps the denied text; no input device or no sound server says which server
// and what to do, in the user's language.
TEST_F(ControllerFixture, NoMicrophoneNamesTheSoundServerInsteadOfADenial)
{
    // An empty absence stands for a plain refusal. Otherwise the flag is true when a sound server
    // answered but had no input device, and false when no server answered. The string ends up in
    // the message.
    const struct {
        const char* name;
        std::optional<MicrophoneAbsence> absence;
        const char* english;
    } cases[] = {
        {"refused", std::nullopt, "Microphone access was denied"},
        {"no input device", MicrophoneAbsence {true, QStringLiteral("pulseaudio 16.1 (unix:/run/user/1000/pulse/native)")},
         "No microphone was found on the sound server pulseaudio 16.1 (unix:/run/user/1000/pulse/native). Plug one in "
         "or choose an input device"},
        {"no sound server", MicrophoneAbsence {false, QStringLiteral("unix:/run/user/1000/pulse/native")},
         "No sound server answered (unix:/run/user/1000/pulse/native)"},
    };
    // The controller's status is Chinese text, here with a server's address inside it, so it goes
    // through the catalog and its templates before it is compared with the English wording.
    const L10n::Catalog& catalog = L10n::catalog();
    const QList<L10n::MessageTemplate> templates = L10n::makeMessageTemplates(catalog);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        permission->setStatus(MicrophoneAuthorization::denied);
        permission->setAbsence(c.absence);
        controller->start();
        EXPECT_FALSE(controller->isRecording());
        const QString english = L10n::message(controller->statusText(), InterfaceLanguage::English, catalog, templates);
        // Only the beginning is compared, which leaves the rest of the message free to change.
        EXPECT_TRUE(english.startsWith(QString::fromUtf8(c.english))) << english.toStdString();
        EXPECT_EQ(controller->statusText().contains(QStringLiteral("麦克风权限被拒绝")), !c.absence.has_value());
        // Brings the controller back to rest for the next case. The fixture is not rebuilt in this
        // loop, so the creation count below covers all three cases.
        controller->stop();
    }
    EXPECT_EQ(recorders->creations(), 0);
}

TEST_F(ControllerFixture, ASecondStartIsIgnoredAndStopResetsEverything)
{
    controller->start();
    // Taken straight after the start. If it is unchanged after another start(), that call opened
    // no session of its own, either while starting or while already recording.
    const qint64 session = controller->recordingSessionID();
    controller->start();
    EXPECT_EQ(controller->recordingSessionID(), session);
    ASSERT_TRUE(recording());
    EXPECT_EQ(controller->statusText(), QStringLiteral("正在录音，松手后转写..."));
    controller->start();
    EXPECT_EQ(controller->recordingSessionID(), session);
    EXPECT_EQ(recorders->creations(), 1);
    // A fresh first attempt plays the start cue.
    EXPECT_EQ(cues->requests().size(), 1);

    // Read while the recording is running, so that the removal of this same file can be checked
    // after the stop.
    const QString file = controller->recordingURL();
    EXPECT_TRUE(file.startsWith(root.path())) << "recordings stay in the private folder";
    EXPECT_EQ(TempDataRoot::mode(QFileInfo(file).path()), 0700);
    controller->stop();
    EXPECT_FALSE(controller->isRecording());
    EXPECT_EQ(controller->statusText(), QStringLiteral("语音输入已停止"));
    // A stop raises the session ID, while an ignored start leaves it as it was.
    EXPECT_GT(controller->recordingSessionID(), session);
    EXPECT_TRUE(recorders->recorders().first()->wasStopped());
    // The file may outlive the return of stop() for a moment, so its removal is polled.
    EXPECT_TRUE(driveUntil([&] { return !QFile::exists(file); }));
}

// The age is counted from the time given to prepareForHotKeyStart(), and the limit of 2.5 s is
// inclusive.
TEST_F(ControllerFixture, APreRollIsAdoptedWhileFreshAndDiscardedWhenStale)
{
    struct Case {
        const char* name;
        std::chrono::milliseconds ageAtStart;
        bool adopted;
    } cases[] = {{"exactly 2.5 s", 2500ms, true}, {"2.6 s", 2600ms, false}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        SetUp();
        // The recorder takes a second to come up, so the held pre-roll is younger
        // than its preparation.
        recorders->holdCreations();
        controller->prepareForHotKeyStart(clock->now());
        // The step is 0 ms because any clock movement here would add to the age that the case
        // sets.
        ASSERT_TRUE(driveUntil([&] { return recorders->heldCreations() == 1; }, 0ms));
        clock->advance(1000ms);
        recorders->releaseCreations();
        ASSERT_TRUE(driveUntil([&] { return primed == 1; }, 0ms));
        // The second already spent is taken off: 1500 ms more gives an age of exactly 2500 ms, and
        // 1600 ms gives 2600 ms. In both cases the recorder has been held for less than 2.5 s, so
        // its expiry has not yet discarded it and the decision falls to the age check in start().
        clock->advance(c.ageAtStart - 1000ms);
        controller->start();
        ASSERT_TRUE(recording());
        const auto all = recorders->recorders();
        if (c.adopted) {
            EXPECT_EQ(all.size(), 1);
            EXPECT_FALSE(all.first()->wasStopped());
            // The pre-roll's cue came from the confirmed channel, not from the adoption.
            EXPECT_EQ(cues->requests().size(), 1);
        } else {
            // A stale pre-roll is not reused in any part: its recorder is stopped, its file is
            // deleted and a second recorder makes the recording.
            ASSERT_EQ(all.size(), 2);
            EXPECT_TRUE(all.first()->wasStopped());
            EXPECT_FALSE(QFile::exists(all.first()->path()));
        }
        controller->stop();
    }
}

TEST_F(ControllerFixture, RefusedStartsAreRetriedTwice)
{
    // One start makes up to three attempts, each with a new recorder. Two refusals therefore still
    // end in a recording, on the third recorder, and no failure is reported.
    recorders->refuseNextRecords(2);
    controller->start();
    ASSERT_TRUE(recording());
    EXPECT_EQ(recorders->creations(), 3);
    EXPECT_TRUE(failures.isEmpty());
    EXPECT_EQ(cues->requests().size(), 0); // only a first attempt plays the cue
    controller->stop();

    recorders->refuseNextRecords(3);
    controller->start();
    // Waits for the end of the starting state, because this start is expected to fail and
    // recording() would run through all its steps.
    EXPECT_TRUE(driveUntil([&] { return !controller->isStarting(); }));
    EXPECT_FALSE(controller->isRecording());
    EXPECT_EQ(controller->statusText(), QStringLiteral("无法启动录音：无法开始录音。"));
    EXPECT_EQ(failures, QStringList{controller->statusText()});
    // Three creations from the first start and three from this one. The attempt count begins anew
    // with each start.
    EXPECT_EQ(recorders->creations(), 6);
}

TEST_F(ControllerFixture, ThreeSilentRecordersGiveUp)
{
    // These recorders start normally but deliver zero samples, so it is the health check that
    // rejects them and not the record call.
    recorders->setSource(GeneratedAudio::pcm16(std::vector<double>(16000, 0.0)));
    controller->start();
    // Waits for the failure message rather than for isRecording(), which can be true for a while
    // during each attempt.
    EXPECT_TRUE(driveUntil([&] { return !failures.isEmpty(); }));
    EXPECT_EQ(controller->statusText(), QStringLiteral("麦克风没有采集到声音，请检查输入设备后重试。"));
    EXPECT_EQ(recorders->creations(), 3);
    // The started callback fires for each attempt, even though all three belong to one start().
    EXPECT_EQ(started, 3);
    EXPECT_FALSE(controller->isRecording());
    EXPECT_FALSE(controller->isStarting());
    for (const auto& recorder : recorders->recorders())
        EXPECT_FALSE(QFile::exists(recorder->path()));
}

TEST_F(ControllerFixture, TheTranscriptionRunGatesTheRecording)
{
    // The number of provider calls shows which gate rejected the run. Zero means the audio was
    // turned down before any request, and one together with an error means that the returned
    // transcript was turned down. The transcript of a case with zero calls is not used.
    struct Case {
        const char* name;
        std::vector<double> source;
        std::chrono::milliseconds length;
        QString transcript;
        int providerCalls;
        std::optional<SpeechInputError::Kind> error;
        QString status;
    } cases[] = {
        {"every sample zero", std::vector<double>(32000, 0.0), 1500ms, {}, 0,
         SpeechInputError::Kind::audioCaptureFailed, QStringLiteral("麦克风没有采集到音频，本次内容未能保存。请重试。")},
        {"silence", GeneratedAudio::flatNoise(2.0, 0.001), 1500ms, {}, 0, SpeechInputError::Kind::noSpeechDetected,
         QStringLiteral("语音输入已停止")},
        {"200 ms", GeneratedAudio::syllables(0.2), 80ms, {}, 0, SpeechInputError::Kind::noSpeechDetected,
         QStringLiteral("语音输入已停止")},
        {"a short number on flat noise", GeneratedAudio::flatNoise(2.0, 0.02), 1500ms, QStringLiteral("12"), 1,
         SpeechInputError::Kind::noSpeechDetected, QStringLiteral("语音输入已停止")},
        {"speech", GeneratedAudio::syllables(2.0), 1500ms, QStringLiteral(" 你好 \n"), 1, std::nullopt,
         QStringLiteral("语音转写完成")},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        SetUp();
        // Set after SetUp(), which installs its own default source. The length of a case is how
        // long the clock runs before the finish, and is separate from the length of this source.
        recorders->setSource(GeneratedAudio::pcm16(c.source));
        recorders->scriptMeters({{-30.0f, -12.0f}}); // the health check hears the first probe
        provider.transcript = c.transcript;
        controller->start();
        ASSERT_TRUE(recording());
        clock->advance(c.length);
        const QString file = controller->recordingURL();
        const auto outcome = finish();
        ASSERT_TRUE(driveUntil([&] { return outcome->done; }));
        EXPECT_EQ(provider.calls, c.providerCalls);
        EXPECT_EQ(controller->statusText(), c.status);
        EXPECT_FALSE(controller->isTranscribing());
        // Removal is expected after rejected runs as well as successful ones. The 0 ms step shows
        // that it does not wait for clock time.
        EXPECT_TRUE(driveUntil([&] { return !QFile::exists(file); }, 0ms));
        if (c.error) {
            EXPECT_EQ(speechInputErrorKind(outcome->error), c.error);
            continue;
        }
        ASSERT_TRUE(outcome->value);
        const SpeechTranscriptionResult& result = *outcome->value;
        // The provider answered with spaces and a line break around the text. The result is
        // trimmed, and the length below counts the two characters that remain.
        EXPECT_EQ(result.transcript, QStringLiteral("你好"));
        EXPECT_EQ(result.metric.transcriptLength, 2);
        // Recorded from its record call: the length, the post-roll and the adoption step.
        EXPECT_GE(result.metric.audioDurationMs, 1500 + 120);
        // For 1500 ms of recording and 120 ms of post-roll this allows 1620 to 1670 ms. The slack
        // covers clock steps taken while the recording came up.
        EXPECT_LE(result.metric.audioDurationMs, 1500 + 120 + 50);
        // The provider's own stages come first, and the run appends its waiting time after them.
        ASSERT_EQ(result.metric.stages.size(), 2);
        EXPECT_EQ(result.metric.stages[0].name, QStringLiteral("upload"));
        EXPECT_EQ(result.metric.stages[1].name, QStringLiteral("asr_wait"));
        EXPECT_EQ(result.metric.stages[1].durationMs, result.metric.timeToTextMs);
        EXPECT_EQ(result.metric.voiceEndedAt.msecsTo(result.metric.transcriptReadyAt), result.metric.timeToTextMs);
        // The time to text starts when the voice ended, before the post-roll, so it cannot be
        // shorter than those 120 ms.
        EXPECT_GE(result.metric.timeToTextMs, 120);
    }
}

TEST_F(ControllerFixture, AStopDuringTheProviderCallCancelsTheRun)
{
    provider.hold = true;
    controller->start();
    ASSERT_TRUE(recording());
    clock->advance(1500ms);
    const auto outcome = finish();
    // Waits for the promise as well as the call, because it is finished by hand further down.
    ASSERT_TRUE(driveUntil([&] { return provider.calls == 1 && provider.release; }));
    ASSERT_TRUE(provider.cancellation);
    EXPECT_FALSE(provider.cancellation->isCancelled());
    controller->stop();
    // The provider's request is told to end (its transfer is aborted).
    EXPECT_TRUE(provider.cancellation->isCancelled());
    controller->start(); // a newer recording keeps its state
    ASSERT_TRUE(recording());
    // Lets the cancelled call return a perfectly good transcript. The old run must still end as
    // cancelled and must not touch the status, the state or the file of the newer recording.
    provider.release->finish();
    ASSERT_TRUE(driveUntil([&] { return outcome->done; }));
    EXPECT_EQ(speechInputErrorKind(outcome->error), SpeechInputError::Kind::cancelled);
    EXPECT_TRUE(controller->isRecording());
    EXPECT_EQ(controller->statusText(), QStringLiteral("正在录音，松手后转写..."));
    EXPECT_TRUE(QFile::exists(controller->recordingURL()));
}

TEST_F(ControllerFixture, AFinishWithoutARecordingIsMissingRecording)
{
    const auto outcome = finish();
    ASSERT_TRUE(driveUntil([&] { return outcome->done; }));
    // A finish with nothing recorded has an error kind and a status text of its own, distinct from
    // a recording without speech.
    EXPECT_EQ(speechInputErrorKind(outcome->error), SpeechInputError::Kind::missingRecording);
    EXPECT_EQ(controller->statusText(), QStringLiteral("语音输入未启动"));
}

namespace {

// A live session that only records what the controller hands it.
class FakeLiveSession final : public LiveTranscriptionSession {
public:
    // The control reads from the stored request, because the parameter has been moved from by
    // then. This relies on request being declared before m_control, since members are initialised
    // in declaration order.
    FakeLiveSession(Clock& clock, LiveTranscriptionRequest made)
        : request(std::move(made))
        , m_control(clock, request.context, request.contextReady)
    {
    }

    void start() override { started = true; }
    // Stop and cancel are passed on to a real LiveSessionControl, so a test can read the cancelled
    // state and the context as the controller left them.
    void requestStop() override { m_control.requestStop(); }
    // Gives no live result; this session exists for what it receives.
    QCoro::Task<std::optional<ProviderTranscriptionResult>> finish() override { co_return std::nullopt; }
    void cancel() override { m_control.cancel(); }
    LiveSessionControl& control() override { return m_control; }

    LiveTranscriptionRequest request;
    bool started = false;

private:
    LiveSessionControl m_control;
};

class FakeLiveSessions final : public LiveTranscriptionSessionFactory {
public:
    explicit FakeLiveSessions(Clock& clock)
        : m_clock(clock)
    {
    }

    std::shared_ptr<LiveTranscriptionSession> makeDoubaoSession(const LiveTranscriptionRequest& request) override
    {
        // emplace_back returns the stored pointer, which converts to the base type. The factory
        // and the controller thus share one session, and the test can inspect it even after a
        // stop.
        return made.emplace_back(std::make_shared<FakeLiveSession>(m_clock, request));
    }
    std::shared_ptr<LiveTranscriptionSession> makeGPTSession(const LiveTranscriptionRequest& request) override
    {
        return made.emplace_back(std::make_shared<FakeLiveSession>(m_clock, request));
    }

    // Kept in order of creation and under the fake's own type, so tests can reach the request and
    // the started flag.
    std::vector<std::shared_ptr<FakeLiveSession>> made;

private:
    Clock& m_clock;
};

// Returns void because the ASSERT macros need that. A failed one leaves this helper but does not
// end the test that called it. The folder has to exist before the file is written into it.
void writeDataFile(TempDataRoot& root, const QString& name, const QByteArray& content)
{
    ASSERT_TRUE(PrivateFiles::ensureFolder(root.orvaneFolder()));
    ASSERT_TRUE(PrivateFiles::writeAtomically(root.orvaneFolder() + QLatin1Char('/') + name, content));
}

} // namespace

TEST_F(ControllerFixture, TheMaximumDurationTimerFiresOnceAt180Seconds)
{
    int reached = 0;
    controller->onMaximumRecordingDurationReached = [&] { ++reached; };
    controller->start();
    ASSERT_TRUE(recording());
    // recording() may have stepped the clock up to 10 ms past the start.
    clock->advance(179'980ms);
    EXPECT_EQ(reached, 0);
    EXPECT_EQ(controller->statusText(), QStringLiteral("正在录音，松手后转写..."));
    // With 0 to 10 ms gone before the first advance, the recording was 179,980 to 179,990 ms old
    // there. It is now 180,000 to 180,010 ms old, so the timer is due in either case.
    clock->advance(20ms);
    EXPECT_EQ(reached, 1);
    EXPECT_EQ(controller->statusText(), QStringLiteral("录音时间过长，正在结束并转写..."));
    // The controller only reports it; ending the recording is its owner's call.
    EXPECT_TRUE(controller->isRecording());

    // A stop cancels the timer; the next recording has a full 180 s of its own.
    controller->stop();
    controller->start();
    ASSERT_TRUE(recording());
    // By now far more than 180 s have passed since the first start. The count staying at one shows
    // that time from the earlier recording is not carried over.
    clock->advance(100'000ms);
    EXPECT_EQ(reached, 1);
    clock->advance(80'000ms);
    EXPECT_EQ(reached, 2);
    controller->stop();
}

TEST_F(ControllerFixture, ASecondFinishCallKeepsTheOnePostRoll)
{
    int stopped = 0;
    controller->onRecordingStopped = [&] { ++stopped; };
    controller->start();
    ASSERT_TRUE(recording());
    clock->advance(2000ms);
    // Held from here on, so its state can be checked after the controller has finished with it.
    const auto recorder = recorders->recorders().last();
    controller->finishRecordingForTranscription();
    EXPECT_FALSE(controller->isRecording());
    EXPECT_TRUE(controller->isTranscribing());
    EXPECT_EQ(controller->statusText(), QStringLiteral("正在转写语音..."));
    clock->advance(60ms);
    controller->finishRecordingForTranscription();
    EXPECT_EQ(stopped, 1);
    // The recorder runs on through the post-roll counted from the first call.
    clock->advance(59ms);
    EXPECT_FALSE(recorder->wasStopped());
    // 60 + 59 ms makes 119 ms since the first call, and this step completes the 120 ms. Had the
    // second call begun the post-roll again, the recorder would run until 180 ms.
    clock->advance(1ms);
    EXPECT_TRUE(recorder->wasStopped());

    // The recording has already ended, so this call picks up the captured audio. It adds no
    // further post-roll and does not announce the stop again.
    const auto outcome = finish();
    ASSERT_TRUE(driveUntil([&] { return outcome->done; }));
    ASSERT_TRUE(outcome->value);
    EXPECT_GE(outcome->value->metric.audioDurationMs, 2000 + 120);
    // The bound lies 60 ms above the expected length, which is just what a restarted post-roll
    // would have added.
    EXPECT_LT(outcome->value->metric.audioDurationMs, 2000 + 120 + 60);
    EXPECT_EQ(stopped, 1);
}

// Work that runs on the thread between the stop and the post-roll's start (the stop's
// own listeners) is part of the post-roll, not added to it.
TEST_F(ControllerFixture, ThePostRollIsCountedFromTheStop)
{
    controller->start();
    ASSERT_TRUE(recording());
    clock->advance(2000ms);
    const auto recorder = recorders->recorders().last();
    // The listener uses up 30 ms of the post-roll while the stop is still being handled. With 89
    // ms more that makes 119 ms, and the last step reaches 120 ms.
    controller->onRecordingStopped = [&] { clock->advance(30ms); };
    controller->finishRecordingForTranscription();
    clock->advance(89ms);
    EXPECT_FALSE(recorder->wasStopped());
    clock->advance(1ms);
    EXPECT_TRUE(recorder->wasStopped());
    controller->stop();
}

TEST_F(ControllerFixture, AStopInsideThePostRollLeavesTheNextRecordingAlone)
{
    controller->start();
    ASSERT_TRUE(recording());
    clock->advance(1500ms);
    const auto first = recorders->recorders().last();
    controller->finishRecordingForTranscription();
    clock->advance(60ms);
    // Arrives halfway through the 120 ms post-roll. The recorder has to stop at once instead of
    // running out the remaining 60 ms.
    controller->stop();
    EXPECT_TRUE(first->wasStopped());
    EXPECT_FALSE(controller->isTranscribing());

    controller->start();
    ASSERT_TRUE(recording());
    const auto second = recorders->recorders().last();
    ASSERT_NE(first, second);
    // Goes well past the moment at which the first post-roll would have ended, so a leftover timer
    // would have fired by now.
    clock->advance(500ms);
    // The cancelled post-roll never stops the newer recorder nor ends its recording.
    EXPECT_FALSE(second->wasStopped());
    EXPECT_TRUE(controller->isRecording());
    EXPECT_EQ(controller->statusText(), QStringLiteral("正在录音，松手后转写..."));
    controller->stop();
}

TEST_F(ControllerFixture, AStopDuringBackgroundRecorderCreationDiscardsTheRecorder)
{
    recorders->holdCreations();
    controller->start();
    ASSERT_TRUE(driveUntil([&] { return recorders->heldCreations() == 1; }));
    // The recorder is still being made, so there is nothing to stop yet. When it arrives after the
    // release, its session is over, and it must be stopped and its file deleted without a started
    // callback.
    controller->stop();
    EXPECT_FALSE(controller->isStarting());
    recorders->releaseCreations();
    // The size is checked first because first() must not be called on an empty list.
    ASSERT_TRUE(driveUntil([&] { return recorders->recorders().size() == 1 && recorders->recorders().first()->wasStopped(); }));
    const auto recorder = recorders->recorders().first();
    EXPECT_TRUE(driveUntil([&] { return !QFile::exists(recorder->path()); }, 0ms));
    EXPECT_FALSE(controller->isRecording());
    EXPECT_FALSE(controller->isStarting());
    EXPECT_EQ(controller->statusText(), QStringLiteral("语音输入已停止"));
    EXPECT_EQ(started, 0);
}

TEST_F(ControllerFixture, RecorderStartDoesNotWaitBehindTheGlobalPool)
{
    // Every thread of the shared pool is taken by work that waits (pings, archive writes).
    QThreadPool& pool = *QThreadPool::globalInstance();
    // Each blocker holds its own reference to the gate and waits at most 30 s, so the pool frees
    // itself even if the test ends early.
    auto gate = std::make_shared<QSemaphore>();
    const int blockers = pool.maxThreadCount();
    for (int i = 0; i < blockers; ++i)
        pool.start([gate] { gate->tryAcquire(1, 30000); });
    controller->start();
    // Stored rather than asserted here, because a failed ASSERT would leave the test with the pool
    // still blocked.
    const bool cameUp = recording();
    // One permit for each blocker, then a wait until the pool is idle, so that later tests find it
    // free.
    gate->release(blockers);
    pool.waitForDone(30000);
    EXPECT_TRUE(cameUp);
    controller->stop();
}

TEST_F(ControllerFixture, APreparedRecorderIsDiscardedOnCancelAndOnExpiry)
{
    for (const bool expire : {false, true}) {
        SCOPED_TRACE(expire ? "expiry" : "cancel");
        SetUp();
        controller->prepareForHotKeyStart(clock->now());
        // The clock stays still here, so the 2499 ms and 1 ms steps below add up to exactly 2.5 s
        // from the preparation.
        ASSERT_TRUE(driveUntil([&] { return primed == 1; }, 0ms));
        const auto prepared = recorders->recorders().first();
        EXPECT_FALSE(prepared->wasStopped());
        if (expire) {
            clock->advance(2499ms);
            EXPECT_FALSE(prepared->wasStopped());
            clock->advance(1ms);
        } else {
            controller->cancelHotKeyPreparation(QStringLiteral("hotkey_released"));
        }
        EXPECT_TRUE(prepared->wasStopped());
        EXPECT_TRUE(driveUntil([&] { return !QFile::exists(prepared->path()); }, 0ms));
        // The next start records with a recorder of its own.
        controller->start();
        ASSERT_TRUE(recording());
        // The discarded recorder and the new one: a prepared recorder that was cancelled or has
        // expired is not adopted.
        EXPECT_EQ(recorders->recorders().size(), 2);
        controller->stop();
    }
}

TEST_F(ControllerFixture, AProviderErrorSetsItsStatusArchivesFailedAndIsRethrown)
{
    DiagnosticLogging::setEnabled(true); // the archive keeps samples only while logging is on
    provider.error = std::make_exception_ptr(
        SpeechTranscriptionError::requestFailed(QStringLiteral("bad audio format"), TranscriptionProvider::gptTranscribe));
    recorders->scriptMeters({{-30.0f, -12.0f}});
    controller->start();
    ASSERT_TRUE(recording());
    clock->advance(1500ms);
    auto outcome = std::make_shared<Outcome<SpeechTranscriptionResult>>();
    capture(controller->finishTranscription(std::nullopt, true), outcome);
    ASSERT_TRUE(driveUntil([&] { return outcome->done; }));
    EXPECT_EQ(provider.calls, 1);
    EXPECT_FALSE(controller->isTranscribing());
    EXPECT_EQ(controller->statusText(), QStringLiteral("语音转写失败：bad audio format"));
    try {
        std::rethrow_exception(outcome->error);
    } catch (const SpeechTranscriptionError& error) {
        EXPECT_EQ(error.kind(), SpeechTranscriptionError::Kind::requestFailed);
        EXPECT_EQ(error.description(), QStringLiteral("bad audio format"));
    } catch (...) {
        ADD_FAILURE() << "the provider's error must come back unchanged";
    }

    // A separate store opened on the same folder, so the check reads what was really written to
    // the manifest.
    VoiceSampleArchiveStore archive(AppConfiguration(services).voiceSampleArchiveFolder(), *clock);
    std::optional<VoiceSampleArchiveEntry> entry;
    EXPECT_TRUE(driveUntil([&] {
        const auto entries = archive.loadManifest();
        // The copy is recorded as captured first; the run's outcome follows.
        if (!entries.isEmpty() && entries.first().liveStatus && entries.first().liveStatus != QStringLiteral("captured"))
            entry = entries.first();
        return entry.has_value();
    }));
    // Logging is switched off before the ASSERT below, which could end the test and leave the
    // setting on for later ones.
    DiagnosticLogging::setEnabled(false);
    ASSERT_TRUE(entry);
    EXPECT_EQ(entry->liveStatus, QStringLiteral("failed"));
    EXPECT_EQ(entry->liveErrorMessage, QStringLiteral("bad audio format"));
    // The fake has a default transcript, but the error was thrown before it could be returned, so
    // the entry has none.
    EXPECT_EQ(entry->liveTranscript, std::nullopt);
}

// For the two settings that the language affects, it alone decides: both Chinese variants and
// English pin the streaming mode, while Japanese and German pin the one-shot mode. The configured
// value is overridden either way, and other providers are left without a pin.
TEST_F(ControllerFixture, TheInterfaceLanguageChoosesTheDoubaoStreamingMode)
{
    struct Case {
        const char* configured;
        InterfaceLanguage language;
        std::optional<TranscriptionProvider> pinned;
    } cases[] = {
        {"doubao-stream", InterfaceLanguage::SimplifiedChinese, TranscriptionProvider::doubaoStream},
        {"doubao-stream", InterfaceLanguage::English, TranscriptionProvider::doubaoStream},
        {"doubao-stream", InterfaceLanguage::Japanese, TranscriptionProvider::doubaoOneShot},
        {"doubao-oneshot", InterfaceLanguage::TraditionalChinese, TranscriptionProvider::doubaoStream},
        {"doubao-oneshot", InterfaceLanguage::German, TranscriptionProvider::doubaoOneShot},
        {"gpt-transcribe", InterfaceLanguage::Japanese, std::nullopt},
        {"doubao-file", InterfaceLanguage::Korean, std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.configured) + " " + toString(c.language).toStdString());
        // Rewritten for each case while the controller stays the same, so every start has to pick
        // up the current setting.
        writeDataFile(root, QStringLiteral("transcription-provider.txt"), c.configured);
        language = c.language;
        controller->start();
        EXPECT_EQ(controller->recordingConfiguration().transcriptionProviderOverride, c.pinned);
        // Needed before the next case, because a start during a running start is ignored and would
        // keep the previous configuration.
        controller->stop();
    }
}

TEST_F(ControllerFixture, TheHotWordContextReachesTheLiveSession)
{
    // The provider and key files have to be in place before start(), which puts both values into
    // the session's request.
    writeDataFile(root, QStringLiteral("transcription-provider.txt"), "doubao-stream");
    writeDataFile(root, QStringLiteral("doubao-api-key.txt"), "doubao-key");
    auto factory = std::make_shared<FakeLiveSessions>(*clock);
    liveSessions = factory;
    makeController();

    // Expected but not ready when the recording starts: the session waits for it.
    controller->expectLiveTranscriptionContext();
    controller->start();
    ASSERT_TRUE(recording());
    ASSERT_EQ(factory->made.size(), 1u);
    const auto session = factory->made.front();
    EXPECT_TRUE(session->started);
    EXPECT_EQ(session->request.provider, TranscriptionProvider::doubaoStream);
    EXPECT_EQ(session->request.apiKey, QStringLiteral("doubao-key"));
    EXPECT_FALSE(session->request.contextReady);
    EXPECT_FALSE(session->control().contextSnapshot().ready);

    SpeechTranscriptionContext context;
    context.dictionaryKeywords = {QStringLiteral("Orvane"), QStringLiteral("豆包")};
    // Reaches the session that is already running, through its control: the snapshot turns from
    // not ready to ready without a new session being made.
    controller->updateLiveTranscriptionContext(context);
    const LiveSessionControl::ContextSnapshot handed = session->control().contextSnapshot();
    EXPECT_TRUE(handed.ready);
    EXPECT_EQ(handed.context, context);
    controller->stop();
    EXPECT_TRUE(session->control().isCancelled());

    // Given before the next start, the context goes along with the request.
    controller->updateLiveTranscriptionContext(context);
    controller->start();
    ASSERT_TRUE(recording());
    // Each recording gets a session of its own. This one is ready from the beginning, because the
    // context was given while no recording was running and was kept for the start.
    ASSERT_EQ(factory->made.size(), 2u);
    EXPECT_TRUE(factory->made.back()->request.contextReady);
    EXPECT_EQ(factory->made.back()->request.context, context);
    controller->stop();
}
