/*
 * Drives a FeedbackButton with synthetic input and checks its padding, label colour, cursor, the
 * pressed look that outlasts a release, and the eased change between looks. Two clocks are in
 * play: the linger runs on a ManualMainTimers object that the test advances by hand, while easing
 * is waited for in real time with qWaitFor. The motion preference is installed through a static
 * call and so is shared by the buttons, which is why the tests that install one put nullptr back
 * as their last step.
 */
#include "configuration/FeedbackButton.h"
#include "platform/simulated/SimulatedMotionPreference.h"
#include "support/ManualMainTimers.h"

#include <QEnterEvent>
#include <QTest>

#include <gtest/gtest.h>

namespace {

using namespace std::chrono_literals;
using Appearance = FeedbackButton::Appearance;
using Size = FeedbackButton::ControlSize;

// Sends the enter event straight to the button, so hovering does not depend on where the real
// pointer is. sendEvent is synchronous: the button has handled the event when this returns.
void hover(FeedbackButton& button)
{
    QEnterEvent enter(QPointF(2, 2), QPointF(2, 2), QPointF(2, 2));
    QCoreApplication::sendEvent(&button, &enter);
}

} // namespace

TEST(ButtonFeedback, PaddingFollowsAppearanceAndControlSize)
{
    struct Case {
        Appearance appearance;
        Size size;
        QMargins padding;
    };
    // Padding does not grow with every step: extra large goes back to the regular 12 and 6, below
    // the 14 and 8 of large. Plain has no padding at either size listed.
    const Case cases[] = {
        {Appearance::bordered, Size::mini, {8, 3, 8, 3}},
        {Appearance::bordered, Size::small, {10, 5, 10, 5}},
        {Appearance::bordered, Size::regular, {12, 6, 12, 6}},
        {Appearance::bordered, Size::large, {14, 8, 14, 8}},
        {Appearance::bordered, Size::extraLarge, {12, 6, 12, 6}},
        {Appearance::prominent, Size::mini, {8, 3, 8, 3}},
        {Appearance::prominent, Size::large, {14, 8, 14, 8}},
        {Appearance::plain, Size::large, {0, 0, 0, 0}},
        {Appearance::plain, Size::mini, {0, 0, 0, 0}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << int(c.appearance) << "/" << int(c.size));
        FeedbackButton button(QStringLiteral("添加"), c.appearance);
        button.setControlSize(c.size);
        EXPECT_EQ(button.padding(), c.padding);
        const QFontMetrics metrics = button.fontMetrics();
        // The width is exactly the text advance plus both side paddings. A bordered mini button
        // adds 8 + 8 = 16 to the advance.
        EXPECT_EQ(button.sizeHint().width(),
                  metrics.horizontalAdvance(QStringLiteral("添加")) + c.padding.left() + c.padding.right());
    }
}

TEST(ButtonFeedback, LabelColourOfDestructiveButtonsDependsOnAppearance)
{
    FeedbackButton prominent(QStringLiteral("删除"), Appearance::prominent);
    prominent.setDestructive(true);
    // Of the two appearances tested, only bordered shows a destructive action by a red label;
    // prominent keeps white.
    EXPECT_EQ(prominent.labelColor(), QColor(Qt::white));
    FeedbackButton bordered(QStringLiteral("删除"), Appearance::bordered);
    bordered.setDestructive(true);
    EXPECT_EQ(bordered.labelColor(), QColor(Qt::red));
}

TEST(ButtonFeedback, DisablingForgetsHoverAndLingerAndDropsThePointingHand)
{
    ManualMainTimers timers;
    FeedbackButton button(QStringLiteral("刷新"));
    // Set before the click, so that the linger is scheduled on the manual clock. That clock is not
    // advanced in this test, so the pressed look can end only through the disabling below.
    button.setTimers(timers);
    EXPECT_EQ(button.cursor().shape(), Qt::PointingHandCursor);
    hover(button);
    EXPECT_TRUE(button.hovering());
    QTest::mousePress(&button, Qt::LeftButton);
    QTest::mouseRelease(&button, Qt::LeftButton);
    EXPECT_TRUE(button.showsPressedLook());

    button.setEnabled(false);
    EXPECT_FALSE(button.hovering());
    EXPECT_FALSE(button.showsPressedLook());
    EXPECT_NE(button.cursor().shape(), Qt::PointingHandCursor);
    // Enabled again, the old release must not bring the pressed look back.
    button.setEnabled(true);
    EXPECT_FALSE(button.showsPressedLook());
    EXPECT_EQ(button.cursor().shape(), Qt::PointingHandCursor);

    FeedbackButton native(QStringLiteral("面板"));
    native.setNativeCursor(true);
    EXPECT_NE(native.cursor().shape(), Qt::PointingHandCursor);
}

