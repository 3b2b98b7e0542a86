/*
 * Checks the shared field coding rules through real records: which scalar values are accepted, how
 * dates and UUIDs are normalised, and how failures are worded. Most tests decode a literal and
 * compare either the field, the written string or the full error text. Error texts carry the path
 * to the bad value, built up through nested records and list indexes. The document test starts one
 * step earlier, from raw bytes, where parsing and the root type can fail before any field is read.
 */
#include "ModelTestSupport.h"
#include "model/assistant/AssistantNote.h"
#include "model/assistant/AssistantTask.h"
#include "model/DictionaryEntry.h"

TEST(JsonFieldCoder, ScalarValuesThatFailAndThatDecode)
{
    // An integer field goes by value, not spelling: 3.0 passes, 1.5 has a fraction, and 1e30 is
    // whole but too large. A boolean is no number. UUIDs are accepted in either case but not in
    // braces, although QUuid itself would parse those.
    struct Case {
        const char* json;
        const char* error; // nullptr: decodes
    };
    // Read through a dictionary entry: hitCount is an integer, lastUsedAt a date, id a UUID.
    const Case cases[] = {
        {R"({"hitCount": 3})", nullptr},
        {R"({"hitCount": 3.0})", nullptr},
        {R"({"hitCount": 1.5})", "hitCount: expected an integer, found 1.5"},
        {R"({"hitCount": "3"})", "hitCount: expected an integer, found a string"},
        {R"({"hitCount": 1e30})", "hitCount: expected an integer, found 1e+30"},
        {R"({"lastUsedAt": "2025-03-07T06:05:09Z"})", nullptr},
        {R"({"lastUsedAt": "2025-03-07T14:05:09+08:00"})", nullptr},
        {R"({"lastUsedAt": "2025-03-07"})", "lastUsedAt: \"2025-03-07\" is not an ISO-8601 date"},
        {R"({"lastUsedAt": 1741327509})", "lastUsedAt: expected an ISO-8601 date, found a number"},
        {R"({"id": "E621E1F8-C36C-495A-93FC-0C247A3E6E5F"})", nullptr},
        {R"({"id": "e621e1f8-c36c-495a-93fc-0c247a3e6e5f"})", nullptr},
        {R"({"id": "{E621E1F8-C36C-495A-93FC-0C247A3E6E5F}"})",
         "id: \"{E621E1F8-C36C-495A-93FC-0C247A3E6E5F}\" is not a UUID"},
        {R"({"id": "note-1"})", "id: \"note-1\" is not a UUID"},
        {R"({"confidence": 1})", nullptr},
        {R"({"confidence": true})", "confidence: expected a number, found a boolean"},
        {R"({"spokenForms": "a"})", "spokenForms: expected an array, found a string"},
        {R"({"spokenForms": ["a", 2]})", "spokenForms[1]: expected a string, found a number"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.json);
        // Just the failure matters here; each row gives one member and leaves the rest of the
        // entry to its defaults.
        const auto error = decodingError<DictionaryEntry>(jsonObject(c.json));
        if (c.error)
            EXPECT_EQ(error, QString::fromUtf8(c.error));
        else
            EXPECT_EQ(error, std::nullopt);
    }
}

TEST(JsonFieldCoder, DatesAreReadInAnyOffsetAndWrittenInUtcWholeSeconds)
{
    // 14:05:09.750 at +08:00 is 06:05:09.750 in UTC. The createdAt text has no offset and is taken
    // as UTC, not as the local time of the machine.
    const auto entry = DictionaryEntry::fromJson(
        jsonObject(R"({"lastUsedAt": "2025-03-07T14:05:09.750+08:00", "createdAt": "2025-03-07T06:05:09"})"));
    // The fraction is kept in memory and dropped on writing. It is cut, not rounded: .750 does not
    // move the written second up to 10.
    EXPECT_EQ(*entry.lastUsedAt, QDateTime(QDate(2025, 3, 7), QTime(6, 5, 9, 750), Qt::UTC));
    EXPECT_EQ(entry.createdAt, utc(2025, 3, 7, 6, 5, 9));
    const QJsonObject written = entry.toJson();
    EXPECT_EQ(written.value(QLatin1String("lastUsedAt")).toString(), QStringLiteral("2025-03-07T06:05:09Z"));
}

