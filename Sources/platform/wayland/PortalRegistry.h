#pragma once

#include <QDBusConnection>
#include <QObject>
#include <QString>

#include <chrono>
#include <functional>

// Names this program to the portal front end before the first portal call on a
// connection: xdg-desktop-portal 1.21 and later refuse sessions to an unsandboxed caller
// without an app id, and take the id only as a connection's first call. One
// Registry.Register per connection, sent without blocking and bounded by a deadline; a
// front end without the interface (before 1.21) simply goes on as before.
class PortalRegistry final {
public:
    static constexpr const char* interfaceName = "org.freedesktop.host.portal.Registry";
    static constexpr std::chrono::milliseconds deadline {5000};

    enum class Outcome { pending, registered, notOffered, refused, timedOut };

    // The id of the program's installed desktop entry, without ".desktop".
    static QString applicationId();

    // Runs `then` in `context`'s thread (which needs an event loop) once this connection's
    // Register has an answer or its deadline passed, whatever the answer; never when
    // `context` is destroyed first. Starts the Register if none was sent on `bus` yet.
    static void whenReady(const QDBusConnection& bus, QObject* context, std::function<void()> then);
    // The same for a thread that blocks: waits up to `wait` (no event loop needed).
    static void waitReady(const QDBusConnection& bus, std::chrono::milliseconds wait);
    static Outcome outcome(const QDBusConnection& bus);
    // A new front end knows nothing of the earlier Register: the next call registers again.
    static void forget(const QDBusConnection& bus);

    static QString outcomeName(Outcome outcome);
};
