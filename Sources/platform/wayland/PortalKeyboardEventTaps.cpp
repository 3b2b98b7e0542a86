/*
 * Turns the desktop's shortcut signals into key events for a callback, and answers key-state
 * questions from the same shortcut source. A tap from create() starts disabled and drops events
 * until enable() finds the portal binding or bound. Signals are queued to a receiver on the
 * caller's thread, where deliver() filters out our own paste, asks eventsFor() for the matching
 * events and passes them on in order. The tap and its queued handlers share one state object,
 * whose lock lets invalidate() wait for a running callback. The key-state reader keeps no state of
 * its own: it asks which shortcuts are active and maps them through keysOf().
 */
#include "platform/wayland/PortalKeyboardEventTaps.h"

#include "platform/input/InjectedKeyRegistry.h"
#include "platform/wayland/PortalGlobalShortcuts.h"

#include <QMetaObject>
#include <QObject>
#include <QPointer>
#include <QSet>
#include <QThread>

#include <atomic>
#include <chrono>
#include <mutex>

namespace {

constexpr std::uint32_t fnKey = 63;
constexpr std::uint32_t shiftKey = 56;
constexpr std::uint32_t spaceKey = 49;
// The evdev code of the paste's first key (left Ctrl).
constexpr std::uint32_t pasteLeadKey = 29;

std::uint64_t monotonicNanoseconds()
{
    // The steady clock never steps back when the wall time is changed, so later events never carry
    // earlier stamps.
    return std::uint64_t(std::chrono::duration_cast<std::chrono::nanoseconds>(
                             std::chrono::steady_clock::now().time_since_epoch())
                             .count());
}

bool isPortalUsable(PortalGlobalShortcuts::State state)
{
    // Binding counts as usable, so a tap can be created and enabled before the desktop has
    // answered.
    return state == PortalGlobalShortcuts::State::binding || state == PortalGlobalShortcuts::State::bound;
}

} // namespace

class PortalKeyboardEventTaps::Tap final : public KeyboardEventTap {
public:
    Tap(std::shared_ptr<PortalGlobalShortcuts> shortcuts, std::shared_ptr<InjectedKeyRegistry> injected,
        Callback callback, QThread* thread)
        : m_shortcuts(std::move(shortcuts)), m_state(std::make_shared<State>())
    {
        m_state->injected = std::move(injected);
        m_state->callback = std::move(callback);
        // Made without a parent, because Qt refuses to move an object that has one to another
        // thread.
        m_receiver = new QObject;
        m_receiver->moveToThread(thread);
        // The receiver may outlive this tap by a turn of its thread's loop: the state it
        // shares says whether the tap still stands.
        const std::shared_ptr<State> state = m_state;
        PortalGlobalShortcuts* source = m_shortcuts.get();
        // Queued, so deliver() runs in the receiver's thread loop and not inside the emitter. Both
        // signals go to one receiver, which keeps a press ahead of its release.
        QObject::connect(source, &PortalGlobalShortcuts::activated, m_receiver,
                         [state](const QString& id) { state->deliver(id, true); }, Qt::QueuedConnection);
        QObject::connect(source, &PortalGlobalShortcuts::deactivated, m_receiver,
                         [state](const QString& id) { state->deliver(id, false); }, Qt::QueuedConnection);
        // Only final answers disable the tap: cancelled or refused reaches disable(), while lost
        // leaves an enabled tap enabled.
        QObject::connect(source, &PortalGlobalShortcuts::stateChanged, m_receiver,
                         [state](PortalGlobalShortcuts::State portal) {
                             // A lost session is made again, one the desktop ended at the next
                             // start: the tap hears the new one.
                             if (!isPortalUsable(portal) && portal != PortalGlobalShortcuts::State::idle
                                 && portal != PortalGlobalShortcuts::State::lost
                                 && portal != PortalGlobalShortcuts::State::endedByDesktop)
                                 state->disable();
                         },
                         Qt::QueuedConnection);
    }

    ~Tap() override { invalidate(); }

    bool isValid() const override { return m_state->valid; }
    bool isEnabled() const override { return m_state->valid && m_state->enabled; }
    // With an unusable portal this leaves the tap disabled, or turns it off without a notice;
    // callers learn the result from isEnabled().
    void enable() override { m_state->enabled = m_state->valid && isPortalUsable(m_shortcuts->state()); }

