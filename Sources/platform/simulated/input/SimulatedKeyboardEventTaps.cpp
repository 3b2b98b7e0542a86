/*
 * Plays the system's part for keyboard taps: create() gives the caller an owned tap and keeps a
 * raw pointer per layer, and deliver() and disable() use that pointer to find the callback. One
 * mutex in the owner guards its own settings and the state of its taps, and callbacks run only
 * after it is released. Owner and taps may go in either order, as each destructor unhooks itself
 * from the other side. The system setting at the end is separate and has its own mutex.
 */
#include "platform/simulated/input/SimulatedKeyboardEventTaps.h"

SimulatedKeyboardEventTaps::~SimulatedKeyboardEventTaps()
{
    QMutexLocker lock(&m_mutex);
    // Taps belong to whoever called create() and may outlive this object. With a null owner their
    // later calls skip the lock and the map.
    for (auto& [layer, tap] : m_taps)
        tap->m_owner = nullptr;
}

bool SimulatedKeyboardEventTaps::isTrusted() const
{
    QMutexLocker lock(&m_mutex);
    return m_trusted;
}

std::unique_ptr<KeyboardEventTap> SimulatedKeyboardEventTaps::create(KeyboardEventLayer layer, Callback callback, QThread*)
{
    QMutexLocker lock(&m_mutex);
    // Counted before the refusal check, so refused attempts count too. After failCreations(layer,
    // 2), three calls give null, null and a tap, and creations(layer) is 3.
    ++m_creations[layer];
    if (int& failures = m_failures[layer]; failures > 0) {
        --failures;
        return nullptr;
    }
    // A layer that was never configured reads as false here, so its taps can be enabled.
    auto tap = std::make_unique<Tap>(*this, layer, std::move(callback), m_enableFails[layer]);
    // A second tap on the same layer takes over the entry. The earlier one lives on with its
    // caller but gets no more events from here.
    m_taps[layer] = tap.get();
    return tap;
}

void SimulatedKeyboardEventTaps::setTrusted(bool trusted)
{
    QMutexLocker lock(&m_mutex);
    m_trusted = trusted;
}

void SimulatedKeyboardEventTaps::failCreations(KeyboardEventLayer layer, int count)
{
    QMutexLocker lock(&m_mutex);
    m_failures[layer] = count;
}

void SimulatedKeyboardEventTaps::setEnableFails(KeyboardEventLayer layer, bool fails)
{
    QMutexLocker lock(&m_mutex);
    m_enableFails[layer] = fails;
    // The live tap keeps its own copy of the flag, so the map alone would reach only future taps.
    // A tap that is already on stays on.
    if (const auto it = m_taps.find(layer); it != m_taps.end())
        it->second->m_enableFails = fails;
}

int SimulatedKeyboardEventTaps::creations(KeyboardEventLayer layer) const
{
    QMutexLocker lock(&m_mutex);
    const auto it = m_creations.find(layer);
    return it == m_creations.end() ? 0 : it->second;
}

SimulatedKeyboardEventTaps::Tap* SimulatedKeyboardEventTaps::tap(KeyboardEventLayer layer) const
{
    QMutexLocker lock(&m_mutex);
    const auto it = m_taps.find(layer);
    return it == m_taps.end() ? nullptr : it->second;
}

KeyboardEventVerdict SimulatedKeyboardEventTaps::deliver(KeyboardEventLayer layer, const KeyboardEvent& event)
{
    Callback callback;
    {
        // The callback is copied under the lock and called after it. It may call enable() or
        // isEnabled() on its tap, which take this same non-recursive mutex and would deadlock.
        QMutexLocker lock(&m_mutex);
        const auto it = m_taps.find(layer);
        if (it != m_taps.end() && it->second->m_valid && it->second->m_enabled)
            callback = it->second->m_callback;
    }
    const KeyboardEventVerdict verdict = callback ? callback(event) : KeyboardEventVerdict::pass;
    QMutexLocker lock(&m_mutex);
    // Logged even when no tap heard the event, with the verdict pass. As this follows the
    // callback, an event delivered from inside the callback is logged first.
    m_verdicts.append({layer, event, verdict});
    return verdict;
}

void SimulatedKeyboardEventTaps::disable(KeyboardEventLayer layer, std::uint32_t noticeType)
{
    Callback callback;
    {
        QMutexLocker lock(&m_mutex);
        const auto it = m_taps.find(layer);
        if (it == m_taps.end())
            return;
        // Off before the notice is sent, so a callback that re-enables its tap has the last word.
        it->second->m_enabled = false;
        callback = it->second->m_callback;
    }
    KeyboardEvent notice;
    notice.type = noticeType;
    callback(notice);
}

