#include "hotkeys/HotKeyManager.h"

#include "configuration/L10n.h"
#include "configuration/L10nFill.h"
#include "hotkeys/HotKeyDisplay.h"
#include "hotkeys/EventTapRunLoopHost.h"
#include "hotkeys/HotKeyAudioPreparationRelay.h"
#include "hotkeys/HotKeyDiagnosticLog.h"
#include "platform/Clock.h"
#include "platform/input/HotKeyRegistrar.h"
#include "platform/input/KeyStateReader.h"
#include "platform/UserDefaults.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QPointer>
#include <QTimer>

namespace {

const QString restoredToFnFlag = QStringLiteral("Orvane.hotkey.defaultsRestoredToFn");
const QString restoredToFnLegacyFlag = QStringLiteral("Orvane.hotkey.defaultsRestoredToFn.legacy");

QByteArray storedData(const QVariant& value)
{
    if (value.typeId() == QMetaType::QByteArray)
        return value.toByteArray();
    if (value.typeId() == QMetaType::QString)
        return value.toString().toUtf8();
    return {};
}

// Where the desktop assigns the keys, its dictation trigger stands for the Fn tap.
std::optional<QString> desktopTrigger(const KeyboardEventTaps* taps, const HotKeyBinding& binding)
{
    if (binding.keyCode != functionKeyCode || binding.modifiers != 0 || !taps)
        return std::nullopt;
    const QString title = taps->dictationKeyTitle();
    return title.isEmpty() ? std::nullopt : std::optional<QString>(title);
}

QString displayNames(const QList<HotKeyBinding>& bindings, const QString& separator)
{
    QStringList names;
    for (const HotKeyBinding& b : bindings)
        names.append(b.displayName());
    return names.join(separator);
}

bool containsSameKeys(const QList<HotKeyBinding>& bindings, const HotKeyBinding& binding)
{
    return std::any_of(bindings.cbegin(), bindings.cend(), [&](const HotKeyBinding& b) { return b.usesSameKeys(binding); });
}

} // namespace

HotKeyManager::HotKeyManager(Collaborators collaborators, QObject* parent)
    : QObject(parent)
    , m_defaults(collaborators.defaults)
    , m_registrar(collaborators.registrar)
    , m_keyState(collaborators.keyState)
    , m_clock(collaborators.clock)
    , m_log(collaborators.log)
    , m_relay(collaborators.relay)
    , m_installsSystemEventTaps(collaborators.installsSystemEventTaps)
    , m_eventTaps(collaborators.eventTaps)
    , m_desktopAssignsKeys(m_eventTaps && m_eventTaps->desktopKeyTitles().has_value())
    , m_resumeGate(collaborators.log)
    , m_systemFnSetting(collaborators.systemFnSetting)
    , m_environment(collaborators.environment)
    , m_functionStatePollIntervalMs(collaborators.functionStatePollIntervalMs)
    , m_alive(std::make_shared<std::atomic<bool>>(true))
    , m_eventTapRunLoop(std::make_unique<EventTapRunLoopHost>())
{
    loadAndMoveOldDefaults();
}

HotKeyManager::~HotKeyManager()
{
    // A press arriving after destruction must not reach this object.
    m_registrar.setPressHandler({});
    *m_alive = false;
    m_recoveryDelays.stop();
    m_recoveryQueue.sync([] {});
    {
        std::lock_guard lock(m_eventStateLock);
        removeFunctionEventTap();
    }
    // The poll timer goes before anything it reads.
    m_eventTapRunLoop->perform([this] {
        delete m_functionStatePollTimer;
        m_functionStatePollTimer = nullptr;
    }, true);
    m_functionEnvironmentLogQueue.sync([] {});
}

QString HotKeyManager::userDefaultsKey(HotKeyAction action)
{
    switch (action) {
    case HotKeyAction::voiceInput: return QStringLiteral("Orvane.hotkey.voiceInput");
    case HotKeyAction::assistantVoiceInput: return QStringLiteral("Orvane.hotkey.assistantVoiceInput");
    case HotKeyAction::translation: return QStringLiteral("Orvane.hotkey.translation");
    case HotKeyAction::partialScreenshot: return QStringLiteral("Orvane.hotkey.partialScreenshotVoice");
    }
    return {};
}

// MARK: installation, registration, dispatch

