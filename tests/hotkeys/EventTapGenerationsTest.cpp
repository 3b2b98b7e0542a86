#include "hotkeys/EventTapGenerations.h"

#include <gtest/gtest.h>

using Layer = KeyboardEventLayer;

// A report counts only from the layer's live tap; a switched-off report waits once per
// layer; a new generation voids what was queued before it and the waiting reports.
TEST(EventTapGenerations, OnlyTheLiveTapsReportsOfThisGenerationCount)
{
    EventTapGenerations generations;
    EXPECT_EQ(generations.report(Layer::hardware, 1), std::nullopt);
    generations.tapCreated(Layer::hardware, 1);
    generations.tapCreated(Layer::session, 2);
    const std::uint64_t first = generations.current();
    EXPECT_EQ(generations.report(Layer::hardware, 1), first);
    EXPECT_EQ(generations.report(Layer::hardware, 2), std::nullopt);

    EXPECT_EQ(generations.disabledReport(Layer::hardware, 1), first);
    EXPECT_EQ(generations.disabledReport(Layer::hardware, 1), std::nullopt);
    EXPECT_TRUE(generations.disabledReportWaits(Layer::hardware));
    EXPECT_FALSE(generations.disabledReportWaits(Layer::session));
    EXPECT_TRUE(generations.anyDisabledReportWaits());
    generations.disabledReportHandled(Layer::hardware);
    EXPECT_FALSE(generations.anyDisabledReportWaits());

    ASSERT_TRUE(generations.disabledReport(Layer::session, 2));
    generations.advance();
    EXPECT_FALSE(generations.isCurrent(first));
    EXPECT_TRUE(generations.isCurrent(generations.current()));
    EXPECT_FALSE(generations.anyDisabledReportWaits());

    // A tap rebuilt in its place: the old one's reports are void, and so is its waiting one.
    ASSERT_TRUE(generations.disabledReport(Layer::hardware, 1));
    generations.tapRemoved(Layer::hardware);
    EXPECT_FALSE(generations.disabledReportWaits(Layer::hardware));
    generations.tapCreated(Layer::hardware, 3);
    EXPECT_EQ(generations.report(Layer::hardware, 1), std::nullopt);
    EXPECT_EQ(generations.report(Layer::hardware, 3), generations.current());
}
