// The part of the application that carries a voice input: the global hot keys, the one
// recorder, the start and stop cues, the HUD, the inserter and the voice flow.

#include "app/OrvaneApp.h"

#include "account/AccountSession.h"
#include "voice/AppHotKeyActionRouter.h"
#include "updates/AppUpdater.h"
#include "voice/CaptureVoiceBridge.h"
#include "onboarding/OnboardingSeam.h"
#include "app/AssistantTurnSeams.h"
#include "voice/AssistantVoiceHiddenWindows.h"
#include "app/ControllerSentContext.h"
#include "settings/SettingsView.h"
#include "app/ScreenOverlayPort.h"
#include "voice/SpeechInputRecorder.h"
#include "chat/ChatAttachmentThumbnail.h"
#include "chat/ChatComposerBar.h"
#include "chat/ScreenOverlayController.h"
#include "app/TargetAppInserterPort.h"
#include "voice/VoiceInputFlow.h"
#include "harness/VoiceRegressionHarness.h"
#include "configuration/InterfaceLanguagePreferences.h"
#include "configuration/ZenuCloudSnapshotStore.h"
#include "diagnostics/AppLogger.h"
#include "app/ChatPanelPort.h"
#include "chat/ChatImagePreview.h"
#include "chat/ChatPanelContainer.h"
#include "chat/ChatPanelController.h"
#include "hotkeys/HotKeyAudioPreparationRelay.h"
#include "hotkeys/HotKeyDiagnosticLog.h"
#include "hotkeys/HotKeyManager.h"
#include "hud/AudioComponentPreparation.h"
#include "hud/AudioCuePlayer.h"
#include "hud/AudioCuePreferences.h"
#include "hud/ProcessingAnimation.h"
#include "hud/VoiceHUDController.h"
#include "hud/VoiceHUDPanel.h"
#include "insertion/CorrectionObservation.h"
#include "insertion/TargetAppInserter.h"
#include "assistant/turns/AIConversationRunCoordinator.h"
#include "assistant/reply/ReplyTargetServices.h"
#include "llm/sentcontext/SimulatedVoiceConversationLocator.h"
#include "llm/polishing/TranslationLanguage.h"
#include "llm/polishing/TranslationPreferences.h"
#include "llm/polishing/VoicePolishingContext.h"
#include "llm/sentcontext/VoiceSentContextController.h"
#include "llm/sentcontext/VoiceSentHistoryStore.h"
#include "platform/KeyStateReader.h"
#include "app/OnboardingShortcutCapture.h"
#include "onboarding/OnboardingCoordinator.h"
#include "onboarding/OnboardingShortcutSheet.h"
#include "onboarding/OnboardingView.h"
#include "onboarding/OnboardingViewServices.h"
#include "platform/linux/PortalMotionPreference.h"
#include "platform/linux/PulseAudioOutputProbe.h"
#include "platform/linux/x11/X11KeyCaptureTaps.h"
#include "platform/linux/x11/X11KeyboardEventTaps.h"
#include "platform/linux/PulseSoundPlayer.h"
#include "platform/linux/QtPointerScreens.h"
#include "platform/linux/SystemHostResolver.h"
#include "platform/linux/x11/X11ClickMonitor.h"
#include "platform/linux/x11/X11EscapeMonitor.h"
#include "platform/wayland/KWinClipboardFocus.h"
#include "platform/linux/x11/X11PointerLocation.h"
#include "platform/linux/x11/X11RunningApplications.h"
#include "platform/wayland/KWinPanelFocus.h"
#include "platform/wayland/PortalGlobalShortcuts.h"
#include "platform/wayland/PortalEscapeMonitor.h"
#include "platform/simulated/SimulatedClickMonitor.h"
#include "platform/simulated/SimulatedEscapeMonitor.h"
#include "platform/simulated/SimulatedMotionPreference.h"
#include "platform/simulated/SimulatedPointerScreens.h"
#include "screen/AccessibilityCaptureWorker.h"
#include "screen/KeyFrameScreenshotBurst.h"
#include "screen/ScreenCaptureService.h"
#include "screen/WindowVoiceInputAdapter.h"
#include "speech/ProviderLiveSessions.h"
#include "speech/SpeechInputController.h"
#include "speech/SpeechTranscriptionService.h"
#include "speech/TranslationSlowWarning.h"
#include "store/AssistantStore.h"
#include "timeline/CaptureView.h"
#include "timeline/LocalScreenshotCache.h"

#include <QApplication>
#include <QCoreApplication>

#include <atomic>

