#pragma once

#include "platform/AccessibilityService.h"

#include <QRectF>

#include <optional>

// What the focus resolver, the insertion guards and the paste prediction decide on about one
// element, read once inside one read batch. Role and states come first; the text, the
// selection and the marked text are read only when they show the element is not a password
// field. A role or subrole that could not be read in time counts as a password field.
struct FocusedElementSnapshot {
    AccessibleElement element;
    std::optional<QString> role;
    // A password field, or one that could not be told apart from one: nothing of its text is read.
    bool protectedInput = true;
    std::optional<bool> enabled;
    std::optional<bool> editable;
    std::optional<QString> value;
    std::optional<AccessibleTextRange> selection;
    std::optional<QString> markedText;
    std::optional<AccessibleTextRange> markedRange;
    std::optional<QRectF> frame;
    // A read ran out of time: what is missing was not answered, which says nothing of the field.
    bool unanswered = false;

    // Blocking, each read bounded by `timeout`; opens a read batch of its own when none is open.
    static FocusedElementSnapshot read(AccessibilityService& service, const AccessibleElement& element,
                                       AccessibilityService::Timeout timeout = AccessibilityService::Timeout {50});
    // Role and subrole only: whether the text may be read at all.
    static bool isProtected(AccessibilityService& service, const AccessibleElement& element,
                            AccessibilityService::Timeout timeout = AccessibilityService::Timeout {50});
};
