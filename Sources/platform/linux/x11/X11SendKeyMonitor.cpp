#include "platform/linux/x11/X11SendKeyMonitor.h"

#include "platform/linux/x11/X11Keymap.h"
#include "platform/linux/x11/XcbConnection.h"
#include "platform/linux/x11/XcbXkb.h"

#include <QMetaObject>
#include <QPointer>

#include <xcb/xinput.h>

#include <poll.h>
#include <pthread.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <memory>

struct X11SendKeyMonitor::Listener {
    std::unique_ptr<XcbConnection> connection;
    std::uint8_t xinputOpcode = 0;
    xcb_keycode_t returnKey = 0;
    xcb_keycode_t keypadEnterKey = 0;
    quint64 generation = 0;
};

X11SendKeyMonitor::X11SendKeyMonitor(QByteArray displayName, QObject* parent)
    : QObject(parent)
    , m_displayName(std::move(displayName))
{
}

X11SendKeyMonitor::~X11SendKeyMonitor()
{
    remove();
}

X11SendKeyMonitor::Listener* X11SendKeyMonitor::connectedListener()
{
    // Kept from one observation to the next: opening it and reading its keymap costs the
    // main thread milliseconds right after a paste, while the target asks us for the text.
    if (m_listener && m_listener->connection->isOpen())
        return m_listener.get();
    m_listener.reset();
    auto listener = std::make_unique<Listener>();
    listener->connection = std::make_unique<XcbConnection>(m_displayName);
    XcbConnection& x = *listener->connection;
    if (!x.isOpen())
        return nullptr;
    const xcb_query_extension_reply_t* xinput = xcb_get_extension_data(x.get(), &xcb_input_id);
    if (!xinput || !xinput->present)
        return nullptr;
    listener->xinputOpcode = xinput->major_opcode;
    if (!x.reply<xcb_input_xi_query_version_reply_t>(xcb_input_xi_query_version(x.get(), 2, 2).sequence))
        return nullptr;
    // The keymap names Return and keypad Enter by their XKB key names, whatever the layout.
    const X11Keymap keymap = X11Keymap::read(x, QStringLiteral("RCTL"));
    const auto returnKey = keymap.positions.nativeKey(SendKeyMonitor::returnKeyCode);
    const auto keypadEnter = keymap.positions.nativeKey(SendKeyMonitor::keypadEnterKeyCode);
    if (!keymap.valid || !returnKey)
        return nullptr;
    listener->returnKey = xcb_keycode_t(*returnKey);
    listener->keypadEnterKey = keypadEnter ? xcb_keycode_t(*keypadEnter) : 0;
    m_listener = std::move(listener);
    return m_listener.get();
}

bool X11SendKeyMonitor::selectReturnKeys(bool on)
{
    XcbConnection& x = *m_listener->connection;
    struct {
        xcb_input_event_mask_t head;
        std::uint32_t mask;
    } mask {{XCB_INPUT_DEVICE_ALL_MASTER, 1}, on ? std::uint32_t(XCB_INPUT_XI_EVENT_MASK_RAW_KEY_PRESS) : 0u};
    xcb_input_xi_select_events(x.get(), x.root(), 1, &mask.head);
    return x.sync();
}

quint64 X11SendKeyMonitor::install(std::function<void(quint64, SendKeyPress)> onKey, std::function<void(quint64)> onStopped)
{
    remove();
    Listener* listener = connectedListener();
    if (!listener)
        return 0;
    // Presses heard before, while nothing listened, are not this observation's.
    while (xcb_generic_event_t* stale = xcb_poll_for_event(listener->connection->get()))
        std::free(stale);
    // Selected before install returns, so a Return right after the paste counts.
    if (!selectReturnKeys(true)) {
        m_listener.reset();
        return 0;
    }
    m_wakeFd = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    if (m_wakeFd < 0)
        return 0;
    m_onKey = std::move(onKey);
    m_onStopped = std::move(onStopped);
    m_stop = false;
    m_broken = false;
    listener->generation = ++m_generation;
    m_thread = std::thread([this, listener] {
        pthread_setname_np(pthread_self(), "Orvane.FinalTex");
        run(listener);
    });
    return listener->generation;
}

void X11SendKeyMonitor::remove()
{
    if (!m_thread.joinable())
        return;
    m_stop = true;
    const quint64 one = 1;
    [[maybe_unused]] ssize_t written = ::write(m_wakeFd, &one, sizeof one);
    m_thread.join();
    ::close(m_wakeFd);
    m_wakeFd = -1;
    m_onKey = {};
    m_onStopped = {};
    // The connection stays for the next observation, hearing nothing meanwhile.
    if (m_broken || !selectReturnKeys(false))
        m_listener.reset();
}

void X11SendKeyMonitor::run(Listener* listener)
{
    XcbConnection& x = *listener->connection;
    const quint64 generation = listener->generation;
    QPointer<X11SendKeyMonitor> self(this);
    // Each callback is taken on the main thread from the monitor, so one removed meanwhile
    // (or replaced by a newer listener's) is never called with this listener's news.
    const auto post = [this, self, generation](std::function<void(X11SendKeyMonitor&)> call) {
        QMetaObject::invokeMethod(
            this,
            [self, generation, call] {
                if (self && self->m_generation == generation)
                    call(*self);
            },
            Qt::QueuedConnection);
    };
    pollfd fds[2] = {{x.fileDescriptor(), POLLIN, 0}, {m_wakeFd, POLLIN, 0}};
    while (!m_stop) {
        while (xcb_generic_event_t* event = xcb_poll_for_event(x.get())) {
            const auto* generic = reinterpret_cast<xcb_ge_generic_event_t*>(event);
            std::optional<xcb_keycode_t> key;
            if ((event->response_type & 0x7f) == XCB_GE_GENERIC && generic->extension == listener->xinputOpcode
                && generic->event_type == XCB_INPUT_RAW_KEY_PRESS) {
                const auto detail = xcb_keycode_t(reinterpret_cast<xcb_input_raw_key_press_event_t*>(event)->detail);
                if (detail == listener->returnKey || (listener->keypadEnterKey && detail == listener->keypadEnterKey))
                    key = detail;
            }
            std::free(event);
            if (!key)
                continue;
            SendKeyPress press;
            press.keyCode = *key == listener->returnKey ? SendKeyMonitor::returnKeyCode : SendKeyMonitor::keypadEnterKeyCode;
            if (auto state = x.reply<xcb_xkb_get_state_reply_t>(xcb_xkb_get_state(x.get(), XCB_XKB_ID_USE_CORE_KBD).sequence)) {
                press.shift = state->mods & XCB_MOD_MASK_SHIFT;
                press.control = state->mods & XCB_MOD_MASK_CONTROL;
                press.option = state->mods & XCB_MOD_MASK_1;
            }
            post([press, generation](X11SendKeyMonitor& monitor) {
                if (monitor.m_onKey)
                    monitor.m_onKey(generation, press);
            });
        }
        if (!x.isOpen()) {
            m_broken = true;
            post([generation](X11SendKeyMonitor& monitor) {
                if (monitor.m_onStopped)
                    monitor.m_onStopped(generation);
            });
            return;
        }
        // Sleeps until X traffic or the stop request: the stop flag is set before the wake
        // is written and the wake is never drained, so none is missed.
        ::poll(fds, 2, -1);
    }
}
