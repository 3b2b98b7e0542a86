/*
 * Passes key-downs and presses on to the audio relay, and reports some of them to the owner
 * through optional callbacks. A raw key-down or a lone Fn press only prepares, while a recognised
 * press also confirms, so that what was prepared is kept.
 */
#include "hotkeys/HotKeyEarlyMicrophone.h"

#include "hotkeys/HotKeyAudioPreparationRelay.h"
#include "hotkeys/HotKeyCapture.h"
#include "platform/Clock.h"
#include "platform/input/KeyboardEventTap.h"

HotKeyEarlyMicrophone::HotKeyEarlyMicrophone(HotKeyAudioPreparationRelay& relay, Clock& clock)
    : m_relay(relay)
    , m_clock(clock)
{
}

void HotKeyEarlyMicrophone::setCallbacks(OnPreparation onSystemPress, OnPreparation onStandaloneDown,
                                         OnCancelled onStandaloneCancelled)
{
    m_onSystemPress = std::move(onSystemPress);
    m_onStandaloneDown = std::move(onStandaloneDown);
    m_onStandaloneCancelled = std::move(onStandaloneCancelled);
}

void HotKeyEarlyMicrophone::keyWentDown(const KeyboardEvent& event)
{
    // A held key sends repeats; without this check each one would ask the relay to prepare again.
    if (!event.isRepeat)
        m_relay.prepare(event.keyCode, HotKeyCapture::carbonModifiers(event.flags), m_clock.now());
}

void HotKeyEarlyMicrophone::pressed(HotKeyAction action, const QDateTime& at)
{
    // Prepares here too, since a press may arrive without an earlier key-down from a tap.
    m_relay.prepare(action, at);
    m_relay.confirmStart(action);
}

void HotKeyEarlyMicrophone::systemPressLogged(HotKeyAction action, const QDateTime& at)
{
    if (action != HotKeyAction::partialScreenshot && m_onSystemPress)
        m_onSystemPress(action, at);
}

void HotKeyEarlyMicrophone::standaloneDown(HotKeyAction action, const QDateTime& at)
{
    m_relay.prepare(action, at);
    if (m_onStandaloneDown)
        m_onStandaloneDown(action, at);
}

void HotKeyEarlyMicrophone::standaloneCancelled(HotKeyAction action, const QString& reason)
{
    if (m_onStandaloneCancelled)
        m_onStandaloneCancelled(action, reason);
}
