#pragma once

#include "hotkeys/HotKeyAction.h"

#include <QDateTime>
#include <QString>

#include <functional>

class Clock;
class HotKeyAudioPreparationRelay;
struct KeyboardEvent;

// Opens the microphone while a voice key is still going down, before the main thread hears
// of the press: hands key-downs and recognised presses to the relay and tells the owner's
// callbacks. Runs on the caller's thread; its owner serialises the calls.
class HotKeyEarlyMicrophone {
public:
    using OnPreparation = std::function<void(HotKeyAction, const QDateTime&)>;
    using OnCancelled = std::function<void(HotKeyAction, const QString& reason)>;

    HotKeyEarlyMicrophone(HotKeyAudioPreparationRelay& relay, Clock& clock);

    // Any may be empty.
    void setCallbacks(OnPreparation onSystemPress, OnPreparation onStandaloneDown, OnCancelled onStandaloneCancelled);

    // A raw key-down of a tap: starts when a voice shortcut has exactly this key; repeats start nothing.
    void keyWentDown(const KeyboardEvent& event);
    // A recognised press: starts, and keeps what started.
    void pressed(HotKeyAction action, const QDateTime& at);
    // After a system hot key's press was logged: the owner may get ready for it (not for a screenshot).
    void systemPressLogged(HotKeyAction action, const QDateTime& at);
    // Fn alone went down and may become a dictation tap.
    void standaloneDown(HotKeyAction action, const QDateTime& at);
    void standaloneCancelled(HotKeyAction action, const QString& reason);

private:
    HotKeyAudioPreparationRelay& m_relay;
    Clock& m_clock;
    OnPreparation m_onSystemPress;
    OnPreparation m_onStandaloneDown;
    OnCancelled m_onStandaloneCancelled;
};
