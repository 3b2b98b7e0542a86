#include "platform/input/TerminalPasteKey.h"

#include <QHash>

PasteChord TerminalPasteKey::forWindowClass(const std::optional<QString>& windowClass)
{
    static const QHash<QString, PasteChord> terminals = {
        {QStringLiteral("xterm"), PasteChord::none},
        {QStringLiteral("uxterm"), PasteChord::none},
        {QStringLiteral("urxvt"), PasteChord::controlAltV},
        {QStringLiteral("rxvt"), PasteChord::controlAltV},
        {QStringLiteral("alacritty"), PasteChord::controlShiftV},
        {QStringLiteral("kitty"), PasteChord::controlShiftV},
        {QStringLiteral("foot"), PasteChord::controlShiftV},
        {QStringLiteral("footclient"), PasteChord::controlShiftV},
        {QStringLiteral("wezterm"), PasteChord::controlShiftV},
        {QStringLiteral("org.wezfurlong.wezterm"), PasteChord::controlShiftV},
        {QStringLiteral("st"), PasteChord::controlShiftV},
        {QStringLiteral("st-256color"), PasteChord::controlShiftV},
        {QStringLiteral("terminator"), PasteChord::controlShiftV},
        {QStringLiteral("tilix"), PasteChord::controlShiftV},
        {QStringLiteral("com.gexperts.tilix"), PasteChord::controlShiftV},
        {QStringLiteral("xfce4-terminal"), PasteChord::controlShiftV},
        {QStringLiteral("gnome-terminal"), PasteChord::controlShiftV},
        {QStringLiteral("gnome-terminal-server"), PasteChord::controlShiftV},
        {QStringLiteral("org.gnome.terminal"), PasteChord::controlShiftV},
        {QStringLiteral("konsole"), PasteChord::controlShiftV},
        {QStringLiteral("org.kde.konsole"), PasteChord::controlShiftV},
        {QStringLiteral("qterminal"), PasteChord::controlShiftV},
        {QStringLiteral("lxterminal"), PasteChord::controlShiftV},
        {QStringLiteral("mate-terminal"), PasteChord::controlShiftV},
    };
    if (!windowClass)
        return PasteChord::controlV;
    return terminals.value(windowClass->toLower(), PasteChord::controlV);
}
