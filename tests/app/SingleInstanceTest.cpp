#include "StatusNotifierWatcherStandIn.h"
#include "configuration/InterfaceLanguagePreferences.h"
#include "configuration/L10n.h"
#include "platform/RunningApplications.h"
#include "platform/linux/atspi/AtSpiAccessibilityService.h"
#include "support/EndToEndDesktop.h"
#include "support/FakeDesktopPortal.h"
#include "support/TempDataRoot.h"
#include "support/WaitUntil.h"
#include "support/X11TestSession.h"
#include "tools/service-standin/ServiceStandIn.h"

#include <QDBusObjectPath>
#include <QDBusReply>
#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QProcess>
#include <QScopeGuard>
#include <QStandardPaths>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <xcb/xcb.h>

#include <csignal>
#include <memory>

// The real program on a private display and session bus: one copy runs, later copies
// hand over to it.

namespace {

using namespace std::chrono_literals;

// The top-level windows titled "Vocari" on a display, and the close button's message.
class DisplayWindows {
public:
    // xcb_connect returns a connection object even when it fails, so connected() asks it for an
    // error, and the destructor must disconnect in both cases.
    explicit DisplayWindows(const QString& display)
        : m_connection(xcb_connect(display.toUtf8().constData(), nullptr))
    {
    }
    ~DisplayWindows() { xcb_disconnect(m_connection); }
    bool connected() const { return !xcb_connection_has_error(m_connection); }

    // Windows named "Vocari" that are mapped now.
    QList<xcb_window_t> mapped()
    {
        // The tree query and the attribute query are separate requests, so a window may be
        // destroyed between them. Its reply is then null and the window is left out; free accepts
        // the null.
        QList<xcb_window_t> found;
        for (xcb_window_t window : named()) {
            auto* attributes = xcb_get_window_attributes_reply(m_connection,
                                                               xcb_get_window_attributes(m_connection, window), nullptr);
            // Viewable means that the window and its ancestors are mapped.
            if (attributes && attributes->map_state == XCB_MAP_STATE_VIEWABLE)
                found.append(window);
            free(attributes);
        }
        return found;
    }

    // The titles (WM_NAME and _NET_WM_NAME) of every top-level window mapped now.
    QStringList mappedTitles()
    {
        QStringList titles;
        const xcb_window_t root = xcb_setup_roots_iterator(xcb_get_setup(m_connection)).data->root;
        auto* tree = xcb_query_tree_reply(m_connection, xcb_query_tree(m_connection, root), nullptr);
        if (!tree)
            return titles;
        // Points into the tree reply, which therefore may be freed only after the loop.
        const xcb_window_t* children = xcb_query_tree_children(tree);
        for (int i = 0; i < xcb_query_tree_children_length(tree); ++i) {
            auto* attributes = xcb_get_window_attributes_reply(
                m_connection, xcb_get_window_attributes(m_connection, children[i]), nullptr);
            const bool viewable = attributes && attributes->map_state == XCB_MAP_STATE_VIEWABLE;
            free(attributes);
            if (!viewable)
                continue;
            // Both properties are added even when they are empty or missing, so each mapped window
            // gives two entries, and a caller comparing them also catches a window without a
            // title.
            titles.append(text(children[i], XCB_ATOM_WM_NAME));
            titles.append(text(children[i], atom("_NET_WM_NAME")));
        }
        free(tree);
        return titles;
    }

    // What a window manager sends when the close button is pressed.
    void sendDelete(xcb_window_t window)
    {
        xcb_client_message_event_t event {};
        event.response_type = XCB_CLIENT_MESSAGE;
        // The data is sent as 32-bit values, which is what data32 below fills in.
        event.format = 32;
        event.window = window;
        event.type = atom("WM_PROTOCOLS");
        event.data.data32[0] = atom("WM_DELETE_WINDOW");
        event.data.data32[1] = XCB_CURRENT_TIME;
        // With an empty event mask, the X server delivers the event to the client that created the
        // window, which is the program under test.
        xcb_send_event(m_connection, 0, window, XCB_EVENT_MASK_NO_EVENT, reinterpret_cast<const char*>(&event));
        // xcb buffers requests, so without the flush the message could stay in this process while
        // the test waits for the window to close.
        xcb_flush(m_connection);
    }

private:
    QString text(xcb_window_t window, xcb_atom_t property)
    {
        // The length is counted in 32-bit units, so 256 reads at most 1024 bytes. A property that
        // isn't set gives a reply of length zero and so an empty string, the same result as a
        // failed request.
        auto* reply = xcb_get_property_reply(
            m_connection, xcb_get_property(m_connection, 0, window, property, XCB_GET_PROPERTY_TYPE_ANY, 0, 256), nullptr);
        const QString value = reply ? QString::fromUtf8(static_cast<const char*>(xcb_get_property_value(reply)),
                                                        xcb_get_property_value_length(reply))
                                    : QString();
        free(reply);
        return value;
    }

