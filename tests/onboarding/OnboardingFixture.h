/*
 * Supplies the guide's tests with a scripted recorder, the objects a coordinator works on, and
 * short ways to reach a given state. The constructor builds the hot-key manager, the store and the
 * HUD; services() collects pointers to them; make() builds a coordinator from such a set and links
 * it with the recorder in both directions. coordinator() makes the guide on first use, at() walks
 * it to a page and press() sends it a key. saved() reads the progress back from the same user
 * defaults.
 */
#pragma once

#include "configuration/AppConfiguration.h"
#include "configuration/ZenuCloudSnapshotStore.h"
#include "hotkeys/HotKeyAudioPreparationRelay.h"
#include "hotkeys/HotKeyDiagnosticLog.h"
#include "hotkeys/HotKeyManager.h"
#include "hud/HudTimers.h"
#include "hud/VoiceHUDController.h"
#include "hud/VoiceHUDPanel.h"
#include "llm/polishing/VoiceTranscriptPolishing.h"
#include "onboarding/OnboardingCoordinator.h"
#include "platform/PrivateFiles.h"
#include "platform/simulated/SimulatedAudioCueSink.h"
#include "platform/simulated/SimulatedClock.h"
#include "platform/simulated/input/SimulatedEscapeMonitor.h"
#include "platform/simulated/input/SimulatedHotKeyRegistrar.h"
#include "platform/simulated/input/SimulatedKeyStateReader.h"
#include "platform/simulated/SimulatedMicrophonePermission.h"
#include "platform/simulated/SimulatedMotionPreference.h"
#include "platform/simulated/SimulatedPermissionProbe.h"
#include "platform/simulated/input/SimulatedPointerScreens.h"
#include "speech/capture/SpeechInputError.h"
#include "speech/capture/VoiceRecorder.h"
#include "store/AssistantStore.h"
#include "support/CapturedLog.h"
#include "support/LoopbackHttpServer.h"
#include "support/TempDataRoot.h"

#include <QCoro/QCoroFuture>
#include <QFuture>
#include <QNetworkAccessManager>
#include <QPromise>

#include <gtest/gtest.h>

#include <deque>
#include <memory>

// The program's one recorder as the guide sees it: each start, stop and pre-roll call is
// recorded; transcriptions come from a script, optionally held until the test lets go.
class PracticeRecorder final : public VoiceRecorder {
public:
    // The three states are public so that a test can set them directly, for instance to imitate a
    // recording started elsewhere.
    bool starting = false;
    bool recording = false;
    bool transcribing = false;
    // False: start() leaves the recorder starting until `started()`.
    bool startsAtOnce = true;
    bool holdsTranscription = false;
    std::deque<QString> transcripts;
    std::shared_ptr<QPromise<void>> held;
    QStringList calls;
    VoiceRecorder::Callbacks callbacks;
    // Null until make() links a guide; started() then reports nothing.
    OnboardingGate* gate = nullptr;

    void started()
    {
        starting = false;
        recording = true;
        // The flags change before the report, so the guide already sees isRecording() as true when
        // it is told. A recording the guide does not own is not reported to it.
        if (gate && gate->ownsRecording())
            gate->recordingStarted();
    }
    void release()
    {
        // The member is emptied before the promise finishes, so whatever resumes finds nothing
        // held, and a second release() does nothing.
        if (auto promise = std::exchange(held, nullptr))
            promise->finish();
    }

