#include "app/composition/VoiceInputComposition.h"

#include "account/AccountSession.h"
#include "app/AssistantTurnSeams.h"
#include "app/ChatPanelPort.h"
#include "app/composition/AssistantComposition.h"
#include "app/composition/AudioCueComposition.h"
#include "app/composition/ChatComposition.h"
#include "app/composition/HotKeyComposition.h"
#include "app/composition/HudComposition.h"
#include "app/composition/InsertionComposition.h"
#include "app/composition/OnboardingComposition.h"
#include "app/composition/RecorderComposition.h"
#include "app/composition/SentContextComposition.h"
#include "app/ControllerSentContext.h"
#include "app/ScreenOverlayPort.h"
#include "chat/panel/ChatPanelController.h"
#include "configuration/AppConfiguration.h"
#include "diagnostics/AppLogger.h"
#include "harness/VoiceRegressionHarness.h"
#include "onboarding/OnboardingCoordinator.h"
#include "platform/PlatformServices.h"
#include "speech/capture/SpeechInputController.h"
#include "speech/TranslationSlowWarning.h"
#include "store/AssistantStore.h"
#include "updates/AppUpdater.h"
#include "voice/AppHotKeyActionRouter.h"
#include "voice/AssistantVoiceHiddenWindows.h"
#include "voice/CaptureVoiceBridge.h"
#include "voice/SpeechInputRecorder.h"
#include "voice/VoiceInputFlow.h"

#include <QGuiApplication>

VoiceInputComposition::VoiceInputComposition(Context context)
    : services(context.services)
    , store(context.store)
    , disabledHarness(std::make_unique<DisabledRegressionHarness>())
    , harness(disabledHarness.get())
{
    PlatformServices& platform = context.services;
    AppLogger& logger = AppLogger::shared();
    VoiceRegressionHarness* regression = context.regression;
    if (regression && regression->isEnabled())
        harness = regression;

    // The cue player is the recorder's cue sink, so it exists before the recorder.
    cues = std::make_unique<AudioCueComposition>(platform, logger);
    hotKeys = std::make_unique<HotKeyComposition>(platform, logger);
    insertion = std::make_unique<InsertionComposition>(platform);
    TargetAppInserter* inserter = insertion->inserter.get();
    // Escape closes an attachment's preview before anything else.
    hud = std::make_unique<HudComposition>(platform, logger, HudComposition::Inputs {
        .harnessEnabled = harness->isEnabled(),
        .inserter = inserter,
        .dismissImagePreviewForEscape = [this] {
            return chat && chat->dismissImagePreviewForEscape();
        },
    });
    recorder = std::make_unique<RecorderComposition>(platform);
    sentContext = std::make_unique<SentContextComposition>(platform);

    // Assistant turns show in the floating chat panel.
    chat = std::make_unique<ChatComposition>(platform, store, ChatComposition::Inputs {
        .attachmentPaths = context.chatAttachmentPaths,
        .insertionTarget = [this] { return insertion->targetApplication(); },
        .hotKeys = &hotKeys->hotKeys,
        .motion = hud->motion,
    });
    assistant = std::make_unique<AssistantComposition>(platform, store, AssistantComposition::Inputs {
        .panel = chat->panel.get(),
        .screenCapture = chat->screenCapture,
        .inserter = inserter,
        .conversationLocator = sentContext->conversationLocator,
        .overlays = hud->overlayController.get(),
        .undelivered = context.undelivered,
        .places = context.places,
    });
    chat->installComposer(*assistant->submitter);

    if (harness == regression)
        connectRegressionHarness(*regression);
    onboarding = std::make_unique<OnboardingComposition>(platform, store, OnboardingComposition::Inputs {
        .hud = hud->hud.get(),
        .speech = recorder->speech.get(),
        .recorder = recorder->recorder.get(),
        .hotKeys = hotKeys.get(),
        .logger = &context.logger,
        .timers = context.timers,
        .harnessEnabled = harness->isEnabled() || context.screenCaptureRegression,
        .voiceInputBusy = context.voiceInputBusy,
    });

    hiddenWindows = std::make_unique<AssistantVoiceHiddenWindows>();
    VoiceInputFlowServices flowServices;
    flowServices.store = &store;
    flowServices.recorder = recorder->recorder.get();
    flowServices.inserter = insertion->flowInserter;
    flowServices.hud = hud->hud.get();
    flowServices.chatPanel = chat->port.get();
    flowServices.overlays = hud->overlays.get();
    flowServices.assistant = assistant->submitter.get();
    flowServices.onboarding = onboarding->guide.get();
    flowServices.harness = harness;
    flowServices.screenshots = assistant->screenshots.get();
    flowServices.sentContext = sentContext->context.get();
    flowServices.hiddenWindows = hiddenWindows.get();
    flowServices.applications = platform.runningApplications.get();
    flowServices.translation = hud->translation.get();
    flowServices.undelivered = context.undelivered;
    flowServices.places = context.places;
    flowServices.pasteboard = platform.pasteboard.get();
    flowServices.permissions = platform.permissionProbe.get();
    AccountSession* account = &context.account;
    flowServices.isSignedIn = [account] { return account->isSignedIn(); };
    flowServices.showMainWindow = context.showMainWindow;
    flowServices.configuration = AppConfiguration(platform);
    flowServices.clock = platform.clock.get();
    flowServices.logger = &logger;
    flowServices.translationMonitor = translationSlowWarning(*platform.clock, platform.latencyProbe);
    AssistantStore* learner = &store;
    flowServices.learnExternalCorrection = [learner](const ExternalCorrectionObservation& observation,
                                                     AssistantSpace space, std::optional<QUuid> noteID) {
        learner->learnDictionaryFromExternalCorrection(observation, space, noteID);
    };
    flow = std::make_unique<VoiceInputFlow>(std::move(flowServices));
    QObject::connect(account, &AccountSession::signedInChanged, flow.get(),
                     [voiceFlow = flow.get()](bool signedIn) { voiceFlow->signedInChanged(signedIn); });
    // The program brought to the front brings the chat's tab back (after its close button).
    QObject::connect(qApp, &QGuiApplication::applicationStateChanged, flow.get(),
                     [voiceFlow = flow.get()](Qt::ApplicationState state) {
                         if (state == Qt::ApplicationActive)
                             voiceFlow->applicationActivated();
                     });
    // While the guide shows, the HUD, the chat panel and the captured target app step aside.
    QObject::connect(onboarding->guide.get(), &OnboardingSeam::presentedChanged, flow.get(),
                     [voiceFlow = flow.get()](bool presented) { voiceFlow->onboardingPresentedChanged(presented); });
}