TEST(JsonFieldCoder, InvalidDateIsWrittenAsTheEpochSoTheFileStillLoads)
{
    // A default QDateTime is invalid and has no ISO text; written as an empty string it would make
    // the whole record fail on the next load.
    const AssistantTask task {.title = QStringLiteral("x"), .createdAt = QDateTime()};
    EXPECT_EQ(task.toJson().value(QLatin1String("createdAt")).toString(), QStringLiteral("1970-01-01T00:00:00Z"));
    EXPECT_EQ(roundTrip(task).createdAt, QDateTime::fromSecsSinceEpoch(0, Qt::UTC));
}

TEST(JsonFieldCoder, UuidsAreWrittenInUpperCase)
{
    // Lower case is accepted on reading, so an identifier can change its spelling, but not its
    // value, after one load and save.
    const auto entry = DictionaryEntry::fromJson(jsonObject(R"({"id": "e621e1f8-c36c-495a-93fc-0c247a3e6e5f"})"));
    EXPECT_EQ(entry.toJson().value(QLatin1String("id")).toString(),
              QStringLiteral("E621E1F8-C36C-495A-93FC-0C247A3E6E5F"));
}

TEST(JsonFieldCoder, ErrorNamesThePathThroughNestedRecordsAndLists)
{
    // The first list element is valid, so the index in the error must come from the element that
    // failed. A required member that is null is reported as "null value", not as "missing key".
    const auto error = decodingError<AssistantNote>(jsonObject(R"({
        "modelRequestAssembly": {
            "capturedAt": "2025-03-07T06:05:09Z", "route": "text", "model": "m",
            "currentImagePaths": [], "contextImagePaths": [], "effectiveImagePaths": [],
            "systemPrompt": "s", "userPrompt": "u",
            "fields": [
                {"id": "E621E1F8-C36C-495A-93FC-0C247A3E6E5F", "name": "a", "sentToModel": true, "summary": "", "value": ""},
                {"id": "E621E1F8-C36C-495A-93FC-0C247A3E6E5F", "name": "b", "sentToModel": null, "summary": "", "value": ""}
            ]
        }
    })"));
    EXPECT_EQ(error, QStringLiteral("modelRequestAssembly.fields[1].sentToModel: null value"));
}

TEST(JsonFieldCoder, DocumentDecodingReportsParseErrorsAndBadRoots)
{
    QString error;
    // All the calls share one error string, so each failing call must replace the text the one
    // before it left.
    EXPECT_FALSE(JsonDocuments::decode<AssistantTask>("{\"title\": ", Clock::system(), &error));
    // Only the prefix is compared, since the offset and the reason after it depend on the parser.
    EXPECT_TRUE(error.startsWith(QStringLiteral("invalid JSON at offset"))) << error.toStdString();
    EXPECT_FALSE(JsonDocuments::decode<AssistantTask>("[]", Clock::system(), &error));
    EXPECT_EQ(error, QStringLiteral("expected an object at the root"));
    EXPECT_FALSE(JsonDocuments::decode<AssistantTask>(R"({"space": "home"})", Clock::system(), &error));
    EXPECT_EQ(error, QStringLiteral("space: unknown AssistantSpace value \"home\""));
    const auto task = JsonDocuments::decode<AssistantTask>(R"({"title": "写周报"})", Clock::system(), &error);
    // Has to stop the test, because the next line dereferences the optional.
    ASSERT_TRUE(task);
    EXPECT_EQ(task->title, QStringLiteral("写周报"));
}

TEST(JsonFieldCoder, EnumerationStringsAndCases)
{
    EXPECT_EQ(toString(AssistantImageDisposition::sendTextAndImage), QStringLiteral("send_text_plus_image"));
    EXPECT_EQ(fromString<AssistantImageDisposition>(u"send_text_only"), AssistantImageDisposition::sendTextOnly);
    // Stored strings are separate from the C++ names: sendTextOnly is stored as "send_text_only",
    // and its C++ spelling is not recognised.
    EXPECT_EQ(fromString<AssistantImageDisposition>(u"sendTextOnly"), std::nullopt);
    EXPECT_EQ(fromString<NoteRole>(u"User"), std::nullopt);
    EXPECT_EQ(allCases<AssistantSpace>(),
              (QList<AssistantSpace> {AssistantSpace::global, AssistantSpace::work, AssistantSpace::personal}));
}
