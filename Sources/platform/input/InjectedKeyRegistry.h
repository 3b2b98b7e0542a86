#pragma once

#include <chrono>
#include <cstdint>
#include <deque>
#include <mutex>

class Clock;

// Key events this process is about to post through the window system. The window system
// does not say which client posted a synthetic key, so the sender announces each one and
// the key watchers match what they see against the announcements. Thread-safe.
class InjectedKeyRegistry {
public:
    // An announcement no event matched within `lifetime` of `clock`'s time is dropped.
    explicit InjectedKeyRegistry(const Clock& clock, std::chrono::milliseconds lifetime = std::chrono::seconds(1));

    // `key` is the window system's key code; call before the event is sent.
    void announce(std::uint32_t key, bool press);
    // Whether a posted event with this key and direction was announced. Each announcement
    // accounts for one event only.
    bool claim(std::uint32_t key, bool press);
    // Whether such an event is announced and not yet claimed; claims nothing.
    bool isAnnounced(std::uint32_t key, bool press);

private:
    struct Announcement {
        std::uint32_t key;
        bool press;
        double expiry;
    };
    // The first live announcement of this event; expired ones are dropped first.
    std::deque<Announcement>::iterator find(std::uint32_t key, bool press);

    const Clock& m_clock;
    const double m_lifetime;
    std::mutex m_lock;
    std::deque<Announcement> m_announced;
};
