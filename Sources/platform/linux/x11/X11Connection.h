#pragma once

#include <QString>

#include <memory>
#include <mutex>

typedef struct _XDisplay Display;

// The screen facilities' own Xlib connection (not Qt's), opened on first use and
// shared by them. Xlib calls on it are serialised by `lock()`; X errors are caught
// instead of ending the process.
class X11Connection {
public:
    // The display named by $DISPLAY.
    X11Connection();
    ~X11Connection();
    X11Connection(const X11Connection&) = delete;
    X11Connection& operator=(const X11Connection&) = delete;

    class Session {
    public:
        Display* display() const { return m_display; }
        explicit operator bool() const { return m_display != nullptr; }
        // Waits for the server and returns the first X error code seen since the last call
        // (0: none).
        int takeError();

    private:
        friend class X11Connection;
        Session(std::unique_lock<std::mutex> lock, Display* display);
        std::unique_lock<std::mutex> m_lock;
        Display* m_display;
    };

    // Holds the connection for the caller; the display is null when none can be opened.
    Session lock();

private:
    std::mutex m_mutex;
    Display* m_display = nullptr;
    bool m_tried = false;
};
