#pragma once

#include "platform/SettingsOpener.h"

#include <QDBusConnection>
#include <QObject>

#include <chrono>
#include <memory>

class PortalGlobalShortcuts;

// The desktop's settings for the program's own shortcuts: where the GlobalShortcuts portal
// is version 2 or later and the program's shortcut session is bound, ConfigureShortcuts
// opens the desktop's page for that session; otherwise, or when the portal fails or does
// not answer by the deadline, `fallback` starts the desktop's settings program. Never
// blocks; lives on the shortcut session's thread, which needs an event loop. Permission
// pages are `fallback`'s.
class PortalShortcutSettings final : public QObject, public SettingsOpener {
    Q_OBJECT
public:
    PortalShortcutSettings(std::shared_ptr<SettingsOpener> fallback, std::weak_ptr<PortalGlobalShortcuts> shortcuts,
                           std::chrono::milliseconds deadline = std::chrono::seconds(3), QObject* parent = nullptr);

    bool open(SystemPermission permission) override;
    void openShortcuts(std::function<void(bool opened)> done) override;

private:
    void readVersion(QDBusConnection bus, QString session, std::function<void(bool)> done);
    void configure(QDBusConnection bus, QString session, std::function<void(bool)> done);
    void fallBack(const std::function<void(bool)>& done);

    std::shared_ptr<SettingsOpener> m_fallback;
    std::weak_ptr<PortalGlobalShortcuts> m_shortcuts;
    std::chrono::milliseconds m_deadline;
};
