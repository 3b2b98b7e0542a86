// HotKeyManager: the life of the key-event taps, their recovery, the takeover status and
// the diagnostics of the Fn environment.
#include "hotkeys/HotKeyManager.h"

#include "configuration/L10n.h"
#include "configuration/L10nFill.h"
#include "hotkeys/FunctionKeyCodes.h"
#include "hotkeys/EventTapRunLoopHost.h"
#include "hotkeys/HotKeyDiagnosticLog.h"
#include "platform/Clock.h"
#include "platform/input/KeyStateReader.h"


using FunctionKeys::modifierMask;

namespace {

constexpr KeyboardEventLayer bothLayers[] = {KeyboardEventLayer::hardware, KeyboardEventLayer::session};

} // namespace

// MARK: state of the taps

bool HotKeyManager::eventTapsWanted() const
{
    return configuredBindingsRequireFunctionTap() || m_registration.holdsVoiceShortcut();
}

EventTapRecoveryPolicy HotKeyManager::recoveryPolicy(KeyboardEventLayer layer) const
{
    std::lock_guard lock(m_eventStateLock);
    const auto it = m_functionTapRecovery.find(layer);
    return it == m_functionTapRecovery.end() ? EventTapRecoveryPolicy {} : it->second;
}

// MARK: creation and removal

void HotKeyManager::installFunctionEventTapIfNeeded(std::optional<KeyboardEventLayer> only)
{
    std::lock_guard lock(m_eventStateLock);
    if (!only && m_functionTapRebuildPending) {
        if ((m_keyState.functionFlags() & modifierMask) || m_heldKeys.holdsKeys()) {
            // The poll comes back once everything is released.
            installFunctionStatePollingIfNeeded();
            wakeFunctionStatePoll();
            return;
        }
        removeFunctionEventTap();
        m_functionTapRebuildPending = false;
    }
    if (!m_installsSystemEventTaps || !isTrusted())
        return;
    for (const KeyboardEventLayer layer : bothLayers) {
        if (only && *only != layer)
            continue;
        const QString location = keyboardEventLayerName(layer);
        if (const auto policy = m_functionTapRecovery.find(layer);
            policy != m_functionTapRecovery.end() && m_clock.uptime() < policy->second.retryAfter)
            continue;
        if (m_tapSet.exists(layer)) {
            if (m_tapSet.isValid(layer))
                continue;
            removeFunctionEventTapLayer(layer);
        }
        if (!m_tapSet.create(layer, m_eventTapRunLoop->thread())) {
            m_log.enqueue(HotKeyDiagnosticMessage("hotkey functionTap install failed location=", location));
            if (!only)
                recordTapCreationFailure(layer);
            continue;
        }
        if (!only) {
            if (tapIsEnabled(layer))
                m_functionTapRecovery[layer].creationSucceeded();
            else
                recordTapCreationFailure(layer);
        }
        m_log.enqueue(HotKeyDiagnosticMessage("hotkey functionTap installed location=", location, " runLoop=dedicated"));
    }
    installFunctionStatePollingIfNeeded();
    publishTakeoverMessage(takeoverStatusMessage());
    m_log.enqueue("hotkey systemDefined monitoring disabled reason=preserveMediaKeys");
}

void HotKeyManager::recordTapCreationFailure(KeyboardEventLayer layer)
{
    m_functionTapRecovery[layer].creationFailed(m_clock.uptime());
    scheduleRecoveryRetry(layer);
}

void HotKeyManager::removeFunctionEventTapLayer(KeyboardEventLayer layer)
{
    m_tapSet.remove(layer);
}

void HotKeyManager::removeFunctionEventTap()
{
    std::lock_guard lock(m_eventStateLock);
    invalidateRecoveryTasks();
    resetFunctionGesture(QStringLiteral("tapRemoved"));
    std::lock_guard debtLock(m_callbackDebtLock);
    m_heldKeys.clear();
    m_statePoll.remove();
    removeFunctionEventTapLayer(KeyboardEventLayer::session);
    removeFunctionEventTapLayer(KeyboardEventLayer::hardware);
}

void HotKeyManager::installFunctionStatePollingIfNeeded()
{
    if (!m_installsSystemEventTaps || !m_statePoll.install())
        return;
    m_log.enqueue("hotkey functionStatePoll installed intervalMs=20");
}

