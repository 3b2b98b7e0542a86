/*
 * Clicks a PermissionRefreshButton against a store whose permission answers the test sets by hand,
 * then checks the count line, the caption and how long the confirmation stays. Two things run
 * apart here. The reading lands on its own, so a test that needs its result waits until
 * readingPermissions() is false. The confirmation ends only when the test advances the manual
 * timers, which the button must be given before the first click.
 */
#include "StoreFixture.h"

#include "configuration/FeedbackButton.h"
#include "configuration/L10n.h"
#include "store/PermissionRefreshButton.h"
#include "support/ManualMainTimers.h"
#include "support/WaitUntil.h"

#include <QLabel>
#include <QTest>

namespace {

using namespace std::chrono_literals;

class PermissionRefresh : public StoreTest {
protected:
    void grant(bool microphone, bool screen, bool accessibility)
    {
        // A false microphone becomes an explicit denied, while the other two are plain booleans,
        // so grant() always sets all three answers.
        this->microphone().setStatus(microphone ? MicrophoneAuthorization::authorized : MicrophoneAuthorization::denied);
        probe().setScreenCaptureAuthorized(screen);
        probe().setAccessibilityTrusted(accessibility);
    }
    void click(PermissionRefreshButton& button) { QTest::mouseClick(button.button(), Qt::LeftButton); }

    // Time moves only through advance(), so a confirmation cannot expire while a test waits for a
    // reading.
    ManualMainTimers timers;
};

} // namespace

TEST_F(PermissionRefresh, CountsGrantedPermissionsAfterReadingThemAgain)
{
    struct Case {
        bool microphone, screen, accessibility;
        QString count;
        // True as soon as one permission is missing: 2/3 is orange, 3/3 is not.
        bool orange;
    };
    const Case cases[] = {
        {true, true, true, L10n::format(QStringLiteral("已开启 {0}/{1} 项权限"), QStringLiteral("3"), QStringLiteral("3")), false},
        {true, false, true, L10n::format(QStringLiteral("已开启 {0}/{1} 项权限"), QStringLiteral("2"), QStringLiteral("3")), true},
        {false, true, false, L10n::format(QStringLiteral("已开启 {0}/{1} 项权限"), QStringLiteral("1"), QStringLiteral("3")), true},
        {false, false, false, L10n::format(QStringLiteral("已开启 {0}/{1} 项权限"), QStringLiteral("0"), QStringLiteral("3")), true},
    };
    AssistantStore& store = makeStore();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.count.toStdString());
        PermissionRefreshButton button(store);
        button.setTimers(timers);
        EXPECT_TRUE(button.countLine()->isHidden());
        EXPECT_EQ(button.button()->text(), L10n::text(QStringLiteral("刷新权限状态")));
        // Granted after the store last looked: only the click's fresh read shows it.
        grant(c.microphone, c.screen, c.accessibility);
        click(button);
        ASSERT_TRUE(waitUntil([&] { return !store.readingPermissions(); }));
        EXPECT_TRUE(button.completed());
        EXPECT_EQ(button.button()->text(), L10n::text(QStringLiteral("权限状态已刷新")));
        EXPECT_FALSE(button.countLine()->isHidden());
        EXPECT_EQ(button.countLine()->text(), c.count);
        // Comparing the match with c.orange checks both ways: a full count must not be orange
        // either.
        EXPECT_EQ(button.countLine()->palette().color(QPalette::WindowText) == QColor(255, 149, 0), c.orange);
    }
}

TEST_F(PermissionRefresh, ActionRunsAfterTheRefreshAndBeforeTheConfirmation)
{
    AssistantStore& store = makeStore();
    grant(true, false, false);
    int runs = 0;
    // The action is built before the button exists, so it reaches the button through this pointer,
    // set before the first click.
    PermissionRefreshButton* seen = nullptr;
    PermissionRefreshButton button(store, [&] {
        ++runs;
        // Only the first run can show the order: at the second click the first confirmation may
        // still be up, since no time has passed.
        if (runs == 1) {
            EXPECT_FALSE(seen->completed());
        }
    });
    seen = &button;
    button.setTimers(timers);
    click(button);
    click(button);
    EXPECT_EQ(runs, 2);
    // The reading itself lands later, off the main thread.
    EXPECT_TRUE(waitUntil([&] { return store.microphoneAuthorized() && !store.readingPermissions(); }));
}

TEST_F(PermissionRefresh, ConfirmationLastsThreeSecondsFromTheLastClick)
{
    AssistantStore& store = makeStore();
    PermissionRefreshButton button(store);
    button.setTimers(timers);
    click(button);
    timers.advance(2000ms);
    click(button);
    // This is 4999 ms after the first click but 2999 ms after the second, so a countdown that the
    // second click did not restart would have ended already.
    timers.advance(2999ms);
    EXPECT_TRUE(button.completed());
    EXPECT_FALSE(button.countLine()->isHidden());
    timers.advance(1ms);
    EXPECT_FALSE(button.completed());
    EXPECT_TRUE(button.countLine()->isHidden());
    EXPECT_EQ(button.button()->text(), L10n::text(QStringLiteral("刷新权限状态")));
}
