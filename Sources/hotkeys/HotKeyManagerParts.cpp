// HotKeyManager: what its parts ask of it, the repair of the taps, the takeover status and
// the diagnostics.
#include "hotkeys/HotKeyManager.h"

#include "configuration/L10n.h"
#include "configuration/L10nFill.h"
#include "hotkeys/FunctionKeyCodes.h"
#include "hotkeys/HotKeyDiagnosticLog.h"

// MARK: what the Fn engine asks of the manager

void HotKeyManager::triggerFunctionAction(HotKeyAction action, const QString& source,
                                          std::optional<FunctionHotKeyContext> context)
{
    trigger(action, source, context);
}

void HotKeyManager::standaloneFunctionDown(HotKeyAction action, const QDateTime& at)
{
    m_microphone.standaloneDown(action, at);
}

void HotKeyManager::standaloneFunctionCancelled(HotKeyAction action, const QString& reason)
{
    m_microphone.standaloneCancelled(action, reason);
}

void HotKeyManager::functionKeyNoticed(const QString& key)
{
    publishTakeoverMessage(L10n::fill(m_taps.isEnabled(KeyboardEventLayer::hardware)
                                          ? QStringLiteral(L10N_MARK("已收到 {0}。"))
                                          : QStringLiteral(L10N_MARK("已收到 {0}；当前无法优先拦截。")),
                                      key));
}

void HotKeyManager::logFunctionEnvironment(const QString& reason, bool force)
{
    m_diagnostics.environment().log(reason, force);
}

std::vector<QString> HotKeyManager::loggableKeys(const std::set<std::uint32_t>& keys) const
{
    return m_diagnostics.loggableKeys(keys);
}

void HotKeyManager::pollFunctionState()
{
    m_feed.poll();
}

// MARK: what the tap supervisor asks of the manager

bool HotKeyManager::tapsWanted() const
{
    // Taps are also wanted for shortcuts the system registered itself, if any serves an action
    // other than the partial screenshot. With only that one registered and no binding that
    // requires a tap, the answer is false.
    return configuredBindingsRequireFunctionTap() || m_registration.holdsVoiceShortcut();
}

bool HotKeyManager::keysHeld() const
{
    // Two sources are needed: the flags show modifiers only, while the feed also knows of held
    // ordinary keys.
    return (m_keyState.functionFlags() & FunctionKeys::modifierMask) || m_feed.holdsKeys();
}

// The gesture is dropped first, then the gate is armed with the keys down right now, so a press
// that began on the lost layer cannot continue as a new gesture.
void HotKeyManager::layerLost(const QString& reason)
{
    m_feed.resetGesture(reason);
    m_feed.armResumeGate(m_keyState.functionFlags());
}

void HotKeyManager::removeAllTaps()
{
    // Both steps happen under one lock, so code that holds the state lock cannot find the taps
    // invalidated but still in the feed.
    std::lock_guard lock(m_eventStateLock);
    m_taps.invalidate();
    m_feed.removeTaps();
}

// MARK: health and repair

EventTapRecoveryPolicy HotKeyManager::recoveryPolicy(KeyboardEventLayer layer) const
{
    return m_taps.recoveryPolicy(layer);
}

void HotKeyManager::ensureEventTapsAreHealthy(const QString& reason)
{
    std::lock_guard lock(m_eventStateLock);
    ensureEventTapsAreHealthyLocked(reason);
}

// The caller must hold m_eventStateLock. Before the handler is installed, or while suspended,
// there is nothing to check and missing taps are left alone.
void HotKeyManager::ensureEventTapsAreHealthyLocked(const QString& reason)
{
    if (!m_handlerInstalled || m_isSuspended)
        return;
    m_taps.checkHealth(reason);
}