    void invalidate() override
    {
        {
            // Waits for a callback under way: none runs once this returns.
            std::lock_guard lock(m_state->lock);
            m_state->valid = false;
        }
        // The destructor calls this again after an explicit invalidate(); the null pointer makes
        // the second pass harmless. deleteLater() is needed because the receiver belongs to
        // another thread, whose loop must run to free it.
        if (m_receiver) {
            m_receiver->deleteLater();
            m_receiver = nullptr;
        }
    }

private:
    // The lock is held while the callback runs and also guards the dropped set. The two flags are
    // atomic because isValid(), isEnabled() and enable() touch them without the lock.
    struct State {
        // Recursive: a callback may invalidate its own tap.
        std::recursive_mutex lock;
        std::atomic<bool> valid {true};
        std::atomic<bool> enabled {false};
        std::shared_ptr<InjectedKeyRegistry> injected;
        Callback callback;
        // Activations dropped as our own paste's, whose releases are dropped too.
        QSet<QString> dropped;

        void deliver(const QString& id, bool press)
        {
            std::lock_guard guard(lock);
            if (!valid || !enabled)
                return;
            // Checked on presses only: a shortcut whose press was delivered before the paste began
            // must still get its release, or its keys would stay down for the listener.
            if (press && injected && injected->isAnnounced(pasteLeadKey, true)) {
                dropped.insert(id);
                return;
            }
            if (!press && dropped.remove(id))
                return;
            // One stamp for the whole gesture: the assistant's Fn and Space events carry the same
            // time.
            const std::uint64_t now = monotonicNanoseconds();
            for (const KeyboardEvent& event : eventsFor(id, press, now)) {
                // The callback may have invalidated the tap on the previous event, so after Fn
                // down, for example, Space is no longer sent.
                if (!valid)
                    return;
                callback(event);
            }
        }

        void disable()
        {
            std::lock_guard guard(lock);
            if (!valid || !enabled)
                return;
            // Cleared before the callback runs, so a callback that calls enable() is not
            // overwritten, and a second failing state sends no second notice.
            enabled = false;
            KeyboardEvent notice;
            notice.type = KeyboardEvent::tapDisabledByUserInput;
            notice.timestamp = monotonicNanoseconds();
            callback(notice);
        }
    };

    std::shared_ptr<PortalGlobalShortcuts> m_shortcuts;
    std::shared_ptr<State> m_state;
    QObject* m_receiver = nullptr;
};

PortalKeyboardEventTaps::PortalKeyboardEventTaps(std::shared_ptr<PortalGlobalShortcuts> shortcuts,
                                                 std::shared_ptr<InjectedKeyRegistry> injected)
    : m_shortcuts(std::move(shortcuts)), m_injected(std::move(injected))
{
}

PortalKeyboardEventTaps::~PortalKeyboardEventTaps() = default;

bool PortalKeyboardEventTaps::isTrusted() const
{
    return isPortalUsable(m_shortcuts->state());
}

std::unique_ptr<KeyboardEventTap> PortalKeyboardEventTaps::create(KeyboardEventLayer, Callback callback,
                                                                  QThread* thread)
{
    // Returns null when the portal is unusable or no thread is given, so callers must check. The
    // layer is not looked at.
    if (!isTrusted() || !thread)
        return nullptr;
    return std::make_unique<Tap>(m_shortcuts, m_injected, std::move(callback), thread);
}

QString PortalKeyboardEventTaps::desktopShortcutsProblem() const
{
    switch (const auto state = m_shortcuts->state()) {
    case PortalGlobalShortcuts::State::idle:
    case PortalGlobalShortcuts::State::binding: return QStringLiteral("waiting");
    case PortalGlobalShortcuts::State::unavailable: return QStringLiteral("shortcutsMissing");
    case PortalGlobalShortcuts::State::lost: return QStringLiteral("portalGone");
    case PortalGlobalShortcuts::State::refused:
    case PortalGlobalShortcuts::State::cancelled:
    case PortalGlobalShortcuts::State::timedOut:
    case PortalGlobalShortcuts::State::failed:
    case PortalGlobalShortcuts::State::appIdRequired:
    case PortalGlobalShortcuts::State::endedByDesktop: return PortalGlobalShortcuts::stateName(state);
    case PortalGlobalShortcuts::State::bound:
        // Bound, but the desktop holds no key for dictation (the user cleared it, or another
        // program has it).
        return dictationKeyTitle().isEmpty() ? QStringLiteral("unassigned") : QString();
    }
    // Reached only by a value outside the listed states, which then reads as no problem.
    return {};
}

