/*
 * Builds the set of platform facilities, either for this machine or for a simulated run. For the
 * machine it fills in the common and X11 backends first; in a Wayland session it then hands that
 * set to a second step, which replaces some backends, wraps others and leaves a closure for
 * opening the portal sessions. That closure runs only when startSessions is called on the finished
 * set. Several backends share one object (the X11 connection, the registry of injected keys, the
 * portal's shortcuts and keys), and later ones take earlier ones as arguments, so the order of
 * assignments matters.
 */
#include "platform/PlatformServices.h"
#include "platform/input/InjectedKeyRegistry.h"

#include "platform/linux/atspi/AtSpiAccessibilityService.h"
#include "platform/linux/DesktopUrlOpener.h"
#include "platform/linux/DesktopSettingsOpener.h"
#include "platform/linux/LinuxPermissionProbe.h"
#include "platform/linux/InstalledApplicationBundle.h"
#include "platform/linux/LinuxCrashReportFolders.h"
#include "platform/linux/LinuxProcessRelauncher.h"
#include "platform/linux/LinuxStackSampler.h"
#include "platform/linux/PingLatencyProbe.h"
#include "platform/linux/OverlayRegionSelector.h"
#include "platform/linux/ProcessScreenshotTool.h"
#include "platform/linux/SeedOnlyScreenshotBurst.h"
#include "platform/linux/audio/PulseAudioMicrophonePermission.h"
#include "platform/linux/audio/PulseAudioRecorder.h"
#include "platform/linux/QtClipboardPasteboard.h"
#include "platform/linux/SettingsUserDefaults.h"
#include "platform/linux/StandardDataFolders.h"
#include "platform/linux/SystemClock.h"
#include "platform/linux/TesseractTextRecognizer.h"
#include "platform/linux/x11/X11ClickMonitor.h"
#include "platform/linux/x11/X11SendKeyMonitor.h"
#include "platform/linux/x11/X11RunningApplications.h"
#include "platform/linux/LinuxHotKeyEnvironment.h"
#include "platform/linux/x11/X11HotKeyRegistrar.h"
#include "platform/linux/x11/X11KeyboardEventTaps.h"
#include "platform/linux/x11/X11KeyStateReader.h"
#include "platform/linux/x11/X11Connection.h"
#include "platform/linux/x11/X11PointerLocation.h"
#include "platform/linux/x11/X11ScreenCapturePermission.h"
#include "platform/linux/x11/X11ScreenGrabber.h"
#include "platform/linux/x11/X11ShareableContent.h"
#include "platform/linux/x11/XTestSyntheticInput.h"
#include "platform/linux/x11/XTestSyntheticKeys.h"
#include "platform/simulated/SimulatedAccessibilityService.h"
#include "platform/wayland/PortalClipboardPasteboard.h"
#include "platform/wayland/PortalGlobalShortcuts.h"
#include "platform/wayland/PortalPresence.h"
#include "platform/wayland/PortalRequest.h"
#include "platform/wayland/PortalKeyboardEventTaps.h"
#include "platform/wayland/PortalScreenCapturePermission.h"
#include "platform/wayland/PortalScreenGrabber.h"
#include "platform/wayland/PortalShortcutSettings.h"
#include "platform/wayland/PortalSyntheticKeys.h"
#include "platform/wayland/WaylandPermissionProbe.h"
#include "platform/wayland/WaylandRunningApplications.h"
#include "platform/wayland/WaylandDataControl.h"
#include "platform/wayland/WaylandShareableContent.h"
#include "platform/wayland/WaylandUnwatchedKeys.h"
#include "platform/simulated/SimulatedApplicationBundle.h"
#include "platform/simulated/SimulatedAudioCueSink.h"
#include "platform/simulated/SimulatedAudioRecorder.h"
#include "platform/simulated/input/SimulatedClickMonitor.h"
#include "platform/simulated/input/SimulatedSendKeyMonitor.h"
#include "platform/simulated/SimulatedClock.h"
#include "platform/simulated/SimulatedCrashReportFolders.h"
#include "platform/simulated/SimulatedDataFolders.h"
#include "platform/simulated/input/SimulatedHotKeyEnvironment.h"
#include "platform/simulated/input/SimulatedHotKeyRegistrar.h"
#include "platform/simulated/input/SimulatedKeyboardEventTaps.h"
#include "platform/simulated/input/SimulatedKeyStateReader.h"
#include "platform/simulated/SimulatedProcessRelauncher.h"
#include "platform/simulated/SimulatedRunningApplications.h"
#include "platform/simulated/screen/SimulatedRegionSelector.h"
#include "platform/simulated/screen/SimulatedScreen.h"
#include "platform/simulated/screen/SimulatedScreenCapturePermission.h"
#include "platform/simulated/screen/SimulatedScreenshotBurst.h"
#include "platform/simulated/screen/SimulatedScreenshotTool.h"
#include "platform/simulated/SimulatedStackSampler.h"
#include "platform/simulated/input/SimulatedSyntheticInput.h"
#include "platform/simulated/input/SimulatedSyntheticKeys.h"
#include "platform/simulated/screen/SimulatedTextRecognizer.h"
#include "platform/simulated/SimulatedLatencyProbe.h"
#include "platform/simulated/SimulatedMicrophonePermission.h"
#include "platform/simulated/SimulatedPermissionProbe.h"
#include "platform/simulated/SimulatedSettingsOpener.h"
#include "platform/simulated/SimulatedPasteboard.h"
#include "platform/simulated/SimulatedUrlOpener.h"
#include "platform/simulated/SimulatedUserDefaults.h"