void HotKeyManager::wakeFunctionStatePoll()
{
    m_statePoll.wake();
}

void HotKeyManager::armResumeGate(std::uint64_t flags)
{
    m_resumeGate.arm(flags);
    wakeFunctionStatePoll();
}

void HotKeyManager::requestFunctionTapRebuild()
{
    std::lock_guard lock(m_eventStateLock);
    m_gesture.abandonForRebuild();
    m_functionTapRebuildPending = true;
    wakeFunctionStatePoll();
    armResumeGate(m_keyState.functionFlags());
}

void HotKeyManager::invalidateRecoveryTasks()
{
    std::lock_guard lock(m_eventStateLock);
    m_tapSet.generations().advance();
    m_scheduledRecovery.clear();
    m_recoveringLayers.clear();
}

// MARK: health and recovery

void HotKeyManager::ensureEventTapsAreHealthy(const QString& reason)
{
    std::lock_guard lock(m_eventStateLock);
    ensureEventTapsAreHealthyLocked(reason);
}

void HotKeyManager::ensureEventTapsAreHealthyLocked(const QString& reason)
{
    if (!m_handlerInstalled || m_isSuspended)
        return;
    if (reason == QLatin1String("didWake") || reason == QLatin1String("sessionDidBecomeActive")) {
        invalidateRecoveryTasks();
        m_functionTapRecovery.clear();
        if (configuredBindingsRequireFunctionTap())
            requestFunctionTapRebuild();
    }
    if (!eventTapsWanted())
        return;
    if (m_installsSystemEventTaps && !isTrusted())
        return;
    if (m_functionTapRebuildPending)
        installFunctionEventTapIfNeeded();
    for (const KeyboardEventLayer layer : bothLayers) {
        if (!tapIsEnabled(layer))
            recoverFunctionTap(layer, reason);
    }
}

void HotKeyManager::recoverFunctionTap(KeyboardEventLayer layer, const QString& reason)
{
    if (m_isSuspended || (m_installsSystemEventTaps && !isTrusted()))
        return;
    if (m_recoveringLayers.insert(layer).second) {
        resetFunctionGesture(QStringLiteral("healthTapDisabled"));
        armResumeGate(m_keyState.functionFlags());
    }
    if (const auto policy = m_functionTapRecovery.find(layer);
        policy != m_functionTapRecovery.end() && m_clock.uptime() < policy->second.retryAfter) {
        scheduleRecoveryRetry(layer);
        return;
    }
    const bool repaired = EventTapLayerRepair::run(
        [&] { return tapIsValid(layer); },
        [&] {
            m_tapSet.enable(layer);
        },
        [&] { return tapIsEnabled(layer); },
        [&] {
            removeFunctionEventTapLayer(layer);
            installFunctionEventTapIfNeeded(layer);
        });
    if (repaired) {
        m_functionTapRecovery[layer].reset();
        m_recoveringLayers.erase(layer);
        m_scheduledRecovery.erase(layer);
        m_log.enqueue(HotKeyDiagnosticMessage("hotkey recovery succeeded location=", keyboardEventLayerName(layer),
                                              " reason=", reason));
        return;
    }
    m_functionTapRecovery[layer].failed(m_clock.uptime());
    scheduleRecoveryRetry(layer);
}

void HotKeyManager::scheduleRecoveryRetry(KeyboardEventLayer layer)
{
    if (m_scheduledRecovery.contains(layer))
        return;
    const QUuid token = QUuid::createUuid();
    const std::uint64_t generation = m_tapSet.generations().current();
    m_scheduledRecovery[layer] = token;
    double delay = 0;
    if (const auto policy = m_functionTapRecovery.find(layer); policy != m_functionTapRecovery.end())
        delay = std::max(0.0, policy->second.retryAfter - m_clock.uptime());
    m_log.enqueue(HotKeyDiagnosticMessage("hotkey recovery retry location=", keyboardEventLayerName(layer),
                                          " delaySec=", delay, " generation=", generation));
    m_recoveryDelays.schedule(std::chrono::milliseconds(static_cast<qint64>(delay * 1000)), [=, this] {
        enqueueRecoveryJob(generation, [=, this] {
            const auto it = m_scheduledRecovery.find(layer);
            if (it == m_scheduledRecovery.end() || it->second != token)
                return;
            m_scheduledRecovery.erase(it);
            recoverFunctionTap(layer, QStringLiteral("retry"));
        });
    });
}