void HotKeyManager::install(OnAction onAction, OnPreparation onPreparation, OnPreparation onStandaloneFunctionDown,
                            OnStandaloneFunctionCancelled onStandaloneFunctionCancelled)
{
    std::lock_guard lock(m_eventStateLock);
    m_onAction = std::move(onAction);
    m_onPreparation = std::move(onPreparation);
    m_onStandaloneFunctionDown = std::move(onStandaloneFunctionDown);
    m_onStandaloneFunctionCancelled = std::move(onStandaloneFunctionCancelled);
    m_isSuspended = false;
    if (!m_handlerInstalled) {
        m_handlerInstalled = true;
        m_registrar.setPressHandler([this](std::uint32_t id) { handle(id); });
        if (const QString reason = m_registrar.unavailableReason(); !reason.isEmpty()) {
            m_log.enqueue(HotKeyDiagnosticMessage("hotkeys unavailable reason=", reason));
        }
        if (const QString note = m_keyState.functionKeyNote(); !note.isEmpty())
            m_log.enqueue(HotKeyDiagnosticMessage("hotkey functionKey rejected ", note));
    }
    armResumeGate(m_keyState.functionFlags());
    registerConfiguredHotKeys();
    m_log.enqueue("hotkeys install completed");
    logFunctionEnvironmentSnapshot(QStringLiteral("install"), true);
}

void HotKeyManager::registerConfiguredHotKeys()
{
    unregisterRegisteredHotKeys();
    const bool functionBindings = configuredBindingsRequireFunctionTap();
    if (functionBindings)
        requestFunctionTapRebuild();
    bool refused = false;
    for (const HotKeyAction action : allHotKeyActions) {
        const QString title = hotKeyActionTitle(action);
        for (const HotKeyBinding& binding : bindings(action)) {
            if (binding.involvesFunctionKey()) {
                m_log.enqueue(HotKeyDiagnosticMessage("hotkey delegatedToFunctionTap action=", title, " display=",
                                                      binding.displayName()));
                continue;
            }
            Q_ASSERT(m_nextHotKeyID != 0);
            const std::uint32_t id = m_nextHotKeyID++;
            const int status = m_registrar.registerHotKey(id, binding.keyCode, binding.modifiers);
            if (status == HotKeyRegistrar::statusRegistered) {
                m_registeredHotKeys.push_back(id);
                m_registeredActions.emplace(id, action);
                m_registeredAudioBindings.append({action, binding});
                m_log.enqueue(HotKeyDiagnosticMessage("hotkey registered id=", id, " action=", title, " keyCode=",
                                                      binding.keyCode, " modifiers=", binding.modifiers, " display=",
                                                      binding.displayName()));
            } else {
                refused = true;
                m_log.enqueue(HotKeyDiagnosticMessage("hotkey register failed id=", id, " action=", title,
                                                      " keyCode=", binding.keyCode, " modifiers=", binding.modifiers,
                                                      " status=", status));
            }
        }
    }
    m_relay.setBindings(m_registeredAudioBindings);
    // Another client holds one of them: said at once, so a new shortcut does not just stay silent.
    if (refused)
        publishTakeoverMessage(QStringLiteral(L10N_MARK("部分快捷键注册失败，请检查系统快捷键冲突后重试。")));
    m_functionTapsRequested = m_installsSystemEventTaps && eventTapsWanted();
    if (eventTapsWanted())
        installFunctionEventTapIfNeeded();
    else
        removeFunctionEventTap();
}

void HotKeyManager::unregisterRegisteredHotKeys()
{
    for (const std::uint32_t id : m_registeredHotKeys)
        m_registrar.unregisterHotKey(id);
    m_registeredHotKeys.clear();
    m_registeredActions.clear();
    m_registeredAudioBindings.clear();
    m_relay.setBindings({});
}

bool HotKeyManager::configuredBindingsRequireFunctionTap() const
{
    std::lock_guard lock(m_eventStateLock);
    for (const HotKeyAction action : allHotKeyActions) {
        for (const HotKeyBinding& binding : bindings(action)) {
            if (binding.involvesFunctionKey())
                return true;
        }
    }
    return false;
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
        std::lock_guard lock(m_eventStateLock);
        if (const auto it = m_registeredActions.find(id); it != m_registeredActions.end())
            action = it->second;
    }
    if (action)
        trigger(*action, QStringLiteral("carbonHotKey"));
}

