/*
 * Checks how the guide's progress is loaded from the user defaults, changed step by step and saved
 * again, and how the model's answer about the screen is decoded. The stored numbers are 0
 * permissions, 1 dictation, 2 translation and 3 screen, while the guide shows the screen before
 * the translation, so number and position must not be confused. Each table row of the loading test
 * writes to defaults of its own, so no row sees the value of another.
 */
#include "onboarding/OnboardingProgress.h"
#include "platform/simulated/SimulatedUserDefaults.h"

#include <gtest/gtest.h>

#include <QJsonDocument>

namespace {

using Step = OnboardingStep;

// The remaining fields keep their defaults. As the tests compare whole objects, a field that
// loading changed by mistake shows up as well.
OnboardingProgress withStep(Step step, QSet<Step> completed = {}, QSet<Step> skipped = {})
{
    OnboardingProgress progress;
    progress.step = step;
    progress.completed = std::move(completed);
    progress.skipped = std::move(skipped);
    return progress;
}

} // namespace

// What a stored value loads as: damaged or foreign values give the initial progress, old
// formats move forward to version 4.
TEST(OnboardingProgress, LoadsStoredValuesOrStartsAgain)
{
    const OnboardingProgress initial;
    OnboardingProgress dismissedFalse;
    // Set explicitly to match the row that stores "dismissed":false; such a guide still has to
    // present itself, as checked after the loop.
    dismissedFalse.dismissed = false;
    OnboardingProgress withContext = withStep(Step::screen, {Step::permissions, Step::screen});
    withContext.setScreenContext(QStringLiteral("明天开会吗？"), QStringLiteral("对方在问明天是否开会。"));
    struct Case {
        const char* name;
        QByteArray stored;
        OnboardingProgress expected;
    };
    // In version 3 the number 4 meant the translation, so it's moved to that step, but under
    // version 4 the same number is refused. One bad field discards the whole value: a step both
    // done and skipped, a missing "finished" or half a context loads as the initial progress, even
    // though the step itself was readable.
    const Case cases[] = {
        {"nothing stored", {}, initial},
        {"version 3, old translation step 4", R"({"version":3,"step":4,"completed":[],"skipped":[],"finished":false})",
         withStep(Step::translation)},
        {"version 4 knows no step 4", R"({"version":4,"step":4,"completed":[],"skipped":[],"finished":false})", initial},
        {"version 0", R"({"version":0,"step":1,"completed":[],"skipped":[],"finished":false})", initial},
        {"newer version 5", R"({"version":5,"step":1,"completed":[],"skipped":[],"finished":false})", initial},
        {"version 2 drops member 4", R"({"version":2,"step":1,"completed":[4,1],"skipped":[],"finished":false})",
         withStep(Step::dictation, {Step::dictation})},
        {"one step both done and skipped", R"({"version":4,"step":1,"completed":[1],"skipped":[1],"finished":false})", initial},
        {"finished missing", R"({"version":4,"step":1,"completed":[],"skipped":[]})", initial},
        {"finished a string", R"({"version":4,"step":1,"completed":[],"skipped":[],"finished":"no"})", initial},
        {"dismissed false", R"({"version":4,"step":0,"completed":[],"skipped":[],"finished":false,"dismissed":false})",
         dismissedFalse},
        {"step 2 is translation", R"({"version":4,"step":2,"completed":[],"skipped":[],"finished":false})", withStep(Step::translation)},
        {"step 3 is the screen, with its context",
         R"({"version":4,"step":3,"completed":[0,3],"skipped":[],"finished":false,"screenContext":{"message":"明天开会吗？","explanation":"对方在问明天是否开会。"}})",
         withContext},
        {"context without its explanation",
         R"({"version":4,"step":3,"completed":[],"skipped":[],"finished":false,"screenContext":{"message":"x"}})", initial},
        {"not JSON", "{version", initial},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        SimulatedUserDefaults defaults;
        // Leaves the key unset for the first row, so that it tests a missing value and not an
        // empty one.
        if (!c.stored.isEmpty())
            defaults.setValue(OnboardingProgress::key, c.stored);
        const OnboardingProgress loaded = OnboardingProgress::load(defaults);
        EXPECT_EQ(loaded, c.expected) << QJsonDocument(loaded.toJson()).toJson(QJsonDocument::Compact).constData();
        EXPECT_EQ(loaded.version, 4);
        // Reading never writes.
        EXPECT_EQ(defaults.value(OnboardingProgress::key).toByteArray(), c.stored);
    }
    EXPECT_TRUE(initial.shouldPresent());
    EXPECT_TRUE(dismissedFalse.shouldPresent());

    // A string under the key is no saved progress.
    SimulatedUserDefaults defaults;
    // The same JSON stored as bytes would load as the dictation step; here its type alone makes
    // the difference.
    defaults.setValue(OnboardingProgress::key, QStringLiteral(R"({"version":4,"step":1,"completed":[],"skipped":[],"finished":false})"));
    EXPECT_EQ(OnboardingProgress::load(defaults), initial);
}

