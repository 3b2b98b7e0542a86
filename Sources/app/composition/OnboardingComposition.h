#pragma once

#include <functional>
#include <memory>

class AppLogger;
class AssistantStore;
class MainTimers;
class OnboardingCoordinator;
class ScreenCaptureService;
class SpeechInputController;
class SpeechInputRecorder;
class VoiceHUDController;
struct HotKeyComposition;
struct PlatformServices;

// The first-run guide: it practises on the voice input's recorder, HUD and hot keys, and
// pictures its own window for the screen practice.
struct OnboardingComposition {
    struct Inputs {
        VoiceHUDController* hud = nullptr;
        SpeechInputController* speech = nullptr;
        SpeechInputRecorder* recorder = nullptr;
        // Read when the guide's view is made: the hot keys are installed later in the launch.
        const HotKeyComposition* hotKeys = nullptr;
        AppLogger* logger = nullptr;
        MainTimers* timers = nullptr;
        bool harnessEnabled = false;
        // A voice input is recording, starting or transcribing.
        std::function<bool()> voiceInputBusy;
    };

    OnboardingComposition(const PlatformServices& services, AssistantStore& store, Inputs inputs);
    ~OnboardingComposition();

    // The screen practice's picture of the guide window.
    std::unique_ptr<ScreenCaptureService> guideCapture;
    // The application's window and menu only point at it: they go before the voice input.
    std::unique_ptr<OnboardingCoordinator> guide;
};