    xcb_atom_t atom(const char* name)
    {
        // The 0 asks the server to create the atom when it doesn't exist yet, so a name no client
        // has used still gets a value. XCB_ATOM_NONE comes back only when the request itself
        // fails.
        auto* reply = xcb_intern_atom_reply(m_connection, xcb_intern_atom(m_connection, 0, uint16_t(strlen(name)), name),
                                            nullptr);
        const xcb_atom_t value = reply ? reply->atom : xcb_atom_t(XCB_ATOM_NONE);
        free(reply);
        return value;
    }

    // Looks at the direct children of the root, mapped or not; a window reparented into a window
    // manager's frame would not be found. The name has to match "Vocari" exactly, byte for byte.
    QList<xcb_window_t> named()
    {
        QList<xcb_window_t> found;
        xcb_window_t root = xcb_setup_roots_iterator(xcb_get_setup(m_connection)).data->root;
        auto* tree = xcb_query_tree_reply(m_connection, xcb_query_tree(m_connection, root), nullptr);
        if (!tree)
            return found;
        const xcb_window_t* children = xcb_query_tree_children(tree);
        for (int i = 0; i < xcb_query_tree_children_length(tree); ++i) {
            auto* name = xcb_get_property_reply(
                m_connection, xcb_get_property(m_connection, 0, children[i], XCB_ATOM_WM_NAME, XCB_GET_PROPERTY_TYPE_ANY, 0, 64),
                nullptr);
            if (name && QByteArray(static_cast<const char*>(xcb_get_property_value(name)),
                                   xcb_get_property_value_length(name)) == "Vocari")
                found.append(children[i]);
            free(name);
        }
        free(tree);
        return found;
    }

    xcb_connection_t* m_connection;
};

// Gives each test its own display, bus, service and home, so that no state carries over from one
// test to the next. The copies share that home, which makes them copies for the same user.
class SingleInstance : public ::testing::Test {
protected:
    void SetUp() override
    {
        // A failed ASSERT here keeps the test body from running, so the tests can rely on the
        // session, the service and the X connection being there.
        QString error;
        ASSERT_TRUE(session.start(&error)) << error.toStdString();
        ASSERT_TRUE(standIn.listen());
        for (const char* folder : {"data", "config", "cache"})
            ASSERT_TRUE(QDir(home.path()).mkpath(QString::fromLatin1(folder)));
        environment = session.environment();
        environment.insert(QStringLiteral("XDG_DATA_HOME"), home.filePath(QStringLiteral("data")));
        environment.insert(QStringLiteral("XDG_CONFIG_HOME"), home.filePath(QStringLiteral("config")));
        environment.insert(QStringLiteral("XDG_CACHE_HOME"), home.filePath(QStringLiteral("cache")));
        environment.insert(QStringLiteral("ORVANE_SERVICE_ORIGIN"), standIn.origin().toString());
        // Taken out so that a platform or desktop inherited through the session's environment
        // doesn't steer the copies. The desktop variables also matter to xdg-mime and xdg-open,
        // which choose their way of working by them.
        environment.remove(QStringLiteral("ORVANE_PLATFORM"));
        environment.remove(QStringLiteral("XDG_CURRENT_DESKTOP"));
        environment.remove(QStringLiteral("DESKTOP_SESSION"));
        // Made here and not as a plain member, because the display is known only once the session
        // has started.
        windows = std::make_unique<DisplayWindows>(session.display());
        ASSERT_TRUE(windows->connected());
    }

    void TearDown() override
    {
        // A failed ASSERT leaves a test early with its copies still running, one of them perhaps
        // stopped by SIGSTOP. They are resumed, killed and waited for here, while the display and
        // the bus still exist.
        for (auto& copy : copies) {
            if (copy->state() == QProcess::NotRunning)
                continue;
            ::kill(pid_t(copy->processId()), SIGCONT);
            copy->kill();
            copy->waitForFinished(3000);
        }
    }

