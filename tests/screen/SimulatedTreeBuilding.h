#pragma once

#include "platform/simulated/SimulatedAccessibilityService.h"

#include <QHash>
#include <QRectF>

#include <optional>

// Building scripted accessibility trees: an element with a role, an optional frame and
// more attributes.
namespace SimulatedTreeBuilding {

using Attributes = QHash<QString, AccessibleValue>;

inline Attributes frameAttributes(QRectF frame)
{
    return {{AccessibilityAttribute::position, frame.topLeft()}, {AccessibilityAttribute::size, frame.size()}};
}

inline AccessibleElement addElement(SimulatedAccessibilityService& service, const AccessibleElement& parent, const QString& role,
    std::optional<QRectF> frame = std::nullopt, const Attributes& more = {})
{
    Attributes attributes = frame ? frameAttributes(*frame) : Attributes();
    attributes.insert(AccessibilityAttribute::role, role);
    for (auto it = more.cbegin(); it != more.cend(); ++it)
        attributes.insert(it.key(), it.value());
    return service.addElement(parent, attributes);
}

} // namespace SimulatedTreeBuilding
