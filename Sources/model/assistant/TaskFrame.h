#pragma once

#include "model/assistant/AssistantSpace.h"
#include "model/json/JsonFieldCoder.h"

#include <QDateTime>
#include <QList>
#include <QStringList>
#include <QUuid>

// What a request asks for.
enum class AssistantIntent {
    dictation,
    assistantChat,
    translate,
    rewrite,
    screenUnderstanding,
    replyFromContext,
    knowledgeQA,
    remember,
    taskCapture,
    toolActionCandidate,
};

template <>
struct EnumTraits<AssistantIntent> {
    static constexpr const char* typeName = "AssistantIntent";
    static constexpr EnumName<AssistantIntent> names[] = {
        {AssistantIntent::dictation, "dictation"},
        {AssistantIntent::assistantChat, "assistantChat"},
        {AssistantIntent::translate, "translate"},
        {AssistantIntent::rewrite, "rewrite"},
        {AssistantIntent::screenUnderstanding, "screenUnderstanding"},
        {AssistantIntent::replyFromContext, "replyFromContext"},
        {AssistantIntent::knowledgeQA, "knowledgeQA"},
        {AssistantIntent::remember, "remember"},
        {AssistantIntent::taskCapture, "taskCapture"},
        {AssistantIntent::toolActionCandidate, "toolActionCandidate"},
    };
};

// Where the content a request works on comes from.
enum class ContentSource { voice, typed, selectedText, clipboard, screen, currentApp, unknown };

template <>
struct EnumTraits<ContentSource> {
    static constexpr const char* typeName = "ContentSource";
    static constexpr EnumName<ContentSource> names[] = {
        {ContentSource::voice, "voice"},
        {ContentSource::typed, "typed"},
        {ContentSource::selectedText, "selectedText"},
        {ContentSource::clipboard, "clipboard"},
        {ContentSource::screen, "screen"},
        {ContentSource::currentApp, "currentApp"},
        {ContentSource::unknown, "unknown"},
    };
};

// Where the answer goes. An unknown stored string reads as `chat`.
enum class AnswerTarget { targetApp, chat, overlay, chatAndOverlay, taskList, confirmation };

template <>
struct EnumTraits<AnswerTarget> {
    static constexpr const char* typeName = "AnswerTarget";
    static constexpr EnumName<AnswerTarget> names[] = {
        {AnswerTarget::targetApp, "targetApp"},
        {AnswerTarget::chat, "chat"},
        {AnswerTarget::overlay, "overlay"},
        {AnswerTarget::chatAndOverlay, "chatAndOverlay"},
        {AnswerTarget::taskList, "taskList"},
        {AnswerTarget::confirmation, "confirmation"},
    };
    static constexpr AnswerTarget unknown = AnswerTarget::chat;
};

// Ordered from lowest to highest.
enum class RiskLevel { low, medium, high };

template <>
struct EnumTraits<RiskLevel> {
    static constexpr const char* typeName = "RiskLevel";
    static constexpr EnumName<RiskLevel> names[] = {
        {RiskLevel::low, "low"},
        {RiskLevel::medium, "medium"},
        {RiskLevel::high, "high"},
    };
};

// A kind of context that answering needs. An unknown stored string reads as `environment`.
enum class RequiredContext { environment, screen, web, selectedText, clipboard, recentConversation };

template <>
struct EnumTraits<RequiredContext> {
    static constexpr const char* typeName = "RequiredContext";
    static constexpr EnumName<RequiredContext> names[] = {
        {RequiredContext::environment, "environment"},
        {RequiredContext::screen, "screen"},
        {RequiredContext::web, "web"},
        {RequiredContext::selectedText, "selectedText"},
        {RequiredContext::clipboard, "clipboard"},
        {RequiredContext::recentConversation, "recentConversation"},
    };
    static constexpr RequiredContext unknown = RequiredContext::environment;
};

// The need frame: the structured reading of one assistant request. The member
// initialisers are the defaults of a frame made in code; a stored frame decodes
// tolerantly with its own defaults (confidence 0.6, source unknown, ...).
struct TaskFrame {
    QUuid id = QUuid::createUuid();
    QString rawText;
    AssistantIntent surfaceIntent = AssistantIntent::assistantChat;
    QString trueGoal;
    QString object;
    ContentSource source = ContentSource::voice;
    AnswerTarget target = AnswerTarget::chatAndOverlay;
    QList<RequiredContext> requiredContext;
    QStringList missingInfo;
    RiskLevel riskLevel = RiskLevel::low;
    double confidence = 0.7;
    // The string of the suggested tool name, such as "answerInChat".
    QString suggestedAction;
    bool requiresConfirmation = false;
    AssistantSpace space = AssistantSpace::global;
    QDateTime createdAt = QDateTime::currentDateTimeUtc();

    bool operator==(const TaskFrame&) const = default;

    QJsonObject toJson() const;
    void writeJson(JsonWriter& json) const;
    static TaskFrame fromJson(const QJsonObject& object, const Clock& clock = Clock::system());
    static TaskFrame readJson(const JsonReader& json);
};
