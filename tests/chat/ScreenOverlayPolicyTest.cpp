#include "chat/overlay/OverlayScreens.h"
#include "chat/overlay/ScreenOverlayController.h"
#include "chat/overlay/TranslationEchoToastPolicy.h"
#include "platform/simulated/input/SimulatedPointerScreens.h"

#include <gtest/gtest.h>

#include <QImage>
#include <QPainter>

#include <limits>

namespace {

// Visible frame of a 1440 × 900 screen under a 25-point menu bar, y upwards.
const QRectF visible(0, 0, 1440, 875);

} // namespace

TEST(ScreenOverlayPolicy, DurationCountsCharactersAndLineBreaks)
{
    struct Case {
        const char* name;
        QString text;
        double seconds;
    };
    const QList<Case> cases {
        {"empty", QString(), 3},
        {"twelve characters", QString(12, QLatin1Char('a')), 3},
        {"twenty-four characters", QString(24, QLatin1Char('a')), 4},
        {"twenty-eight with four breaks", QString(24, QLatin1Char('a')) + QStringLiteral("\n\n\n\n"), 28.0 / 12 + 2 + 2},
        {"sixty with two breaks", QString(58, QLatin1Char('a')) + QStringLiteral("\n\x2028"), 8},
        {"carriage return and line feed are one", QString(10, QLatin1Char('a')) + QStringLiteral("\r\n"), 11.0 / 12 + 2 + 0.5},
        {"ninety-six characters", QString(96, QLatin1Char('a')), 10},
        {"two hundred characters", QString(200, QLatin1Char('a')), 10},
        {"emoji with modifier is one character", QString(23, QLatin1Char('a')) + QStringLiteral("👍🏽"), 4},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_NEAR(TranslationEchoToastPolicy::duration(c.text), c.seconds, 1e-9);
    }
}

