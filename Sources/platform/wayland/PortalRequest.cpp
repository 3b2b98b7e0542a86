/*
 * Makes one portal call and follows it to a single answer. A request hangs under its context,
 * subscribes to its Response path, starts its deadline, waits for the registry and then sends. A
 * bus error, a Response, a refused app id and the deadline all end in finish(), where the first to
 * arrive wins. The blocking form runs the same path on a thread of its own and hands the answer
 * back through a future.
 */
#include "platform/wayland/PortalRequest.h"

#include "platform/wayland/PortalRegistry.h"

#include <QDBusMessage>
#include <QDBusObjectPath>
#include <QDBusPendingCallWatcher>
#include <QDBusPendingReply>
#include <QThread>
#include <QUuid>

#include <future>

QString portalStatusName(PortalResponse::Status status)
{
    switch (status) {
    case PortalResponse::Status::success: return QStringLiteral("success");
    case PortalResponse::Status::refused: return QStringLiteral("refused");
    case PortalResponse::Status::cancelled: return QStringLiteral("cancelled");
    case PortalResponse::Status::timedOut: return QStringLiteral("timedOut");
    case PortalResponse::Status::failed: return QStringLiteral("failed");
    case PortalResponse::Status::appIdRequired: return QStringLiteral("appIdRequired");
    }
    // Reached only by a value outside the enum. The switch has no default, so a compiler can warn
    // when a status is added without a name.
    return QStringLiteral("failed");
}

namespace {

// xdg-desktop-portal 1.21 answers "An app id is required" to a caller it cannot name.
bool namesAppId(const QString& text)
{
    // Folding case and separators lets one search match several spellings: "App-ID" and "app_id"
    // both become "app id", while "AppId" becomes "appid" and needs the third test.
    QString folded = text.toLower();
    folded.replace(QLatin1Char('_'), QLatin1Char(' ')).replace(QLatin1Char('-'), QLatin1Char(' '));
    return folded.contains(QLatin1String("app id")) || folded.contains(QLatin1String("application id"))
           || folded.contains(QLatin1String("appid"));
}

// Looks at string values only, not at keys or at strings nested in lists or maps.
bool resultsNameAppId(const QVariantMap& results)
{
    for (auto it = results.cbegin(); it != results.cend(); ++it) {
        if (it.value().userType() == QMetaType::QString && namesAppId(it.value().toString()))
            return true;
    }
    return false;
}

} // namespace

// As a child of the context, the request dies with it, and the callback then never runs.
PortalRequest::PortalRequest(QDBusConnection bus, QObject* context, Done done)
    : QObject(context), m_bus(std::move(bus)), m_done(std::move(done))
{
    m_deadline.setSingleShot(true);
    connect(&m_deadline, &QTimer::timeout, this, [this] {
        // Closing the Request takes its dialog away; nobody waits for that answer.
        if (m_sent && !m_handle.isEmpty()) {
            m_bus.call(QDBusMessage::createMethodCall(QString::fromLatin1(service), m_handle,
                                                      QStringLiteral("org.freedesktop.portal.Request"),
                                                      QStringLiteral("Close")),
                       QDBus::NoBlock);
        }
        finish({PortalResponse::Status::timedOut, {}, {}, {}});
    });
}

QString PortalRequest::newToken()
{
    // Id128 gives 32 hex digits without braces or hyphens. The token becomes an element of an
    // object path, where D-Bus allows only letters, digits and underscores.
    return QStringLiteral("orvane_") + QUuid::createUuid().toString(QUuid::Id128);
}

bool PortalRequest::namesMissingInterface(const QString& error)
{
    // Compares the error's name, not its text, which may vary. PortalSessionLife::refusalOf uses
    // this to tell a missing portal from a failed call.
    return error == QLatin1String("org.freedesktop.DBus.Error.ServiceUnknown")
           || error == QLatin1String("org.freedesktop.DBus.Error.UnknownInterface")
           || error == QLatin1String("org.freedesktop.DBus.Error.UnknownMethod")
           || error == QLatin1String("org.freedesktop.DBus.Error.UnknownObject");
}

