/*
 * Converts the whole assistant state to JSON and back, and saves it to a file. Saving first
 * streams the text piece by piece into an atomic write; if the encoder can't go on for a reason
 * other than a refused piece, the text is built whole in memory and written again. Loading starts
 * from bytes the caller has already read and uses the given clock where times are missing.
 */
#include "model/assistant/AssistantSnapshot.h"

#include "platform/PrivateFiles.h"

AssistantSnapshot AssistantSnapshot::empty(const Clock& clock)
{
    // Sets only the time; the other members keep their defaults.
    return {.updatedAt = clock.now()};
}

QJsonObject AssistantSnapshot::toJson() const
{
    return JsonWriter::objectOf(*this);
}

void AssistantSnapshot::writeJson(JsonWriter& json) const
{
    // In the file's order: out of order, the writer would move the whole file to sort them.
    json.set("agentSessions", agentSessions)
        .set("conversationSessions", conversationSessions)
        .set("notes", notes)
        .set("tasks", tasks)
        .set("toolActionCandidates", toolActionCandidates)
        .set("transcriptionMetrics", transcriptionMetrics)
        .set("updatedAt", updatedAt)
        .set("userDictionary", userDictionary);
}

AssistantSnapshot AssistantSnapshot::fromJson(const QJsonObject& object, const Clock& clock)
{
    return readJson(JsonReader(object, clock));
}

AssistantSnapshot AssistantSnapshot::readJson(const JsonReader& json)
{
    // The order is that of the declaration, as designated initializers require, not that of the
    // file. A missing list loads as empty. `json.now()` is evaluated even when a stored time
    // exists, and is then unused.
    return {
        .notes = json.value("notes", QList<AssistantNote>()),
        .tasks = json.value("tasks", QList<AssistantTask>()),
        .userDictionary = json.value("userDictionary", QList<DictionaryEntry>()),
        .agentSessions = json.value("agentSessions", QList<AgentSession>()),
        .conversationSessions = json.value("conversationSessions", QList<ConversationSession>()),
        .transcriptionMetrics = json.value("transcriptionMetrics", QList<TranscriptionMetricSample>()),
        .toolActionCandidates = json.value("toolActionCandidates", QList<ToolActionCandidate>()),
        .updatedAt = json.value("updatedAt", json.now()),
    };
}

QByteArray AssistantSnapshot::encodeFile() const
{
    return JsonDocuments::encodePretty(*this);
}

bool AssistantSnapshot::saveFile(const QString& path, QString* error, qsizetype* bytesWritten) const
{
    // Pieces of half a megabyte: each starts its way to the disk while the next is encoded.
    constexpr qsizetype piece = qsizetype(1) << 19;
    // Both variables live outside the callbacks because the code after the write needs them.
    qsizetype written = 0;
    bool disordered = false;
    bool ok = PrivateFiles::writeAtomically(
        path,
        [&](const PrivateFiles::PieceSink& sink) {
            // Tells the two ways of stopping apart: the sink turned a piece down, or the encoder
            // gave up by itself. `writePretty` returns false for both.
            bool refused = false;
            const bool whole = JsonDocuments::writePretty(
                *this,
                [&](QByteArrayView bytes) {
                    refused = !sink(bytes);
                    // Counts only accepted pieces.
                    written += refused ? 0 : bytes.size();
                    return !refused;
                },
                piece);
            // Only an encoder that stopped by itself calls for the second attempt; after a refused
            // piece, the write error stands and nothing is retried.
            disordered = !whole && !refused;
            return whole;
        },
        error);
    if (disordered) {
        // A record whose members come out of order is sorted in memory only: the text whole.
        if (error)
            error->clear();
        const QByteArray bytes = encodeFile();
        // Replaces the count instead of adding to it, since pieces of the abandoned first attempt
        // may already be in it.
        written = bytes.size();
        ok = PrivateFiles::writeAtomically(path, bytes, error);
    }
    if (bytesWritten)
        *bytesWritten = ok ? written : 0;
    return ok;
}

std::optional<AssistantSnapshot> AssistantSnapshot::decodeFile(const QByteArray& bytes, const Clock& clock,
                                                               QString* error)
{
    return JsonDocuments::decode<AssistantSnapshot>(bytes, clock, error);
}
