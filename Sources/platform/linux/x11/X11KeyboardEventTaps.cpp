#include "platform/linux/x11/X11KeyboardEventTaps.h"

#include "platform/input/InjectedKeyRegistry.h"
#include "platform/input/KeyStateReader.h"
#include "platform/linux/x11/X11Keymap.h"
#include "platform/linux/x11/XcbConnection.h"

#include <QCoreApplication>
#include <QSocketNotifier>
#include <QThread>
#include <QTimer>

#include <xcb/xinput.h>
#include "platform/linux/x11/XcbXkb.h"

#include <xcb/xcbext.h>

#include <atomic>
#include <condition_variable>
#include <deque>
#include <map>
#include <set>
#include <thread>
#include <tuple>

namespace {

constexpr auto watchdogDeadline = std::chrono::milliseconds(250);
constexpr int keymapSettleMs = 100;

// What the server reported of one key event, to match a grabbed event with its raw twin.
struct EventKey {
    bool press;
    std::uint32_t detail;
    std::uint32_t time;
    bool operator==(const EventKey&) const = default;
};

bool isModifierPosition(std::uint32_t keyCode)
{
    return KeyStateReader::flagForKey(keyCode) != 0;
}

// Runs `block` on the object's thread and waits for it; directly when already there.
void runOn(QObject* object, const std::function<void()>& block)
{
    if (QThread::currentThread() == object->thread())
        block();
    else
        QMetaObject::invokeMethod(object, block, Qt::BlockingQueuedConnection);
}

} // namespace

class X11KeyboardEventTaps::Engine final : public QObject {
public:
    Engine(const QString& functionKeyName, const QByteArray& displayName, std::shared_ptr<InjectedKeyRegistry> injected)
        : m_grab(displayName)
        , m_watch(displayName)
        , m_functionKeyName(functionKeyName)
        , m_injected(std::move(injected))
    {
        if (!m_grab.isOpen() || !m_watch.isOpen())
            return;
        m_keymap = X11Keymap::read(m_grab, functionKeyName);
        const auto fn = m_keymap.positions.nativeKey(63);
        const xcb_query_extension_reply_t* xinput = xcb_get_extension_data(m_watch.get(), &xcb_input_id);
        if (!m_keymap.valid || !fn || !xinput || !xinput->present)
            return;
        m_fnNative = static_cast<xcb_keycode_t>(*fn);
        m_xinputOpcode = xinput->major_opcode;
        // Raw events of master devices name their physical source in `sourceid` from
        // XInput 2.1 on; the server reads the version per client.
        const auto version = m_watch.reply<xcb_input_xi_query_version_reply_t>(
            xcb_input_xi_query_version(m_watch.get(), 2, 2).sequence);
        if (!version)
            return;
        readTestDevices();
        struct {
            xcb_input_event_mask_t head;
            std::uint32_t mask;
        } mask {{XCB_INPUT_DEVICE_ALL_MASTER, 1},
                XCB_INPUT_XI_EVENT_MASK_RAW_KEY_PRESS | XCB_INPUT_XI_EVENT_MASK_RAW_KEY_RELEASE};
        xcb_input_xi_select_events(m_watch.get(), m_watch.root(), 1, &mask.head);
        // A new key map may move the Fn key or other keys; the server also sends these when the
        // core keyboard's source device changes, so the map is compared before anything is rebuilt.
        if (const auto* xkb = xcb_get_extension_data(m_grab.get(), &xcb_xkb_id); xkb && xkb->present) {
            m_xkbFirstEvent = xkb->first_event;
            const std::uint16_t events = XCB_XKB_EVENT_TYPE_NEW_KEYBOARD_NOTIFY | XCB_XKB_EVENT_TYPE_MAP_NOTIFY;
            const std::uint16_t parts = XCB_XKB_MAP_PART_KEY_TYPES | XCB_XKB_MAP_PART_KEY_SYMS | XCB_XKB_MAP_PART_MODIFIER_MAP;
            xcb_xkb_select_events(m_grab.get(), XCB_XKB_ID_USE_CORE_KBD, events, 0, events, parts, parts, nullptr);
        }
        m_valid = m_watch.sync() && m_grab.sync();
    }

    ~Engine() override { stopWatchdog(); }

    bool valid() const
    {
        std::lock_guard lock(m_stateLock);
        return m_valid;
    }

