/*
 * Joins system hot keys and Fn gestures into one stream of actions. install() stores the
 * callbacks, sets the press handler once and registers the bindings; a press then reaches
 * trigger(), through handle() or from the Fn engine, and trigger() posts the action to this
 * object's thread. A change in the binding store comes back through its callback and registers
 * everything again unless suspended. One recursive lock guards the shared state, so a method may
 * take it while its caller already holds it.
 */
#include "hotkeys/HotKeyManager.h"

#include "configuration/L10n.h"
#include "hotkeys/HotKeyDisplay.h"
#include "hotkeys/HotKeyDiagnosticLog.h"
#include "platform/Clock.h"
#include "platform/input/KeyStateReader.h"

// m_feed receives a reference to m_taps before m_taps is constructed, so the feed's constructor
// may bind that reference but not use it. The lambdas read members only when they are called
// later.
HotKeyManager::HotKeyManager(Collaborators collaborators, QObject* parent)
    : QObject(parent)
    , m_keyState(collaborators.keyState)
    , m_clock(collaborators.clock)
    , m_log(collaborators.log)
    // The bindings depend on whether the desktop names its keys.
    , m_bindings(collaborators.defaults, m_log,
                 collaborators.eventTaps && collaborators.eventTaps->desktopKeyTitles().has_value())
    , m_names(m_bindings, collaborators.registrar, collaborators.eventTaps)
    , m_registration(collaborators.registrar, collaborators.relay, m_log)
    , m_takeoverStatus(m_bindings, m_names, m_registration, collaborators.eventTaps)
    , m_gesture(m_bindings, m_names, m_keyState, m_clock, m_log, *this)
    , m_microphone(collaborators.relay, m_clock)
    , m_diagnostics(collaborators.systemFnSetting, collaborators.environment, m_clock, m_log)
    , m_resumeGate(collaborators.log)
    , m_feed({.stateLock = m_eventStateLock,
              .keyState = m_keyState,
              .clock = m_clock,
              .log = m_log,
              .gesture = m_gesture,
              .resumeGate = m_resumeGate,
              .taps = m_taps,
              .microphone = m_microphone,
              .diagnostics = m_diagnostics,
              .suspended = [this] { return m_isSuspended; }})
    , m_taps({.stateLock = m_eventStateLock,
              .clock = m_clock,
              .log = m_log,
              .host = *this,
              .installsSystemEventTaps = collaborators.installsSystemEventTaps,
              .eventTaps = collaborators.eventTaps,
              .handler = [this](KeyboardEventLayer layer, std::uint64_t context,
                                const KeyboardEvent& event) { return m_feed.handle(layer, context, event); },
              .statePollIntervalMs = collaborators.functionStatePollIntervalMs,
              .statePollTick = [this] { pollFunctionState(); }})
{
    // Under the event-state lock, as every change of the bindings is.
    m_bindings.setOnChanged([this] {
        m_diagnostics.setBoundKeys(m_bindings.keyCodes());
        reregisterIfActive();
    });
    // The store loaded its bindings before the callback above was set, so the first set of keys is
    // handed over by hand.
    m_diagnostics.setBoundKeys(m_bindings.keyCodes());
}

HotKeyManager::~HotKeyManager()
{
    // A press arriving after destruction must not reach this object.
    m_registration.setPressHandler({});
    // Stopped before the lock is taken: recovery jobs need the same lock, and waiting for one
    // while holding it would never end.
    m_taps.stopRecovery();
    {
        std::lock_guard lock(m_eventStateLock);
        removeAllTaps();
    }
    // The poll timer goes before anything it reads.
    m_taps.statePoll().shutdown();
}

// MARK: installation, registration, dispatch