    // The fixture keeps ownership. The returned pointer stays valid when more copies are started,
    // because a growing vector moves the unique_ptrs and not the processes they hold. The call
    // doesn't wait for the program to come up.
    QProcess* startCopy(const QStringList& arguments = {})
    {
        auto copy = std::make_unique<QProcess>();
        copy->setProcessEnvironment(environment);
        copy->start(QStringLiteral(ORVANE_EXECUTABLE), arguments);
        copies.push_back(std::move(copy));
        return copies.back().get();
    }
    // Events keep flowing meanwhile: the stand-in serves the copies from this thread.
    bool finishes(QProcess* copy, std::chrono::milliseconds deadline = 20s)
    {
        return waitUntil([&] { return copy->state() == QProcess::NotRunning; }, deadline);
    }
    // Waits for exactly this many mapped windows named "Vocari". A count of 0 waits for the window
    // to go away, and succeeds at once when none is mapped.
    bool mappedWindows(int count, std::chrono::milliseconds deadline = 20s)
    {
        return waitUntil([&] { return windows->mapped().size() == count; }, deadline);
    }
    // A short look for a window that should not come.
    bool staysUnmapped() { return !waitUntil([&] { return !windows->mapped().isEmpty(); }, 700ms); }
    // Returns void because the ASSERT macros need that. A failure in here leaves this helper
    // alone, and the calling test goes on to its next line.
    void hideByCloseButton()
    {
        const auto shown = windows->mapped();
        ASSERT_EQ(shown.size(), 1);
        windows->sendDelete(shown.first());
        ASSERT_TRUE(mappedWindows(0));
    }

    // A function, because the session member takes its options in its initializer, before SetUp
    // has a chance to set anything.
    static X11TestSession::Options withAccessibilityBus()
    {
        X11TestSession::Options options;
        options.accessibilityBus = true;
        return options;
    }

    // Members are destroyed in reverse order, so the copies and the window connection go first and
    // the session they depend on goes last.
    X11TestSession session {withAccessibilityBus()};
    ServiceStandIn standIn {ServiceStandIn::Options {}};
    QTemporaryDir home;
    QProcessEnvironment environment;
    std::unique_ptr<DisplayWindows> windows;
    std::vector<std::unique_ptr<QProcess>> copies;
};

} // namespace

