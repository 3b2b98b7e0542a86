/*
 * Builds a headless KDE desktop on top of a session that has its own bus but no X server. KWin
 * comes first, since later programs are pointed at its socket; then the bus learns the new
 * environment, the portal backends start, and the portal front end comes last. Each stage is
 * waited for, by socket file or bus name, before the next begins. The first failure ends the start
 * with a message in `error`.
 */
#include "support/WaylandTestSession.h"

#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDeadlineTimer>
#include <QDir>
#include <QFile>
#include <QProcess>
#include <QStandardPaths>
#include <QThread>
#include <QUuid>

namespace {

X11TestSession::Options waylandOptions()
{
    X11TestSession::Options options;
    options.xServer = false;
    options.sessionBus = true;
    options.accessibilityBus = true;
    return options;
}

// The limit for each single wait, not for the whole start: several slow stages can add up to more
// than 20 s.
constexpr int deadlineMs = 20000;

} // namespace

WaylandTestSession::WaylandTestSession()
    : m_session(waylandOptions())
{
}

bool WaylandTestSession::waitForService(const QString& name, QString* error)
{
    // Qt keeps bus connections by name for the whole process, so a fresh name per call gives each
    // wait a connection of its own.
    const QString connection = QStringLiteral("wayland-test-session-") + QUuid::createUuid().toString(QUuid::Id128);
    bool ready = false;
    {
        QDBusConnection bus = QDBusConnection::connectToBus(sessionBusAddress(), connection);
        QDeadlineTimer deadline(deadlineMs);
        // A bus that cannot be reached ends the loop at once, with the same message as a service
        // that is too slow.
        while (bus.isConnected() && !deadline.hasExpired()) {
            if (bus.interface()->isServiceRegistered(name)) {
                ready = true;
                break;
            }
            QThread::msleep(50);
        }
    }
    // Comes after the inner scope, because a QDBusConnection object still alive would keep the
    // connection open.
    QDBusConnection::disconnectFromBus(connection);
    if (!ready)
        *error = name + QStringLiteral(" did not come up");
    return ready;
}

// Fills the folder that XDG_DESKTOP_PORTAL_DIR later names. KDE's installed description is the
// starting point; a test backend, if set, takes its one interface out of KDE's list and gets a
// description of its own.
bool WaylandTestSession::writePortalFiles(const QString& folder, QString* error)
{
    const auto privateFile = [](const QString& path, const QByteArray& text) {
        QFile file(path);
        if (!file.open(QIODevice::WriteOnly) || file.write(text) != text.size())
            return false;
        return file.setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner);
    };
    QFile kde(QStringLiteral("/usr/share/xdg-desktop-portal/portals/kde.portal"));
    if (!QDir().mkpath(folder) || !QFile::setPermissions(folder, QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner)
        || !kde.open(QIODevice::ReadOnly)) {
        *error = QStringLiteral("cannot prepare the portal descriptions (xdg-desktop-portal-kde)");
        return false;
    }
    QByteArray description = kde.readAll();
    if (m_backend.start) {
        // Only one backend may name the interface: the portal picks the first it finds.
        const QByteArray interface = m_backend.interface.toLatin1();
        // Two passes cover every place in a list of several: removing "B;" turns "A;B;C" into
        // "A;C", and removing ";B" turns "A;B" into "A".
        description.replace(interface + ';', QByteArray()).replace(';' + interface, QByteArray());
        const QByteArray own = "[portal]\nDBusName=" + m_backend.busName.toLatin1() + "\nInterfaces=" + interface + "\nUseIn=KDE\n";
        if (!privateFile(folder + QStringLiteral("/orvane-test.portal"), own)) {
            *error = QStringLiteral("cannot write the test's portal description");
            return false;
        }
    }
    if (!privateFile(folder + QStringLiteral("/kde.portal"), description)) {
        *error = QStringLiteral("cannot write the portal description");
        return false;
    }
    return true;
}