#include <QStandardPaths>

// Assignments follow their dependencies: userDefaults comes before the function key is read, and
// runningApplications, permissionProbe, shareableContent and screenGrabber come before the objects
// built from them. audioCues stays null here, so code that plays cues has to allow for that.
PlatformServices PlatformServices::installed()
{
    PlatformServices services;
    services.backend = Backend::Installed;
    services.bundle = std::make_shared<InstalledApplicationBundle>();
    services.userDefaults = std::make_shared<SettingsUserDefaults>();
    services.dataFolders = std::make_shared<StandardDataFolders>();
    // The system clock is reached by reference and is not owned by this set. The empty deleter
    // lets it travel as a shared_ptr like the other facilities without being destroyed when the
    // last copy goes.
    services.clock = std::shared_ptr<Clock>(&Clock::system(), [](Clock*) {});
    services.stackSampler = std::make_shared<LinuxStackSampler>();
    services.processRelauncher = std::make_shared<LinuxProcessRelauncher>();
    services.crashReportFolders = std::make_shared<LinuxCrashReportFolders>();
    services.audioRecorders = std::make_shared<PulseAudioRecorderFactory>();
    services.microphonePermission = std::make_shared<PulseAudioMicrophonePermission>();
    services.latencyProbe = std::make_shared<PingLatencyProbe>();
    services.urlOpener = std::make_shared<DesktopUrlOpener>();
    services.runningApplications = std::make_shared<X11RunningApplications>();
    services.permissionProbe = std::make_shared<LinuxPermissionProbe>();
    services.settingsOpener = std::make_shared<DesktopSettingsOpener>();
    // The key that plays Fn, an XKB key name; the keymap readers check and default it.
    const QString functionKey =
        services.userDefaults->stringValue(QStringLiteral("Orvane.hotkey.linuxFunctionKey")).value_or(QString());
    // The paste's keys are announced to the taps, which then know them as this process's.
    const auto injectedKeys = std::make_shared<InjectedKeyRegistry>(Clock::system());
    // Asked once and kept, so that both branches below agree. Were the answers to differ, the key
    // facilities could be left null or the Wayland set mixed with the X11 one.
    const bool wayland = isWaylandSession();
    if (!wayland) {
        // In a Wayland session these three stay null until useWaylandFacilities assigns them, so
        // nothing between here and that call may use them.
        services.hotKeyRegistrar = std::make_shared<X11HotKeyRegistrar>(functionKey);
        services.keyStateReader = std::make_shared<X11KeyStateReader>(functionKey);
        // The registry has to be the same object the synthetic keys receive further down. With two
        // registries the taps would not find the paste's keys announced in theirs.
        services.keyboardEventTaps = std::make_shared<X11KeyboardEventTaps>(functionKey, QByteArray(), injectedKeys);
    }
    services.systemFnSetting = std::make_shared<LinuxSystemFnSetting>();
    services.pasteboard = std::make_shared<QtClipboardPasteboard>();
    // One connection shared by the five facilities that take it; it lives as long as one of them
    // does. A Wayland session replaces the permission, the window list and the grabber, while
    // pointerLocation and syntheticInput go on using it.
    auto x11 = std::make_shared<X11Connection>();
    services.screenCapturePermission = std::make_shared<X11ScreenCapturePermission>(x11);
    services.shareableContent = std::make_shared<X11ShareableContent>(x11);
    services.screenGrabber = std::make_shared<X11ScreenGrabber>(x11);
    services.pointerLocation = std::make_shared<X11PointerLocation>(x11);
    services.screenshotTool = std::make_shared<ProcessScreenshotTool>();
    services.screenshotBurst = std::make_shared<SeedOnlyScreenshotBurst>();
    // Built from the window list and grabber assigned just above. Whoever replaces those two later
    // has to build the selector again, as useWaylandFacilities does at its end.
    services.regionSelector = std::make_shared<OverlayRegionSelector>(services.shareableContent, services.screenGrabber);
    services.syntheticInput = std::make_shared<XTestSyntheticInput>(x11);
    // Takes the current runningApplications, so it too is built again when a Wayland session wraps
    // that facility.
    services.hotKeyEnvironment = std::make_shared<LinuxHotKeyEnvironment>(services.runningApplications);
    services.clickMonitor = std::make_shared<X11ClickMonitor>();
    services.textRecognizer = std::make_shared<TesseractTextRecognizer>();
    if (wayland) {
        // Called after the common part because it reads what is set there: dataFolders for the
        // token path, and settingsOpener, pasteboard and runningApplications, which it wraps.
        useWaylandFacilities(services, injectedKeys);
    } else {
        // Made per branch and not in the common part, because it takes the permission probe and
        // the Wayland path installs a different probe first.
        services.accessibility = std::make_shared<AtSpiAccessibilityService>(services.permissionProbe);
        services.syntheticKeys = std::make_shared<XTestSyntheticKeys>(QByteArray(), injectedKeys);
        services.sendKeyMonitor = std::make_shared<X11SendKeyMonitor>();
    }
    return services;
}

