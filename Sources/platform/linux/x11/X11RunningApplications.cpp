#include "platform/linux/x11/X11RunningApplications.h"

#include "platform/linux/x11/XcbConnection.h"

#include <QAbstractEventDispatcher>
#include <QCoreApplication>
#include <QFile>
#include <QSet>

#include <xcb/xcb.h>

#include <coroutine>
#include <exception>
#include <memory>

namespace {

// A reading on the reader thread whose answer is posted straight back to the caller's
// thread: one event per look, no future and no watcher made for it.
template <typename T>
class OnReader {
public:
    OnReader(QThreadPool& pool, std::function<T()> work)
        : m_pool(pool)
        , m_work(std::move(work))
    {
    }
    bool await_ready() const noexcept { return false; }
    void await_suspend(std::coroutine_handle<> waiting)
    {
        // The caller's thread's dispatcher lives as long as that thread.
        QObject* back = QAbstractEventDispatcher::instance();
        m_pool.start([this, waiting, back] {
            try {
                m_answer.emplace(m_work());
            } catch (...) {
                m_failure = std::current_exception();
            }
            if (back)
                QMetaObject::invokeMethod(back, [waiting] { waiting.resume(); }, Qt::QueuedConnection);
            else
                waiting.resume();
        });
    }
    T await_resume()
    {
        if (m_failure)
            std::rethrow_exception(m_failure);
        return std::move(*m_answer);
    }

private:
    QThreadPool& m_pool;
    std::function<T()> m_work;
    std::optional<T> m_answer;
    std::exception_ptr m_failure;
};

template <typename T> using Reply = XcbConnection::Reply<T>;

std::optional<QString> commandName(qint64 processIdentifier)
{
    QFile comm(QStringLiteral("/proc/%1/comm").arg(processIdentifier));
    if (!comm.open(QIODevice::ReadOnly))
        return std::nullopt;
    const QString name = QString::fromUtf8(comm.readAll()).trimmed();
    if (name.isEmpty())
        return std::nullopt;
    return name;
}

xcb_get_property_cookie_t pidRequest(xcb_connection_t* connection, xcb_window_t window, quint32 pidAtom)
{
    return xcb_get_property(connection, 0, window, pidAtom, XCB_ATOM_CARDINAL, 0, 1);
}

// A _NET_WM_PID property's process; none when unset or zero.
std::optional<qint64> pidOf(const xcb_get_property_reply_t* reply)
{
    if (const std::optional<quint32> pid = XcbConnection::firstItem(reply))
        return static_cast<qint64>(*pid);
    return std::nullopt;
}

// A WM_CLASS property's class, which names the application.
std::optional<QString> classOf(const xcb_get_property_reply_t* reply)
{
    if (!reply || reply->format != 8)
        return std::nullopt;
    const QByteArray value(static_cast<const char*>(xcb_get_property_value(reply)), xcb_get_property_value_length(reply));
    // "instance\0class\0"
    const QList<QByteArray> parts = value.split('\0');
    if (parts.size() < 2 || parts.at(1).isEmpty())
        return std::nullopt;
    return QString::fromLocal8Bit(parts.at(1));
}

} // namespace