QList<SimulatedKeyboardEventTaps::Verdict> SimulatedKeyboardEventTaps::verdicts() const
{
    QMutexLocker lock(&m_mutex);
    return m_verdicts;
}

SimulatedKeyboardEventTaps::Tap::Tap(SimulatedKeyboardEventTaps& owner, KeyboardEventLayer layer, Callback callback,
                                     bool enableFails)
    : m_owner(&owner)
    , m_layer(layer)
    , m_callback(std::move(callback))
    , m_enableFails(enableFails)
{
}

SimulatedKeyboardEventTaps::Tap::~Tap()
{
    if (!m_owner)
        return;
    QMutexLocker lock(&m_owner->m_mutex);
    // Erased only if the entry is still this tap; a newer tap on the layer must stay registered.
    if (const auto it = m_owner->m_taps.find(m_layer); it != m_owner->m_taps.end() && it->second == this)
        m_owner->m_taps.erase(it);
}

bool SimulatedKeyboardEventTaps::Tap::isValid() const
{
    // QMutexLocker does nothing when given a null mutex, so a tap that outlived its owner can
    // still be asked.
    QMutexLocker lock(m_owner ? &m_owner->m_mutex : nullptr);
    return m_valid;
}

bool SimulatedKeyboardEventTaps::Tap::isEnabled() const
{
    QMutexLocker lock(m_owner ? &m_owner->m_mutex : nullptr);
    return m_valid && m_enabled;
}

void SimulatedKeyboardEventTaps::Tap::enable()
{
    QMutexLocker lock(m_owner ? &m_owner->m_mutex : nullptr);
    // A refusal is silent; the caller finds out through isEnabled().
    if (m_valid && !m_enableFails)
        m_enabled = true;
}

void SimulatedKeyboardEventTaps::Tap::invalidate()
{
    QMutexLocker lock(m_owner ? &m_owner->m_mutex : nullptr);
    m_valid = false;
    // Cleared as well, so a later setValid(true) does not bring the tap back enabled.
    m_enabled = false;
}

void SimulatedKeyboardEventTaps::Tap::setValid(bool valid)
{
    QMutexLocker lock(m_owner ? &m_owner->m_mutex : nullptr);
    // The enabled flag is left alone: a tap that was on reads as off while invalid and as on again
    // once valid.
    m_valid = valid;
}

void SimulatedKeyboardEventTaps::Tap::setEnabled(bool enabled)
{
    QMutexLocker lock(m_owner ? &m_owner->m_mutex : nullptr);
    // Sets the flag directly, even when enable() is scripted to fail. isEnabled() still needs the
    // tap to be valid.
    m_enabled = enabled;
}

std::optional<qint64> SimulatedSystemFnSetting::read()
{
    QMutexLocker lock(&m_mutex);
    // Empty until a value is written or set.
    return m_stored;
}

bool SimulatedSystemFnSetting::write(qint64 value, QString* error)
{
    QMutexLocker lock(&m_mutex);
    // A refused write keeps the old value, and the caller may pass null if it does not want the
    // message.
    if (m_writeFails) {
        if (error)
            *error = QStringLiteral("write refused");
        return false;
    }
    m_stored = value;
    return true;
}

void SimulatedSystemFnSetting::setStored(std::optional<qint64> value)
{
    QMutexLocker lock(&m_mutex);
    // Works while writes are set to fail, and an empty value puts the setting back to unset.
    m_stored = value;
}

void SimulatedSystemFnSetting::setWriteFails(bool fails)
{
    QMutexLocker lock(&m_mutex);
    m_writeFails = fails;
}

QString SimulatedKeyboardEventTaps::dictationKeyTitle() const
{
    QMutexLocker locker(&m_mutex);
    return m_dictationKeyTitle;
}

void SimulatedKeyboardEventTaps::setDictationKeyTitle(const QString& title)
{
    QMutexLocker locker(&m_mutex);
    m_dictationKeyTitle = title;
}

QString SimulatedKeyboardEventTaps::desktopShortcutsProblem() const
{
    QMutexLocker locker(&m_mutex);
    return m_desktopShortcutsProblem;
}

void SimulatedKeyboardEventTaps::setDesktopShortcutsProblem(const QString& problem)
{
    QMutexLocker locker(&m_mutex);
    m_desktopShortcutsProblem = problem;
}

std::optional<QMap<QString, QString>> SimulatedKeyboardEventTaps::desktopKeyTitles() const
{
    QMutexLocker locker(&m_mutex);
    return m_desktopKeyTitles;
}

void SimulatedKeyboardEventTaps::setDesktopKeyTitles(std::optional<QMap<QString, QString>> titles)
{
    QMutexLocker locker(&m_mutex);
    m_desktopKeyTitles = std::move(titles);
}
