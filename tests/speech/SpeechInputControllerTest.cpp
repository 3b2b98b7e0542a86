#include "GeneratedAudio.h"
#include "SteppedClock.h"

#include "configuration/AppConfiguration.h"
#include "platform/simulated/SimulatedAudioCueSink.h"
#include "platform/simulated/SimulatedAudioRecorder.h"
#include "platform/simulated/SimulatedLatencyProbe.h"
#include "platform/simulated/SimulatedMicrophonePermission.h"
#include "speech/SpeechInputController.h"
#include "speech/SpeechInputError.h"
#include "support/TempDataRoot.h"

#include <QCoreApplication>
#include <QThread>

#include <QCoro/QCoroFuture>

#include <gtest/gtest.h>

using namespace std::chrono_literals;

namespace {

// A provider that answers with a scripted transcript, or an error, and can be held in
// the middle of its call.
struct FakeProvider {
    int calls = 0;
    QString transcript = QStringLiteral("你好");
    std::exception_ptr error;
    bool hold = false;
    std::shared_ptr<QPromise<void>> release;
};

QCoro::Task<ProviderTranscriptionResult> fakeTranscribe(FakeProvider* fake)
{
    ++fake->calls;
    if (fake->hold) {
        fake->release = std::make_shared<QPromise<void>>();
        fake->release->start();
        const QFuture<void> released = fake->release->future();
        co_await released;
    }
    if (fake->error)
        std::rethrow_exception(fake->error);
    co_return ProviderTranscriptionResult{
        fake->transcript, {TranscriptionStageMetric{.name = QStringLiteral("upload"), .durationMs = 80}}};
}

template <typename T>
struct Outcome {
    bool done = false;
    std::optional<T> value;
    std::exception_ptr error;
};

template <typename T>
QCoro::Task<> capture(QCoro::Task<T> task, std::shared_ptr<Outcome<T>> outcome)
{
    try {
        outcome->value.emplace(co_await std::move(task));
    } catch (...) {
        outcome->error = std::current_exception();
    }
    outcome->done = true;
}

std::optional<SpeechInputError::Kind> errorKind(const std::exception_ptr& error)
{
    try {
        std::rethrow_exception(error);
    } catch (const SpeechInputError& failure) {
        return failure.kind();
    } catch (...) {
    }
    return std::nullopt;
}

class ControllerFixture : public ::testing::Test {
protected:
    void SetUp() override
    {
        controller.reset();
        clock = std::make_shared<SteppedClock>();
        recorders = std::make_shared<SimulatedAudioRecorderFactory>(*clock);
        permission = std::make_shared<SimulatedMicrophonePermission>();
        cues = std::make_shared<SimulatedAudioCueSink>();
        provider = FakeProvider{};
        failures.clear();
        started = 0;
        primed = 0;
        PlatformServices services = root.services();
        services.clock = clock;
        services.audioRecorders = recorders;
        services.microphonePermission = permission;
        services.audioCues = cues;
        services.latencyProbe = std::make_shared<SimulatedLatencyProbe>();
        recorders->setSource(GeneratedAudio::pcm16(GeneratedAudio::syllables(3.0)));
        SpeechInputController::Dependencies dependencies{
            .configuration = AppConfiguration(services),
            .interfaceLanguage = [] { return InterfaceLanguage::SimplifiedChinese; },
            .transcribe = [fake = &provider](AppConfiguration, QString, std::optional<SpeechTranscriptionContext>) {
                return fakeTranscribe(fake);
            },
            .liveSessions = nullptr,
            .relay = &relay,
        };
        controller = std::make_unique<SpeechInputController>(std::move(dependencies));
        controller->onRecordingHealthFailure = [this](const QString& message) { failures.append(message); };
        controller->onRecordingStarted = [this] { ++started; };
        controller->onPreRollRecordingStarted = [this](qint64, qint64) { ++primed; };
        controller->enableHotKeyAudioCapture();
    }

    // Steps the clock until the condition holds; background work gets real time too.
    bool driveUntil(const std::function<bool()>& condition, std::chrono::milliseconds step = 10ms, int steps = 1500)
    {
        for (int i = 0; i < steps; ++i) {
            if (condition())
                return true;
            clock->advance(step);
            QThread::msleep(1);
        }
        return condition();
    }

    bool recording()
    {
        return driveUntil([this] { return controller->isRecording(); });
    }

    std::shared_ptr<Outcome<SpeechTranscriptionResult>> finish(bool archive = false)
    {
        auto outcome = std::make_shared<Outcome<SpeechTranscriptionResult>>();
        capture(controller->finishTranscription(std::nullopt, archive), outcome);
        return outcome;
    }

