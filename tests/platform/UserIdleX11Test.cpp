#include "platform/linux/x11/X11UserIdle.h"
#include "support/X11TestSession.h"

#include <QTest>

#include <gtest/gtest.h>

// Last: the X headers define macros that clash with the test framework's names.
#include <X11/Xlib.h>
#include <X11/extensions/XTest.h>

TEST(UserIdleX11, IdleTimeGrowsUntilAKeyResetsIt)
{
    X11TestSession::Options options;
    options.sessionBus = false;
    X11TestSession session(options);
    QString error;
    ASSERT_TRUE(session.start(&error)) << error.toStdString();

    X11UserIdle idle(session.display().toLocal8Bit());
    ASSERT_TRUE(idle.available());
    const double first = idle.seconds();
    QTest::qWait(600);
    const double later = idle.seconds();
    EXPECT_GE(later - first, 0.5);

    Display* display = XOpenDisplay(session.display().toLocal8Bit().constData());
    ASSERT_NE(display, nullptr);
    const KeyCode shift = XKeysymToKeycode(display, XStringToKeysym("Shift_L"));
    XTestFakeKeyEvent(display, shift, True, CurrentTime);
    XTestFakeKeyEvent(display, shift, False, CurrentTime);
    XSync(display, False);
    XCloseDisplay(display);
    EXPECT_LT(idle.seconds(), 0.4);
}
