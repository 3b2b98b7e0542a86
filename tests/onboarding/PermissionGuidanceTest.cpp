/*
 * Checks where the guidance panel is placed and how its controller behaves from show to close. The
 * placement tests call GuidancePlacement directly on rectangles; the others go through
 * GuidanceFixture, where a test sets inputs such as granted, opens or the locator's answer, starts
 * the guidance with guide() or show(), and moves time by hand with timers.advance(). Grant tests
 * and locator runs answer later, so a test waits with waitUntil() before it reads their result,
 * and the gates hold an answer back to make runs overlap. An input has to be set before the call
 * or tick that reads it.
 */
#include "configuration/L10n.h"
#include "onboarding/GuidanceFixture.h"
#include "onboarding/GuidancePlacement.h"
#include "onboarding/permissions/PermissionGuidanceView.h"

using namespace std::chrono_literals;

TEST(PermissionGuidancePlacement, ThePanelGoesBelowThenRightThenLeftAndStaysVisible)
{
    // The visible area ends at y = 900 (25 + 875). In the "right" row the window ends at 880, so a
    // panel below would need 880 + 8 + 64 = 952 and does not fit; beside the window it spans x 808
    // to 1341.33, within 1440, with its bottom on the window's bottom. In the "left" row the right
    // side would end at 1408 + 533.33 = 1941.33, so the panel goes to 700 - 533.33 - 8 = 158.67.
    const QRectF visible(0, 25, 1440, 875);
    const QSizeF panel(533.33, 64);
    const struct {
        const char* name;
        QRectF window;
        QPointF origin;
    } cases[] = {
        // The worked example: below, right edges aligned, 8 apart.
        {"below", QRectF(200, 100, 800, 600), QPointF(466.67, 708)},
        {"right", QRectF(200, 100, 600, 780), QPointF(808, 880 - 64)},
        {"left", QRectF(700, 100, 700, 780), QPointF(700 - 533.33 - 8, 880 - 64)},
        // Neither side has room: clamped inside the visible area.
        {"clamp", QRectF(0, 25, 1440, 875), QPointF(0, 900 - 64)},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const QPointF origin = GuidancePlacement::besideWindow(c.window, panel, visible);
        // The panel's width is fractional, so the origin stays unrounded and is compared within a
        // tolerance.
        EXPECT_NEAR(origin.x(), c.origin.x(), 0.01);
        EXPECT_NEAR(origin.y(), c.origin.y(), 0.01);
    }
}

TEST(PermissionGuidancePlacement, TheDragEntryIsTwoThirdsOfTheWindowWithinItsBounds)
{
    // Two thirds of 600 is 400, which is raised to the lower bound of 460. 1200 gives 800 and 800
    // gives 533.333, both used as they are. On a visible area only 700 wide the 800 is cut to 700,
    // so the entry never gets wider than the screen can show.
    const struct {
        double windowWidth;
        double visibleWidth;
        double width;
    } cases[] = {{600, 1440, 460}, {1200, 1440, 800}, {800, 1440, 533.333}, {1200, 700, 700}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.windowWidth);
        EXPECT_NEAR(GuidancePlacement::dragContentWidth(QRectF(0, 0, c.windowWidth, 500), QRectF(0, 0, c.visibleWidth, 900)),
                    c.width, 0.001);
    }
    // Two screens side by side meet at x = 1000. The second one's visible area starts 30 lower
    // than its frame, which keeps the two rectangles of a GuidanceScreen distinguishable.
    const QList<GuidanceScreen> screens {{QRectF(0, 0, 1000, 800), QRectF(0, 0, 1000, 800)},
                                         {QRectF(1000, 0, 1000, 800), QRectF(1000, 30, 1000, 770)}};
    // The window spans 900 to 1200: 100 of it lies on the first screen and 200 on the second, so
    // the larger share wins.
    EXPECT_EQ(GuidancePlacement::screenShowing(QRectF(900, 0, 300, 300), screens)->frame, screens[1].frame);
    // Spanning 900 to 1100 puts 100 on each screen; the tie goes to the earlier one in the list.
    EXPECT_EQ(GuidancePlacement::screenShowing(QRectF(900, 0, 200, 300), screens)->frame, screens[0].frame);
    // A window that touches no screen still gets the first one, so the result can be dereferenced
    // here.
    EXPECT_EQ(GuidancePlacement::screenShowing(QRectF(5000, 0, 10, 10), screens)->frame, screens[0].frame);
}