QString PortalKeyboardEventTaps::dictationKeyTitle() const
{
    // A missing trigger and one of blanks only both come out empty, which
    // desktopShortcutsProblem() reports as unassigned.
    return m_shortcuts->triggers().value(QString::fromLatin1(dictation)).trimmed();
}

std::optional<QMap<QString, QString>> PortalKeyboardEventTaps::desktopKeyTitles() const
{
    // One copy serves all three titles. Each id gets an entry, empty when it has no trigger, and
    // the optional is always filled.
    const QMap<QString, QString> triggers = m_shortcuts->triggers();
    QMap<QString, QString> titles;
    for (const char* id : {dictation, translation, assistant})
        titles.insert(QString::fromLatin1(id), triggers.value(QString::fromLatin1(id)).trimmed());
    return titles;
}

QList<KeyboardEvent> PortalKeyboardEventTaps::eventsFor(const QString& id, bool press, std::uint64_t timestamp)
{
    const auto event = [timestamp](std::uint32_t type, std::uint32_t key, std::uint64_t flags) {
        KeyboardEvent result;
        result.type = type;
        result.keyCode = key;
        result.flags = flags;
        result.timestamp = timestamp;
        return result;
    };
    const std::uint64_t fn = EventFlag::secondaryFn;
    if (id == QLatin1String(dictation))
        return {event(KeyboardEvent::flagsChanged, fnKey, press ? fn : 0)};
    // One event carries both flags under the Fn key code, and the release clears both with 0.
    // Shift gets no event of its own, though keysOf() lists it as held.
    if (id == QLatin1String(translation))
        return {event(KeyboardEvent::flagsChanged, fnKey, press ? fn | EventFlag::shift : 0)};
    if (id == QLatin1String(assistant)) {
        if (press)
            return {event(KeyboardEvent::flagsChanged, fnKey, fn), event(KeyboardEvent::keyDown, spaceKey, fn)};
        // The reverse of the press: Space goes up while the Fn flag is still set, then Fn is
        // released.
        return {event(KeyboardEvent::keyUp, spaceKey, fn), event(KeyboardEvent::flagsChanged, fnKey, 0)};
    }
    // An unknown id plays nothing, so deliver() makes no callback for it.
    return {};
}

QList<std::uint32_t> PortalKeyboardEventTaps::keysOf(const QString& id)
{
    if (id == QLatin1String(dictation))
        return {fnKey};
    if (id == QLatin1String(translation))
        return {fnKey, shiftKey};
    if (id == QLatin1String(assistant))
        return {fnKey, spaceKey};
    return {};
}

PortalKeyStateReader::PortalKeyStateReader(std::shared_ptr<PortalGlobalShortcuts> shortcuts)
    : m_shortcuts(std::move(shortcuts))
{
}

bool PortalKeyStateReader::keyIsDown(std::uint32_t keyCode) const
{
    // Shortcuts can overlap: with dictation released but the assistant still active, key 63 stays
    // down and so does 49.
    for (const char* id : {PortalKeyboardEventTaps::dictation, PortalKeyboardEventTaps::translation,
                           PortalKeyboardEventTaps::assistant}) {
        const QString name = QString::fromLatin1(id);
        if (m_shortcuts->isActive(name) && PortalKeyboardEventTaps::keysOf(name).contains(keyCode))
            return true;
    }
    return false;
}

std::uint64_t PortalKeyStateReader::functionFlags() const
{
    std::uint64_t flags = 0;
    // Space is not asked for here. With translation active both keys are down and their flags are
    // combined; with nothing active the result is 0.
    for (const std::uint32_t key : {fnKey, shiftKey}) {
        if (keyIsDown(key))
            flags |= flagForKey(key);
    }
    return flags;
}