void HotKeyManager::install(OnAction onAction, OnPreparation onPreparation, OnPreparation onStandaloneFunctionDown,
                            OnStandaloneFunctionCancelled onStandaloneFunctionCancelled)
{
    std::lock_guard lock(m_eventStateLock);
    m_onAction = std::move(onAction);
    m_microphone.setCallbacks(std::move(onPreparation), std::move(onStandaloneFunctionDown),
                              std::move(onStandaloneFunctionCancelled));
    // Installing again also ends a suspension, so the registration below matches the flag.
    m_isSuspended = false;
    // Later calls skip this block; they only replace the callbacks, arm the gate and register the
    // bindings again.
    if (!m_handlerInstalled) {
        m_handlerInstalled = true;
        m_registration.setPressHandler([this](std::uint32_t id) { handle(id); });
        if (const QString reason = m_registration.unavailableReason(); !reason.isEmpty()) {
            m_log.enqueue(HotKeyDiagnosticMessage("hotkeys unavailable reason=", reason));
        }
        if (const QString note = m_keyState.functionKeyNote(); !note.isEmpty())
            m_log.enqueue(HotKeyDiagnosticMessage("hotkey functionKey rejected ", note));
    }
    // Keys that are down at this moment must be released first, or a key held during start could
    // count as a press.
    m_feed.armResumeGate(m_keyState.functionFlags());
    registerConfiguredHotKeys();
    m_log.enqueue("hotkeys install completed");
    logFunctionEnvironment(QStringLiteral("install"), true);
}

void HotKeyManager::registerConfiguredHotKeys()
{
    // Only Fn bindings ask for a rebuild here; taps wanted for a voice shortcut alone are left to
    // follow() below.
    if (configuredBindingsRequireFunctionTap())
        m_taps.requestRebuild();
    const bool refused = m_registration.registerBindings(m_bindings);
    // Another client holds one of them: said at once, so a new shortcut does not just stay silent.
    if (refused)
        publishTakeoverMessage(QStringLiteral(L10N_MARK("部分快捷键注册失败，请检查系统快捷键冲突后重试。")));
    // Comes after the registration, because whether taps are wanted also depends on the voice
    // shortcuts that were registered.
    m_taps.follow(tapsWanted());
}

void HotKeyManager::handle(std::uint32_t id)
{
    if (isSuspended())
        return;
    // Reading the keys is a round trip to the X server: only while the gate waits for a release.
    if (m_resumeGate.isWaiting() && m_resumeGate.consume(m_keyState.functionFlags(), false, m_clock.uptime()))
        return;
    std::optional<HotKeyAction> action;
    {
        // The lock covers only the lookup. An id without a registered action gives nothing, and
        // the press is dropped.
        std::lock_guard lock(m_eventStateLock);
        action = m_registration.action(id);
    }
    if (action)
        trigger(*action, QStringLiteral("carbonHotKey"));
}

// Runs under the event-state lock from start to end; the Fn engine calls in with that lock already
// held, which works because it is recursive. Only the user's callback runs later and outside it.
void HotKeyManager::trigger(HotKeyAction action, const QString& source, std::optional<FunctionHotKeyContext> context)
{
    std::lock_guard lock(m_eventStateLock);
    const QDateTime timeStamp = m_clock.now();
    const double now = m_clock.uptime();
    const QString title = hotKeyActionTitle(action);
    const bool systemHotKey = source == QLatin1String("carbonHotKey");
    const bool functionSource = source.startsWith(QLatin1String("functionTap."));
    // Must come before any effect: a dropped repeat neither opens the microphone nor posts an
    // action.
    if (!m_repeatFilter.admits(action, systemHotKey, now)) {
        m_log.enqueue(HotKeyDiagnosticMessage("hotkey trigger deduped action=", title, " source=", source));
        return;
    }
    if (functionSource)
        m_gesture.noteMatched(action);
    // Fills in the running gesture only for Fn sources whose caller gave no context.
    // "functionTap.fnUp" during a gesture gets that gesture's id with promotesStandalone false,
    // while "carbonHotKey" stays without a context.
    if (const auto gesture = m_gesture.gestureID(); !context && functionSource && gesture)
        context = FunctionHotKeyContext {*gesture, false};

    // Placed ahead of the logging and the queued call, so audio does not wait for the main thread.
    m_microphone.pressed(action, timeStamp);
    m_log.enqueue(HotKeyDiagnosticMessage("hotkey pressed action=", title, " source=", source, " gesture=",
                                          context ? hotKeyDescription(context->gestureID) : QStringLiteral("nil"),
                                          " handoff=", context && context->promotesStandalone,
                                          " observedUptime=", now));
    if (systemHotKey)
        m_microphone.systemPressLogged(action, timeStamp);

    // Queued even when the caller is on this thread, so the action never runs inside a tap
    // callback or under its lock. Qt discards the call if this object is destroyed first.
    QMetaObject::invokeMethod(
        this,
        [this, action, timeStamp, context] {
            OnAction onAction;
            {
                // Copies the callback under the lock and calls it after release, so a slow action
                // does not block key events. A callback replaced in the meantime is the one that
                // runs.
                std::lock_guard lock(m_eventStateLock);
                onAction = m_onAction;
            }
            if (onAction)
                onAction(action, timeStamp, context);
        },
        Qt::QueuedConnection);
}

