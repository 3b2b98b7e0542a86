/*
 * Decides whether a paste may go to a field, whether the focus is still the expected one, and what
 * the field should hold afterwards. The overloads taking an element read a fresh snapshot and pass
 * it to those that judge facts already read, so one snapshot can serve several checks.
 */
#include "insertion/InsertionGuards.h"

#include "insertion/AccessibilityFocusResolver.h"
#include "insertion/EditableElementLocator.h"
#include "insertion/TargetInsertionResult.h"

namespace InsertionGuards {

namespace AX = AccessibilityAttribute;

QString reason(InputIssue issue)
{
    switch (issue) {
    case InputIssue::protectedInput:
        return InsertionReason::protectedInput;
    case InputIssue::composingText:
        return InsertionReason::composing;
    }
    return QString();
}

std::optional<InputIssue> insertionIssue(AccessibilityService& service, const AccessibleElement& element)
{
    return insertionIssue(service, FocusedElementSnapshot::read(service, element, EditableElementLocator::readTimeout));
}

std::optional<InputIssue> insertionIssue(AccessibilityService& service, const FocusedElementSnapshot& facts)
{
    // Asked live even on older facts, since secure input can be switched on after the snapshot was
    // taken.
    if (service.isSecureEventInputEnabled() || facts.protectedInput)
        return InputIssue::protectedInput;
    // Compared with false, so an unknown enabled state blocks nothing; a disabled element is
    // refused here only when it is known to take text.
    if (facts.enabled == false && AccessibilityFocusResolver::textInputCapability(service, facts) == true)
        return InputIssue::protectedInput;
    if (facts.markedText && !facts.markedText->isEmpty())
        return InputIssue::composingText;
    if (facts.markedRange && facts.markedRange->length >= 1)
        return InputIssue::composingText;
    return std::nullopt;
}

bool currentFocusMatches(AccessibilityService& service, const std::optional<AccessibleElement>& expected, qint64 processIdentifier)
{
    return focusMatches(AccessibilityFocusResolver::resolve(service, nullptr, processIdentifier), expected);
}

bool focusMatches(const AccessibilityFocusResolver::Snapshot& focus, const std::optional<AccessibleElement>& expected)
{
    if (!focus.permitsBestEffortPaste())
        return false;
    if (expected)
        return focus.element == expected;
    // With no expected element, a focus that has become visible counts as a change.
    return !focus.element;
}

std::optional<QString> readableValue(AccessibilityService& service, const AccessibleElement& element)
{
    return FocusedElementSnapshot::read(service, element, EditableElementLocator::readTimeout).value;
}

std::optional<PredictedPasteObservationState> predictedPasteObservationState(
    AccessibilityService& service, const AccessibleElement& element, const QString& insertedText)
{
    return predictedPasteObservationState(FocusedElementSnapshot::read(service, element, EditableElementLocator::readTimeout),
                                          insertedText);
}

std::optional<PredictedPasteObservationState> predictedPasteObservationState(const FocusedElementSnapshot& field,
                                                                             const QString& insertedText)
{
    const std::optional<QString>& value = field.value;
    if (!value)
        return std::nullopt;
    std::optional<AccessibleTextRange> range = field.selection;
    if (!range) {
        // Without a selection the insertion point is unknown, except in an empty field, where it
        // can only be 0.
        if (!value->isEmpty())
            return std::nullopt;
        range = AccessibleTextRange {0, 0};
    }
    if (range->location < 0 || range->length < 0)
        return std::nullopt;
    // Subtracting avoids an overflow of location + length. With 5 characters and location 3,
    // length 2 fits and length 3 does not.
    if (value->size() < range->location || value->size() - range->location < range->length)
        return std::nullopt;
    PredictedPasteObservationState state;
    state.expectedValue = *value;
    // Replacing location 1, length 3 of "hello" with "XY" gives "hXYo", insertion location 1 and
    // inserted length 2.
    state.expectedValue.replace(range->location, range->length, insertedText);
    state.insertionLocation = range->location;
    state.insertedLength = insertedText.size();
    return state;
}

} // namespace InsertionGuards
