/*
 * Sends simulated escape presses through the router and checks which way each one goes. The
 * router's services are lambdas over the fixture's members, so a test changes those members
 * between presses and the router reads the new values. Some tests ask route() for the decision
 * itself, the others count handler calls in presses to learn whether a press arrived. A click
 * counts against the revision held at beginSession(), so each session is begun before its clicks
 * are simulated.
 */
#include "hud/VoiceHUDEscapeRouter.h"

#include "platform/simulated/input/SimulatedEscapeMonitor.h"
#include "support/CapturedLog.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QKeyEvent>
#include <QWidget>
#include <QWindow>

#include <memory>
#include <vector>

namespace {

using Route = VoiceHUDEscapeRouter::Route;

class VoiceHudEscapeRouter : public ::testing::Test {
protected:
    // The lambdas capture the fixture, so the router must not outlive it. Each test keeps its
    // router in a local, which is destroyed before the members.
    std::unique_ptr<VoiceHUDEscapeRouter> makeRouter()
    {
        return std::make_unique<VoiceHUDEscapeRouter>(
            VoiceHUDEscapeRouter::Services {
                .logger = &log.logger(),
                .monitor = monitor,
                .externalInteractionRevision = [this] { return revision; },
                .isCapturedTargetAppFrontmost = [this] { return targetFrontmost; },
                .dismissImagePreview = [this] { return std::exchange(previewOpen, false); },
            },
            [this] {
                ++presses;
                return true;
            });
    }

    CapturedLog log;
    std::shared_ptr<SimulatedEscapeMonitor> monitor = std::make_shared<SimulatedEscapeMonitor>();
    quint64 revision = 7;
    bool targetFrontmost = false;
    // The dismissal lambda clears this and returns the former value, so an open preview reports
    // true once and false from then on.
    bool previewOpen = false;
    int presses = 0;
};

TEST_F(VoiceHudEscapeRouter, EachPressOfASessionTakesItsWay)
{
    struct Case {
        const char* name;
        bool preview;
        bool frontmost;
        quint64 clicksSinceStart;
        // Expected routes in order; the length also sets how many presses are made.
        std::vector<Route> presses;
    };
    const Case cases[] = {
        {"nothing in the way", false, false, 0, {Route::cancel}},
        {"the target in front, not clicked", false, true, 0, {Route::cancel}},
        {"a click, the target not in front", false, false, 1, {Route::cancel}},
        // Once per session: the next press cancels.
        {"the target clicked and in front", false, true, 1, {Route::externalTarget, Route::cancel}},
        // The preview uses the session's one pass-on.
        {"an open preview", true, true, 1, {Route::imagePreview, Route::cancel}},
    };
    for (const Case& test : cases) {
        SCOPED_TRACE(test.name);
        // A fresh router and revision for each row, so neither a used pass-on nor a raised
        // revision carries over.
        const auto router = makeRouter();
        revision = 7;
        router->beginSession();
        previewOpen = test.preview;
        targetFrontmost = test.frontmost;
        // Must follow beginSession(): 7 becomes 8 and counts as one click. Raised earlier, 8 would
        // be the starting point and the press would cancel.
        revision += test.clicksSinceStart;
        std::vector<Route> routes;
        for (size_t press = 0; press < test.presses.size(); ++press)
            routes.push_back(router->route());
        EXPECT_EQ(routes, test.presses);
    }
}

TEST_F(VoiceHudEscapeRouter, ANewSessionCountsClicksFromItsStartAndMayPassOnAgain)
{
    const auto router = makeRouter();
    router->beginSession();
    targetFrontmost = true;
    revision = 8;
    EXPECT_EQ(router->route(), Route::externalTarget);
    router->endSession();
    router->beginSession();
    // The click before this session does not count.
    EXPECT_EQ(router->route(), Route::cancel);
    // Begun without ending the session before it. The starting point is 8 again, so revision 9
    // counts as a click.
    router->beginSession();
    revision = 9;
    EXPECT_EQ(router->route(), Route::externalTarget);
    EXPECT_EQ(log.linesWith(QStringLiteral("voiceHUD escape delegatedToExternalTarget interactionRevision=9 oncePerSession=true")).size(), 1);
    EXPECT_EQ(log.linesWith(QStringLiteral("voiceHUD escape cancel recording externalFrontmost=true interactionRevision=8 transientLayerConsumed=false")).size(), 1);
}

TEST_F(VoiceHudEscapeRouter, OtherApplicationsEscapeIsHeardOnlyWhileListening)
{
    auto router = makeRouter();
    EXPECT_FALSE(monitor->pressEscape());
    router->setListening(true);
    EXPECT_TRUE(monitor->pressEscape());
    EXPECT_EQ(presses, 1);
    router->endSession();
    EXPECT_FALSE(monitor->pressEscape());
    // Listening again, so that the destructor has an active monitor to turn off.
    router->setListening(true);
    router.reset();
    // Gone: the monitor is off and no longer reaches it.
    EXPECT_FALSE(monitor->isActive());
    // Switched on by hand, since an inactive monitor would refuse the press whether or not the
    // router had let go.
    monitor->setActive(true);
    EXPECT_FALSE(monitor->pressEscape());
    EXPECT_EQ(presses, 1);
}

TEST_F(VoiceHudEscapeRouter, OwnWindowsEscapeIsHeardOnceTheFilterIsInstalled)
{
    const auto router = makeRouter();
    QWidget ours;
    // Showing the widget creates its native window; until then windowHandle() is null.
    ours.show();
    QKeyEvent escape(QEvent::KeyPress, Qt::Key_Escape, Qt::NoModifier, QStringLiteral("\x1b"));
    QApplication::sendEvent(ours.windowHandle(), &escape);
    EXPECT_EQ(presses, 0);
    router->listenInOwnWindows();
    QApplication::sendEvent(ours.windowHandle(), &escape);
    EXPECT_EQ(presses, 1);
    QKeyEvent letter(QEvent::KeyPress, Qt::Key_A, Qt::NoModifier, QStringLiteral("a"));
    QApplication::sendEvent(ours.windowHandle(), &letter);
    EXPECT_EQ(presses, 1);
}

} // namespace
