/*
 * Settles a note's role and screenshots from fields that may be missing, and converts the note to
 * JSON and back. Decoding fills gaps with defaults but keeps a missing role missing; the two
 * resolving methods work out the answer at each call, without changing the note. The role depends
 * on the screenshots when none is stored, so a change to how paths are resolved can also change
 * who is taken to speak.
 */
#include "model/assistant/AssistantNote.h"

// Takes the note by value, so the caller's own copy isn't touched.
AssistantNote AssistantNote::make(AssistantNote fields)
{
    // Tests for a missing path, not an empty one: a path set to "" is kept, and
    // `resolvedScreenshotPaths` skips it later.
    if (!fields.screenshotPath && !fields.screenshotPaths.isEmpty())
        fields.screenshotPath = fields.screenshotPaths.first();
    return fields;
}

NoteRole AssistantNote::resolvedRole() const
{
    if (role)
        return *role;
    // Goes by the resolved paths, not the raw fields, so blank entries don't count: a note with no
    // role and the list {""} is a user note. A user note that has screenshots therefore needs its
    // role stored, or it reads as an answer.
    return resolvedScreenshotPaths().isEmpty() ? NoteRole::user : NoteRole::assistant;
}

QStringList AssistantNote::resolvedScreenshotPaths() const
{
    QStringList paths;
    if (screenshotPath && !screenshotPath->isEmpty())
        paths.append(*screenshotPath);
    // The `contains` check matters for notes from `make`, where the first path is in both fields.
    // With the path "a" and the list {"a", "", "b"} the result is {"a", "b"}.
    for (const QString& path : screenshotPaths) {
        if (!path.isEmpty() && !paths.contains(path))
            paths.append(path);
    }
    return paths;
}

QJsonObject AssistantNote::toJson() const
{
    return JsonWriter::objectOf(*this);
}

// A new field has to go in at its alphabetical place, here and in `readJson`; capitals sort before
// small letters, so "transcriptionASRTimeToTextMs" precedes "transcriptionContext". A false
// `composedByProgram` is turned into an empty optional, and `readJson` takes the missing key as
// false again, so the value survives the round trip.
void AssistantNote::writeJson(JsonWriter& json) const
{
    // In the file's order, so the writer keeps them as they come instead of sorting.
    json.set("activity", activity)
        .set("agentSessionID", agentSessionID)
        .set("assistantImageRouting", assistantImageRouting)
        .set("composedByProgram", composedByProgram ? std::optional<bool>(true) : std::nullopt)
        .set("conversationSessionID", conversationSessionID)
        .set("createdAt", createdAt)
        .set("dictionaryReviewLogs", dictionaryReviewLogs)
        .set("extractedTaskIDs", extractedTaskIDs)
        .set("id", id)
        .set("intentClassifierContext", intentClassifierContext)
        .set("modelRequestAssembly", modelRequestAssembly)
        .set("needFrameID", needFrameID)
        .set("originalTranscriptionText", originalTranscriptionText)
        .set("role", role)
        .set("screenshotPath", screenshotPath)
        .set("screenshotPaths", screenshotPaths)
        .set("space", space)
        .set("text", text)
        .set("transcriptionASRTimeToTextMs", transcriptionASRTimeToTextMs)
        .set("transcriptionContext", transcriptionContext)
        .set("transcriptionPolishingDetail", transcriptionPolishingDetail)
        .set("transcriptionPolishingInputText", transcriptionPolishingInputText)
        .set("transcriptionPolishingOutputText", transcriptionPolishingOutputText)
        .set("transcriptionPolishingStatus", transcriptionPolishingStatus)
        .set("transcriptionPolishingSystemPrompt", transcriptionPolishingSystemPrompt)
        .set("transcriptionPolishingTimeMs", transcriptionPolishingTimeMs)
        .set("transcriptionPolishingUserPrompt", transcriptionPolishingUserPrompt)
        .set("transcriptionProvider", transcriptionProvider)
        .set("transcriptionTimeToTextMs", transcriptionTimeToTextMs);
}

AssistantNote AssistantNote::fromJson(const QJsonObject& object, const Clock& clock)
{
    return readJson(JsonReader(object, clock));
}

AssistantNote AssistantNote::readJson(const JsonReader& json)
{
    // A stored identifier spares drawing a fresh one, which costs a system random read.
    AssistantNote note{.id = json.valueOr<QUuid>("id", &QUuid::createUuid)};
    // The rest in the file's order, so each search goes on where the last one ended.
    note.activity = json.optional<NoteActivity>("activity");
    // Values read with `optional` stay empty when the key is missing, so "not recorded" remains
    // different from zero or an empty text.
    note.agentSessionID = json.optional<QUuid>("agentSessionID");
    note.assistantImageRouting = json.optional<AssistantImageRoutingSnapshot>("assistantImageRouting");
    note.composedByProgram = json.value("composedByProgram", false);
    note.conversationSessionID = json.optional<QUuid>("conversationSessionID");
    // The fallback is a lambda, so the time is asked for only when none is stored. It comes from
    // the reader and so follows the clock given to `fromJson`, where the member's own default uses
    // the system time.
    note.createdAt = json.valueOr<QDateTime>("createdAt", [&] { return json.now(); });
    note.dictionaryReviewLogs = json.value("dictionaryReviewLogs", QStringList());
    note.extractedTaskIDs = json.value("extractedTaskIDs", QList<QUuid>());
    note.intentClassifierContext = json.optional<IntentClassifierContextSnapshot>("intentClassifierContext");
    note.modelRequestAssembly = json.optional<ModelRequestAssemblySnapshot>("modelRequestAssembly");
    note.needFrameID = json.optional<QUuid>("needFrameID");
    note.originalTranscriptionText = json.optional<QString>("originalTranscriptionText");
    // Left empty when missing, not guessed here: storing a guess would make it look like a
    // recorded role the next time the note is written.
    note.role = json.optional<NoteRole>("role");
    note.screenshotPath = json.optional<QString>("screenshotPath");
    note.screenshotPaths = json.value("screenshotPaths", QStringList());
    // A note stored without a space belongs to the global one, the same default as for a note made
    // in code.
    note.space = json.value("space", AssistantSpace::global);
    // A missing text becomes an empty string, so a note without one still loads.
    note.text = json.value("text", QString());
    note.transcriptionASRTimeToTextMs = json.optional<qint64>("transcriptionASRTimeToTextMs");
    note.transcriptionContext = json.optional<SpeechTranscriptionContext>("transcriptionContext");
    note.transcriptionPolishingDetail = json.optional<QString>("transcriptionPolishingDetail");
    note.transcriptionPolishingInputText = json.optional<QString>("transcriptionPolishingInputText");
    note.transcriptionPolishingOutputText = json.optional<QString>("transcriptionPolishingOutputText");
    note.transcriptionPolishingStatus = json.optional<QString>("transcriptionPolishingStatus");
    note.transcriptionPolishingSystemPrompt = json.optional<QString>("transcriptionPolishingSystemPrompt");
    note.transcriptionPolishingTimeMs = json.optional<qint64>("transcriptionPolishingTimeMs");
    note.transcriptionPolishingUserPrompt = json.optional<QString>("transcriptionPolishingUserPrompt");
    note.transcriptionProvider = json.optional<QString>("transcriptionProvider");
    note.transcriptionTimeToTextMs = json.optional<qint64>("transcriptionTimeToTextMs");
    return note;
}
