#include "platform/wayland/PortalRegistry.h"

#include "platform/OrvaneBuildInfo.h"
#include "platform/wayland/PortalRequest.h"

#include <QCoreApplication>
#include <QDBusConnectionInterface>
#include <QDBusMessage>
#include <QDBusPendingCallWatcher>
#include <QHash>
#include <QPointer>
#include <QThread>

#include <condition_variable>
#include <memory>
#include <mutex>

namespace {

using Outcome = PortalRegistry::Outcome;

// Tells the waiters of one Register; lives on the registry's thread.
class Notifier final : public QObject {
    Q_OBJECT
signals:
    void ready();
};

struct Entry {
    Outcome outcome = Outcome::pending;
    Notifier* notifier = nullptr;
    // Names and unique names come again on another bus (a test's, a restarted one): the
    // connection itself tells an entry's caller from a later one.
    QPointer<QDBusConnectionInterface> connection;
};

// The answers arrive on a thread of the registry's own: the threads that wait for them
// (the main thread among them) may be blocked meanwhile.
struct Registry {
    std::mutex lock;
    std::condition_variable changed;
    QThread* thread = nullptr;
    QHash<QString, std::shared_ptr<Entry>> entries;
};

Registry& registry()
{
    // Never destroyed: its thread is stopped with the application (below).
    static Registry* instance = new Registry;
    return *instance;
}

void stopThread()
{
    Registry& r = registry();
    QThread* thread = nullptr;
    {
        std::lock_guard guard(r.lock);
        thread = std::exchange(r.thread, nullptr);
        for (const std::shared_ptr<Entry>& entry : std::as_const(r.entries)) {
            if (entry->notifier)
                entry->notifier->deleteLater();
            entry->notifier = nullptr;
            if (entry->outcome == Outcome::pending)
                entry->outcome = Outcome::timedOut;
        }
        r.entries.clear();
        r.changed.notify_all();
    }
    if (!thread)
        return;
    thread->quit();
    if (thread->wait(2000))
        delete thread;
}

QString keyOf(const QDBusConnection& bus)
{
    // A connection made again under the same name is a new caller to the front end.
    return bus.name() + QLatin1Char('|') + bus.baseService();
}

// Under the lock: the entry of this very connection, if any.
std::shared_ptr<Entry> entryOf(Registry& r, const QDBusConnection& bus)
{
    const std::shared_ptr<Entry> entry = r.entries.value(keyOf(bus));
    return entry && entry->connection == bus.interface() ? entry : nullptr;
}

// Under the lock. One still waiting for its answer keeps its waiters.
void drop(Registry& r, const QString& key)
{
    const auto found = r.entries.find(key);
    if (found == r.entries.end() || (*found)->outcome == Outcome::pending)
        return;
    if ((*found)->notifier)
        (*found)->notifier->deleteLater();
    r.entries.erase(found);
}

void finish(const std::shared_ptr<Entry>& entry, Outcome outcome)
{
    Registry& r = registry();
    std::lock_guard guard(r.lock);
    if (entry->outcome != Outcome::pending)
        return;
    entry->outcome = outcome;
    // Queued connections only: emitting under the lock posts, it runs nothing.
    if (entry->notifier)
        emit entry->notifier->ready();
    r.changed.notify_all();
}

void send(QDBusConnection bus, std::shared_ptr<Entry> entry, Notifier* notifier)
{
    QDBusMessage call = QDBusMessage::createMethodCall(QString::fromLatin1(PortalRequest::service),
                                                       QString::fromLatin1(PortalRequest::path),
                                                       QString::fromLatin1(PortalRegistry::interfaceName),
                                                       QStringLiteral("Register"));
    call << PortalRegistry::applicationId() << QVariantMap();
    auto* watcher =
        new QDBusPendingCallWatcher(bus.asyncCall(call, int(PortalRegistry::deadline.count())), notifier);
    QObject::connect(watcher, &QDBusPendingCallWatcher::finished, notifier, [watcher, entry] {
        watcher->deleteLater();
        const QDBusMessage reply = watcher->reply();
        if (reply.type() == QDBusMessage::ReplyMessage)
            finish(entry, Outcome::registered);
        else if (PortalRequest::namesMissingInterface(reply.errorName()))
            finish(entry, Outcome::notOffered);
        else if (reply.errorName() == QLatin1String("org.freedesktop.DBus.Error.NoReply")
                 || reply.errorName() == QLatin1String("org.freedesktop.DBus.Error.Timeout"))
            finish(entry, Outcome::timedOut);
        else
            finish(entry, Outcome::refused);
    });
}

// Under the lock: this connection's entry, its Register sent when new.
std::shared_ptr<Entry> ensure(Registry& r, const QDBusConnection& bus)
{
    if (std::shared_ptr<Entry> entry = entryOf(r, bus))
        return entry;
    const QString key = keyOf(bus);
    drop(r, key);
    auto entry = std::make_shared<Entry>();
    entry->connection = bus.interface();
    r.entries.insert(key, entry);
    if (!r.thread) {
        r.thread = new QThread;
        r.thread->setObjectName(QStringLiteral("portal-registry"));
        r.thread->start();
        static const bool stopsWithTheApplication = [] {
            qAddPostRoutine(stopThread);
            return true;
        }();
        Q_UNUSED(stopsWithTheApplication);
    }
    auto* notifier = new Notifier;
    notifier->moveToThread(r.thread);
    entry->notifier = notifier;
    QMetaObject::invokeMethod(notifier, [bus, entry, notifier] { send(bus, entry, notifier); }, Qt::QueuedConnection);
    return entry;
}

} // namespace

QString PortalRegistry::applicationId()
{
    return QString::fromLatin1(OrvaneBuildInfo::desktopApplicationId);
}

QString PortalRegistry::outcomeName(Outcome outcome)
{
    switch (outcome) {
    case Outcome::pending: return QStringLiteral("pending");
    case Outcome::registered: return QStringLiteral("registered");
    case Outcome::notOffered: return QStringLiteral("notOffered");
    case Outcome::refused: return QStringLiteral("refused");
    case Outcome::timedOut: return QStringLiteral("timedOut");
    }
    return QStringLiteral("refused");
}

void PortalRegistry::whenReady(const QDBusConnection& bus, QObject* context, std::function<void()> then)
{
    Registry& r = registry();
    {
        std::lock_guard guard(r.lock);
        const std::shared_ptr<Entry> entry = ensure(r, bus);
        if (entry->outcome == Outcome::pending) {
            QObject::connect(entry->notifier, &Notifier::ready, context, std::move(then),
                             Qt::ConnectionType(Qt::QueuedConnection | Qt::SingleShotConnection));
            return;
        }
    }
    then();
}

void PortalRegistry::waitReady(const QDBusConnection& bus, std::chrono::milliseconds wait)
{
    Registry& r = registry();
    std::unique_lock guard(r.lock);
    const std::shared_ptr<Entry> entry = ensure(r, bus);
    r.changed.wait_for(guard, wait, [&entry] { return entry->outcome != Outcome::pending; });
}

PortalRegistry::Outcome PortalRegistry::outcome(const QDBusConnection& bus)
{
    Registry& r = registry();
    std::lock_guard guard(r.lock);
    const std::shared_ptr<Entry> entry = entryOf(r, bus);
    return entry ? entry->outcome : Outcome::pending;
}

void PortalRegistry::forget(const QDBusConnection& bus)
{
    Registry& r = registry();
    std::lock_guard guard(r.lock);
    if (entryOf(r, bus))
        drop(r, keyOf(bus));
}

#include "PortalRegistry.moc"