    // On the tap thread: socket notifiers and the watchdog. Nothing polls the server: a lost
    // connection makes its socket readable, and the read finds the connection broken.
    void start(QThread* thread)
    {
        moveToThread(thread);
        runOn(this, [this] {
            for (XcbConnection* x : {&m_grab, &m_watch}) {
                auto* notifier = new QSocketNotifier(x->fileDescriptor(), QSocketNotifier::Read, this);
                connect(notifier, &QSocketNotifier::activated, this, [this] { readEvents(); });
            }
            m_keymapCheck = new QTimer(this);
            m_keymapCheck->setSingleShot(true);
            m_keymapCheck->setInterval(keymapSettleMs);
            connect(m_keymapCheck, &QTimer::timeout, this, [this] { checkKeymap(); });
        });
        m_watchdog = std::thread([this] { watchdog(); });
    }

    // Grabs the Fn key; false when another client holds it.
    bool grab()
    {
        std::lock_guard lock(m_stateLock);
        if (m_grabHeld || !m_valid)
            return m_grabHeld;
        const xcb_void_cookie_t cookie = xcb_grab_key_checked(m_grab.get(), 0, m_grab.root(), XCB_MOD_MASK_ANY,
                                                              m_fnNative, XCB_GRAB_MODE_ASYNC, XCB_GRAB_MODE_SYNC);
        if (!m_grab.sync()) {
            xcb_discard_reply(m_grab.get(), cookie.sequence);
            return false;
        }
        xcb_generic_error_t* error = xcb_request_check(m_grab.get(), cookie);
        m_grabHeld = !error;
        std::free(error);
        QMetaObject::invokeMethod(this, [this] { readEvents(); }, Qt::QueuedConnection);
        return m_grabHeld;
    }

    void attach(KeyboardEventLayer layer, Callback callback)
    {
        std::lock_guard lock(m_stateLock);
        m_layers[layer] = Layer {std::make_shared<Callback>(std::move(callback)), true, false};
    }
    void detach(KeyboardEventLayer layer)
    {
        {
            std::lock_guard lock(m_stateLock);
            m_layers.erase(layer);
            if (layer == KeyboardEventLayer::hardware && m_grabHeld) {
                xcb_ungrab_key(m_grab.get(), m_fnNative, m_grab.root(), XCB_MOD_MASK_ANY);
                xcb_flush(m_grab.get());
                m_grabHeld = false;
            }
        }
        // A callback running now finishes before this returns.
        runOn(this, [] {});
    }
    bool layerValid(KeyboardEventLayer layer) const
    {
        std::lock_guard lock(m_stateLock);
        const auto it = m_layers.find(layer);
        return m_valid && it != m_layers.end() && it->second.valid;
    }
    bool layerEnabled(KeyboardEventLayer layer) const
    {
        std::lock_guard lock(m_stateLock);
        const auto it = m_layers.find(layer);
        if (!m_valid || it == m_layers.end() || !it->second.valid || !it->second.enabled)
            return false;
        return layer == KeyboardEventLayer::session || m_grabHeld;
    }
    void enable(KeyboardEventLayer layer)
    {
        std::lock_guard lock(m_stateLock);
        if (const auto it = m_layers.find(layer); it != m_layers.end() && it->second.valid)
            it->second.enabled = true;
    }
    void invalidateLayer(KeyboardEventLayer layer)
    {
        std::lock_guard lock(m_stateLock);
        if (const auto it = m_layers.find(layer); it != m_layers.end())
            it->second.valid = false;
    }

    void stop()
    {
        stopWatchdog();
        runOn(this, [this] {
            qDeleteAll(findChildren<QObject*>(Qt::FindDirectChildrenOnly));
            moveToThread(nullptr);
        });
    }

private:
    struct Layer {
        std::shared_ptr<Callback> callback;
        bool valid = true;
        bool enabled = false;
    };
    struct Delivered {
        EventKey key;
        KeyboardEventVerdict verdict;
    };

    void readTestDevices()
    {
        const auto reply = m_watch.reply<xcb_input_xi_query_device_reply_t>(
            xcb_input_xi_query_device(m_watch.get(), XCB_INPUT_DEVICE_ALL).sequence);
        if (!reply)
            return;
        for (auto it = xcb_input_xi_query_device_infos_iterator(reply.get()); it.rem; xcb_input_xi_device_info_next(&it)) {
            const QByteArray name(xcb_input_xi_device_info_name(it.data), it.data->name_len);
            if (name.contains("XTEST"))
                m_testDevices.insert(it.data->deviceid);
        }
    }

