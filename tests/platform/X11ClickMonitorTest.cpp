#include "platform/linux/x11/X11ClickMonitor.h"
#include "platform/linux/x11/XInputRawListener.h"
#include "platform/linux/x11/XcbConnection.h"
#include "support/WaitUntil.h"
#include "support/X11ServerPause.h"
#include "support/X11TestSession.h"

#include <gtest/gtest.h>

#include <QElapsedTimer>
#include <QList>
#include <QTest>
#include <QPoint>

#include <xcb/xtest.h>

#include <future>

// Last: the X headers define macros that clash with the test framework's names.
#include <X11/Xlib.h>
#include <X11/extensions/XInput2.h>

namespace {

// A button pressed and released at a root position, as a pointing device would.
void press(XcbConnection& x, std::uint8_t button, int rootX, int rootY)
{
    xcb_test_fake_input(x.get(), XCB_MOTION_NOTIFY, 0, XCB_CURRENT_TIME, x.root(), std::int16_t(rootX), std::int16_t(rootY), 0);
    xcb_test_fake_input(x.get(), XCB_BUTTON_PRESS, button, XCB_CURRENT_TIME, XCB_WINDOW_NONE, 0, 0, 0);
    xcb_test_fake_input(x.get(), XCB_BUTTON_RELEASE, button, XCB_CURRENT_TIME, XCB_WINDOW_NONE, 0, 0, 0);
    x.sync();
}

} // namespace

// A left-click monitor reports left clicks only; one for any button also the right, middle
// and side buttons, never the wheel's steps. Each at the pointer's position.
TEST(X11ClickMonitor, ReportsThePressesOfItsButtonsAtThePointer)
{
    X11TestSession session(X11TestSession::Options {.sessionBus = false});
    QString error;
    ASSERT_TRUE(session.start(&error)) << error.toStdString();
    const QByteArray display = session.display().toLocal8Bit();
    // Button, position: right, left, wheel up and down, middle, a side button, left again.
    const QList<std::pair<std::uint8_t, QPoint>> presses {
        {3, {40, 50}}, {1, {120, 80}}, {4, {10, 10}}, {5, {11, 11}}, {2, {200, 90}}, {8, {210, 95}}, {1, {300, 200}}};
    const struct {
        X11ClickMonitor::Buttons buttons;
        QList<QPointF> reported;
    } cases[] {
        {X11ClickMonitor::Buttons::left, {QPointF(120, 80), QPointF(300, 200)}},
        {X11ClickMonitor::Buttons::any, {QPointF(40, 50), QPointF(120, 80), QPointF(200, 90), QPointF(210, 95), QPointF(300, 200)}},
    };
    for (const auto& each : cases) {
        SCOPED_TRACE(int(each.buttons));
        X11ClickMonitor monitor(display, each.buttons);
        QList<QPointF> clicks;
        ASSERT_TRUE(monitor.start([&clicks](QPointF position) { clicks.append(position); }));
        ASSERT_TRUE(waitUntil([&] { return monitor.listening(); }));
        XcbConnection x(display);
        // The position is read once the press arrives: the pointer moves on only after a
        // press to be reported is. A press wrongly reported shows at the latest in the next
        // awaited count.
        qsizetype expected = 0;
        for (const auto& [button, at] : presses) {
            press(x, button, at.x(), at.y());
            if (each.reported.contains(QPointF(at))) {
                ASSERT_TRUE(waitUntil([&] { return clicks.size() >= expected + 1; })) << int(button);
            }
            expected = clicks.size();
        }
        EXPECT_EQ(clicks, each.reported);
    }
}

// A panel shown while the X server does not answer is not held by the listener's
// connection, nor is its hiding by the listener stuck in the connection's start; once the
// server answers again, the next show listens as before.
TEST(X11ClickMonitor, ShowAndHideDoNotWaitForTheXServer)
{
    X11TestSession session(X11TestSession::Options {.sessionBus = false});
    QString error;
    ASSERT_TRUE(session.start(&error)) << error.toStdString();
    const QByteArray display = session.display().toLocal8Bit();
    X11ClickMonitor monitor(display);
    QList<QPointF> clicks;
    {
        X11ServerPause pause(pid_t(session.serverProcessId()), std::chrono::seconds(8));
        QElapsedTimer clock;
        clock.start();
        ASSERT_TRUE(monitor.start([&clicks](QPointF position) { clicks.append(position); }));
        EXPECT_LT(clock.elapsed(), 500) << "the show connected on the main thread";
        QTest::qWait(200);
        EXPECT_FALSE(monitor.listening());
        clock.restart();
        monitor.stop();
        EXPECT_LT(clock.elapsed(), (XInputRawListener::stopDeadline + std::chrono::seconds(1)).count()) << "the hide waited";
    }
    ASSERT_TRUE(monitor.start([&clicks](QPointF position) { clicks.append(position); }));
    ASSERT_TRUE(waitUntil([&] { return monitor.listening(); }));
    XcbConnection x(display);
    press(x, 1, 70, 60);
    ASSERT_TRUE(waitUntil([&] { return !clicks.isEmpty(); }));
    QTest::qWait(100);
    EXPECT_EQ(clicks, QList<QPointF> {QPointF(70, 60)}) << "the first listener reported too";
}

// A listener whose thread is inside a round trip with a stopped server ends at once: its
// connection is cut, the round trip returns.
TEST(X11ClickMonitor, ListenerEndsWhileItsThreadIsInARoundTrip)
{
    X11TestSession session(X11TestSession::Options {.sessionBus = false});
    QString error;
    ASSERT_TRUE(session.start(&error)) << error.toStdString();
    const QByteArray display = session.display().toLocal8Bit();
    std::promise<void> entered;
    std::promise<void> serverStopped;
    std::shared_future<void> go = serverStopped.get_future().share();
    std::atomic<int> events {0};
    auto listener = XInputRawListener::start(display, {XI_RawButtonPress}, [&entered, go, &events](Display* connection, int, int, int) {
        if (events++ > 0)
            return;
        entered.set_value();
        go.wait();
        XSync(connection, False);
    });
    ASSERT_TRUE(listener);
    XcbConnection x(display);
    press(x, 1, 10, 10);
    ASSERT_EQ(entered.get_future().wait_for(std::chrono::seconds(10)), std::future_status::ready);
    X11ServerPause pause(pid_t(session.serverProcessId()), std::chrono::seconds(10));
    serverStopped.set_value();
    QTest::qWait(300);
    QElapsedTimer clock;
    clock.start();
    listener.reset();
    EXPECT_LT(clock.elapsed(), 1500) << "the end waited for the server";
}
