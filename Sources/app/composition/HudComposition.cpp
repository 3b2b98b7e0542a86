#include "app/composition/HudComposition.h"

#include "app/ScreenOverlayPort.h"
#include "configuration/FeedbackButton.h"
#include "chat/overlay/ScreenOverlayController.h"
#include "hud/HudTimers.h"
#include "hud/ProcessingAnimation.h"
#include "hud/TranslationTargets.h"
#include "hud/VoiceHUDController.h"
#include "hud/VoiceHUDPanel.h"
#include "insertion/TargetAppInserter.h"
#include "llm/polishing/TranslationLanguage.h"
#include "llm/polishing/TranslationPreferences.h"
#include "platform/linux/PortalMotionPreference.h"
#include "platform/linux/QtPointerScreens.h"
#include "platform/linux/x11/X11EscapeMonitor.h"
#include "platform/PlatformServices.h"
#include "platform/simulated/input/SimulatedEscapeMonitor.h"
#include "platform/simulated/SimulatedMotionPreference.h"
#include "platform/simulated/input/SimulatedPointerScreens.h"
#include "platform/wayland/PortalEscapeMonitor.h"

namespace {

// The HUD's language choice over the translation preferences, by language id.
TranslationTargets translationTargets(TranslationPreferences* preferences)
{
    TranslationTargets targets;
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
    return targets;
}

} // namespace

HudComposition::HudComposition(const PlatformServices& services, AppLogger& logger, Inputs inputs)
{
    const bool simulated = services.backend == PlatformServices::Backend::Simulated;
    translation = std::make_unique<TranslationPreferences>(services.userDefaults);
    animation = std::make_shared<ProcessingAnimationPreferences>(services.userDefaults);

    VoiceHUDServices hudServices;
    hudServices.clock = services.clock.get();
    hudServices.logger = &logger;
    hudServices.harnessEnabled = inputs.harnessEnabled;
    hudServices.timers = &HudTimers::eventLoop();
    hudServices.audioCues = services.audioCues;
    if (simulated) {
        hudServices.screens = std::make_shared<SimulatedPointerScreens>();
        hudServices.motion = std::make_shared<SimulatedMotionPreference>();
        hudServices.escapeMonitor = std::make_shared<SimulatedEscapeMonitor>();
    } else {
        hudServices.screens = std::make_shared<QtPointerScreens>();
        hudServices.motion = std::make_shared<PortalMotionPreference>();
        // On Wayland no client hears another's keys: a desktop shortcut held while recording.
        if (PlatformServices::isWaylandSession())
            hudServices.escapeMonitor = std::make_shared<PortalEscapeMonitor>(QDBusConnection::sessionBus());
        else
            hudServices.escapeMonitor = std::make_shared<X11EscapeMonitor>();
    }
    // The toasts by the target's field, with an Escape monitor of their own; on Wayland
    // only Escape typed into our windows closes them.
    ScreenOverlayController::Services overlay {.screens = hudServices.screens, .pasteboard = services.pasteboard.get()};
    if (simulated)
        overlay.escapeMonitor = std::make_shared<SimulatedEscapeMonitor>();
    else if (!PlatformServices::isWaylandSession())
        overlay.escapeMonitor = std::make_shared<X11EscapeMonitor>();
    RememberedTarget* target = inputs.inserter ? &inputs.inserter->target() : nullptr;
    if (target)
        overlay.rememberedAnchor = [target] { return target->overlayAnchorRect(); };
    // A toast never covers the HUD (its failure row, its notices).
    overlay.keepClearOf = [this]() -> std::optional<QRect> {
        if (!hud || !hud->isVisible() || !hud->panel() || !hud->panel()->isVisible())
            return std::nullopt;
        return hud->panel()->frameGeometry();
    };
    overlayController = std::make_unique<ScreenOverlayController>(std::move(overlay));
    overlays = std::make_unique<ScreenOverlayPort>(*overlayController);
    hudServices.processingAnimation = animation;
    if (target) {
        hudServices.externalInteractionRevision = [target] { return target->externalInteractionRevision(); };
        hudServices.isCapturedTargetAppFrontmost = [target] { return target->isCapturedTargetAppFrontmost(); };
    }
    hudServices.translation = translationTargets(translation.get());
    hudServices.dismissImagePreviewForEscape = std::move(inputs.dismissImagePreviewForEscape);
    motion = hudServices.motion;
    // The buttons' press feedback follows the same desktop choice as the HUD.
    FeedbackButton::setMotionPreference(motion);
    hud = std::make_unique<VoiceHUDController>(std::move(hudServices));
}

// The HUD first: the toasts' controller asks it where it stands, and finds it gone.
HudComposition::~HudComposition()
{
    hud.reset();
    if (FeedbackButton::motionPreference() == motion)
        FeedbackButton::setMotionPreference(nullptr);
    overlays.reset();
    overlayController.reset();
}

void HudComposition::prepare()
{
    hud->prepare();
}
