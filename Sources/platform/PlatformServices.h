#pragma once

#include "platform/AccessibilityService.h"
#include "platform/ApplicationBundle.h"
#include "platform/audio/AudioCueSink.h"
#include "platform/audio/AudioRecorder.h"
#include "platform/input/ClickMonitor.h"
#include "platform/input/SendKeyMonitor.h"
#include "platform/Clock.h"
#include "platform/CrashReportFolders.h"
#include "platform/DataFolders.h"
#include "platform/input/HotKeyEnvironment.h"
#include "platform/input/HotKeyRegistrar.h"
#include "platform/input/KeyboardEventTap.h"
#include "platform/input/KeyStateReader.h"
#include "platform/ProcessRelauncher.h"
#include "platform/RunningApplications.h"
#include "platform/StackSampler.h"
#include "platform/LatencyProbe.h"
#include "platform/audio/MicrophonePermission.h"
#include "platform/PermissionProbe.h"
#include "platform/SettingsOpener.h"
#include "platform/Pasteboard.h"
#include "platform/input/PointerLocation.h"
#include "platform/screen/RegionSelector.h"
#include "platform/screen/ScreenCapturePermission.h"
#include "platform/screen/ScreenGrabber.h"
#include "platform/screen/ScreenshotBurst.h"
#include "platform/screen/ScreenshotTool.h"
#include "platform/screen/ShareableContent.h"
#include "platform/input/SyntheticInput.h"
#include "platform/input/SyntheticKeys.h"
#include "platform/screen/TextRecognizer.h"
#include "platform/UrlOpener.h"
#include "platform/UserDefaults.h"

#include <functional>
#include <memory>

class InjectedKeyRegistry;
class PortalGlobalShortcuts;
class PortalPresence;

// The platform facilities the program runs on, chosen once at start-up and handed to
// the services that need them. Each facility has a real (installed) and a simulated form.
struct PlatformServices {
    enum class Backend { Installed, Simulated };

    // Which form these facilities take; decides things no facility covers (the keyring).
    Backend backend = Backend::Installed;
    std::shared_ptr<const ApplicationBundle> bundle;
    std::shared_ptr<UserDefaults> userDefaults;
    std::shared_ptr<DataFolders> dataFolders;
    std::shared_ptr<Clock> clock;
    std::shared_ptr<StackSampler> stackSampler;
    std::shared_ptr<ProcessRelauncher> processRelauncher;
    std::shared_ptr<const CrashReportFolders> crashReportFolders;
    std::shared_ptr<AudioRecorderFactory> audioRecorders;
    std::shared_ptr<MicrophonePermission> microphonePermission;
    std::shared_ptr<LatencyProbe> latencyProbe;
    // The start and stop sounds; none until a sound player is installed.
    std::shared_ptr<AudioCueSink> audioCues;
    std::shared_ptr<UrlOpener> urlOpener;
    std::shared_ptr<RunningApplications> runningApplications;
    std::shared_ptr<PermissionProbe> permissionProbe;
    std::shared_ptr<SettingsOpener> settingsOpener;
    // System-wide hot keys and the physical key state (created on the main thread).
    std::shared_ptr<HotKeyRegistrar> hotKeyRegistrar;
    std::shared_ptr<KeyStateReader> keyStateReader;
    // The Fn engine: key-event taps, the system's own Fn setting, the Fn key's surroundings.
    std::shared_ptr<KeyboardEventTaps> keyboardEventTaps;
    std::shared_ptr<SystemFnSetting> systemFnSetting;
    std::shared_ptr<HotKeyEnvironment> hotKeyEnvironment;
    std::shared_ptr<Pasteboard> pasteboard;
    // Screen capture: the window list, grabs, the pointer, the fallback tool (none in a
    // Wayland session), region selection and synthetic clicks.
    std::shared_ptr<ScreenCapturePermission> screenCapturePermission;
    std::shared_ptr<ShareableContent> shareableContent;
    std::shared_ptr<ScreenGrabber> screenGrabber;
    std::shared_ptr<PointerLocation> pointerLocation;
    std::shared_ptr<ScreenshotTool> screenshotTool;
    // The frames that follow a seed screenshot while the user scrolls.
    std::shared_ptr<ScreenshotBurst> screenshotBurst;
    std::shared_ptr<RegionSelector> regionSelector;
    std::shared_ptr<SyntheticInput> syntheticInput;
    // Other applications' accessibility trees and the paste shortcut, for text delivery.
    std::shared_ptr<AccessibilityService> accessibility;
    std::shared_ptr<SyntheticKeys> syntheticKeys;
    // Left clicks anywhere on the desktop (created on the main thread).
    std::shared_ptr<ClickMonitor> clickMonitor;
    // Return typed into any application, while a pasted text is watched (main thread).
    std::shared_ptr<SendKeyMonitor> sendKeyMonitor;
    // On-device text recognition of screenshots.
    std::shared_ptr<TextRecognizer> textRecognizer;
    // Wayland only: the desktop's shortcut session standing in for the Fn gestures; its
    // triggers are the keys the user picked in the desktop's dialog.
    std::shared_ptr<PortalGlobalShortcuts> desktopShortcuts;
    // Wayland only: makes the portal sessions again when the portal restarts (main thread).
    std::shared_ptr<PortalPresence> portalPresence;

    // Opens the desktop sessions (the portal's shortcuts and keys), once; a copy that only
    // hands over to the running one never calls, so it spends no grant and raises no dialog.
    void startSessions();

    // The facilities of this machine.
    static PlatformServices installed();
    // Scriptable facilities whose files live under `root`.
    static PlatformServices simulated(const QString& root);
    // A Wayland session (XDG_SESSION_TYPE=wayland or WAYLAND_DISPLAY set), even with an
    // XWayland DISPLAY beside it: X grabs there see only XWayland clients.
    static bool isWaylandSession();
    // Simulated when ORVANE_PLATFORM=simulated, otherwise installed.
    static Backend backendFromEnvironment();
    // Where a simulated run started from the environment keeps its files.
    static QString defaultSimulatedRoot();
    // The data folders of the backend the environment chooses, for process-wide files
    // (the debug log) that exist before the services are handed out.
    static std::shared_ptr<DataFolders> dataFoldersFromEnvironment();

private:
    // What startSessions does; empty when there is nothing to open, or it ran.
    std::function<void(PlatformServices&)> m_sessionStarts;
    // Swaps in the backends of a Wayland session; the rest stay.
    static void useWaylandFacilities(PlatformServices& services, std::shared_ptr<InjectedKeyRegistry> injectedKeys);
};