    bool isStarting() const override { return starting; }
    bool isRecording() const override { return recording; }
    bool isTranscribing() const override { return transcribing; }
    qint64 recordingSessionID() const override { return 1; }
    ZenuConfigurationContext::Pinned recordingConfiguration() const override { return {}; }
    void start() override
    {
        calls.append(QStringLiteral("start"));
        // Raised even when the start completes at once, since started() is what turns starting
        // into recording.
        starting = true;
        if (startsAtOnce)
            started();
    }
    void stop() override
    {
        calls.append(QStringLiteral("stop"));
        // Clears all three states and also lets a held transcription go, so that its coroutine
        // does not wait for ever.
        starting = recording = transcribing = false;
        release();
    }
    void finishRecordingForTranscription() override
    {
        calls.append(QStringLiteral("finishRecording"));
        // Only changes the state: the text, or the failure, comes later from
        // finishTranscription().
        starting = recording = false;
        transcribing = true;
    }
    QCoro::Task<SpeechTranscriptionResult> finishTranscription(std::optional<SpeechTranscriptionContext>, bool archiveSample,
        std::function<void()>, std::function<void()>) override
    {
        calls.append(archiveSample ? QStringLiteral("transcribe archive") : QStringLiteral("transcribe"));
        // Read once on entry: clearing holdsTranscription later does not free a transcription
        // already waiting; release() or stop() does. Until then `transcribing` stays true, unless
        // stop() clears it.
        if (holdsTranscription) {
            held = std::make_shared<QPromise<void>>();
            held->start();
            co_await held->future();
        }
        transcribing = false;
        // An empty script stands for silence and throws. The flag is cleared before that, so a
        // failed transcription also leaves the recorder idle. Otherwise each call takes one
        // transcript from the front, in the order they were scripted.
        if (transcripts.empty())
            throw SpeechInputError::noSpeechDetected();
        SpeechTranscriptionResult result;
        result.transcript = transcripts.front();
        transcripts.pop_front();
        co_return result;
    }
    void expectLiveTranscriptionContext() override {}
    void updateLiveTranscriptionContext(std::optional<SpeechTranscriptionContext>) override {}
    void enableHotKeyAudioCapture() override {}
    void prepareForHotKeyStart(const QDateTime&) override { calls.append(QStringLiteral("preRoll")); }
    // The reason becomes part of the entry, so a test can tell who cancelled, as in
    // "cancelPreRoll:onboardingOtherShortcut".
    void cancelHotKeyPreparation(const QString& reason) override { calls.append(QStringLiteral("cancelPreRoll:") + reason); }
    void setCallbacks(Callbacks given) override { callbacks = std::move(given); }
};

// A coordinator over real owners on simulated services: the HUD, a hot-key manager with
// no taps, the store, a scripted recorder, and model services on a loopback peer.
class OnboardingFixture {
public:
    OnboardingFixture()
    {
        // The folder has to exist before the two files are written into it. The second file holds
        // the address of the loopback server.
        PrivateFiles::ensureFolder(root.orvaneFolder());
        PrivateFiles::writeAtomically(root.orvaneFolder() + QStringLiteral("/openai-api-key.txt"), "sk-local");
        PrivateFiles::writeAtomically(root.orvaneFolder() + QStringLiteral("/openai-base-url.txt"), server.baseUrl().toUtf8());
        screens->setScreens({{QRectF(0, 0, 1920, 1080), QRectF(0, 0, 1920, 1040)}});
        screens->setPointer(QPointF(100, 100));
        hotKeys = std::make_unique<HotKeyManager>(
            HotKeyManager::Collaborators {*root.services().userDefaults, registrar, keys, clock, hotKeyLog, relay});
        // The handler does nothing: tests hand keys to the guide themselves through press() or
        // handleHotKey().
        hotKeys->install([](HotKeyAction, const QDateTime&, std::optional<FunctionHotKeyContext>) {});
        AssistantStore::Collaborators collaborators;
        collaborators.platform = root.services();
        // These two replace the ones from root.services(), so a test that changes `probe` or
        // `microphone` changes what the store reads.
        collaborators.platform.permissionProbe = probe;
        collaborators.platform.microphonePermission = microphone;
        store = std::make_unique<AssistantStore>(std::move(collaborators), root.orvaneFolder() + QStringLiteral("/store.json"));
        VoiceHUDServices hudServices {
            .clock = &clock,
            .logger = &log.logger(),
            .timers = &HudTimers::eventLoop(),
            .audioCues = std::make_shared<SimulatedAudioCueSink>(),
            .screens = screens,
            .motion = std::make_shared<SimulatedMotionPreference>(),
            .escapeMonitor = std::make_shared<SimulatedEscapeMonitor>(),
        };
        hud = std::make_unique<VoiceHUDController>(std::move(hudServices));
    }
    virtual ~OnboardingFixture()
    {
        // The guide goes before the HUD, because services() gave it a bare pointer to that HUD.
        guide.reset();
        hud.reset();
    }

