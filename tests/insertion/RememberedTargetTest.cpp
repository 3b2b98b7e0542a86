/*
 * Drives a remembered target through a simulated desktop: a capture stores the front application,
 * a background read then fills in the focused element and its rectangle, and outside clicks are
 * recorded next to them. The tests slow the field's reads so that a check or a click falls between
 * the capture and the end of the read. The last test takes an anchor provider from the finished
 * capture and asks it again after each change of field, focus, front application or click.
 */
#include "InserterDesktop.h"

#include "insertion/RememberedTarget.h"
#include "support/AwaitTask.h"
#include "support/QtPrinters.h"
#include "support/WaitUntil.h"

#include <gtest/gtest.h>

using namespace InserterDesktop;

namespace {

// The inserter tests' desktop with a remembered target of its own, on the same services.
struct TargetDesktop : InserterDesktop::Desktop {
    // The base's services are constructed before this member, so their addresses are ready here.
    // Changing them through the desktop changes what this target sees.
    RememberedTarget target {RememberedTarget::Services {&accessibility, &applications, &clicks, {}}};
};

} // namespace

// A click in another application is recorded once tracking is on, and drops a background
// focus read that started before it.
TEST(RememberedTarget, OutsideClicksAreTrackedAndDropADeferredFocusRead)
{
    for (const bool clickMeanwhile : {false, true}) {
        SCOPED_TRACE(clickMeanwhile ? "click during the read" : "no click");
        TargetDesktop desktop;
        desktop.target.startTrackingUserFocus();
        // A repeated start must not subscribe to the clicks again: starts() stays at 1.
        desktop.target.startTrackingUserFocus();
        EXPECT_EQ(desktop.clicks.starts(), 1);
        // The delay keeps the read unfinished while the click arrives.
        desktop.accessibility.setDelay(desktop.field, std::chrono::milliseconds(40));
        desktop.target.captureTargetApp(std::nullopt, false);
        if (clickMeanwhile)
            desktop.clicks.click(QPointF(5, 6));
        AccessibilityCalls::pool().waitForDone(5000);
        // The condition never holds, so this is a plain 50 ms wait after the pool has finished,
        // time for the read's result to reach the target.
        waitUntil([] { return false; }, std::chrono::milliseconds(50));
        EXPECT_EQ(desktop.target.targetApplicationSnapshot().value_or(RunningApplication {}).processIdentifier, 42);
        EXPECT_EQ(desktop.target.externalInteractionRevision(), clickMeanwhile ? 1u : 0u);
        if (clickMeanwhile) {
            EXPECT_EQ(desktop.target.targetFocusedElement(), std::nullopt);
            ASSERT_TRUE(desktop.target.lastExternalClick());
            EXPECT_EQ(desktop.target.lastExternalClick()->location, QPointF(5, 6));
            EXPECT_EQ(desktop.target.lastExternalClick()->processIdentifier, 42);
            ASSERT_TRUE(RememberedTarget::latestExternalClickSnapshot());
            // The latest click is also kept outside the instance; the equal time shows that it is
            // this target's click and not an earlier one's.
            EXPECT_EQ(RememberedTarget::latestExternalClickSnapshot()->recordedAt, desktop.target.lastExternalClick()->recordedAt);
        } else {
            EXPECT_EQ(desktop.target.targetFocusedElement(), desktop.field);
            EXPECT_EQ(desktop.target.targetAnchorRect(), QRectF(10, 20, 300, 40));
        }
    }
}

// Right after a capture the focus is still being read in the background; a caller that
// needs it awaits the read (an editable field, none without one).
TEST(RememberedTarget, TheResolvedFocusAwaitsTheBackgroundRead)
{
    for (const bool fieldFocused : {true, false}) {
        SCOPED_TRACE(fieldFocused ? "field focused" : "nothing focused");
        TargetDesktop desktop;
        if (!fieldFocused)
            desktop.accessibility.setSystemFocus(std::nullopt);
        desktop.accessibility.setDelay(desktop.field, std::chrono::milliseconds(40));
        desktop.target.captureTargetApp(std::nullopt, true);
        EXPECT_EQ(desktop.target.targetFocusedElement(), std::nullopt) << "not read yet";
        // The limit is far above the 40 ms delay, so it is the read that decides the result.
        const std::optional<AccessibleElement> resolved
            = awaitValue(desktop.target.resolvedTargetFocus(std::chrono::seconds(20)));
        EXPECT_EQ(resolved, fieldFocused ? std::optional<AccessibleElement>(desktop.field) : std::nullopt);
    }
}

TEST(RememberedTarget, TheOverlayAnchorFollowsTheFieldUntilAFocusMoveOrAClick)
{
    TargetDesktop desktop;
    EXPECT_FALSE(desktop.target.makeOverlayAnchorProvider()) << "no target yet";
    desktop.target.startTrackingUserFocus();
    desktop.target.captureTargetApp(std::nullopt, false);
    // The capture returns before the focus is read, so the field has to arrive before a provider
    // is asked for.
    ASSERT_TRUE(waitUntil([&] { return desktop.target.targetFocusedElement().has_value(); }));
    const std::optional<RememberedTarget::OverlayAnchorProvider> provider = desktop.target.makeOverlayAnchorProvider();
    ASSERT_TRUE(provider);
    const auto anchor = [&] { return awaitValue((*provider)()); };
    const std::optional<QRectF> first = RememberedTarget::cocoaScreenRect(QRectF(10, 20, 300, 40), false);
    // Two empty optionals compare equal, so without this check the next comparison could pass with
    // no rectangle at all.
    ASSERT_TRUE(first);
    EXPECT_EQ(anchor(), first);
    desktop.accessibility.set(desktop.field, AX::position, QPointF(30, 50));
    EXPECT_EQ(anchor(), RememberedTarget::cocoaScreenRect(QRectF(30, 50, 300, 40), false)) << "a fresh rectangle each time";

    const AccessibleElement other = desktop.accessibility.addElement(desktop.app,
        {{AX::role, QStringLiteral("AXTextField")}, {AX::position, QPointF(0, 0)}, {AX::size, QSizeF(50, 20)}});
    desktop.accessibility.setSystemFocus(other);
    EXPECT_EQ(anchor(), std::nullopt) << "the focus moved";
    // Each change is undone and the anchor checked again: one refusal does not end the provider,
    // and the next refusal has a single cause.
    desktop.accessibility.setSystemFocus(desktop.field);
    EXPECT_TRUE(anchor());
    desktop.applications.launch(77, QStringLiteral("org.example.other"));
    desktop.applications.setFrontmost(77);
    EXPECT_EQ(anchor(), std::nullopt) << "another application in front";
    desktop.applications.setFrontmost(42);
    EXPECT_TRUE(anchor());
    // Nothing takes a click back, so it comes last, with the field focused and process 42 in front
    // as in the check before.
    desktop.clicks.click(QPointF(1, 1));
    EXPECT_EQ(anchor(), std::nullopt) << "a click elsewhere";
}
