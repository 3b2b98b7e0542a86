/*
 * Runs the helper processes of a private X desktop and takes them down again. start() brings the
 * parts up in order, and each part is waited for until it answers, because later ones get their
 * display number and bus address from m_display and m_busAddress through environment(). Programs
 * beyond the X server and the bus go through startProgram(), which keeps them in m_programs.
 * stopAll() works the other way round: programs, bus, X server, then the process group. A failed
 * start() ends nothing itself; what already runs stays up until the destructor.
 */
#include "support/X11TestSession.h"

#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDeadlineTimer>
#include <QDir>
#include <QFile>
#include <QStandardPaths>
#include <QThread>
#include <QUuid>

#include <xcb/xcb.h>

#include <csignal>
#include <cstdlib>
#include <cstring>

namespace {

QString missingProgram(const QString& name)
{
    return QStringLiteral("%1 is not installed (scripts/install-deps installs it)").arg(name);
}

// Ends a child: a polite TERM first, KILL when it does not go within the deadline.
void stopProcess(QProcess* process, int deadlineMs = 3000)
{
    // Null is accepted because stopAll() passes m_xvfb.get(), which is null in a session without
    // an X server.
    if (!process || process->state() == QProcess::NotRunning)
        return;
    process->terminate();
    // Both waits use the same deadline, so one stubborn process can take about 6 seconds with the
    // default of 3000 ms.
    if (!process->waitForFinished(deadlineMs)) {
        process->kill();
        process->waitForFinished(deadlineMs);
    }
}

} // namespace

X11TestSession::X11TestSession() : X11TestSession(Options{}) {}

X11TestSession::X11TestSession(Options options) : m_options(std::move(options))
{
    // The mode is set explicitly because a new folder otherwise follows the umask: with 022 it
    // would get 0755 instead of 0700. The three subfolders are the ones environment() names as
    // XDG_CONFIG_HOME, XDG_DATA_HOME and XDG_CACHE_HOME.
    const auto privateFolder = QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner;
    QFile::setPermissions(m_runtime.path(), privateFolder);
    for (const char* name : {"config", "data", "cache"}) {
        const QString folder = m_runtime.path() + QLatin1Char('/') + QLatin1String(name);
        QDir().mkdir(folder);
        QFile::setPermissions(folder, privateFolder);
    }
}

X11TestSession::~X11TestSession()
{
    stopAll();
}

void X11TestSession::stopAll()
{
    // Newest first, so a program goes before the ones it may rely on: with all options on, the
    // accessibility launcher ends before xcompmgr, and xcompmgr before openbox.
    for (auto it = m_programs.rbegin(); it != m_programs.rend(); ++it)
        stopProcess(it->get());
    m_programs.clear();
    if (m_bus && m_bus->state() != QProcess::NotRunning) {
        // Closing the input ends the session's child, and dbus-run-session then ends its bus.
        m_bus->closeWriteChannel();
        // A bus that ignores the closed input for 3 seconds gets the TERM and KILL treatment as
        // well.
        if (!m_bus->waitForFinished(3000))
            stopProcess(m_bus.get());
    }
    m_bus.reset();
    // The X server goes after the programs and the bus, so they do not lose their display while
    // they are still shutting down.
    stopProcess(m_xvfb.get());
    m_xvfb.reset();
    m_group.end();
    // Only a session that was exported touches this process's environment. An empty saved bus
    // address means there was none to return to, so the variable is removed rather than left
    // pointing at the bus that has just ended.
    if (m_exported) {
        qputenv("DISPLAY", m_savedDisplay);
        if (m_savedBus.isEmpty())
            qunsetenv("DBUS_SESSION_BUS_ADDRESS");
        else
            qputenv("DBUS_SESSION_BUS_ADDRESS", m_savedBus);
        m_exported = false;
    }
}

