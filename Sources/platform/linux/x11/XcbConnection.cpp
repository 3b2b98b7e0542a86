/*
 * Opens an xcb connection and answers requests through one polling loop that gives up at a
 * deadline. A request is sent first; its sequence number then goes to the typed reply helpers,
 * which end in that loop. Atom lookups use this split to send a whole batch before waiting for the
 * first answer, and cache what they learn under a mutex. Opening is serialised by a separate
 * process-wide lock.
 */
#include "platform/linux/x11/XcbConnection.h"

#include <xcb/xcbext.h>

#include <poll.h>

XcbConnection::XcbConnection(const QByteArray& displayName)
{
    int screenNumber = 0;
    m_connection = connect(displayName, &screenNumber);
    // xcb_connect returns an object even on failure, so the pointer is kept for the destructor to
    // release and the root stays 0.
    if (xcb_connection_has_error(m_connection))
        return;
    xcb_screen_iterator_t it = xcb_setup_roots_iterator(xcb_get_setup(m_connection));
    // Screen number 1 advances the iterator once; a number past the last screen leaves `rem` at 0
    // and the root unset.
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
    // Polling for a reply does not send buffered requests, so without this flush the loop could
    // wait for an answer to something still unsent.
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
        // Rounds down to whole milliseconds: 0.6 ms left counts as 0 and ends the wait, 7 ms polls
        // for 7, 500 ms polls for 20.
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
        if (left.count() <= 0) {
            // Lets xcb free a late answer instead of keeping it queued for a caller that has gone.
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
    // The server handles a connection's requests in order, so an answer to this cheap one, even an
    // error, proves the earlier ones are done.
    const xcb_get_input_focus_cookie_t cookie = xcb_get_input_focus(m_connection);
    xcb_generic_error_t* error = nullptr;
    auto answer = reply<xcb_get_input_focus_reply_t>(cookie.sequence, &error);
    const bool answered = answer || error;
    std::free(error);
    return answered;
}

QList<xcb_atom_t> XcbConnection::atoms(const QList<QByteArray>& names, std::chrono::steady_clock::time_point deadline,
    bool onlyIfExists)
{
    std::lock_guard locker(m_atomsMutex);
    QList<std::optional<unsigned int>> cookies;
    // All requests go out before any wait, so ten unknown names cost about one round trip, not
    // ten.
    for (const QByteArray& name : names)
        cookies.append(m_atoms.contains(name) || !isOpen()
                ? std::nullopt
                : std::optional(xcb_intern_atom(m_connection, onlyIfExists, static_cast<uint16_t>(name.size()), name.constData()).sequence));
    QList<xcb_atom_t> result;
    for (qsizetype i = 0; i < names.size(); ++i) {
        if (cookies.at(i)) {
            auto answer = reply<xcb_intern_atom_reply_t>(*cookies.at(i), deadline);
            if (answer && answer->atom != XCB_ATOM_NONE)
                m_atoms.insert(names.at(i), answer->atom);
        }
        result.append(m_atoms.value(names.at(i), XCB_ATOM_NONE));
    }
    return result;
}

xcb_atom_t XcbConnection::atom(const QByteArray& name, bool onlyIfExists)
{
    return atoms({name}, std::chrono::steady_clock::now() + roundTripDeadline, onlyIfExists).first();
}

std::optional<xcb_get_property_cookie_t> XcbConnection::requestActiveWindow()
{
    const xcb_atom_t active = atom(QByteArrayLiteral("_NET_ACTIVE_WINDOW"), true);
    if (active == XCB_ATOM_NONE)
        return std::nullopt;
    return xcb_get_property(m_connection, 0, m_root, active, XCB_ATOM_WINDOW, 0, 1);
}

std::optional<quint32> XcbConnection::firstItem(const xcb_get_property_reply_t* reply)
{
    // xcb gives the value length in bytes, so one 32-bit item needs at least 4.
    if (!reply || reply->format != 32 || xcb_get_property_value_length(reply) < 4)
        return std::nullopt;
    const quint32 item = *static_cast<const quint32*>(xcb_get_property_value(reply));
    if (item == 0)
        return std::nullopt;
    return item;
}