struct OrvaneApp::VoiceInput {
    std::shared_ptr<AudioCuePlayer> cues;
    std::unique_ptr<AudioCuePreferences> cuePreferences;
    // The key capture's Fn hold-back, kept across the settings page's capture cells.
    std::shared_ptr<KeyCaptureState> captureState = std::make_shared<KeyCaptureState>();
    // The capture cells' view of the whole session's keys (X11 only).
    std::unique_ptr<KeyCaptureTaps> captureTaps;
    std::unique_ptr<AudioComponentPreparation> audioPreparation;
    std::shared_ptr<ProcessingAnimationPreferences> animation;
    std::unique_ptr<TranslationPreferences> translation;
    std::unique_ptr<ClipboardFocus> clipboardFocus;
    std::unique_ptr<TargetAppInserter> inserter;
    std::unique_ptr<AccessibilityCaptureWorker> treeWorker;
    std::unique_ptr<ScreenCaptureService> screenCapture;
    std::unique_ptr<CorrectionObservation> correctionObservation;
    std::unique_ptr<TargetAppInserterPort> inserterPort;
    std::unique_ptr<ClipboardOnlyInserter> clipboardInserter;
    std::unique_ptr<VoiceHUDController> hud;
    // The desktop's reduce-motion choice, read by the HUD and the chat views.
    std::shared_ptr<MotionPreference> motion;
    std::unique_ptr<AppHotKeyActionRouter> router;
    std::unique_ptr<HotKeyManager> hotKeys;
    // The hot keys once installed, for the health checks that run off the main thread.
    std::atomic<HotKeyManager*> installedHotKeys {nullptr};
    bool attached = false;
    std::unique_ptr<SpeechInputController> speech;
    std::unique_ptr<SpeechInputRecorder> recorder;
    std::unique_ptr<ScreenOverlayController> overlayController;
    std::unique_ptr<ScreenOverlayPort> overlays;
    // Assistant turns show in the floating chat panel.
    std::unique_ptr<ChatPanelController> assistantPanel;
    std::unique_ptr<ChatImagePreview> imagePreview;
    // The conversation locator of the front window; reply drafts read it again before a paste.
    std::shared_ptr<VoiceConversationLocator> conversationLocator;
    std::unique_ptr<AIConversationRunCoordinator> assistantRuns;
    std::unique_ptr<ChatPanelPort> chatPanel;
    std::unique_ptr<PipelineAssistantTurnSubmitter> assistant;
    // The screen practice's picture of the guide window.
    std::unique_ptr<ScreenCaptureService> guideCapture;
    DisabledRegressionHarness disabledHarness;
    // The scripted run's harness when the launch asked for it, else the disabled one.
    VoiceInputRegressionHarness* harness = &disabledHarness;
    std::unique_ptr<StoreAssistantScreenshots> screenshots;
    std::unique_ptr<VoiceSentHistoryStore> sentHistory;
    std::unique_ptr<VoiceSentContextController> sentController;
    std::unique_ptr<ControllerSentContext> sentContext;
    AssistantVoiceHiddenWindows hiddenWindows;
    std::unique_ptr<VoiceInputFlow> flow;
    std::unique_ptr<CaptureVoiceBridge> captureVoice;

    ~VoiceInput()
    {
        captureVoice.reset();
        // The flow goes first: it clears the recorder's callbacks.
        flow.reset();
        installedHotKeys = nullptr;
        hotKeys.reset();
        sentContext.reset();
        sentController.reset();
    }
};

namespace {

QString delayText(const Clock& clock, const QDateTime& triggeredAt)
{
    return QString::number(std::max<qint64>(0, triggeredAt.msecsTo(clock.now())));
}

// A key-down on any thread: logged and handed to the router on the main thread.
HotKeyManager::OnPreparation primeHandoff(AppHotKeyActionRouter* router, const Clock* clock, QString logPrefix)
{
    return [router, clock, logPrefix](HotKeyAction action, const QDateTime& at) {
        QMetaObject::invokeMethod(router, [router, clock, logPrefix, action, at] {
            ORVANE_LOG(logPrefix + hotKeyActionTitle(action) + QStringLiteral(" delayMs=") + delayText(*clock, at));
            router->prepare(action, at);
        }, Qt::QueuedConnection);
    };
}

QCoro::Task<> noAssistantTurn()
{
    co_return;
}

} // namespace

void OrvaneApp::VoiceInputDeleter::operator()(VoiceInput* voice) const
{
    delete voice;
}

const TargetAppInserter* OrvaneApp::targetInserter() const
{
    return m_voice ? m_voice->inserter.get() : nullptr;
}

