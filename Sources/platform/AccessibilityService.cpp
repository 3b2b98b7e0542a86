/*
 * Supplies the answers a backend inherits when it knows no actions, and reads a field's text only
 * after neither its role nor its subrole has named a password field.
 */
#include "platform/AccessibilityService.h"

#include <QHash>

size_t qHash(const AccessibleElement& element, size_t seed)
{
    // Covers the same two members as operator==, so equal handles hash alike.
    return qHashMulti(seed, element.busName, element.objectPath);
}

std::optional<QStringList> AccessibilityService::actionNames(const AccessibleElement&, Timeout)
{
    return std::nullopt;
}

bool AccessibilityService::performAction(const AccessibleElement&, const QString&, Timeout)
{
    return false;
}

AccessibleRead AccessibilityService::fieldValue(const AccessibleElement& element, Timeout timeout)
{
    const QString secure = QStringLiteral("AXSecureTextField");
    ReadBatch batch(*this);
    for (const QString& attribute : {AccessibilityAttribute::role, AccessibilityAttribute::subrole}) {
        const AccessibleRead kind = read(element, attribute, timeout);
        // Other errors pass: a subrole read that ends in noValue leaves name null, and the text is
        // still read.
        const auto* name = std::get_if<QString>(&kind.value);
        // A read that ran out says nothing about what the field is.
        if (kind.error == AccessibilityError::cannotComplete || (name && *name == secure))
            return {std::monostate(), kind.error == AccessibilityError::cannotComplete ? kind.error : AccessibilityError::noValue};
    }
    return read(element, AccessibilityAttribute::value, timeout);
}
