/*
 * Fixes which values a task frame takes when JSON leaves them out, which bad values are replaced
 * and which make decoding fail. It also covers frames made in code, whose defaults are not all the
 * same as those of decoded frames. The tables pair a JSON text with the expected fields or the
 * exact error, and the clock is simulated where a missing creation time has to be known.
 */
#include "ModelTestSupport.h"
#include "model/assistant/TaskFrame.h"

TEST(TaskFrame, EmptyObjectTakesTheStoredDefaults)
{
    SimulatedClock clock;
    const TaskFrame frame = TaskFrame::fromJson(QJsonObject(), clock);
    EXPECT_FALSE(frame.id.isNull());
    EXPECT_EQ(frame.rawText, QString());
    EXPECT_EQ(frame.trueGoal, QString());
    EXPECT_EQ(frame.surfaceIntent, AssistantIntent::assistantChat);
    EXPECT_EQ(frame.source, ContentSource::unknown);
    EXPECT_EQ(frame.target, AnswerTarget::chatAndOverlay);
    EXPECT_TRUE(frame.requiredContext.isEmpty());
    EXPECT_TRUE(frame.missingInfo.isEmpty());
    EXPECT_EQ(frame.riskLevel, RiskLevel::low);
    EXPECT_EQ(frame.confidence, 0.6);
    EXPECT_EQ(frame.suggestedAction, QStringLiteral("answerInChat"));
    EXPECT_FALSE(frame.requiresConfirmation);
    EXPECT_EQ(frame.space, AssistantSpace::global);
    // A missing creation time is taken from the clock passed to fromJson, which must not move
    // between the two readings.
    EXPECT_EQ(frame.createdAt, clock.now());
}

TEST(TaskFrame, OnlyEmptyGoalAndActionAreReplaced)
{
    struct Case {
        const char* json;
        const char* trueGoal;
        const char* suggestedAction;
    };
    // An empty or missing goal is replaced by the raw text, and a missing action by
    // "answerInChat". A single space is not empty, so the third row keeps it in both fields;
    // trimming before the check would break that row.
    const Case cases[] = {
        {R"({"rawText": "翻译这段", "trueGoal": ""})", "翻译这段", "answerInChat"},
        {R"({"rawText": "翻译这段"})", "翻译这段", "answerInChat"},
        {R"({"rawText": "翻译这段", "trueGoal": " ", "suggestedAction": " "})", " ", " "},
        {R"({"rawText": "a", "trueGoal": "b", "suggestedAction": "webSearch"})", "b", "webSearch"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.json);
        const TaskFrame frame = TaskFrame::fromJson(jsonObject(c.json));
        EXPECT_EQ(frame.trueGoal, QString::fromUtf8(c.trueGoal));
        EXPECT_EQ(frame.suggestedAction, QString::fromUtf8(c.suggestedAction));
    }
}

TEST(TaskFrame, TargetAndRequiredContextFallBackTheOtherEnumerationsFail)
{
    struct Case {
        const char* json;
        const char* error; // nullptr: decodes
    };
    // The fallback covers only strings that are not recognized: a number as target or a null
    // inside requiredContext still fails. For the other enumerations an unknown name is an error,
    // and "Voice" shows that case counts there.
    const Case cases[] = {
        {R"({"target": "Chat"})", nullptr},
        {R"({"target": ""})", nullptr},
        {R"({"target": 3})", "target: expected a string, found a number"},
        {R"({"requiredContext": ["screen", "calendar", "calendar"]})", nullptr},
        {R"({"requiredContext": [null]})", "requiredContext[0]: expected a string, found null"},
        {R"({"surfaceIntent": "chat"})", "surfaceIntent: unknown AssistantIntent value \"chat\""},
        {R"({"riskLevel": "critical"})", "riskLevel: unknown RiskLevel value \"critical\""},
        {R"({"source": "Voice"})", "source: unknown ContentSource value \"Voice\""},
        {R"({"space": "home"})", "space: unknown AssistantSpace value \"home\""},
        {R"({"confidence": "high"})", "confidence: expected a number, found a string"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.json);
        const auto error = decodingError<TaskFrame>(jsonObject(c.json));
        if (c.error)
            EXPECT_EQ(error, QString::fromUtf8(c.error));
        else
            EXPECT_EQ(error, std::nullopt);
    }
    // This target becomes chat, which is not the value a missing target gets: the empty object
    // above gives chatAndOverlay.
    EXPECT_EQ(TaskFrame::fromJson(jsonObject(R"({"target": "Chat"})")).target, AnswerTarget::chat);
    EXPECT_EQ(TaskFrame::fromJson(jsonObject(R"({"target": "chatAndOverlay"})")).target, AnswerTarget::chatAndOverlay);
    // "calendar" and "x" each become environment in their own place, so the list keeps its length
    // and order and may hold duplicates. The outer parentheses keep the commas in the braces from
    // splitting the macro's arguments.
    EXPECT_EQ(TaskFrame::fromJson(jsonObject(R"({"requiredContext": ["screen", "calendar", "web", "x"]})")).requiredContext,
              (QList<RequiredContext> {RequiredContext::screen, RequiredContext::environment, RequiredContext::web,
                                       RequiredContext::environment}));
}

TEST(TaskFrame, FrameMadeInCodeKeepsItsDefaultsThroughARoundTrip)
{
    const TaskFrame frame {
        .rawText = QStringLiteral("这是什么"),
        .surfaceIntent = AssistantIntent::screenUnderstanding,
        .trueGoal = QStringLiteral("解释屏幕内容"),
        .target = AnswerTarget::overlay,
        .suggestedAction = QStringLiteral("analyzeScreen"),
        .createdAt = utc(2025, 3, 7, 6, 5, 9),
    };
    // These two defaults hold for frames made in code. A frame decoded without the keys gets 0.6
    // and an unknown source instead.
    EXPECT_EQ(frame.confidence, 0.7);
    EXPECT_EQ(frame.source, ContentSource::voice);
    const QJsonObject written = frame.toJson();
    // The encoder writes defaults and empty lists too, so this count changes whenever a key is
    // added to or dropped from the output.
    EXPECT_EQ(written.size(), 15);
    EXPECT_EQ(written.value(QLatin1String("requiredContext")).toArray(), QJsonArray());
    // Because the confidence and the source are written out, decoding does not replace them with
    // its own defaults.
    EXPECT_EQ(roundTrip(frame), frame);
    // Risk levels are ordered, so code can compare them.
    EXPECT_LT(RiskLevel::medium, RiskLevel::high);
}
