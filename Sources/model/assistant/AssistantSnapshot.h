#pragma once

#include "model/assistant/AgentSession.h"
#include "model/assistant/AssistantNote.h"
#include "model/assistant/AssistantTask.h"
#include "model/assistant/ConversationSession.h"
#include "model/DictionaryEntry.h"
#include "model/assistant/ToolActionCandidate.h"
#include "model/TranscriptionMetricSample.h"

#include <QByteArray>
#include <QList>

// The whole persisted state of the assistant: the content of "store.json". The lists keep
// the store's order; the store sets `updatedAt` whenever it changes the content.
struct AssistantSnapshot {
    QList<AssistantNote> notes;
    QList<AssistantTask> tasks;
    QList<DictionaryEntry> userDictionary;
    QList<AgentSession> agentSessions;
    QList<ConversationSession> conversationSessions;
    QList<TranscriptionMetricSample> transcriptionMetrics;
    QList<ToolActionCandidate> toolActionCandidates;
    QDateTime updatedAt = QDateTime::currentDateTimeUtc();

    bool operator==(const AssistantSnapshot&) const = default;

    // All lists empty, updated now.
    static AssistantSnapshot empty(const Clock& clock = Clock::system());

    QJsonObject toJson() const;
    void writeJson(JsonWriter& json) const;
    // Tolerant of missing keys; one element that its record cannot decode fails the whole
    // snapshot.
    static AssistantSnapshot fromJson(const QJsonObject& object, const Clock& clock = Clock::system());
    static AssistantSnapshot readJson(const JsonReader& json);

    // The store file's bytes: pretty-printed, keys sorted.
    QByteArray encodeFile() const;
    // Saves those bytes in place of the file at `path` all or nothing, handing them to the
    // disk while the rest is still being encoded. False with `error` set when it failed;
    // `bytesWritten` is the file's size.
    bool saveFile(const QString& path, QString* error = nullptr, qsizetype* bytesWritten = nullptr) const;
    // None when the bytes do not decode; `error` then says what failed, for example
    // "notes[3].role: unknown NoteRole value \"robot\"".
    static std::optional<AssistantSnapshot> decodeFile(const QByteArray& bytes, const Clock& clock = Clock::system(),
                                                       QString* error = nullptr);
};
