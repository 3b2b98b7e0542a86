#include "platform/AccessibilityService.h"

#include <QHash>

size_t qHash(const AccessibleElement& element, size_t seed)
{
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