TEST_F(GuidanceFixture, TheGrantIsToldOnceShowsTheGrantedLayoutAndClosesOneSecondLater)
{
    setAnswer(windowOnly());
    guide(SystemPermission::accessibility);
    ASSERT_TRUE(panel()->isVisible());
    EXPECT_EQ(panel()->windowTitle(), L10n::format(QStringLiteral("开启{0}"), L10n::text(QStringLiteral("辅助功能"))));

    granted = true;
    // The grant is noticed by polling: a tick after one second starts the grant test, and its
    // answer arrives later, hence the wait.
    timers.advance(1000ms);
    ASSERT_TRUE(waitUntil([&] { return controller->isAuthorized(); }));
    EXPECT_EQ(authorizationChanges, 1);
    // Monitoring ends with the grant, so no further grant tests are due while the granted layout
    // is still showing.
    EXPECT_FALSE(controller->isMonitoring());
    EXPECT_EQ(PermissionGuidanceView::chooseLayout(*controller), PermissionGuidanceView::Layout::granted);
    EXPECT_EQ(panel()->size(), QSize(400, 64));
    EXPECT_EQ(log.linesStartingWith(QStringLiteral("permissionGuidance authorized")),
              QStringList {QStringLiteral("permissionGuidance authorized kind=accessibility")});

    // The close is due exactly 1000 ms after the grant was noticed. The panel has to survive 999
    // ms with pending events handled, and the last millisecond has to close it.
    timers.advance(999ms);
    QCoreApplication::processEvents();
    EXPECT_TRUE(panel()->isVisible());
    timers.advance(1ms);
    EXPECT_FALSE(panel()->isVisible());
    EXPECT_FALSE(controller->permission());
    // Closing must not report the authorization a second time.
    EXPECT_EQ(authorizationChanges, 1);
}

TEST_F(GuidanceFixture, ShowingForAGrantedPermissionShowsNothing)
{
    granted = true;
    // show() is called directly because no panel is expected here. The grant test runs first, and
    // when it says yes the guidance ends before anything is displayed or logged.
    controller->show(SystemPermission::microphone, true);
    ASSERT_TRUE(waitUntil([&] { return grantReads.load() == 1; }));
    // The count shows that the test ran, not that its answer was handled; the events are processed
    // so that a panel opened by mistake would be visible to the checks below.
    QCoreApplication::processEvents();
    EXPECT_TRUE(!panel() || !panel()->isVisible());
    EXPECT_FALSE(controller->permission());
    EXPECT_TRUE(log.lines().isEmpty());
}

TEST_F(GuidanceFixture, ASecondShowCancelsThePendingCloseAndKeepsThePlace)
{
    setAnswer(windowOnly());
    guide(SystemPermission::accessibility);
    granted = true;
    timers.advance(1000ms);
    ASSERT_TRUE(waitUntil([&] { return controller->isAuthorized(); }));
    const QPoint place = panel()->pos();

    // The grant is withdrawn before the second show, otherwise the new permission would count as
    // granted as well and there would be nothing to guide.
    granted = false;
    frontmost = false; // the place is kept, not followed
    guide(SystemPermission::microphone);
    EXPECT_EQ(panel()->pos(), place);
    EXPECT_FALSE(controller->isAuthorized());
    // 1500 ms passes the moment at which the first grant's close was due. Had the second show left
    // that close pending, the panel would vanish here and the microphone guidance with it.
    timers.advance(1500ms);
    QCoreApplication::processEvents();
    EXPECT_TRUE(panel()->isVisible());
    EXPECT_EQ(controller->permission(), SystemPermission::microphone);
    EXPECT_EQ(panel()->windowTitle(), L10n::format(QStringLiteral("开启{0}"), L10n::text(QStringLiteral("麦克风"))));
}

TEST_F(GuidanceFixture, ATickWhileTheGrantTestRunsStartsNoSecondOne)
{
    setAnswer(windowOnly());
    guide(SystemPermission::accessibility);
    // The tests already made by guide() are counted first, so the checks below are relative to
    // this number.
    const int before = grantReads;
    blockGrant = true;
    timers.advance(1000ms);
    // The read is counted before the test blocks, so this wait returns while the answer is still
    // held back.
    ASSERT_TRUE(waitUntil([&] { return grantReads.load() == before + 1; }));
    timers.advance(3000ms); // three ticks while the bus answers slowly
    QCoreApplication::processEvents();
    EXPECT_EQ(grantReads.load(), before + 1);
    // Blocking is switched off before the gate is released, so that only the test already waiting
    // needs the release and later ones run through.
    blockGrant = false;
    grantGate.release();
    // Once the slow answer is in, the next tick tests again (and the ones after it: a busy
    // machine may run another test before this one looks).
    ASSERT_TRUE(waitUntil([&] {
        timers.advance(1000ms);
        return grantReads.load() >= before + 2;
    }));
}

