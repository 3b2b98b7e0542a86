#pragma once

#include "insertion/AccessibilityFocusResolver.h"
#include "insertion/FocusedElementSnapshot.h"
#include "platform/AccessibilityService.h"

#include <optional>

// The checks made around a synthetic paste. Blocking, each read bounded by its time-out:
// main-thread callers go through AccessibilityCalls.
namespace InsertionGuards {

enum class InputIssue { protectedInput, composingText };

// What the field must look like after a successful paste; UTF-16 offsets.
struct PredictedPasteObservationState {
    QString expectedValue;
    qint64 insertionLocation = 0;
    qint64 insertedLength = 0;
    friend bool operator==(const PredictedPasteObservationState&, const PredictedPasteObservationState&) = default;
};

QString reason(InputIssue issue);

// Whether the element may receive a paste now; a password field never has its text read.
std::optional<InputIssue> insertionIssue(AccessibilityService& service, const AccessibleElement& element);
// The same on facts already read; asks the service only about secure input.
std::optional<InputIssue> insertionIssue(AccessibilityService& service, const FocusedElementSnapshot& facts);
// The focus of the process is still `expected` (or, without one, still not visible).
bool currentFocusMatches(AccessibilityService& service, const std::optional<AccessibleElement>& expected, qint64 processIdentifier);
// The same on a focus already resolved.
bool focusMatches(const AccessibilityFocusResolver::Snapshot& focus, const std::optional<AccessibleElement>& expected);
std::optional<PredictedPasteObservationState> predictedPasteObservationState(
    AccessibilityService& service, const AccessibleElement& element, const QString& insertedText);
std::optional<PredictedPasteObservationState> predictedPasteObservationState(const FocusedElementSnapshot& field,
                                                                             const QString& insertedText);
// The field's value, or none when unreadable or a password field.
std::optional<QString> readableValue(AccessibilityService& service, const AccessibleElement& element);

} // namespace InsertionGuards