// The order follows what each part needs: the bus is started with the new DISPLAY so that services
// it launches see the right server, the window manager and compositor need the server, and the
// accessibility launcher needs the bus address. The first failure returns at once with its reason
// in `error`.
bool X11TestSession::start(QString* error)
{
    if (!m_runtime.isValid()) {
        *error = QStringLiteral("no temporary folder for the session");
        return false;
    }
    // Every program of the session carries its runtime folder in its environment.
    if (!m_group.start(m_runtime.path(), QStringLiteral("XDG_RUNTIME_DIR=") + m_runtime.path(), error))
        return false;
    if (m_options.xServer && !startXvfb(error))
        return false;
    // Asking for the accessibility bus brings the session bus with it, even when sessionBus is
    // false.
    if ((m_options.sessionBus || m_options.accessibilityBus) && !startSessionBus(error))
        return false;
    if (m_options.windowManager && !startWindowManager(error))
        return false;
    if (m_options.compositor && !startCompositor(error))
        return false;
    if (m_options.accessibilityBus && !startAccessibilityBus(error))
        return false;
    return true;
}

bool X11TestSession::startXvfb(QString* error)
{
    const QString program = QStandardPaths::findExecutable(QStringLiteral("Xvfb"));
    if (program.isEmpty()) {
        *error = missingProgram(QStringLiteral("Xvfb"));
        return false;
    }
    m_xvfb = std::make_unique<QProcess>();
    // Standard output carries only the display number; server messages on standard error stay
    // apart and are used for the failure text.
    m_xvfb->setProcessChannelMode(QProcess::SeparateChannels);
    m_group.join(*m_xvfb);
    // The server writes the display number it chose to file descriptor 1. Without -noreset it
    // resets whenever its last client leaves, and a client connecting meanwhile is refused.
    QStringList arguments{QStringLiteral("-displayfd"), QStringLiteral("1"), QStringLiteral("-screen"),
                          QStringLiteral("0"), m_options.screen, QStringLiteral("-nolisten"), QStringLiteral("tcp"),
                          QStringLiteral("-noreset")};
    arguments += m_options.xvfbArguments;
    m_xvfb->start(program, arguments);
    if (!m_xvfb->waitForStarted(m_options.startDeadlineMs)) {
        *error = QStringLiteral("Xvfb did not start: ") + m_xvfb->errorString();
        return false;
    }
    QDeadlineTimer deadline(m_options.startDeadlineMs);
    QByteArray output;
    // Output can arrive in pieces, so reading goes on to the newline: stopping at the first bytes
    // could take "1" for a server that is writing "12". The loop also ends when the server exits,
    // so a bad argument fails quickly instead of using up the deadline.
    while (!output.contains('\n') && !deadline.hasExpired() && m_xvfb->state() == QProcess::Running) {
        m_xvfb->waitForReadyRead(100);
        output += m_xvfb->readAllStandardOutput();
    }
    const QByteArray number = output.trimmed();
    if (number.isEmpty()) {
        *error = QStringLiteral("Xvfb gave no display number: ") + QString::fromUtf8(m_xvfb->readAllStandardError());
        return false;
    }
    // Output "99" and a newline becomes ":99", the form that DISPLAY and xcb_connect() take.
    m_display = QLatin1Char(':') + QString::fromLatin1(number);
    return true;
}

