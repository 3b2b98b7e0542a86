#pragma once

#include "model/assistant/AssistantImageRoutingSnapshot.h"
#include "model/assistant/AssistantSpace.h"
#include "model/assistant/IntentTrainingSample.h"
#include "model/json/JsonFieldCoder.h"
#include "model/assistant/ModelRequestAssemblySnapshot.h"
#include "model/SpeechTranscriptionContext.h"

#include <QDateTime>
#include <QList>
#include <QStringList>
#include <QUuid>

#include <optional>

// Who speaks in a note.
enum class NoteRole { user, assistant, system };

template <>
struct EnumTraits<NoteRole> {
    static constexpr const char* typeName = "NoteRole";
    static constexpr EnumName<NoteRole> names[] = {
        {NoteRole::user, "user"},
        {NoteRole::assistant, "assistant"},
        {NoteRole::system, "system"},
    };
};

// Which activity produced a note.
enum class NoteActivity { transcription, assistant };

template <>
struct EnumTraits<NoteActivity> {
    static constexpr const char* typeName = "NoteActivity";
    static constexpr EnumName<NoteActivity> names[] = {
        {NoteActivity::transcription, "transcription"},
        {NoteActivity::assistant, "assistant"},
    };
};

// One timeline entry: a dictation, a request to the assistant or its answer, with how it
// came about. Decodes tolerantly so that notes of older files load; read the role and the
// screenshots through `resolvedRole` and `resolvedScreenshotPaths`.
struct AssistantNote {
    QUuid id = QUuid::createUuid();
    QString text;
    std::optional<QString> originalTranscriptionText;
    std::optional<NoteRole> role;
    std::optional<NoteActivity> activity;
    std::optional<QString> screenshotPath;
    QStringList screenshotPaths;
    std::optional<AssistantImageRoutingSnapshot> assistantImageRouting;
    std::optional<QString> transcriptionProvider;
    std::optional<qint64> transcriptionTimeToTextMs;
    std::optional<qint64> transcriptionASRTimeToTextMs;
    std::optional<qint64> transcriptionPolishingTimeMs;
    std::optional<QString> transcriptionPolishingStatus;
    std::optional<QString> transcriptionPolishingDetail;
    std::optional<QString> transcriptionPolishingInputText;
    std::optional<QString> transcriptionPolishingOutputText;
    std::optional<QString> transcriptionPolishingSystemPrompt;
    std::optional<QString> transcriptionPolishingUserPrompt;
    std::optional<SpeechTranscriptionContext> transcriptionContext;
    std::optional<IntentClassifierContextSnapshot> intentClassifierContext;
    QStringList dictionaryReviewLogs;
    std::optional<ModelRequestAssemblySnapshot> modelRequestAssembly;
    AssistantSpace space = AssistantSpace::global;
    std::optional<QUuid> conversationSessionID;
    std::optional<QUuid> needFrameID;
    std::optional<QUuid> agentSessionID;
    QList<QUuid> extractedTaskIDs;
    // The program wrote `text` itself (a failure, a status, a reply draft's frame), so it
    // is shown in the interface language; the model's answers stay as written. Stored only
    // when set.
    bool composedByProgram = false;
    QDateTime createdAt = QDateTime::currentDateTimeUtc();

    bool operator==(const AssistantNote&) const = default;

    // The way to make a note in code: fills a missing `screenshotPath` with the first of
    // `screenshotPaths` (decoding leaves both as stored).
    static AssistantNote make(AssistantNote fields);

    // The stored role, else assistant for a note with screenshots, else user.
    NoteRole resolvedRole() const;
    // The legacy path first, then the list; blanks and repeats left out.
    QStringList resolvedScreenshotPaths() const;

    QJsonObject toJson() const;
    void writeJson(JsonWriter& json) const;
    static AssistantNote fromJson(const QJsonObject& object, const Clock& clock = Clock::system());
    static AssistantNote readJson(const JsonReader& json);
};
