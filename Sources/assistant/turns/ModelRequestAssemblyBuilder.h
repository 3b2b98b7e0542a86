#pragma once

#include "assistant/tools/WebToolPlanner.h"
#include "configuration/AppConfiguration.h"
#include "model/assistant/AIAssistantTurnRequest.h"
#include "model/context/ContextPackage.h"
#include "model/assistant/ModelRequestAssemblySnapshot.h"
#include "model/assistant/TaskFrame.h"

#include <QCoro/QCoroTask>

#include <optional>

struct AssistantTurnContext;

// What the pipeline assembled for the model in one turn, for the inspection views. Only
// in diagnostic logging mode; the clipboard is recorded by its length, never its text,
// since the record is stored with the note.
namespace ModelRequestAssemblyBuilder {

// `plan` is the web planner's plan of the need frame; a search plan (with no missing
// information and no reply draft) records the web-search form.
ModelRequestAssemblySnapshot build(const AIAssistantTurnRequest& turn, const TaskFrame& taskFrame,
                                   const ContextPackage& contextPackage, const QString& route,
                                   const std::optional<QString>& aggregateJoinedPeopleSessionSummary,
                                   const std::optional<WebToolPlan>& plan, const AppConfiguration& configuration,
                                   const QDateTime& now);

// None while logging is off (nothing else is computed); otherwise asks the planner and builds.
QCoro::Task<std::optional<ModelRequestAssemblySnapshot>> buildIfLogging(
    AIAssistantTurnRequest turn, TaskFrame taskFrame, ContextPackage contextPackage, QString route,
    std::optional<QString> aggregateJoinedPeopleSessionSummary, AssistantTurnContext context);

} // namespace ModelRequestAssemblyBuilder