// Each case begins with the first copy's window hidden, so a window that appears is the answer to
// that case's start.
TEST_F(SingleInstance, LaterCopiesHandOverToTheRunningOne)
{
    QProcess* first = startCopy();
    ASSERT_TRUE(mappedWindows(1)) << first->readAllStandardError().toStdString();

    // The close button hides the window; the program runs on.
    hideByCloseButton();
    EXPECT_EQ(first->state(), QProcess::Running);

    // The flag tells whether the running copy should bring its window back. The exit code is
    // expected to be 0 either way, so an address that opens nothing still counts as a successful
    // hand-over.
    struct Case {
        const char* name;
        QStringList arguments;
        bool shows;
    };
    const Case cases[] = {
        {"a plain second start", {}, true},
        {"the browser's return", {QStringLiteral("vocari://auth-complete")}, true},
        {"another address of the scheme", {QStringLiteral("vocari://x")}, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        QProcess* later = startCopy(c.arguments);
        ASSERT_TRUE(finishes(later));
        EXPECT_EQ(later->exitStatus(), QProcess::NormalExit);
        EXPECT_EQ(later->exitCode(), 0) << later->readAllStandardError().toStdString();
        if (c.shows) {
            ASSERT_TRUE(mappedWindows(1));
            // Hides the window again so that the next case can't pass on this one's window.
            hideByCloseButton();
        } else {
            // Looked at after the later copy has ended, so the short wait covers just the running
            // copy's reaction.
            EXPECT_TRUE(staysUnmapped());
        }
        EXPECT_EQ(first->state(), QProcess::Running);
    }
}

// A Wayland session's copy opens the portal's sessions; a later copy hands over before any
// portal call, so it spends no restore token and raises no consent dialog for a process
// about to end. The windows stay on the private X display.
TEST_F(SingleInstance, ACopyThatHandsOverMakesNoPortalCall)
{
    // Registered on the private bus before the first copy starts, so the copy finds this portal
    // from its first call on.
    FakeDesktopPortal portal(session.sessionBusAddress());
    ASSERT_TRUE(portal.isRegistered());
    // The variable makes the session look like Wayland, while the forced xcb platform keeps Qt's
    // windows where DisplayWindows can count them.
    environment.insert(QStringLiteral("WAYLAND_DISPLAY"), QStringLiteral("orvane-test-no-compositor"));
    environment.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("xcb"));
    QProcess* first = startCopy();
    ASSERT_TRUE(mappedWindows(1)) << first->readAllStandardError().toStdString();
    // The shortcuts' session and the keys' session.
    ASSERT_TRUE(waitUntil([&] { return portal.calls(QStringLiteral("CreateSession")) >= 2; }))
        << "the running copy opened no portal session";
    hideByCloseButton();

    struct Case {
        const char* name;
        QStringList arguments;
    };
    const Case cases[] = {
        {"a second start", {}},
        {"a toggle of the dictation", {QStringLiteral("--toggle-dictation")}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Taken before the later copy starts. Each bus connection has its own unique name, so a
        // portal call by the new process would add a sender. With ":1.7" known beforehand, further
        // calls by ":1.7" are fine, while a first call by ":1.12" fails the case.
        const QList<QString> callers = portal.callsBySender().keys();
        QProcess* later = startCopy(c.arguments);
        ASSERT_TRUE(finishes(later));
        EXPECT_EQ(later->exitCode(), 0) << later->readAllStandardError().toStdString();
        const QHash<QString, QStringList> calls = portal.callsBySender();
        for (auto it = calls.cbegin(); it != calls.cend(); ++it) {
            EXPECT_TRUE(callers.contains(it.key()))
                << "a new caller " << it.key().toStdString() << ": " << it.value().join(QLatin1Char(' ')).toStdString();
        }
        EXPECT_EQ(first->state(), QProcess::Running);
    }
}

TEST_F(SingleInstance, OfTwoStartedAtOnceOneRuns)
{
    QProcess* one = startCopy();
    QProcess* two = startCopy();
    // Which copy wins is left open, so the wait accepts either one ending.
    ASSERT_TRUE(waitUntil([&] { return one->state() == QProcess::NotRunning || two->state() == QProcess::NotRunning; },
                          30s));
    // Had both ended, this would pick the first, and the check that the other one is still running
    // would fail.
    QProcess* ended = one->state() == QProcess::NotRunning ? one : two;
    QProcess* running = ended == one ? two : one;
    EXPECT_EQ(ended->exitCode(), 0) << ended->readAllStandardError().toStdString();
    ASSERT_TRUE(mappedWindows(1));
    EXPECT_EQ(running->state(), QProcess::Running);
}

// The real program as an update's watched first start, under the relaunch's own script:
// it marks itself started with its window up and healthy a window later, and the script
// leaves it running; a second watched start hands over to it, which counts as started.
// Neither start is taken for a failure.
TEST_F(SingleInstance, AWatchedFirstStartRunsItsWindowAndAHandOverCountsAsStarted)
{
    QTemporaryDir tree;
    ASSERT_TRUE(QDir(tree.path()).mkpath(QStringLiteral("builds/121/bin")));
    // The link's target is relative to the folder that holds the link, so current/bin/orvane leads
    // to builds/121/bin/orvane inside the tree.
    ASSERT_TRUE(QFile::link(QStringLiteral("builds/121"), tree.filePath(QStringLiteral("current"))));
    // Says which process runs the program, then becomes it.
    const QString program = tree.filePath(QStringLiteral("builds/121/bin/orvane"));
    QFile wrapper(program);
    ASSERT_TRUE(wrapper.open(QIODevice::WriteOnly));
    // The shell writes its own pid, and exec then replaces it with the program under that same
    // pid. The line is appended, so each start adds one, and "$@" passes the arguments on
    // unchanged.
    wrapper.write(QStringLiteral("#!/bin/sh\necho $$ >> '%1'\nexec '%2' \"$@\"\n")
                      .arg(tree.filePath(QStringLiteral("pids")), QStringLiteral(ORVANE_EXECUTABLE))
                      .toUtf8());
    // Closing writes out the buffered text and releases the file, which Linux refuses to execute
    // while it is open for writing.
    wrapper.close();
    ASSERT_TRUE(wrapper.setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner));
    // Reads the file anew on each call. The text ends with a newline, so "410\n425\n" splits into
    // "410", "425" and an empty piece that is skipped.
    const auto pids = [&] {
        QList<qint64> found;
        for (const QByteArray& line : TempDataRoot::readFile(tree.filePath(QStringLiteral("pids"))).split('\n')) {
            if (!line.isEmpty())
                found.append(line.toLongLong());
        }
        return found;
    };
    // These processes are started by the script and are not in the fixture's list, so TearDown
    // doesn't reach them. The guard also runs after a failed ASSERT, and before the tree with the
    // pid file is removed, because it is declared later.
    const auto cleanUp = qScopeGuard([&] {
        for (const qint64 pid : pids())
            ::kill(pid_t(pid), SIGKILL);
    });

    const QString mark = tree.filePath(QStringLiteral("121.started"));
    const QString record = tree.filePath(QStringLiteral("start-failed"));
    // The first round has to open the window and the second has to hand over to it, so exactly one
    // window is expected after both.
    for (const char* round : {"the first start", "a start while it runs"}) {
        SCOPED_TRACE(round);
        QProcess script;
        script.setProcessEnvironment(environment);
        script.start(QStringLiteral("/bin/sh"),
                     {QStringLiteral(ORVANE_UPDATE_RELAUNCH_SCRIPT), QString::number(QCoreApplication::applicationPid()),
                      QStringLiteral("-"), tree.filePath(QStringLiteral("current/bin/orvane")), tree.path(),
                      QStringLiteral("121"), QStringLiteral("builds/120"), mark, record, QStringLiteral("30"),
                      QStringLiteral("1")});
        ASSERT_TRUE(finishes(&script, 60s)) << "the script never ended";
        EXPECT_EQ(script.exitCode(), 0) << script.readAllStandardError().toStdString();
        EXPECT_FALSE(QFile::exists(record)) << "taken for a failed start";
        // With the mark gone at the end of a round, the second round can't be taken as started on
        // account of the first one's mark.
        EXPECT_FALSE(QFile::exists(mark));
        ASSERT_TRUE(mappedWindows(1));
    }
    const QList<qint64> started = pids();
    // One pid for each round: a program started twice within a round would show up here as a
    // third.
    ASSERT_EQ(started.size(), 2);
    EXPECT_TRUE(RunningApplications::processStartTime(started.first())) << "the first start runs on";
    // An empty start time is read as the process being gone. This is waited for because the second
    // copy may still be ending when the script returns.
    EXPECT_TRUE(waitUntil([&] { return !RunningApplications::processStartTime(started.last()); }))
        << "the second start did not hand over";
}