    std::uint64_t flagsNow() const
    {
        std::uint64_t flags = 0;
        for (const std::uint32_t native : m_down) {
            if (const auto position = m_keymap.positions.keyCode(native))
                flags |= KeyStateReader::flagForKey(*position);
        }
        return flags;
    }

    // Hands the event to its layer's tap, or to the other one while its own is off.
    KeyboardEventVerdict deliver(KeyboardEventLayer layer, const KeyboardEvent& event)
    {
        std::shared_ptr<Callback> callback;
        {
            std::lock_guard lock(m_stateLock);
            const auto usable = [&](KeyboardEventLayer l) {
                const auto it = m_layers.find(l);
                return it != m_layers.end() && it->second.valid && it->second.enabled
                    && (l == KeyboardEventLayer::session || m_grabHeld);
            };
            const KeyboardEventLayer other =
                layer == KeyboardEventLayer::hardware ? KeyboardEventLayer::session : KeyboardEventLayer::hardware;
            if (usable(layer))
                callback = m_layers[layer].callback;
            else if (usable(other))
                callback = m_layers[other].callback;
        }
        return callback ? (*callback)(event) : KeyboardEventVerdict::pass;
    }

    // A key event: its layer, the key's position and the flags after it. `fromRaw`: the
    // raw stream brought it, so a grabbed twin may still follow.
    std::optional<KeyboardEventVerdict> handleKey(const EventKey& key, KeyboardEventLayer layer, bool repeat, bool fromRaw)
    {
        const auto position = m_keymap.positions.keyCode(key.detail);
        if (key.press)
            m_down.insert(key.detail);
        else
            m_down.erase(key.detail);
        // Claimed even for keys without a position, so no announcement is left to match a
        // later event of another program. Whichever device brought it: a paste of ours goes
        // out as the keyboard the user typed on last.
        const bool own = m_injected && m_injected->claim(key.detail, key.press);
        if (own)
            layer = KeyboardEventLayer::session;
        if (!position)
            return std::nullopt;
        KeyboardEvent event;
        event.keyCode = *position;
        event.type = isModifierPosition(*position) ? KeyboardEvent::flagsChanged
                                                   : (key.press ? KeyboardEvent::keyDown : KeyboardEvent::keyUp);
        event.flags = flagsNow();
        event.timestamp = std::uint64_t(key.time) * 1'000'000;
        event.isRepeat = repeat;
        event.sourceProcessID = layer == KeyboardEventLayer::hardware ? 0 : own ? QCoreApplication::applicationPid() : -1;
        const KeyboardEventVerdict verdict = deliver(layer, event);
        // Kept only while a grabbed twin is due, so no history of typed keys builds up. Time
        // stamps are in milliseconds: an entry left without a twin would be taken for a later
        // event of the same key in the same millisecond.
        if (fromRaw && expectsGrabbedTwin(key)) {
            m_delivered.push_back({key, verdict});
            if (m_delivered.size() > 16)
                m_delivered.pop_front();
        }
        return verdict;
    }

    bool expectsGrabbedTwin(const EventKey& key) const
    {
        std::lock_guard lock(m_stateLock);
        return m_grabHeld && (m_grabActive || key.detail == m_fnNative);
    }

    std::optional<KeyboardEventVerdict> alreadyDelivered(const EventKey& key)
    {
        for (auto it = m_delivered.begin(); it != m_delivered.end(); ++it) {
            if (it->key == key) {
                const KeyboardEventVerdict verdict = it->verdict;
                m_delivered.erase(it);
                return verdict;
            }
        }
        return std::nullopt;
    }

    void handleRaw(const xcb_input_raw_key_press_event_t* raw)
    {
        const EventKey key {raw->event_type == XCB_INPUT_RAW_KEY_PRESS, raw->detail, raw->time};
        const KeyboardEventLayer layer =
            m_testDevices.contains(raw->sourceid) ? KeyboardEventLayer::session : KeyboardEventLayer::hardware;
        if (m_handledGrabbed.erase(key) > 0) {
            // Its grabbed twin came first and was handed over already.
            return;
        }
        bool grabHeld = false;
        {
            std::lock_guard lock(m_stateLock);
            grabHeld = m_grabHeld;
        }
        // With the grab held, an Fn press only counts when the grab delivers it too:
        // another client's keyboard grab (a locker, an open menu) withholds it.
        if (grabHeld && key.detail == m_fnNative && key.press && !m_grabActive) {
            m_withheldFnPress = {key, layer};
            return;
        }
        if (m_withheldFnPress && key.detail == m_fnNative && !key.press) {
            m_withheldFnPress.reset();
            return;
        }
        const bool repeat = key.press && (raw->flags & XCB_INPUT_KEY_EVENT_FLAGS_KEY_REPEAT || m_down.contains(key.detail));
        handleKey(key, layer, repeat, true);
    }

