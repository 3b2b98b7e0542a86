#pragma once

#include "hotkeys/HotKeyAction.h"
#include "platform/simulated/input/SimulatedKeyboardEventTaps.h"

#include <QList>
#include <QMap>
#include <QString>

// The answers a Wayland desktop gives to the program's shortcut request, as the simulated
// taps play them, and what every text that names a trigger must then name: the desktop's
// keys, the toggle command (dictation), or the absence of a key; never the X11 key.
struct DesktopShortcutState {
    const char* name;
    // What the taps say is wrong ("refused", "waiting", ...); empty: bound.
    QString problem;
    // Usable taps: bound, or still waiting for the answer.
    bool trusted;
    // Keys the desktop reports; stale ones where it refused after an earlier binding.
    QMap<QString, QString> titles;
    bool waiting;
    bool bound;

    void apply(SimulatedKeyboardEventTaps& taps) const
    {
        taps.setTrusted(trusted);
        taps.setDesktopShortcutsProblem(problem);
        taps.setDesktopKeyTitles(titles);
        taps.setDictationKeyTitle(titles.value(QStringLiteral("dictation")));
    }

    // The desktop's keys of the action, when it has them in this state.
    QString keys(HotKeyAction action) const
    {
        if (!bound)
            return {};
        switch (action) {
        case HotKeyAction::voiceInput: return titles.value(QStringLiteral("dictation"));
        case HotKeyAction::translation: return titles.value(QStringLiteral("translation"));
        case HotKeyAction::assistantVoiceInput: return titles.value(QStringLiteral("assistant"));
        case HotKeyAction::partialScreenshot: break;
        }
        return {};
    }

    static QMap<QString, QString> desktopKeys()
    {
        return {{QStringLiteral("dictation"), QStringLiteral("Ctrl+Alt+D")},
                {QStringLiteral("translation"), QStringLiteral("Ctrl+Alt+Shift+D")},
                {QStringLiteral("assistant"), QStringLiteral("Ctrl+Alt+Space")}};
    }
    static QMap<QString, QString> noKeys()
    {
        return {{QStringLiteral("dictation"), QString()},
                {QStringLiteral("translation"), QString()},
                {QStringLiteral("assistant"), QString()}};
    }

    static QList<DesktopShortcutState> all()
    {
        return {
            {"bound", QString(), true, desktopKeys(), false, true},
            {"refused", QStringLiteral("refused"), false, desktopKeys(), false, false},
            {"unanswered", QStringLiteral("waiting"), true, noKeys(), true, false},
            {"missing", QStringLiteral("shortcutsMissing"), false, noKeys(), false, false},
        };
    }
};

// The X11 names of the Fn key, which no Wayland text may show.
inline bool namesTheX11Key(const QString& text)
{
    return text.contains(QLatin1String("Right Ctrl")) || text.contains(QLatin1String("Fn"));
}
