/*
 * Picks a settings program from the desktop's name, looks it up on PATH and starts it detached
 * with a page argument. Both kinds of page go through settingsCommand, which chooses the program
 * and asks a callback for the arguments that program understands. The static functions only build
 * the command; open and openShortcuts run it for the stored desktop.
 */
#include "platform/linux/DesktopSettingsOpener.h"

#include <QProcess>
#include <QStandardPaths>

#include <functional>

namespace {

const QString gnome = QStringLiteral("gnome-control-center");
const QString kde = QStringLiteral("systemsettings");

QStringList pageArguments(const QString& program, SystemPermission permission)
{
    // The comparison needs the bare program name, not the path found on PATH: with a full path it
    // would fail and KDE would be given GNOME's page names.
    const bool isKde = program == kde;
    switch (permission) {
    case SystemPermission::microphone:
        return {isKde ? QStringLiteral("kcm_pulseaudio") : QStringLiteral("sound")};
    case SystemPermission::accessibility:
        return {isKde ? QStringLiteral("kcm_access") : QStringLiteral("universal-access")};
    case SystemPermission::screenCapture:
        break;
    }
    return {};
}

} // namespace

DesktopSettingsOpener::DesktopSettingsOpener(QString currentDesktop)
    : m_currentDesktop(std::move(currentDesktop))
{
}

namespace {

// The settings program of the desktop, with the arguments `arguments` gives it.
std::optional<DesktopSettingsOpener::Command> settingsCommand(const QString& currentDesktop,
                                                              const std::function<QStringList(const QString&)>& arguments)
{
    // XDG_CURRENT_DESKTOP is a colon-separated list, for example "ubuntu:GNOME".
    const QStringList desktops = currentDesktop.toUpper().split(QLatin1Char(':'), Qt::SkipEmptyParts);
    // Names are compared in upper case, so "ubuntu:GNOME" becomes UBUNTU and GNOME and selects
    // GNOME's program alone. A recognised desktop has no second choice; an empty or other name
    // tries GNOME's first, then KDE's.
    QStringList candidates;
    if (desktops.contains(QStringLiteral("KDE")))
        candidates = {kde};
    else if (desktops.contains(QStringLiteral("GNOME")) || desktops.contains(QStringLiteral("UNITY")))
        candidates = {gnome};
    else
        candidates = {gnome, kde};
    for (const QString& program : candidates) {
        const QString executable = QStandardPaths::findExecutable(program);
        if (!executable.isEmpty())
            return DesktopSettingsOpener::Command {executable, arguments(program)};
    }
    return std::nullopt;
}

} // namespace

std::optional<DesktopSettingsOpener::Command> DesktopSettingsOpener::command(const QString& currentDesktop,
                                                                           SystemPermission permission)
{
    return settingsCommand(currentDesktop, [permission](const QString& program) { return pageArguments(program, permission); });
}

std::optional<DesktopSettingsOpener::Command> DesktopSettingsOpener::shortcutsCommand(const QString& currentDesktop)
{
    return settingsCommand(currentDesktop, [](const QString& program) {
        return QStringList {program == kde ? QStringLiteral("kcm_keys") : QStringLiteral("keyboard")};
    });
}

// True means the program was started, not that the page appeared; the detached process outlives
// this one.
bool DesktopSettingsOpener::open(SystemPermission permission)
{
    const std::optional<Command> chosen = command(m_currentDesktop, permission);
    return chosen && QProcess::startDetached(chosen->program, chosen->arguments);
}

// The callback runs once, before this method returns, with false when no program was found or it
// did not start.
void DesktopSettingsOpener::openShortcuts(std::function<void(bool opened)> done)
{
    const std::optional<Command> chosen = shortcutsCommand(m_currentDesktop);
    done(chosen && QProcess::startDetached(chosen->program, chosen->arguments));
}
