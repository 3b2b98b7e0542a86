/*
 * Checks the timing and geometry of the processing animation and how its chosen style is stored.
 * Elapsed seconds become a word and a fraction of the current period; a separate fraction drives
 * the logo that travels along the strip, whose layout turns it into positions and widths. The
 * style is read from user defaults by an exact name, and the preferences object writes it there
 * before it signals a change.
 */
#include "hud/ProcessingAnimation.h"
#include "platform/simulated/SimulatedUserDefaults.h"

#include <gtest/gtest.h>

#include <limits>

namespace {

TEST(ProcessingAnimation, CycleGivesTheWordAndTheProgressOfThePeriod)
{
    struct Case {
        double elapsed;
        ProcessingAnimationOption option;
        const char* label;
        double fraction;
    };
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const double inf = std::numeric_limits<double>::infinity();
    // The cases imply a period of 0.95 s for `current` and 1.8 s for `ink`, with three words in
    // turn. For `ink` at 4.0 s, two periods (3.6 s) have passed, which gives the third word and
    // 0.4 / 1.8 = 0.2222; at 5.5 s the words start again. Negative, infinite and NaN times fall
    // back to the start of the first word.
    const Case cases[] = {
        {0, ProcessingAnimationOption::current, "Cooking", 0},
        {0, ProcessingAnimationOption::lavender, "Cooking", 0},
        {1.0, ProcessingAnimationOption::current, "Brewing", 0.0526},
        {4.0, ProcessingAnimationOption::ink, "Crafting", 0.2222},
        {5.5, ProcessingAnimationOption::ink, "Cooking", 0.0556},
        {0.9, ProcessingAnimationOption::ink, "Cooking", 0.5},
        {-2, ProcessingAnimationOption::ink, "Cooking", 0},
        {inf, ProcessingAnimationOption::current, "Cooking", 0},
        {nan, ProcessingAnimationOption::lavender, "Cooking", 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.elapsed << " " << ProcessingAnimation::id(c.option).toStdString());
        const ProcessingAnimationCycle cycle(c.elapsed, c.option);
        EXPECT_EQ(cycle.label, QString::fromLatin1(c.label));
        // The expected fractions are rounded to four decimals, hence the tolerance.
        EXPECT_NEAR(cycle.fraction, c.fraction, 1e-4);
    }
}

TEST(ProcessingAnimation, CruisePhaseGrowsLinearlyAndWraps)
{
    EXPECT_NEAR(ProcessingCruiseMotion::fraction(0.475), 0.5, 1e-12);
    // A full period of 0.95 s counts as the start of the next one, so the fraction is 0 there and
    // not 1.
    EXPECT_NEAR(ProcessingCruiseMotion::fraction(0.95), 0, 1e-12);
    EXPECT_EQ(ProcessingCruiseMotion::fraction(-1), 0);
}

TEST(ProcessingAnimation, CruiseLayoutOfAStrip)
{
    // The logo takes the strip's height, 16, and so can travel 200 - 16 = 184. The track is 3 high
    // and centred: (16 - 3) / 2 = 6.5. At the end the tail reaches the logo's centre, 184 + 8 =
    // 192; at the start it is 16 wide, not 8.
    const ProcessingCruiseLayout strip(200, 16);
    EXPECT_EQ(strip.logoSide, 16);
    EXPECT_EQ(strip.travel, 184);
    EXPECT_EQ(strip.track(), QRectF(0, 6.5, 200, 3));
    EXPECT_EQ(strip.logoX(0, false), 0);
    EXPECT_EQ(strip.logoX(1, false), 184);
    EXPECT_EQ(strip.tailWidth(0, false), 16);
    EXPECT_EQ(strip.tailWidth(1, false), 192);
    // Still: the logo's left edge in the middle of its travel, the tail up to its centre.
    EXPECT_EQ(strip.logoX(0.3, true), 92);
    EXPECT_EQ(strip.tailWidth(0.3, true), 100);

    // A taller strip does not give a larger logo past 18.
    EXPECT_EQ(ProcessingCruiseLayout(200, 30).logoSide, 18);
    const ProcessingCruiseLayout narrow(10, 16);
    // 10 - 16 would be negative; the travel stops at 0, so the logo stays at the left edge for any
    // fraction.
    EXPECT_EQ(narrow.travel, 0);
    EXPECT_EQ(narrow.logoX(0.7, false), 0);
}

TEST(ProcessingAnimation, StoredStyleIsReadExactly)
{
    // A name that differs in case, a null string and a missing value all give `current`.
    const std::pair<std::optional<QString>, ProcessingAnimationOption> cases[] = {
        {QStringLiteral("lavender"), ProcessingAnimationOption::lavender},
        {QStringLiteral("ink"), ProcessingAnimationOption::ink},
        {QStringLiteral("Lavender"), ProcessingAnimationOption::current},
        {QString(), ProcessingAnimationOption::current},
        {std::nullopt, ProcessingAnimationOption::current},
    };
    for (const auto& [stored, expected] : cases) {
        SimulatedUserDefaults defaults;
        if (stored)
            defaults.setValue(ProcessingAnimation::preferenceKey, *stored);
        EXPECT_EQ(ProcessingAnimation::load(defaults), expected) << stored.value_or(QStringLiteral("<none>")).toStdString();
    }
}

TEST(ProcessingAnimation, SelectStoresBeforeTellingObservers)
{
    auto defaults = std::make_shared<SimulatedUserDefaults>();
    ProcessingAnimationPreferences preferences(defaults);
    // Filled inside the signal handler, so it shows what an observer would read from the store at
    // that moment; storing after the signal would leave it without "ink".
    std::optional<QString> storedWhenTold;
    QObject::connect(&preferences, &ProcessingAnimationPreferences::selectionChanged,
                     [&] { storedWhenTold = defaults->stringValue(ProcessingAnimation::preferenceKey); });
    preferences.select(ProcessingAnimationOption::ink);
    EXPECT_EQ(storedWhenTold, QStringLiteral("ink"));
    EXPECT_EQ(preferences.selection(), ProcessingAnimationOption::ink);
    // A second preferences object on the same store has no memory of the call, so this proves that
    // the choice was saved.
    EXPECT_EQ(ProcessingAnimationPreferences(defaults).selection(), ProcessingAnimationOption::ink);
}

} // namespace
