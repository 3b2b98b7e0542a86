#include "app/composition/HotKeyComposition.h"

#include "diagnostics/AppLogger.h"
#include "hotkeys/HotKeyAudioPreparationRelay.h"
#include "hotkeys/HotKeyDiagnosticLog.h"
#include "hotkeys/HotKeyManager.h"
#include "onboarding/OnboardingCoordinator.h"
#include "platform/input/KeyStateReader.h"
#include "platform/linux/x11/X11KeyboardEventTaps.h"
#include "platform/linux/x11/X11KeyCaptureTaps.h"
#include "platform/PlatformServices.h"
#include "platform/wayland/PortalGlobalShortcuts.h"
#include "store/AssistantStore.h"
#include "voice/AppHotKeyActionRouter.h"

namespace {

QString delayText(const Clock& clock, const QDateTime& triggeredAt)
{
    return QString::number(std::max<qint64>(0, triggeredAt.msecsTo(clock.now())));
}

// A key-down on any thread: logged and handed to the router on the main thread.
HotKeyManager::OnPreparation primeHandoff(AppHotKeyActionRouter* router, const Clock* clock, QString logPrefix)
{
    return [router, clock, logPrefix](HotKeyAction action, const QDateTime& at) {
        QMetaObject::invokeMethod(router, [router, clock, logPrefix, action, at] {
            ORVANE_LOG(logPrefix + hotKeyActionTitle(action) + QStringLiteral(" delayMs=") + delayText(*clock, at));
            router->prepare(action, at);
        }, Qt::QueuedConnection);
    };
}

} // namespace

HotKeyComposition::HotKeyComposition(const PlatformServices& services, AppLogger& logger)
{
    if (auto* taps = dynamic_cast<X11KeyboardEventTaps*>(services.keyboardEventTaps.get()); taps && taps->isTrusted())
        captureTaps = std::make_unique<X11KeyCaptureTaps>(taps->functionKeyName(), QByteArray(), taps->injectedKeys());
    router = std::make_unique<AppHotKeyActionRouter>(*services.clock, logger);
}

HotKeyComposition::~HotKeyComposition()
{
    uninstall();
}

void HotKeyComposition::uninstall()
{
    m_installed = nullptr;
    hotKeys.reset();
}

void HotKeyComposition::install(const PlatformServices& services, OnboardingCoordinator& guide, AssistantStore& store)
{
    if (!services.hotKeyRegistrar || !services.keyStateReader) {
        ORVANE_LOG(QStringLiteral("hotkey install skipped reason=noRegistrar"));
        return;
    }
    HotKeyManager::Collaborators collaborators {
        .defaults = *services.userDefaults,
        .registrar = *services.hotKeyRegistrar,
        .keyState = *services.keyStateReader,
        .clock = *services.clock,
        .log = HotKeyDiagnosticLog::shared(),
        .relay = HotKeyAudioPreparationRelay::shared(),
        .installsSystemEventTaps = services.backend == PlatformServices::Backend::Installed,
        .eventTaps = services.keyboardEventTaps.get(),
        .systemFnSetting = services.systemFnSetting.get(),
        .environment = services.hotKeyEnvironment.get(),
    };
    hotKeys = std::make_unique<HotKeyManager>(collaborators);
    AppHotKeyActionRouter* actions = router.get();
    const Clock* clock = services.clock.get();
    // Actions arrive on the main thread; key-downs and Fn cancellations may not.
    hotKeys->install(
        [actions](HotKeyAction action, const QDateTime& at, std::optional<FunctionHotKeyContext> context) {
            actions->route(action, at, context);
        },
        primeHandoff(actions, clock, QStringLiteral("hotkey carbon prime handoff action=")),
        primeHandoff(actions, clock, QStringLiteral("hotkey mainActor prime handoff action=")),
        [actions](HotKeyAction action, const QString& reason) {
            // The early recording stops at once, before the main thread hears of it.
            HotKeyAudioPreparationRelay::shared().cancelPreparation(reason);
            QMetaObject::invokeMethod(actions, [actions, action, reason] { actions->cancelPreparation(action, reason); },
                                      Qt::QueuedConnection);
        });
    if (services.desktopShortcuts) {
        HotKeyManager* keys = hotKeys.get();
        QObject::connect(services.desktopShortcuts.get(), &PortalGlobalShortcuts::triggersChanged, keys,
                         [keys] { keys->refreshTakeoverStatus(); });
        // An answer (or none) to the shortcut request changes what every key text names.
        QObject::connect(services.desktopShortcuts.get(), &PortalGlobalShortcuts::stateChanged, keys,
                         [keys] { keys->refreshTakeoverStatus(); });
    }
    guide.setHotKeys(hotKeys.get());
    // The launch's health timer checks them from now on.
    m_installed = hotKeys.get();
    store.refreshIdlePromptIfNeeded();
}

void HotKeyComposition::ensureEventTapsAreHealthy(const QString& reason)
{
    if (HotKeyManager* keys = m_installed.load())
        keys->ensureEventTapsAreHealthy(reason);
}

QString HotKeyComposition::idlePromptText() const
{
    return hotKeys ? hotKeys->idlePromptText() : QString();
}

HotKeyCaptureField::Sources HotKeyComposition::captureSources(const PlatformServices& services) const
{
    HotKeyCaptureField::Sources sources;
    if (services.hotKeyRegistrar)
        sources.positions = services.hotKeyRegistrar->keyPositions();
    if (KeyStateReader* keys = services.keyStateReader.get())
        sources.heldFlags = [keys] { return keys->functionFlags(); };
    sources.state = captureState;
    sources.lowLevel = captureTaps.get();
    return sources;
}
