/*
 * Reads one element's accessibility attributes into a snapshot, with helpers that turn each raw
 * answer into a typed optional. Role and subrole are asked first because they decide whether the
 * value, selection and marked text may be asked at all. The lighter check reads only those two and
 * shares the same decision, so both entry points agree on what is protected.
 */
#include "insertion/FocusedElementSnapshot.h"

namespace {

namespace AX = AccessibilityAttribute;

const QString secureRole = QStringLiteral("AXSecureTextField");

// Empty unless the read succeeded and holds a string, so a failure and an answer of another type
// look alike; a time-out shows only in the error itself.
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
    // Failures other than a time-out leave an empty optional, which never equals the secure role,
    // so an element that merely lacks a subrole stays readable.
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
    const auto ask = [&](const QString& attribute) {
        AccessibleRead read = service.read(element, attribute, timeout);
        // Sticky: once one attribute times out, later answers do not clear it.
        snapshot.unanswered = snapshot.unanswered || read.error == AccessibilityError::cannotComplete;
        return read;
    };
    const AccessibleRead role = ask(AX::role);
    const AccessibleRead subrole = ask(AX::subrole);
    snapshot.role = text(role);
    snapshot.protectedInput = protects(role, subrole);
    snapshot.enabled = flag(ask(AX::enabled));
    snapshot.editable = flag(ask(AX::editable));
    const AccessibleRead position = ask(AX::position);
    const AccessibleRead size = ask(AX::size);
    const auto* point = std::get_if<QPointF>(&position.value);
    const auto* extent = std::get_if<QSizeF>(&size.value);
    if (position.error == AccessibilityError::success && size.error == AccessibilityError::success && point && extent)
        snapshot.frame = QRectF(*point, *extent);
    // States and frame are already filled in, so a protected field can still be located on the
    // screen.
    if (snapshot.protectedInput)
        return snapshot;
    snapshot.value = text(ask(AX::value));
    snapshot.selection = range(ask(AX::selectedTextRange));
    snapshot.markedText = text(ask(AX::markedText));
    snapshot.markedRange = range(ask(AX::markedTextRange));
    return snapshot;
}
