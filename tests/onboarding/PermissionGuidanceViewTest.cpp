/*
 * Checks the guidance as widgets: the size of its layouts, the reopen button, dragging the
 * launcher tile, the demonstration's animation and the language switch. Most tests start guidance
 * through GuidanceFixture, reach the content with viewOf(), and follow an input from the widget to
 * the controller and back to the label that shows the result. The view's content can be rebuilt on
 * a change, so widgets are fetched again after processing events instead of being kept.
 */
#include "configuration/InterfaceLanguagePreferences.h"
#include "configuration/L10n.h"
#include "onboarding/GuidanceFixture.h"
#include "onboarding/permissions/PermissionAppDragTile.h"
#include "onboarding/permissions/PermissionDragDemonstration.h"
#include "onboarding/permissions/PermissionGuidancePanel.h"
#include "onboarding/permissions/PermissionGuidanceView.h"

#include <QDrag>
#include <QMimeData>
#include <QMouseEvent>
#include <QPointer>
#include <QPushButton>
#include <QTest>

using namespace std::chrono_literals;

namespace {

PermissionGuidanceView* viewOf(QWidget* panel)
{
    // The cast is unchecked: the argument has to be the controller's guidance panel and must not
    // be null.
    return static_cast<PermissionGuidancePanel*>(panel)->view();
}

void sendMouse(QWidget* widget, QEvent::Type type, QPointF at, Qt::MouseButtons buttons)
{
    // The left button is the one that caused the event, while buttons is what is held afterwards,
    // so a release passes Qt::NoButton.
    QMouseEvent event(type, at, widget->mapToGlobal(at), Qt::LeftButton, buttons, Qt::NoModifier);
    // sendEvent() delivers at once, so a drag started by a move has run to its end when this
    // function returns.
    QCoreApplication::sendEvent(widget, &event);
}

} // namespace

TEST_F(GuidanceFixture, EveryLayoutFillsThePanelItIsShownIn)
{
    const QRectF toggle(800, 300, 30, 16);
    const struct {
        const char* name;
        SystemPermission permission;
        std::optional<PermissionSettingsLocation> answer;
        bool grant;
        PermissionGuidanceView::Layout layout;
    } cases[] = {
        {"drag entry", SystemPermission::screenCapture, windowOnly(), false, PermissionGuidanceView::Layout::dragEntry},
        {"compact", SystemPermission::accessibility,
         PermissionSettingsLocation {.window = settingsWindow, .toggle = toggle, .matchingRows = 1}, false,
         PermissionGuidanceView::Layout::compactInline},
        {"full", SystemPermission::accessibility,
         PermissionSettingsLocation {.window = settingsWindow, .toggle = toggle, .toggleEnabled = true, .matchingRows = 1},
         false, PermissionGuidanceView::Layout::full},
        {"granted", SystemPermission::accessibility, windowOnly(), true, PermissionGuidanceView::Layout::granted},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        setAnswer(c.answer);
        guide(c.permission);
        if (c.grant) {
            granted = true;
            timers.advance(1000ms);
            ASSERT_TRUE(waitUntil([&] { return controller->isAuthorized(); }));
            // The controller has already taken the grant, so resetting the flag leaves the granted
            // layout in place for the checks.
            granted = false;
        }
        QCoreApplication::processEvents();
        EXPECT_EQ(viewOf(panel())->layout(), c.layout);
        // The controller computes fractional sizes, such as two thirds of a window's width, and
        // widgets have whole pixels, so 533.33 is expected as 533.
        const QSize expected(int(std::lround(controller->contentWidth())), int(std::lround(controller->contentHeight())));
        // grab() returns a pixmap measured in device pixels, so this equality relies on a device
        // pixel ratio of 1.
        EXPECT_EQ(panel()->grab().size(), expected);
        EXPECT_EQ(viewOf(panel())->size(), expected);
    }
}

