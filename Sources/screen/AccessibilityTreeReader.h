#pragma once

#include "model/context/AccessibilityTreeBudget.h"
#include "model/context/AccessibilityTreeSnapshot.h"
#include "platform/AccessibilityService.h"
#include "platform/RunningApplications.h"

#include <optional>

// Reads an application's focused window (or a named one) into a bounded snapshot, sorts
// its text into content and window furniture, and rates how much content it holds.
// Blocking: run it off the main thread (AccessibilityCaptureWorker).
namespace AccessibilityTreeReader {

// Each call into the other application may take this long at most.
inline constexpr AccessibilityService::Timeout readTimeout {100};

// None when the program is not trusted for accessibility.
std::optional<AccessibilityTreeSnapshot> capture(AccessibilityService& service, const RunningApplication& application,
    const AccessibilityTreeBudget& budget = AccessibilityTreeBudget::productionDefault(),
    std::optional<AccessibleElement> lockedWindow = std::nullopt, std::optional<AccessibleElement> focusAnchor = std::nullopt);

// Asks a web-engine application for its full tree, once per process (pid and start time).
void enableEnhancedAccessibilityIfNeeded(AccessibilityService& service, const AccessibleElement& applicationElement,
    const RunningApplication& application);

std::optional<QString> flattenedText(const std::optional<AccessibilityTreeSnapshot>& snapshot, qsizetype maximumLength = 3000);
std::optional<QRectF> sanitizedRect(QPointF position, QSizeF size);

// Attribute readers; a failed read or a value of another kind gives nothing.
std::optional<QString> stringAttribute(AccessibilityService& service, const AccessibleElement& element, const QString& attribute,
    AccessibilityService::Timeout timeout = readTimeout);
std::optional<bool> boolAttribute(AccessibilityService& service, const AccessibleElement& element, const QString& attribute,
    AccessibilityService::Timeout timeout = readTimeout);
QList<AccessibleElement> elementList(AccessibilityService& service, const AccessibleElement& element, const QString& attribute,
    AccessibilityService::Timeout timeout = readTimeout);
std::optional<AccessibleElement> elementAttribute(AccessibilityService& service, const AccessibleElement& element,
    const QString& attribute, AccessibilityService::Timeout timeout = readTimeout);
std::optional<QRectF> rectAttribute(AccessibilityService& service, const AccessibleElement& element,
    AccessibilityService::Timeout timeout = readTimeout);
std::optional<AccessibleElement> focusedWindowElement(AccessibilityService& service, const AccessibleElement& applicationElement,
    AccessibilityService::Timeout timeout = readTimeout);

// Lines trimmed, blank and repeated lines dropped, cut to `maximumLength` characters.
QString cleanText(const QString& text, qsizetype maximumLength);
QString flattenedFingerprintText(const AccessibilityTreeNode& node);
// User-perceived characters.
qsizetype characterCount(const QString& text);
// The first `count` user-perceived characters.
QString leadingCharacters(const QString& text, qsizetype count);
bool isSecureRole(const std::optional<QString>& role, const std::optional<QString>& subrole);

} // namespace AccessibilityTreeReader