// Runs the closure left by useWaylandFacilities at most once for this object. A copy of the struct
// taken before the call carries a closure of its own, so the call belongs on the one set that goes
// on running.
void PlatformServices::startSessions()
{
    // Empty for a simulated set, for an X11 session and after the first call; all three return
    // here without effect.
    if (!m_sessionStarts)
        return;
    const auto starts = std::move(m_sessionStarts);
    // A moved-from std::function is valid but not guaranteed to be empty. Clearing it explicitly
    // is what makes the check above hold, and doing so before the call means a nested
    // startSessions returns at once.
    m_sessionStarts = nullptr;
    // The closure receives this object so that portalPresence lands in the set being started, not
    // in the one it was created with.
    starts(*this);
}

// Either sign is enough. XDG_SESSION_TYPE=x11 with WAYLAND_DISPLAY=wayland-0 answers true;
// XDG_SESSION_TYPE=x11 with WAYLAND_DISPLAY set to an empty string answers false, since empty
// counts the same as unset. The comparison with "wayland" is exact, including case.
bool PlatformServices::isWaylandSession()
{
    return qEnvironmentVariable("XDG_SESSION_TYPE") == QLatin1String("wayland")
           || !qEnvironmentVariableIsEmpty("WAYLAND_DISPLAY");
}