// The reverse of the wiring above: each part goes while everything it points at is still
// there. The members are reset here, not left to their declaration order, so a callback
// that looks at a part already gone (the HUD's Escape asks the chat) finds it empty.
VoiceInputComposition::~VoiceInputComposition()
{
    m_captureVoice.reset();
    // The flow was attached to the router last; it clears the recorder's callbacks.
    flow.reset();
    // Installed late in the launch: no key reaches the guide or the store from here on.
    hotKeys->uninstall();
    // The harness outlives the voice input: it lets go of the router and the panel.
    if (m_connectedRegression)
        m_connectedRegression->setRouter({});
    hiddenWindows.reset();
    // The guide practises on the recorder, the HUD and the hot keys.
    onboarding.reset();
    // The assistant draws in the chat panel and drafts through the inserter.
    assistant.reset();
    chat.reset();
    sentContext.reset();
    recorder.reset();
    hud.reset();
    insertion.reset();
    hotKeys.reset();
    cues.reset();
}

void VoiceInputComposition::connectRegressionHarness(VoiceRegressionHarness& regression)
{
    m_connectedRegression = &regression;
    AppHotKeyActionRouter* router = hotKeys->router.get();
    ChatPanelController* panel = chat->panel.get();
    AssistantStore* chatStore = &store;
    regression.setRouter({
        .prepare = [router](const QDateTime& at) { router->prepare(HotKeyAction::voiceInput, at); },
        .route = [router](const QDateTime& at) { router->route(HotKeyAction::voiceInput, at, std::nullopt); },
        .cancelPreparation = [router](const QString& reason) { router->cancelPreparation(HotKeyAction::voiceInput, reason); },
        .showChatPanel = [panel, chatStore] {
            if (panel)
                panel->show(*chatStore, QString(), true);
        },
    });
}

void VoiceInputComposition::attach(AppUpdater& updater)
{
    if (m_attached)
        return;
    m_attached = true;
    updater.attach(recorder->speech.get());
    flow->attach(*hotKeys->router);
}

void VoiceInputComposition::installHotKeys()
{
    hotKeys->install(services, *onboarding->guide, store);
}

void VoiceInputComposition::runDesktopCommand(const QString& command)
{
    if (!m_attached)
        return;
    if (command == QLatin1String("toggleDictation"))
        hotKeys->router->route(HotKeyAction::voiceInput, services.clock->now(), std::nullopt);
    else if (command == QLatin1String("cancelDictation"))
        flow->cancelActiveRecording();
}

CaptureVoiceBridge& VoiceInputComposition::captureVoice()
{
    if (!m_captureVoice)
        m_captureVoice = std::make_unique<CaptureVoiceBridge>(*flow, *recorder->recorder, *hud->hud, *harness,
                                                              recorder->speech.get());
    return *m_captureVoice;
}

const TargetAppInserter* VoiceInputComposition::targetInserter() const
{
    return insertion ? insertion->inserter.get() : nullptr;
}

TargetAppInserter* VoiceInputComposition::targetInserter()
{
    return insertion ? insertion->inserter.get() : nullptr;
}

void VoiceInputComposition::prepareCues()
{
    cues->prepareCues();
}

void VoiceInputComposition::prepareAudioWarmUp()
{
    cues->prepareWarmUp();
}

void VoiceInputComposition::invalidateAudioWarmUp()
{
    cues->invalidateWarmUp();
}

void VoiceInputComposition::prepareHud()
{
    hud->prepare();
}

void VoiceInputComposition::ensureEventTapsAreHealthy(const QString& reason)
{
    hotKeys->ensureEventTapsAreHealthy(reason);
}

bool VoiceInputComposition::busy() const
{
    return recorder->busy();
}

QString VoiceInputComposition::idlePromptText() const
{
    return hotKeys->idlePromptText();
}

ReplyToastPresenter* VoiceInputComposition::toastOverlays() const
{
    return hud->overlays.get();
}

ChatPanelSeam* VoiceInputComposition::chatPanel() const
{
    return chat->port.get();
}
