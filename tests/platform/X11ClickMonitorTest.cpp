#include "platform/linux/X11ClickMonitor.h"
#include "platform/linux/XcbConnection.h"
#include "support/WaitUntil.h"
#include "support/X11TestSession.h"

#include <gtest/gtest.h>

#include <QList>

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

TEST(X11ClickMonitor, ReportsLeftClicksAtThePointerAndNothingElse)
{
    X11TestSession session(X11TestSession::Options {.sessionBus = false});
    QString error;
    ASSERT_TRUE(session.start(&error)) << error.toStdString();
    const QByteArray display = session.display().toLocal8Bit();
    X11ClickMonitor monitor(display);
    QList<QPointF> clicks;
    ASSERT_TRUE(monitor.start([&clicks](QPointF position) { clicks.append(position); }));

    XcbConnection x(display);
    press(x, 3, 40, 50);   // right button: not a click here
    press(x, 1, 120, 80);
    ASSERT_TRUE(waitUntil([&] { return !clicks.isEmpty(); }));
    press(x, 1, 300, 200);
    ASSERT_TRUE(waitUntil([&] { return clicks.size() >= 2; }));
    EXPECT_EQ(clicks, (QList<QPointF> {QPointF(120, 80), QPointF(300, 200)}));
}
