#include "chat/panel/ChatPanelGeometry.h"

#include <gtest/gtest.h>

namespace {

OverlayScreens oneScreen(double width, double height, QPointF pointer = {10, 10})
{
    return OverlayScreens({{QRectF(0, 0, width, height), QRectF(0, 0, width, height)}}, pointer, height);
}

TEST(ChatPanelGeometry, FirstShowSitsTwelveFromTheRightEdgeAboveTheMiddle)
{
    EXPECT_EQ(ChatPanelGeometry::defaultExpandedOrigin(oneScreen(1440, 900), {360, 560}), QPointF(1068, 190));
    // No screen at all: the 1440 × 900 fallback.
    EXPECT_EQ(ChatPanelGeometry::defaultExpandedOrigin(OverlayScreens({}, std::nullopt, 900), {360, 560}),
              QPointF(1068, 190));
}

TEST(ChatPanelGeometry, LauncherDocksAtTheRightEdgeOnItsBand)
{
    const QRectF visible(0, 0, 1440, 900);
    struct Case {
        std::optional<double> fraction;
        QPointF origin;
    };
    const Case cases[] = {
        {std::nullopt, {1398, 388}}, // centred: mid y − 62
        {0.5, {1398, 388}},
        {0.0, {1398, 8}},            // bottom 8 above the visible bottom
        {1.0, {1398, 768}},          // top 8 below the visible top
        {1.7, {1398, 768}},          // clamped
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.fraction ? c.fraction.value() : -1);
        EXPECT_EQ(ChatPanelGeometry::launcherOrigin(visible, c.fraction), c.origin);
    }
    EXPECT_DOUBLE_EQ(ChatPanelGeometry::launcherFraction(visible, 388), 0.5);
    EXPECT_DOUBLE_EQ(ChatPanelGeometry::launcherFraction(visible, 2000), 1.0);
    EXPECT_DOUBLE_EQ(ChatPanelGeometry::launcherFraction(visible, -50), 0.0);
}

TEST(ChatPanelGeometry, SnapsNearOrPastOnlyTheRightEdge)
{
    struct Case {
        double screenWidth;
        double panelX;
        bool snaps;
        double threshold;
    };
    const Case cases[] = {
        {1440, 1440 - 360 - 72, true, 72},   // 72 points from the edge: within
        {1440, 1440 - 360 - 73, false, 72},
        {3200, 3200 - 360 - 112, true, 112}, // 4 % of 3200 is 128, limited to 112
        {3200, 3200 - 360 - 113, false, 112},
        {1440, 1440 - 360 + 90, true, 72},   // pushed past by a quarter (90 ≥ 80)
        {1440, 0, false, 72},                // the left edge never counts
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(QStringLiteral("width %1 x %2").arg(c.screenWidth).arg(c.panelX).toStdString());
        const auto snap = ChatPanelGeometry::edgeSnap(QRectF(0, 0, c.screenWidth, 900), QRectF(c.panelX, 100, 360, 560));
        EXPECT_EQ(snap.snaps, c.snaps);
        EXPECT_DOUBLE_EQ(snap.threshold, c.threshold);
        EXPECT_DOUBLE_EQ(snap.hiddenThreshold, 90);
    }
}

TEST(ChatPanelGeometry, ZoomIsCentredAndNeverBelowTheExpandedSize)
{
    EXPECT_EQ(ChatPanelGeometry::zoomedFrame(QRectF(0, 0, 1440, 900)), QRectF(262, 132, 916, 636));
    EXPECT_EQ(ChatPanelGeometry::zoomedFrame(QRectF(0, 0, 500, 700)).size(), QSizeF(360, 560));
}

TEST(ChatPanelGeometry, ClampsFourteenInsideTheVisibleFrame)
{
    const OverlayScreens screens = oneScreen(1440, 900);
    EXPECT_EQ(ChatPanelGeometry::clampedOrigin(screens, QRectF(1300, -40, 360, 560), {360, 560}), QPointF(1066, 14));
    EXPECT_EQ(ChatPanelGeometry::clampedOrigin(screens, QRectF(200, 100, 360, 560), {360, 560}), QPointF(200, 100));
    EXPECT_TRUE(ChatPanelGeometry::isOnVisibleScreen(screens, QRectF(1432, 0, 40, 124)));
    EXPECT_FALSE(ChatPanelGeometry::isOnVisibleScreen(screens, QRectF(1435, 0, 40, 124)));
    EXPECT_FALSE(ChatPanelGeometry::isOnVisibleScreen(screens, QRectF(3000, 0, 360, 560)));
}

} // namespace
