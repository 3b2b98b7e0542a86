#pragma once

#include <QDBusConnection>
#include <QObject>
#include <QString>
#include <QTimer>
#include <QVariantList>
#include <QVariantMap>

#include <chrono>
#include <functional>

// The answer to one desktop-portal request.
struct PortalResponse {
    // success, refused (response 1), cancelled (response 2, or any other code), timedOut
    // (no Response by the deadline), failed (the call itself was refused or the portal
    // is missing), appIdRequired (refused because the desktop does not know which
    // application asks: no registered app id).
    enum class Status { success, refused, cancelled, timedOut, failed, appIdRequired };

    Status status = Status::failed;
    QVariantMap results;
    // The bus error's name and text when the call failed.
    QString error;
    QString errorMessage;

    bool ok() const { return status == Status::success; }
};

QString portalStatusName(PortalResponse::Status status);

// One call to a method of org.freedesktop.portal.Desktop that answers with a Request
// object, followed to its Response signal. The call waits for the connection's
// PortalRegistry answer first. The Response is subscribed to before the call (the
// handle's path is known from the handle token), so a fast answer is never missed.
// When the deadline passes first, the Request is closed (its dialog goes away) and the
// answer is `timedOut`: the next use asks again.
class PortalRequest final : public QObject {
    Q_OBJECT
public:
    using Done = std::function<void(PortalResponse)>;

    static constexpr const char* service = "org.freedesktop.portal.Desktop";
    static constexpr const char* path = "/org/freedesktop/portal/desktop";

    // Runs in the calling thread, which needs an event loop; `done` runs exactly once,
    // in that thread, unless `context` is destroyed first. `options` receive the handle
    // token; they follow `arguments`.
    static void start(QDBusConnection bus, const QString& interface, const QString& method, QVariantList arguments,
                      QVariantMap options, std::chrono::milliseconds deadline, QObject* context, Done done);

    // The same from a thread without an event loop: the request runs on a thread of its
    // own and this waits for its answer, which comes by the deadline.
    static PortalResponse call(QDBusConnection bus, const QString& interface, const QString& method,
                               QVariantList arguments, QVariantMap options, std::chrono::milliseconds deadline);

    // A fresh token for handles and sessions.
    static QString newToken();
    // The bus error of a call to a portal or an interface the desktop does not have.
    static bool namesMissingInterface(const QString& error);
    // Closes a portal session without waiting; nothing for an empty path.
    static void closeSession(const QDBusConnection& bus, const QString& session);
    // The path a Request or Session with this token gets for this connection.
    static QString handlePath(const QDBusConnection& bus, const QString& kind, const QString& token);

private slots:
    void onResponse(uint response, const QVariantMap& results);

private:
    PortalRequest(QDBusConnection bus, QObject* context, Done done);
    void send(const QString& interface, const QString& method, QVariantList arguments, QVariantMap options,
              std::chrono::milliseconds deadline);
    void finish(PortalResponse response);
    void listen(const QString& handle);

    QDBusConnection m_bus;
    QString m_handle;
    QTimer m_deadline;
    Done m_done;
    bool m_finished = false;
    // The call went out (it waits for the connection's Register first).
    bool m_sent = false;
};
