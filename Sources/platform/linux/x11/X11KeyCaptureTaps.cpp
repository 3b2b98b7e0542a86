#include "platform/linux/x11/X11KeyCaptureTaps.h"

#include "platform/input/InjectedKeyRegistry.h"
#include "platform/input/KeyStateReader.h"
#include "platform/linux/x11/X11Keymap.h"
#include "platform/linux/x11/XInputRawListener.h"
#include "platform/linux/x11/XcbConnection.h"

#include <QObject>

#include <xcb/xinput.h>
#include <X11/extensions/XInput2.h>

#include <set>
#include <unistd.h>

namespace {

class X11CaptureWatch final : public KeyCaptureTaps::Watch {
public:
    X11CaptureWatch(KeyCaptureTaps::Callback callback, KeyPositions positions, std::set<int> testDevices,
                    std::shared_ptr<InjectedKeyRegistry> injected, std::unique_ptr<XcbConnection> focus, xcb_atom_t pidAtom)
        : m_callback(std::move(callback))
        , m_positions(std::move(positions))
        , m_testDevices(std::move(testDevices))
        , m_injected(std::move(injected))
        , m_focus(std::move(focus))
        , m_pidAtom(pidAtom)
    {
    }
    ~X11CaptureWatch() override
    {
        // The listener's thread ends first; reports it queued die with the context.
        m_listener.reset();
    }

    bool start(const QByteArray& displayName)
    {
        m_listener = XInputRawListener::start(displayName, {XI_RawKeyPress, XI_RawKeyRelease},
            [this](_XDisplay*, int type, int detail, int source) { raw(type == XI_RawKeyPress, std::uint32_t(detail), source); });
        return m_listener != nullptr;
    }
    bool hasLayer(KeyboardEventLayer layer) const override
    {
        return layer == KeyboardEventLayer::hardware || !m_testDevices.empty();
    }
    // Raw events are never switched off.
    void enable(KeyboardEventLayer) override {}

private:
    // On the listener's thread.
    void raw(bool press, std::uint32_t native, int source)
    {
        const auto position = m_positions.keyCode(native);
        if (!position)
            return;
        KeyboardEvent event;
        event.keyCode = *position;
        if (KeyPositions::isModifierPosition(*position)) {
            if (press)
                m_downModifiers.insert(*position);
            else
                m_downModifiers.erase(*position);
            event.type = KeyboardEvent::flagsChanged;
        } else if (press) {
            event.type = KeyboardEvent::keyDown;
        } else {
            return;
        }
        for (const std::uint32_t held : m_downModifiers)
            event.flags |= KeyStateReader::flagForKey(held);
        // Keys typed into another application are none of ours; asked as the key comes,
        // since the toolkit learns of a focus change only later.
        if (!focusIsOurs())
            return;
        const bool posted = m_testDevices.count(source) > 0;
        const KeyboardEventLayer layer = posted ? KeyboardEventLayer::session : KeyboardEventLayer::hardware;
        // Only looked at, never claimed: the paste's own watchers account for it.
        if (posted)
            event.sourceProcessID = m_injected && m_injected->isAnnounced(native, press) ? qint64(::getpid()) : -1;
        QMetaObject::invokeMethod(&m_context, [callback = m_callback, layer, event] { callback(layer, event); },
                                  Qt::QueuedConnection);
    }

    // Whether the keyboard focus is in a window of this process (by _NET_WM_PID of the
    // focus window or one of its ancestors). A keyboard grab does not move the focus.
    bool focusIsOurs()
    {
        const auto focus = m_focus->reply<xcb_get_input_focus_reply_t>(xcb_get_input_focus(m_focus->get()).sequence);
        xcb_window_t window = focus ? focus->focus : XCB_NONE;
        for (int depth = 0; depth < 8 && window > XCB_INPUT_FOCUS_POINTER_ROOT && window != m_focus->root(); ++depth) {
            const auto pid = m_focus->reply<xcb_get_property_reply_t>(
                xcb_get_property(m_focus->get(), 0, window, m_pidAtom, XCB_ATOM_CARDINAL, 0, 1).sequence);
            if (pid && pid->format == 32 && xcb_get_property_value_length(pid.get()) >= 4)
                return *static_cast<const std::uint32_t*>(xcb_get_property_value(pid.get())) == std::uint32_t(::getpid());
            const auto tree = m_focus->reply<xcb_query_tree_reply_t>(xcb_query_tree(m_focus->get(), window).sequence);
            window = tree ? tree->parent : XCB_NONE;
        }
        return false;
    }

    KeyCaptureTaps::Callback m_callback;
    KeyPositions m_positions;
    std::set<int> m_testDevices;
    std::shared_ptr<InjectedKeyRegistry> m_injected;
    std::unique_ptr<XcbConnection> m_focus; // the listener's thread only
    xcb_atom_t m_pidAtom;
    std::set<std::uint32_t> m_downModifiers;
    QObject m_context; // main thread
    std::unique_ptr<XInputRawListener> m_listener;
};

std::set<int> testDevices(XcbConnection& x)
{
    std::set<int> devices;
    const auto reply = x.reply<xcb_input_xi_query_device_reply_t>(xcb_input_xi_query_device(x.get(), XCB_INPUT_DEVICE_ALL).sequence);
    if (!reply)
        return devices;
    for (auto it = xcb_input_xi_query_device_infos_iterator(reply.get()); it.rem; xcb_input_xi_device_info_next(&it)) {
        const QByteArray name(xcb_input_xi_device_info_name(it.data), it.data->name_len);
        if (name.contains("XTEST"))
            devices.insert(it.data->deviceid);
    }
    return devices;
}

} // namespace

X11KeyCaptureTaps::X11KeyCaptureTaps(QString functionKeyName, QByteArray displayName, std::shared_ptr<InjectedKeyRegistry> injected)
    : m_functionKeyName(std::move(functionKeyName))
    , m_displayName(std::move(displayName))
    , m_injected(std::move(injected))
{
}

X11KeyCaptureTaps::~X11KeyCaptureTaps() = default;

std::unique_ptr<KeyCaptureTaps::Watch> X11KeyCaptureTaps::watch(Callback callback)
{
    XcbConnection x(m_displayName);
    if (!x.isOpen())
        return nullptr;
    const X11Keymap keymap = X11Keymap::read(x, m_functionKeyName);
    if (!keymap.valid)
        return nullptr;
    auto focus = std::make_unique<XcbConnection>(m_displayName);
    const xcb_atom_t pidAtom = x.atom(QByteArrayLiteral("_NET_WM_PID"));
    if (!focus->isOpen() || pidAtom == XCB_ATOM_NONE)
        return nullptr;
    auto watch = std::make_unique<X11CaptureWatch>(std::move(callback), keymap.positions, testDevices(x), m_injected,
                                                   std::move(focus), pidAtom);
    if (!watch->start(m_displayName))
        return nullptr;
    return watch;
}