    TempDataRoot root;
    std::shared_ptr<SteppedClock> clock;
    std::shared_ptr<SimulatedAudioRecorderFactory> recorders;
    std::shared_ptr<SimulatedMicrophonePermission> permission;
    std::shared_ptr<SimulatedAudioCueSink> cues;
    HotKeyAudioPreparationRelay relay;
    FakeProvider provider;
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
    EXPECT_FALSE(controller->isStarting());
    EXPECT_FALSE(controller->isRecording());
    EXPECT_FALSE(controller->isTranscribing());
    EXPECT_EQ(controller->statusText(), QStringLiteral("麦克风权限被拒绝，请在系统设置中开启。"));
    EXPECT_EQ(failures, QStringList{controller->statusText()});
    EXPECT_EQ(recorders->creations(), 0);
}

TEST_F(ControllerFixture, ASecondStartIsIgnoredAndStopResetsEverything)
{
    controller->start();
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

    const QString file = controller->recordingURL();
    EXPECT_TRUE(file.startsWith(root.path())) << "recordings stay in the private folder";
    EXPECT_EQ(TempDataRoot::mode(QFileInfo(file).path()), 0700);
    controller->stop();
    EXPECT_FALSE(controller->isRecording());
    EXPECT_EQ(controller->statusText(), QStringLiteral("语音输入已停止"));
    EXPECT_GT(controller->recordingSessionID(), session);
    EXPECT_TRUE(recorders->recorders().first()->wasStopped());
    EXPECT_TRUE(driveUntil([&] { return !QFile::exists(file); }));
}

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
        ASSERT_TRUE(driveUntil([&] { return recorders->heldCreations() == 1; }, 0ms));
        clock->advance(1000ms);
        recorders->releaseCreations();
        ASSERT_TRUE(driveUntil([&] { return primed == 1; }, 0ms));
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
            ASSERT_EQ(all.size(), 2);
            EXPECT_TRUE(all.first()->wasStopped());
            EXPECT_FALSE(QFile::exists(all.first()->path()));
        }
        controller->stop();
    }
}

TEST_F(ControllerFixture, RefusedStartsAreRetriedTwice)
{
    recorders->refuseNextRecords(2);
    controller->start();
    ASSERT_TRUE(recording());
    EXPECT_EQ(recorders->creations(), 3);
    EXPECT_TRUE(failures.isEmpty());
    EXPECT_EQ(cues->requests().size(), 0); // only a first attempt plays the cue
    controller->stop();

    recorders->refuseNextRecords(3);
    controller->start();
    EXPECT_TRUE(driveUntil([&] { return !controller->isStarting(); }));
    EXPECT_FALSE(controller->isRecording());
    EXPECT_EQ(controller->statusText(), QStringLiteral("无法启动录音：无法开始录音。"));
    EXPECT_EQ(failures, QStringList{controller->statusText()});
    EXPECT_EQ(recorders->creations(), 6);
}

TEST_F(ControllerFixture, ThreeSilentRecordersGiveUp)
{
    recorders->setSource(GeneratedAudio::pcm16(std::vector<double>(16000, 0.0)));
    controller->start();
    EXPECT_TRUE(driveUntil([&] { return !failures.isEmpty(); }));
    EXPECT_EQ(controller->statusText(), QStringLiteral("麦克风没有采集到声音，请检查输入设备后重试。"));
    EXPECT_EQ(recorders->creations(), 3);
    EXPECT_EQ(started, 3);
    EXPECT_FALSE(controller->isRecording());
    EXPECT_FALSE(controller->isStarting());
    for (const auto& recorder : recorders->recorders())
        EXPECT_FALSE(QFile::exists(recorder->path()));
}

TEST_F(ControllerFixture, TheTranscriptionRunGatesTheRecording)
{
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
        EXPECT_TRUE(driveUntil([&] { return !QFile::exists(file); }, 0ms));
        if (c.error) {
            EXPECT_EQ(errorKind(outcome->error), c.error);
            continue;
        }
        ASSERT_TRUE(outcome->value);
        const SpeechTranscriptionResult& result = *outcome->value;
        EXPECT_EQ(result.transcript, QStringLiteral("你好"));
        EXPECT_EQ(result.metric.transcriptLength, 2);
        // Recorded from its record call: the length, the post-roll and the adoption step.
        EXPECT_GE(result.metric.audioDurationMs, 1500 + 120);
        EXPECT_LE(result.metric.audioDurationMs, 1500 + 120 + 50);
        ASSERT_EQ(result.metric.stages.size(), 2);
        EXPECT_EQ(result.metric.stages[0].name, QStringLiteral("upload"));
        EXPECT_EQ(result.metric.stages[1].name, QStringLiteral("asr_wait"));
        EXPECT_EQ(result.metric.stages[1].durationMs, result.metric.timeToTextMs);
        EXPECT_EQ(result.metric.voiceEndedAt.msecsTo(result.metric.transcriptReadyAt), result.metric.timeToTextMs);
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
    ASSERT_TRUE(driveUntil([&] { return provider.calls == 1 && provider.release; }));
    controller->stop();
    controller->start(); // a newer recording keeps its state
    ASSERT_TRUE(recording());
    provider.release->finish();
    ASSERT_TRUE(driveUntil([&] { return outcome->done; }));
    EXPECT_EQ(errorKind(outcome->error), SpeechInputError::Kind::cancelled);
    EXPECT_TRUE(controller->isRecording());
    EXPECT_EQ(controller->statusText(), QStringLiteral("正在录音，松手后转写..."));
    EXPECT_TRUE(QFile::exists(controller->recordingURL()));
}

TEST_F(ControllerFixture, AFinishWithoutARecordingIsMissingRecording)
{
    const auto outcome = finish();
    ASSERT_TRUE(driveUntil([&] { return outcome->done; }));
    EXPECT_EQ(errorKind(outcome->error), SpeechInputError::Kind::missingRecording);
    EXPECT_EQ(controller->statusText(), QStringLiteral("语音输入未启动"));
}