void HotKeyManager::enqueueRecoveryJob(std::uint64_t generation, std::function<void()> job)
{
    const std::weak_ptr<std::atomic<bool>> alive = m_alive;
    m_recoveryQueue.async([=, this] {
        const auto living = alive.lock();
        if (!living || !*living)
            return;
        std::lock_guard lock(m_eventStateLock);
        if (m_tapSet.generations().isCurrent(generation))
            job();
    });
}

// Off the tap thread: the rebuild waits for the event-state lock and for every key to be up.
void HotKeyManager::scheduleKeymapRebuild(KeyboardEventLayer layer, std::uint64_t context)
{
    const std::optional<std::uint64_t> report = m_tapSet.generations().report(layer, context);
    if (!report)
        return;
    const std::uint64_t generation = *report;
    enqueueRecoveryJob(generation, [=, this] {
        if (m_isSuspended)
            return;
        requestFunctionTapRebuild();
        m_log.enqueue(HotKeyDiagnosticMessage("hotkey functionTap keymapChanged location=", keyboardEventLayerName(layer),
                                              " generation=", generation));
    });
}

void HotKeyManager::scheduleDisabledTapRecovery(KeyboardEventLayer layer, std::uint32_t type, std::uint64_t context)
{
    const std::optional<std::uint64_t> report = m_tapSet.generations().disabledReport(layer, context);
    if (!report)
        return;
    const std::uint64_t generation = *report;
    enqueueRecoveryJob(generation, [=, this] {
        if (m_isSuspended || m_tapSet.context(layer) != context)
            return;
        m_recoveringLayers.insert(layer);
        resetFunctionGesture(QStringLiteral("tapDisabled"));
        armResumeGate(m_keyState.functionFlags());
        m_tapSet.generations().disabledReportHandled(layer);
        m_functionTapRecovery[layer].disabled(m_clock.uptime(), type == KeyboardEvent::tapDisabledByUserInput);
        m_log.enqueue(HotKeyDiagnosticMessage("hotkey functionTap disabled location=", keyboardEventLayerName(layer),
                                              " type=", type, " generation=", generation));
        recoverFunctionTap(layer, QStringLiteral("systemDisabled"));
    });
}

QString HotKeyManager::repairShortcuts()
{
    std::lock_guard lock(m_eventStateLock);
    QString text;
    if (!isTrusted() && !desktopShortcutsMessage().isEmpty()) {
        text = desktopShortcutsMessage();
    } else if (!isTrusted()) {
        text = QStringLiteral(L10N_MARK("请在下方开启辅助功能权限，再试一次。"));
    } else if (!m_handlerInstalled) {
        text = QStringLiteral(L10N_MARK("快捷键尚未启动，请重新打开应用。"));
    } else {
        m_isSuspended = false;
        invalidateRecoveryTasks();
        m_functionTapRecovery.clear();
        registerConfiguredHotKeys();
        ensureEventTapsAreHealthyLocked(QStringLiteral("userRepair"));
        if (eventTapsWanted() && !m_functionTapRebuildPending && !tapIsEnabled(KeyboardEventLayer::session)
            && !tapIsEnabled(KeyboardEventLayer::hardware)) {
            m_log.enqueue("hotkey repair failed reason=eventTapUnavailable");
            text = QStringLiteral(L10N_MARK("快捷键监听未能恢复，请检查辅助功能权限后重试。"));
        } else {
            m_log.enqueue("hotkey repair completed");
            text = takeoverStatusMessage();
        }
    }
    publishTakeoverMessage(text);
    return text;
}

// MARK: takeover status

QString HotKeyManager::desktopShortcutsMessage() const
{
    return desktopShortcutsMessage(m_eventTaps ? m_eventTaps->desktopShortcutsProblem() : QString());
}