TEST_F(GuidanceFixture, AStaleLocatorAnswerIsDroppedAndALateOneIsGivenUp)
{
    // This answer names a switch, so if it were applied after the close, switchLocated() would
    // turn true and a hint could appear. That makes the drop observable.
    setAnswer(PermissionSettingsLocation {.window = settingsWindow, .toggle = QRectF(800, 300, 30, 16), .matchingRows = 1,
                                          .appRow = QRectF(500, 300, 80, 16)});
    blockLocator = true;
    controller->show(SystemPermission::screenCapture, true);
    ASSERT_TRUE(waitUntil([&] { return locatorRuns.load() == 1; }));
    EXPECT_TRUE(controller->isLocating());
    // A tick while it runs starts no second run.
    timers.advance(1000ms);
    EXPECT_EQ(locatorRuns.load(), 1);

    controller->close(); // the guidance ends while the run is out
    locatorGate.release();
    // The closed guidance still counts as locating until its run returns; only then can the checks
    // tell a dropped answer from one that has not come yet.
    ASSERT_TRUE(waitUntil([&] { return !controller->isLocating(); }));
    EXPECT_FALSE(controller->switchLocated());
    EXPECT_FALSE(controller->hintPanel() && controller->hintPanel()->isVisible());

    // A run that misses 2 s is given up, so a later tick starts another; the late
    // answer (a switch) is then dropped and the new one (window only) applies.
    setAnswerFor(2, PermissionSettingsLocation {.window = settingsWindow, .toggle = QRectF(800, 300, 30, 16),
                                                .matchingRows = 1, .appRow = QRectF(500, 300, 80, 16)});
    setAnswer(windowOnly());
    // The locator is still blocked, so the second run hangs as the first did. Its answer is the
    // one set for run 2, while other runs get the window only.
    controller->show(SystemPermission::screenCapture, true);
    ASSERT_TRUE(waitUntil([&] { return controller->isMonitoring() && locatorRuns.load() == 2; }));
    timers.advance(3000ms);
    EXPECT_EQ(log.linesStartingWith(QStringLiteral("permissionGuidance locateAbandoned")).size(), 1);
    blockLocator = false;
    locatorGate.release();
    // Once a third run has finished, the switch from run 2 must not have overwritten its answer.
    // With the window alone located, the screen capture guidance offers the drag entry.
    ASSERT_TRUE(waitUntil([&] { return locatorRuns.load() == 3 && !controller->isLocating(); }));
    EXPECT_FALSE(controller->switchLocated());
    EXPECT_TRUE(controller->showsDragEntry());
}

TEST_F(GuidanceFixture, AFailedOpenShowsTheManualPathUntilAReopenWorks)
{
    setAnswer(windowOnly());
    // The second argument says that the settings did not open. The failure becomes the feedback
    // line and forces the full layout, whatever the locator found.
    guide(SystemPermission::microphone, false);
    ASSERT_TRUE(controller->settingsError());
    EXPECT_EQ(controller->feedback(), controller->settingsError());
    EXPECT_EQ(PermissionGuidanceView::chooseLayout(*controller), PermissionGuidanceView::Layout::full);
    EXPECT_EQ(*controller->settingsError(),
              L10n::format(QStringLiteral("无法打开系统设置。请手动进入系统设置 → {0}。"), L10n::text(QStringLiteral("声音"))));

    opens = false;
    controller->reopenSettings();
    EXPECT_TRUE(controller->settingsError());
    opens = true;
    controller->reopenSettings();
    EXPECT_FALSE(controller->settingsError());
    // The list holds the two reopen attempts, the failed one included. The failure passed to
    // guide() did not go through the opener and so leaves no entry.
    EXPECT_EQ(opened, (QList<SystemPermission> {SystemPermission::microphone, SystemPermission::microphone}));
}