bool X11TestSession::startSessionBus(QString* error)
{
    const QString program = QStandardPaths::findExecutable(QStringLiteral("dbus-run-session"));
    if (program.isEmpty()) {
        *error = missingProgram(QStringLiteral("dbus-run-session"));
        return false;
    }
    m_bus = std::make_unique<QProcess>();
    // m_busAddress is still empty here, so environment() drops any inherited bus address and the
    // new session does not start out with the outer one.
    m_bus->setProcessEnvironment(environment());
    m_group.join(*m_bus);
    // The session lives as long as `cat` reads our open pipe; its first line is the address.
    m_bus->start(program, {QStringLiteral("--"), QStringLiteral("sh"), QStringLiteral("-c"),
                           QStringLiteral("printf '%s\\n' \"$DBUS_SESSION_BUS_ADDRESS\"; exec cat >/dev/null")});
    if (!m_bus->waitForStarted(m_options.startDeadlineMs)) {
        *error = QStringLiteral("dbus-run-session did not start: ") + m_bus->errorString();
        return false;
    }
    QDeadlineTimer deadline(m_options.startDeadlineMs);
    QByteArray output;
    // The same rule as for the display number: a whole line, or an early end when the process
    // exits.
    while (!output.contains('\n') && !deadline.hasExpired() && m_bus->state() == QProcess::Running) {
        m_bus->waitForReadyRead(100);
        output += m_bus->readAllStandardOutput();
    }
    m_busAddress = QString::fromUtf8(output.trimmed());
    if (m_busAddress.isEmpty()) {
        *error = QStringLiteral("dbus-run-session gave no bus address: ") + QString::fromUtf8(m_bus->readAllStandardError());
        return false;
    }
    return true;
}

// Built afresh on each call from this process's environment and the state reached so far, so a
// result taken before start() lacks the session's display and bus. Programs already running do not
// see later changes.
QProcessEnvironment X11TestSession::environment() const
{
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    if (!m_display.isEmpty())
        environment.insert(QStringLiteral("DISPLAY"), m_display);
    // Removed, like AT_SPI_BUS_ADDRESS below, so that a child cannot find its way to the desktop
    // the tests were launched from.
    environment.remove(QStringLiteral("WAYLAND_DISPLAY"));
    if (m_busAddress.isEmpty())
        environment.remove(QStringLiteral("DBUS_SESSION_BUS_ADDRESS"));
    else
        environment.insert(QStringLiteral("DBUS_SESSION_BUS_ADDRESS"), m_busAddress);
    environment.remove(QStringLiteral("AT_SPI_BUS_ADDRESS"));
    environment.insert(QStringLiteral("XDG_RUNTIME_DIR"), m_runtime.path());
    // Settings the session's programs write (the accessibility bus stores its switch through
    // dconf) stay in the session instead of reaching the user's own and the next session.
    environment.insert(QStringLiteral("XDG_CONFIG_HOME"), m_runtime.path() + QStringLiteral("/config"));
    environment.insert(QStringLiteral("XDG_DATA_HOME"), m_runtime.path() + QStringLiteral("/data"));
    environment.insert(QStringLiteral("XDG_CACHE_HOME"), m_runtime.path() + QStringLiteral("/cache"));
    environment.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("xcb"));
    // Applied last so that an override beats every value above: QT_QPA_PLATFORM set to "offscreen"
    // replaces xcb, and an empty value takes the variable out.
    for (auto it = m_overrides.cbegin(); it != m_overrides.cend(); ++it) {
        if (it.value().isEmpty())
            environment.remove(it.key());
        else
            environment.insert(it.key(), it.value());
    }
    return environment;
}

// Call it after start(), when the display is known. Without a session bus the process keeps the
// bus address it had.
void X11TestSession::exportToCurrentProcess()
{
    // Only the first call saves the old values; a second one would otherwise save the session's
    // own and stopAll() would restore those.
    if (!m_exported) {
        m_savedDisplay = qgetenv("DISPLAY");
        m_savedBus = qgetenv("DBUS_SESSION_BUS_ADDRESS");
        m_exported = true;
    }
    qputenv("DISPLAY", m_display.toLocal8Bit());
    if (!m_busAddress.isEmpty())
        qputenv("DBUS_SESSION_BUS_ADDRESS", m_busAddress.toLocal8Bit());
}