void OrvaneApp::installVoiceInput()
{
    m_voice.reset(new VoiceInput);
    VoiceInput& voice = *m_voice;
    const bool simulated = m_services.backend == PlatformServices::Backend::Simulated;
    AppLogger& logger = AppLogger::shared();
    VoiceRegressionHarness* regression = m_options.harness.voiceRegression.get();
    if (regression && regression->isEnabled())
        voice.harness = regression;

    // The cue player is the recorder's cue sink, so it exists before the recorder.
    if (!simulated) {
        voice.cues = std::make_shared<AudioCuePlayer>(m_services.userDefaults, std::make_shared<PulseSoundPlayerFactory>(),
            m_services.bundle->resourcePath(QStringLiteral("Sounds")), logger);
        m_services.audioCues = voice.cues;
        voice.cuePreferences = std::make_unique<AudioCuePreferences>(m_services.userDefaults, *voice.cues);
        voice.audioPreparation = std::make_unique<AudioComponentPreparation>(std::make_shared<PulseAudioOutputProbe>(), logger);
    }

    if (auto* taps = dynamic_cast<X11KeyboardEventTaps*>(m_services.keyboardEventTaps.get()); taps && taps->isTrusted())
        voice.captureTaps = std::make_unique<X11KeyCaptureTaps>(taps->functionKeyName(), QByteArray(), taps->injectedKeys());
    voice.translation = std::make_unique<TranslationPreferences>(m_services.userDefaults);
    voice.animation = std::make_shared<ProcessingAnimationPreferences>(m_services.userDefaults);
    TranslationTargets targets;
    TranslationPreferences* preferences = voice.translation.get();
    targets.languages = [preferences] {
        QStringList ids;
        for (TranslationLanguage language : preferences->languages())
            ids.append(TranslationLanguages::id(language));
        return ids;
    };
    targets.selectedLanguage = [preferences] { return TranslationLanguages::id(preferences->selectedLanguage()); };
    targets.add = [preferences](const QString& raw) {
        const auto language = TranslationLanguages::fromId(raw);
        return language && preferences->add(*language);
    };
    targets.select = [preferences](const QString& raw) {
        if (const auto language = TranslationLanguages::fromId(raw))
            preferences->select(*language);
    };
    targets.allLanguages = [] {
        QStringList ids;
        for (TranslationLanguage language : TranslationLanguages::allCases())
            ids.append(TranslationLanguages::id(language));
        return ids;
    };
    targets.displayName = [](const QString& raw) {
        const auto language = TranslationLanguages::fromId(raw);
        return language ? TranslationLanguages::displayName(*language) : raw;
    };
    targets.maximumLanguages = TranslationPreferences::maximumLanguages;

    // The inserter reads the accessibility tree and posts the paste keys; without them the
    // text can only be left on the clipboard.
    VoiceTextInserter* flowInserter = nullptr;
    TargetAppInserter* inserter = nullptr;
    if (m_services.accessibility && m_services.syntheticKeys && m_services.pasteboard) {
        // KWin gives every new window the keyboard (our panels hand it back through our
        // script) and the clipboard only to the window with the keyboard.
        if (PlatformServices::isWaylandSession() && m_services.dataFolders
            && KWinPanelFocus::install(QDBusConnection::sessionBus(),
                m_services.dataFolders->orvaneFolder() + QStringLiteral("/Portal/kwin-floating-panels.js"),
                QCoreApplication::applicationPid())) {
            ORVANE_LOG(QStringLiteral("voiceInput kwinScript loaded=true"));
            QObject::connect(qApp, &QCoreApplication::aboutToQuit, [] { KWinPanelFocus::remove(QDBusConnection::sessionBus()); });
            voice.clipboardFocus = std::make_unique<KWinClipboardFocus>();
        }
        TargetAppInserter::Services inserterServices;
        inserterServices.accessibility = m_services.accessibility.get();
        inserterServices.applications = m_services.runningApplications.get();
        inserterServices.pasteboard = m_services.pasteboard.get();
        inserterServices.keys = m_services.syntheticKeys.get();
        inserterServices.clicks = m_services.clickMonitor.get();
        inserterServices.clipboardFocus = voice.clipboardFocus.get();
        voice.inserter = std::make_unique<TargetAppInserter>(std::move(inserterServices));
        voice.treeWorker = std::make_unique<AccessibilityCaptureWorker>(
            AccessibilityCaptureWorker::defaultHandler(*m_services.accessibility, *m_services.runningApplications));
        CorrectionObservation::Services observationServices;
        observationServices.accessibility = m_services.accessibility.get();
        observationServices.applications = m_services.runningApplications.get();
        observationServices.treeWorker = voice.treeWorker.get();
        observationServices.sendKeys = m_services.sendKeyMonitor.get();
        observationServices.clock = m_services.clock.get();
        voice.screenCapture = std::make_unique<ScreenCaptureService>(m_services);
        ScreenCaptureService* screenCapture = voice.screenCapture.get();
        observationServices.captureScreenshot = [screenCapture](qint64 processIdentifier, QString folder) {
            return screenCapture->captureVisibleContext(processIdentifier, std::move(folder));
        };
        observationServices.temporaryDirectory = m_services.dataFolders->temporaryDirectory();
        voice.correctionObservation = std::make_unique<CorrectionObservation>(std::move(observationServices));
        CorrectionObservation* observation = voice.correctionObservation.get();
        voice.inserter->setCorrectionObservationStarter(
            [observation](TargetAppInserter::CorrectionObservationRequest request) { observation->start(std::move(request)); });
        voice.inserterPort = std::make_unique<TargetAppInserterPort>(*voice.inserter, observation);
        inserter = voice.inserter.get();
        flowInserter = voice.inserterPort.get();
    } else {
        ORVANE_LOG(QStringLiteral("voiceInput inserter unavailable reason=noAccessibility"));
        voice.clipboardInserter = std::make_unique<ClipboardOnlyInserter>(m_services.pasteboard.get());
        flowInserter = voice.clipboardInserter.get();
    }

    VoiceHUDServices hud;
    hud.clock = m_services.clock.get();
    hud.logger = &logger;
    hud.harnessEnabled = voice.harness->isEnabled();
    hud.timers = &HudTimers::eventLoop();
    hud.audioCues = m_services.audioCues;
    if (simulated) {
        hud.screens = std::make_shared<SimulatedPointerScreens>();
        hud.motion = std::make_shared<SimulatedMotionPreference>();
        hud.escapeMonitor = std::make_shared<SimulatedEscapeMonitor>();
    } else {
        hud.screens = std::make_shared<QtPointerScreens>();
        hud.motion = std::make_shared<PortalMotionPreference>();
        // On Wayland no client hears another's keys: a desktop shortcut held while recording.
        if (PlatformServices::isWaylandSession())
            hud.escapeMonitor = std::make_shared<PortalEscapeMonitor>(QDBusConnection::sessionBus());
        else
            hud.escapeMonitor = std::make_shared<X11EscapeMonitor>();
    }
    // The toasts by the target's field, with an Escape monitor of their own; on Wayland
    // only Escape typed into our windows closes them.
    ScreenOverlayController::Services overlay {.screens = hud.screens, .pasteboard = m_services.pasteboard.get()};
    if (simulated)
        overlay.escapeMonitor = std::make_shared<SimulatedEscapeMonitor>();
    else if (!PlatformServices::isWaylandSession())
        overlay.escapeMonitor = std::make_shared<X11EscapeMonitor>();
    if (inserter)
        overlay.rememberedAnchor = [inserter] { return inserter->overlayAnchorRect(); };
    voice.overlayController = std::make_unique<ScreenOverlayController>(std::move(overlay));
    voice.overlays = std::make_unique<ScreenOverlayPort>(*voice.overlayController);
    hud.processingAnimation = voice.animation;
    if (inserter) {
        hud.externalInteractionRevision = [inserter] { return inserter->externalInteractionRevision(); };
        hud.isCapturedTargetAppFrontmost = [inserter] { return inserter->isCapturedTargetAppFrontmost(); };
    }
    hud.translation = targets;
    // Escape closes an attachment's preview before anything else.
    hud.dismissImagePreviewForEscape = [&voice] {
        return voice.imagePreview && voice.imagePreview->dismissForEscapeIfVisible();
    };
    voice.motion = hud.motion;
    voice.hud = std::make_unique<VoiceHUDController>(std::move(hud));

    // The one recorder: file providers through the transcription service, streaming
    // providers through their live sessions.
    SpeechInputController::Dependencies speech {
        .configuration = AppConfiguration(m_services),
        .interfaceLanguage = [] { return InterfaceLanguagePreferences::shared().resolvedLanguage(); },
        .transcribe = [](AppConfiguration configuration, QString audioPath, std::optional<SpeechTranscriptionContext> context,
                         std::shared_ptr<CancellationToken> cancellation) {
            return SpeechTranscriptionService::transcribe(configuration, audioPath, context,
                                                          SpeechServices {.cancellation = std::move(cancellation)});
        },
        .liveSessions = std::make_shared<ProviderLiveSessions>(),
    };
    voice.speech = std::make_unique<SpeechInputController>(std::move(speech));
    voice.recorder = std::make_unique<SpeechInputRecorder>(*voice.speech);

    // The user's own recent messages of the conversation dictated into, told apart by the
    // window locator on the installed platform; a simulated run finds no conversation.
    const PlatformServices services = m_services;
    std::shared_ptr<VoiceConversationLocator> locator;
    if (!simulated)
        locator = WindowVoiceInputAdapter::fromPlatform(m_services);
    if (!locator)
        locator = std::make_shared<SimulatedVoiceConversationLocator>(*m_services.clock);
    auto sentContextEnabled = [services] { return VoiceSentContextPreferences::isEnabled(AppConfiguration(services)); };
    voice.sentHistory = std::make_unique<VoiceSentHistoryStore>(
        VoiceSentHistoryStore::defaultFilePath(*m_services.dataFolders), *m_services.clock, sentContextEnabled);
    voice.sentController = std::make_unique<VoiceSentContextController>(*voice.sentHistory,
        QList<std::shared_ptr<VoiceConversationLocator>> {locator},
        sentContextEnabled, *m_services.clock);
    voice.sentContext = std::make_unique<ControllerSentContext>(*voice.sentController);

    voice.conversationLocator = locator;
    installAssistantTurns(voice, inserter);

    voice.router = std::make_unique<AppHotKeyActionRouter>(*m_services.clock, logger);
    if (voice.harness == regression) {
        AppHotKeyActionRouter* router = voice.router.get();
        ChatPanelController* panel = voice.assistantPanel.get();
        AssistantStore* store = m_store.get();
        regression->setRouter({
            .prepare = [router](const QDateTime& at) { router->prepare(HotKeyAction::voiceInput, at); },
            .route = [router](const QDateTime& at) { router->route(HotKeyAction::voiceInput, at, std::nullopt); },
            .cancelPreparation = [router](const QString& reason) { router->cancelPreparation(HotKeyAction::voiceInput, reason); },
            .showChatPanel = [panel, store] {
                if (panel)
                    panel->show(*store, QString(), true);
            },
        });
    }
    installOnboarding(voice);
    VoiceInputFlowServices flow;
    flow.store = m_store.get();
    flow.recorder = voice.recorder.get();
    flow.inserter = flowInserter;
    flow.hud = voice.hud.get();
    flow.chatPanel = voice.chatPanel.get();
    flow.overlays = voice.overlays.get();
    flow.assistant = voice.assistant.get();
    flow.onboarding = m_guide;
    flow.harness = voice.harness;
    flow.screenshots = voice.screenshots.get();
    flow.sentContext = voice.sentContext.get();
    flow.hiddenWindows = &voice.hiddenWindows;
    flow.applications = m_services.runningApplications.get();
    flow.translation = voice.translation.get();
    AccountSession* account = m_account.get();
    flow.isSignedIn = [account] { return account->isSignedIn(); };
    flow.showMainWindow = [this](const QString& reason) { showMainWindow(reason); };
    flow.configuration = AppConfiguration(m_services);
    flow.clock = m_services.clock.get();
    flow.logger = &logger;
    flow.translationMonitor = translationSlowWarning(*m_services.clock, m_services.latencyProbe);
    AssistantStore* store = m_store.get();
    flow.learnExternalCorrection = [store](const ExternalCorrectionObservation& observation, AssistantSpace space,
                                           std::optional<QUuid> noteID) {
        store->learnDictionaryFromExternalCorrection(observation, space, noteID);
    };
    voice.flow = std::make_unique<VoiceInputFlow>(std::move(flow));
    QObject::connect(m_account.get(), &AccountSession::signedInChanged, voice.flow.get(),
                     [flow = voice.flow.get()](bool signedIn) { flow->signedInChanged(signedIn); });

    fillVoiceHooks();
}

