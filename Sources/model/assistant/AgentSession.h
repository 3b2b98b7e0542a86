#pragma once

#include "model/context/ContextPackage.h"
#include "model/assistant/TaskFrame.h"

#include <QList>

enum class AgentStepPhase { think, act, observe };

template <>
struct EnumTraits<AgentStepPhase> {
    static constexpr const char* typeName = "AgentStepPhase";
    static constexpr EnumName<AgentStepPhase> names[] = {
        {AgentStepPhase::think, "think"},
        {AgentStepPhase::act, "act"},
        {AgentStepPhase::observe, "observe"},
    };
};

// One think, act or observe step of an agent run.
struct AgentStep {
    QUuid id = QUuid::createUuid();
    qint64 index = 0;
    AgentStepPhase phase = AgentStepPhase::think;
    QString thought;
    QString action;
    QString observation;
    QDateTime createdAt = QDateTime::currentDateTimeUtc();

    bool operator==(const AgentStep&) const = default;

    QJsonObject toJson() const;
    void writeJson(JsonWriter& json) const;
    static AgentStep fromJson(const QJsonObject& object, const Clock& clock = Clock::system());
    static AgentStep readJson(const JsonReader& json);
};

enum class AgentSessionStatus { running, needsInput, completed, needsConfirmation, executing, failed, cancelled, expired };

template <>
struct EnumTraits<AgentSessionStatus> {
    static constexpr const char* typeName = "AgentSessionStatus";
    static constexpr EnumName<AgentSessionStatus> names[] = {
        {AgentSessionStatus::running, "running"},
        {AgentSessionStatus::needsInput, "needsInput"},
        {AgentSessionStatus::completed, "completed"},
        {AgentSessionStatus::needsConfirmation, "needsConfirmation"},
        {AgentSessionStatus::executing, "executing"},
        {AgentSessionStatus::failed, "failed"},
        {AgentSessionStatus::cancelled, "cancelled"},
        {AgentSessionStatus::expired, "expired"},
    };
};

// One run of the agent loop. Nothing creates runs any more; stored ones are carried
// through load and save unchanged, so the coding is strict and exact.
struct AgentSession {
    QUuid id = QUuid::createUuid();
    TaskFrame needFrame;
    ContextPackage contextPackage;
    QList<AgentStep> steps;
    std::optional<QString> finalText;
    AgentSessionStatus status = AgentSessionStatus::running;
    QDateTime createdAt = QDateTime::currentDateTimeUtc();
    std::optional<QDateTime> completedAt;

    bool operator==(const AgentSession&) const = default;

    QJsonObject toJson() const;
    void writeJson(JsonWriter& json) const;
    static AgentSession fromJson(const QJsonObject& object, const Clock& clock = Clock::system());
    static AgentSession readJson(const JsonReader& json);
};