TEST_F(SingleInstance, ACopyThatDoesNotAnswerIsNamedAndNothingOpens)
{
    QProcess* first = startCopy();
    ASSERT_TRUE(mappedWindows(1));
    hideByCloseButton();
    // A stopped process still exists but runs no code, so the later copy finds it and gets no
    // answer.
    ASSERT_EQ(::kill(pid_t(first->processId()), SIGSTOP), 0);

    QProcess* later = startCopy();
    ASSERT_TRUE(finishes(later));
    // Sets this ending apart from a hand-over, which exits with 0.
    EXPECT_EQ(later->exitCode(), 1);
    const QString said = QString::fromUtf8(later->readAllStandardError());
    // The pid has to be that of the stopped copy: for pid 4100 the text reads "Vocari (pid 4100)
    // is running but does not answer".
    EXPECT_TRUE(said.contains(QStringLiteral("Vocari (pid %1) is running but does not answer").arg(first->processId())))
        << said.toStdString();
    // Checked before SIGCONT, since the resumed copy could then act on the request and show its
    // window.
    EXPECT_TRUE(windows->mapped().isEmpty());
    ::kill(pid_t(first->processId()), SIGCONT);
}

TEST_F(SingleInstance, TheDesktopsUrlHandlerReachesTheRunningCopy)
{
    const QString desktopId = QStringLiteral(ORVANE_DESKTOP_ID);
    // XDG_DATA_HOME points to the data folder, and desktop files are looked up in its applications
    // subfolder.
    const QString applications = home.filePath(QStringLiteral("data/applications"));
    ASSERT_TRUE(QDir().mkpath(applications));
    // The file has to carry the desktop id as its name, because xdg-mime below refers to it by
    // that id.
    ASSERT_TRUE(QFile::copy(QStringLiteral(ORVANE_BUILD_DESKTOP_FILE), applications + QLatin1Char('/') + desktopId));

    QProcess registering;
    // With this environment the default handler is recorded under the temporary config folder and
    // not in the user's own settings.
    registering.setProcessEnvironment(environment);
    registering.start(QStringLiteral("xdg-mime"), {QStringLiteral("default"), desktopId, QStringLiteral("x-scheme-handler/vocari")});
    ASSERT_TRUE(registering.waitForFinished(10000));
    ASSERT_EQ(registering.exitCode(), 0) << registering.readAllStandardError().toStdString();

    QProcess* first = startCopy();
    ASSERT_TRUE(mappedWindows(1));
    hideByCloseButton();

    QProcess open;
    open.setProcessEnvironment(environment);
    open.start(QStringLiteral("xdg-open"), {QStringLiteral("vocari://auth-complete")});
    ASSERT_TRUE(waitUntil([&] { return open.state() == QProcess::NotRunning; }, 20s));
    EXPECT_EQ(open.exitCode(), 0) << open.readAllStandardError().toStdString();
    EXPECT_TRUE(mappedWindows(1));
    EXPECT_EQ(first->state(), QProcess::Running);
}

