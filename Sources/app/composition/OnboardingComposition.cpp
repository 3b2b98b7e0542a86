#include "app/composition/OnboardingComposition.h"

#include "app/composition/HotKeyComposition.h"
#include "app/OnboardingShortcutCapture.h"
#include "configuration/AppConfiguration.h"
#include "hud/VoiceHUDController.h"
#include "hud/VoiceHUDPanel.h"
#include "onboarding/OnboardingCoordinator.h"
#include "onboarding/OnboardingFooter.h"
#include "onboarding/OnboardingView.h"
#include "onboarding/OnboardingViewServices.h"
#include "platform/PlatformServices.h"
#include "screen/ScreenCaptureService.h"
#include "speech/capture/SpeechInputController.h"
#include "voice/SpeechInputRecorder.h"

#include <QPointer>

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
        services.frontmostProcess = [running] { return running->frontmostProcessIdentifierAsync(); };
    services.voiceInputBusy = std::move(inputs.voiceInputBusy);
    const HotKeyComposition* hotKeys = inputs.hotKeys;
    MainTimers* timers = inputs.timers;
    VoiceHUDController* hud = inputs.hud;
    services.makeView = [hotKeys, platform, timers, hud, store = &store](OnboardingCoordinator& guide) -> QWidget* {
        OnboardingViewServices view;
        view.store = store;
        view.hotKeys = hotKeys->hotKeys.get();
        view.settingsOpener = platform.settingsOpener.get();
        view.timers = timers;
        view.makeShortcutCapture = onboardingShortcutCapture(hotKeys->captureSources(platform));
        auto* shown = new OnboardingView(guide, std::move(view));
        // The practice HUD leaves the footer's buttons uncovered.
        if (hud) {
            hud->setKeepClear([footer = QPointer<QWidget>(shown->footer())]() -> std::optional<QRectF> {
                if (!footer || !footer->isVisible())
                    return std::nullopt;
                return QRectF(footer->mapToGlobal(QPoint(0, 0)), footer->size());
            });
        }
        return shown;
    };
    guide = std::make_unique<OnboardingCoordinator>(std::move(services));
    guide->attach(inputs.recorder);
    // The pages follow the recorder: a practice starting, a normal dictation beginning.
    OnboardingCoordinator* pages = guide.get();
    for (auto changed : {&SpeechInputController::isRecordingChanged, &SpeechInputController::isStartingChanged,
                         &SpeechInputController::isTranscribingChanged})
        QObject::connect(inputs.speech, changed, pages, [pages] { pages->recorderStateChanged(); });
}

OnboardingComposition::~OnboardingComposition() = default;