// Saved and loaded again, the screen and translation steps keep their swapped numbers and
// an old format is written back as version 4.
TEST(OnboardingProgress, SavesWhatItLoads)
{
    for (const Step step : {Step::translation, Step::screen}) {
        SimulatedUserDefaults defaults;
        OnboardingProgress progress = withStep(step, {Step::permissions}, {Step::dictation});
        // Dismissed before saving, so that this flag takes part in the round trip too.
        progress.dismiss();
        progress.save(defaults);
        const QJsonObject stored = QJsonDocument::fromJson(defaults.value(OnboardingProgress::key).toByteArray()).object();
        // Looks at the raw number. Loading alone wouldn't notice if saving and loading swapped the
        // two steps in the same wrong way.
        EXPECT_EQ(stored.value(QStringLiteral("step")).toInt(), step == Step::translation ? 2 : 3);
        EXPECT_EQ(OnboardingProgress::load(defaults), progress);
    }
    SimulatedUserDefaults defaults;
    // Step 4 of the old format comes back as 2 under version 4, and the missing "dismissed" isn't
    // added on the way.
    defaults.setValue(OnboardingProgress::key, QByteArray(R"({"version":2,"step":4,"completed":[4],"skipped":[],"finished":false})"));
    OnboardingProgress::load(defaults).save(defaults);
    const QJsonObject stored = QJsonDocument::fromJson(defaults.value(OnboardingProgress::key).toByteArray()).object();
    EXPECT_EQ(stored.value(QStringLiteral("version")).toInt(), 4);
    EXPECT_EQ(stored.value(QStringLiteral("step")).toInt(), 2);
    EXPECT_FALSE(stored.contains(QStringLiteral("dismissed")));
}

TEST(OnboardingProgress, MovesThroughTheSteps)
{
    // Advancing from the last step finishes the guide there.
    OnboardingProgress progress = withStep(Step::translation);
    // Translation is the last step by position, although its stored number 2 is lower than the
    // screen's 3.
    progress.advance();
    EXPECT_TRUE(progress.finished);
    EXPECT_EQ(progress.step, Step::translation);
    EXPECT_FALSE(progress.shouldPresent());
    // Back after finishing moves the step, not the finish.
    progress.back();
    EXPECT_EQ(progress.step, Step::screen);
    EXPECT_TRUE(progress.finished);

    // The guide's order is permissions, dictation, screen, translation.
    progress = {};
    progress.back();
    // Going back from the first step changes nothing at all, hence the comparison with a fresh
    // object.
    EXPECT_EQ(progress, OnboardingProgress {});
    progress.advance();
    // The argument records the step being left as skipped. The plain advance before it left
    // permissions without a mark, so only dictation is in the set.
    progress.advance(true);
    EXPECT_EQ(progress.step, Step::screen);
    EXPECT_EQ(progress.skipped, QSet<Step> {Step::dictation});

    // A completed step is never recorded as skipped; completing a skipped one moves it.
    progress.markCompleted(Step::screen);
    // Asks for a skip, but the screen is already completed, so the set stays as it was.
    progress.advance(true);
    EXPECT_EQ(progress.skipped, QSet<Step> {Step::dictation});
    progress.markCompleted(Step::dictation);
    EXPECT_EQ(progress.completed, (QSet<Step> {Step::dictation, Step::screen}));
    EXPECT_TRUE(progress.skipped.isEmpty());

    // Resetting the screen step forgets what it read; the translation step keeps it.
    progress.setScreenContext(QStringLiteral("m"), QStringLiteral("e"));
    // The context belongs to the screen step: resetting translation leaves it, while resetting the
    // screen clears it together with that step's completion, which leaves only dictation
    // completed.
    progress.reset(Step::translation);
    EXPECT_TRUE(progress.screenContext);
    progress.reset(Step::screen);
    EXPECT_FALSE(progress.screenContext);
    EXPECT_EQ(progress.completed, QSet<Step> {Step::dictation});
}

// The explanation is required and has to be a string; the message is optional, and null and absent
// both decode to an empty optional.
TEST(OnboardingScreenAnswer, DecodesTheModelsRecord)
{
    struct Case {
        const char* json;
        std::optional<QString> visible;
        bool decodes;
    };
    const Case cases[] = {
        {R"({"visibleMessage":"周五交报告","explanation":"对方提醒周五交报告。"})", QStringLiteral("周五交报告"), true},
        {R"({"visibleMessage":null,"explanation":"看不到消息。"})", std::nullopt, true},
        {R"({"explanation":"看不到消息。"})", std::nullopt, true},
        {R"({"visibleMessage":"x"})", std::nullopt, false},
        {R"({"visibleMessage":"x","explanation":3})", std::nullopt, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.json);
        const auto answer = OnboardingScreenAnswer::fromJson(QJsonDocument::fromJson(c.json).object());
        // Both sides have to agree before the value is read; the expected message of a row that
        // doesn't decode is never looked at.
        ASSERT_EQ(answer.has_value(), c.decodes);
        if (answer) {
            EXPECT_EQ(answer->visibleMessage, c.visible);
        }
    }
}
