#pragma once

#include "platform/input/KeyStateReader.h"
#include "platform/linux/x11/X11Keymap.h"
#include "platform/linux/x11/XcbConnection.h"

#include <array>
#include <chrono>
#include <memory>
#include <mutex>
#include <optional>

// Physical key state from the server's key map (QueryKeymap) on a connection of its own,
// so the Fn engine's thread can read it. Flags come from the keys that are down, not from
// X's modifier state: the key that plays Fn sets the Fn flag and never Control.
class X11KeyStateReader final : public KeyStateReader {
public:
    explicit X11KeyStateReader(const QString& functionKeyName, const QByteArray& displayName = {});

    std::uint64_t functionFlags() const override;
    bool keyIsDown(std::uint32_t keyCode) const override;
    QString functionKeyNote() const override { return m_keymap.functionKeyNote; }
    // Sends the key-map question and takes the previous one's answer only if it is there
    // (and at most 100 ms old).
    std::optional<PolledKeys> pollKeys() override;
    KeyPositions keyPositions() const { return m_keymap.positions; }

private:
    using KeyBits = std::array<std::uint8_t, 32>;
    std::optional<KeyBits> queryKeymap() const;
    std::uint64_t flagsOf(const KeyBits& bits) const;
    static bool isSet(const KeyBits& bits, std::uint32_t nativeKey) { return nativeKey < 256 && (bits[nativeKey / 8] >> (nativeKey % 8)) & 1; }

    mutable std::mutex m_lock;
    std::unique_ptr<XcbConnection> m_x;
    X11Keymap m_keymap;
    std::optional<unsigned int> m_pendingPoll;
    std::chrono::steady_clock::time_point m_pendingPollSentAt;
};