    void handleGrabbed(bool press, const xcb_key_press_event_t* event)
    {
        const EventKey key {press, event->detail, event->time};
        {
            std::lock_guard lock(m_watchdogLock);
            m_pendingSince = std::chrono::steady_clock::now();
            m_pending = true;
        }
        m_watchdogWake.notify_all();
        if (press && key.detail == m_fnNative)
            m_grabActive = true;
        std::optional<KeyboardEventVerdict> verdict = alreadyDelivered(key);
        if (!verdict) {
            KeyboardEventLayer layer = KeyboardEventLayer::hardware;
            bool rawTwinSeen = false;
            if (m_withheldFnPress && m_withheldFnPress->first == key) {
                layer = m_withheldFnPress->second;
                m_withheldFnPress.reset();
                rawTwinSeen = true;
            } else if (!drainRaw(key, &layer) && m_injected && m_injected->isAnnounced(key.detail, key.press)) {
                // Its raw twin names the device; for a key this process announced, a round
                // trip on the watch connection brings it, so the key is known as its own.
                if (m_watch.sync())
                    drainRaw(key, &layer);
            }
            verdict = handleKey(key, layer, press && m_down.contains(key.detail), false);
            // Only a twin still to come is skipped: a stale mark would swallow the next event
            // of this key in the same millisecond (a paste pressing a held key again).
            if (!rawTwinSeen) {
                m_handledGrabbed.insert(key);
                if (m_handledGrabbed.size() > 16)
                    m_handledGrabbed.erase(m_handledGrabbed.begin());
            }
        }
        bool answer = false;
        {
            std::lock_guard lock(m_watchdogLock);
            answer = m_pending; // false: the watchdog replayed it already
            m_pending = false;
        }
        const bool keep = verdict.value_or(KeyboardEventVerdict::pass) == KeyboardEventVerdict::consume;
        if (answer) {
            xcb_allow_events(m_grab.get(), keep ? XCB_ALLOW_SYNC_KEYBOARD : XCB_ALLOW_REPLAY_KEYBOARD, event->time);
            xcb_flush(m_grab.get());
        }
        if (!keep || !answer || (!press && key.detail == m_fnNative))
            m_grabActive = false;
    }

    // Reads raw events already queued on the watch connection, remembering them for later;
    // true when the twin of `wanted` is among them.
    bool drainRaw(const EventKey& wanted, KeyboardEventLayer* layer)
    {
        const auto matches = [&](xcb_generic_event_t* event) {
            const auto* generic = reinterpret_cast<xcb_ge_generic_event_t*>(event);
            if ((event->response_type & 0x7f) != XCB_GE_GENERIC || generic->extension != m_xinputOpcode)
                return false;
            const auto* raw = reinterpret_cast<xcb_input_raw_key_press_event_t*>(event);
            if (!(EventKey {raw->event_type == XCB_INPUT_RAW_KEY_PRESS, raw->detail, raw->time} == wanted))
                return false;
            *layer = m_testDevices.contains(raw->sourceid) ? KeyboardEventLayer::session : KeyboardEventLayer::hardware;
            return true;
        };
        for (const auto& queued : m_queuedRaw) {
            if (matches(queued.get()))
                return true;
        }
        while (xcb_generic_event_t* event = xcb_poll_for_event(m_watch.get())) {
            m_queuedRaw.emplace_back(event);
            if (matches(event))
                return true;
        }
        return false;
    }

