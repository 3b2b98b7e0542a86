#include "platform/AccessibilityService.h"

#include <QHash>

size_t qHash(const AccessibleElement& element, size_t seed)
{
    return qHashMulti(seed, element.busName, element.objectPath);
}
