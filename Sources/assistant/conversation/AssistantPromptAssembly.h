#pragma once

#include "model/assistant/AssistantConversationTurn.h"
#include "model/context/ContextPackage.h"
#include "model/assistant/TaskFrame.h"

#include <QList>
#include <QString>

#include <optional>

// The texts an assistant answer is built from. No input is shortened.
namespace AssistantPromptAssembly {

// The current request, its task card, the state of a long counting task when one is
// given (even an empty one) and three environment lines, one element per line.
QString buildAssistantUserPrompt(const TaskFrame& needFrame, const ContextPackage& contextPackage,
                                 const std::optional<QString>& aggregateJoinedPeopleSessionSummary);

// Earlier turns as readable blocks, for the request-assembly record only.
QString assistantConversationText(const QList<AssistantConversationTurn>& turns);

// The counting rules appended to a counting session's summary; none without a summary.
std::optional<QString> aggregateJoinedPeoplePromptBlock(const std::optional<QString>& summary);

} // namespace AssistantPromptAssembly
