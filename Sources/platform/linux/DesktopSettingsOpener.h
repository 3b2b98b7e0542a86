#pragma once

#include "platform/SettingsOpener.h"

#include <QString>
#include <QStringList>

#include <optional>

// Starts the desktop's settings application on the page of a permission: GNOME's on
// sound or universal access, KDE's on its audio or accessibility module. The desktop is
// XDG_CURRENT_DESKTOP's; on another desktop, whichever of the two is installed. Screen
// recording has no page: the application opens on its start page. The keyboard shortcuts
// open on KDE's shortcuts module or GNOME's keyboard page.
class DesktopSettingsOpener final : public SettingsOpener {
public:
    struct Command {
        QString program;
        QStringList arguments;
        friend bool operator==(const Command&, const Command&) = default;
    };

    explicit DesktopSettingsOpener(QString currentDesktop = qEnvironmentVariable("XDG_CURRENT_DESKTOP"));
    bool open(SystemPermission permission) override;
    void openShortcuts(std::function<void(bool opened)> done) override;

    // The program (found on PATH) and its arguments; none when the desktop's settings
    // application is not installed.
    static std::optional<Command> command(const QString& currentDesktop, SystemPermission permission);
    static std::optional<Command> shortcutsCommand(const QString& currentDesktop);

private:
    QString m_currentDesktop;
};