TEST(ButtonFeedback, PressedLookLingersAfterReleaseWithoutFlickerBetweenClicks)
{
    ManualMainTimers timers;
    FeedbackButton button(QStringLiteral("添加"));
    button.setTimers(timers);

    // A very short click still shows the pressed look for 0.14 s after the release.
    QTest::mouseClick(&button, Qt::LeftButton);
    EXPECT_TRUE(button.showsPressedLook());
    // The limit is exact: 139 ms after the release the look is still there, and the next
    // millisecond ends it.
    timers.advance(139ms);
    EXPECT_TRUE(button.showsPressedLook());
    timers.advance(1ms);
    EXPECT_FALSE(button.showsPressedLook());

    // A second press inside the linger keeps the look until 0.14 s after its own release.
    QTest::mouseClick(&button, Qt::LeftButton);
    timers.advance(100ms);
    QTest::mousePress(&button, Qt::LeftButton);
    // 160 ms have now passed since the first release, so a timer left over from it would have
    // fired at 140 ms. The button is held down, and that must keep the look.
    timers.advance(60ms);
    EXPECT_TRUE(button.showsPressedLook());
    QTest::mouseRelease(&button, Qt::LeftButton);
    timers.advance(100ms);
    EXPECT_TRUE(button.showsPressedLook());
    // 100 + 40 = 140 ms, counted from the second release.
    timers.advance(40ms);
    EXPECT_FALSE(button.showsPressedLook());
}

TEST(ButtonFeedback, ReduceMotionKeepsTheFullSize)
{
    auto motion = std::make_shared<SimulatedMotionPreference>();
    FeedbackButton::setMotionPreference(motion);
    FeedbackButton button(QStringLiteral("添加"));
    EXPECT_DOUBLE_EQ(button.pressedScale(), 0.97);
    // The change reaches a button that already exists, so the scale must follow the preference
    // rather than a value kept from construction.
    motion->setReduceMotion(true);
    EXPECT_DOUBLE_EQ(button.pressedScale(), 1.0);
    FeedbackButton::setMotionPreference(nullptr);
}

TEST(ButtonFeedback, LookChangesEaseOutUnlessMotionIsReduced)
{
    using Look = FeedbackButton::Look;
    const Look idle;
    const Look hovered {0.06, 0, 1};
    auto motion = std::make_shared<SimulatedMotionPreference>();
    FeedbackButton::setMotionPreference(motion);
    for (const bool reduce : {false, true}) {
        SCOPED_TRACE(reduce ? "reduced motion" : "full motion");
        motion->setReduceMotion(reduce);
        ManualMainTimers timers;
        FeedbackButton button(QStringLiteral("添加"));
        button.setTimers(timers);
        // The third number is the scale, with the same two values that pressedScale gives: 0.97
        // with full motion, 1.0 with reduced motion.
        const Look pressed {0.14, 0.18, reduce ? 1.0 : 0.97};

        hover(button);
        EXPECT_EQ(button.isEasing(), !reduce);
        // No event loop has run since the enter event, so an eased change still shows its starting
        // look, while a reduced one has already jumped to its end.
        EXPECT_EQ(button.shownLook(), reduce ? hovered : idle);
        // qWaitFor processes events, which lets the easing run, for at most 1000 ms. The next step
        // needs a settled look to start from, so a timeout ends the test.
        ASSERT_TRUE(QTest::qWaitFor([&] { return !button.isEasing(); }, 1000));
        EXPECT_EQ(button.shownLook(), hovered);

        QTest::mousePress(&button, Qt::LeftButton);
        EXPECT_EQ(button.isEasing(), !reduce);
        if (!reduce) {
            // Eases from the hovered look.
            EXPECT_EQ(button.shownLook(), hovered);
            ASSERT_TRUE(QTest::qWaitFor([&] { return !button.isEasing(); }, 1000));
        }
        EXPECT_EQ(button.shownLook(), pressed);

        // The release lingers; its end eases back to the hovered look.
        QTest::mouseRelease(&button, Qt::LeftButton);
        // The release alone starts no easing. The way back begins only when the linger ends, one
        // step further down.
        EXPECT_FALSE(button.isEasing());
        timers.advance(std::chrono::milliseconds(FeedbackButton::lingerMs));
        EXPECT_EQ(button.isEasing(), !reduce);
        ASSERT_TRUE(QTest::qWaitFor([&] { return !button.isEasing(); }, 1000));
        EXPECT_EQ(button.shownLook(), hovered);

        // Disabling drops the overlay at once, with or without motion.
        button.setEnabled(false);
        EXPECT_FALSE(button.isEasing());
        EXPECT_EQ(button.shownLook(), idle);
    }
    FeedbackButton::setMotionPreference(nullptr);
}
