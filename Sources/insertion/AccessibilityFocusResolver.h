#pragma once

#include "platform/AccessibilityService.h"

#include <optional>

class RunningApplications;
struct FocusedElementSnapshot;

// Which element of a process has the keyboard focus, and whether it can be trusted; and
// the text-input, editable-element and password tests. Blocking (each call bounded by
// its time-out): main-thread callers run it through AccessibilityCalls.
class AccessibilityFocusResolver {
public:
    static constexpr AccessibilityService::Timeout defaultTimeout {50};

    enum class Source { systemWide, application, unavailable, conflictingOwner, permissionDenied };

    struct Snapshot {
        std::optional<AccessibleElement> element;
        Source source = Source::unavailable;
        std::optional<qint64> ownerPID;
        int systemError = AccessibilityError::success;
        std::optional<int> applicationError;

        // A paste may go ahead when the focus merely cannot be seen, never when another
        // process owns it or access is denied.
        bool permitsBestEffortPaste() const
        {
            return source == Source::systemWide || source == Source::application || source == Source::unavailable;
        }
        QString diagnosticDescription() const;
    };

    // `applications` is needed only with `prepareAccessibility`.
    static Snapshot resolve(AccessibilityService& service, RunningApplications* applications, qint64 processIdentifier,
        AccessibilityService::Timeout timeout = defaultTimeout, bool prepareAccessibility = false);

    // True: accepts text; false: certainly not; none: cannot be told.
    static std::optional<bool> textInputCapability(AccessibilityService& service, const AccessibleElement& element);
    // The same, decided on facts already read (asks only whether text attributes are settable).
    static std::optional<bool> textInputCapability(AccessibilityService& service, const FocusedElementSnapshot& facts);
    // The element text goes to or is read from, standing for a focused element.
    static std::optional<AccessibleElement> editableElement(AccessibilityService& service, const AccessibleElement& element);
    // A password field, or one whose role could not be read in time.
    static bool isSecureTextInput(AccessibilityService& service, const AccessibleElement& element);

    static QString toString(Source source);
};