void PortalRequest::closeSession(const QDBusConnection& bus, const QString& session)
{
    if (session.isEmpty())
        return;
    QDBusConnection(bus).call(QDBusMessage::createMethodCall(QString::fromLatin1(service), session,
                                                             QStringLiteral("org.freedesktop.portal.Session"),
                                                             QStringLiteral("Close")),
                              QDBus::NoBlock);
}

// The portal derives the path from the caller's unique bus name: ":1.42" with kind "request" and
// token "orvane_ab" gives /org/freedesktop/portal/desktop/request/1_42/orvane_ab.
QString PortalRequest::handlePath(const QDBusConnection& bus, const QString& kind, const QString& token)
{
    QString sender = bus.baseService();
    if (sender.startsWith(QLatin1Char(':')))
        sender.remove(0, 1);
    sender.replace(QLatin1Char('.'), QLatin1Char('_'));
    return QStringLiteral("/org/freedesktop/portal/desktop/") + kind + QLatin1Char('/') + sender + QLatin1Char('/') + token;
}

void PortalRequest::start(QDBusConnection bus, const QString& interface, const QString& method, QVariantList arguments,
                          QVariantMap options, std::chrono::milliseconds deadline, QObject* context, Done done)
{
    // Nobody else keeps this pointer: finish() schedules the deletion, or the context takes the
    // request with it.
    auto* request = new PortalRequest(bus, context, std::move(done));
    const QString token = newToken();
    options.insert(QStringLiteral("handle_token"), token);
    request->listen(handlePath(bus, QStringLiteral("request"), token));
    // The clock starts before the registry is asked, so waiting for Register uses up part of the
    // same deadline.
    request->m_deadline.start(deadline);
    // The desktop takes an app id only before a connection's first portal call.
    PortalRegistry::whenReady(bus, request, [request, interface, method, arguments = std::move(arguments),
                                             options = std::move(options), deadline, bus]() mutable {
        // The deadline may have passed during the wait. The object can still exist until its
        // deferred deletion runs, and sending now would open a dialog nobody waits for.
        if (request->m_finished)
            return;
        // A front end that refused the app id refuses every call of this connection: none
        // is sent, and none registers again (it can no longer be this connection's first).
        if (PortalRegistry::outcome(bus) == PortalRegistry::Outcome::refused) {
            request->finish({PortalResponse::Status::appIdRequired, {}, QString::fromLatin1(PortalRegistry::interfaceName),
                             QStringLiteral("Register refused")});
            return;
        }
        request->send(interface, method, std::move(arguments), std::move(options), deadline);
    });
}

void PortalRequest::send(const QString& interface, const QString& method, QVariantList arguments, QVariantMap options,
                         std::chrono::milliseconds deadline)
{
    QDBusMessage message = QDBusMessage::createMethodCall(QString::fromLatin1(service), QString::fromLatin1(path),
                                                          interface, method);
    // The options map, which carries the handle token, goes last, after the method's own
    // arguments.
    arguments.append(options);
    message.setArguments(arguments);
    // From here on the deadline also has a Request to close; before this it only reports timedOut.
    m_sent = true;
    // The watcher is a child of the request, so no reply is handled after the request is gone.
    auto* watcher = new QDBusPendingCallWatcher(m_bus.asyncCall(message, int(deadline.count())), this);
    QObject::connect(watcher, &QDBusPendingCallWatcher::finished, this, [this, watcher] {
        watcher->deleteLater();
        // A good reply does not end the request: it only carries the handle, and the answer comes
        // later with the Response signal.
        QDBusPendingReply<QDBusObjectPath> reply = *watcher;
        if (reply.isError()) {
            const QDBusError error = reply.error();
            // A bus timeout counts as timedOut, like the request's own deadline. Only a real error
            // reply is searched for a missing app id.
            const bool late = error.type() == QDBusError::NoReply || error.type() == QDBusError::Timeout;
            PortalResponse::Status status = late ? PortalResponse::Status::timedOut : PortalResponse::Status::failed;
            if (!late && (namesAppId(error.message()) || namesAppId(error.name())))
                status = PortalResponse::Status::appIdRequired;
            finish({status, {}, error.name(), error.message()});
            return;
        }
        // Portals before version 0.9 chose their own handle path.
        if (reply.value().path() != m_handle)
            listen(reply.value().path());
    });
}

