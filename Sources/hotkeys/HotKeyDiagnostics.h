#pragma once

#include "hotkeys/FunctionGestureEngine.h"
#include "hotkeys/FunctionKeyEnvironmentReport.h"
#include "hotkeys/HotKeyDiagnosticsSnapshot.h"
#include "hotkeys/LoggableKeys.h"
#include "platform/input/KeyboardEventTap.h"

#include <QString>
#include <QUuid>

#include <cstdint>
#include <optional>
#include <set>
#include <vector>

class Clock;
class EventTapSupervisor;
class HotKeyDiagnosticLog;
class HotKeyEnvironment;
class SystemFnSetting;

// What the hot-key layer tells about itself: the tap callback's decisions, the log names of
// keys, the report on what surrounds the Fn key and the snapshot for the diagnostics page.
// Its owner serialises the decisions; the rest is callable from any thread.
class HotKeyDiagnostics {
public:
    // Either may be null: nothing of it is known.
    HotKeyDiagnostics(SystemFnSetting* systemFnSetting, HotKeyEnvironment* environment, Clock& clock,
                      HotKeyDiagnosticLog& log);

    void setBoundKeys(std::set<std::uint32_t> keyCodes) { m_loggableKeys.setBoundKeys(std::move(keyCodes)); }
    QString loggableKey(std::uint32_t keyCode) const { return m_loggableKeys.name(keyCode); }
    std::vector<QString> loggableKeys(const std::set<std::uint32_t>& keys) const { return m_loggableKeys.names(keys); }

    // Whether the tap callback kept an event from the applications, as the snapshot's last event.
    void recordDecision(KeyboardEventLayer layer, bool intercepted, std::uint32_t keyCode, std::uint32_t type,
                        const FunctionGestureEngine& gesture);

    FunctionKeyEnvironmentReport& environment() { return m_environmentReport; }
    // The process lists, read before the owner takes its lock: the tap callback must never
    // wait for /proc behind it.
    HotKeyDiagnosticsSnapshot surroundings() const;
    // The rest, under the owner's lock.
    void describe(HotKeyDiagnosticsSnapshot& snapshot, const EventTapSupervisor& taps,
                  const FunctionGestureEngine& gesture, bool suspended) const;

private:
    HotKeyDiagnosticLog& m_log;
    LoggableKeys m_loggableKeys;
    FunctionKeyEnvironmentReport m_environmentReport;
    std::optional<QString> m_lastEventSource;
    std::optional<bool> m_lastEventIntercepted;
};
