#pragma once

#include "hotkeys/HotKeyTriggerNames.h"

#include <QString>

class HotKeyBindingStore;
class HotKeySystemRegistration;
class KeyboardEventTaps;

// Whether the hot keys really belong to the program, as one sentence for the settings
// page: from the registrations, the Fn taps and what the desktop's shortcut service says.
class HotKeyTakeoverStatus {
public:
    // The state of the Fn taps the sentence is about.
    struct Taps {
        bool rebuildPending = false;
        bool hardwareEnabled = false;
        bool sessionEnabled = false;
    };

    // `taps` may be null: no desktop shortcut service. Its owner serialises the calls.
    HotKeyTakeoverStatus(const HotKeyBindingStore& bindings, const HotKeyTriggerNames& names,
                         const HotKeySystemRegistration& registration, const KeyboardEventTaps* taps);

    QString message(const Taps& taps) const;
    // What to do when the desktop's shortcut service gives no keys; empty otherwise.
    QString desktopShortcutsMessage() const;
    // The same for a problem the taps name ("refused", "unassigned", ...).
    static QString desktopShortcutsMessage(const QString& problem);

private:
    const HotKeyBindingStore& m_bindings;
    const HotKeyTriggerNames& m_names;
    const HotKeySystemRegistration& m_registration;
    const KeyboardEventTaps* const m_taps;
};