// Returns the text it also publishes, so the caller can show the outcome at once. The tests run
// from outer to inner causes: missing trust, then a handler that was not installed, then the taps
// themselves.
QString HotKeyManager::repairShortcuts()
{
    std::lock_guard lock(m_eventStateLock);
    QString text;
    // A message about desktop shortcuts takes precedence over the request for the accessibility
    // permission.
    if (!m_taps.isTrusted() && !desktopShortcutsMessage().isEmpty()) {
        text = desktopShortcutsMessage();
    } else if (!m_taps.isTrusted()) {
        text = QStringLiteral(L10N_MARK("请在下方开启辅助功能权限，再试一次。"));
    } else if (!m_handlerInstalled) {
        text = QStringLiteral(L10N_MARK("快捷键尚未启动，请重新打开应用。"));
    } else {
        // Has to come first, because the health check below returns early while the manager is
        // suspended. The back-off is also forgotten before that check, so earlier failures do not
        // delay this attempt.
        m_isSuspended = false;
        m_taps.invalidate();
        m_taps.forgetBackOff();
        registerConfiguredHotKeys();
        ensureEventTapsAreHealthyLocked(QStringLiteral("userRepair"));
        // Failure needs all of it: taps are wanted, no rebuild is pending and neither layer is
        // enabled. With only the session tap running the repair counts as completed, and the
        // status message describes the state.
        if (tapsWanted() && !m_taps.rebuildPending() && !m_taps.isEnabled(KeyboardEventLayer::session)
            && !m_taps.isEnabled(KeyboardEventLayer::hardware)) {
            m_log.enqueue("hotkey repair failed reason=eventTapUnavailable");
            text = QStringLiteral(L10N_MARK("快捷键监听未能恢复，请检查辅助功能权限后重试。"));
        } else {
            m_log.enqueue("hotkey repair completed");
            // This takes m_eventStateLock a second time on the same thread, which again relies on
            // the lock being re-entrant.
            text = takeoverStatusMessage();
        }
    }
    publishTakeoverMessage(text);
    return text;
}

// MARK: takeover status

QString HotKeyManager::desktopShortcutsMessage() const
{
    return m_takeoverStatus.desktopShortcutsMessage();
}

QString HotKeyManager::takeoverStatusMessage() const
{
    // The three values are read under one lock so that the message describes a single moment.
    std::lock_guard lock(m_eventStateLock);
    return m_takeoverStatus.message({m_taps.rebuildPending(), m_taps.isEnabled(KeyboardEventLayer::hardware),
                                     m_taps.isEnabled(KeyboardEventLayer::session)});
}

void HotKeyManager::refreshTakeoverStatus()
{
    publishTakeoverMessage(takeoverStatusMessage());
    // Queued, so the signal is emitted from the event loop of this object's thread whichever
    // thread called.
    QMetaObject::invokeMethod(this, [this] { emit desktopKeysChanged(); }, Qt::QueuedConnection);
}

void HotKeyManager::publishTakeoverMessage(const QString& message)
{
    // The comparison and the write both run in this object's thread, so messages from several
    // threads are handled one after another and a repeated text emits nothing.
    QMetaObject::invokeMethod(
        this,
        [this, message] {
            if (m_shortcutTakeoverMessage == message)
                return;
            // Stored before the signal, so a slot that asks for the message gets the new one.
            m_shortcutTakeoverMessage = message;
            emit shortcutTakeoverMessageChanged(message);
        },
        Qt::QueuedConnection);
}

std::optional<QString> HotKeyManager::shortcutTakeoverMessage() const
{
    // Read without a lock, so it belongs on this object's thread, where the queued write runs.
    return m_shortcutTakeoverMessage;
}

// MARK: diagnostics

HotKeyDiagnosticsSnapshot HotKeyManager::diagnosticsSnapshot() const
{
    // Gathered before the lock is taken to keep the locked part short; only the taps, the gesture
    // and the suspended flag need it.
    HotKeyDiagnosticsSnapshot snapshot = m_diagnostics.surroundings();
    std::lock_guard lock(m_eventStateLock);
    m_diagnostics.describe(snapshot, m_taps, m_gesture, m_isSuspended);
    return snapshot;
}

std::optional<qint64> HotKeyManager::readFunctionKeySystemBehaviorValue()
{
    return m_diagnostics.environment().readSystemBehaviorValue();
}

FunctionKeySystemBehavior HotKeyManager::functionKeySystemBehavior()
{
    return m_diagnostics.environment().systemBehavior();
}

bool HotKeyManager::setFunctionKeySystemBehavior(const FunctionKeySystemBehavior& behavior)
{
    return m_diagnostics.environment().setSystemBehavior(behavior);
}
