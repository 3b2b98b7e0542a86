#include "assistant/reply/ReplyTargetServices.h"
#include "platform/wayland/WaylandRunningApplications.h"
#include "support/AccessibilityBusPeers.h"
#include "support/AwaitTask.h"
#include "support/MainThreadPing.h"
#include "support/TempDataRoot.h"

#include <QTimer>

#include <gtest/gtest.h>

// A typed reply brings its application to the front and looks, for up to 2 s, until it is
// there. On Wayland each look asks the applications over the accessibility bus, where one
// never answers: the main thread keeps ticking all along, whether the window comes to the
// front (the desktop answers the activation late) or never does.
TEST(ReplyTargetServices, BringingTheTargetToTheFrontNeverWaitsOnTheMainThread)
{
    const struct Case {
        const char* name;
        bool comesToTheFront;
    } cases[] = {{"the window comes to the front", true}, {"it never does", false}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TempDataRoot root;
        StallingAccessibilityBus bus(root.path());
        ASSERT_TRUE(bus.isUp()) << "dbus-daemon is missing";
        const auto applications = bus.reader(silentApplicationDeadline);
        const std::optional<RunningApplication> target = applications->application(StallingAccessibilityBus::applicationsProcess());
        ASSERT_TRUE(target.has_value());
        int activations = 0;
        QList<RunningApplication> toldInFront;
        QObject context;
        const std::function<QCoro::Task<bool>(RunningApplication)> activate = [&](RunningApplication) {
            ++activations;
            if (c.comesToTheFront)
                QTimer::singleShot(300, &context, [&bus] { bus.setFrontActive(true); });
            return readyTask(true);
        };
        const std::function<void(const RunningApplication&)> inFront = [&](const RunningApplication& application) {
            toldInFront.append(application);
        };
        MainThreadPing ping;
        const bool front = awaitValue(ReplyTargetServices::bringToFront(applications, activate, inFront, *target));
        EXPECT_EQ(front, c.comesToTheFront);
        EXPECT_EQ(activations, 1);
        EXPECT_EQ(toldInFront.size(), c.comesToTheFront ? 1 : 0);
        EXPECT_LT(ping.longestGapMs(), longestUnblockedGapMs);
        EXPECT_GE(bus.silentCalls(), 1) << "the silent application was asked";
    }
}