void OrvaneApp::installOnboarding(VoiceInput& voice)
{
    voice.guideCapture = std::make_unique<ScreenCaptureService>(m_services);
    OnboardingCoordinatorServices services;
    services.defaults = m_services.userDefaults.get();
    services.hud = voice.hud.get();
    services.store = m_store.get();
    services.microphone = m_services.microphonePermission.get();
    services.permissions = m_services.permissionProbe.get();
    services.capture = voice.guideCapture.get();
    services.configuration = AppConfiguration(m_services);
    services.clock = m_services.clock.get();
    services.logger = m_logger;
    services.temporaryFolder = m_services.dataFolders->temporaryDirectory();
    services.harnessEnabled = voice.harness->isEnabled() || bool(m_options.harness.startScreenCaptureRegression);
    if (std::shared_ptr<RunningApplications> running = m_services.runningApplications)
        services.frontmostProcess = [running] { return running->frontmostProcessIdentifier(); };
    // The launch's own answer (the recorder's state unless the launch was given one).
    services.voiceInputBusy = [this] { return m_options.voice.voiceInputBusy && m_options.voice.voiceInputBusy(); };
    VoiceInput* parts = &voice;
    const PlatformServices platform = m_services;
    MainTimers* timers = m_options.timers;
    services.makeView = [parts, platform, timers, store = m_store.get()](OnboardingCoordinator& guide) -> QWidget* {
        OnboardingViewServices view;
        view.store = store;
        view.hotKeys = parts->hotKeys.get();
        view.settingsOpener = platform.settingsOpener.get();
        view.timers = timers;
        HotKeyCaptureField::Sources sources;
        if (platform.hotKeyRegistrar)
            sources.positions = platform.hotKeyRegistrar->keyPositions();
        if (KeyStateReader* keys = platform.keyStateReader.get())
            sources.heldFlags = [keys] { return keys->functionFlags(); };
        sources.state = parts->captureState;
        sources.lowLevel = parts->captureTaps.get();
        view.makeShortcutCapture = onboardingShortcutCapture(std::move(sources));
        return new OnboardingView(guide, std::move(view));
    };
    auto guide = std::make_shared<OnboardingCoordinator>(std::move(services));
    guide->attach(voice.recorder.get());
    // The pages follow the recorder: a practice starting, a normal dictation beginning.
    OnboardingCoordinator* pages = guide.get();
    for (auto changed : {&SpeechInputController::isRecordingChanged, &SpeechInputController::isStartingChanged,
                         &SpeechInputController::isTranscribingChanged})
        QObject::connect(voice.speech.get(), changed, pages, [pages] { pages->recorderStateChanged(); });
    m_guide = guide.get();
    m_onboarding = std::move(guide);
}