    // Raw events first, in the order the server made them; a grabbed event after them
    // finds its raw twin handed over already, or a withheld Fn press to release.
    void readEvents()
    {
        for (;;) {
            bool any = false;
            while (xcb_generic_event_t* event = nextRaw()) {
                any = true;
                const auto* generic = reinterpret_cast<xcb_ge_generic_event_t*>(event);
                if ((event->response_type & 0x7f) == XCB_GE_GENERIC && generic->extension == m_xinputOpcode
                    && (generic->event_type == XCB_INPUT_RAW_KEY_PRESS || generic->event_type == XCB_INPUT_RAW_KEY_RELEASE))
                    handleRaw(reinterpret_cast<xcb_input_raw_key_press_event_t*>(event));
                std::free(event);
            }
            if (xcb_generic_event_t* event = xcb_poll_for_event(m_grab.get())) {
                any = true;
                const std::uint8_t type = event->response_type & 0x7f;
                if (type == XCB_KEY_PRESS || type == XCB_KEY_RELEASE)
                    handleGrabbed(type == XCB_KEY_PRESS, reinterpret_cast<xcb_key_press_event_t*>(event));
                else if (m_xkbFirstEvent && type == m_xkbFirstEvent && m_keymapCheck)
                    m_keymapCheck->start(); // a burst of notices gives one check
                std::free(event);
            }
            if (!any)
                break;
        }
        checkConnections();
    }

    xcb_generic_event_t* nextRaw()
    {
        if (!m_queuedRaw.empty()) {
            xcb_generic_event_t* event = m_queuedRaw.front().release();
            m_queuedRaw.pop_front();
            return event;
        }
        return xcb_poll_for_event(m_watch.get());
    }

    // Reads the key map again; when keys moved, the taps are told to be made anew (a new
    // engine reads the map it grabs by).
    void checkKeymap()
    {
        const X11Keymap fresh = X11Keymap::read(m_grab, m_functionKeyName);
        // The round trips may have read events off the socket that the notifier will not announce.
        QMetaObject::invokeMethod(this, [this] { readEvents(); }, Qt::QueuedConnection);
        if (!fresh.valid || fresh.positions.samePositions(m_keymap.positions) || m_keymapChangeReported)
            return;
        m_keymapChangeReported = true;
        KeyboardEvent notice;
        notice.type = KeyboardEvent::keymapChanged;
        deliver(KeyboardEventLayer::hardware, notice);
    }

    void checkConnections()
    {
        if (xcb_connection_has_error(m_grab.get()) || xcb_connection_has_error(m_watch.get()))
            lose();
    }

    void lose()
    {
        std::lock_guard lock(m_stateLock);
        m_valid = false;
    }

    void watchdog()
    {
        std::unique_lock lock(m_watchdogLock);
        while (!m_stopWatchdog) {
            // Sleeps while no grabbed event waits for its answer: an idle program never wakes here.
            if (!m_pending) {
                m_watchdogWake.wait(lock);
                continue;
            }
            if (const auto due = m_pendingSince + watchdogDeadline; std::chrono::steady_clock::now() < due) {
                m_watchdogWake.wait_until(lock, due);
                continue;
            }
            m_pending = false;
            xcb_allow_events(m_grab.get(), XCB_ALLOW_REPLAY_KEYBOARD, XCB_CURRENT_TIME);
            xcb_flush(m_grab.get());
            std::shared_ptr<Callback> callback;
            {
                std::lock_guard state(m_stateLock);
                if (const auto it = m_layers.find(KeyboardEventLayer::hardware); it != m_layers.end()) {
                    it->second.enabled = false;
                    callback = it->second.callback;
                }
            }
            if (callback) {
                lock.unlock();
                KeyboardEvent notice;
                notice.type = KeyboardEvent::tapDisabledByTimeout;
                (*callback)(notice);
                lock.lock();
            }
        }
    }

    void stopWatchdog()
    {
        {
            std::lock_guard lock(m_watchdogLock);
            m_stopWatchdog = true;
        }
        m_watchdogWake.notify_all();
        if (m_watchdog.joinable())
            m_watchdog.join();
    }

    XcbConnection m_grab;
    XcbConnection m_watch;
    QString m_functionKeyName;
    std::shared_ptr<InjectedKeyRegistry> m_injected;
    X11Keymap m_keymap;
    std::uint8_t m_xkbFirstEvent = 0;
    xcb_keycode_t m_fnNative = 0;
    std::uint8_t m_xinputOpcode = 0;
    std::set<std::uint16_t> m_testDevices;

    mutable std::mutex m_stateLock;
    bool m_valid = false;
    bool m_grabHeld = false;
    std::map<KeyboardEventLayer, Layer> m_layers;

