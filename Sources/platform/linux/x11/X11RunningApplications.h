#pragma once

#include "platform/RunningApplications.h"

#include <QByteArray>
#include <QThreadPool>

#include <memory>
#include <mutex>
#include <optional>
#include <vector>

class XcbConnection;
struct xcb_query_tree_reply_t;

// The running applications of an X11 desktop, read over an X connection of its own (so it
// works whatever Qt platform the program runs on). The front application is the owner
// (_NET_WM_PID) of _NET_ACTIVE_WINDOW, or, without a window manager, of the top-level
// window holding the input focus. Every answer of the server has XcbConnection's deadline.
// The root's property changes are watched, so the active window last read stands until
// the window manager changes it, and a look at a front window already known needs no
// round trip.
class X11RunningApplications final : public RunningApplications {
public:
    // `displayName` empty: $DISPLAY.
    explicit X11RunningApplications(QByteArray displayName = {});
    ~X11RunningApplications() override;

    std::optional<RunningApplication> frontmost() override;
    std::optional<qint64> frontmostProcessIdentifier() override;
    // Read on a thread of its own: a server slow to answer never holds the caller's thread.
    QCoro::Task<std::optional<RunningApplication>> frontmostAsync() override;
    QCoro::Task<std::optional<qint64>> frontmostProcessIdentifierAsync() override;
    std::optional<std::optional<RunningApplication>> knownFrontmost() override;
    std::optional<std::optional<qint64>> knownFrontmostProcessIdentifier() override;
    std::optional<RunningApplication> application(qint64 processIdentifier) override;
    QCoro::Task<std::optional<RunningApplication>> applicationAsync(qint64 processIdentifier) override;
    bool isTerminated(const RunningApplication& application) override;
    qint64 currentProcessIdentifier() const override;
    // Asks the window manager to bring a window of the application to the front
    // (_NET_ACTIVE_WINDOW); false when it runs no longer or has no window.
    bool activate(const RunningApplication& application);
    // The same on the reading thread: the window walk never holds the caller's thread.
    QCoro::Task<bool> activateAsync(RunningApplication application);
    // The applications with a top-level window, in the window stack's order, each once.
    QList<RunningApplication> applications();

private:
    using Window = quint32;
    // A window that names its process.
    struct Client {
        Window window = 0;
        qint64 processIdentifier = 0;
    };

    bool connectLocked();
    struct FrontClient {
        Client client;
        std::optional<QString> windowClass; // only when asked for
    };
    // The client window of the active window, with its process (and class), in as few
    // round trips as the window tree allows.
    std::optional<FrontClient> frontClientLocked(bool withClass);
    // The root's property changes queued so far, read without a round trip.
    void readRootChangesLocked();
    // The known front client while the active window is what it was at the last read.
    std::optional<FrontClient> knownFrontClientLocked(bool withClass);
    std::optional<FrontClient> knownFrontClient(bool withClass);
    // The window itself when it names its process, else the first of its children that does.
    std::optional<Client> clientWithPidLocked(Window window);
    std::optional<Client> firstChildWithPidLocked(const xcb_query_tree_reply_t* tree, quint32 pidAtom);
    std::optional<QString> windowClassLocked(Window window);
    std::vector<Window> childrenLocked(Window window, Window* parent = nullptr);
    std::optional<RunningApplication> describeLocked(qint64 processIdentifier, std::optional<Window> window);
    // Reads only /proc: needs no lock.
    std::optional<RunningApplication> describeWithClassLocked(qint64 processIdentifier, std::optional<QString> windowClass);

    QByteArray m_displayName;
    std::mutex m_mutex;
    std::unique_ptr<XcbConnection> m_x;
    // The active window (or, without a window manager, the focus window) last looked up and
    // its client: while it stays that window, its client, process and class are what they
    // were (a window names its process once).
    struct KnownFront {
        Window active = 0;
        bool fromFocus = false;
        bool withClass = false;
        FrontClient front;
    };
    std::optional<KnownFront> m_knownFront;
    // _NET_ACTIVE_WINDOW as last read (none: unset, or no window manager made the atom),
    // valid until a property change of the root says otherwise.
    std::optional<Window> m_active;
    quint32 m_activeAtom = 0;
    // Last: it waits for a reading still on its way before the connection goes.
    QThreadPool m_readers;
};