QWidget* OrvaneApp::makeCapturePage()
{
    if (!m_voice || !m_voice->flow || !m_services.pasteboard)
        return nullptr;
    VoiceInput& voice = *m_voice;
    if (!voice.captureVoice)
        voice.captureVoice = std::make_unique<CaptureVoiceBridge>(*voice.flow, *voice.recorder, *voice.hud, *voice.harness,
                                                                  voice.speech.get());
    HotKeyManager* hotKeys = voice.hotKeys.get();
    VoiceInput* parts = &voice;
    CaptureServices services {*m_store, *voice.captureVoice, *m_services.pasteboard, AppLogger::shared(),
                              LocalScreenshotCache::shared(), {}, {}};
    services.voiceKeyName = [hotKeys] {
        return hotKeys ? hotKeys->binding(HotKeyAction::voiceInput).displayName() : QStringLiteral("Fn");
    };
    // The submitter is installed later in the launch; a send before that does nothing.
    services.submitAssistantTurn = [parts](QString prompt, QList<QUrl> screenshotURLs) {
        if (!parts->assistant)
            return noAssistantTurn();
        return parts->assistant->submit(std::move(prompt), std::move(screenshotURLs), QStringLiteral("assistant_main_typed"));
    };
    return new CaptureView(std::move(services), AppSection::capture);
}

