#include "platform/linux/X11KeyStateReader.h"

#include <cstring>

X11KeyStateReader::X11KeyStateReader(const QString& functionKeyName, const QByteArray& displayName)
{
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

std::uint64_t X11KeyStateReader::functionFlags() const
{
    const auto bits = queryKeymap();
    if (!bits)
        return 0;
    std::uint64_t flags = 0;
    for (const std::uint32_t keyCode : {63u, 54u, 55u, 56u, 58u, 59u, 60u, 61u, 62u}) {
        const auto native = m_keymap.positions.nativeKey(keyCode);
        if (native && isSet(*bits, *native))
            flags |= flagForKey(keyCode);
    }
    return flags;
}

bool X11KeyStateReader::keyIsDown(std::uint32_t keyCode) const
{
    const auto native = m_keymap.positions.nativeKey(keyCode);
    const auto bits = native ? queryKeymap() : std::nullopt;
    return bits && isSet(*bits, *native);
}
