#pragma once

#include "model/json/EnumStrings.h"

#include <QUuid>

// How one assistant request ended.
enum class AssistantExecutionStatus { completed, needsInput, needsConfirmation, failed };

template <>
struct EnumTraits<AssistantExecutionStatus> {
    static constexpr const char* typeName = "AssistantExecutionStatus";
    static constexpr EnumName<AssistantExecutionStatus> names[] = {
        {AssistantExecutionStatus::completed, "completed"},
        {AssistantExecutionStatus::needsInput, "needsInput"},
        {AssistantExecutionStatus::needsConfirmation, "needsConfirmation"},
        {AssistantExecutionStatus::failed, "failed"},
    };
};

// Where an assistant answer goes.
enum class ResultDisposition { insertIntoTargetApp, showOverlayOnly, saveOnly };

template <>
struct EnumTraits<ResultDisposition> {
    static constexpr const char* typeName = "ResultDisposition";
    static constexpr EnumName<ResultDisposition> names[] = {
        {ResultDisposition::insertIntoTargetApp, "insertIntoTargetApp"},
        {ResultDisposition::showOverlayOnly, "showOverlayOnly"},
        {ResultDisposition::saveOnly, "saveOnly"},
    };
};

// The outcome of one assistant request as handed back to its caller; never stored.
struct AssistantExecutionResult {
    QUuid id;
    AssistantExecutionStatus status = AssistantExecutionStatus::completed;
    QString answerText;
    ResultDisposition disposition = ResultDisposition::showOverlayOnly;
    // The answer is the program's own text (a refusal, a failure, a status), not the
    // model's or the user's words.
    bool composedByProgram = false;

    bool operator==(const AssistantExecutionResult&) const = default;
};
