#pragma once

#include <chrono>
#include <condition_variable>
#include <csignal>
#include <mutex>
#include <thread>

#include <sys/types.h>

// Stops an X server with SIGSTOP, so every round trip to it blocks, until the object goes
// or `resume` is called; a watchdog resumes it after `longest` anyway, so code that waits
// for the server fails its test instead of hanging it.
class X11ServerPause {
public:
    X11ServerPause(pid_t server, std::chrono::milliseconds longest)
        : m_server(server)
    {
        ::kill(m_server, SIGSTOP);
        m_watchdog = std::thread([this, longest] {
            std::unique_lock lock(m_mutex);
            m_wake.wait_for(lock, longest, [this] { return m_resumed; });
            ::kill(m_server, SIGCONT);
        });
    }
    ~X11ServerPause() { resume(); }
    X11ServerPause(const X11ServerPause&) = delete;
    X11ServerPause& operator=(const X11ServerPause&) = delete;

    void resume()
    {
        {
            std::lock_guard lock(m_mutex);
            m_resumed = true;
        }
        m_wake.notify_all();
        if (m_watchdog.joinable())
            m_watchdog.join();
    }

private:
    pid_t m_server;
    std::mutex m_mutex;
    std::condition_variable m_wake;
    bool m_resumed = false;
    std::thread m_watchdog;
};