void PortalRequest::listen(const QString& handle)
{
    // The first call has no earlier handle to drop. A later one moves the subscription, so that
    // finish() has just one to remove.
    if (!m_handle.isEmpty())
        m_bus.disconnect(QString::fromLatin1(service), m_handle, QStringLiteral("org.freedesktop.portal.Request"),
                         QStringLiteral("Response"), this, SLOT(onResponse(uint,QVariantMap)));
    m_handle = handle;
    // Only the portal's own Response counts: another client cannot answer for it.
    m_bus.connect(QString::fromLatin1(service), m_handle, QStringLiteral("org.freedesktop.portal.Request"),
                  QStringLiteral("Response"), this, SLOT(onResponse(uint,QVariantMap)));
}

void PortalRequest::onResponse(uint response, const QVariantMap& results)
{
    PortalResponse answer;
    answer.results = results;
    answer.status = response == 0   ? PortalResponse::Status::success
                    : response == 1 ? PortalResponse::Status::refused
                                    : PortalResponse::Status::cancelled;
    // Some refusals explain themselves only in the results: code 2 with a string "An app id is
    // required" becomes appIdRequired, not cancelled. A success is not searched.
    if (response != 0 && resultsNameAppId(results))
        answer.status = PortalResponse::Status::appIdRequired;
    finish(std::move(answer));
}

void PortalRequest::finish(PortalResponse response)
{
    // Deadline, error reply and Response can each get here; whatever comes after the first is
    // dropped, which keeps the callback to one run.
    if (m_finished)
        return;
    m_finished = true;
    m_deadline.stop();
    m_bus.disconnect(QString::fromLatin1(service), m_handle, QStringLiteral("org.freedesktop.portal.Request"),
                     QStringLiteral("Response"), this, SLOT(onResponse(uint,QVariantMap)));
    // The callback is moved to a local and runs last. It may destroy the context, and this request
    // with it, so no member may be touched after it.
    const Done done = std::move(m_done);
    deleteLater();
    if (done)
        done(std::move(response));
}

PortalResponse PortalRequest::call(QDBusConnection bus, const QString& interface, const QString& method,
                                   QVariantList arguments, QVariantMap options, std::chrono::milliseconds deadline)
{
    QThread thread;
    thread.setObjectName(QStringLiteral("portal-request"));
    // The anchor lives in the worker thread and serves as the request's context there, so timer
    // and signals use that thread's event loop while the caller blocks.
    auto anchor = std::make_unique<QObject>();
    anchor->moveToThread(&thread);
    // std::function needs a copyable callable and a promise can only be moved, hence the shared
    // pointer.
    auto promise = std::make_shared<std::promise<PortalResponse>>();
    std::future<PortalResponse> future = promise->get_future();
    thread.start();
    QObject* context = anchor.get();
    QMetaObject::invokeMethod(context, [=]() mutable {
        start(bus, interface, method, std::move(arguments), std::move(options), deadline, context,
              [promise](PortalResponse response) { promise->set_value(std::move(response)); });
    });
    // The request's own timer ends it; the margin only covers a thread that never ran.
    PortalResponse response {PortalResponse::Status::timedOut, {}, {}, {}};
    // With a deadline of 20 s this waits up to 22 s. If nothing came, the prepared timedOut answer
    // stands.
    if (future.wait_for(deadline + std::chrono::seconds(2)) == std::future_status::ready)
        response = future.get();
    // Requests still under the anchor are deleted in the thread they live in, since a QTimer must
    // be stopped there. Blocking makes sure this happens before the loop quits.
    QMetaObject::invokeMethod(context, [context] { qDeleteAll(context->children()); }, Qt::BlockingQueuedConnection);
    thread.quit();
    // A QThread must not be destroyed while it runs; the anchor, declared later, is destroyed
    // before it.
    thread.wait();
    return response;
}
