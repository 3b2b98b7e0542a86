/*
 * Checks how an assistant note is read from JSON, built in code and written back. The tests pin
 * down what a missing, null or unknown value becomes, and how the role and the screenshot list are
 * worked out from fields that may be unset or overlap. Decoding is lenient about absence but
 * strict about content: a missing or null optional field is accepted, while a bad value fails the
 * whole note with a message that starts with the path to the field. Most cases go through
 * fromJson() and toJson(), and the last test also goes through the encoded file bytes.
 */
#include "ModelTestSupport.h"
#include "model/assistant/AssistantNote.h"

TEST(AssistantNote, NoteWithOnlyTextTakesTheDocumentedDefaults)
{
    // The simulated clock makes the default creation time predictable, so it can be compared for
    // equality.
    SimulatedClock clock;
    const AssistantNote note = AssistantNote::fromJson(jsonObject(R"({"text": "明天下午三点开会"})"), clock);
    EXPECT_EQ(note.text, QStringLiteral("明天下午三点开会"));
    EXPECT_FALSE(note.id.isNull());
    EXPECT_EQ(note.createdAt, clock.now());
    EXPECT_EQ(note.space, AssistantSpace::global);
    EXPECT_TRUE(note.screenshotPaths.isEmpty());
    EXPECT_TRUE(note.dictionaryReviewLogs.isEmpty());
    EXPECT_TRUE(note.extractedTaskIDs.isEmpty());
    // Every optional must be unset, not merely empty, because toJson() leaves unset ones out; the
    // key list below depends on that.
    EXPECT_FALSE(note.role || note.activity || note.screenshotPath || note.assistantImageRouting
                 || note.transcriptionContext || note.modelRequestAssembly || note.needFrameID);

    EXPECT_EQ(sortedKeys(note.toJson()),
              (QStringList {"createdAt", "dictionaryReviewLogs", "extractedTaskIDs", "id", "screenshotPaths", "space",
                            "text"}));
    // Each load of such a note gets a new identifier.
    EXPECT_NE(AssistantNote::fromJson(jsonObject(R"({"text": "x"})")).id,
              AssistantNote::fromJson(jsonObject(R"({"text": "x"})")).id);
}

// A null value is treated like a missing key, so it yields the default or an unset optional rather
// than an error, and it isn't written back as null.
TEST(AssistantNote, EmptyObjectAndNullsDecode)
{
    EXPECT_EQ(AssistantNote::fromJson(QJsonObject()).text, QString());
    const AssistantNote note = AssistantNote::fromJson(jsonObject(R"({"role": null, "space": null, "createdAt": null})"));
    EXPECT_EQ(note.role, std::nullopt);
    EXPECT_EQ(note.space, AssistantSpace::global);
    EXPECT_FALSE(note.toJson().contains(QLatin1String("role")));
}

// An unknown name is not replaced by a default, even for space, which has one when the key is
// absent. The final line shows that a known name other than the default does decode.
TEST(AssistantNote, UnknownRoleSpaceOrActivityFailsTheNote)
{
    EXPECT_EQ(decodingError<AssistantNote>(jsonObject(R"({"role": "robot"})")),
              QStringLiteral("role: unknown NoteRole value \"robot\""));
    EXPECT_EQ(decodingError<AssistantNote>(jsonObject(R"({"space": "home"})")),
              QStringLiteral("space: unknown AssistantSpace value \"home\""));
    EXPECT_EQ(decodingError<AssistantNote>(jsonObject(R"({"activity": "dictation"})")),
              QStringLiteral("activity: unknown NoteActivity value \"dictation\""));
    EXPECT_EQ(AssistantNote::fromJson(jsonObject(R"({"space": "personal"})")).space, AssistantSpace::personal);
}

TEST(AssistantNote, ResolvedRole)
{
    struct Case {
        std::optional<NoteRole> role;
        std::optional<QString> screenshotPath;
        QStringList screenshotPaths;
        NoteRole expected;
    };
    // A stated role wins over everything else. Without one, a non-empty path in either the old
    // single field or the list makes the note the assistant's, and otherwise it is the user's.
    // Empty strings don't count as screenshots, which is why the fourth case, with one in each
    // field, still gives user.
    const Case cases[] = {
        {std::nullopt, std::nullopt, {"/s/a.png"}, NoteRole::assistant},
        {std::nullopt, QStringLiteral("/s/legacy.png"), {}, NoteRole::assistant},
        {std::nullopt, std::nullopt, {}, NoteRole::user},
        {std::nullopt, QString(), {QString()}, NoteRole::user},
        {NoteRole::system, std::nullopt, {"/s/a.png"}, NoteRole::system},
        {NoteRole::user, std::nullopt, {"/s/a.png"}, NoteRole::user},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.screenshotPaths.join(',').toStdString());
        AssistantNote note;
        note.role = c.role;
        note.screenshotPath = c.screenshotPath;
        note.screenshotPaths = c.screenshotPaths;
        EXPECT_EQ(note.resolvedRole(), c.expected);
    }
}