void OrvaneApp::fillVoiceHooks()
{
    // The launch calls these at its points; hooks given in the options stay theirs.
    VoiceHooks& hooks = m_options.voice;
    VoiceInput* voice = m_voice.get();
    if (!hooks.prepareCues) {
        hooks.prepareCues = [voice] {
            if (voice->cues)
                voice->cues->prepare();
        };
    }
    if (!hooks.prepareAudioWarmUp) {
        hooks.prepareAudioWarmUp = [voice] {
            if (voice->audioPreparation)
                voice->audioPreparation->prepare();
        };
    }
    if (!hooks.invalidateAudioWarmUp) {
        hooks.invalidateAudioWarmUp = [voice] {
            if (voice->audioPreparation)
                voice->audioPreparation->invalidate();
        };
    }
    if (!hooks.prepareHud)
        hooks.prepareHud = [voice] { voice->hud->prepare(); };
    if (!hooks.installHotKeys)
        hooks.installHotKeys = [this] { installHotKeys(); };
    if (!hooks.ensureEventTapsAreHealthy) {
        // Runs on the health queue too; the app drains that queue before the voice input goes.
        hooks.ensureEventTapsAreHealthy = [voice](const QString& reason) {
            if (HotKeyManager* hotKeys = voice->installedHotKeys.load())
                hotKeys->ensureEventTapsAreHealthy(reason);
        };
    }
    if (!hooks.voiceInputBusy) {
        hooks.voiceInputBusy = [voice] {
            const SpeechInputRecorder& recorder = *voice->recorder;
            return recorder.isStarting() || recorder.isRecording() || recorder.isTranscribing();
        };
    }
}

void OrvaneApp::followOnboarding()
{
    // While the guide shows, the HUD, the chat panel and the captured target app step aside.
    VoiceInputFlow* flow = m_voice->flow.get();
    QObject::connect(m_onboarding.get(), &OnboardingSeam::presentedChanged, flow,
                     [flow](bool presented) { flow->onboardingPresentedChanged(presented); });
}

void OrvaneApp::runDesktopCommand(const QString& command)
{
    ORVANE_LOG(QStringLiteral("desktopCommand received command=") + command);
    if (!m_voice || !m_voice->attached)
        return;
    if (command == QLatin1String("toggleDictation"))
        m_voice->router->route(HotKeyAction::voiceInput, m_services.clock->now(), std::nullopt);
    else if (command == QLatin1String("cancelDictation"))
        m_voice->flow->cancelActiveRecording();
}

void OrvaneApp::installHotKeys()
{
    VoiceInput& voice = *m_voice;
    if (!m_services.hotKeyRegistrar || !m_services.keyStateReader) {
        ORVANE_LOG(QStringLiteral("hotkey install skipped reason=noRegistrar"));
        return;
    }
    HotKeyManager::Collaborators collaborators {
        .defaults = *m_services.userDefaults,
        .registrar = *m_services.hotKeyRegistrar,
        .keyState = *m_services.keyStateReader,
        .clock = *m_services.clock,
        .log = HotKeyDiagnosticLog::shared(),
        .relay = HotKeyAudioPreparationRelay::shared(),
        .installsSystemEventTaps = m_services.backend == PlatformServices::Backend::Installed,
        .eventTaps = m_services.keyboardEventTaps.get(),
        .systemFnSetting = m_services.systemFnSetting.get(),
        .environment = m_services.hotKeyEnvironment.get(),
    };
    voice.hotKeys = std::make_unique<HotKeyManager>(collaborators);
    AppHotKeyActionRouter* router = voice.router.get();
    const Clock* clock = m_services.clock.get();
    // Actions arrive on the main thread; key-downs and Fn cancellations may not.
    voice.hotKeys->install(
        [router](HotKeyAction action, const QDateTime& at, std::optional<FunctionHotKeyContext> context) {
            router->route(action, at, context);
        },
        primeHandoff(router, clock, QStringLiteral("hotkey carbon prime handoff action=")),
        primeHandoff(router, clock, QStringLiteral("hotkey mainActor prime handoff action=")),
        [router](HotKeyAction action, const QString& reason) {
            // The early recording stops at once, before the main thread hears of it.
            HotKeyAudioPreparationRelay::shared().cancelPreparation(reason);
            QMetaObject::invokeMethod(router, [router, action, reason] { router->cancelPreparation(action, reason); },
                                      Qt::QueuedConnection);
        });
    if (m_services.desktopShortcuts) {
        HotKeyManager* hotKeys = voice.hotKeys.get();
        QObject::connect(m_services.desktopShortcuts.get(), &PortalGlobalShortcuts::triggersChanged, hotKeys,
                         [hotKeys] { hotKeys->refreshTakeoverStatus(); });
    }
    m_guide->setHotKeys(voice.hotKeys.get());
    // The launch's health timer checks them from now on.
    voice.installedHotKeys = voice.hotKeys.get();
    m_store->refreshIdlePromptIfNeeded();
}