TEST_F(GuidanceFixture, TheReopenButtonReachesTheOpener)
{
    setAnswer(windowOnly());
    // The reopen button is looked for after a failed open, where the full layout is shown.
    guide(SystemPermission::microphone, false);
    QPushButton* button = viewOf(panel())->reopenButton();
    ASSERT_TRUE(button);
    EXPECT_EQ(button->text(), L10n::text(QStringLiteral("重新打开系统设置")));
    QTest::mouseClick(button, Qt::LeftButton);
    // Only the click is recorded by the opener; the failed open was merely reported to guide().
    // The successful reopen then clears the error.
    EXPECT_EQ(opened, QList<SystemPermission> {SystemPermission::microphone});
    QCoreApplication::processEvents();
    EXPECT_FALSE(controller->settingsError());
}

TEST_F(GuidanceFixture, TheTileDragsTheLauncherAsACopyAndAnEmptyDropAsksAgain)
{
    setAnswer(windowOnly());
    guide(SystemPermission::screenCapture);
    PermissionAppDragTile* tile = viewOf(panel())->dragTile();
    ASSERT_TRUE(tile);
    EXPECT_TRUE(tile->canDrag());
    int drags = 0;
    Qt::DropActions offered;
    QList<QUrl> urls;
    // The runner stands in for the drag's own loop, which would wait for a real drop. It copies
    // the actions and the URLs while the drag is alive and returns Qt::IgnoreAction, as a drop
    // that nobody accepted would.
    tile->setDragRunner([&](QDrag& drag, Qt::DropActions actions) {
        ++drags;
        offered = actions;
        urls = drag.mimeData()->urls();
        return Qt::IgnoreAction;
    });
    tile->setLog(&log);

    sendMouse(tile, QEvent::MouseButtonPress, QPointF(20, 20), Qt::LeftButton);
    EXPECT_TRUE(tile->isPressed());
    // The distance counts along the diagonal: 2.5 each way is the square root of 12.5, about 3.54,
    // and stays below the 4 px that start a drag.
    sendMouse(tile, QEvent::MouseMove, QPointF(22.5, 22.5), Qt::LeftButton); // 3.5 px
    EXPECT_EQ(drags, 0);
    sendMouse(tile, QEvent::MouseButtonRelease, QPointF(22.5, 22.5), Qt::NoButton);
    EXPECT_FALSE(tile->isPressed());
    // The release forgot the press position, so even a move 10 px away on both axes starts
    // nothing.
    sendMouse(tile, QEvent::MouseMove, QPointF(30, 30), Qt::LeftButton); // no press: nothing
    EXPECT_EQ(drags, 0);

    sendMouse(tile, QEvent::MouseButtonPress, QPointF(20, 20), Qt::LeftButton);
    // Exactly 4 px from the press is already enough.
    sendMouse(tile, QEvent::MouseMove, QPointF(24, 20), Qt::LeftButton); // 4 px
    EXPECT_EQ(drags, 1);
    EXPECT_EQ(offered, Qt::DropActions(Qt::CopyAction));
    EXPECT_EQ(urls, QList<QUrl> {QUrl::fromLocalFile(QStringLiteral("/usr/share/applications/orvane.desktop"))});
    // The ignored drop, logged as operation 0, reaches the controller as a failed drag and turns
    // into the request to try again.
    EXPECT_EQ(controller->feedback(), QStringLiteral("未放入列表，请再拖一次。"));
    EXPECT_EQ(log.linesStartingWith(QStringLiteral("permissionGuidance drag")),
              (QStringList {QStringLiteral("permissionGuidance dragStarted path=/usr/share/applications/orvane.desktop"),
                            QStringLiteral("permissionGuidance dragEnded operation=0")}));
    QCoreApplication::processEvents();
    ASSERT_TRUE(viewOf(panel())->feedbackLabel());
    EXPECT_EQ(viewOf(panel())->feedbackLabel()->text(), L10n::message(QStringLiteral("未放入列表，请再拖一次。")));
}