void HotKeyManager::trigger(HotKeyAction action, const QString& source, std::optional<FunctionHotKeyContext> context)
{
    std::lock_guard lock(m_eventStateLock);
    const QDateTime timeStamp = m_clock.now();
    const double now = m_clock.uptime();
    const QString title = hotKeyActionTitle(action);
    const bool systemHotKey = source == QLatin1String("carbonHotKey");
    const bool functionSource = source.startsWith(QLatin1String("functionTap."));
    if (systemHotKey && m_lastTriggeredAction == action && now - m_lastTriggeredAt < 0.2) {
        m_log.enqueue(HotKeyDiagnosticMessage("hotkey trigger deduped action=", title, " source=", source));
        return;
    }
    m_lastTriggeredAction = action;
    if (functionSource)
        m_lastFunctionMatchedAction = action;
    m_lastTriggeredAt = now;
    if (!context && functionSource && m_functionGestureID)
        context = FunctionHotKeyContext {*m_functionGestureID, false};

    m_relay.prepare(action, timeStamp);
    m_relay.confirmStart(action);
    m_log.enqueue(HotKeyDiagnosticMessage("hotkey pressed action=", title, " source=", source, " gesture=",
                                          context ? hotKeyDescription(context->gestureID) : QStringLiteral("nil"),
                                          " handoff=", context && context->promotesStandalone,
                                          " observedUptime=", now));
    if (systemHotKey && action != HotKeyAction::partialScreenshot && m_onPreparation)
        m_onPreparation(action, timeStamp);

    QMetaObject::invokeMethod(
        this,
        [this, action, timeStamp, context] {
            OnAction onAction;
            {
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
    invalidateRecoveryTasks();
    unregisterRegisteredHotKeys();
    resetFunctionGesture(QStringLiteral("paused"));
    // The taps go (on X11 the Fn key's grab with them), so a capture field gets the key that
    // plays Fn at once; resume() makes them anew. Taps still holding back keys that are down
    // stay, or their releases would reach applications that never saw the presses.
    bool holdsKeys = false;
    {
        std::lock_guard debtLock(m_callbackDebtLock);
        holdsKeys = !m_swallowedKeys.empty() || !m_swallowedModifiers.empty();
    }
    if (!holdsKeys)
        removeFunctionEventTap();
    m_log.enqueue("hotkey functionTaps paused");
    m_log.enqueue("hotkeys suspended");
}

void HotKeyManager::resume()
{
    std::lock_guard lock(m_eventStateLock);
    if (!m_handlerInstalled)
        return;
    if (!m_isSuspended) {
        ensureEventTapsAreHealthy(QStringLiteral("resume"));
        return;
    }
    armResumeGate(m_keyState.functionFlags());
    m_isSuspended = false;
    invalidateRecoveryTasks();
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
    std::lock_guard lock(m_eventStateLock);
    return m_functionTapsRequested;
}

// MARK: binding store

QList<HotKeyBinding> HotKeyManager::bindings(HotKeyAction action) const
{
    std::lock_guard lock(m_eventStateLock);
    const auto it = m_configuredBindings.constFind(action);
    if (it == m_configuredBindings.cend() || it->isEmpty())
        return {HotKeyBinding::defaultFor(action)};
    return *it;
}

QMap<HotKeyAction, QList<HotKeyBinding>> HotKeyManager::configuredBindings() const
{
    std::lock_guard lock(m_eventStateLock);
    return m_configuredBindings;
}

std::optional<HotKeyAction> HotKeyManager::action(const HotKeyBinding& binding) const
{
    for (const HotKeyAction action : allHotKeyActions) {
        if (containsSameKeys(bindings(action), binding))
            return action;
    }
    return std::nullopt;
}

bool HotKeyManager::setBinding(const HotKeyBinding& binding, HotKeyAction action, qsizetype index)
{
    QList<HotKeyBinding> list = bindings(action);
    if (index < 0 || index >= list.size())
        return false;
    list[index] = binding;
    return updateBindings(list, action);
}

bool HotKeyManager::addBinding(const HotKeyBinding& binding, HotKeyAction action)
{
    QList<HotKeyBinding> list = bindings(action);
    list.append(binding);
    return updateBindings(list, action);
}

bool HotKeyManager::removeBinding(HotKeyAction action, qsizetype index)
{
    QList<HotKeyBinding> list = bindings(action);
    if (index < 0 || index >= list.size() || list.size() < 2)
        return false;
    list.removeAt(index);
    return updateBindings(list, action);
}

bool HotKeyManager::updateBindings(const QList<HotKeyBinding>& list, HotKeyAction action)
{
    std::lock_guard lock(m_eventStateLock);
    if (list.isEmpty())
        return false;
    const QString title = hotKeyActionTitle(action);
    if (m_desktopAssignsKeys) {
        m_log.enqueue(HotKeyDiagnosticMessage("hotkey binding rejected action=", title, " reason=desktopAssignsKeys"));
        return false;
    }
    for (qsizetype i = 0; i < list.size(); ++i) {
        const HotKeyBinding& binding = list.at(i);
        if (!binding.isWellFormed()) {
            m_log.enqueue(HotKeyDiagnosticMessage("hotkey binding rejected action=", title, " reason=invalid"));
            return false;
        }
        bool conflict = containsSameKeys(list.mid(0, i), binding);
        for (const HotKeyAction other : allHotKeyActions) {
            if (!conflict && other != action)
                conflict = containsSameKeys(bindings(other), binding);
        }
        if (conflict || hasFunctionPrefixConflict(binding, action, list, i)) {
            m_log.enqueue(HotKeyDiagnosticMessage("hotkey binding rejected action=", title,
                                                  " reason=duplicateOrPrefixConflict"));
            return false;
        }
    }
    m_configuredBindings.insert(action, list);
    saveBindings(list, action);
    refreshLoggableKeys();
    reregisterIfActive();
    m_log.enqueue(HotKeyDiagnosticMessage("hotkey bindings updated action=", title, " values=",
                                          displayNames(list, QStringLiteral(", "))));
    emit configuredBindingsChanged();
    return true;
}

bool HotKeyManager::hasFunctionPrefixConflict(const HotKeyBinding& binding, HotKeyAction editedAction,
                                              const QList<HotKeyBinding>& editedList, qsizetype excludedIndex) const
{
    QList<HotKeyBinding> all;
    for (const HotKeyAction action : allHotKeyActions) {
        if (action == editedAction) {
            QList<HotKeyBinding> rest = editedList;
            rest.removeAt(excludedIndex);
            all.append(rest);
        } else {
            all.append(bindings(action));
        }
    }
    all.append(binding);
    const HotKeyBinding fnShift = HotKeyBinding::defaultTranslation();
    const std::uint32_t fnAndShift = CarbonModifier::function | CarbonModifier::shift;
    const bool hasGesture = containsSameKeys(all, fnShift);
    const bool hasChord = std::any_of(all.cbegin(), all.cend(), [&](const HotKeyBinding& b) {
        return b.keyCode != functionKeyCode && (b.modifiers & fnAndShift) == fnAndShift;
    });
    return hasGesture && hasChord;
}

void HotKeyManager::resetToDefaults()
{
    std::lock_guard lock(m_eventStateLock);
    if (m_desktopAssignsKeys)
        return;
    for (const HotKeyAction action : allHotKeyActions) {
        const QList<HotKeyBinding> list {HotKeyBinding::defaultFor(action)};
        m_configuredBindings.insert(action, list);
        saveBindings(list, action);
    }
    refreshLoggableKeys();
    reregisterIfActive();
    m_log.enqueue("hotkey bindings resetToDefaults");
    emit configuredBindingsChanged();
}

void HotKeyManager::reregisterIfActive()
{
    if (m_handlerInstalled && !m_isSuspended)
        registerConfiguredHotKeys();
}

QString HotKeyManager::idlePromptText() const
{
    // Composed in Chinese; L10n::message translates it where it is shown.
    const SessionTrigger trigger = sessionTrigger(HotKeyAction::voiceInput);
    switch (trigger.kind) {
    case SessionTrigger::Kind::keys:
        return L10n::fill(QStringLiteral(L10N_MARK("按 {0} 开始语音输入，或直接说出你的需求。")), trigger.text);
    case SessionTrigger::Kind::command:
        return L10n::fill(QStringLiteral(L10N_MARK("运行 {0} 开始语音输入，或直接说出你的需求。")), trigger.text);
    case SessionTrigger::Kind::waiting: return waitingForDesktopText();
    case SessionTrigger::Kind::portalGone: return portalGoneText();
    case SessionTrigger::Kind::unassigned: break;
    }
    return unassignedKeyText();
}

QString HotKeyManager::waitingForDesktopText()
{
    return QStringLiteral(L10N_MARK("正在等待桌面的回应"));
}

QString HotKeyManager::unassignedKeyText()
{
    return QStringLiteral(L10N_MARK("桌面尚未分配按键"));
}

QString HotKeyManager::portalGoneText()
{
    return QStringLiteral(L10N_MARK("桌面门户已停止"));
}

HotKeyManager::SessionTrigger HotKeyManager::sessionTrigger(HotKeyAction action) const
{
    if (!m_desktopAssignsKeys)
        return {SessionTrigger::Kind::keys, displayName(binding(action))};
    // Keys the desktop named before it failed or was refused do not work now.
    const QString problem = m_eventTaps->desktopShortcutsProblem();
    if (problem == QLatin1String("waiting"))
        return {SessionTrigger::Kind::waiting, {}};
    // Neither the keys nor the command paste while the portal is away.
    if (problem == QLatin1String("portalGone"))
        return {SessionTrigger::Kind::portalGone, {}};
    if (problem.isEmpty() || problem == QLatin1String("unassigned")) {
        if (const QString keys = desktopKeyTitle(action); !keys.isEmpty())
            return {SessionTrigger::Kind::keys, keys};
    }
    if (action == HotKeyAction::voiceInput)
        return {SessionTrigger::Kind::command, toggleDictationCommand()};
    return {SessionTrigger::Kind::unassigned, {}};
}

QString HotKeyManager::sessionTriggerText(HotKeyAction action) const
{
    const SessionTrigger trigger = sessionTrigger(action);
    switch (trigger.kind) {
    case SessionTrigger::Kind::keys:
    case SessionTrigger::Kind::command: return trigger.text;
    case SessionTrigger::Kind::waiting: return L10n::text(waitingForDesktopText());
    case SessionTrigger::Kind::portalGone: return L10n::text(portalGoneText());
    case SessionTrigger::Kind::unassigned: break;
    }
    return L10n::text(unassignedKeyText());
}

QString HotKeyManager::shortcutDisplayText(HotKeyAction action) const
{
    if (m_desktopAssignsKeys)
        return sessionTriggerText(action);
    QStringList names;
    for (const HotKeyBinding& b : bindings(action))
        names.append(displayName(b));
    return names.join(QStringLiteral(" / "));
}

QString HotKeyManager::functionKeyDisplayName() const
{
    return HotKeyDisplay::functionKeyName(m_registrar.keyPositions().functionKeyName());
}

QString HotKeyManager::functionTapDisplayName() const
{
    return displayName(HotKeyBinding::defaultVoiceInput());
}

QString HotKeyManager::displayName(const HotKeyBinding& binding) const
{
    if (m_desktopAssignsKeys) {
        if (const std::optional<HotKeyAction> owner = action(binding))
            return sessionTriggerText(*owner);
    }
    if (const std::optional<QString> trigger = desktopTrigger(m_eventTaps, binding))
        return *trigger;
    return HotKeyDisplay::displayName(binding, functionKeyDisplayName());
}

QStringList HotKeyManager::displayParts(const HotKeyBinding& binding) const
{
    if (m_desktopAssignsKeys) {
        if (const std::optional<HotKeyAction> owner = action(binding))
            return {sessionTriggerText(*owner)};
    }
    if (const std::optional<QString> trigger = desktopTrigger(m_eventTaps, binding))
        return {*trigger};
    return HotKeyDisplay::displayParts(binding, functionKeyDisplayName());
}

QString HotKeyManager::desktopKeyTitle(HotKeyAction action) const
{
    const std::optional<QMap<QString, QString>> titles = m_eventTaps ? m_eventTaps->desktopKeyTitles() : std::nullopt;
    if (!titles)
        return {};
    switch (action) {
    case HotKeyAction::voiceInput: return titles->value(QStringLiteral("dictation"));
    case HotKeyAction::translation: return titles->value(QStringLiteral("translation"));
    case HotKeyAction::assistantVoiceInput: return titles->value(QStringLiteral("assistant"));
    case HotKeyAction::partialScreenshot: break;
    }
    return {};
}

std::optional<QList<HotKeyBinding>> HotKeyManager::loadBindings(HotKeyAction action) const
{
    const QByteArray data = storedData(m_defaults.value(userDefaultsListKey(action)));
    if (data.isEmpty())
        return std::nullopt;
    const QJsonDocument document = QJsonDocument::fromJson(data);
    if (!document.isArray() || document.array().isEmpty())
        return std::nullopt;
    QList<HotKeyBinding> list;
    for (const QJsonValue& value : document.array()) {
        const auto binding = HotKeyBinding::fromJson(value);
        if (!binding || !binding->isWellFormed())
            return std::nullopt;
        list.append(*binding);
    }
    return list;
}

std::optional<HotKeyBinding> HotKeyManager::loadLegacyBinding(HotKeyAction action) const
{
    const QByteArray data = storedData(m_defaults.value(userDefaultsKey(action)));
    if (data.isEmpty())
        return std::nullopt;
    const QJsonDocument document = QJsonDocument::fromJson(data);
    const auto binding = HotKeyBinding::fromJson(document.object());
    // Held to the same rule as a list: a stored plain key would be swallowed everywhere.
    if (!document.isObject() || !binding || !binding->isWellFormed())
        return std::nullopt;
    return binding;
}

void HotKeyManager::saveBindings(const QList<HotKeyBinding>& list, HotKeyAction action)
{
    if (list.isEmpty())
        return;
    QJsonArray array;
    for (const HotKeyBinding& binding : list)
        array.append(binding.toJson());
    m_defaults.setValue(userDefaultsListKey(action), QJsonDocument(array).toJson(QJsonDocument::Compact));
    m_defaults.setValue(userDefaultsKey(action), QJsonDocument(list.constFirst().toJson()).toJson(QJsonDocument::Compact));
}

void HotKeyManager::loadAndMoveOldDefaults()
{
    std::lock_guard lock(m_eventStateLock);
    if (m_desktopAssignsKeys) {
        // What an earlier version stored stays for an X11 session, unused here.
        for (const HotKeyAction action : allHotKeyActions)
            m_configuredBindings.insert(action, {HotKeyBinding::defaultFor(action)});
        refreshLoggableKeys();
        return;
    }
    std::map<HotKeyAction, HotKeyBinding> singles; // actions without a usable list
    for (const HotKeyAction action : allHotKeyActions) {
        if (auto list = loadBindings(action)) {
            m_configuredBindings.insert(action, *list);
            continue;
        }
        const auto single = loadLegacyBinding(action);
        if (single)
            singles.emplace(action, *single);
        m_configuredBindings.insert(action, {single.value_or(HotKeyBinding::defaultFor(action))});
    }

    struct Move {
        QString flag;
        HotKeyBinding oldVoice;
        HotKeyBinding oldAssistant;
        const char* line;
    };
    const Move moves[] = {
        {restoredToFnFlag, HotKeyBinding::temporaryCommandDefaultVoiceInput(),
         HotKeyBinding::temporaryCommandDefaultAssistantVoiceInput(), "hotkey defaults restoredToFn voice="},
        {restoredToFnLegacyFlag, HotKeyBinding::legacyCommandDefaultVoiceInput(),
         HotKeyBinding::legacyCommandDefaultAssistantVoiceInput(), "hotkey defaults restoredToFn legacy voice="},
    };
    for (const Move& move : moves) {
        // A binding moved by the first step now has a stored list and is not looked at again.
        std::erase_if(singles, [this](const auto& entry) { return loadBindings(entry.first).has_value(); });
        if (m_defaults.boolValue(move.flag).value_or(false))
            continue;
        bool moved = false;
        for (const auto& [action, oldDefault] :
             {std::pair {HotKeyAction::voiceInput, move.oldVoice}, std::pair {HotKeyAction::assistantVoiceInput, move.oldAssistant}}) {
            const auto it = singles.find(action);
            if (it == singles.end() || it->second != oldDefault)
                continue;
            const QList<HotKeyBinding> list {HotKeyBinding::defaultFor(action)};
            m_configuredBindings.insert(action, list);
            saveBindings(list, action);
            moved = true;
        }
        m_defaults.setValue(move.flag, true);
        if (moved) {
            m_log.enqueue(HotKeyDiagnosticMessage(move.line, binding(HotKeyAction::voiceInput).displayName(),
                                                  " assistant=", binding(HotKeyAction::assistantVoiceInput).displayName()));
        }
    }
    refreshLoggableKeys();
}
