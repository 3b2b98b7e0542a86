#include "platform/wayland/WaylandRunningApplications.h"

#include <QDBusArgument>
#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusObjectPath>
#include <QFile>
#include <QGuiApplication>

#include <algorithm>

namespace {

constexpr int activeState = 1;
// A desktop with more applications or windows than this is not searched further.
constexpr int searchLimit = 200;

struct Node {
    QString service;
    QString path;
};

QList<Node> childrenOf(const QDBusConnection& bus, const Node& node, int deadline)
{
    QDBusMessage call = QDBusMessage::createMethodCall(node.service, node.path, QStringLiteral("org.a11y.atspi.Accessible"),
                                                       QStringLiteral("GetChildren"));
    const QDBusMessage reply = bus.call(call, QDBus::Block, deadline);
    QList<Node> nodes;
    if (reply.type() != QDBusMessage::ReplyMessage || reply.arguments().isEmpty())
        return nodes;
    const QDBusArgument argument = reply.arguments().constFirst().value<QDBusArgument>();
    argument.beginArray();
    while (!argument.atEnd() && nodes.size() < searchLimit) {
        Node child;
        QDBusObjectPath path;
        argument.beginStructure();
        argument >> child.service >> path;
        argument.endStructure();
        child.path = path.path();
        nodes.append(child);
    }
    argument.endArray();
    return nodes;
}

bool isActive(const QDBusConnection& bus, const Node& node, int deadline)
{
    QDBusMessage call = QDBusMessage::createMethodCall(node.service, node.path, QStringLiteral("org.a11y.atspi.Accessible"),
                                                       QStringLiteral("GetState"));
    const QDBusMessage reply = bus.call(call, QDBus::Block, deadline);
    if (reply.type() != QDBusMessage::ReplyMessage || reply.arguments().isEmpty())
        return false;
    QList<uint> words;
    reply.arguments().constFirst().value<QDBusArgument>() >> words;
    return !words.isEmpty() && (words.constFirst() >> activeState) & 1;
}

} // namespace

WaylandRunningApplications::WaylandRunningApplications(std::function<std::optional<QDBusConnection>()> accessibilityBus,
                                                       std::shared_ptr<RunningApplications> processes,
                                                       std::chrono::milliseconds deadline)
    : m_accessibilityBus(std::move(accessibilityBus)), m_processes(std::move(processes)), m_deadline(deadline)
{
}

std::optional<qint64> WaylandRunningApplications::processOf(const QDBusConnection& bus, const QString& service,
                                                            int deadline)
{
    {
        std::lock_guard lock(m_lock);
        if (const auto known = m_serviceProcesses.constFind(service); known != m_serviceProcesses.cend())
            return *known;
    }
    QDBusMessage call = QDBusMessage::createMethodCall(QStringLiteral("org.freedesktop.DBus"),
                                                       QStringLiteral("/org/freedesktop/DBus"),
                                                       QStringLiteral("org.freedesktop.DBus"),
                                                       QStringLiteral("GetConnectionUnixProcessID"));
    call << service;
    const QDBusMessage reply = bus.call(call, QDBus::Block, deadline);
    if (reply.type() != QDBusMessage::ReplyMessage || reply.arguments().isEmpty())
        return std::nullopt;
    const qint64 pid = reply.arguments().constFirst().toLongLong();
    std::lock_guard lock(m_lock);
    m_serviceProcesses.insert(service, pid);
    return pid;
}

bool WaylandRunningApplications::ownIsActive() const
{
    return m_ownActive ? m_ownActive() : QGuiApplication::applicationState() == Qt::ApplicationActive;
}

void WaylandRunningApplications::rememberFront(const QString& service)
{
    std::lock_guard lock(m_lock);
    m_lastFront = service;
}

std::optional<qint64> WaylandRunningApplications::frontmostProcessIdentifier()
{
    const std::optional<QDBusConnection> bus = m_accessibilityBus ? m_accessibilityBus() : std::nullopt;
    if (!bus)
        return std::nullopt;
    const int deadline = int(m_deadline.count());
    const qint64 own = currentProcessIdentifier();
    const Node root {QStringLiteral("org.a11y.atspi.Registry"), QStringLiteral("/org/a11y/atspi/accessible/root")};
    QList<Node> applications = childrenOf(*bus, root, deadline);
    {
        std::lock_guard lock(m_lock);
        const auto last = std::find_if(applications.begin(), applications.end(),
                                       [this](const Node& application) { return application.service == m_lastFront; });
        if (last != applications.end())
            std::rotate(applications.begin(), last, last + 1);
        for (const Node& application : applications)
            m_applicationPaths.insert(application.service, application.path);
    }
    for (const Node& application : applications) {
        const std::optional<qint64> pid = processOf(*bus, application.service, deadline);
        if (!pid || *pid == own)
            continue;
        for (const Node& frame : childrenOf(*bus, application, deadline)) {
            if (isActive(*bus, frame, deadline)) {
                rememberFront(application.service);
                return pid;
            }
        }
    }
    return ownIsActive() ? std::optional<qint64>(own) : std::nullopt;
}

bool WaylandRunningApplications::isFrontmost(qint64 processIdentifier)
{
    const qint64 own = currentProcessIdentifier();
    if (processIdentifier == own)
        return frontmostProcessIdentifier() == own;
    QList<Node> applications;
    {
        std::lock_guard lock(m_lock);
        for (auto it = m_serviceProcesses.cbegin(); it != m_serviceProcesses.cend(); ++it)
            if (it.value() == processIdentifier && m_applicationPaths.contains(it.key()))
                applications.append({it.key(), m_applicationPaths.value(it.key())});
        const auto last = std::find_if(applications.begin(), applications.end(),
                                       [this](const Node& application) { return application.service == m_lastFront; });
        if (last != applications.end())
            std::rotate(applications.begin(), last, last + 1);
    }
    const std::optional<QDBusConnection> bus = m_accessibilityBus ? m_accessibilityBus() : std::nullopt;
    // Not seen on the bus yet: only the whole tree tells.
    if (!bus || applications.isEmpty())
        return RunningApplications::isFrontmost(processIdentifier);
    const int deadline = int(m_deadline.count());
    for (const Node& application : applications) {
        for (const Node& frame : childrenOf(*bus, application, deadline)) {
            if (isActive(*bus, frame, deadline)) {
                rememberFront(application.service);
                return true;
            }
        }
    }
    return false;
}

std::optional<RunningApplication> WaylandRunningApplications::frontmost()
{
    const std::optional<qint64> pid = frontmostProcessIdentifier();
    return pid ? application(*pid) : std::nullopt;
}

std::optional<RunningApplication> WaylandRunningApplications::application(qint64 processIdentifier)
{
    std::optional<RunningApplication> described = m_processes->application(processIdentifier);
    if (described && !described->windowClass) {
        QFile comm(QStringLiteral("/proc/%1/comm").arg(processIdentifier));
        if (comm.open(QIODevice::ReadOnly)) {
            const QString name = QString::fromUtf8(comm.read(64)).trimmed();
            if (!name.isEmpty()) {
                described->windowClass = name;
                if (!described->bundleIdentifier)
                    described->bundleIdentifier = bundleIdentifierForWindowClass(name);
            }
        }
    }
    return described;
}

bool WaylandRunningApplications::isTerminated(const RunningApplication& application)
{
    return m_processes->isTerminated(application);
}

qint64 WaylandRunningApplications::currentProcessIdentifier() const
{
    return m_processes->currentProcessIdentifier();
}