    // Returns a fresh set on each call, so a test can change single entries before passing it to
    // make(). Most entries are bare pointers into the fixture and are valid only while it lives.
    OnboardingCoordinatorServices services()
    {
        OnboardingCoordinatorServices given;
        given.defaults = root.services().userDefaults.get();
        given.hud = hud.get();
        given.hotKeys = hotKeys.get();
        given.store = store.get();
        given.microphone = microphone.get();
        given.permissions = probe.get();
        given.configuration = AppConfiguration(root.services(), ZenuConfigurationContext(cloud));
        given.network = &network;
        given.preparationCache = &cache;
        given.logger = &log.logger();
        given.temporaryFolder = root.filePath(QStringLiteral("tmp"));
        // Reads the member at each call, so a test can move the focus after the guide is made.
        given.windowFocused = [this] { return windowFocused; };
        return given;
    }
    OnboardingCoordinator& coordinator()
    {
        // An existing guide is returned as it is, so changed services must go to make() before
        // at() or coordinator() is called.
        if (!guide)
            make(services());
        return *guide;
    }
    OnboardingCoordinator& make(OnboardingCoordinatorServices given)
    {
        // The new guide is constructed before the old one is destroyed. References to the old one
        // are invalid afterwards.
        guide = std::make_unique<OnboardingCoordinator>(std::move(given));
        guide->attach(&recorder);
        // Pointed at the new guide each time; otherwise started() would report to a destroyed one.
        recorder.gate = guide.get();
        return *guide;
    }
    // The guide moved to a step, its earlier steps completed.
    OnboardingCoordinator& at(OnboardingStep step)
    {
        OnboardingCoordinator& guide = coordinator();
        // Moves forward only, so ask for the current page or a later one. The argument true is
        // needed because a practice page that is not done refuses a plain advance().
        while (guide.step() != step) {
            guide.advance(true);
            EXPECT_TRUE(guide.isPresented());
        }
        return guide;
    }
    OnboardingProgress saved() { return OnboardingProgress::load(*root.services().userDefaults); }
    QString keyName(HotKeyAction action) { return hotKeys->displayName(hotKeys->binding(action)); }

    // A press of the key on its page, as the voice flow hands it over: key-down, press.
    void press(HotKeyAction action)
    {
        const QDateTime now = QDateTime::currentDateTimeUtc();
        // A busy guide gets no key-down, so a stop press does not prime a second recording. The
        // guide must already exist, since press() does not create it.
        if (!guide->isBusy())
            guide->prepareRecording(action, now);
        guide->handleHotKey(action, now, false);
    }

    CapturedLog log;
    TempDataRoot root;
    LoopbackHttpServer server;
    ZenuCloudSnapshotStore cloud;
    QNetworkAccessManager network;
    PolishingPreparationCache cache;
    SimulatedClock clock;
    SimulatedHotKeyRegistrar registrar;
    SimulatedKeyStateReader keys;
    // Initialised from `log`, which therefore has to be declared above it.
    HotKeyDiagnosticLog hotKeyLog {log.logger()};
    HotKeyAudioPreparationRelay relay;
    std::shared_ptr<SimulatedPointerScreens> screens = std::make_shared<SimulatedPointerScreens>();
    std::shared_ptr<SimulatedMicrophonePermission> microphone = std::make_shared<SimulatedMicrophonePermission>();
    std::shared_ptr<SimulatedPermissionProbe> probe = std::make_shared<SimulatedPermissionProbe>();
    std::unique_ptr<HotKeyManager> hotKeys;
    std::unique_ptr<AssistantStore> store;
    std::unique_ptr<VoiceHUDController> hud;
    PracticeRecorder recorder;
    bool windowFocused = true;
    // Last, so that on destruction it would go before the recorder and the other members it was
    // given pointers to.
    std::unique_ptr<OnboardingCoordinator> guide;
};