QProcess* X11TestSession::startProgram(const QString& program, const QStringList& arguments, QString* error)
{
    // A name with a slash is used as it stands, which is how the accessibility launcher gets here.
    // A bare name is looked up in this process's PATH, so a PATH override reaches the started
    // program but not this search.
    const QString path = program.contains(QLatin1Char('/')) ? program : QStandardPaths::findExecutable(program);
    if (path.isEmpty()) {
        *error = missingProgram(program);
        return nullptr;
    }
    auto process = std::make_unique<QProcess>();
    process->setProcessEnvironment(environment());
    // The program's error output appears in the test's own, while its standard output stays
    // readable through the returned QProcess.
    process->setProcessChannelMode(QProcess::ForwardedErrorChannel);
    m_group.join(*process);
    process->start(path, arguments);
    if (!process->waitForStarted(m_options.startDeadlineMs)) {
        *error = program + QStringLiteral(" did not start: ") + process->errorString();
        return nullptr;
    }
    // Recorded only after a successful start. The session owns the process and the caller must not
    // delete it; the pointer stays valid until stopAll(), since growth of the vector moves the
    // owning pointers, not the processes.
    m_programs.push_back(std::move(process));
    return m_programs.back().get();
}

bool X11TestSession::startWindowManager(QString* error)
{
    if (!startProgram(QStringLiteral("openbox"), {QStringLiteral("--sm-disable")}, error))
        return false;
    // The announcement is the cheap first check; the probe window then proves that map requests
    // are really handled.
    return waitForRootProperty("_NET_SUPPORTING_WM_CHECK", false, error) && waitForManagedWindow(error);
}

// Maps a 1x1 probe window and polls it for WM_STATE, which the manager puts on a window it has
// taken over. The probe is destroyed whatever the outcome.
bool X11TestSession::waitForManagedWindow(QString* error)
{
    xcb_connection_t* connection = xcb_connect(m_display.toLocal8Bit().constData(), nullptr);
    // xcb_connect() returns an object even on failure, and that object must be disconnected too.
    if (xcb_connection_has_error(connection)) {
        xcb_disconnect(connection);
        *error = QStringLiteral("cannot connect to ") + m_display;
        return false;
    }
    const xcb_screen_t* screen = xcb_setup_roots_iterator(xcb_get_setup(connection)).data;
    const char* name = "WM_STATE";
    // The 0 creates the atom when it does not exist yet, so polling can begin before the manager
    // has used the name.
    xcb_intern_atom_reply_t* atomReply =
        xcb_intern_atom_reply(connection, xcb_intern_atom(connection, 0, strlen(name), name), nullptr);
    const xcb_atom_t wmState = atomReply ? atomReply->atom : XCB_ATOM_NONE;
    free(atomReply);
    const xcb_window_t probe = xcb_generate_id(connection);
    xcb_create_window(connection, XCB_COPY_FROM_PARENT, probe, screen->root, 0, 0, 1, 1, 0,
                      XCB_WINDOW_CLASS_INPUT_OUTPUT, screen->root_visual, 0, nullptr);
    QDeadlineTimer deadline(m_options.startDeadlineMs);
    // Expired from the start, so the first pass maps at once. Later requests are 500 ms apart
    // while the property is read about every 20 ms: with a 15000 ms deadline, some 30 requests at
    // most.
    QDeadlineTimer nextMap(0);
    bool managed = false;
    while (!managed && !deadline.hasExpired()) {
        if (nextMap.hasExpired()) {
            // A map request that arrives while the manager is still starting can be dropped; ask again.
            xcb_map_window(connection, probe);
            nextMap.setRemainingTime(500);
        }
        // Only the reply's type matters: a property that is not set has type none. Waiting for the
        // reply also sends the queued map request.
        xcb_get_property_reply_t* reply =
            xcb_get_property_reply(connection, xcb_get_property(connection, 0, probe, wmState, XCB_ATOM_ANY, 0, 1), nullptr);
        managed = reply && reply->type != XCB_ATOM_NONE;
        free(reply);
        if (!managed)
            QThread::msleep(20);
    }
    xcb_destroy_window(connection, probe);
    xcb_flush(connection);
    xcb_disconnect(connection);
    if (!managed)
        *error = QStringLiteral("the window manager on %1 did not manage a window").arg(m_display);
    return managed;
}