QWidget* OrvaneApp::makeSettingsPage()
{
    SettingsView::Owners owners;
    owners.store = m_store.get();
    owners.updater = m_updater.get();
    owners.onboarding = m_onboarding.get();
    owners.appVersion = AppConfiguration(m_services).appVersion();
    owners.clock = m_services.clock.get();
    if (!m_voice)
        return new SettingsView(std::move(owners));
    VoiceInput& voice = *m_voice;
    owners.hotKeys = voice.hotKeys.get();
    if (m_services.hotKeyRegistrar)
        owners.capture.positions = m_services.hotKeyRegistrar->keyPositions();
    if (KeyStateReader* keys = m_services.keyStateReader.get())
        owners.capture.heldFlags = [keys] { return keys->functionFlags(); };
    owners.capture.state = voice.captureState;
    owners.capture.lowLevel = voice.captureTaps.get();
    owners.translation = voice.translation.get();
    owners.audioCues = voice.cuePreferences.get();
    if (AudioCuePlayer* cues = voice.cues.get()) {
        owners.previewCue = [cues](std::function<void(bool)> completion) { cues->preview(std::move(completion)); };
        owners.stopCuePreview = [cues] { cues->stopPreview(); };
    }
    owners.animation = voice.animation.get();
    return new SettingsView(std::move(owners));
}

QString OrvaneApp::idlePromptText() const
{
    const HotKeyManager* hotKeys = m_voice ? m_voice->hotKeys.get() : nullptr;
    return hotKeys ? hotKeys->idlePromptText() : QString();
}

void OrvaneApp::installAssistantTurns(VoiceInput& voice, TargetAppInserter* inserter)
{
    auto screenCapture = std::make_shared<ScreenCaptureService>(m_services);
    voice.assistantPanel = makeChatPanel(screenCapture);
    voice.assistantRuns = std::make_unique<AIConversationRunCoordinator>(*voice.assistantPanel, *m_services.clock);
    voice.chatPanel = std::make_unique<ChatPanelPort>(*voice.assistantPanel, *m_store);
    std::shared_ptr<EscapeMonitor> previewEscape;
    if (m_services.backend == PlatformServices::Backend::Simulated)
        previewEscape = std::make_shared<SimulatedEscapeMonitor>();
    else if (!PlatformServices::isWaylandSession())
        previewEscape = std::make_shared<X11EscapeMonitor>();
    voice.imagePreview = std::make_unique<ChatImagePreview>(*voice.assistantPanel, std::move(previewEscape));
    installChatViews(voice);
    AssistantTurnContext context {
        .tools = ToolContext {LLMCallContext {AppConfiguration(m_services), {}, {}}},
        .panel = voice.assistantPanel.get(),
        .coordinator = voice.assistantRuns.get(),
        .screenshotFolder = screenCapture->screenshotStorageFolder(),
        .temporaryRoot = m_services.dataFolders->temporaryDirectory(),
    };
    context.tools.llm.runtime.clock = m_services.clock.get();
    if (m_services.backend != PlatformServices::Backend::Simulated)
        context.tools.resolver = std::make_shared<SystemHostResolver>();
    context.tools.screenCapture = screenCapture;
    context.tools.frameSource = std::make_shared<ServiceFrameSource>(screenCapture);
    context.routing.contextEngine = ContextEngineServices::from(m_services, inserter);
    if (inserter) {
        // "帮我回复他": a verified draft pasted into the chat's composer, never sent.
        context.reply = ReplyTargetServices::make(m_services, *inserter, voice.conversationLocator);
        ScreenOverlayController* overlays = voice.overlayController.get();
        context.reply->showReplyToast = [overlays](QString message, QString prompt,
                                                   std::optional<ReplyAgentServices::AnchorProvider> anchor) {
            overlays->showReplyToast(message, prompt, anchor.value_or(ScreenOverlayController::AnchorProvider {}));
        };
        context.reply->showReplyErrorToast = [overlays](QString message, QString prompt) {
            overlays->showReplyErrorToast(message, prompt);
        };
    }
    voice.assistant = std::make_unique<PipelineAssistantTurnSubmitter>(std::move(context), *m_store);
    // The panel's composer sends typed requests through the same pipeline.
    ChatPanelController* panel = voice.assistantPanel.get();
    panel->setComposerFactory([panel, submitter = voice.assistant.get(), hotKeys = &voice.hotKeys,
                               preview = &voice.imagePreview] {
        return new ChatComposerBar(*panel, ChatComposerBar::Services {
            .submit = [submitter](QString prompt, QList<QUrl> images) {
                return submitter->submit(prompt, images, QStringLiteral("forced_ai_chat"));
            },
            .screenshotShortcutText = [hotKeys] {
                return *hotKeys ? (*hotKeys)->shortcutDisplayText(HotKeyAction::partialScreenshot) : QString();
            },
            .makeThumbnail = [preview](const QUrl& url, int size, std::function<void()> remove) {
                return new ChatAttachmentThumbnail(url, size, true, [preview](const QUrl& image) {
                    if (*preview)
                        (*preview)->show(image);
                }, std::move(remove));
            },
        });
    });
    voice.screenshots = std::make_unique<StoreAssistantScreenshots>(*m_store);
}

