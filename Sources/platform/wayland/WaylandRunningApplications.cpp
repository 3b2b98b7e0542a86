/*
 * Finds the process in front by walking the accessibility tree over D-Bus: the registry's children
 * are the applications, their children the windows, and a window's state tells whether it is
 * active. The blocking methods ask one object after another, while the coroutines send each round
 * of calls together and bound the whole look. Both share what they learn in Known, under its lock:
 * the process and path of a bus service and the one last in front. Describing a process is left to
 * the process table, with the name in /proc filling a missing window class.
 */
#include "platform/wayland/WaylandRunningApplications.h"

#include <QCoro/QCoroDBusPendingCall>
#include <QDBusArgument>
#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusObjectPath>
#include <QDBusPendingCall>
#include <QDeadlineTimer>
#include <QFile>
#include <QGuiApplication>

#include <algorithm>
#include <vector>

namespace {

constexpr int activeState = 1;
// A desktop with more applications or windows than this is not searched further.
constexpr int searchLimit = 200;

using Known = WaylandRunningApplications::Known;

// An object in the accessibility tree, addressed by the bus service that owns it and its path
// there.
struct Node {
    QString service;
    QString path;
};

QDBusMessage accessibleCall(const Node& node, const QString& member)
{
    return QDBusMessage::createMethodCall(node.service, node.path, QStringLiteral("org.a11y.atspi.Accessible"), member);
}

// Asked of the bus daemon itself, so a hung application does not delay the answer.
QDBusMessage processCall(const QString& service)
{
    QDBusMessage call = QDBusMessage::createMethodCall(QStringLiteral("org.freedesktop.DBus"),
                                                       QStringLiteral("/org/freedesktop/DBus"),
                                                       QStringLiteral("org.freedesktop.DBus"),
                                                       QStringLiteral("GetConnectionUnixProcessID"));
    call << service;
    return call;
}

// An error reply or one without arguments gives an empty list, so callers cannot tell a silent
// object from one without children.
QList<Node> childrenIn(const QDBusMessage& reply)
{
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

bool activeIn(const QDBusMessage& reply)
{
    if (reply.type() != QDBusMessage::ReplyMessage || reply.arguments().isEmpty())
        return false;
    QList<uint> words;
    reply.arguments().constFirst().value<QDBusArgument>() >> words;
    // The states are a bit field in 32-bit words: a first word of 2 gives (2 >> 1) & 1 = 1,
    // active, while 4 gives 0.
    return !words.isEmpty() && (words.constFirst() >> activeState) & 1;
}

std::optional<qint64> processIn(const QDBusMessage& reply)
{
    if (reply.type() != QDBusMessage::ReplyMessage || reply.arguments().isEmpty())
        return std::nullopt;
    return reply.arguments().constFirst().toLongLong();
}

QList<Node> childrenOf(const QDBusConnection& bus, const Node& node, int deadline)
{
    return childrenIn(bus.call(accessibleCall(node, QStringLiteral("GetChildren")), QDBus::Block, deadline));
}

bool isActive(const QDBusConnection& bus, const Node& node, int deadline)
{
    return activeIn(bus.call(accessibleCall(node, QStringLiteral("GetState")), QDBus::Block, deadline));
}

// The one found in front last goes first.
void lastFrontFirst(QList<Node>& applications, const QString& lastFront)
{
    // With C last in front, A, B, C becomes C, A, B: the others keep their order. A service not in
    // the list changes nothing.
    const auto last = std::find_if(applications.begin(), applications.end(),
                                   [&lastFront](const Node& application) { return application.service == lastFront; });
    if (last != applications.end())
        std::rotate(applications.begin(), last, last + 1);
}

// One asynchronous look: each call has its own deadline, cut to what is left of the look's.
struct Look {
    QDBusConnection bus;
    // Shared, so that a look still running after its WaylandRunningApplications is gone can go on
    // using it.
    std::shared_ptr<Known> known;
    int callDeadline = 0;
    QDeadlineTimer deadline;

    QDBusPendingCall send(const QDBusMessage& call) const
    {
        // A deadline that never ends reports -1 and leaves the call its own limit. Otherwise the
        // shorter counts: with 500 ms per call and 120 ms left, the call gets 120.
        const qint64 left = deadline.remainingTime();
        const qint64 timeout = left < 0 ? callDeadline : std::min<qint64>(left, callDeadline);
        // Once the time is up, a call that has already failed is returned, so the awaiting code
        // runs on as after an unanswered call.
        if (timeout <= 0)
            return QDBusPendingCall::fromError(QDBusMessage::createError(QDBusError::Timeout, QStringLiteral("look expired")));
        return bus.asyncCall(call, int(timeout));
    }
};

// The first of `applications` (in their order) with an active window and its process. All
// are asked side by side: a silent one costs the look one call's deadline, not one per
// application. This process's own tree is never asked.
QCoro::Task<std::optional<std::pair<QString, qint64>>> activeAmong(Look look, QList<Node> applications, qint64 own)
{
    // Three rounds follow, for processes, windows and states; each is sent in full before its
    // first answer is awaited. The vectors run parallel to `applications`, with an empty entry
    // where nothing was asked.
    std::vector<std::optional<qint64>> processes;
    std::vector<std::optional<QDBusPendingCall>> processCalls;
    {
        // The lock is released before the first co_await: held across one, it would block other
        // looks until the coroutine resumed.
        std::lock_guard lock(look.known->lock);
        for (const Node& application : applications) {
            const auto known = look.known->serviceProcesses.constFind(application.service);
            processes.push_back(known != look.known->serviceProcesses.cend() ? std::optional<qint64>(*known) : std::nullopt);
        }
    }
    for (qsizetype index = 0; index < applications.size(); ++index)
        processCalls.push_back(processes[index] ? std::nullopt
                                                : std::optional<QDBusPendingCall>(look.send(processCall(applications[index].service))));
    for (qsizetype index = 0; index < applications.size(); ++index) {
        if (!processCalls[index])
            continue;
        const QDBusMessage reply = co_await *processCalls[index];
        processes[index] = processIn(reply);
        // Just successful answers are remembered, so a failed one is asked for again in the next
        // look.
        if (processes[index]) {
            std::lock_guard lock(look.known->lock);
            look.known->serviceProcesses.insert(applications[index].service, *processes[index]);
        }
    }
    std::vector<std::optional<QDBusPendingCall>> childCalls;
    for (qsizetype index = 0; index < applications.size(); ++index) {
        // An application without a known process is left out as well: there would be nothing to
        // return for it.
        const bool asked = processes[index] && *processes[index] != own;
        childCalls.push_back(asked ? std::optional<QDBusPendingCall>(
                                         look.send(accessibleCall(applications[index], QStringLiteral("GetChildren"))))
                                   : std::nullopt);
    }
    std::vector<QList<Node>> frames(applications.size());
    for (qsizetype index = 0; index < applications.size(); ++index) {
        if (!childCalls[index])
            continue;
        const QDBusMessage reply = co_await *childCalls[index];
        frames[index] = childrenIn(reply);
    }
    std::vector<std::vector<QDBusPendingCall>> stateCalls(applications.size());
    for (qsizetype index = 0; index < applications.size(); ++index) {
        for (const Node& frame : frames[index])
            stateCalls[index].push_back(look.send(accessibleCall(frame, QStringLiteral("GetState"))));
    }
    // The first hit in the order of `applications` wins, even if a later window claims to be
    // active too. Its process is set, since applications without one were not asked for windows.
    std::optional<std::pair<QString, qint64>> front;
    for (qsizetype index = 0; index < applications.size(); ++index) {
        for (QDBusPendingCall& state : stateCalls[index]) {
            // Every call is awaited, so none answers into a look that has ended.
            const QDBusMessage reply = co_await state;
            if (activeIn(reply) && !front)
                front = std::pair {applications[index].service, *processes[index]};
        }
    }
    // Without a hit the last known one stays, so the next look still begins with it.
    if (front) {
        std::lock_guard lock(look.known->lock);
        look.known->lastFront = front->first;
    }
    co_return front;
}

// Asks the registry for the applications, then the one last in front, then the rest together. The
// parameters are taken by value because they have to live in the coroutine's frame across the
// waits.
QCoro::Task<std::optional<qint64>> frontProcess(Look look, qint64 own, std::function<bool()> ownIsActive)
{
    const Node root {QStringLiteral("org.a11y.atspi.Registry"), QStringLiteral("/org/a11y/atspi/accessible/root")};
    QDBusPendingCall rootCall = look.send(accessibleCall(root, QStringLiteral("GetChildren")));
    const QDBusMessage rootReply = co_await rootCall;
    QList<Node> applications = childrenIn(rootReply);
    QString lastFront;
    {
        // The paths are stored for isFrontmost and isFrontmostAsync, which can then ask a
        // process's applications without the registry.
        std::lock_guard lock(look.known->lock);
        for (const Node& application : applications)
            look.known->applicationPaths.insert(application.service, application.path);
        lastFront = look.known->lastFront;
    }
    lastFrontFirst(applications, lastFront);
    // The one in front last is asked alone first: it is in front again most of the time.
    if (!applications.isEmpty() && applications.constFirst().service == lastFront) {
        // Tasks and their arguments are named: GCC 12 destroys temporaries of a co_await twice.
        const QList<Node> lastOnly {applications.takeFirst()};
        // takeFirst has removed it from `applications`, so the second round below does not ask it
        // again.
        auto asking = activeAmong(look, lastOnly, own);
        const auto last = co_await std::move(asking);
        if (last)
            co_return last->second;
    }
    auto asking = activeAmong(look, applications, own);
    if (const auto front = co_await std::move(asking))
        co_return front->second;
    // This process's tree is skipped, so its being in front comes from `ownIsActive`, and just
    // when no other application reported an active window.
    co_return ownIsActive() ? std::optional<qint64>(own) : std::nullopt;
}

} // namespace

// `deadline` bounds a single call in both ways of asking, `lookDeadline` a whole asynchronous
// look; the blocking methods have no limit for the sum of their calls.
WaylandRunningApplications::WaylandRunningApplications(std::function<std::optional<QDBusConnection>()> accessibilityBus,
                                                       std::shared_ptr<RunningApplications> processes,
                                                       std::chrono::milliseconds deadline,
                                                       std::chrono::milliseconds lookDeadline)
    : m_accessibilityBus(std::move(accessibilityBus))
    , m_processes(std::move(processes))
    , m_deadline(deadline)
    , m_lookDeadline(lookDeadline)
    , m_known(std::make_shared<Known>())
{
}

// Returns a remembered process without a call. The lock is not held during the blocking call, so
// two threads may both ask for one service; the later answer then replaces the earlier.
std::optional<qint64> WaylandRunningApplications::processOf(const QDBusConnection& bus, const QString& service,
                                                            int deadline)
{
    {
        std::lock_guard lock(m_known->lock);
        if (const auto known = m_known->serviceProcesses.constFind(service); known != m_known->serviceProcesses.cend())
            return *known;
    }
    const std::optional<qint64> pid = processIn(bus.call(processCall(service), QDBus::Block, deadline));
    if (!pid)
        return std::nullopt;
    std::lock_guard lock(m_known->lock);
    m_known->serviceProcesses.insert(service, *pid);
    return pid;
}

bool WaylandRunningApplications::ownIsActive() const
{
    return m_ownActive ? m_ownActive() : QGuiApplication::applicationState() == Qt::ApplicationActive;
}

// The lambda captures nothing and m_ownActive is returned as a copy, so a look can make the check
// after this object is gone.
std::function<bool()> WaylandRunningApplications::ownActivity() const
{
    if (m_ownActive)
        return m_ownActive;
    return [] { return QGuiApplication::applicationState() == Qt::ApplicationActive; };
}

void WaylandRunningApplications::rememberFront(const QString& service)
{
    std::lock_guard lock(m_known->lock);
    m_known->lastFront = service;
}

// The blocking search: applications are asked in turn, up to the first active window. Each call
// can take the full deadline, so several silent applications add up.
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
        std::lock_guard lock(m_known->lock);
        lastFrontFirst(applications, m_known->lastFront);
        for (const Node& application : applications)
            m_known->applicationPaths.insert(application.service, application.path);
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

// The applications on the bus already known to belong to the process, the one in front
// last time first.
static QList<Node> knownApplicationsOf(WaylandRunningApplications::Known& known, qint64 processIdentifier)
{
    QList<Node> applications;
    std::lock_guard lock(known.lock);
    // A process can hold several bus connections, so the search goes on after a match. The path is
    // checked as well, because processes and paths are recorded at different moments.
    for (auto it = known.serviceProcesses.cbegin(); it != known.serviceProcesses.cend(); ++it)
        if (it.value() == processIdentifier && known.applicationPaths.contains(it.key()))
            applications.append({it.key(), known.applicationPaths.value(it.key())});
    lastFrontFirst(applications, known.lastFront);
    return applications;
}

bool WaylandRunningApplications::isFrontmost(qint64 processIdentifier)
{
    const qint64 own = currentProcessIdentifier();
    // We count as in front when no other application has an active window, which takes the whole
    // search to tell.
    if (processIdentifier == own)
        return frontmostProcessIdentifier() == own;
    const QList<Node> applications = knownApplicationsOf(*m_known, processIdentifier);
    const std::optional<QDBusConnection> bus = m_accessibilityBus ? m_accessibilityBus() : std::nullopt;
    // Not seen on the bus yet: only the whole tree tells.
    if (!bus || applications.isEmpty())
        return RunningApplications::isFrontmost(processIdentifier);
    const int deadline = int(m_deadline.count());
    // Asks just this process's windows, not the other applications; a call without an answer
    // counts as not active.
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

QCoro::Task<std::optional<qint64>> WaylandRunningApplications::frontmostProcessIdentifierAsync()
{
    const std::optional<QDBusConnection> bus = m_accessibilityBus ? m_accessibilityBus() : std::nullopt;
    if (!bus)
        co_return std::nullopt;
    const Look look {*bus, m_known, int(m_deadline.count()), QDeadlineTimer(m_lookDeadline)};
    // Nothing of this object is used after the first wait: the look may outlive it.
    std::function<bool()> ownIsActive = ownActivity();
    auto looking = frontProcess(look, currentProcessIdentifier(), std::move(ownIsActive));
    co_return co_await std::move(looking);
}

QCoro::Task<bool> WaylandRunningApplications::isFrontmostAsync(qint64 processIdentifier)
{
    // These members are read before the first co_await, as the object may be gone when the
    // coroutine resumes.
    const qint64 own = currentProcessIdentifier();
    const std::optional<QDBusConnection> bus = m_accessibilityBus ? m_accessibilityBus() : std::nullopt;
    const QList<Node> applications = knownApplicationsOf(*m_known, processIdentifier);
    // These cases need the whole search. Without a bus it returns none, which equals no
    // identifier, so the answer is false.
    if (!bus || processIdentifier == own || applications.isEmpty()) {
        auto looking = frontmostProcessIdentifierAsync();
        const std::optional<qint64> front = co_await std::move(looking);
        co_return front == processIdentifier;
    }
    const Look look {*bus, m_known, int(m_deadline.count()), QDeadlineTimer(m_lookDeadline)};
    // The list holds just this process's applications, so whichever has an active window makes the
    // answer yes.
    auto asking = activeAmong(look, applications, own);
    const auto front = co_await std::move(asking);
    co_return front.has_value();
}

std::optional<RunningApplication> WaylandRunningApplications::frontmost()
{
    const std::optional<qint64> pid = frontmostProcessIdentifier();
    return pid ? application(*pid) : std::nullopt;
}

QCoro::Task<std::optional<RunningApplication>> WaylandRunningApplications::frontmostAsync()
{
    // The description comes from /proc, and the process table outlives this object.
    const std::shared_ptr<RunningApplications> processes = m_processes;
    auto looking = frontmostProcessIdentifierAsync();
    const std::optional<qint64> pid = co_await std::move(looking);
    if (!pid)
        co_return std::nullopt;
    auto describing = processes->applicationAsync(*pid);
    std::optional<RunningApplication> described = co_await std::move(describing);
    co_return withProcessNameClass(std::move(described), *pid);
}

std::optional<RunningApplication> WaylandRunningApplications::application(qint64 processIdentifier)
{
    return withProcessNameClass(m_processes->application(processIdentifier), processIdentifier);
}

QCoro::Task<std::optional<RunningApplication>> WaylandRunningApplications::applicationAsync(qint64 processIdentifier)
{
    // The pointer in the coroutine's frame keeps the process table alive during the wait, even if
    // this object goes.
    const std::shared_ptr<RunningApplications> processes = m_processes;
    auto describing = processes->applicationAsync(processIdentifier);
    std::optional<RunningApplication> described = co_await std::move(describing);
    co_return withProcessNameClass(std::move(described), processIdentifier);
}

// Fills a window class that the process table left open, and from it a missing bundle identifier;
// values already there stay, and none stays none.
std::optional<RunningApplication> WaylandRunningApplications::withProcessNameClass(
    std::optional<RunningApplication> described, qint64 processIdentifier)
{
    if (described && !described->windowClass) {
        QFile comm(QStringLiteral("/proc/%1/comm").arg(processIdentifier));
        if (comm.open(QIODevice::ReadOnly)) {
            // The kernel cuts this name to 15 characters, so "gnome-terminal-server" reads
            // "gnome-terminal-"; 64 bytes are ample.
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