TEST(AssistantNote, ResolvedScreenshotPathsPutTheLegacyPathFirstWithoutBlanksOrRepeats)
{
    struct Case {
        std::optional<QString> screenshotPath;
        QStringList screenshotPaths;
        QStringList expected;
    };
    // The single path goes first, then the list in its own order, skipping blanks and anything
    // already taken. With "b" as the single path and {"a", "b"} as the list, "b" leads, "a"
    // follows and the second "b" is dropped, giving {"b", "a"}.
    const Case cases[] = {
        {QString(), {QString(), "a", "a", "b"}, {"a", "b"}},
        {QStringLiteral("b"), {"a", "b"}, {"b", "a"}},
        {std::nullopt, {}, {}},
        // Exact text comparison: no path standardisation.
        {QStringLiteral("/s/./a"), {"/s/a"}, {"/s/./a", "/s/a"}},
    };
    for (const Case& c : cases) {
        AssistantNote note;
        note.screenshotPath = c.screenshotPath;
        note.screenshotPaths = c.screenshotPaths;
        EXPECT_EQ(note.resolvedScreenshotPaths(), c.expected);
    }
}

TEST(AssistantNote, MakingANoteFillsTheLegacyPathButDecodingDoesNot)
{
    // make() copies the first list entry into the single field only when the caller left that
    // field unset, so "z" survives beside a list starting with "x". Decoding leaves the field as
    // the JSON had it; code that needs every path should use resolvedScreenshotPaths() rather than
    // either field alone.
    const AssistantNote made = AssistantNote::make({.screenshotPaths = {"x", "y"}});
    EXPECT_EQ(made.screenshotPath, QStringLiteral("x"));
    const AssistantNote kept = AssistantNote::make({.screenshotPath = QStringLiteral("z"), .screenshotPaths = {"x"}});
    EXPECT_EQ(kept.screenshotPath, QStringLiteral("z"));
    const AssistantNote decoded = AssistantNote::fromJson(jsonObject(R"({"screenshotPaths": ["x", "y"]})"));
    EXPECT_EQ(decoded.screenshotPath, std::nullopt);
}

// A broken nested record is neither dropped nor replaced with an unset optional. The message joins
// the field names with dots and gives the array position, so the first bad entry reads
// dictionaryEntryIDs[0]. An explicit null in place of the record is still fine.
TEST(AssistantNote, FailingNestedRecordFailsTheNote)
{
    // A model request record lacking its user prompt.
    EXPECT_EQ(decodingError<AssistantNote>(jsonObject(R"({"modelRequestAssembly": {
        "capturedAt": "2025-03-07T06:05:09Z", "route": "text", "model": "m", "currentImagePaths": [],
        "contextImagePaths": [], "effectiveImagePaths": [], "fields": [], "systemPrompt": "s"}})")),
              QStringLiteral("modelRequestAssembly.userPrompt: missing key"));
    EXPECT_EQ(decodingError<AssistantNote>(jsonObject(R"({"transcriptionContext": {"mode": "textOnly",
        "dictionaryKeywords": ["a"], "dictionaryEntryIDs": ["x"], "debugSummary": "", "assembledAt": "2025-03-07T06:05:09Z"}})")),
              QStringLiteral("transcriptionContext.dictionaryEntryIDs[0]: \"x\" is not a UUID"));
    EXPECT_EQ(AssistantNote::fromJson(jsonObject(R"({"modelRequestAssembly": null})")).modelRequestAssembly,
              std::nullopt);
}

// An answer the program wrote itself carries the mark through both ways of writing and
// reading a file; the model's answers, and notes of older files, have none.
TEST(AssistantNote, TheProgramsOwnAnswerIsMarkedOnlyWhenSet)
{
    AssistantNote note = AssistantNote::make({.text = QStringLiteral("AI 对话已更新。"), .role = NoteRole::assistant});
    // False is written by leaving the key out, so an ordinary note's JSON doesn't change on
    // account of this field.
    EXPECT_FALSE(note.toJson().contains(QLatin1String("composedByProgram")));
    EXPECT_FALSE(JsonDocuments::encodePretty(note).contains("composedByProgram"));
    note.composedByProgram = true;
    EXPECT_EQ(note.toJson().value(QLatin1String("composedByProgram")), QJsonValue(true));
    const QByteArray file = JsonDocuments::encodePretty(note);
    // Encoding the note directly and encoding its toJson() object must give identical bytes. A
    // field added to one way of writing but not the other would show up here.
    EXPECT_EQ(file, JsonDocuments::encodePretty(note.toJson()));
    EXPECT_TRUE(AssistantNote::fromJson(note.toJson()).composedByProgram);
    const std::optional<AssistantNote> read = JsonDocuments::decode<AssistantNote>(file, Clock::system());
    // Decoding returns an optional, and the assertion stops the test before an empty one is
    // dereferenced.
    ASSERT_TRUE(read);
    EXPECT_TRUE(read->composedByProgram);
    EXPECT_EQ(read->text, note.text);
    // The mark isn't inferred from the role: an assistant note without the key reads as false.
    EXPECT_FALSE(AssistantNote::fromJson(jsonObject(R"({"text": "关闭", "role": "assistant"})")).composedByProgram);
}
