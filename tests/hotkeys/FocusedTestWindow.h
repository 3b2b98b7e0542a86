/*
 * Opens a small X11 window on its own connection, gives it the input focus and collects the key
 * presses sent to it, so a test can count what reached a focused client.
 */
#pragma once

#include "platform/linux/x11/XcbConnection.h"

#include <QList>

#include <cstdlib>

// A focused window of the test's own that records the key presses it receives.
class FocusedTestWindow {
public:
    struct Press {
        xcb_keycode_t keycode;
        std::uint16_t state;
    };

    explicit FocusedTestWindow(const QByteArray& display)
        : m_x(display)
    {
        m_window = xcb_generate_id(m_x.get());
        const std::uint32_t events = XCB_EVENT_MASK_KEY_PRESS | XCB_EVENT_MASK_KEY_RELEASE;
        xcb_create_window(m_x.get(), XCB_COPY_FROM_PARENT, m_window, m_x.root(), 0, 0, 200, 100, 0,
                          XCB_WINDOW_CLASS_INPUT_OUTPUT, XCB_COPY_FROM_PARENT, XCB_CW_EVENT_MASK, &events);
        xcb_map_window(m_x.get(), m_window);
        m_x.sync();
        // X answers a focus request for a window that is not viewable with an error, so the window
        // is mapped first.
        xcb_set_input_focus(m_x.get(), XCB_INPUT_FOCUS_POINTER_ROOT, m_window, XCB_CURRENT_TIME);
        m_x.sync();
    }
    bool isOpen() const { return m_x.isOpen(); }
    xcb_window_t id() const { return m_window; }
    // Presses received of this native key so far.
    int presses(xcb_keycode_t keycode)
    {
        int count = 0;
        for (const Press& press : allPresses())
            count += press.keycode == keycode;
        return count;
    }
    QList<Press> allPresses()
    {
        m_x.sync();
        while (xcb_generic_event_t* event = xcb_poll_for_event(m_x.get())) {
            // The top bit of the response type marks an event sent through SendEvent; masking it
            // off counts those presses too.
            if ((event->response_type & 0x7f) == XCB_KEY_PRESS) {
                const auto* press = reinterpret_cast<xcb_key_press_event_t*>(event);
                m_pressed.append({press->detail, press->state});
            }
            // xcb hands each event over as allocated memory that the caller must free.
            std::free(event);
        }
        return m_pressed;
    }

private:
    XcbConnection m_x;
    xcb_window_t m_window = 0;
    // Never cleared, so counts run from the window's creation.
    QList<Press> m_pressed;
};
