#pragma once

#include <QByteArray>

#include <mutex>

struct _XDisplay;

// An Xlib connection of a worker thread that its owner can cut: shutting the socket down
// makes a round trip blocked on a stopped or silent server return (failed) instead of
// waiting forever. Xlib takes that for an I/O error and would end the process; on these
// connections the error only ends their calls. Other connections' errors go on to the
// handler that was there before.
class XlibBreakable {
public:
    // Opens under the process's open lock; null when the display cannot be opened. The
    // calling thread then owns the connection.
    void open(const QByteArray& displayName);
    // Set by open; read on the owning thread.
    _XDisplay* display() const { return m_display; }
    // From any thread: shuts the socket down once the connection is open and not closed.
    void cut();
    // Cut, or broken by an I/O error.
    bool failed();
    // On the owning thread. After a cut or an I/O error only the socket is closed:
    // XCloseDisplay would wait on the broken connection.
    void close();

private:
    std::mutex m_mutex;
    _XDisplay* m_display = nullptr;
    int m_cutFd = -1;
    bool m_cut = false;
};
