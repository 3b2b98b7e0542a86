/*
 * Exercises a scroll view over a four-page test document, from single moves and synthetic key and
 * wheel events up to whole scripted scenarios. The scrolling cases build a fresh View, change its
 * offset through direct calls, sent events or RegressionScenarios::perform, and read the offset
 * back, along with the document's revision where a script can change it. Scripts get a clock whose
 * sleeps end at once, so the end state follows from the order of their steps. Painting is tested
 * without a view, by drawing the document into an image and sampling pixels.
 */
#include "harness/RegressionDocument.h"
#include "harness/RegressionScenario.h"
#include "harness/RegressionScrollView.h"

#include "platform/Clock.h"
#include "support/AwaitTask.h"

#include <QCoreApplication>
#include <QKeyEvent>
#include <QPainter>
#include <QWheelEvent>

#include <gtest/gtest.h>

namespace {

// Pauses take no time; the scripts' order is what the tests look at.
class NoWaitClock final : public Clock {
public:
    QDateTime now() const override { return Clock::system().now(); }
    double uptime() const override { return Clock::system().uptime(); }
    QCoro::Task<> sleep(std::chrono::milliseconds duration) override
    {
        // Adds up the pauses and finishes without suspending, so the awaiting script goes straight
        // on to its next step.
        slept += duration;
        co_return;
    }
    std::chrono::milliseconds slept {0};
};

// The test window's view at 1000 × 720: four pages of 720, 2160 points to scroll.
struct View {
    explicit View(QList<QColor> colors = RegressionDocument::pageColors(), int height = 720)
        : view(RegressionDocument(std::move(colors)))
    {
        view.resize(1000, height);
        // The viewport takes its size once the view is shown, as in the test window.
        view.show();
    }
    bool key(int key, Qt::KeyboardModifiers modifiers = Qt::NoModifier)
    {
        QKeyEvent event(QEvent::KeyPress, key, modifiers);
        // A QKeyEvent starts out accepted. Clearing the flag makes a true result mean that the
        // view accepted the key.
        event.setAccepted(false);
        QCoreApplication::sendEvent(&view, &event);
        return event.isAccepted();
    }
    RegressionScrollView view;
};

TEST(RegressionViews, MovesStayWithinTheDocument)
{
    View v;
    ASSERT_EQ(v.view.visibleHeight(), 720);
    EXPECT_EQ(v.view.documentHeight(), 2880);
    EXPECT_EQ(v.view.maximumOffset(), 2160);
    v.view.moveVertically(-50);
    EXPECT_EQ(v.view.offset(), 0);
    v.view.moveVertically(5000);
    EXPECT_EQ(v.view.offset(), 2160);
    // Pages are at least 680 high, so a short view still has room to scroll.
    View shortView(RegressionDocument::pageColors(), 300);
    EXPECT_EQ(shortView.view.documentHeight(), 4 * 680);
    // One page no taller than the view never moves.
    View onePage({RegressionDocument::pageColors().first()});
    onePage.view.moveVertically(300);
    EXPECT_EQ(onePage.view.offset(), 0);
}

TEST(RegressionViews, WheelDeltasAndKeysMoveByTheirSteps)
{
    // A page step is 92% of the visible height, 662.4 points, which keeps 57.6 points of the last
    // screen in view.
    const double page = 0.92 * 720;
    const struct {
        const char* name;
        int key;
        // Shift does not turn Space round: both Space rows expect the same move down.
        Qt::KeyboardModifiers modifiers;
        double move;
    } keys[] = {
        {"space", Qt::Key_Space, Qt::NoModifier, page},
        {"shift space", Qt::Key_Space, Qt::ShiftModifier, page},
        {"page down", Qt::Key_PageDown, Qt::NoModifier, page},
        {"page up", Qt::Key_PageUp, Qt::NoModifier, -page},
        {"down", Qt::Key_Down, Qt::NoModifier, 72},
        {"up", Qt::Key_Up, Qt::NoModifier, -72},
    };
    for (const auto& k : keys) {
        SCOPED_TRACE(k.name);
        View v;
        // From 1000 the largest steps end at 337.6 and 1662.4, inside 0 to 2160, so clamping
        // cannot hide a wrong step.
        v.view.scrollToOffset(1000);
        EXPECT_TRUE(v.key(k.key, k.modifiers));
        EXPECT_NEAR(v.view.offset(), 1000 + k.move, 1e-9);
    }
    // Other keys go to the base class, which leaves them unhandled.
    for (const int other : {int(Qt::Key_Home), int(Qt::Key_Delete)}) {
        View v;
        v.view.scrollToOffset(1000);
        EXPECT_FALSE(v.key(other));
        EXPECT_EQ(v.view.offset(), 1000);
    }
    View v;
    // A positive delta moves towards the end of the document, one point per unit: 0 + 90 = 90. The
    // event goes to the viewport, where a scroll area takes wheel input, while the keys go to the
    // view itself.
    QWheelEvent wheel(QPointF(10, 10), QPointF(10, 10), QPoint(0, 90), QPoint(0, 90), Qt::NoButton, Qt::NoModifier,
                      Qt::NoScrollPhase, false);
    QCoreApplication::sendEvent(v.view.viewport(), &wheel);
    EXPECT_EQ(v.view.offset(), 90);
    // A view one point high still steps a whole point.
    View tiny(RegressionDocument::pageColors(), 1);
    EXPECT_EQ(tiny.view.pageStep(), 1);
}

TEST(RegressionViews, PagesPaintTheirBandsBadgesAndRows)
{
    // Pages are 720 high here, so page index 1 starts at 720. Its first row lies 130 lower, at
    // 850, and its last at 850 + 60 × 7 = 1270, before the page ends at 1440.
    const QRectF bounds(0, 0, 1000, 2880);
    // Page 2's rows.
    for (int row = 0; row < 8; ++row)
        EXPECT_EQ(RegressionDocument::rowRect(bounds, 1, 4, row).top(), 850 + 60 * row);
    EXPECT_EQ(RegressionDocument::rowText(0, 0), QStringLiteral("PAGE-A  ORDER-01  USD 10000.00"));
    EXPECT_EQ(RegressionDocument::rowText(3, 7), QStringLiteral("PAGE-D  ORDER-08  USD 40959.00"));

    const struct {
        // The number is padded to three digits and grows past them at 1000. The badge is black for
        // the even revisions and white for the odd one, so a step of one shows in the pixels.
        int revision;
        QString text;
        QColor badge;
    } badges[] = {
        {0, QStringLiteral("REV 000"), Qt::black},
        {1, QStringLiteral("REV 001"), Qt::white},
        {1000, QStringLiteral("REV 1000"), Qt::black},
    };
    for (const auto& b : badges) {
        SCOPED_TRACE(b.revision);
        EXPECT_EQ(RegressionDocument::revisionText(b.revision), b.text);
        RegressionDocument document(RegressionDocument::pageColors());
        document.setRevision(b.revision);
        QImage image(1000, 2880, QImage::Format_RGB32);
        // Gray is neither badge colour and is darker than the row check allows, so a badge or row
        // left unpainted fails.
        image.fill(Qt::gray);
        QPainter painter(&image);
        document.paint(painter, bounds);
        painter.end();
        // The badge's corner, the band beside it, and a row's right end.
        const QRectF badge = RegressionDocument::badgeRect(bounds, 2, 4);
        EXPECT_EQ(image.pixelColor(badge.topLeft().toPoint() + QPoint(2, 2)).rgb(), QColor(b.badge).rgb());
        EXPECT_EQ(image.pixelColor(10, 1440 + 10).rgb(), RegressionDocument::pageColors()[2].rgb());
        const QColor row = image.pixelColor(RegressionDocument::rowRect(bounds, 2, 4, 0).topRight().toPoint() + QPoint(-20, 20));
        EXPECT_GT(row.lightness(), 220);
    }
}

TEST(RegressionViews, ScenariosEndWhereTheirScriptsPutTheDocument)
{
    const struct {
        RegressionScenario scenario;
        double offset;
        int revision;
    } cases[] = {
        {RegressionScenario::smooth, 2160, 0},
        {RegressionScenario::pageJump, 2160, 0},
        {RegressionScenario::reverse, 0, 0},
        {RegressionScenario::dynamic, 2160, 84},
        {RegressionScenario::pageKeys, 2160, 0},
        {RegressionScenario::wheelSteps, 2160, 0},
        // Three pages and two arrows reach the end; the last wheel phase backs up by 360.
        {RegressionScenario::mixedInput, 2160 - 360, 0},
        {RegressionScenario::longDynamic, 2160, 90},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(RegressionScenarios::toString(c.scenario).toStdString());
        View v;
        NoWaitClock clock;
        awaitValue(RegressionScenarios::perform(c.scenario, &v.view, v.view.maximumOffset(), &clock));
        EXPECT_NEAR(v.view.offset(), c.offset, 1e-6);
        EXPECT_EQ(v.view.document().revision(), c.revision);
    }
}

TEST(RegressionViews, WheelAndKeyScenariosFailWhenTheDocumentCannotMove)
{
    for (const RegressionScenario scenario : RegressionScenarios::all()) {
        SCOPED_TRACE(RegressionScenarios::toString(scenario).toStdString());
        View v({RegressionDocument::pageColors().first()});
        // With one page as high as the view, the offset has no room to change, which the
        // expectations below depend on.
        ASSERT_EQ(v.view.maximumOffset(), 0);
        NoWaitClock clock;
        const TaskOutcome<void> outcome = awaitTask(RegressionScenarios::perform(scenario, &v.view, 0, &clock));
        // These eight scenarios check that their input moved the document and fail when it did
        // not. The others must succeed, even with the offset left at 0.
        const bool input = scenario == RegressionScenario::wheelSteps || scenario == RegressionScenario::trackpad
            || scenario == RegressionScenario::inertia || scenario == RegressionScenario::pageKeys
            || scenario == RegressionScenario::spaceKeys || scenario == RegressionScenario::directionKeys
            || scenario == RegressionScenario::mixedInput || scenario == RegressionScenario::dynamicThenScroll;
        EXPECT_EQ(outcome.failed(), input);
        if (outcome.failed()) {
            try {
                // The outcome holds the error as an exception pointer, so it is rethrown to read
                // its kind. An exception of another type passes the catch and fails the test.
                std::rethrow_exception(outcome.error);
            } catch (const RegressionScenarios::Error& error) {
                EXPECT_EQ(error.kind(), RegressionScenarios::Error::Kind::inputDidNotScroll);
                EXPECT_STREQ(error.what(), "Synthetic input was posted, but the test document did not move.");
            }
        }
        EXPECT_EQ(v.view.offset(), 0);
    }
}

TEST(RegressionViews, ScenarioNamesAndLimits)
{
    EXPECT_EQ(RegressionScenarios::all().size(), 15);
    // Names are lower case with hyphens and match by case, so Smooth finds nothing.
    EXPECT_EQ(RegressionScenarios::fromString(QStringLiteral("dynamic-then-scroll")), RegressionScenario::dynamicThenScroll);
    EXPECT_EQ(RegressionScenarios::fromString(QStringLiteral("Smooth")), std::nullopt);
    EXPECT_EQ(RegressionScenarios::captureDurationMs(RegressionScenario::longDynamic), 14000);
    EXPECT_EQ(RegressionScenarios::requiredFramesPerPage(RegressionScenario::pauseResume), 2);
    EXPECT_EQ(RegressionScenarios::requiredFramesPerPage(RegressionScenario::pageKeys), 1);
}

} // namespace