namespace {

// Labels and ids of a dbusmenu layout (id, properties, children), depth first.
void collectMenuItems(const QDBusArgument& layout, QList<std::pair<int, QString>>& items)
{
    // The argument is a read cursor, so the fields have to be taken in the order they were
    // written, and each structure and array that is begun must be ended.
    int id = 0;
    QVariantMap properties;
    layout.beginStructure();
    layout >> id >> properties;
    // Skips separators and entries without a label, though their children are still visited. A
    // root 0 without a label, holding (1, "Open"), a separator 2 and (3, "Quit"), yields (1,
    // "Open") and (3, "Quit").
    if (properties.value(QStringLiteral("type")).toString() != QLatin1String("separator")
        && properties.contains(QStringLiteral("label")))
        items.append({id, properties.value(QStringLiteral("label")).toString()});
    layout.beginArray();
    while (!layout.atEnd()) {
        // Each child arrives wrapped in a variant, which holds another layout of the same shape
        // for the recursive call.
        QDBusVariant child;
        layout >> child;
        collectMenuItems(child.variant().value<QDBusArgument>(), items);
    }
    layout.endArray();
    layout.endStructure();
}

} // namespace

TEST_F(SingleInstance, TheStatusIconBringsTheClosedWindowBackAndQuits)
{
    QDBusConnection host = QDBusConnection::connectToBus(session.sessionBusAddress(), QStringLiteral("tray-host"));
    ASSERT_TRUE(host.isConnected());
    // Published before the copy starts, so that a watcher is already there when the program looks
    // for one to register its icon with.
    StatusNotifierWatcherStandIn watcher;
    ASSERT_TRUE(watcher.publish(host));

    QProcess* copy = startCopy();
    ASSERT_TRUE(mappedWindows(1)) << copy->readAllStandardError().toStdString();
    ASSERT_TRUE(waitUntil([&] { return !watcher.items().isEmpty(); }, 20s)) << "no status item registered";
    ASSERT_EQ(watcher.items().size(), 1);
    const StatusNotifierWatcherStandIn::Item item = watcher.items().constFirst();
    // An item may register with an object path or with a bus name. For "/some/path" the service is
    // the sender of the call; for a name such as "org.kde.StatusNotifierItem-12-1" the name is the
    // service and the conventional path is used.
    const bool namedPath = item.named.startsWith(QLatin1Char('/'));
    const QString service = namedPath ? item.sender : item.named;
    const QString path = namedPath ? item.named : QStringLiteral("/StatusNotifierItem");
    const QString itemInterface = QStringLiteral("org.kde.StatusNotifierItem");

    // A click on the icon shows the closed window again.
    hideByCloseButton();
    QDBusMessage activate = QDBusMessage::createMethodCall(service, path, itemInterface, QStringLiteral("Activate"));
    // Activate takes the x and y of the click.
    activate.setArguments({0, 0});
    const QDBusMessage activated = host.call(activate, QDBus::Block, 10000);
    EXPECT_NE(activated.type(), QDBusMessage::ErrorMessage) << activated.errorMessage().toStdString();
    ASSERT_TRUE(mappedWindows(1));

    // Quit in its menu ends the program.
    QDBusMessage getMenu = QDBusMessage::createMethodCall(service, path, QStringLiteral("org.freedesktop.DBus.Properties"),
                                                          QStringLiteral("Get"));
    getMenu.setArguments({itemInterface, QStringLiteral("Menu")});
    const QDBusReply<QDBusVariant> menuPath = host.call(getMenu, QDBus::Block, 10000);
    ASSERT_TRUE(menuPath.isValid()) << menuPath.error().message().toStdString();
    const QString menu = menuPath.value().variant().value<QDBusObjectPath>().path();
    const QString dbusMenu = QStringLiteral("com.canonical.dbusmenu");
    QDBusMessage getLayout = QDBusMessage::createMethodCall(service, menu, dbusMenu, QStringLiteral("GetLayout"));
    // Asks for the layout from the root item 0, with -1 for unlimited depth and an empty list for
    // all properties.
    getLayout.setArguments({0, -1, QStringList()});
    const QDBusMessage layout = host.call(getLayout, QDBus::Block, 10000);
    ASSERT_EQ(layout.type(), QDBusMessage::ReplyMessage) << layout.errorMessage().toStdString();
    // The reply holds the layout's revision and then the layout itself, which is why index 1 is
    // read below.
    ASSERT_EQ(layout.arguments().size(), 2);
    QList<std::pair<int, QString>> items;
    collectMenuItems(layout.arguments().at(1).value<QDBusArgument>(), items);
    // The main window, the copy of the last text not inserted, and Quit.
    ASSERT_EQ(items.size(), 3);
    EXPECT_FALSE(items.at(0).second.isEmpty());
    EXPECT_FALSE(items.at(1).second.isEmpty());
    EXPECT_TRUE(items.at(2).second.contains(QStringLiteral("Vocari"))) << items.at(2).second.toStdString();

    QDBusMessage click = QDBusMessage::createMethodCall(service, menu, dbusMenu, QStringLiteral("Event"));
    // Item id, event name, event data and timestamp. The data has to be wrapped in a variant and
    // the timestamp has to be unsigned to match the method's signature.
    click.setArguments({items.at(2).first, QStringLiteral("clicked"), QVariant::fromValue(QDBusVariant(0)), 0u});
    // The reply is left unchecked since the program may be gone before it answers; its exit is the
    // proof.
    host.call(click, QDBus::Block, 10000);
    ASSERT_TRUE(finishes(copy)) << copy->readAllStandardError().toStdString();
    EXPECT_EQ(copy->exitCode(), 0);
    // Qt keeps a named connection open until it is disconnected by that name, even after the local
    // object is gone.
    QDBusConnection::disconnectFromBus(QStringLiteral("tray-host"));
}

