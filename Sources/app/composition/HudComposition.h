#pragma once

#include <functional>
#include <memory>

class AppLogger;
class MotionPreference;
class ProcessingAnimationPreferences;
class ScreenOverlayController;
class ScreenOverlayPort;
class TargetAppInserter;
class TranslationPreferences;
class VoiceHUDController;
struct PlatformServices;

// What the voice input shows: the HUD with its translation targets and processing
// animation, and the toasts by the target's field, each on the backend's screens and
// Escape monitor.
struct HudComposition {
    struct Inputs {
        bool harnessEnabled = false;
        // The remembered target, when there is an inserter.
        TargetAppInserter* inserter = nullptr;
        // Closes the chat's image preview when it is open; true when it did.
        std::function<bool()> dismissImagePreviewForEscape;
    };

    HudComposition(const PlatformServices& services, AppLogger& logger, Inputs inputs);
    ~HudComposition();

    // Builds and pre-renders the HUD's presentations.
    void prepare();

    std::shared_ptr<ProcessingAnimationPreferences> animation;
    std::unique_ptr<TranslationPreferences> translation;
    std::unique_ptr<ScreenOverlayController> overlayController;
    std::unique_ptr<ScreenOverlayPort> overlays;
    // The desktop's reduce-motion choice, read by the HUD and the chat views.
    std::shared_ptr<MotionPreference> motion;
    std::unique_ptr<VoiceHUDController> hud;
};
