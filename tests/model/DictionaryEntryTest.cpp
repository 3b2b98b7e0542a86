/*
 * Pins down the defaults, stored strings and display labels of dictionary entries, tasks and app
 * sections. The sparse-record tests decode a single member with a simulated clock, check what
 * fills the gaps, then look at the written form to see which members are left out. Other tests
 * feed in wrong values and compare the whole error text, or send a filled entry through JSON and
 * back. The enumeration tests call the free functions title, isAutomatic, isDiagnostic and
 * fromString directly.
 */
#include "ModelTestSupport.h"
#include "model/AppSection.h"
#include "model/assistant/AssistantTask.h"
#include "model/DictionaryEntry.h"

TEST(DictionaryEntry, EntryWithOnlyATermIsAConfirmedManualEntry)
{
    SimulatedClock clock;
    const DictionaryEntry entry = DictionaryEntry::fromJson(jsonObject(R"({"term": "Kubernetes"})"), clock);
    EXPECT_EQ(entry.term, QStringLiteral("Kubernetes"));
    // An entry stored without an identifier is given one while it is read, so later code never
    // sees a null one from this path.
    EXPECT_FALSE(entry.id.isNull());
    EXPECT_TRUE(entry.spokenForms.isEmpty());
    EXPECT_EQ(entry.space, AssistantSpace::global);
    EXPECT_EQ(entry.source, DictionaryEntrySource::manual);
    EXPECT_EQ(entry.confirmationStatus, ConfirmationStatus::confirmed);
    EXPECT_EQ(entry.confidence, 1.0);
    EXPECT_EQ(entry.bias, DictionaryBiasStrength::normal);
    EXPECT_EQ(entry.hitCount, 0);
    EXPECT_EQ(entry.correctionCount, 0);
    // An entry has fourteen members; without these three times, eleven remain to be written.
    EXPECT_FALSE(entry.lastUsedAt || entry.lastMatchedAt || entry.lastCorrectedAt);
    EXPECT_EQ(entry.createdAt, clock.now());
    // The optional times stay out of the written form.
    EXPECT_EQ(entry.toJson().size(), 11);
}

TEST(DictionaryEntry, StoredValuesAreKeptAndUnknownEnumerationStringsFail)
{
    // Zero is a real confidence and must not be taken for "not set". Null does count as missing
    // and gives the default 1.0.
    EXPECT_EQ(DictionaryEntry::fromJson(jsonObject(R"({"confidence": 0})")).confidence, 0.0);
    EXPECT_EQ(DictionaryEntry::fromJson(jsonObject(R"({"confidence": null})")).confidence, 1.0);
    EXPECT_EQ(decodingError<DictionaryEntry>(jsonObject(R"({"bias": "extreme"})")),
              QStringLiteral("bias: unknown DictionaryBiasStrength value \"extreme\""));
    // Matching is case-sensitive: "manual" is the stored string, so "Manual" is refused instead of
    // falling back to the default.
    EXPECT_EQ(decodingError<DictionaryEntry>(jsonObject(R"({"source": "Manual"})")),
              QStringLiteral("source: unknown DictionaryEntrySource value \"Manual\""));
    EXPECT_EQ(decodingError<DictionaryEntry>(jsonObject(R"({"confirmationStatus": "pending"})")),
              QStringLiteral("confirmationStatus: unknown ConfirmationStatus value \"pending\""));
}

TEST(DictionaryEntry, FullEntrySurvivesARoundTrip)
{
    // The times have no fraction because dates are written in whole seconds; a fraction would be
    // lost and the comparison would fail. One optional time stays unset between two set ones, to
    // show that absence survives as well.
    const DictionaryEntry entry {
        .term = QStringLiteral("张三丰"),
        .spokenForms = {"张三风", "张三峰"},
        .space = AssistantSpace::work,
        .source = DictionaryEntrySource::correction,
        .confirmationStatus = ConfirmationStatus::candidate,
        .confidence = 0.35,
        .bias = DictionaryBiasStrength::strong,
        .hitCount = 4,
        .correctionCount = 2,
        .lastUsedAt = utc(2025, 3, 1),
        .lastMatchedAt = std::nullopt,
        .lastCorrectedAt = utc(2025, 3, 2, 8),
        .createdAt = utc(2025, 2, 28, 23, 59, 59),
    };
    EXPECT_EQ(roundTrip(entry), entry);
}

TEST(DictionaryEntry, SourceLabels)
{
    EXPECT_FALSE(isAutomatic(DictionaryEntrySource::manual));
    // Imported entries count as automatic although they have a label of their own.
    for (const auto source : {DictionaryEntrySource::correction, DictionaryEntrySource::imported,
                              DictionaryEntrySource::inferred})
        EXPECT_TRUE(isAutomatic(source));
    EXPECT_EQ(title(DictionaryEntrySource::manual), QStringLiteral("手动添加"));
    EXPECT_EQ(title(DictionaryEntrySource::imported), QStringLiteral("导入"));
    // Inferred and corrected entries share one label, so the title cannot be used to tell the
    // sources apart.
    EXPECT_EQ(title(DictionaryEntrySource::inferred), title(DictionaryEntrySource::correction));
}

TEST(AssistantTask, TaskWithOnlyATitle)
{
    SimulatedClock clock;
    const AssistantTask task = AssistantTask::fromJson(jsonObject(R"({"title": "交季度报告"})"), clock);
    EXPECT_FALSE(task.isDone);
    EXPECT_EQ(task.space, AssistantSpace::global);
    EXPECT_EQ(task.dueHint, std::nullopt);
    EXPECT_EQ(task.originNoteID, std::nullopt);
    EXPECT_EQ(task.createdAt, clock.now());
    // dueHint and originNoteID are unset and therefore have no key at all in the written form.
    EXPECT_EQ(sortedKeys(task.toJson()), (QStringList {"createdAt", "id", "isDone", "space", "title"}));
    // Even the title may be missing: an empty object decodes to a task with an empty title instead
    // of failing.
    EXPECT_EQ(AssistantTask::fromJson(QJsonObject()).title, QString());
    // Values are not converted between types, so a string is refused where a boolean belongs.
    EXPECT_EQ(decodingError<AssistantTask>(jsonObject(R"({"isDone": "yes"})")),
              QStringLiteral("isDone: expected a boolean, found a string"));
}

TEST(AppSection, CasesTitlesAndStoredForm)
{
    // The list comparison covers order as well as membership, so moving a case in the
    // enumeration's list fails here.
    EXPECT_EQ(allCases<AppSection>(), (QList<AppSection> {AppSection::capture, AppSection::assistant,
                                                          AppSection::settings, AppSection::dictionary,
                                                          AppSection::account}));
    EXPECT_EQ(fromString<AppSection>(u"dictionary"), AppSection::dictionary);
    // An unknown string gives an empty optional here; the JSON reading above is what turns such a
    // string into an error.
    EXPECT_EQ(fromString<AppSection>(u"history"), std::nullopt);
    EXPECT_TRUE(isDiagnostic(AppSection::capture));
    EXPECT_TRUE(isDiagnostic(AppSection::assistant));
    EXPECT_FALSE(isDiagnostic(AppSection::settings));
    EXPECT_EQ(title(AppSection::assistant), QStringLiteral("Assistant"));
    EXPECT_EQ(systemImage(AppSection::dictionary), QStringLiteral("book.closed.fill"));
    EXPECT_EQ(fromString<InputMode>(u"assistantConversationVoice"), InputMode::assistantConversationVoice);
    EXPECT_EQ(title(AssistantSpace::personal), QStringLiteral("生活"));
}
