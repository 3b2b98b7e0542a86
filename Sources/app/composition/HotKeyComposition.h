#pragma once

#include "settings/HotKeyCaptureField.h"

#include <QString>

#include <atomic>
#include <memory>

class AppHotKeyActionRouter;
class AppLogger;
class AssistantStore;
class HotKeyManager;
class KeyCaptureTaps;
class OnboardingCoordinator;
struct PlatformServices;

// The global hot keys, the router their actions take to the voice flow, and what the
// shortcut capture cells read the keys through.
struct HotKeyComposition {
    HotKeyComposition(const PlatformServices& services, AppLogger& logger);
    ~HotKeyComposition();

    // Installs the hot keys on the router; nothing without a registrar. From then on the
    // health checks reach them and the guide and the store's idle prompt know them.
    void install(const PlatformServices& services, OnboardingCoordinator& guide, AssistantStore& store);
    // Runs on the health queue too; nothing before the hot keys are installed.
    void ensureEventTapsAreHealthy(const QString& reason);
    // Empty before the hot keys are installed.
    QString idlePromptText() const;
    // A settings page's or the guide's capture cell.
    HotKeyCaptureField::Sources captureSources(const PlatformServices& services) const;
    // The hot keys go before whatever their handlers reach.
    void uninstall();

    // The key capture's Fn hold-back, kept across the capture cells.
    std::shared_ptr<KeyCaptureState> captureState = std::make_shared<KeyCaptureState>();
    // The capture cells' view of the whole session's keys (X11 only).
    std::unique_ptr<KeyCaptureTaps> captureTaps;
    std::unique_ptr<AppHotKeyActionRouter> router;
    std::unique_ptr<HotKeyManager> hotKeys;

private:
    // The hot keys once installed, for the health checks that run off the main thread.
    std::atomic<HotKeyManager*> m_installed {nullptr};
};
