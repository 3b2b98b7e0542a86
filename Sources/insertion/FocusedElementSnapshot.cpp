#include "insertion/FocusedElementSnapshot.h"

namespace {

namespace AX = AccessibilityAttribute;

const QString secureRole = QStringLiteral("AXSecureTextField");

std::optional<QString> text(const AccessibleRead& read)
{
    const auto* value = std::get_if<QString>(&read.value);
    return read.error == AccessibilityError::success && value ? std::optional<QString>(*value) : std::nullopt;
}

std::optional<bool> flag(const AccessibleRead& read)
{
    const auto* value = std::get_if<bool>(&read.value);
    return read.error == AccessibilityError::success && value ? std::optional<bool>(*value) : std::nullopt;
}

std::optional<AccessibleTextRange> range(const AccessibleRead& read)
{
    const auto* value = std::get_if<AccessibleTextRange>(&read.value);
    return read.error == AccessibilityError::success && value ? std::optional<AccessibleTextRange>(*value) : std::nullopt;
}

// Unknown is protected: a read that ran out says nothing about what the field is.
bool protects(const AccessibleRead& role, const AccessibleRead& subrole)
{
    return role.error == AccessibilityError::cannotComplete || subrole.error == AccessibilityError::cannotComplete
        || text(role) == secureRole || text(subrole) == secureRole;
}

} // namespace

bool FocusedElementSnapshot::isProtected(AccessibilityService& service, const AccessibleElement& element,
                                         AccessibilityService::Timeout timeout)
{
    AccessibilityService::ReadBatch batch(service);
    const AccessibleRead role = service.read(element, AX::role, timeout);
    return protects(role, service.read(element, AX::subrole, timeout));
}

FocusedElementSnapshot FocusedElementSnapshot::read(AccessibilityService& service, const AccessibleElement& element,
                                                    AccessibilityService::Timeout timeout)
{
    AccessibilityService::ReadBatch batch(service);
    FocusedElementSnapshot snapshot;
    snapshot.element = element;
    const AccessibleRead role = service.read(element, AX::role, timeout);
    const AccessibleRead subrole = service.read(element, AX::subrole, timeout);
    snapshot.role = text(role);
    snapshot.protectedInput = protects(role, subrole);
    snapshot.enabled = flag(service.read(element, AX::enabled, timeout));
    snapshot.editable = flag(service.read(element, AX::editable, timeout));
    const AccessibleRead position = service.read(element, AX::position, timeout);
    const AccessibleRead size = service.read(element, AX::size, timeout);
    const auto* point = std::get_if<QPointF>(&position.value);
    const auto* extent = std::get_if<QSizeF>(&size.value);
    if (position.error == AccessibilityError::success && size.error == AccessibilityError::success && point && extent)
        snapshot.frame = QRectF(*point, *extent);
    if (snapshot.protectedInput)
        return snapshot;
    snapshot.value = text(service.read(element, AX::value, timeout));
    snapshot.selection = range(service.read(element, AX::selectedTextRange, timeout));
    snapshot.markedText = text(service.read(element, AX::markedText, timeout));
    snapshot.markedRange = range(service.read(element, AX::markedTextRange, timeout));
    return snapshot;
}
