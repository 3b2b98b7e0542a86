/*
 * Builds a small accessibility tree on a private bus and hands out a client connection and a
 * reader for it. The constructor connects the peers, exports their objects, links them through
 * `children` by unique bus name, and only then gives them to the tree thread. From there
 * handleMessage answers on that thread while the test thread makes the calls.
 */
#include "support/AccessibilityBusPeers.h"

#include "platform/simulated/SimulatedRunningApplications.h"
#include "platform/wayland/WaylandRunningApplications.h"

#include <QCoreApplication>
#include <QDBusArgument>
#include <QDBusMetaType>
#include <QUuid>

QDBusArgument& operator<<(QDBusArgument& argument, const AccessibleReference& reference)
{
    // Writes the fields in the order the reading operator takes them; both must change together.
    argument.beginStructure();
    argument << reference.service << reference.path;
    argument.endStructure();
    return argument;
}

const QDBusArgument& operator>>(const QDBusArgument& argument, AccessibleReference& reference)
{
    argument.beginStructure();
    argument >> reference.service >> reference.path;
    argument.endStructure();
    return argument;
}

bool AccessibleObjects::handleMessage(const QDBusMessage& message, const QDBusConnection& connection)
{
    // Counted before the silent check, so silentCalls() also sees calls that get no answer.
    ++calls;
    // Returning true claims the message; with false QtDBus would send an error reply at once and
    // the caller would not wait.
    if (silent)
        return true;
    if (message.member() == QLatin1String("GetChildren")) {
        connection.send(message.createReply(QVariant::fromValue(children)));
        return true;
    }
    if (message.member() == QLatin1String("GetState")) {
        // The state set is two 32-bit words, low word first: active is bit 1, so 1 << 1 = 2, and 0
        // when inactive.
        connection.send(message.createReply(QVariant::fromValue(QList<uint> {active ? 2u : 0u, 0u})));
        return true;
    }
    return false;
}

void registerAccessibleReference()
{
    qDBusRegisterMetaType<AccessibleReference>();
    qDBusRegisterMetaType<QList<AccessibleReference>>();
}

StallingAccessibilityBus::StallingAccessibilityBus(const QString& folder)
    : m_bus(folder)
{
    registerAccessibleReference();
    // Without an address m_up stays false, m_names stays empty and the thread is never started.
    if (m_bus.address().isEmpty())
        return;
    // QtDBus connection names are shared across the process, so a random id keeps two instances
    // apart.
    const QString id = QUuid::createUuid().toString(QUuid::Id128);
    m_names = {QStringLiteral("registry-") + id, QStringLiteral("silent-") + id, QStringLiteral("field-") + id,
               QStringLiteral("client-") + id};
    m_silent.silent = true;
    QDBusConnection registryBus = QDBusConnection::connectToBus(m_bus.address(), m_names[0]);
    QDBusConnection silentBus = QDBusConnection::connectToBus(m_bus.address(), m_names[1]);
    QDBusConnection fieldBus = QDBusConnection::connectToBus(m_bus.address(), m_names[2]);
    m_up = silentBus.registerVirtualObject(QStringLiteral("/app"), &m_silent)
        && fieldBus.registerVirtualObject(QStringLiteral("/app"), &m_field)
        && fieldBus.registerVirtualObject(QStringLiteral("/app/frame"), &m_frame);
    // Unique names exist only once connected, so the links are filled in here, before the registry
    // is exported.
    m_field.children = {{fieldBus.baseService(), QDBusObjectPath(QStringLiteral("/app/frame"))}};
    m_registry.children = {{silentBus.baseService(), QDBusObjectPath(QStringLiteral("/app"))},
                           {fieldBus.baseService(), QDBusObjectPath(QStringLiteral("/app"))}};
    m_up = m_up && registryBus.registerService(QStringLiteral("org.a11y.atspi.Registry"))
        && registryBus.registerVirtualObject(QStringLiteral("/org/a11y/atspi/accessible/root"), &m_registry);
    // QtDBus delivers calls in the object's thread, so a blocking call from the test thread can
    // still be answered.
    for (AccessibleObjects* objects : {&m_registry, &m_silent, &m_field, &m_frame})
        objects->moveToThread(&m_treeThread);
    m_treeThread.start();
    QDBusConnection::connectToBus(m_bus.address(), m_names[3]);
}

StallingAccessibilityBus::~StallingAccessibilityBus()
{
    // Connections are dropped before the thread stops, and the thread before its objects are
    // destroyed.
    for (const QString& name : m_names)
        QDBusConnection::disconnectFromBus(name);
    m_treeThread.quit();
    m_treeThread.wait(5000);
}

QDBusConnection StallingAccessibilityBus::client() const
{
    // value() tolerates the empty list left by a failed start, where indexing would not.
    return QDBusConnection(m_names.value(3));
}

qint64 StallingAccessibilityBus::applicationsProcess()
{
    return QCoreApplication::applicationPid();
}

std::shared_ptr<WaylandRunningApplications> StallingAccessibilityBus::reader(std::chrono::milliseconds deadline,
                                                                             std::shared_ptr<std::atomic<bool>> armed) const
{
    auto processes = std::make_shared<SimulatedRunningApplications>();
    processes->setCurrentProcessIdentifier(1);
    processes->launch(applicationsProcess(), QStringLiteral("org.example.field"), QStringLiteral("Field"));
    const QDBusConnection bus = client();
    auto applications = std::make_shared<WaylandRunningApplications>(
        [bus, armed]() -> std::optional<QDBusConnection> {
            // Checked at each request for the bus, so a test can flip `armed` after the reader is
            // built; a null pointer means always armed.
            if (armed && !*armed)
                return std::nullopt;
            return bus;
        },
        processes, deadline, deadline * 3);
    applications->setOwnActivity([] { return false; });
    return applications;
}
