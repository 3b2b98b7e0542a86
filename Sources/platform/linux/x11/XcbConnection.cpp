#include "platform/linux/x11/XcbConnection.h"

#include <xcb/xcbext.h>

#include <poll.h>

XcbConnection::XcbConnection(const QByteArray& displayName)
{
    int screenNumber = 0;
    m_connection = connect(displayName, &screenNumber);
    if (xcb_connection_has_error(m_connection))
        return;
    xcb_screen_iterator_t it = xcb_setup_roots_iterator(xcb_get_setup(m_connection));
    for (int i = 0; i < screenNumber && it.rem; ++i)
        xcb_screen_next(&it);
    if (it.rem)
        m_root = it.data->root;
}

std::mutex& XcbConnection::openLock()
{
    static std::mutex lock;
    return lock;
}

xcb_connection_t* XcbConnection::connect(const QByteArray& displayName, int* screenNumber)
{
    std::lock_guard locker(openLock());
    return xcb_connect(displayName.isEmpty() ? nullptr : displayName.constData(), screenNumber);
}

XcbConnection::~XcbConnection()
{
    if (m_connection)
        xcb_disconnect(m_connection);
}

void* XcbConnection::waitForReply(unsigned int sequence, std::chrono::steady_clock::time_point deadline, xcb_generic_error_t** error)
{
    if (error)
        *error = nullptr;
    if (!isOpen())
        return nullptr;
    xcb_flush(m_connection);
    for (;;) {
        void* reply = nullptr;
        xcb_generic_error_t* e = nullptr;
        if (xcb_poll_for_reply(m_connection, sequence, &reply, &e)) {
            if (error)
                *error = e;
            else
                std::free(e);
            return reply;
        }
        if (xcb_connection_has_error(m_connection))
            return nullptr;
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
        if (left.count() <= 0) {
            xcb_discard_reply(m_connection, sequence);
            return nullptr;
        }
        // Short slices: another thread may read our reply off the socket before we do.
        pollfd p {fileDescriptor(), POLLIN, 0};
        ::poll(&p, 1, static_cast<int>(std::min<long long>(left.count(), 20)));
    }
}

bool XcbConnection::sync()
{
    const xcb_get_input_focus_cookie_t cookie = xcb_get_input_focus(m_connection);
    xcb_generic_error_t* error = nullptr;
    auto answer = reply<xcb_get_input_focus_reply_t>(cookie.sequence, &error);
    const bool answered = answer || error;
    std::free(error);
    return answered;
}