TEST(ScreenOverlayPolicy, FrameGoesAboveTheFieldOrNowhere)
{
    const double inf = std::numeric_limits<double>::infinity();
    const double safeTop = 875 - 16;
    struct Case {
        const char* name;
        QSizeF size;
        QRectF anchor;
        std::optional<QRectF> frame;
    };
    const QList<Case> cases {
        {"field in the middle", {300, 80}, {200, 300, 400, 30}, QRectF(200, 340, 300, 80)},
        {"room of 30 above the field", {300, 80}, {200, safeTop - 40 - 30, 400, 30}, std::nullopt},
        {"room of exactly 42", {300, 80}, {200, safeTop - 52 - 30, 400, 30}, QRectF(200, safeTop - 42, 300, 42)},
        {"zero width", {300, 80}, {200, 300, 0, 30}, std::nullopt},
        {"zero height", {300, 80}, {200, 300, 400, 0}, std::nullopt},
        {"infinite coordinate", {300, 80}, {inf, 300, 400, 30}, std::nullopt},
        {"field off the screen", {300, 80}, {2000, 300, 400, 30}, std::nullopt},
        {"wide toast near the right edge", {400, 80}, {1300, 300, 100, 30}, QRectF(1440 - 16 - 400, 340, 400, 80)},
        {"field left of the safe area", {300, 80}, {4, 300, 100, 30}, QRectF(16, 340, 300, 80)},
        {"toast wider than the screen", {2000, 80}, {200, 300, 400, 30}, QRectF(16, 340, 1440 - 32, 80)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(TranslationEchoToastPolicy::frame(c.size, c.anchor, visible), c.frame);
    }
    // A screen too low for a 42-point toast.
    EXPECT_EQ(TranslationEchoToastPolicy::frame({300, 80}, {10, 5, 50, 10}, QRectF(0, 0, 800, 70)), std::nullopt);
}

TEST(ScreenOverlayPolicy, ScreenForOverlayPrefersTheAnchorThenThePointer)
{
    // Two screens side by side, the second 1920 wide; y upwards about the main one.
    const OverlayScreens screens({{QRectF(0, 0, 1440, 900), QRectF(0, 0, 1440, 875)},
                                  {QRectF(1440, 0, 1920, 1080), QRectF(1440, 0, 1920, 1055)}},
                                 QPointF(100, 100), 900);
    EXPECT_EQ(screens.screenForOverlay(QRectF(2000, 500, 100, 20))->frame, QRectF(1440, 0, 1920, 1080));
    EXPECT_EQ(screens.screenForOverlay(QRectF(-500, 500, 100, 20))->frame, QRectF(0, 0, 1440, 900));
    EXPECT_EQ(screens.screenForOverlay(std::nullopt)->frame, QRectF(0, 0, 1440, 900));
    const OverlayScreens nowhere({{QRectF(0, 0, 1440, 900), QRectF(0, 0, 1440, 875)}}, QPointF(-10, -10), 900);
    EXPECT_EQ(nowhere.screenForOverlay(QRectF(-500, 500, 100, 20)), std::nullopt);
    EXPECT_EQ(nowhere.visibleFrameFor(QRectF(-500, 500, 100, 20)), QRectF(0, 0, 1440, 875));
    EXPECT_EQ(OverlayScreens({}, std::nullopt, 900).visibleFrameFor(std::nullopt), QRectF(0, 0, 1440, 900));
}

TEST(ScreenOverlayPolicy, WindowConversionFlipsAboutTheMainScreen)
{
    SimulatedPointerScreens source;
    source.setScreens({{QRectF(0, 0, 1440, 900), QRectF(0, 25, 1440, 875)},
                       {QRectF(1440, -180, 1920, 1080), QRectF(1440, -180, 1920, 1080)}});
    source.setPointer(QPointF(10, 40));
    const OverlayScreens screens = OverlayScreens::from(source);
    EXPECT_EQ(screens.screens().at(0).visible, QRectF(0, 0, 1440, 875));
    EXPECT_EQ(screens.screens().at(1).frame, QRectF(1440, 0, 1920, 1080));
    // The pointer 40 below the main screen's top is 860 above its bottom.
    EXPECT_EQ(screens.screenForOverlay(std::nullopt)->frame, QRectF(0, 0, 1440, 900));
    const QRectF toast(100, 800, 200, 50);
    EXPECT_EQ(screens.toWindowRect(toast), QRectF(100, 50, 200, 50));
    EXPECT_EQ(screens.fromWindowRect(screens.toWindowRect(toast)), toast);
}

TEST(ScreenOverlayPolicy, OpenAreaPrefersQuietBrightCornersAndNeedsAFrame)
{
    QImage white(960, 600, QImage::Format_RGB32);
    white.fill(Qt::white);
    const QRectF captured(0, 0, 960, 600);
    // Uniform: only the distance from the middle counts, and the first corner scanned wins.
    EXPECT_EQ(ScreenOverlayController::suggestedOpenAreaFrame(white, captured, {300, 200}), QRectF(0, 400, 300, 200));

    // Texture everywhere but the bottom-right corner: that corner wins.
    QImage busy = white;
    {
        QPainter painter(&busy);
        for (int x = 0; x < 960; x += 8)
            painter.fillRect(x, 0, 4, 600, Qt::black);
        painter.fillRect(600, 380, 360, 220, Qt::white);
    }
    const auto frame = ScreenOverlayController::suggestedOpenAreaFrame(busy, captured, {300, 200});
    ASSERT_TRUE(frame);
    EXPECT_GE(frame->x(), 600);
    EXPECT_LE(frame->y(), 20);

    EXPECT_EQ(ScreenOverlayController::suggestedOpenAreaFrame(white, QRectF(0, 0, 0, 600), {300, 200}), std::nullopt);
    EXPECT_EQ(ScreenOverlayController::suggestedOpenAreaFrame(QImage(), captured, {300, 200}), std::nullopt);
}
