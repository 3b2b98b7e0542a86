#pragma once

#include "platform/linux/x11/XcbConnection.h"

#include <QByteArray>

#include <xcb/xinput.h>
#include <xcb/xtest.h>

// Key events as Xvfb's own keyboard sends them (the `hardware` layer of the key taps),
// posted through XTEST device events.
class XvfbKeyboard {
public:
    explicit XvfbKeyboard(const QByteArray& display)
        : m_x(display)
    {
        const auto* xinput = xcb_get_extension_data(m_x.get(), &xcb_input_id);
        m_firstEvent = xinput ? xinput->first_event : 0;
        const auto reply = m_x.reply<xcb_input_xi_query_device_reply_t>(
            xcb_input_xi_query_device(m_x.get(), XCB_INPUT_DEVICE_ALL).sequence);
        for (auto it = xcb_input_xi_query_device_infos_iterator(reply.get()); reply && it.rem;
             xcb_input_xi_device_info_next(&it)) {
            if (QByteArray(xcb_input_xi_device_info_name(it.data), it.data->name_len) == "Xvfb keyboard")
                m_device = static_cast<std::uint8_t>(it.data->deviceid);
        }
    }
    bool hasDevice() const { return m_device != 0 && m_firstEvent != 0; }
    // Sends the event without waiting for the server.
    void send(xcb_keycode_t keycode, bool down)
    {
        // XInput's DeviceKeyPress and DeviceKeyRelease follow its first event code.
        xcb_test_fake_input(m_x.get(), m_firstEvent + (down ? 1 : 2), keycode, XCB_CURRENT_TIME, m_x.root(), 0, 0,
                            m_device);
        xcb_flush(m_x.get());
    }
    // Sends the event and waits until the server has handled it.
    void key(xcb_keycode_t keycode, bool down)
    {
        send(keycode, down);
        m_x.sync();
    }
    void tap(xcb_keycode_t keycode)
    {
        key(keycode, true);
        key(keycode, false);
    }

private:
    XcbConnection m_x;
    std::uint8_t m_firstEvent = 0;
    std::uint8_t m_device = 0;
};
