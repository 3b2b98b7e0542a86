#pragma once

#include <QByteArray>

#include <chrono>
#include <functional>
#include <initializer_list>
#include <memory>
#include <vector>

struct _XDisplay;
class BoundedThread;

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
    // Connects on the listener's thread and returns at once: a slow or stopped server never
    // holds the caller. Input before the events are selected (`listening`) is not seen.
    static std::unique_ptr<XInputRawListener> startInBackground(const QByteArray& displayName,
        std::initializer_list<int> rawEventTypes, SourcedHandler handler);
    // Stops the thread; one inside a round trip has its connection cut. Waits at most
    // about stopDeadline, then leaves the thread to end on its own (the handler is not
    // called again).
    ~XInputRawListener();
    XInputRawListener(const XInputRawListener&) = delete;
    XInputRawListener& operator=(const XInputRawListener&) = delete;

    static constexpr std::chrono::milliseconds stopDeadline {2000};

    // The events are selected (test face).
    bool listening() const;
    // The connection could not be made or XInput2 is missing.
    bool failed() const;

private:
    struct Shared;
    explicit XInputRawListener(std::shared_ptr<Shared> shared);

    std::shared_ptr<Shared> m_shared;
    std::unique_ptr<BoundedThread> m_thread;
};