TEST_F(GuidanceFixture, LayoutSizesAndTextsFollowTheLocatedState)
{
    // The rows differ in few inputs at a time. A switch reported as off and one whose state is
    // unknown both ask for a click, while one that is on without a grant asks for a restart. Two
    // matching rows leave the switch undecided. The instruction's width picks the one-line or the
    // stacked form: 100 fits beside the rest, 250 and 300 do not. Without a settings window the
    // drag entry has no width to follow and is 560 wide.
    const QRectF toggle(800, 300, 30, 16);
    const QRectF row(500, 300, 80, 16);
    const struct {
        const char* name;
        SystemPermission permission;
        bool listing;
        std::optional<PermissionSettingsLocation> answer;
        double instructionWidth;
        PermissionGuidanceView::Layout layout;
        QString instruction;
        QSize size;
    } cases[] = {
        {"drag entry", SystemPermission::screenCapture, true, windowOnly(), 100, PermissionGuidanceView::Layout::dragEntry,
         QStringLiteral("向上拖入，再打开开关"), QSize(533, 64)},
        {"drag entry, stacked", SystemPermission::screenCapture, true, windowOnly(), 300,
         PermissionGuidanceView::Layout::dragEntry, QStringLiteral("向上拖入，再打开开关"), QSize(533, 104)},
        {"switch off", SystemPermission::screenCapture, true,
         PermissionSettingsLocation {.window = settingsWindow, .toggle = toggle, .toggleEnabled = false, .matchingRows = 1,
                                     .appRow = row},
         100, PermissionGuidanceView::Layout::compactInline, QStringLiteral("点击开启授权"), QSize(400, 64)},
        {"switch off, stacked", SystemPermission::accessibility, true,
         PermissionSettingsLocation {.window = settingsWindow, .toggle = toggle, .matchingRows = 1, .appRow = row}, 250,
         PermissionGuidanceView::Layout::compactStacked, QStringLiteral("点击开启授权"), QSize(400, 110)},
        {"switch on", SystemPermission::screenCapture, true,
         PermissionSettingsLocation {.window = settingsWindow, .toggle = toggle, .toggleEnabled = true, .matchingRows = 1,
                                     .appRow = row},
         100, PermissionGuidanceView::Layout::full, QStringLiteral("开关已开启，请按系统提示退出并重新打开应用。"),
         QSize(400, 110)},
        {"microphone, nothing located", SystemPermission::microphone, true, windowOnly(), 100,
         PermissionGuidanceView::Layout::compactInline, QStringLiteral("打开 Orvane 右侧的开关。"), QSize(400, 64)},
        {"microphone, two rows", SystemPermission::microphone, true,
         PermissionSettingsLocation {.window = settingsWindow, .matchingRows = 2}, 100, PermissionGuidanceView::Layout::full,
         QStringLiteral("发现多个同名应用，暂无法确定对应开关。"), QSize(400, 110)},
        {"no list: microphone", SystemPermission::microphone, false, windowOnly(), 100,
         PermissionGuidanceView::Layout::compactInline, QStringLiteral("在声音设置中选择一个可用的输入设备。"), QSize(400, 64)},
        {"no list: accessibility", SystemPermission::accessibility, false, windowOnly(), 100,
         PermissionGuidanceView::Layout::full, QStringLiteral("开启辅助技术（无障碍总线），并确认 X 服务器支持 XTEST。"),
         QSize(400, 110)},
        {"no settings window", SystemPermission::screenCapture, true, std::nullopt, 100,
         PermissionGuidanceView::Layout::dragEntry, QStringLiteral("向上拖入，再打开开关"), QSize(560, 64)},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Whether the desktop has a list of applications is fixed when the controller is made, so
        // each row gets its own, which also keeps state from the row before out of it.
        makeController(c.listing);
        // The width is set before guide(), because the layout and the panel's size follow from it.
        instructionWidth = c.instructionWidth;
        setAnswer(c.answer);
        guide(c.permission);
        EXPECT_EQ(PermissionGuidanceView::chooseLayout(*controller), c.layout);
        EXPECT_EQ(controller->instruction(), c.instruction);
        EXPECT_EQ(panel()->size(), c.size);
    }
}