namespace {

// A failed call gives back the bus error as text, so a comparison with the expected name fails
// with the reason in its message.
QString itemProperty(QDBusConnection& bus, const QString& service, const QString& path, const QString& name)
{
    QDBusMessage get = QDBusMessage::createMethodCall(service, path, QStringLiteral("org.freedesktop.DBus.Properties"),
                                                      QStringLiteral("Get"));
    get.setArguments({QStringLiteral("org.kde.StatusNotifierItem"), name});
    const QDBusReply<QDBusVariant> reply = bus.call(get, QDBus::Block, 10000);
    return reply.isValid() ? reply.value().variant().toString() : QStringLiteral("<no answer: %1>").arg(reply.error().message());
}

// The source text in every interface language.
QStringList everyTranslation(const QString& source)
{
    // The selection is shared by the whole process, so the one found here is put back at the end.
    InterfaceLanguagePreferences& languages = InterfaceLanguagePreferences::shared();
    const InterfaceLanguage before = languages.selection();
    QStringList texts;
    for (const InterfaceLanguage language : L10n::languages()) {
        languages.select(language);
        texts.append(L10n::text(source));
    }
    languages.select(before);
    return texts;
}

} // namespace

// Signed out, the guide's replay in the window's menu says to sign in first. Every window on
// the display, the status icon and the application on the accessibility bus are named
// Vocari, while the data folder keeps the program's own name.
TEST_F(SingleInstance, EveryNameShownOrAnnouncedIsVocari)
{
    using namespace EndToEnd;
    QDBusConnection host = QDBusConnection::connectToBus(session.sessionBusAddress(), QStringLiteral("names-host"));
    ASSERT_TRUE(host.isConnected());
    StatusNotifierWatcherStandIn watcher;
    ASSERT_TRUE(watcher.publish(host));
    DesktopAccessibility desktopAccessibility = openDesktopAccessibility(session.sessionBusAddress(), session.display());
    ASSERT_TRUE(desktopAccessibility.service);
    AtSpiAccessibilityService& accessibility = *desktopAccessibility.service;
    const AtSpi& atspi = *desktopAccessibility.atspi;
    // Has to happen before startCopy, which hands the environment to the process.
    environment = withAccessibility(environment);

    QProcess* copy = startCopy();
    ASSERT_TRUE(mappedWindows(1)) << copy->readAllStandardError().toStdString();

    ASSERT_TRUE(waitUntil([&] { return !watcher.items().isEmpty(); }, 20s)) << "no status item registered";
    const StatusNotifierWatcherStandIn::Item item = watcher.items().constFirst();
    const bool namedPath = item.named.startsWith(QLatin1Char('/'));
    const QString service = namedPath ? item.sender : item.named;
    const QString path = namedPath ? item.named : QStringLiteral("/StatusNotifierItem");
    EXPECT_EQ(itemProperty(host, service, path, QStringLiteral("Id")), QStringLiteral("Vocari"));
    EXPECT_EQ(itemProperty(host, service, path, QStringLiteral("Title")), QStringLiteral("Vocari"));

    std::optional<AccessibleElement> application;
    // The assignment sits inside the condition, so once the wait succeeds the variable holds the
    // element that ended it.
    ASSERT_TRUE(waitUntil([&] { return (application = accessibility.applicationElement(copy->processId(), timeout)).has_value(); }, 30s))
        << "the program never showed on the accessibility bus";
    const AccessibleRead name = accessibility.read(*application, AX::title, timeout);
    ASSERT_TRUE(std::holds_alternative<QString>(name.value));
    EXPECT_EQ(std::get<QString>(name.value), QStringLiteral("Vocari"));

    // The menu item, found in the closed menu and pressed without waiting: its dialog is modal.
    const QStringList replay = everyTranslation(QStringLiteral("重新体验新手引导"));
    std::optional<AccessibleElement> menuItem;
    QList<AccessibleElement> queue {*application};
    // Goes through the accessibility tree breadth first: the queue grows by the children of each
    // element read. The search ends at the first match, when no elements are left, or after 800
    // elements.
    for (qsizetype head = 0; head < queue.size() && head < 800 && !menuItem; ++head) {
        const AccessibleRead title = accessibility.read(queue.at(head), AX::title, timeout);
        // The copy's interface language isn't known here, so a title in any of the translations
        // counts as a match.
        if (const auto* text = std::get_if<QString>(&title.value); text && replay.contains(*text))
            menuItem = queue.at(head);
        queue.append(children(accessibility, queue.at(head)));
    }
    ASSERT_TRUE(menuItem) << "no menu item replays the guide";
    QDBusMessage press = QDBusMessage::createMethodCall(menuItem->busName, menuItem->objectPath,
                                                        QStringLiteral("org.a11y.atspi.Action"), QStringLiteral("DoAction"));
    // Index 0 is the element's first action.
    press.setArguments({0});
    atspi.bus.asyncCall(press, 10000);
    // The main window and the dialog. This count sees only windows already named "Vocari", so the
    // loop below goes through the titles of every mapped window to catch one with another name.
    ASSERT_TRUE(mappedWindows(2)) << windows->mappedTitles().join(QLatin1Char('|')).toStdString();
    for (const QString& title : windows->mappedTitles())
        EXPECT_EQ(title, QStringLiteral("Vocari"));

    // Where the program keeps its data, whatever it is called on screen.
    EXPECT_TRUE(QFileInfo(home.filePath(QStringLiteral("data/Orvane"))).isDir());
    QDirIterator everything(home.path(), QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot, QDirIterator::Subdirectories);
    while (everything.hasNext()) {
        const QString entry = everything.next();
        // Checks the last part of each path and ignores case, so "vocari.conf" would fail, and so
        // would a hidden folder ".Vocari".
        EXPECT_FALSE(QFileInfo(entry).fileName().contains(QStringLiteral("Vocari"), Qt::CaseInsensitive)) << entry.toStdString();
    }
    QDBusConnection::disconnectFromBus(QStringLiteral("names-host"));
}
