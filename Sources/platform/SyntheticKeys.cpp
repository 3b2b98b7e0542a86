#include "platform/SyntheticKeys.h"

#include <QStringList>

bool SyntheticKeys::isTerminal(const std::optional<QString>& windowClass)
{
    static const QStringList terminals = {
        QStringLiteral("gnome-terminal"), QStringLiteral("gnome-terminal-server"), QStringLiteral("konsole"),
        QStringLiteral("xterm"), QStringLiteral("uxterm"), QStringLiteral("xfce4-terminal"), QStringLiteral("terminator"),
        QStringLiteral("tilix"), QStringLiteral("kitty"), QStringLiteral("alacritty"), QStringLiteral("urxvt"),
        QStringLiteral("mate-terminal"), QStringLiteral("lxterminal"), QStringLiteral("qterminal"), QStringLiteral("wezterm"),
        QStringLiteral("org.wezfurlong.wezterm"), QStringLiteral("foot"), QStringLiteral("st-256color"),
    };
    return windowClass && terminals.contains(windowClass->toLower());
}