std::shared_ptr<ChatPanelSeam> OrvaneApp::installedChatPanel() const
{
    if (!m_voice || !m_voice->chatPanel)
        return nullptr;
    // Owned by the voice input, which outlives the updater's use of it.
    return std::shared_ptr<ChatPanelSeam>(std::shared_ptr<void>(), m_voice->chatPanel.get());
}

void OrvaneApp::installChatViews(VoiceInput& voice)
{
    ChatPanelController* panel = voice.assistantPanel.get();
    AssistantStore* store = m_store.get();
    VoiceInput* parts = &voice;
    Pasteboard* pasteboard = m_services.pasteboard.get();
    panel->setContentInstaller([panel, store, parts, pasteboard](ChatPanelWindow& window) {
        ChatViewServices views {
            .pasteboard = pasteboard,
            .openImage = [parts](const QUrl& url) {
                if (parts->imagePreview)
                    parts->imagePreview->show(url);
            },
            // Fn is named as the key that plays it here.
            .assistantShortcutText = [parts] {
                return parts->hotKeys ? parts->hotKeys->shortcutDisplayText(HotKeyAction::assistantVoiceInput) : QString();
            },
            .reduceMotion = [parts] { return parts->motion && parts->motion->reduceMotion(); },
        };
        auto* container = new ChatPanelContainer(window, *panel, *store, std::move(views));
        if (parts->hotKeys) {
            QObject::connect(parts->hotKeys.get(), &HotKeyManager::configuredBindingsChanged, container,
                             &ChatPanelContainer::retranslate);
        }
    });
}

std::unique_ptr<ChatPanelController> OrvaneApp::makeChatPanel(std::shared_ptr<ScreenCaptureService> screenCapture)
{
    // Escape, the screenshot chords and presses in other applications: on X11 only (on
    // Wayland only what reaches our own windows).
    const bool simulated = m_services.backend == PlatformServices::Backend::Simulated;
    ChatPanelController::Services panel {
        .pasteboard = m_services.pasteboard.get(),
        .defaults = m_services.userDefaults.get(),
        .setPreparationBlocked = [](bool blocked) { HotKeyAudioPreparationRelay::shared().setBlocked(blocked); },
        .attachmentFolder = screenCapture->screenshotStorageFolder(),
        .captureRegion = [screenCapture](QString folder) { return screenCapture->captureInteractiveRegion(folder); },
        .copyScreenshotToClipboard = [screenCapture](const CapturedScreenshot& shot) {
            return screenCapture->copyScreenshotToClipboard(shot);
        },
        .voiceInputRunning = [store = m_store.get()] { return store->currentInputMode() != InputMode::idle; },
        .applicationWindows = [] { return QApplication::topLevelWidgets(); },
    };
    if (simulated) {
        panel.screens = std::make_shared<SimulatedPointerScreens>();
        panel.escapeMonitor = std::make_shared<SimulatedEscapeMonitor>();
        panel.clickMonitor = std::make_shared<SimulatedClickMonitor>();
    } else {
        panel.screens = std::make_shared<QtPointerScreens>();
        if (!PlatformServices::isWaylandSession()) {
            panel.escapeMonitor = std::make_shared<X11EscapeMonitor>();
            panel.clickMonitor = std::make_shared<X11ClickMonitor>(QByteArray(), X11ClickMonitor::Buttons::any);
        }
    }
    // A region capture is taken over the application that was in front before the panel.
    panel.applications = m_services.runningApplications;
    if (m_services.bundle && !m_services.bundle->identifier().isEmpty())
        panel.ownBundleIdentifier = m_services.bundle->identifier();
    if (auto* x11 = dynamic_cast<X11RunningApplications*>(m_services.runningApplications.get()))
        panel.activateApplication = [x11](const RunningApplication& application) { return x11->activate(application); };
    panel.insertionTarget = [this]() -> std::optional<RunningApplication> {
        const TargetAppInserter* inserter = targetInserter();
        return inserter ? inserter->targetApplicationSnapshot() : std::nullopt;
    };
    if (auto* pointer = dynamic_cast<X11PointerLocation*>(m_services.pointerLocation.get()))
        panel.leftButtonDown = [pointer] { return pointer->leftButtonDown().value_or(false); };
    auto controller = std::make_unique<ChatPanelController>(std::move(panel));
    if (m_chatAttachmentPaths)
        m_chatAttachmentPaths->setReader(controller->protectedAttachmentPathsReader());
    return controller;
}

void OrvaneApp::attachVoiceInput()
{
    if (!m_voice || m_voice->attached)
        return;
    m_voice->attached = true;
    m_updater->attach(m_voice->speech.get());
    m_voice->flow->attach(*m_voice->router);
}

bool OrvaneApp::voiceInputAttached() const
{
    return m_voice && m_voice->attached;
}

void OrvaneApp::showOverlayToast(const QString& text, const QString& prompt, const QUuid& id)
{
    if (m_voice)
        m_voice->overlays->showReplyToast(text, prompt, id);
}
