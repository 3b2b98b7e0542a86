/*
 * Keeps a list of shortcuts per action in memory and mirrors it to the user defaults as JSON.
 * Edits copy the current list, change the copy and pass it to update, which checks the whole list
 * against itself and the other actions before it replaces, saves and announces it. Loading prefers
 * the stored list, then the older single value, then the built-in default. Reads and edits share
 * one non-recursive mutex, so code that already holds it must use bindingsLocked instead of
 * bindings.
 */
#include "hotkeys/HotKeyBindingStore.h"

#include "hotkeys/HotKeyDiagnosticLog.h"
#include "platform/UserDefaults.h"

#include <QJsonArray>
#include <QJsonDocument>

#include <map>

namespace {

// These flags are stored in the user defaults, one per migration step. A changed name would read
// as unset and make its step run again.
const QString restoredToFnFlag = QStringLiteral("Orvane.hotkey.defaultsRestoredToFn");
const QString restoredToFnLegacyFlag = QStringLiteral("Orvane.hotkey.defaultsRestoredToFn.legacy");

// Accepts a value stored as bytes or as text. Any other type, including a missing value, gives
// empty data, which both loaders treat as nothing stored.
QByteArray storedData(const QVariant& value)
{
    if (value.typeId() == QMetaType::QByteArray)
        return value.toByteArray();
    if (value.typeId() == QMetaType::QString)
        return value.toString().toUtf8();
    return {};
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

HotKeyBindingStore::HotKeyBindingStore(UserDefaults& defaults, HotKeyDiagnosticLog& log, bool desktopAssignsKeys)
    : m_defaults(defaults)
    , m_log(log)
    , m_desktopAssignsKeys(desktopAssignsKeys)
{
    loadAndMoveOldDefaults();
}

// These strings address saved settings, and userDefaultsListKey builds on them, so a changed
// string leaves what was saved under the old one unread.
QString HotKeyBindingStore::userDefaultsKey(HotKeyAction action)
{
    switch (action) {
    case HotKeyAction::voiceInput: return QStringLiteral("Orvane.hotkey.voiceInput");
    case HotKeyAction::assistantVoiceInput: return QStringLiteral("Orvane.hotkey.assistantVoiceInput");
    case HotKeyAction::translation: return QStringLiteral("Orvane.hotkey.translation");
    case HotKeyAction::partialScreenshot: return QStringLiteral("Orvane.hotkey.partialScreenshotVoice");
    }
    return {};
}

// The caller holds m_lock, except during construction. The result is never empty: an absent or
// empty entry is replaced by the action's default, which is why binding() may take constFirst
// without a check.
QList<HotKeyBinding> HotKeyBindingStore::bindingsLocked(HotKeyAction action) const
{
    const auto it = m_configuredBindings.constFind(action);
    if (it == m_configuredBindings.cend() || it->isEmpty())
        return {HotKeyBinding::defaultFor(action)};
    return *it;
}

QList<HotKeyBinding> HotKeyBindingStore::bindings(HotKeyAction action) const
{
    std::lock_guard lock(m_lock);
    return bindingsLocked(action);
}

QMap<HotKeyAction, QList<HotKeyBinding>> HotKeyBindingStore::configuredBindings() const
{
    std::lock_guard lock(m_lock);
    return m_configuredBindings;
}

// Actions are tried in the order of allHotKeyActions and the first match wins. Defaults standing
// in for an unconfigured action match too.
std::optional<HotKeyAction> HotKeyBindingStore::action(const HotKeyBinding& binding) const
{
    std::lock_guard lock(m_lock);
    for (const HotKeyAction action : allHotKeyActions) {
        if (containsSameKeys(bindingsLocked(action), binding))
            return action;
    }
    return std::nullopt;
}

bool HotKeyBindingStore::anyInvolvesFunctionKey() const
{
    std::lock_guard lock(m_lock);
    for (const HotKeyAction action : allHotKeyActions) {
        for (const HotKeyBinding& binding : bindingsLocked(action)) {
            if (binding.involvesFunctionKey())
                return true;
        }
    }
    return false;
}

std::set<std::uint32_t> HotKeyBindingStore::keyCodes() const
{
    std::lock_guard lock(m_lock);
    std::set<std::uint32_t> keys;
    for (const HotKeyAction action : allHotKeyActions) {
        for (const HotKeyBinding& binding : bindingsLocked(action))
            keys.insert(binding.keyCode);
    }
    return keys;
}

bool HotKeyBindingStore::setBinding(const HotKeyBinding& binding, HotKeyAction action, qsizetype index)
{
    // This is a copy, taken with the lock released again on return, because update locks the same
    // mutex. A rejected edit therefore leaves the stored list as it was.
    QList<HotKeyBinding> list = bindings(action);
    if (index < 0 || index >= list.size())
        return false;
    list[index] = binding;
    return update(list, action);
}

bool HotKeyBindingStore::addBinding(const HotKeyBinding& binding, HotKeyAction action)
{
    QList<HotKeyBinding> list = bindings(action);
    list.append(binding);
    return update(list, action);
}

bool HotKeyBindingStore::removeBinding(HotKeyAction action, qsizetype index)
{
    QList<HotKeyBinding> list = bindings(action);
    // The last remaining binding cannot be removed: with one entry the size test fails even for
    // index 0. An empty list would read back as the default anyway.
    if (index < 0 || index >= list.size() || list.size() < 2)
        return false;
    list.removeAt(index);
    return update(list, action);
}

// All entries are checked before anything is stored, so one bad entry rejects the whole list and
// memory and defaults stay unchanged. The checks and the insertion share one lock, so no other
// edit can add a conflicting binding between them.
bool HotKeyBindingStore::update(const QList<HotKeyBinding>& list, HotKeyAction action)
{
    if (list.isEmpty())
        return false;
    const QString title = hotKeyActionTitle(action);
    if (m_desktopAssignsKeys) {
        m_log.enqueue(HotKeyDiagnosticMessage("hotkey binding rejected action=", title, " reason=desktopAssignsKeys"));
        return false;
    }
    {
        std::lock_guard lock(m_lock);
        for (qsizetype i = 0; i < list.size(); ++i) {
            const HotKeyBinding& binding = list.at(i);
            if (!binding.isWellFormed()) {
                m_log.enqueue(HotKeyDiagnosticMessage("hotkey binding rejected action=", title, " reason=invalid"));
                return false;
            }
            // Each entry is compared only with those before it: for three entries, the last is
            // checked against entries 0 and 1. That finds every repeated pair without matching an
            // entry to itself.
            bool conflict = containsSameKeys(list.mid(0, i), binding);
            for (const HotKeyAction other : allHotKeyActions) {
                // The edited action is skipped because its current list is about to be replaced;
                // its old keys must not block the new ones.
                if (!conflict && other != action)
                    conflict = containsSameKeys(bindingsLocked(other), binding);
            }
            if (conflict || hasFunctionPrefixConflict(binding, action, list, i)) {
                m_log.enqueue(HotKeyDiagnosticMessage("hotkey binding rejected action=", title,
                                                      " reason=duplicateOrPrefixConflict"));
                return false;
            }
        }
        m_configuredBindings.insert(action, list);
    }
    // Saving and the callback come after the lock is released. A callback that reads the bindings
    // takes the same mutex and would deadlock if it were still held here.
    saveBindings(list, action);
    if (m_onChanged)
        m_onChanged();
    m_log.enqueue(HotKeyDiagnosticMessage("hotkey bindings updated action=", title, " values=",
                                          displayNames(list, QStringLiteral(", "))));
    return true;
}

// Fn+Shift as a gesture of its own and a chord that contains Fn and Shift plus another key may not
// both exist, in one action or across actions. The test runs on the state as it would be after the
// edit, so the edited action contributes the new list and not the stored one. The caller holds
// m_lock.
bool HotKeyBindingStore::hasFunctionPrefixConflict(const HotKeyBinding& binding, HotKeyAction editedAction,
                                                   const QList<HotKeyBinding>& editedList, qsizetype excludedIndex) const
{
    QList<HotKeyBinding> all;
    for (const HotKeyAction action : allHotKeyActions) {
        if (action == editedAction) {
            QList<HotKeyBinding> rest = editedList;
            // The checked entry is taken out here and appended once below, so it is counted a
            // single time.
            rest.removeAt(excludedIndex);
            all.append(rest);
        } else {
            all.append(bindingsLocked(action));
        }
    }
    all.append(binding);
    const HotKeyBinding fnShift = HotKeyBinding::defaultTranslation();
    const std::uint32_t fnAndShift = CarbonModifier::function | CarbonModifier::shift;
    const bool hasGesture = containsSameKeys(all, fnShift);
    const bool hasChord = std::any_of(all.cbegin(), all.cend(), [&](const HotKeyBinding& b) {
        // The mask may hold more than the two bits: Fn+Shift+A counts, and so does
        // Fn+Shift+Command+A. Fn+A does not, since Shift is missing.
        return b.keyCode != functionKeyCode && (b.modifiers & fnAndShift) == fnAndShift;
    });
    return hasGesture && hasChord;
}

// Writes the defaults straight to memory and storage, without the conflict checks of update. The
// callback runs once, after all actions are done, so it sees the complete set of defaults and not
// a mixture.
bool HotKeyBindingStore::resetToDefaults()
{
    if (m_desktopAssignsKeys)
        return false;
    for (const HotKeyAction action : allHotKeyActions) {
        const QList<HotKeyBinding> list {HotKeyBinding::defaultFor(action)};
        {
            std::lock_guard lock(m_lock);
            m_configuredBindings.insert(action, list);
        }
        saveBindings(list, action);
    }
    if (m_onChanged)
        m_onChanged();
    m_log.enqueue("hotkey bindings resetToDefaults");
    return true;
}

// Returns a list only if it is a non-empty JSON array whose entries are all usable. With three
// stored bindings and an unreadable second one the result is nullopt, not the other two, and
// loading falls back to the single value.
std::optional<QList<HotKeyBinding>> HotKeyBindingStore::loadBindings(HotKeyAction action) const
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

std::optional<HotKeyBinding> HotKeyBindingStore::loadLegacyBinding(HotKeyAction action) const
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

// Stores the list and, under the older key, its first binding alone. That second value is what
// loadLegacyBinding finds if the list cannot be used later, so the two must be written together.
void HotKeyBindingStore::saveBindings(const QList<HotKeyBinding>& list, HotKeyAction action)
{
    if (list.isEmpty())
        return;
    QJsonArray array;
    for (const HotKeyBinding& binding : list)
        array.append(binding.toJson());
    m_defaults.setValue(userDefaultsListKey(action), QJsonDocument(array).toJson(QJsonDocument::Compact));
    m_defaults.setValue(userDefaultsKey(action), QJsonDocument(list.constFirst().toJson()).toJson(QJsonDocument::Compact));
}

// Runs in the constructor, before any other thread can reach the store.
void HotKeyBindingStore::loadAndMoveOldDefaults()
{
    if (m_desktopAssignsKeys) {
        // What an earlier version stored stays for an X11 session, unused here.
        for (const HotKeyAction action : allHotKeyActions)
            m_configuredBindings.insert(action, {HotKeyBinding::defaultFor(action)});
        return;
    }
    // Only these actions can be moved. One with a usable list is left out, so its bindings stay
    // even if they equal an old default.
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

    // One migration step: the flag that marks it done, the two old defaults it looks for, and the
    // start of its log line.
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
        // A missing flag counts as not done. Skipping only this step lets the other one run on its
        // own flag.
        if (m_defaults.boolValue(move.flag).value_or(false))
            continue;
        bool moved = false;
        for (const auto& [action, oldDefault] :
             {std::pair {HotKeyAction::voiceInput, move.oldVoice}, std::pair {HotKeyAction::assistantVoiceInput, move.oldAssistant}}) {
            const auto it = singles.find(action);
            // Only a value equal to this step's old default is moved; a different binding is taken
            // as chosen by the user and kept.
            if (it == singles.end() || it->second != oldDefault)
                continue;
            const QList<HotKeyBinding> list {HotKeyBinding::defaultFor(action)};
            m_configuredBindings.insert(action, list);
            saveBindings(list, action);
            moved = true;
        }
        // Set even when nothing matched, so the step is not repeated at the next start.
        m_defaults.setValue(move.flag, true);
        if (moved) {
            m_log.enqueue(HotKeyDiagnosticMessage(move.line, bindingsLocked(HotKeyAction::voiceInput).constFirst().displayName(),
                                                  " assistant=",
                                                  bindingsLocked(HotKeyAction::assistantVoiceInput).constFirst().displayName()));
        }
    }
}
