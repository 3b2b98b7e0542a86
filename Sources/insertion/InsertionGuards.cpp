#include "insertion/InsertionGuards.h"

#include "configuration/L10n.h"
#include "insertion/AccessibilityFocusResolver.h"
#include "insertion/EditableElementLocator.h"
#include "screen/AccessibilityTreeReader.h"

namespace InsertionGuards {

namespace AX = AccessibilityAttribute;

QString reason(InputIssue issue)
{
    switch (issue) {
    case InputIssue::protectedInput:
        return QStringLiteral(L10N_MARK("当前输入位置受保护，文字已保留。"));
    case InputIssue::composingText:
        return QStringLiteral(L10N_MARK("输入法正在组词，文字已保留，请结束组词后再粘贴。"));
    }
    return QString();
}

std::optional<InputIssue> insertionIssue(AccessibilityService& service, const AccessibleElement& element)
{
    const auto timeout = EditableElementLocator::readTimeout;
    if (service.isSecureEventInputEnabled())
        return InputIssue::protectedInput;
    if (AccessibilityTreeReader::stringAttribute(service, element, AX::subrole, timeout) == QStringLiteral("AXSecureTextField"))
        return InputIssue::protectedInput;
    if (AccessibilityTreeReader::boolAttribute(service, element, AX::enabled, timeout) == false
        && AccessibilityFocusResolver::textInputCapability(service, element) == true)
        return InputIssue::protectedInput;
    const auto marked = AccessibilityTreeReader::stringAttribute(service, element, AX::markedText, timeout);
    if (marked && !marked->isEmpty())
        return InputIssue::composingText;
    const AccessibleRead range = service.read(element, AX::markedTextRange, timeout);
    if (const auto* markedRange = std::get_if<AccessibleTextRange>(&range.value);
        range.error == AccessibilityError::success && markedRange && markedRange->length >= 1)
        return InputIssue::composingText;
    return std::nullopt;
}

bool currentFocusMatches(AccessibilityService& service, const std::optional<AccessibleElement>& expected, qint64 processIdentifier)
{
    const auto snapshot = AccessibilityFocusResolver::resolve(service, nullptr, processIdentifier);
    if (!snapshot.permitsBestEffortPaste())
        return false;
    if (expected)
        return snapshot.element == expected;
    return !snapshot.element;
}

std::optional<QString> readableValue(AccessibilityService& service, const AccessibleElement& element)
{
    if (AccessibilityFocusResolver::isSecureTextInput(service, element))
        return std::nullopt;
    return AccessibilityTreeReader::stringAttribute(service, element, AX::value, EditableElementLocator::readTimeout);
}

std::optional<PredictedPasteObservationState> predictedPasteObservationState(
    AccessibilityService& service, const AccessibleElement& element, const QString& insertedText)
{
    const std::optional<QString> value = readableValue(service, element);
    if (!value)
        return std::nullopt;
    std::optional<AccessibleTextRange> range = EditableElementLocator::selectedTextRange(service, element);
    if (!range) {
        if (!value->isEmpty())
            return std::nullopt;
        range = AccessibleTextRange {0, 0};
    }
    if (range->location < 0 || range->length < 0)
        return std::nullopt;
    if (value->size() < range->location || value->size() - range->location < range->length)
        return std::nullopt;
    PredictedPasteObservationState state;
    state.expectedValue = *value;
    state.expectedValue.replace(range->location, range->length, insertedText);
    state.insertionLocation = range->location;
    state.insertedLength = insertedText.size();
    return state;
}

} // namespace InsertionGuards
