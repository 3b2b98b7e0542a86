#include "platform/linux/x11/XTestSyntheticKeys.h"

#include "platform/BackgroundPools.h"
#include "platform/BackgroundWork.h"
#include "platform/input/InjectedKeyRegistry.h"
#include "platform/input/TerminalPasteKey.h"
#include "platform/linux/x11/XcbConnection.h"

#include <xcb/xcb.h>
#include <xcb/xinput.h>
#include <xcb/xtest.h>

#include <QThreadPool>

#include <algorithm>
#include <array>
#include <cstring>
#include <functional>
#include <optional>
#include <vector>

namespace {

constexpr quint32 keysymV = 0x0076;
constexpr quint32 keysymControlL = 0xffe3;
constexpr quint32 keysymShiftL = 0xffe1;
constexpr quint32 keysymAltL = 0xffe9;
// Shift, Control, Alt, Meta, Super and Hyper, left and right: released for the stroke.
constexpr quint32 modifierKeysyms[] = {0xffe1, 0xffe2, 0xffe3, 0xffe4, 0xffe7, 0xffe8, 0xffe9, 0xffea, 0xffeb, 0xffec, 0xffed, 0xffee};

struct KeyMap {
    xcb_keycode_t first = 0;
    int perCode = 0;
    std::vector<xcb_keysym_t> symbols;

