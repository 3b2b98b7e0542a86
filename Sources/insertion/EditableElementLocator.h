#pragma once

#include "platform/AccessibilityService.h"
#include "platform/RunningApplications.h"

#include <QDateTime>
#include <QPointF>
#include <QRectF>

#include <chrono>
#include <optional>

// The last left click in another application.
struct ExternalClickSnapshot {
    QPointF location;
    std::optional<qint64> processIdentifier;
    QDateTime recordedAt;
};

// Where an application's text field is, and where it sits on the screen. Blocking, each
// read bounded by its time-out: main-thread callers go through AccessibilityCalls.
namespace EditableElementLocator {

inline constexpr AccessibilityService::Timeout readTimeout {50};
// The fallback search takes at most this many nodes per window, and stops at this deadline.
inline constexpr int fallbackNodeLimit = 400;
inline constexpr std::chrono::milliseconds fallbackDeadline {300};

std::optional<AccessibleTextRange> selectedTextRange(AccessibilityService& service, const AccessibleElement& element);
std::optional<QRectF> elementRect(AccessibilityService& service, const AccessibleElement& element);
QString normalizedPlaceholderText(const QString& text);
std::optional<QString> sanitizedEditableValue(const std::optional<QString>& value, const std::optional<QString>& placeholder);
bool isBrowserAddressFieldFallback(AccessibilityService& service, const AccessibleElement& element,
    const std::optional<QString>& bundleIdentifier, const std::optional<QRectF>& windowRect);

std::optional<AccessibleElement> focusedElement(AccessibilityService& service, const RunningApplication& application);
std::optional<AccessibleElement> fallbackEditableElement(AccessibilityService& service, const AccessibleElement& applicationElement,
    const std::optional<QString>& bundleIdentifier);
std::optional<AccessibleElement> editableElementAtRecentClick(AccessibilityService& service, const ExternalClickSnapshot& click,
    const RunningApplication& application, const QDateTime& now);
std::optional<QRectF> focusedAnchorRect(AccessibilityService& service, const RunningApplication& application);

// For the log: the element's roles, title and which attributes it has, never its text.
QString focusedElementDebugSummary(AccessibilityService& service, const AccessibleElement& element);
QString describe(const std::optional<QRectF>& rect);
QString describe(const std::optional<RunningApplication>& application, bool isActive = false, bool isTerminated = false);

} // namespace EditableElementLocator
