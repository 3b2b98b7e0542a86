#pragma once

#include "model/assistant/AssistantImageRoutingSnapshot.h"
#include "model/assistant/AssistantSnapshot.h"
#include "model/context/EnvironmentContext.h"

#include <QStringList>

struct AssistantImageRoutingDecision {
    AssistantImageDisposition predictedDisposition = AssistantImageDisposition::sendTextOnly;
    AssistantImageDisposition executedDisposition = AssistantImageDisposition::sendTextOnly;
    bool shouldSendImage = false;
    double confidence = 0;
    QString reason;
    QStringList evidence;
    AssistantImageClassifierContextSnapshot classifierContext;

    bool operator==(const AssistantImageRoutingDecision&) const = default;
    // "predicted=… executed=… shouldSendImage=… confidence=0.92 reason=… evidence=a,b <context>"
    QString debugSummary() const;
};

// Local rules: does an assistant request go to the model with a screen image or as text
// only? Reads the store's notes (the user's three newest texts). No state.
namespace AssistantImageRouter {

AssistantImageRoutingDecision decide(const QString& text, const EnvironmentContext& environment,
                                     const AssistantSnapshot& snapshot, bool routingEnabled);

} // namespace AssistantImageRouter
