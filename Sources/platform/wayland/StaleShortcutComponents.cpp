/*
 * Asks kglobalaccel for its list of components and sends cleanUp to each one whose path isStale
 * accepts, without blocking the caller. The replies come back through watchers, and a shared
 * Countdown holds how many are still out. When the last one has ended, well or not, it runs the
 * caller's continuation, provided the context object still lives.
 */
#include "platform/wayland/StaleShortcutComponents.h"

#include <QDBusMessage>
#include <QDBusObjectPath>
#include <QDBusPendingCallWatcher>
#include <QDBusPendingReply>
#include <QPointer>
#include <QRegularExpression>

#include <memory>

namespace {

const QString service = QStringLiteral("org.kde.kglobalaccel");
// Applies to each call on its own: the cleanUp calls go out together after the list has come, so
// the longest wait is about 3000 + 3000 ms.
constexpr int deadlineMs = 3000;

QDBusMessage kglobalaccelCall(const QString& path, const QString& interface, const QString& method)
{
    QDBusMessage call = QDBusMessage::createMethodCall(service, path, interface, method);
    // A desktop without kglobalaccel running has none of these: nothing is started for them.
    call.setAutoStartService(false);
    return call;
}

// Runs `then` once, when the last of `pending` calls ended.
struct Countdown {
    QPointer<QObject> context;
    std::function<void()> then;
    int pending = 0;
    void done()
    {
        if (--pending > 0)
            return;
        // `then` is emptied before it runs, so it cannot run twice; with the context gone it is
        // dropped.
        if (context && then)
            std::exchange(then, {})();
    }
};

} // namespace

bool StaleShortcutComponents::isStale(const QString& componentPath)
{
    static const QRegularExpression leftover(QStringLiteral("^/component/orvane_[0-9a-f]{32}$"));
    return leftover.match(componentPath).hasMatch();
}

void StaleShortcutComponents::remove(QDBusConnection bus, QObject* context, std::function<void()> then)
{
    // Starts at 1 for the list call itself: with two leftovers it rises to 3 and falls to 0 over
    // three done() calls, with none or an error it falls straight to 0.
    auto countdown = std::make_shared<Countdown>(Countdown {context, std::move(then), 1});
    const QDBusMessage list =
        kglobalaccelCall(QStringLiteral("/kglobalaccel"), QStringLiteral("org.kde.KGlobalAccel"), QStringLiteral("allComponents"));
    auto* watcher = new QDBusPendingCallWatcher(bus.asyncCall(list, deadlineMs), context);
    QObject::connect(watcher, &QDBusPendingCallWatcher::finished, context, [bus, watcher, countdown, context]() mutable {
        watcher->deleteLater();
        const QDBusPendingReply<QList<QDBusObjectPath>> reply = *watcher;
        if (!reply.isError()) {
            for (const QDBusObjectPath& component : reply.value()) {
                if (!isStale(component.path()))
                    continue;
                ++countdown->pending;
                const QDBusMessage cleanUp = kglobalaccelCall(component.path(), QStringLiteral("org.kde.kglobalaccel.Component"),
                                                              QStringLiteral("cleanUp"));
                auto* removal = new QDBusPendingCallWatcher(bus.asyncCall(cleanUp, deadlineMs), context);
                QObject::connect(removal, &QDBusPendingCallWatcher::finished, context, [removal, countdown] {
                    removal->deleteLater();
                    countdown->done();
                });
            }
        }
        countdown->done();
    });
}