QString HotKeyManager::desktopShortcutsMessage(const QString& problem)
{
    if (problem.isEmpty())
        return {};
    if (problem == QLatin1String("waiting"))
        return waitingForDesktopText();
    if (problem == QLatin1String("portalGone"))
        return QStringLiteral(L10N_MARK("桌面门户已停止，快捷键和粘贴暂不可用；门户重新启动后会自动恢复，无需重新打开应用。"));
    if (problem == QLatin1String("shortcutsMissing"))
        return QStringLiteral(L10N_MARK("此桌面不提供全局快捷键。请在系统键盘设置中添加自定义快捷键，命令为 orvane --toggle-dictation。"));
    if (problem == QLatin1String("unassigned"))
        return QStringLiteral(L10N_MARK("桌面没有为听写分配按键。请在系统设置的快捷键页面为 Vocari 的 Dictation 设置按键，或添加自定义快捷键，命令为 orvane --toggle-dictation。"));
    if (problem == QLatin1String("refused") || problem == QLatin1String("cancelled"))
        return QStringLiteral(L10N_MARK("全局快捷键未获允许。可在系统键盘设置中添加自定义快捷键，命令为 orvane --toggle-dictation；或重新打开应用，在桌面弹出的对话框中允许。"));
    // Not the user's refusal: the desktop's portal does not know which application asks.
    if (problem == QLatin1String("appIdRequired"))
        return QStringLiteral(L10N_MARK("桌面门户要求已注册的应用 ID，快捷键和粘贴暂不可用。请确认 Vocari 的桌面文件已安装后重新打开应用；也可在系统键盘设置中添加自定义快捷键，命令为 orvane --toggle-dictation。"));
    if (problem == QLatin1String("endedByDesktop"))
        return QStringLiteral(L10N_MARK("桌面结束了 Vocari 的全局快捷键。重新打开应用会再次申请；也可在系统键盘设置中添加自定义快捷键，命令为 orvane --toggle-dictation。"));
    if (problem == QLatin1String("timedOut"))
        return QStringLiteral(L10N_MARK("桌面未回应全局快捷键请求。可在系统键盘设置中添加自定义快捷键，命令为 orvane --toggle-dictation；或重新打开应用再试。"));
    return QStringLiteral(L10N_MARK("桌面未能注册全局快捷键。可在系统键盘设置中添加自定义快捷键，命令为 orvane --toggle-dictation；或在系统设置的快捷键页面检查冲突后重新打开应用。"));
}

QString HotKeyManager::takeoverStatusMessage() const
{
    std::lock_guard lock(m_eventStateLock);
    if (m_functionTapRebuildPending)
        return QStringLiteral(L10N_MARK("请松开所有快捷键，随后重新接管。"));
    if (desktopAssignsKeys()) {
        // The desktop's shortcuts are the only keys here: nothing else was registered, so
        // nothing can conflict, and the status names what the desktop says.
        const SessionTrigger trigger = sessionTrigger(HotKeyAction::voiceInput);
        if (trigger.kind == SessionTrigger::Kind::keys)
            return L10n::fill(QStringLiteral(L10N_MARK("监听已建立，请按 {0} 验证。")), trigger.text);
        if (trigger.kind == SessionTrigger::Kind::waiting)
            return waitingForDesktopText();
        const QString desktopNote = desktopShortcutsMessage();
        return desktopNote.isEmpty() ? desktopShortcutsMessage(QStringLiteral("unassigned")) : desktopNote;
    }
    bool refused = false;
    for (const HotKeyAction action : allHotKeyActions) {
        for (const HotKeyBinding& binding : bindings(action)) {
            if (binding.involvesFunctionKey())
                continue;
            refused = refused || !m_registration.holds(action, binding);
        }
    }
    const QString refusal = QStringLiteral(L10N_MARK("部分快捷键注册失败，请检查系统快捷键冲突后重试。"));
    if (configuredBindingsRequireFunctionTap()) {
        // A working Fn listener does not hide a combination another program holds.
        if (refused && (tapIsEnabled(KeyboardEventLayer::hardware) || tapIsEnabled(KeyboardEventLayer::session)))
            return refusal;
        if (tapIsEnabled(KeyboardEventLayer::hardware)) {
            // Where the desktop assigns the keys, the user presses its trigger, not Fn.
            if (const QString title = m_eventTaps ? m_eventTaps->dictationKeyTitle() : QString(); !title.isEmpty())
                return L10n::fill(QStringLiteral(L10N_MARK("监听已建立，请按 {0} 验证。")), title);
            if (const QString desktopNote = desktopShortcutsMessage(); !desktopNote.isEmpty())
                return desktopNote;
            // The dictation's own key: Fn only while dictation is still bound to it.
            return L10n::fill(QStringLiteral(L10N_MARK("监听已建立，请按 {0} 验证。")),
                              displayName(bindings(HotKeyAction::voiceInput).constFirst()));
        }
        if (tapIsEnabled(KeyboardEventLayer::session))
            return QStringLiteral(L10N_MARK("已建立兼容监听，无法优先拦截；请检查辅助功能权限。"));
        if (const QString desktopNote = desktopShortcutsMessage(); !desktopNote.isEmpty())
            return desktopNote;
        return QStringLiteral(L10N_MARK("快捷键监听未能建立，请检查辅助功能权限。"));
    }
    if (refused)
        return refusal;
    return QStringLiteral(L10N_MARK("普通快捷键已注册，请按已设置的组合键验证。"));
}

