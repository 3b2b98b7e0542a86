#pragma once

#include "platform/audio/AudioOutputProbe.h"

#include <condition_variable>
#include <mutex>

// An output lookup whose answer the test sets; it can be held until released.
class SimulatedAudioOutputProbe final : public AudioOutputProbe {
public:
    bool findDefaultOutput() override
    {
        std::unique_lock lock(m_mutex);
        ++m_lookups;
        m_changed.notify_all();
        m_changed.wait(lock, [this] { return !m_held; });
        return m_found;
    }

    // Test face.
    void setFound(bool found)
    {
        std::lock_guard lock(m_mutex);
        m_found = found;
    }
    void hold()
    {
        std::lock_guard lock(m_mutex);
        m_held = true;
    }
    void release()
    {
        std::lock_guard lock(m_mutex);
        m_held = false;
        m_changed.notify_all();
    }
    // Waits until `count` lookups have begun; false at the deadline.
    bool waitForLookups(int count, std::chrono::milliseconds deadline)
    {
        std::unique_lock lock(m_mutex);
        return m_changed.wait_for(lock, deadline, [&] { return m_lookups >= count; });
    }
    int lookups() const
    {
        std::lock_guard lock(m_mutex);
        return m_lookups;
    }

private:
    mutable std::mutex m_mutex;
    std::condition_variable m_changed;
    bool m_found = true;
    bool m_held = false;
    int m_lookups = 0;
};
