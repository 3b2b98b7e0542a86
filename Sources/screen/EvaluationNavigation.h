#pragma once

#include "platform/AccessibilityService.h"
#include "platform/RunningApplications.h"
#include "screen/ocr/ConversationIdentity.h"

#include <QList>

#include <optional>

class Clock;

// A Discord conversation row the evaluation can switch to: the row's link, and whether the
// row is the remembered selected one.
struct EvaluationNavigationChoice {
    AccessibleElement element;
    bool isCurrent = false;

    friend bool operator==(const EvaluationNavigationChoice&, const EvaluationNavigationChoice&) = default;
};

// Lets the conversation-target evaluation switch Discord conversations by itself. Blocking:
// every read is bounded by the short time-outs of the conversation rules.
namespace EvaluationNavigation {

// The pressable rows around the remembered selected row, when it has at least one
// neighbour; empty for other applications and before a row was remembered.
QList<EvaluationNavigationChoice> choices(AccessibilityService& service, const Clock& clock, const QString& bundle,
    const std::optional<ConversationIdentity>& remembered);
// Presses the choice's link while Discord is in front; true when the press succeeded.
bool select(AccessibilityService& service, const std::optional<RunningApplication>& frontmost, const EvaluationNavigationChoice& choice);

} // namespace EvaluationNavigation
