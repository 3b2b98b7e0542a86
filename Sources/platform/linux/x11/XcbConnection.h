#pragma once

#include <QByteArray>
#include <QHash>
#include <QList>

#include <chrono>
#include <cstdlib>
#include <memory>
#include <mutex>
#include <optional>

#include <xcb/xcb.h>

// A connection of our own to the X server (Qt's may be offscreen or absent). Every round
// trip has a deadline, so a server that stops answering never hangs the caller.
class XcbConnection {
public:
    static constexpr std::chrono::milliseconds roundTripDeadline {1000};

    struct FreeDeleter {
        void operator()(void* p) const { std::free(p); }
    };
    template <typename T>
    using Reply = std::unique_ptr<T, FreeDeleter>;

    // An empty display name means $DISPLAY.
    explicit XcbConnection(const QByteArray& displayName = {});
    // Every connection of the process opens through here: opening reads the authority
    // file into a static buffer of the X libraries, so two threads must not open at once.
    // Xlib opens (XOpenDisplay) hold `openLock()` the same way.
    static xcb_connection_t* connect(const QByteArray& displayName, int* screenNumber = nullptr);
    static std::mutex& openLock();
    ~XcbConnection();
    XcbConnection(const XcbConnection&) = delete;
    XcbConnection& operator=(const XcbConnection&) = delete;

    bool isOpen() const { return m_connection && !xcb_connection_has_error(m_connection); }
    xcb_connection_t* get() const { return m_connection; }
    xcb_window_t root() const { return m_root; }
    int fileDescriptor() const { return xcb_get_file_descriptor(m_connection); }

    // The reply to the request with this sequence number, or none on an error or at the
    // deadline; `error` (when given) receives the X error, to be freed by the caller.
    template <typename T>
    Reply<T> reply(unsigned int sequence, xcb_generic_error_t** error = nullptr)
    {
        return reply<T>(sequence, std::chrono::steady_clock::now() + roundTripDeadline, error);
    }
    // The same with a deadline of the caller's; a reply arriving later is dropped.
    template <typename T>
    Reply<T> reply(unsigned int sequence, std::chrono::steady_clock::time_point deadline, xcb_generic_error_t** error = nullptr)
    {
        return Reply<T>(static_cast<T*>(waitForReply(sequence, deadline, error)));
    }
    // Waits until the server has handled every request sent so far; false at the deadline.
    bool sync();

    // The atoms of `names`, interned together and remembered for the connection's life (an
    // atom lives as long as the server). XCB_ATOM_NONE for a name the server did not answer
    // by the deadline or, `onlyIfExists`, that no client has made yet: asked again next time.
    QList<xcb_atom_t> atoms(const QList<QByteArray>& names, std::chrono::steady_clock::time_point deadline,
        bool onlyIfExists = false);
    xcb_atom_t atom(const QByteArray& name, bool onlyIfExists = false);
    // Asks for the root's _NET_ACTIVE_WINDOW (`firstItem` of the answer); none while no
    // window manager has made the atom.
    std::optional<xcb_get_property_cookie_t> requestActiveWindow();
    // A format-32 property's first item (a window, a process); none when unset or zero.
    static std::optional<quint32> firstItem(const xcb_get_property_reply_t* reply);

private:
    void* waitForReply(unsigned int sequence, std::chrono::steady_clock::time_point deadline, xcb_generic_error_t** error);

    xcb_connection_t* m_connection = nullptr;
    xcb_window_t m_root = 0;
    std::mutex m_atomsMutex;
    QHash<QByteArray, xcb_atom_t> m_atoms;
};
