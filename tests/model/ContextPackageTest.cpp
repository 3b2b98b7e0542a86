/*
 * Tests how a context package and its environment are read from JSON and written back. Each input
 * is a small literal; the package tests splice theirs around one shared minimal environment, so a
 * case shows just the members it is about. Good input goes through fromJson and is checked by
 * field and by toJson, while bad input goes through decodingError, whose text must match exactly,
 * path included. The last test fills in a decoded package by hand to check its one-line summary.
 */
#include "ModelTestSupport.h"
#include "model/context/ContextPackage.h"

namespace {

const char* const minimalEnvironment = R"({"capturedAt": "2025-03-07T06:05:09Z", "wakeSource": "manual"})";

// `members` lands right after the environment value, so a non-empty argument must begin with its
// own comma. An empty one gives a package holding nothing but the environment.
QJsonObject package(const char* members)
{
    return jsonObject((QByteArray("{\"environment\": ") + minimalEnvironment + members + "}").constData());
}

} // namespace

TEST(EnvironmentContext, OnlyCaptureTimeAndWakeSourceAreRequired)
{
    const QJsonObject object = jsonObject(minimalEnvironment);
    const EnvironmentContext environment = EnvironmentContext::fromJson(object);
    EXPECT_EQ(environment.capturedAt, utc(2025, 3, 7, 6, 5, 9));
    EXPECT_EQ(environment.wakeSource, QStringLiteral("manual"));
    EXPECT_FALSE(environment.frontmostAppName || environment.processIdentifier || environment.hasFocusedTextInput
                 || environment.isSecureTextInput || environment.selectedText || environment.recentIntent);
    // Equality with the input also shows that unset optionals are left out, not written as null,
    // and that the time returns in the same text.
    EXPECT_EQ(environment.toJson(), object);

    EXPECT_EQ(decodingError<EnvironmentContext>(jsonObject(R"({"capturedAt": "2025-03-07T06:05:09Z"})")),
              QStringLiteral("wakeSource: missing key"));
    EXPECT_EQ(decodingError<EnvironmentContext>(jsonObject(R"({"wakeSource": "manual"})")),
              QStringLiteral("capturedAt: missing key"));
    EXPECT_EQ(decodingError<EnvironmentContext>(jsonObject(
                  R"({"capturedAt": "2025-03-07T06:05:09Z", "wakeSource": "manual", "recentIntent": "chat"})")),
              QStringLiteral("recentIntent: unknown AssistantIntent value \"chat\""));
}

TEST(ContextPackage, PackageWithOnlyAnEnvironment)
{
    SimulatedClock clock;
    // The clock supplies assembledAt when the key is absent, so the expected time below can be
    // asked of the same clock.
    const ContextPackage decoded = ContextPackage::fromJson(package(""), clock);
    EXPECT_EQ(decoded.staticGuidance, QString());
    EXPECT_TRUE(decoded.recentConversation.isEmpty());
    EXPECT_EQ(decoded.rawUserText, QString());
    EXPECT_EQ(decoded.assembledAt, clock.now());
    EXPECT_EQ(decodingError<ContextPackage>(jsonObject(R"({"rawUserText": "hi"})")),
              QStringLiteral("environment: missing key"));
}

TEST(ContextPackage, ConversationIsReadFromTheLegacyKeyOnlyWhenTheCurrentOneIsAbsent)
{
    struct Case {
        const char* members;
        QStringList texts;            // empty with error set
        // Rows that should decode leave this out; the null then sends them down the round-trip
        // half of the loop.
        const char* error = nullptr;
    };
    // A null current key counts as absent and lets the legacy list in, but an empty list counts as
    // present and wins. A current key of the wrong type is an error even when a valid legacy list
    // stands beside it.
    const Case cases[] = {
        {R"(, "recentNotes": [{"text": "旧"}])", {"旧"}},
        {R"(, "recentConversation": [{"text": "新"}], "recentNotes": [{"text": "旧"}])", {"新"}},
        {R"(, "recentConversation": null, "recentNotes": [{"text": "旧"}])", {"旧"}},
        // The legacy key is not read at all when the current one holds a list.
        {R"(, "recentConversation": [], "recentNotes": 7)", {}},
        {R"(, "recentNotes": 7)", {}, "recentNotes: expected an array, found a number"},
        {R"(, "recentConversation": {}, "recentNotes": [])", {}, "recentConversation: expected an array, found an object"},
        {R"(, "recentConversation": [{"role": "bot"}])", {}, "recentConversation[0].role: unknown NoteRole value \"bot\""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.members);
        const QJsonObject object = package(c.members);
        if (c.error) {
            EXPECT_EQ(decodingError<ContextPackage>(object), QString::fromUtf8(c.error));
            continue;
        }
        const ContextPackage decoded = ContextPackage::fromJson(object);
        QStringList texts;
        for (const AssistantNote& note : decoded.recentConversation)
            texts.append(note.text);
        EXPECT_EQ(texts, c.texts);
        const QJsonObject written = decoded.toJson();
        // Writing moves old data over: texts read from recentNotes come out under
        // recentConversation.
        EXPECT_FALSE(written.contains(QLatin1String("recentNotes")));
        EXPECT_EQ(written.value(QLatin1String("recentConversation")).toArray().size(), c.texts.size());
        // Members the input never had are written too, with their defaults, so the key set is the
        // same for each decoded row.
        EXPECT_EQ(sortedKeys(written), (QStringList {"assembledAt", "environment", "rawUserText", "recentConversation",
                                                     "staticGuidance"}));
    }
}

TEST(ContextPackage, DebugSummary)
{
    ContextPackage decoded = ContextPackage::fromJson(package(""));
    EXPECT_EQ(decoded.debugSummary(), QStringLiteral("app=nil conversation=0"));
    decoded.environment.frontmostAppName = QStringLiteral("Slack");
    decoded.recentConversation = {AssistantNote(), AssistantNote()};
    EXPECT_EQ(decoded.debugSummary(), QStringLiteral("app=Slack conversation=2"));
    // Placeholders inside the name stay as they are.
    decoded.environment.frontmostAppName = QStringLiteral("A%2 %1");
    EXPECT_EQ(decoded.debugSummary(), QStringLiteral("app=A%2 %1 conversation=2"));
}