X11RunningApplications::X11RunningApplications(QByteArray displayName)
    : m_displayName(std::move(displayName))
{
    // One reader: readings share the connection's lock anyway.
    m_readers.setMaxThreadCount(1);
    m_readers.setExpiryTimeout(30'000);
}

X11RunningApplications::~X11RunningApplications() = default;

bool X11RunningApplications::connectLocked()
{
    if (m_x && m_x->isOpen())
        return true;
    m_x.reset();
    auto x = std::make_unique<XcbConnection>(m_displayName);
    if (!x->isOpen() || x->root() == XCB_WINDOW_NONE)
        return false;
    // The root's property changes tell when the active window changes.
    const quint32 mask = XCB_EVENT_MASK_PROPERTY_CHANGE;
    xcb_change_window_attributes(x->get(), x->root(), XCB_CW_EVENT_MASK, &mask);
    m_x = std::move(x);
    m_knownFront.reset();
    m_active.reset();
    m_activeAtom = XCB_ATOM_NONE;
    return true;
}

void X11RunningApplications::readRootChangesLocked()
{
    while (xcb_generic_event_t* event = xcb_poll_for_event(m_x->get())) {
        if ((event->response_type & 0x7f) == XCB_PROPERTY_NOTIFY) {
            const auto* change = reinterpret_cast<const xcb_property_notify_event_t*>(event);
            // Before a window manager has made the atom, any change of the root may be its first.
            if (change->window == m_x->root() && (m_activeAtom == XCB_ATOM_NONE || change->atom == m_activeAtom))
                m_active.reset();
        }
        std::free(event);
    }
}

std::optional<X11RunningApplications::FrontClient> X11RunningApplications::knownFrontClientLocked(bool withClass)
{
    if (!m_active || *m_active == XCB_WINDOW_NONE || !m_knownFront || m_knownFront->fromFocus || m_knownFront->active != *m_active
        || (withClass && !m_knownFront->withClass))
        return std::nullopt;
    return m_knownFront->front;
}

std::vector<X11RunningApplications::Window> X11RunningApplications::childrenLocked(Window window, Window* parent)
{
    const auto reply = m_x->reply<xcb_query_tree_reply_t>(xcb_query_tree(m_x->get(), window).sequence);
    if (!reply)
        return {};
    if (parent)
        *parent = reply->parent;
    const xcb_window_t* children = xcb_query_tree_children(reply.get());
    return std::vector<Window>(children, children + xcb_query_tree_children_length(reply.get()));
}

std::optional<X11RunningApplications::Client> X11RunningApplications::firstChildWithPidLocked(
    const xcb_query_tree_reply_t* tree, quint32 pidAtom)
{
    if (!tree || pidAtom == XCB_ATOM_NONE)
        return std::nullopt;
    // Every child asked at once; each answer is read, so none is left queued.
    const xcb_window_t* children = xcb_query_tree_children(tree);
    std::vector<xcb_get_property_cookie_t> cookies;
    for (int index = 0; index < xcb_query_tree_children_length(tree); ++index)
        cookies.push_back(pidRequest(m_x->get(), children[index], pidAtom));
    std::optional<Client> client;
    for (size_t index = 0; index < cookies.size(); ++index) {
        const auto reply = m_x->reply<xcb_get_property_reply_t>(cookies[index].sequence);
        const std::optional<qint64> pid = pidOf(reply.get());
        if (pid && !client)
            client = Client {children[index], *pid};
    }
    return client;
}

std::optional<X11RunningApplications::Client> X11RunningApplications::clientWithPidLocked(Window window)
{
    const quint32 pidAtom = m_x->atom(QByteArrayLiteral("_NET_WM_PID"), true);
    if (pidAtom == XCB_ATOM_NONE)
        return std::nullopt;
    // The window's process and its children asked together.
    const xcb_get_property_cookie_t pidCookie = pidRequest(m_x->get(), window, pidAtom);
    const xcb_query_tree_cookie_t treeCookie = xcb_query_tree(m_x->get(), window);
    const auto pid = m_x->reply<xcb_get_property_reply_t>(pidCookie.sequence);
    const auto tree = m_x->reply<xcb_query_tree_reply_t>(treeCookie.sequence);
    if (const auto processIdentifier = pidOf(pid.get()))
        return Client {window, *processIdentifier};
    // A reparenting window manager's frame: the client is one of its children.
    return firstChildWithPidLocked(tree.get(), pidAtom);
}

std::optional<QString> X11RunningApplications::windowClassLocked(Window window)
{
    const auto reply = m_x->reply<xcb_get_property_reply_t>(
        xcb_get_property(m_x->get(), 0, window, XCB_ATOM_WM_CLASS, XCB_ATOM_STRING, 0, 256).sequence);
    return classOf(reply.get());
}

std::optional<RunningApplication> X11RunningApplications::describeLocked(
    qint64 processIdentifier, std::optional<Window> window)
{
    return describeWithClassLocked(processIdentifier, window ? windowClassLocked(*window) : std::nullopt);
}

std::optional<RunningApplication> X11RunningApplications::describeWithClassLocked(
    qint64 processIdentifier, std::optional<QString> windowClass)
{
    const std::optional<quint64> startTime = processStartTime(processIdentifier);
    if (!startTime)
        return std::nullopt;
    RunningApplication application;
    application.processIdentifier = processIdentifier;
    application.startTime = *startTime;
    application.windowClass = std::move(windowClass);
    const std::optional<QString> command = commandName(processIdentifier);
    application.localizedName = application.windowClass ? application.windowClass : command;
    application.bundleIdentifier = bundleIdentifierForWindowClass(application.windowClass.value_or(command.value_or(QString())));
    return application;
}

std::optional<X11RunningApplications::FrontClient> X11RunningApplications::frontClientLocked(bool withClass)
{
    if (!connectLocked())
        return std::nullopt;
    // A change already queued is older than the answers below.
    readRootChangesLocked();
    // The active window (or, with no window manager, the top-level ancestor of the input
    // focus) and its client: each step sends every request it may need before reading.
    const quint32 pidAtom = m_x->atom(QByteArrayLiteral("_NET_WM_PID"), true);
    const auto readProperty = [this](std::optional<xcb_get_property_cookie_t> cookie) {
        return cookie ? m_x->reply<xcb_get_property_reply_t>(cookie->sequence) : Reply<xcb_get_property_reply_t>();
    };
    const auto requestActive = [this] {
        return xcb_get_property(m_x->get(), 0, m_x->root(), m_activeAtom, XCB_ATOM_WINDOW, 0, 1);
    };

    // Until a window manager has made the active window's atom, it is asked for with the focus.
    static const QByteArray activeName = QByteArrayLiteral("_NET_ACTIVE_WINDOW");
    std::optional<xcb_intern_atom_cookie_t> atomCookie;
    std::optional<xcb_get_property_cookie_t> activeCookie;
    if (m_activeAtom == XCB_ATOM_NONE)
        atomCookie = xcb_intern_atom(m_x->get(), 1, quint16(activeName.size()), activeName.constData());
    else
        activeCookie = requestActive();
    const xcb_get_input_focus_cookie_t focusCookie = xcb_get_input_focus(m_x->get());
    if (atomCookie) {
        const auto made = m_x->reply<xcb_intern_atom_reply_t>(atomCookie->sequence);
        if (made && made->atom != XCB_ATOM_NONE) {
            m_activeAtom = made->atom;
            activeCookie = requestActive();
        }
    }
    const Reply<xcb_get_property_reply_t> active = readProperty(activeCookie);
    const auto focus = m_x->reply<xcb_get_input_focus_reply_t>(focusCookie.sequence);

    Window window = XCB_WINDOW_NONE;
    if (const std::optional<quint32> activeWindow = XcbConnection::firstItem(active.get()))
        window = *activeWindow;
    // Kept until the root says the property changed; an unanswered read keeps nothing.
    if (active || !activeCookie)
        m_active = window;
    else
        m_active.reset();
    // No window manager: the top-level ancestor of the input focus.
    const bool fromFocus = window == XCB_WINDOW_NONE;
    if (fromFocus) {
        if (!focus || focus->focus == XCB_WINDOW_NONE || focus->focus == XCB_INPUT_FOCUS_POINTER_ROOT
            || focus->focus == m_x->root())
            return std::nullopt;
        window = focus->focus;
    }
    if (m_knownFront && m_knownFront->fromFocus == fromFocus && m_knownFront->active == window
        && (m_knownFront->withClass || !withClass))
        return m_knownFront->front;
    const Window looked = window;
    const auto remember = [this, fromFocus, looked, withClass](FrontClient front) {
        m_knownFront = KnownFront {looked, fromFocus, withClass, front};
        return front;
    };
    for (int depth = 0; depth < 64; ++depth) {
        // The window's place in the tree, its process and its class, asked together.
        const xcb_query_tree_cookie_t treeCookie = xcb_query_tree(m_x->get(), window);
        std::optional<xcb_get_property_cookie_t> pidCookie;
        if (pidAtom != XCB_ATOM_NONE)
            pidCookie = pidRequest(m_x->get(), window, pidAtom);
        std::optional<xcb_get_property_cookie_t> classCookie;
        if (withClass)
            classCookie = xcb_get_property(m_x->get(), 0, window, XCB_ATOM_WM_CLASS, XCB_ATOM_STRING, 0, 256);
        const auto tree = m_x->reply<xcb_query_tree_reply_t>(treeCookie.sequence);
        const Reply<xcb_get_property_reply_t> pid = readProperty(pidCookie);
        const Reply<xcb_get_property_reply_t> windowClass = readProperty(classCookie);
        if (fromFocus) {
            if (!tree || tree->parent == XCB_WINDOW_NONE)
                return std::nullopt;
            if (tree->parent != m_x->root()) {
                window = tree->parent;
                continue;
            }
        }
        if (const auto processIdentifier = pidOf(pid.get()))
            return remember(FrontClient {Client {window, *processIdentifier}, classOf(windowClass.get())});
        // A reparenting window manager's frame: the client is one of its children.
        const std::optional<Client> client = firstChildWithPidLocked(tree.get(), pidAtom);
        if (!client)
            return std::nullopt;
        return remember(FrontClient {*client, withClass ? windowClassLocked(client->window) : std::nullopt});
    }
    return std::nullopt;
}

std::optional<RunningApplication> X11RunningApplications::frontmost()
{
    std::lock_guard locker(m_mutex);
    const std::optional<FrontClient> front = frontClientLocked(true);
    if (!front)
        return std::nullopt;
    return describeWithClassLocked(front->client.processIdentifier, front->windowClass);
}

std::optional<qint64> X11RunningApplications::frontmostProcessIdentifier()
{
    std::lock_guard locker(m_mutex);
    const std::optional<FrontClient> front = frontClientLocked(false);
    // As `frontmost()`: a process that has exited is no front application.
    if (!front || !processStartTime(front->client.processIdentifier))
        return std::nullopt;
    return front->client.processIdentifier;
}

std::optional<X11RunningApplications::FrontClient> X11RunningApplications::knownFrontClient(bool withClass)
{
    // Never waits: while a reading holds the connection, only a look can tell.
    std::unique_lock locker(m_mutex, std::try_to_lock);
    if (!locker.owns_lock() || !m_x || !m_x->isOpen())
        return std::nullopt;
    readRootChangesLocked();
    return knownFrontClientLocked(withClass);
}

std::optional<std::optional<RunningApplication>> X11RunningApplications::knownFrontmost()
{
    const std::optional<FrontClient> front = knownFrontClient(true);
    if (!front)
        return std::nullopt;
    return std::optional<std::optional<RunningApplication>>(
        std::in_place, describeWithClassLocked(front->client.processIdentifier, front->windowClass));
}

std::optional<std::optional<qint64>> X11RunningApplications::knownFrontmostProcessIdentifier()
{
    const std::optional<FrontClient> front = knownFrontClient(false);
    if (!front)
        return std::nullopt;
    // As `frontmostProcessIdentifier()`: a process that has exited is no front application.
    if (!processStartTime(front->client.processIdentifier))
        return std::optional<std::optional<qint64>>(std::in_place, std::nullopt);
    return std::optional<std::optional<qint64>>(std::in_place, front->client.processIdentifier);
}

QCoro::Task<std::optional<RunningApplication>> X11RunningApplications::frontmostAsync()
{
    if (std::optional<std::optional<RunningApplication>> known = knownFrontmost())
        co_return *known;
    // Named: GCC 12 destroys a closure temporary inside a co_await twice.
    std::function<std::optional<RunningApplication>()> work = [this] { return frontmost(); };
    co_return co_await OnReader(m_readers, std::move(work));
}

QCoro::Task<std::optional<qint64>> X11RunningApplications::frontmostProcessIdentifierAsync()
{
    if (std::optional<std::optional<qint64>> known = knownFrontmostProcessIdentifier())
        co_return *known;
    std::function<std::optional<qint64>()> work = [this] { return frontmostProcessIdentifier(); };
    co_return co_await OnReader(m_readers, std::move(work));
}

std::optional<RunningApplication> X11RunningApplications::application(qint64 processIdentifier)
{
    std::lock_guard locker(m_mutex);
    std::optional<Window> window;
    if (connectLocked()) {
        for (Window topLevel : childrenLocked(m_x->root())) {
            const std::optional<Client> client = clientWithPidLocked(topLevel);
            if (client && client->processIdentifier == processIdentifier && windowClassLocked(client->window)) {
                window = client->window;
                break;
            }
        }
    }
    return describeLocked(processIdentifier, window);
}

QCoro::Task<std::optional<RunningApplication>> X11RunningApplications::applicationAsync(qint64 processIdentifier)
{
    std::function<std::optional<RunningApplication>()> work = [this, processIdentifier] {
        return application(processIdentifier);
    };
    co_return co_await OnReader(m_readers, std::move(work));
}

bool X11RunningApplications::isTerminated(const RunningApplication& application)
{
    const std::optional<quint64> startTime = processStartTime(application.processIdentifier);
    return !startTime || (application.startTime != 0 && *startTime != application.startTime);
}

qint64 X11RunningApplications::currentProcessIdentifier() const
{
    return QCoreApplication::applicationPid();
}

QList<RunningApplication> X11RunningApplications::applications()
{
    std::lock_guard locker(m_mutex);
    QList<RunningApplication> found;
    if (!connectLocked())
        return found;
    QSet<qint64> seen;
    for (Window topLevel : childrenLocked(m_x->root())) {
        const std::optional<Client> client = clientWithPidLocked(topLevel);
        if (!client || seen.contains(client->processIdentifier))
            continue;
        seen.insert(client->processIdentifier);
        if (const auto application = describeLocked(client->processIdentifier, client->window))
            found.append(*application);
    }
    return found;
}

bool X11RunningApplications::activate(const RunningApplication& application)
{
    if (isTerminated(application))
        return false;
    std::lock_guard locker(m_mutex);
    if (!connectLocked())
        return false;
    std::optional<Window> target;
    for (Window topLevel : childrenLocked(m_x->root())) {
        const std::optional<Client> client = clientWithPidLocked(topLevel);
        if (client && client->processIdentifier == application.processIdentifier) {
            target = client->window;
            break;
        }
    }
    const quint32 activeAtom = m_x->atom(QByteArrayLiteral("_NET_ACTIVE_WINDOW"), true);
    if (!target || activeAtom == XCB_ATOM_NONE)
        return false;
    xcb_client_message_event_t event {};
    event.response_type = XCB_CLIENT_MESSAGE;
    event.format = 32;
    event.window = *target;
    event.type = activeAtom;
    // Source 2: asked for by the user through a desktop tool, so no focus-stealing guard holds it back.
    event.data.data32[0] = 2;
    event.data.data32[1] = XCB_CURRENT_TIME;
    xcb_send_event(m_x->get(), 0, m_x->root(), XCB_EVENT_MASK_SUBSTRUCTURE_REDIRECT | XCB_EVENT_MASK_SUBSTRUCTURE_NOTIFY,
                   reinterpret_cast<const char*>(&event));
    xcb_flush(m_x->get());
    return true;
}

QCoro::Task<bool> X11RunningApplications::activateAsync(RunningApplication application)
{
    std::function<bool()> work = [this, application] { return activate(application); };
    co_return co_await OnReader(m_readers, std::move(work));
}