// Expects a set already filled by installed and changes it in place. The portal objects are made
// first because the later facilities share them; the permission probe comes before accessibility,
// and accessibility before runningApplications, as each feeds the next. Facilities not assigned
// here, such as clickMonitor, pointerLocation and syntheticInput, keep their X11 form.
void PlatformServices::useWaylandFacilities(PlatformServices& services, std::shared_ptr<InjectedKeyRegistry> injectedKeys)
{
    // The Fn gestures become desktop shortcuts the user may rebind in the desktop's dialog.
    const QList<PortalGlobalShortcuts::Definition> gestures {
        {QString::fromLatin1(PortalKeyboardEventTaps::dictation), QStringLiteral("Dictation"), QStringLiteral("CTRL+ALT+D")},
        {QString::fromLatin1(PortalKeyboardEventTaps::translation), QStringLiteral("Dictation with translation"),
         QStringLiteral("CTRL+ALT+SHIFT+D")},
        {QString::fromLatin1(PortalKeyboardEventTaps::assistant), QStringLiteral("Assistant"), QStringLiteral("CTRL+ALT+SPACE")},
    };
    // A connection of its own: the Escape monitor's session on the session bus connection
    // carries the same token, which one connection can hold only once.
    const QDBusConnection shortcutsBus =
        QDBusConnection::connectToBus(QDBusConnection::SessionBus, QStringLiteral("orvane-desktop-shortcuts"));
    // This one object is shared by the settings opener, the key state reader, the taps, the
    // permission probe and the start closure, so they all refer to the same shortcut session. It
    // is only constructed here; start is called from startSessions.
    auto shortcuts = std::make_shared<PortalGlobalShortcuts>(
        shortcutsBus, QString::fromLatin1(PortalGlobalShortcuts::componentToken), gestures);
    shortcuts->setRemovesStaleComponents(true);
    services.desktopShortcuts = shortcuts;
    // The desktop's page for these shortcuts where the portal has one.
    services.settingsOpener = std::make_shared<PortalShortcutSettings>(services.settingsOpener, shortcuts);
    services.hotKeyRegistrar = std::make_shared<WaylandHotKeyRegistrar>();
    services.keyStateReader = std::make_shared<PortalKeyStateReader>(shortcuts);
    services.keyboardEventTaps = std::make_shared<PortalKeyboardEventTaps>(shortcuts, injectedKeys);
    // Mutter has no data-control protocol and keeps the clipboard from a window without the
    // keyboard: there the remote-desktop session carries the clipboard too.
    PortalSyntheticKeys::Options keyOptions;
    // One answer decides three things that must agree: the options of the remote-desktop session,
    // the token file it uses, and whether the pasteboard is wrapped below.
    keyOptions.requestClipboard =
        WaylandDataControl::wantsClipboardPortal(WaylandDataControl::isOffered(std::chrono::milliseconds(500)));
    // A grant made without the clipboard restores without it, and without asking: that one
    // is kept apart.
    const QString tokenFile = keyOptions.requestClipboard ? QStringLiteral("/Portal/remote-desktop-clipboard-token")
                                                          : QStringLiteral("/Portal/remote-desktop-token");
    // The file name begins with a slash, so the folder is expected without one at its end: /data
    // gives /data/Portal/remote-desktop-token, or /data/Portal/remote-desktop-clipboard-token when
    // the clipboard is requested.
    auto keys = std::make_shared<PortalSyntheticKeys>(QDBusConnection::sessionBus(),
                                                      services.dataFolders->orvaneFolder() + tokenFile, injectedKeys, keyOptions);
    services.syntheticKeys = keys;
    if (keyOptions.requestClipboard) {
        // The pasteboard's callbacks hold the keys weakly, so a pasteboard that outlives them does
        // not keep the remote-desktop session object alive.
        std::weak_ptr<PortalSyntheticKeys> weakKeys = keys;
        auto portalClipboard = std::make_shared<PortalClipboardPasteboard>(
            QDBusConnection::sessionBus(),
            [weakKeys]() -> std::optional<QString> {
                // Locked on each call, and the local shared_ptr keeps the object alive until the
                // call returns. Once the keys are gone the answer is no session, the same form a
                // caller gets when clipboardSession itself has none.
                const auto session = weakKeys.lock();
                return session ? session->clipboardSession() : std::nullopt;
            },
            services.pasteboard);
        portalClipboard->setReachSource([weakKeys] {
            const auto session = weakKeys.lock();
            return session ? session->clipboardReach() : PasteboardReach::noSession;
        });
        // Assigned last because the constructor above still needs the Qt pasteboard, which it
        // receives as its third argument. Assigning earlier would lose that object.
        services.pasteboard = std::move(portalClipboard);
    }
    // Captures the shared objects by value, which keeps them alive until the sessions start. The
    // set itself is not captured: it is a local of installed and is returned by value, so a
    // reference to it could dangle by the time this runs.
    services.m_sessionStarts = [shortcuts, keys, shortcutsBus](PlatformServices& started) {
        shortcuts->start();
        // Started now, in the background: the first paste finds it ready.
        keys->ensureSession(std::chrono::milliseconds(0));
        // The shortcut sessions of this program (the keys, and Escape while recording) carry
        // the stable token.
        const QString token = QString::fromLatin1(PortalGlobalShortcuts::componentToken);
        // Made after both sessions were asked for, and given both bus connections. The path is
        // worked out once per connection because a portal session path contains the caller's bus
        // name: the same token under two connections gives two different paths.
        started.portalPresence = std::make_shared<PortalPresence>(
            QDBusConnection::sessionBus(), shortcuts, keys, QList<QDBusConnection> {shortcutsBus, QDBusConnection::sessionBus()},
            QStringList {PortalRequest::handlePath(shortcutsBus, QStringLiteral("session"), token),
                         PortalRequest::handlePath(QDBusConnection::sessionBus(), QStringLiteral("session"), token)});
    };
    LinuxPermissionProbe::Endpoints endpoints;
    // Key presses go through the portal in this session, so the inner probe is told not to require
    // X11 input. The Wayland probe wraps it and adds the shortcuts and keys objects.
    endpoints.needsX11Input = false;
    auto permissions = std::make_shared<WaylandPermissionProbe>(std::make_shared<LinuxPermissionProbe>(endpoints),
                                                                shortcuts, keys);
    // Replaces the plain probe that installed set. The accessibility service below and the screen
    // capture permission take this same object, so they work from one source of permission
    // answers.
    services.permissionProbe = permissions;
    auto accessibility = std::make_shared<AtSpiAccessibilityService>(permissions);
    services.accessibility = accessibility;
    // Wayland has no active-window property: the accessibility tree's active frame tells.
    std::weak_ptr<AtSpiAccessibilityService> weakAccessibility = accessibility;
    // Wraps the X11 list already in the set, passed as the second argument. The accessibility
    // service is held weakly, so this facility does not prolong its life; when it is gone the
    // callback yields no bus.
    services.runningApplications = std::make_shared<WaylandRunningApplications>(
        [weakAccessibility]() -> std::optional<QDBusConnection> {
            const auto service = weakAccessibility.lock();
            return service ? service->bus() : std::nullopt;
        },
        services.runningApplications);
    // The environment made in installed was given the plain X11 list; this one gets the wrapped
    // list, so it must follow the assignment above.
    services.hotKeyEnvironment = std::make_shared<LinuxHotKeyEnvironment>(services.runningApplications);
    services.sendKeyMonitor = std::make_shared<WaylandSendKeyMonitor>();
    // X11 grabs on XWayland see only XWayland windows, and without XWayland nothing: the
    // Screenshot portal takes the pictures, of a whole display.
    services.screenCapturePermission = std::make_shared<PortalScreenCapturePermission>(permissions);
    services.shareableContent = std::make_shared<WaylandShareableContent>();
    services.screenGrabber = std::make_shared<PortalScreenGrabber>();
    // ImageMagick's `import` reads an X server: under XWayland a picture without the
    // Wayland windows, without XWayland an error. A failed portal shot stays failed.
    services.screenshotTool.reset();
    // Has to come after the two assignments above, or the selector would work with the X11 window
    // list and grabber. screenshotTool is null from here on, and its users must check for that.
    services.regionSelector = std::make_shared<OverlayRegionSelector>(services.shareableContent, services.screenGrabber);
}

