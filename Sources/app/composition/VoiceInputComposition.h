#pragma once

#include "insertion/KeptTextPlaces.h"

#include <QString>

#include <functional>
#include <memory>

class AccountSession;
class AppLogger;
class AppUpdater;
class AssistantStore;
class AssistantVoiceHiddenWindows;
class CaptureVoiceBridge;
class ChatPanelSeam;
class DisabledRegressionHarness;
class MainTimers;
class OnboardingCoordinator;
class ReplyToastPresenter;
class TargetAppInserter;
class UndeliveredTexts;
class VoiceInputFlow;
class VoiceInputRegressionHarness;
class VoiceRegressionHarness;
struct AssistantComposition;
struct AudioCueComposition;
struct ChatAttachmentPaths;
struct ChatComposition;
struct HotKeyComposition;
struct HudComposition;
struct InsertionComposition;
struct OnboardingComposition;
struct PlatformServices;
struct RecorderComposition;
struct SentContextComposition;

// The part of the application that carries a voice input: the global hot keys, the one
// recorder, the start and stop cues, the HUD, the inserter, the assistant and its chat
// panel, the first-run guide, and the voice flow over all of them.
class VoiceInputComposition {
public:
    struct Context {
        // The cue player becomes its cue sink.
        PlatformServices& services;
        AssistantStore& store;
        AccountSession& account;
        // The guide's log.
        AppLogger& logger;
        MainTimers* timers = nullptr;
        // The scripted run's harness when the launch asked for it.
        VoiceRegressionHarness* regression = nullptr;
        bool screenCaptureRegression = false;
        std::shared_ptr<ChatAttachmentPaths> chatAttachmentPaths;
        std::function<void(const QString& reason)> showMainWindow;
        // The launch's answer to "is a voice input running" (the recorder's unless it was given one).
        std::function<bool()> voiceInputBusy;
        // Where texts that did not reach their field stay copyable.
        UndeliveredTexts* undelivered = nullptr;
        // Where the statuses say those texts can be copied from.
        KeptTextPlaces places;
    };

    explicit VoiceInputComposition(Context context);
    ~VoiceInputComposition();

    // The launch's points (its voice hooks).
    void prepareCues();
    void prepareAudioWarmUp();
    void invalidateAudioWarmUp();
    void prepareHud();
    // Runs on the health queue too; nothing before the hot keys are installed.
    void ensureEventTapsAreHealthy(const QString& reason);
    // Recording, starting or transcribing.
    bool busy() const;
    // Empty before the hot keys are installed.
    QString idlePromptText() const;
    // The toasts by the field in use.
    ReplyToastPresenter* toastOverlays() const;
    // The chat panel as the updater sees it.
    ChatPanelSeam* chatPanel() const;

    // The voice flow takes hot-key actions from now on, and the updater watches the recorder.
    void attach(AppUpdater& updater);
    bool attached() const { return m_attached; }
    void installHotKeys();
    // "toggleDictation" works like a tap of the dictation key, "cancelDictation" like
    // Escape during the recording; nothing before the voice input is attached.
    void runDesktopCommand(const QString& command);
    // The capture page's voice button; made with the first page.
    CaptureVoiceBridge& captureVoice();
    // The remembered target; none without an inserter.
    const TargetAppInserter* targetInserter() const;
    TargetAppInserter* targetInserter();

    const PlatformServices& services;
    AssistantStore& store;
    std::unique_ptr<DisabledRegressionHarness> disabledHarness;
    // The scripted run's harness when the launch asked for it, else the disabled one.
    VoiceInputRegressionHarness* harness = nullptr;
    std::unique_ptr<AudioCueComposition> cues;
    std::unique_ptr<HotKeyComposition> hotKeys;
    std::unique_ptr<InsertionComposition> insertion;
    std::unique_ptr<HudComposition> hud;
    std::unique_ptr<RecorderComposition> recorder;
    std::unique_ptr<SentContextComposition> sentContext;
    std::unique_ptr<ChatComposition> chat;
    std::unique_ptr<AssistantComposition> assistant;
    std::unique_ptr<OnboardingComposition> onboarding;
    std::unique_ptr<AssistantVoiceHiddenWindows> hiddenWindows;
    std::unique_ptr<VoiceInputFlow> flow;

private:
    void connectRegressionHarness(VoiceRegressionHarness& regression);

    std::unique_ptr<CaptureVoiceBridge> m_captureVoice;
    // The scripted run's harness routes through the hot keys and the chat panel while connected.
    VoiceRegressionHarness* m_connectedRegression = nullptr;
    bool m_attached = false;
};
