/*
 * Starts real sessions and checks them from outside, through their display, their bus and the
 * process ids of their programs. Teardown is tested both ways, by the destructor and by killing a
 * separate program that holds a session. The last test checks that extra server arguments take
 * effect.
 */
#include "support/X11TestSession.h"
#include "support/WaitUntil.h"

#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QFileInfo>
#include <QUuid>

#include <gtest/gtest.h>
#include <xcb/xcb.h>

#include <csignal>

namespace {

// A completed connection is the proof, since it needs the server to accept the client and send its
// setup data.
bool displayAnswers(const QString& display)
{
    xcb_connection_t* connection = xcb_connect(display.toLocal8Bit().constData(), nullptr);
    const bool ok = !xcb_connection_has_error(connection);
    xcb_disconnect(connection);
    return ok;
}

} // namespace

TEST(X11TestSession, StartsDisplayBusWindowManagerAndAccessibilityAndStopsThem)
{
    // Declared outside the block so that the ids can still be checked once the session is
    // destroyed.
    qint64 childPid = 0;
    qint64 serverPid = 0;
    {
        X11TestSession::Options options;
        options.windowManager = true;
        options.compositor = true;
        options.accessibilityBus = true;
        X11TestSession session(options);
        QString error;
        ASSERT_TRUE(session.start(&error)) << error.toStdString();
        const QString display = session.display();
        EXPECT_TRUE(displayAnswers(display));
        EXPECT_EQ(session.environment().value(QStringLiteral("DISPLAY")), display);
        serverPid = session.serverProcessId();
        ASSERT_GT(serverPid, 0);

        const QString name = QUuid::createUuid().toString(QUuid::WithoutBraces);
        {
            // The inner block drops this reference before disconnectFromBus(), which expects no
            // QDBusConnection with that name to be in use.
            QDBusConnection bus = QDBusConnection::connectToBus(session.sessionBusAddress(), name);
            ASSERT_TRUE(bus.isConnected());
            EXPECT_TRUE(bus.interface()->isServiceRegistered(QStringLiteral("org.a11y.Bus")));
        }
        QDBusConnection::disconnectFromBus(name);

        // Sleeping for 60 seconds, it would still be there at the check below unless the session
        // had ended it.
        QProcess* child = session.startProgram(QStringLiteral("sleep"), {QStringLiteral("60")}, &error);
        ASSERT_NE(child, nullptr) << error.toStdString();
        childPid = child->processId();
    }
    // The server and its programs are gone with the session. The display number is not
    // checked: a session of a test running beside this one may take it at once.
    EXPECT_NE(::kill(static_cast<pid_t>(serverPid), 0), 0);
    // Signal 0 delivers nothing and only asks whether the process exists; it fails once the child
    // has ended and been reaped.
    EXPECT_NE(::kill(static_cast<pid_t>(childPid), 0), 0);
}

// A test process killed while it holds a desktop (a time-out, a crash) takes the desktop's
// X server, bus and programs with it, and its folder.
TEST(X11TestSession, AKilledTestLeavesNoProcessOrFolder)
{
    // The session must live in another process, because the SIGKILL below would otherwise end this
    // test.
    QProcess holder;
    holder.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    holder.start(QStringLiteral(ORVANE_SESSION_HOLDER), {});
    ASSERT_TRUE(holder.waitForStarted(5000)) << holder.errorString().toStdString();
    // Stops early when the holder exits without a line, so a failed start does not cost the full
    // 60 seconds. The line is then empty, splits into one part and fails the size check.
    ASSERT_TRUE(waitUntil([&] { return holder.canReadLine() || holder.state() == QProcess::NotRunning; }, std::chrono::seconds(60)));
    // The line holds three process ids and the folder, as in "101 102 103 /tmp/x", which gives
    // four parts.
    const QStringList held = QString::fromLocal8Bit(holder.readLine()).trimmed().split(QLatin1Char(' '));
    ASSERT_EQ(held.size(), 4) << "the holder's desktop did not start";
    const QString folder = held.at(3);
    ASSERT_TRUE(QFileInfo(folder).isDir());
    struct Held {
        const char* what;
        std::optional<TestProcesses::Identity> process;
    };
    const QList<Held> processes {{"Xvfb", TestProcesses::identify(held.at(0).toLongLong())},
                                 {"xterm", TestProcesses::identify(held.at(1).toLongLong())},
                                 {"the session bus", TestProcesses::identify(held.at(2).toLongLong())}};
    // Checked before the kill, so that a program that never ran cannot pass as one that was
    // cleaned up.
    for (const Held& process : processes)
        ASSERT_TRUE(process.process && TestProcesses::isRunning(*process.process)) << process.what;

    // SIGKILL cannot be caught, so no destructor runs in the holder and the cleanup has to come
    // from outside it.
    ASSERT_EQ(::kill(pid_t(holder.processId()), SIGKILL), 0);
    ASSERT_TRUE(holder.waitForFinished(5000));
    // The cleanup is not tied to the holder's exit, so each process gets up to 15 seconds to go.
    for (const Held& process : processes) {
        EXPECT_TRUE(waitUntil([&] { return !TestProcesses::isRunning(*process.process); }, std::chrono::seconds(15)))
            << process.what << " outlived the killed test";
    }
    EXPECT_TRUE(waitUntil([&] { return !QFileInfo::exists(folder); }, std::chrono::seconds(15))) << folder.toStdString();
}

TEST(X11TestSession, MissingExtensionArgumentsReachTheServer)
{
    X11TestSession::Options options;
    // Only the server is under test, so the bus is left out.
    options.sessionBus = false;
    options.xvfbArguments = {QStringLiteral("-extension"), QStringLiteral("XTEST")};
    X11TestSession session(options);
    QString error;
    ASSERT_TRUE(session.start(&error)) << error.toStdString();
    xcb_connection_t* connection = xcb_connect(session.display().toLocal8Bit().constData(), nullptr);
    ASSERT_FALSE(xcb_connection_has_error(connection));
    const char name[] = "XTEST";
    // The length leaves out the terminating zero: the array has 6 bytes, the name 5.
    xcb_query_extension_reply_t* reply =
        xcb_query_extension_reply(connection, xcb_query_extension(connection, sizeof name - 1, name), nullptr);
    // A reply must exist first: no reply would mean a failed request, not a missing extension.
    ASSERT_NE(reply, nullptr);
    EXPECT_FALSE(reply->present);
    free(reply);
    xcb_disconnect(connection);
}