// Builds a set with simulated backends whose data folders and crash reports are placed under root.
// No start closure is set, so startSessions does nothing, and desktopShortcuts and portalPresence
// stay null.
PlatformServices PlatformServices::simulated(const QString& root)
{
    PlatformServices services;
    services.backend = Backend::Simulated;
    // The real bundle is read only to supply its identifier, info dictionary and resources
    // directory, so a simulated run presents the program's own identity and resources.
    const InstalledApplicationBundle installedBundle;
    services.bundle = std::make_shared<SimulatedApplicationBundle>(
        installedBundle.identifier(), installedBundle.infoDictionary(), installedBundle.resourcesDirectory());
    services.userDefaults = std::make_shared<SimulatedUserDefaults>();
    services.dataFolders = std::make_shared<SimulatedDataFolders>(root);
    services.clock = std::make_shared<SimulatedClock>();
    services.stackSampler = std::make_shared<SimulatedStackSampler>();
    services.processRelauncher = std::make_shared<SimulatedProcessRelauncher>();
    // A root of /tmp/sim gives /tmp/sim/CrashReports.
    services.crashReportFolders = std::make_shared<SimulatedCrashReportFolders>(root + QStringLiteral("/CrashReports"));
    // Dereferences the clock, so services.clock must already be assigned; moving this line above
    // it would dereference a null pointer.
    services.audioRecorders = std::make_shared<SimulatedAudioRecorderFactory>(*services.clock);
    services.microphonePermission = std::make_shared<SimulatedMicrophonePermission>();
    services.latencyProbe = std::make_shared<SimulatedLatencyProbe>();
    services.audioCues = std::make_shared<SimulatedAudioCueSink>();
    services.urlOpener = std::make_shared<SimulatedUrlOpener>();
    services.runningApplications = std::make_shared<SimulatedRunningApplications>();
    services.permissionProbe = std::make_shared<SimulatedPermissionProbe>();
    services.settingsOpener = std::make_shared<SimulatedSettingsOpener>();
    services.hotKeyRegistrar = std::make_shared<SimulatedHotKeyRegistrar>();
    services.keyStateReader = std::make_shared<SimulatedKeyStateReader>();
    services.keyboardEventTaps = std::make_shared<SimulatedKeyboardEventTaps>();
    services.systemFnSetting = std::make_shared<SimulatedSystemFnSetting>();
    services.hotKeyEnvironment = std::make_shared<SimulatedHotKeyEnvironment>();
    services.pasteboard = std::make_shared<SimulatedPasteboard>();
    // A single object plays the window list, the grabber and the pointer, so what a test sets up
    // on it is seen through all three. Separate objects would let the three disagree.
    auto screen = std::make_shared<SimulatedScreen>();
    services.screenCapturePermission = std::make_shared<SimulatedScreenCapturePermission>();
    services.shareableContent = screen;
    services.screenGrabber = screen;
    services.pointerLocation = screen;
    services.screenshotTool = std::make_shared<SimulatedScreenshotTool>();
    services.screenshotBurst = std::make_shared<SimulatedScreenshotBurst>();
    services.regionSelector = std::make_shared<SimulatedRegionSelector>();
    services.syntheticInput = std::make_shared<SimulatedSyntheticInput>();
    services.accessibility = std::make_shared<SimulatedAccessibilityService>();
    services.syntheticKeys = std::make_shared<SimulatedSyntheticKeys>();
    services.clickMonitor = std::make_shared<SimulatedClickMonitor>();
    services.sendKeyMonitor = std::make_shared<SimulatedSendKeyMonitor>();
    services.textRecognizer = std::make_shared<SimulatedTextRecognizer>();
    return services;
}

// Only the exact value "simulated" selects the simulated backend. Unset, empty, or a different
// spelling such as "Simulated" falls back to the installed one.
PlatformServices::Backend PlatformServices::backendFromEnvironment()
{
    return qEnvironmentVariable("ORVANE_PLATFORM") == QLatin1String("simulated") ? Backend::Simulated
                                                                                  : Backend::Installed;
}

// GenericDataLocation is the user's shared data folder, normally ~/.local/share on Linux, and not
// one specific to the application. The result is a fixed path, so separate runs with the same
// environment get the same root.
QString PlatformServices::defaultSimulatedRoot()
{
    return QStandardPaths::writableLocation(QStandardPaths::GenericDataLocation) + QStringLiteral("/Orvane-simulated");
}

// Makes a new object on each call and works without a PlatformServices set. In a simulated run it
// agrees with the set's own folders only if simulated was given defaultSimulatedRoot; with another
// root the two point to different places.
std::shared_ptr<DataFolders> PlatformServices::dataFoldersFromEnvironment()
{
    if (backendFromEnvironment() == Backend::Simulated)
        return std::make_shared<SimulatedDataFolders>(defaultSimulatedRoot());
    return std::make_shared<StandardDataFolders>();
}
