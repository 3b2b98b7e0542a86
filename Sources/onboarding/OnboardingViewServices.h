#pragma once

#include "platform/SystemPermission.h"

#include <QString>

#include <functional>
#include <optional>

class AssistantStore;
class HotKeyManager;
class InterfaceLanguagePreferences;
class MainTimers;
class QWidget;
class SettingsOpener;
struct HotKeyBinding;

// What the guide's pages work with besides the coordinator. Pointers must outlive the view.
struct OnboardingViewServices {
    // Permission flags, guidance texts and requests.
    AssistantStore* store = nullptr;
    // Binding changes redraw the key names; the event taps are checked on a return.
    HotKeyManager* hotKeys = nullptr;
    // "检查麦克风" opens the sound settings through it; null: the button does nothing.
    SettingsOpener* settingsOpener = nullptr;
    // The 2 s refresh and the 0.5 s after a request; null: the event loop.
    MainTimers* timers = nullptr;
    // Null: the program's preferences.
    InterfaceLanguagePreferences* language = nullptr;
    // Whether the application is active; empty: asked of the running application.
    std::function<bool()> applicationActive;
    // The shortcut editor's key-capture control; it reports each binding it makes of a
    // pressed combination. Empty: the editor has no capture control.
    using CaptureFactory = std::function<QWidget*(QWidget* parent, std::function<void(const HotKeyBinding&)> onBinding)>;
    CaptureFactory makeShortcutCapture;
};

// The guide view's own state (the coordinator holds the rest).
struct OnboardingViewState {
    // The permission just requested, for half a second after each request.
    std::optional<SystemPermission> permissionRequest;
    // The permission whose step-by-step guide is open.
    std::optional<SystemPermission> expandedPermission;
};