bool WaylandTestSession::start(QString* error)
{
    m_session.overrideEnvironment(QStringLiteral("DISPLAY"), QString());
    if (!m_session.start(error))
        return false;
    const QString runtime = m_session.runtimeDirectory();
    const QString kwin = QStandardPaths::findExecutable(QStringLiteral("kwin_wayland"));
    // Given explicit folders, findExecutable looks only there and not on PATH, where libexec
    // programs are not normally found.
    const QString portal = QStandardPaths::findExecutable(QStringLiteral("xdg-desktop-portal"), {QStringLiteral("/usr/libexec")});
    const QString kdePortal = QStandardPaths::findExecutable(
        QStringLiteral("xdg-desktop-portal-kde"), {QStringLiteral("/usr/lib/x86_64-linux-gnu/libexec"), QStringLiteral("/usr/libexec")});
    for (const auto& [path, name] : {std::pair {kwin, "kwin_wayland (kwin-wayland)"}, std::pair {portal, "xdg-desktop-portal"},
                                     std::pair {kdePortal, "xdg-desktop-portal-kde"}}) {
        if (path.isEmpty()) {
            *error = QString::fromLatin1(name) + QStringLiteral(" is missing (scripts/install-deps)");
            return false;
        }
    }
    m_frontEnd = portal;
    m_kdeBackend = kdePortal;
    const QString kwinCopy = runtime + QStringLiteral("/kwin_wayland");
    const QString portals = runtime + QStringLiteral("/portals");
    // QFile::copy never overwrites, so this fails if the runtime folder already holds a copy. It
    // does not carry over file capabilities, so the copy runs without any the installed binary
    // has.
    if (!QFile::copy(kwin, kwinCopy)) {
        *error = QStringLiteral("cannot prepare the compositor");
        return false;
    }
    if (!writePortalFiles(portals, error))
        return false;
    QFile::setPermissions(kwinCopy, QFileDevice::ReadOwner | QFileDevice::ExeOwner);

    const QString socket = QStringLiteral("wayland-test");
    // No compositor exists yet for a Wayland client to connect to. The value becomes "wayland"
    // once KWin's socket is there.
    m_session.overrideEnvironment(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
    if (!m_session.startProgram(kwinCopy, {QStringLiteral("--virtual"), QStringLiteral("--no-lockscreen"),
                                           QStringLiteral("--socket"), socket},
                                error))
        return false;
    QDeadlineTimer deadline(deadlineMs);
    while (!QFile::exists(runtime + QLatin1Char('/') + socket) && !deadline.hasExpired())
        QThread::msleep(50);
    // The loop ends on the socket or on the deadline, so the file itself decides; one that appears
    // during the last sleep still counts.
    if (!QFile::exists(runtime + QLatin1Char('/') + socket)) {
        *error = QStringLiteral("kwin_wayland made no socket");
        return false;
    }
    // A bare socket name is resolved against XDG_RUNTIME_DIR, the folder where the wait above
    // looked for it.
    m_session.overrideEnvironment(QStringLiteral("WAYLAND_DISPLAY"), socket);
    m_session.overrideEnvironment(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("wayland"));
    m_session.overrideEnvironment(QStringLiteral("XDG_SESSION_TYPE"), QStringLiteral("wayland"));
    m_session.overrideEnvironment(QStringLiteral("XDG_CURRENT_DESKTOP"), QStringLiteral("KDE"));
    m_session.overrideEnvironment(QStringLiteral("XDG_DESKTOP_PORTAL_DIR"), portals);

    // Services the bus starts on demand get the same surroundings.
    QProcess update;
    // The tool is given only variable names and takes their values from its own environment, so it
    // must run with the session's and not the test's.
    update.setProcessEnvironment(environment());
    update.start(QStringLiteral("dbus-update-activation-environment"),
                 {QStringLiteral("WAYLAND_DISPLAY"), QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("XDG_RUNTIME_DIR"),
                  QStringLiteral("XDG_SESSION_TYPE"), QStringLiteral("XDG_CURRENT_DESKTOP"), QStringLiteral("XDG_DESKTOP_PORTAL_DIR"),
                  QStringLiteral("XDG_CONFIG_HOME"), QStringLiteral("XDG_DATA_HOME"), QStringLiteral("XDG_CACHE_HOME")});
    // Also false when the tool could not be started; the kill then does nothing, and after a
    // timeout it ends the tool before `update` is destroyed.
    if (!update.waitForFinished(deadlineMs) || update.exitCode() != 0) {
        update.kill();
        update.waitForFinished(2000);
        *error = QStringLiteral("dbus-update-activation-environment failed");
        return false;
    }
    // The backends own their bus names before the front end starts, so it finds them running.
    if (!m_session.startProgram(kdePortal, {}, error)
        || !waitForService(QString::fromLatin1(kdeBackendName), error))
        return false;
    // The name waited for is the one written as DBusName in the test's description, so the backend
    // must register exactly that.
    if (m_backend.start
        && (!m_backend.start(sessionBusAddress(), error) || !waitForService(m_backend.busName, error)))
        return false;
    // With -r the front end takes over the bus name from an instance that may already be running
    // on this bus.
    if (!m_session.startProgram(portal, {QStringLiteral("-r")}, error)
        || !waitForService(QStringLiteral("org.freedesktop.portal.Desktop"), error))
        return false;
    return true;
}