TEST_F(GuidanceFixture, ARebuildDuringTheDragLeavesTheDragToTheRebuild)
{
    setAnswer(windowOnly());
    guide(SystemPermission::screenCapture);
    // QPointer becomes null when its object is destroyed, which lets the test see the tile and the
    // drag disappear.
    QPointer<PermissionAppDragTile> tile = viewOf(panel())->dragTile();
    ASSERT_TRUE(tile);
    QPointer<QDrag> running;
    tile->setDragRunner([&](QDrag& drag, Qt::DropActions) {
        running = &drag;
        // The panel's refresh rebuilds its content while the drag's own loop runs.
        emit controller->changed();
        // Deferred deletions are delivered by name because processEvents() leaves them pending.
        // The tile is thus destroyed while its own mouse handler is still running, so what follows
        // the runner must not use the tile's members.
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        return Qt::CopyAction;
    });
    tile->setLog(&log);
    sendMouse(tile, QEvent::MouseButtonPress, QPointF(20, 20), Qt::LeftButton);
    sendMouse(tile, QEvent::MouseMove, QPointF(30, 20), Qt::LeftButton);
    EXPECT_FALSE(tile);
    EXPECT_FALSE(running);
    // The end is still logged, with 1 for Qt::CopyAction, although the tile that began the drag is
    // gone.
    EXPECT_EQ(log.linesStartingWith(QStringLiteral("permissionGuidance dragEnded")),
              QStringList {QStringLiteral("permissionGuidance dragEnded operation=1")});
    QCoreApplication::processEvents();
    EXPECT_TRUE(viewOf(panel())->dragTile());
}

TEST(PermissionDragDemonstration, TheIconRisesIntoTheListAndFadesOut)
{
    // The icon rests at y = 46 up to phase 0.12, has risen 36 to y = 10 by 0.77, and is half faded
    // at 0.9. With reduced motion, the same phase 0.9 gives 46 - 36 * 0.42525 = 30.691 at full
    // opacity, so the fade is left out.
    const struct {
        double phase;
        bool reduceMotion;
        double y;
        double opacity;
    } cases[] = {
        {0, false, 46, 1}, {0.12, false, 46, 1}, {0.77, false, 10, 1}, {0.9, false, 10, 0.5}, {0.9, true, 46 - 36 * 0.42525, 1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.phase);
        const auto frame = PermissionDragDemonstration::frameAt(c.phase, c.reduceMotion);
        EXPECT_NEAR(frame.groupCentre.y(), c.y, 1e-9);
        EXPECT_DOUBLE_EQ(frame.groupCentre.x(), 24);
        EXPECT_NEAR(frame.opacity, c.opacity, 1e-9);
    }
}

TEST_F(GuidanceFixture, ALanguageSwitchRetranslatesThePanelAndRefreshesItOnce)
{
    InterfaceLanguagePreferences& language = InterfaceLanguagePreferences::shared();
    // The selection is shared by the whole process, so the former language is remembered and put
    // back at the end for the tests that follow.
    const InterfaceLanguage before = language.selection();
    language.select(InterfaceLanguage::SimplifiedChinese);
    setAnswer(PermissionSettingsLocation {.window = settingsWindow, .toggle = QRectF(800, 300, 30, 16), .matchingRows = 1});
    guide(SystemPermission::accessibility);
    const int runs = locatorRuns;
    EXPECT_EQ(viewOf(panel())->reopenButton()->text(), QStringLiteral("重新打开系统设置"));

    language.select(InterfaceLanguage::English);
    // No timer is advanced, so the one extra run comes from the language switch itself.
    ASSERT_TRUE(waitUntil([&] { return locatorRuns.load() == runs + 1 && !controller->isLocating(); }));
    QCoreApplication::processEvents();
    EXPECT_EQ(viewOf(panel())->reopenButton()->text(), QStringLiteral("Reopen System Settings"));
    EXPECT_EQ(panel()->windowTitle(), QStringLiteral("Turn On Accessibility"));
    // Only the last 20 characters are compared, so text that the label may carry before the
    // instruction does not matter.
    EXPECT_EQ(viewOf(panel())->instructionLabel()->text().right(20), QStringLiteral("Click to grant access").right(20));
    // The controller keeps the hint in its source language even after the switch, so its label is
    // not a translated text.
    EXPECT_EQ(controller->hintLabel(), QStringLiteral("开关在此"));
    EXPECT_TRUE(controller->hintPanel()->isVisible());
    language.select(before);
}