bool X11TestSession::startCompositor(QString* error)
{
    if (!startProgram(QStringLiteral("xcompmgr"), {}, error))
        return false;
    // A compositor shows itself by owning a selection, not by a property on the root window. The
    // S0 in the name is screen 0, the one startXvfb() sets up.
    return waitForRootProperty("_NET_WM_CM_S0", true, error);
}

bool X11TestSession::startAccessibilityBus(QString* error)
{
    // With folders given, only those are searched and not PATH, where this helper is normally not
    // found.
    QString launcher = QStandardPaths::findExecutable(QStringLiteral("at-spi-bus-launcher"),
                                                      {QStringLiteral("/usr/libexec"), QStringLiteral("/usr/lib/at-spi2-core")});
    if (launcher.isEmpty()) {
        *error = missingProgram(QStringLiteral("at-spi-bus-launcher (at-spi2-core)"));
        return false;
    }
    if (!startProgram(launcher, {QStringLiteral("--launch-immediately")}, error))
        return false;
    // Qt keeps connections by name for the whole process; a unique name keeps two sessions in one
    // test process from getting each other's connection.
    QDBusConnection bus = QDBusConnection::connectToBus(m_busAddress, QStringLiteral("x11-test-session-") + QUuid::createUuid().toString(QUuid::WithoutBraces));
    QDeadlineTimer deadline(m_options.startDeadlineMs);
    bool ready = false;
    // A failed connection skips the loop and is reported like a time-out.
    while (bus.isConnected() && !deadline.hasExpired()) {
        if (bus.interface()->isServiceRegistered(QStringLiteral("org.a11y.Bus"))) {
            ready = true;
            break;
        }
        QThread::msleep(20);
    }
    const QString name = bus.name();
    QDBusConnection::disconnectFromBus(name);
    if (!ready)
        *error = QStringLiteral("the accessibility bus did not come up");
    return ready;
}

// Polls about every 20 ms until the named atom has an owner as a selection, or exists as a
// property of the root window, depending on `selectionOwner`. It shows that a program has
// announced itself, not that it handles requests yet.
bool X11TestSession::waitForRootProperty(const char* atomName, bool selectionOwner, QString* error)
{
    xcb_connection_t* connection = xcb_connect(m_display.toLocal8Bit().constData(), nullptr);
    if (xcb_connection_has_error(connection)) {
        xcb_disconnect(connection);
        *error = QStringLiteral("cannot connect to ") + m_display;
        return false;
    }
    const xcb_window_t root = xcb_setup_roots_iterator(xcb_get_setup(connection)).data->root;
    xcb_intern_atom_reply_t* atomReply =
        xcb_intern_atom_reply(connection, xcb_intern_atom(connection, 0, strlen(atomName), atomName), nullptr);
    const xcb_atom_t atom = atomReply ? atomReply->atom : XCB_ATOM_NONE;
    free(atomReply);
    QDeadlineTimer deadline(m_options.startDeadlineMs);
    bool found = false;
    while (!found && !deadline.hasExpired()) {
        if (selectionOwner) {
            xcb_get_selection_owner_reply_t* reply =
                xcb_get_selection_owner_reply(connection, xcb_get_selection_owner(connection, atom), nullptr);
            found = reply && reply->owner != XCB_WINDOW_NONE;
            free(reply);
        } else {
            xcb_get_property_reply_t* reply = xcb_get_property_reply(
                connection, xcb_get_property(connection, 0, root, atom, XCB_ATOM_ANY, 0, 1), nullptr);
            found = reply && reply->type != XCB_ATOM_NONE;
            free(reply);
        }
        if (!found)
            QThread::msleep(20);
    }
    xcb_disconnect(connection);
    if (!found)
        *error = QStringLiteral("%1 did not appear on %2").arg(QLatin1String(atomName), m_display);
    return found;
}
