/*
 * Answers which keys are down by asking the X server for its key map and translating key positions
 * to native keys through the map read at construction. The direct queries wait for a round trip;
 * polling never waits and hands back the answer to an earlier question. Both take the same lock
 * around the connection, while the key positions are not changed after construction and are read
 * without it.
 */
#include "platform/linux/x11/X11KeyStateReader.h"

#include <xcb/xcbext.h>

#include <cstdlib>
#include <cstring>

X11KeyStateReader::X11KeyStateReader(const QString& functionKeyName, const QByteArray& displayName)
{
    // A display named by the caller skips these environment checks. After this return there is no
    // connection, and queries report no keys down.
    if (displayName.isEmpty()
        && (qEnvironmentVariable("XDG_SESSION_TYPE") == QLatin1String("wayland") || qEnvironmentVariableIsEmpty("DISPLAY")))
        return;
    m_x = std::make_unique<XcbConnection>(displayName);
    if (m_x->isOpen())
        m_keymap = X11Keymap::read(*m_x, functionKeyName);
}

std::optional<X11KeyStateReader::KeyBits> X11KeyStateReader::queryKeymap() const
{
    std::lock_guard lock(m_lock);
    if (!m_x || !m_keymap.valid)
        return std::nullopt;
    auto reply = m_x->reply<xcb_query_keymap_reply_t>(xcb_query_keymap(m_x->get()).sequence);
    if (!reply)
        return std::nullopt;
    KeyBits bits {};
    std::memcpy(bits.data(), reply->keys, bits.size());
    return bits;
}

std::uint64_t X11KeyStateReader::flagsOf(const KeyBits& bits) const
{
    std::uint64_t flags = 0;
    // Native key 38, for example, is bit 6 of byte 4 in the map.
    for (const std::uint32_t keyCode : {63u, 54u, 55u, 56u, 58u, 59u, 60u, 61u, 62u}) {
        const auto native = m_keymap.positions.nativeKey(keyCode);
        if (native && isSet(bits, *native))
            flags |= flagForKey(keyCode);
    }
    return flags;
}

std::uint64_t X11KeyStateReader::functionFlags() const
{
    const auto bits = queryKeymap();
    return bits ? flagsOf(*bits) : 0;
}

std::optional<KeyStateReader::PolledKeys> X11KeyStateReader::pollKeys()
{
    std::lock_guard lock(m_lock);
    // An engaged result with no keys down, since nullopt means the answer is still due.
    if (!m_x || !m_keymap.valid || xcb_connection_has_error(m_x->get()))
        return PolledKeys {0, [](std::uint32_t) { return false; }};
    std::optional<PolledKeys> answer;
    const auto now = std::chrono::steady_clock::now();
    if (m_pendingPoll) {
        void* reply = nullptr;
        xcb_generic_error_t* error = nullptr;
        const bool arrived = xcb_poll_for_reply(m_x->get(), *m_pendingPoll, &reply, &error);
        std::free(error);
        const bool fresh = now - m_pendingPollSentAt <= std::chrono::milliseconds(100);
        // The question stays pending, so a slow server never has two outstanding.
        if (!arrived && fresh)
            return std::nullopt;
        // Lets xcb free the late reply when it comes.
        if (!arrived)
            xcb_discard_reply(m_x->get(), *m_pendingPoll);
        m_pendingPoll.reset();
        if (reply && fresh) {
            KeyBits bits {};
            std::memcpy(bits.data(), static_cast<xcb_query_keymap_reply_t*>(reply)->keys, bits.size());
            // The closure owns copies, so it needs neither the lock nor this reader later.
            answer = PolledKeys {flagsOf(bits), [bits, positions = m_keymap.positions](std::uint32_t keyCode) {
                                     const auto native = positions.nativeKey(keyCode);
                                     return native && isSet(bits, *native);
                                 }};
        }
        std::free(reply);
    }
    m_pendingPoll = xcb_query_keymap(m_x->get()).sequence;
    m_pendingPollSentAt = now;
    // Nothing here waits for the reply, so the request must be pushed out now.
    xcb_flush(m_x->get());
    return answer;
}

bool X11KeyStateReader::keyIsDown(std::uint32_t keyCode) const
{
    const auto native = m_keymap.positions.nativeKey(keyCode);
    const auto bits = native ? queryKeymap() : std::nullopt;
    return bits && isSet(*bits, *native);
}
