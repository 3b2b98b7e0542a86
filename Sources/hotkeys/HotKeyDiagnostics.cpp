/*
 * Collects the state of the hot-key layer for a diagnostics snapshot. Each key decision is logged
 * and its source and outcome remembered; describe later combines these with the current state of
 * the event taps and the gesture engine. Details of the environment come separately, through
 * surroundings.
 */
#include "hotkeys/HotKeyDiagnostics.h"

#include "hotkeys/EventTapSupervisor.h"
#include "hotkeys/FunctionKeyCodes.h"
#include "hotkeys/HotKeyDiagnosticLog.h"

HotKeyDiagnostics::HotKeyDiagnostics(SystemFnSetting* systemFnSetting, HotKeyEnvironment* environment, Clock& clock,
                                     HotKeyDiagnosticLog& log)
    : m_log(log)
    , m_environmentReport(systemFnSetting, environment, clock, log)
{
}

void HotKeyDiagnostics::recordDecision(KeyboardEventLayer layer, bool intercepted, std::uint32_t keyCode,
                                       std::uint32_t type, const FunctionGestureEngine& gesture)
{
    m_lastEventSource = keyboardEventLayerName(layer);
    m_lastEventIntercepted = intercepted;
    // The gesture's values are read now, as arguments, and not when the line is written; by then
    // the engine may have moved on.
    m_log.enqueue(HotKeyDiagnosticMessage("hotkey decision location=", keyboardEventLayerName(layer), " type=", type,
                                          " key=", loggableKey(keyCode), " intercepted=", intercepted, " gesture=",
                                          FunctionKeys::gestureOrNil(gesture.gestureID()), " downEventNs=",
                                          gesture.gestureDownTimestamp()));
}

// Fills only the two environment lists; the other fields keep their initial values until describe
// is given the same snapshot.
HotKeyDiagnosticsSnapshot HotKeyDiagnostics::surroundings() const
{
    HotKeyDiagnosticsSnapshot snapshot;
    snapshot.inputMethodProcesses = m_environmentReport.inputMethodProcesses();
    snapshot.competingApps = m_environmentReport.peerApps();
    return snapshot;
}

void HotKeyDiagnostics::describe(HotKeyDiagnosticsSnapshot& snapshot, const EventTapSupervisor& taps,
                                 const FunctionGestureEngine& gesture, bool suspended) const
{
    const FunctionGestureEngine::LastEvent lastEvent = gesture.lastEvent();
    snapshot.lastFunctionEventAt = lastEvent.at;
    snapshot.lastFunctionEventDetail = lastEvent.detail;
    snapshot.accessibilityGranted = taps.isTrusted();
    snapshot.sessionTapCreated = taps.isValid(KeyboardEventLayer::session);
    snapshot.hardwareTapCreated = taps.isValid(KeyboardEventLayer::hardware);
    snapshot.sessionTapEnabled = taps.isEnabled(KeyboardEventLayer::session);
    snapshot.hardwareTapEnabled = taps.isEnabled(KeyboardEventLayer::hardware);
    // One tap is enough for created and enabled, but both must be enabled to avoid degraded. With
    // only the session tap enabled, functionTapEnabled and functionTapDegraded are both true.
    snapshot.functionTapCreated = snapshot.sessionTapCreated || snapshot.hardwareTapCreated;
    snapshot.functionTapEnabled = snapshot.sessionTapEnabled || snapshot.hardwareTapEnabled;
    snapshot.functionTapDegraded = !(snapshot.hardwareTapEnabled && snapshot.sessionTapEnabled);
    snapshot.isSuspended = suspended;
    snapshot.lastFunctionEventSource = m_lastEventSource;
    snapshot.lastFunctionEventIntercepted = m_lastEventIntercepted;
    // Without a match the field is not touched, so it keeps what the caller's snapshot already
    // held.
    if (const auto matched = gesture.lastMatchedAction())
        snapshot.lastFunctionMatchedAction = hotKeyActionTitle(*matched);
}