// MARK: suspension

void HotKeyManager::suspend()
{
    std::lock_guard lock(m_eventStateLock);
    if (m_isSuspended)
        return;
    m_isSuspended = true;
    // Outdates pending recovery work first, so that it cannot bring back taps removed below.
    m_taps.invalidate();
    m_registration.unregisterAll();
    m_feed.resetGesture(QStringLiteral("paused"));
    // The taps go (on X11 the Fn key's grab with them), so a capture field gets the key that
    // plays Fn at once; resume() makes them anew. Taps still holding back keys that are down
    // stay, or their releases would reach applications that never saw the presses.
    if (!m_feed.holdsKeysNow())
        removeAllTaps();
    m_log.enqueue("hotkey functionTaps paused");
    m_log.enqueue("hotkeys suspended");
}

void HotKeyManager::resume()
{
    std::lock_guard lock(m_eventStateLock);
    // Before install() there are no callbacks to serve, so nothing is registered.
    if (!m_handlerInstalled)
        return;
    // A resume without a matching suspend only checks the taps and leaves the registrations alone.
    if (!m_isSuspended) {
        ensureEventTapsAreHealthy(QStringLiteral("resume"));
        return;
    }
    // Armed before presses are accepted again, so keys still held from recording a shortcut do not
    // trigger it.
    m_feed.armResumeGate(m_keyState.functionFlags());
    m_isSuspended = false;
    m_taps.invalidate();
    registerConfiguredHotKeys();
    ensureEventTapsAreHealthy(QStringLiteral("resume"));
    m_log.enqueue("hotkeys resumed");
}

bool HotKeyManager::isSuspended() const
{
    std::lock_guard lock(m_eventStateLock);
    return m_isSuspended;
}

bool HotKeyManager::functionTapsRequested() const
{
    return m_taps.requested();
}

// MARK: binding store

bool HotKeyManager::setBinding(const HotKeyBinding& binding, HotKeyAction action, qsizetype index)
{
    // The signal goes out with the lock held: a directly connected slot may call back on this
    // thread, but must not wait for another thread that needs the lock. addBinding, removeBinding
    // and resetToDefaults do the same.
    std::lock_guard lock(m_eventStateLock);
    if (!m_bindings.setBinding(binding, action, index))
        return false;
    emit configuredBindingsChanged();
    return true;
}

bool HotKeyManager::addBinding(const HotKeyBinding& binding, HotKeyAction action)
{
    std::lock_guard lock(m_eventStateLock);
    if (!m_bindings.addBinding(binding, action))
        return false;
    emit configuredBindingsChanged();
    return true;
}

bool HotKeyManager::removeBinding(HotKeyAction action, qsizetype index)
{
    std::lock_guard lock(m_eventStateLock);
    if (!m_bindings.removeBinding(action, index))
        return false;
    emit configuredBindingsChanged();
    return true;
}

void HotKeyManager::resetToDefaults()
{
    std::lock_guard lock(m_eventStateLock);
    if (m_bindings.resetToDefaults())
        emit configuredBindingsChanged();
}

void HotKeyManager::reregisterIfActive()
{
    // While suspended the new bindings are only stored; resume() registers them.
    if (m_handlerInstalled && !m_isSuspended)
        registerConfiguredHotKeys();
}
