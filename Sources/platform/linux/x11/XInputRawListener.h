#pragma once

#include <QByteArray>

#include <atomic>
#include <functional>
#include <initializer_list>
#include <memory>
#include <thread>

struct _XDisplay;

// XInput2 raw events of the whole display (raw events go to every client that selects them
// on the root window, so nothing is grabbed and every application still gets its input),
// read on an X connection and thread of its own until the listener goes away.
class XInputRawListener {
public:
    // Runs on the listener's thread with its connection, for each selected raw event.
    using Handler = std::function<void(_XDisplay* display, int eventType, int detail)>;
    // The same with the slave device the event came from (the XTEST device for posted keys).
    using SourcedHandler = std::function<void(_XDisplay* display, int eventType, int detail, int sourceDevice)>;

    // Null when the display or XInput2 is missing. The events are selected before it
    // returns, so input right after counts. `displayName` empty: $DISPLAY.
    static std::unique_ptr<XInputRawListener> start(const QByteArray& displayName, std::initializer_list<int> rawEventTypes,
        Handler handler);
    static std::unique_ptr<XInputRawListener> start(const QByteArray& displayName, std::initializer_list<int> rawEventTypes,
        SourcedHandler handler);
    // Stops and joins the thread.
    ~XInputRawListener();
    XInputRawListener(const XInputRawListener&) = delete;
    XInputRawListener& operator=(const XInputRawListener&) = delete;

private:
    XInputRawListener(_XDisplay* display, int opcode, int wakeFd, SourcedHandler handler);
    void run();

    _XDisplay* m_display;
    int m_opcode;
    int m_wakeFd;
    SourcedHandler m_handler;
    std::atomic<bool> m_stop = false;
    std::thread m_thread;
};
