#include "model/assistant/AssistantSnapshot.h"

AssistantSnapshot AssistantSnapshot::empty(const Clock& clock)
{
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

std::optional<AssistantSnapshot> AssistantSnapshot::decodeFile(const QByteArray& bytes, const Clock& clock,
                                                               QString* error)
{
    return JsonDocuments::decode<AssistantSnapshot>(bytes, clock, error);
}