void HotKeyManager::refreshTakeoverStatus()
{
    publishTakeoverMessage(takeoverStatusMessage());
    QMetaObject::invokeMethod(this, [this] { emit desktopKeysChanged(); }, Qt::QueuedConnection);
}

void HotKeyManager::publishTakeoverMessage(const QString& message)
{
    QMetaObject::invokeMethod(
        this,
        [this, message] {
            if (m_shortcutTakeoverMessage == message)
                return;
            m_shortcutTakeoverMessage = message;
            emit shortcutTakeoverMessageChanged(message);
        },
        Qt::QueuedConnection);
}

std::optional<QString> HotKeyManager::shortcutTakeoverMessage() const
{
    return m_shortcutTakeoverMessage;
}

HotKeyDiagnosticsSnapshot HotKeyManager::diagnosticsSnapshot() const
{
    // Process lists first: the tap callback must never wait for /proc behind this lock.
    HotKeyDiagnosticsSnapshot snapshot;
    snapshot.inputMethodProcesses = m_environmentReport.inputMethodProcesses();
    snapshot.competingApps = m_environmentReport.peerApps();
    std::lock_guard lock(m_eventStateLock);
    const FunctionGestureEngine::LastEvent lastEvent = m_gesture.lastEvent();
    snapshot.lastFunctionEventAt = lastEvent.at;
    snapshot.lastFunctionEventDetail = lastEvent.detail;
    snapshot.accessibilityGranted = isTrusted();
    snapshot.sessionTapCreated = tapIsValid(KeyboardEventLayer::session);
    snapshot.hardwareTapCreated = tapIsValid(KeyboardEventLayer::hardware);
    snapshot.sessionTapEnabled = tapIsEnabled(KeyboardEventLayer::session);
    snapshot.hardwareTapEnabled = tapIsEnabled(KeyboardEventLayer::hardware);
    snapshot.functionTapCreated = snapshot.sessionTapCreated || snapshot.hardwareTapCreated;
    snapshot.functionTapEnabled = snapshot.sessionTapEnabled || snapshot.hardwareTapEnabled;
    snapshot.functionTapDegraded = !(snapshot.hardwareTapEnabled && snapshot.sessionTapEnabled);
    snapshot.isSuspended = m_isSuspended;
    snapshot.lastFunctionEventSource = m_lastFunctionEventSource;
    snapshot.lastFunctionEventIntercepted = m_lastFunctionEventIntercepted;
    if (const auto matched = m_gesture.lastMatchedAction())
        snapshot.lastFunctionMatchedAction = hotKeyActionTitle(*matched);
    return snapshot;
}

void HotKeyManager::logFunctionEnvironmentSnapshot(const QString& reason, bool force)
{
    m_environmentReport.log(reason, force);
}

std::optional<qint64> HotKeyManager::readFunctionKeySystemBehaviorValue()
{
    return m_environmentReport.readSystemBehaviorValue();
}

FunctionKeySystemBehavior HotKeyManager::functionKeySystemBehavior()
{
    return m_environmentReport.systemBehavior();
}

bool HotKeyManager::setFunctionKeySystemBehavior(const FunctionKeySystemBehavior& behavior)
{
    return m_environmentReport.setSystemBehavior(behavior);
}

// MARK: what log lines may name

void HotKeyManager::refreshLoggableKeys()
{
    m_loggableKeys.setBoundKeys(m_bindings.keyCodes());
}

QString HotKeyManager::loggableKey(std::uint32_t keyCode) const
{
    return m_loggableKeys.name(keyCode);
}

std::vector<QString> HotKeyManager::loggableKeys(const std::set<std::uint32_t>& keys) const
{
    return m_loggableKeys.names(keys);
}
