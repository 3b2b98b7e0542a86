#include "app/composition/OnboardingComposition.h"

#include "app/composition/HotKeyComposition.h"
#include "app/OnboardingShortcutCapture.h"
#include "configuration/AppConfiguration.h"
#include "onboarding/OnboardingCoordinator.h"
#include "onboarding/OnboardingView.h"
#include "onboarding/OnboardingViewServices.h"
#include "platform/PlatformServices.h"
#include "screen/ScreenCaptureService.h"
#include "speech/SpeechInputController.h"
#include "voice/SpeechInputRecorder.h"

OnboardingComposition::OnboardingComposition(const PlatformServices& platform, AssistantStore& store, Inputs inputs)
{
    guideCapture = std::make_unique<ScreenCaptureService>(platform);
    OnboardingCoordinatorServices services;
    services.defaults = platform.userDefaults.get();
    services.hud = inputs.hud;
    services.store = &store;
    services.microphone = platform.microphonePermission.get();
    services.permissions = platform.permissionProbe.get();
    services.capture = guideCapture.get();
    services.configuration = AppConfiguration(platform);
    services.clock = platform.clock.get();
    services.logger = inputs.logger;
    services.temporaryFolder = platform.dataFolders->temporaryDirectory();
    services.harnessEnabled = inputs.harnessEnabled;
    if (std::shared_ptr<RunningApplications> running = platform.runningApplications)
        services.frontmostProcess = [running] { return running->frontmostProcessIdentifier(); };
    services.voiceInputBusy = std::move(inputs.voiceInputBusy);
    const HotKeyComposition* hotKeys = inputs.hotKeys;
    MainTimers* timers = inputs.timers;
    services.makeView = [hotKeys, platform, timers, store = &store](OnboardingCoordinator& guide) -> QWidget* {
        OnboardingViewServices view;
        view.store = store;
        view.hotKeys = hotKeys->hotKeys.get();
        view.settingsOpener = platform.settingsOpener.get();
        view.timers = timers;
        view.makeShortcutCapture = onboardingShortcutCapture(hotKeys->captureSources(platform));
        return new OnboardingView(guide, std::move(view));
    };
    guide = std::make_shared<OnboardingCoordinator>(std::move(services));
    guide->attach(inputs.recorder);
    // The pages follow the recorder: a practice starting, a normal dictation beginning.
    OnboardingCoordinator* pages = guide.get();
    for (auto changed : {&SpeechInputController::isRecordingChanged, &SpeechInputController::isStartingChanged,
                         &SpeechInputController::isTranscribingChanged})
        QObject::connect(inputs.speech, changed, pages, [pages] { pages->recorderStateChanged(); });
}

OnboardingComposition::~OnboardingComposition() = default;