TEST_F(GuidanceFixture, DragOutcomesBecomeTheFeedbackLine)
{
    setAnswer(windowOnly());
    guide(SystemPermission::screenCapture);
    EXPECT_EQ(panel()->height(), 64);
    controller->dragEnded(false);
    EXPECT_EQ(controller->feedback(), QStringLiteral("未放入列表，请再拖一次。"));
    // The feedback line adds 48 below the entry, so the panel grows from 64 to 112.
    EXPECT_EQ(panel()->height(), 64 + 48);
    controller->dragEnded(true);
    EXPECT_EQ(controller->feedback(), QStringLiteral("已拖放，请开启列表右侧的开关。"));
}

TEST_F(GuidanceFixture, ThePanelFollowsTheWindowAndTheHintPointsAtTheSwitchOrTheRow)
{
    // In the last row a switch was found, yet two rows match, so it may belong to another
    // application and no hint is shown. The controller is kept across the rows, so that row also
    // proves that an earlier hint goes away.
    const QRectF toggle(800, 300, 30, 16);
    const QRectF row(500, 300, 80, 16);
    const struct {
        const char* name;
        PermissionSettingsLocation answer;
        QString hint;
        std::optional<QRectF> target;
    } cases[] = {
        {"switch", {.window = settingsWindow, .toggle = toggle, .appRow = row}, QStringLiteral("开关在此"), toggle},
        {"row", {.window = settingsWindow, .matchingRows = 1, .appRow = row}, QStringLiteral("应用在此"), row},
        {"two rows", {.window = settingsWindow, .toggle = toggle, .matchingRows = 2}, QString(), std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        setAnswer(c.answer);
        guide(SystemPermission::accessibility);
        EXPECT_EQ(controller->hintLabel(), c.hint);
        EXPECT_EQ(controller->hintTarget(), c.target);
        const bool hintShown = controller->hintPanel() && controller->hintPanel()->isVisible();
        EXPECT_EQ(hintShown, c.target.has_value());
        if (c.target) {
            const QWidget* hint = controller->hintPanel();
            // The hint ends 6 left of its target: at 794 for the switch, which starts at 800, and
            // at 494 for the row, which starts at 500.
            EXPECT_EQ(hint->x() + hint->width() + 6, int(c.target->left()));
        }
        // Below the window, right edges of the window and the panel's frame aligned.
        EXPECT_EQ(panel()->frameGeometry().x() + panel()->frameGeometry().width(), 1000);
        EXPECT_EQ(panel()->frameGeometry().y(), 708);
    }
    // Another application in front hides the hint at the next tick, once the look answers.
    frontmost = false;
    timers.advance(1000ms);
    EXPECT_TRUE(waitUntil([&] { return !controller->isLocating(); }));
    EXPECT_FALSE(controller->hintPanel()->isVisible());
    // That look may wait on the applications: it is never made on the main thread.
    EXPECT_GT(frontLooksElsewhere.load(), 0);
    // The count above proves that looks were made at all; without it, zero on the main thread
    // would also hold if nobody had looked.
    EXPECT_EQ(frontLooksOnMainThread.load(), 0);
}

TEST_F(GuidanceFixture, TheLocationSummaryIsLoggedOncePerChange)
{
    setAnswer(PermissionSettingsLocation {.window = settingsWindow, .matchingRows = 1, .appRow = QRectF(500, 300, 80, 16)});
    guide(SystemPermission::screenCapture);
    for (int tick = 0; tick < 3; ++tick) {
        timers.advance(1000ms);
        // Each run has to finish before the next tick, since a tick during a run starts no other
        // and the same answer would then be seen fewer times.
        ASSERT_TRUE(waitUntil([&] { return !controller->isLocating(); }));
    }
    setAnswer(PermissionSettingsLocation {.window = settingsWindow, .toggle = QRectF(800, 300, 30, 16), .matchingRows = 1,
                                          .appRow = QRectF(500, 300, 80, 16)});
    timers.advance(1000ms);
    ASSERT_TRUE(waitUntil([&] { return controller->switchLocated(); }));
    // The first answer and its repeats give one line; finding the switch changes the summary and
    // gives the second.
    EXPECT_EQ(log.linesStartingWith(QStringLiteral("permissionGuidance location")),
              (QStringList {QStringLiteral("permissionGuidance location kind=screenCapture rows=1 switch=false row=true"),
                            QStringLiteral("permissionGuidance location kind=screenCapture rows=1 switch=true row=true")}));
    EXPECT_EQ(log.linesStartingWith(QStringLiteral("permissionGuidance show")),
              QStringList {QStringLiteral("permissionGuidance show kind=screenCapture "
                                          "path=/usr/share/applications/orvane.desktop draggable=true")});
}