    std::optional<xcb_keycode_t> code(quint32 keysym) const
    {
        for (size_t index = 0; perCode > 0 && index < symbols.size(); ++index) {
            if (symbols[index] == keysym)
                return static_cast<xcb_keycode_t>(first + index / perCode);
        }
        return std::nullopt;
    }
    bool isModifier(xcb_keycode_t code) const
    {
        const size_t offset = size_t(code - first) * perCode;
        for (int column = 0; column < perCode && offset + column < symbols.size(); ++column) {
            for (quint32 modifier : modifierKeysyms) {
                if (symbols[offset + column] == modifier)
                    return true;
            }
        }
        return false;
    }
};

KeyMap keyMap(const xcb_setup_t* setup, const xcb_get_keyboard_mapping_reply_t* reply)
{
    KeyMap map;
    map.first = setup->min_keycode;
    if (!reply)
        return map;
    map.perCode = reply->keysyms_per_keycode;
    const xcb_keysym_t* symbols = xcb_get_keyboard_mapping_keysyms(reply);
    map.symbols.assign(symbols, symbols + xcb_get_keyboard_mapping_keysyms_length(reply));
    return map;
}

using KeyBits = std::array<uint8_t, 32>;

bool isDown(const KeyBits& keys, xcb_keycode_t code) { return (keys[code / 8] >> (code % 8)) & 1; }

// The XTest keyboard the server sends this client's fake key events through.
std::optional<xcb_input_device_id_t> findXTestKeyboard(XcbConnection& x)
{
    const xcb_query_extension_reply_t* extension = xcb_get_extension_data(x.get(), &xcb_input_id);
    if (!extension || !extension->present)
        return std::nullopt;
    if (!x.reply<xcb_input_xi_query_version_reply_t>(xcb_input_xi_query_version(x.get(), 2, 0).sequence))
        return std::nullopt;
    auto devices = x.reply<xcb_input_xi_query_device_reply_t>(xcb_input_xi_query_device(x.get(), XCB_INPUT_DEVICE_ALL).sequence);
    if (!devices)
        return std::nullopt;
    for (auto it = xcb_input_xi_query_device_infos_iterator(devices.get()); it.rem; xcb_input_xi_device_info_next(&it)) {
        const QByteArray name(xcb_input_xi_device_info_name(it.data), xcb_input_xi_device_info_name_length(it.data));
        if (it.data->type == XCB_INPUT_DEVICE_TYPE_SLAVE_KEYBOARD && name == "Virtual core XTEST keyboard")
            return it.data->deviceid;
    }
    return std::nullopt;
}

// The keyboard the server took the last key from, in the answer about the master devices:
// the master keyboard's key class names its source. None while it is the master itself.
std::optional<xcb_input_device_id_t> lastKeyboard(const xcb_input_xi_query_device_reply_t* masters)
{
    if (!masters)
        return std::nullopt;
    for (auto it = xcb_input_xi_query_device_infos_iterator(masters); it.rem; xcb_input_xi_device_info_next(&it)) {
        if (it.data->type != XCB_INPUT_DEVICE_TYPE_MASTER_KEYBOARD)
            continue;
        for (auto cls = xcb_input_xi_device_info_classes_iterator(it.data); cls.rem; xcb_input_device_class_next(&cls)) {
            if (cls.data->type == XCB_INPUT_DEVICE_CLASS_TYPE_KEY && cls.data->sourceid != it.data->deviceid)
                return cls.data->sourceid;
        }
        return std::nullopt;
    }
    return std::nullopt;
}

// The keys held down, in the answer about a device's state.
std::optional<KeyBits> keysDown(const xcb_input_query_device_state_reply_t* state)
{
    if (!state)
        return std::nullopt;
    for (auto it = xcb_input_query_device_state_classes_iterator(state); it.rem; xcb_input_input_state_next(&it)) {
        if (it.data->class_id != XCB_INPUT_INPUT_CLASS_KEY)
            continue;
        KeyBits keys {};
        std::memcpy(keys.data(), reinterpret_cast<const xcb_input_key_state_t*>(it.data)->keys, keys.size());
        return keys;
    }
    return std::nullopt;
}

// One thread: strokes go out in the order asked, never two at once. Enlisted, so the quit
// waits for a stroke on its way.
QThreadPool& strokeThread()
{
    static QThreadPool* thread = [] {
        auto* created = new QThreadPool;
        created->setMaxThreadCount(1);
        created->setExpiryTimeout(30'000);
        created->setObjectName(QStringLiteral("x11.paste"));
        BackgroundPools::enlist(*created);
        return created;
    }();
    return *thread;
}

} // namespace

XTestSyntheticKeys::XTestSyntheticKeys(QByteArray displayName, std::shared_ptr<InjectedKeyRegistry> injected)
    : m_connection(std::make_shared<Connection>())
{
    m_connection->displayName = std::move(displayName);
    m_connection->injected = std::move(injected);
    // Connected now rather than on the first paste's way, on the strokes' thread.
    strokeThread().start([connection = m_connection] {
        std::lock_guard locker(connection->mutex);
        connection->connectLocked();
    });
}

XTestSyntheticKeys::~XTestSyntheticKeys() = default;

bool XTestSyntheticKeys::Connection::connectLocked()
{
    if (x && x->isOpen())
        return true;
    x = std::make_unique<XcbConnection>(displayName);
    xtestKeyboard.reset();
    if (!x->isOpen())
        return false;
    const xcb_query_extension_reply_t* extension = xcb_get_extension_data(x->get(), &xcb_test_id);
    hasXTest = extension && extension->present;
    if (hasXTest)
        xtestKeyboard = findXTestKeyboard(*x);
    return true;
}

bool XTestSyntheticKeys::hasXTest()
{
    std::lock_guard locker(m_connection->mutex);
    return m_connection->connectLocked() && m_connection->hasXTest;
}

QCoro::Task<bool> XTestSyntheticKeys::sendPaste(std::optional<QString> windowClass, std::chrono::milliseconds budget)
{
    const auto deadline = std::chrono::steady_clock::now() + budget;
    // Every round trip of the stroke ends by the deadline, so the wait for it does too.
    std::function<bool()> work = [connection = m_connection, windowClass = std::move(windowClass), deadline] {
        return connection->stroke(windowClass, deadline);
    };
    // Named, not a temporary of the co_await: GCC 12 destroys those twice.
    QCoro::Task<bool> sending = runInBackground(std::move(work), strokeThread());
    co_return co_await std::move(sending);
}

bool XTestSyntheticKeys::Connection::stroke(const std::optional<QString>& windowClass, std::chrono::steady_clock::time_point deadline)
{
    std::lock_guard locker(mutex);
    // Queued behind a slow one past its time: it would land after its answer was given.
    if (std::chrono::steady_clock::now() >= deadline || !connectLocked() || !hasXTest)
        return false;
    XcbConnection& x = *this->x;
    if (!xtestKeyboard)
        xtestKeyboard = findXTestKeyboard(x);
    const xcb_query_extension_reply_t* xinput = xcb_get_extension_data(x.get(), &xcb_input_id);
    const bool withDevices = xtestKeyboard && xinput && xinput->present;
    // All the stroke depends on is asked at once: one round trip instead of one per question.
    const xcb_setup_t* setup = xcb_get_setup(x.get());
    const unsigned int mappingRequest = xcb_get_keyboard_mapping(x.get(), setup->min_keycode,
        static_cast<uint8_t>(setup->max_keycode - setup->min_keycode + 1)).sequence;
    const unsigned int keymapRequest = xcb_query_keymap(x.get()).sequence;
    const std::optional<unsigned int> xtestStateRequest = xtestKeyboard
        ? std::optional(xcb_input_query_device_state(x.get(), uint8_t(*xtestKeyboard)).sequence)
        : std::nullopt;
    const std::optional<unsigned int> mastersRequest = withDevices
        ? std::optional(xcb_input_xi_query_device(x.get(), XCB_INPUT_DEVICE_ALL_MASTER).sequence)
        : std::nullopt;
    const auto answerBy = std::min(deadline, std::chrono::steady_clock::now() + XcbConnection::roundTripDeadline);
    const auto mapping = x.reply<xcb_get_keyboard_mapping_reply_t>(mappingRequest, answerBy);
    const auto keymap = x.reply<xcb_query_keymap_reply_t>(keymapRequest, answerBy);
    const auto xtestState = xtestStateRequest ? x.reply<xcb_input_query_device_state_reply_t>(*xtestStateRequest, answerBy) : nullptr;
    const auto masters = mastersRequest ? x.reply<xcb_input_xi_query_device_reply_t>(*mastersRequest, answerBy) : nullptr;

    const KeyMap map = keyMap(setup, mapping.get());
    const auto v = map.code(keysymV);
    const auto control = map.code(keysymControlL);
    const auto shift = map.code(keysymShiftL);
    const PasteChord chord = TerminalPasteKey::forWindowClass(windowClass);
    const auto alt = map.code(keysymAltL);
    // The chord's third key; 0 is never a keycode (X keycodes start at 8).
    const xcb_keycode_t extra = chord == PasteChord::controlShiftV ? shift.value_or(0)
        : chord == PasteChord::controlAltV                         ? alt.value_or(0)
                                                                   : 0;
    if (chord == PasteChord::none || !v || !control || (chord != PasteChord::controlV && extra == 0))
        return false;

    // The modifiers held are let go for the stroke. Only those held through XTest (by
    // another client) are pressed again after: a key the user holds on a keyboard is not
    // let go by an XTest release, and pressing it on the XTest device would leave it down
    // there after the user lets go, where the server drops every later XTest press of it.
    std::vector<xcb_keycode_t> held;
    std::vector<xcb_keycode_t> heldThroughXTest;
    const std::optional<KeyBits> xtestDown = keysDown(xtestState.get());
    if (keymap) {
        for (int code = map.first; code < 256; ++code) {
            const auto keycode = static_cast<xcb_keycode_t>(code);
            if ((keymap->keys[code / 8] >> (code % 8)) & 1 && map.isModifier(keycode)) {
                held.push_back(keycode);
                if (xtestDown && isDown(*xtestDown, keycode))
                    heldThroughXTest.push_back(keycode);
            }
        }
    }
    // With no modifier held, the stroke goes out as the keyboard the user typed on last.
    // Keys from another device make the server hand every client that device's keyboard
    // description, and each one (the target before it sees Ctrl+V, this program before it
    // serves the clipboard) reloads its keymap: 5–20 ms on the paste's way. XTest sends a
    // slave keyboard's keys as that device's own.
    std::optional<xcb_input_device_id_t> device;
    if (held.empty() && withDevices) {
        device = lastKeyboard(masters.get());
        if (device == xtestKeyboard)
            device.reset();
    }
    // The answers came too late: the stroke would land after its answer was given.
    if (std::chrono::steady_clock::now() >= deadline)
        return false;
    const auto key = [&x, this, &device, xinput](uint8_t type, xcb_keycode_t code) {
        if (injected)
            injected->announce(code, type == XCB_KEY_PRESS);
        if (device) {
            // XInput's DeviceKeyPress and DeviceKeyRelease follow its first event code.
            const auto deviceType = uint8_t(xinput->first_event + (type == XCB_KEY_PRESS ? 1 : 2));
            xcb_test_fake_input(x.get(), deviceType, code, XCB_CURRENT_TIME, XCB_WINDOW_NONE, 0, 0, uint8_t(*device));
        } else {
            xcb_test_fake_input(x.get(), type, code, XCB_CURRENT_TIME, XCB_WINDOW_NONE, 0, 0, 0);
        }
    };
    for (xcb_keycode_t code : held)
        key(XCB_KEY_RELEASE, code);
    key(XCB_KEY_PRESS, *control);
    if (extra != 0)
        key(XCB_KEY_PRESS, extra);
    key(XCB_KEY_PRESS, *v);
    key(XCB_KEY_RELEASE, *v);
    if (extra != 0)
        key(XCB_KEY_RELEASE, extra);
    key(XCB_KEY_RELEASE, *control);
    for (xcb_keycode_t code : heldThroughXTest)
        key(XCB_KEY_PRESS, code);
    // A round trip makes sure the server has taken the events.
    return x.sync() && x.isOpen();
}
