#include "platform/linux/x11/X11ClickMonitor.h"
#include "platform/linux/x11/XcbConnection.h"
#include "support/WaitUntil.h"
#include "support/X11TestSession.h"

#include <gtest/gtest.h>

#include <QList>
#include <QPoint>

#include <xcb/xtest.h>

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
        XcbConnection x(display);
        // The position is read once the press arrives: the pointer moves on only after a
        // press to be reported is. A press wrongly reported shows at the latest in the next
        // awaited count.
        qsizetype expected = 0;
        for (const auto& [button, at] : presses) {
            press(x, button, at.x(), at.y());
            if (each.reported.contains(QPointF(at)))
                ASSERT_TRUE(waitUntil([&] { return clicks.size() >= expected + 1; })) << int(button);
            expected = clicks.size();
        }
        EXPECT_EQ(clicks, each.reported);
    }
}
