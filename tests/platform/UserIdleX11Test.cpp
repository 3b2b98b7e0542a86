#include "platform/linux/x11/X11UserIdle.h"
#include "support/WaitUntil.h"
#include "support/X11ServerPause.h"
#include "support/X11TestSession.h"

#include <QElapsedTimer>

#include <QTcpServer>
#include <QTcpSocket>
#include <QTest>

#include <gtest/gtest.h>

// Last: the X headers define macros that clash with the test framework's names.
#include <X11/Xlib.h>
#include <X11/extensions/XTest.h>

namespace {

// Asks, waits for the answer, and reads it.
double answeredSeconds(X11UserIdle& idle)
{
    idle.seconds();
    EXPECT_TRUE(waitUntil([&] { return !idle.asking(); }, std::chrono::seconds(10)));
    return idle.seconds();
}

} // namespace

TEST(UserIdleX11, IdleTimeGrowsUntilAKeyResetsIt)
{
    X11TestSession::Options options;
    options.sessionBus = false;
    X11TestSession session(options);
    QString error;
    ASSERT_TRUE(session.start(&error)) << error.toStdString();

    X11UserIdle idle(session.display().toLocal8Bit());
    EXPECT_EQ(idle.seconds(), 0.0) << "nothing is known before the first answer";
    // A server just started may not have counted a millisecond of idle time yet.
    QTest::qWait(100);
    const double first = answeredSeconds(idle);
    EXPECT_GT(first, 0.0);
    QTest::qWait(600);
    const double later = answeredSeconds(idle);
    EXPECT_GE(later - first, 0.5);
    // The read above asked once more; that answer comes from before the key.
    ASSERT_TRUE(waitUntil([&] { return !idle.asking(); }, std::chrono::seconds(10)));

    Display* display = XOpenDisplay(session.display().toLocal8Bit().constData());
    ASSERT_NE(display, nullptr);
    const KeyCode shift = XKeysymToKeycode(display, XStringToKeysym("Shift_L"));
    XTestFakeKeyEvent(display, shift, True, CurrentTime);
    XTestFakeKeyEvent(display, shift, False, CurrentTime);
    XSync(display, False);
    XCloseDisplay(display);
    EXPECT_LT(answeredSeconds(idle), 0.4);
}

TEST(UserIdleX11, NoDisplayReadsAsNotIdle)
{
    X11UserIdle idle(QByteArrayLiteral("/nonexistent/display:0"));
    EXPECT_EQ(answeredSeconds(idle), 0.0);
}

// An X server that takes the connection and never answers holds the reading thread, never
// the caller, and is not asked a second time while it hangs.
TEST(UserIdleX11, SilentServerNeverHoldsTheCaller)
{
    QTcpServer silent;
    int number = 0;
    for (int candidate = 90; candidate < 200 && !number; ++candidate) {
        if (silent.listen(QHostAddress::LocalHost, quint16(6000 + candidate)))
            number = candidate;
    }
    ASSERT_NE(number, 0);
    X11UserIdle idle(QByteArrayLiteral("127.0.0.1:") + QByteArray::number(number),
                     std::chrono::milliseconds(50));
    EXPECT_EQ(idle.seconds(), 0.0);
    ASSERT_TRUE(waitUntil([&] { return silent.hasPendingConnections(); }));
    QTcpSocket* held = silent.nextPendingConnection();
    QTest::qWait(200);
    EXPECT_EQ(idle.seconds(), 0.0);
    EXPECT_TRUE(idle.asking());
    EXPECT_FALSE(waitUntil([&] { return silent.hasPendingConnections(); }, std::chrono::milliseconds(200)))
        << "a second question while the first hangs";
    // Letting go ends the held question, so the reader can stop.
    held->abort();
    EXPECT_TRUE(waitUntil([&] { return !idle.asking(); }, std::chrono::seconds(10)));
}

// The end of a reader whose question hangs in a round trip with a stopped server returns
// at once: the connection is cut instead of waited for.
TEST(UserIdleX11, EndDoesNotWaitForAStoppedServer)
{
    X11TestSession session(X11TestSession::Options {.sessionBus = false});
    QString error;
    ASSERT_TRUE(session.start(&error)) << error.toStdString();
    auto idle = std::make_unique<X11UserIdle>(session.display().toLocal8Bit(), std::chrono::milliseconds(500),
                                              std::chrono::milliseconds(300));
    EXPECT_GT(answeredSeconds(*idle), 0.0);
    ASSERT_TRUE(waitUntil([&] { return !idle->asking(); }, std::chrono::seconds(10)));
    {
        X11ServerPause pause(pid_t(session.serverProcessId()), std::chrono::seconds(10));
        // Once the answer is stale the next read asks again.
        QTest::qWait(400);
        idle->seconds();
        // The question is on its way to the stopped server.
        QTest::qWait(300);
        ASSERT_TRUE(idle->asking());
        QElapsedTimer clock;
        clock.start();
        idle.reset();
        EXPECT_LT(clock.elapsed(), 1500) << "the end waited for the server";
    }
}