    // Tap thread only.
    std::set<std::uint32_t> m_down; // native keys down now, nothing else is kept
    std::deque<Delivered> m_delivered;
    struct KeyLess {
        bool operator()(const EventKey& a, const EventKey& b) const
        {
            return std::tie(a.press, a.detail, a.time) < std::tie(b.press, b.detail, b.time);
        }
    };
    std::set<EventKey, KeyLess> m_handledGrabbed;
    std::optional<std::pair<EventKey, KeyboardEventLayer>> m_withheldFnPress;
    bool m_grabActive = false;
    std::deque<std::unique_ptr<xcb_generic_event_t, XcbConnection::FreeDeleter>> m_queuedRaw;
    QTimer* m_keymapCheck = nullptr;
    bool m_keymapChangeReported = false;

    std::mutex m_watchdogLock;
    std::condition_variable m_watchdogWake;
    bool m_pending = false;
    std::chrono::steady_clock::time_point m_pendingSince;
    bool m_stopWatchdog = false;
    std::thread m_watchdog;
};

namespace {

class X11Tap final : public KeyboardEventTap {
public:
    X11Tap(std::shared_ptr<X11KeyboardEventTaps::Engine> engine, KeyboardEventLayer layer)
        : m_engine(std::move(engine))
        , m_layer(layer)
    {
    }
    ~X11Tap() override { invalidate(); }
    bool isValid() const override { return m_engine && m_engine->layerValid(m_layer); }
    bool isEnabled() const override { return m_engine && m_engine->layerEnabled(m_layer); }
    void enable() override
    {
        if (m_engine)
            m_engine->enable(m_layer);
    }
    void invalidate() override
    {
        if (!m_engine)
            return;
        m_engine->invalidateLayer(m_layer);
        m_engine->detach(m_layer);
        auto engine = std::move(m_engine);
        if (engine.use_count() == 1)
            engine->stop();
    }

private:
    std::shared_ptr<X11KeyboardEventTaps::Engine> m_engine;
    KeyboardEventLayer m_layer;
};

} // namespace

X11KeyboardEventTaps::X11KeyboardEventTaps(QString functionKeyName, QByteArray displayName,
                                           std::shared_ptr<InjectedKeyRegistry> injected)
    : m_functionKeyName(std::move(functionKeyName))
    , m_displayName(std::move(displayName))
    , m_injected(std::move(injected))
{
    if (m_displayName.isEmpty() && qEnvironmentVariableIsEmpty("DISPLAY")) {
        m_unavailableReason = QStringLiteral("noDisplay");
        return;
    }
    if (m_displayName.isEmpty() && qEnvironmentVariable("XDG_SESSION_TYPE") == QLatin1String("wayland")) {
        m_unavailableReason = QStringLiteral("wayland");
        return;
    }
    XcbConnection x(m_displayName);
    if (!x.isOpen()) {
        m_unavailableReason = QStringLiteral("noDisplay");
        return;
    }
    const auto* xinput = xcb_get_extension_data(x.get(), &xcb_input_id);
    const auto version = xinput && xinput->present
        ? x.reply<xcb_input_xi_query_version_reply_t>(xcb_input_xi_query_version(x.get(), 2, 1).sequence)
        : nullptr;
    if (!version || version->major_version < 2 || (version->major_version == 2 && version->minor_version < 1)) {
        m_unavailableReason = QStringLiteral("noXInput2");
        return;
    }
    const auto* xkb = xcb_get_extension_data(x.get(), &xcb_xkb_id);
    if (!xkb || !xkb->present)
        m_unavailableReason = QStringLiteral("noXkb");
}

X11KeyboardEventTaps::~X11KeyboardEventTaps() = default;

bool X11KeyboardEventTaps::isTrusted() const
{
    return m_unavailableReason.isEmpty();
}

std::unique_ptr<KeyboardEventTap> X11KeyboardEventTaps::create(KeyboardEventLayer layer, Callback callback,
                                                               QThread* thread)
{
    if (!isTrusted() || !thread)
        return nullptr;
    std::shared_ptr<Engine> engine;
    {
        std::lock_guard lock(m_lock);
        engine = m_engine.lock();
        if (!engine || !engine->valid()) {
            engine = std::make_shared<Engine>(m_functionKeyName, m_displayName, m_injected);
            if (!engine->valid())
                return nullptr;
            engine->start(thread);
            m_engine = engine;
        }
    }
    engine->attach(layer, std::move(callback));
    if (layer == KeyboardEventLayer::hardware)
        engine->grab();
    return std::make_unique<X11Tap>(std::move(engine), layer);
}
