#pragma once

#include "hotkeys/HotKeyAction.h"

#include <QString>
#include <QStringList>

class HotKeyBindingStore;
class HotKeyRegistrar;
class KeyboardEventTaps;

// How this session names keys and triggers: the key that plays Fn, the shortcuts of an
// action, and, where the desktop assigns the keys, what it holds for each action. Every
// text that names a key asks here, so they all give the one answer.
class HotKeyTriggerNames {
public:
    // How this session names an action's trigger.
    struct SessionTrigger {
        enum class Kind {
            // `text` holds the keys ("Right Ctrl + Space", or the desktop's "Ctrl+Alt+Space").
            keys,
            // The desktop has not answered the shortcut request yet.
            waiting,
            // No key: `text` holds the command a custom shortcut can run (dictation only).
            command,
            // No key and no command stands in.
            unassigned,
            // The desktop's portal went away; its keys come back once it restarts.
            portalGone,
        };
        Kind kind = Kind::keys;
        QString text;
        bool pressable() const { return kind == Kind::keys; }
    };

    // `taps` may be null: no desktop that assigns keys.
    HotKeyTriggerNames(const HotKeyBindingStore& bindings, const HotKeyRegistrar& registrar,
                       const KeyboardEventTaps* taps);

    SessionTrigger sessionTrigger(HotKeyAction action) const;
    // The trigger as one text in the interface language: the keys or the command, else
    // what stands for the missing key.
    QString sessionTriggerText(HotKeyAction action) const;
    // The idle HUD's prompt, in Chinese; translated where it is shown.
    QString idlePromptText() const;
    // Every binding of the action, Fn named as the key that plays it here, joined with " / ".
    QString shortcutDisplayText(HotKeyAction action) const;
    // The name of the key that plays Fn on this keyboard ("Right Ctrl").
    QString functionKeyDisplayName() const;
    // What the user taps for Fn: that key, or the desktop's trigger where the desktop
    // assigns the keys.
    QString functionTapDisplayName() const;
    QString displayName(const HotKeyBinding& binding) const;
    QStringList displayParts(const HotKeyBinding& binding) const;
    // The keys the desktop shows for an action; empty where it holds none.
    QString desktopKeyTitle(HotKeyAction action) const;

    static QString toggleDictationCommand() { return QStringLiteral("orvane --toggle-dictation"); }
    // Untranslated catalogue texts for the trigger's absence.
    static QString waitingForDesktopText();
    static QString unassignedKeyText();
    static QString portalGoneText();

private:
    bool desktopAssignsKeys() const;

    const HotKeyBindingStore& m_bindings;
    const HotKeyRegistrar& m_registrar;
    const KeyboardEventTaps* const m_taps;
};
