#pragma once

#include "insertion/AccessibilityFocusResolver.h"
#include "insertion/InsertionGuards.h"

#include <optional>

// What a delivery reads of the front application before its final gate; none of it
// depends on the text, so it may be read ahead while a dictation is transcribed.
struct DispatchRead {
    bool secureEventInput = false;
    bool trusted = true;
    AccessibilityFocusResolver::Snapshot focus;
    std::optional<AccessibleElement> editable;
    std::optional<InsertionGuards::InputIssue> issue;
    // The end of the editable element's text before its caret; none for a password field,
    // a terminal, or a field that did not tell.
    std::optional<QString> beforeCaret;
    // Read while the text was made, not by this delivery.
    bool readAhead = false;

    // Blocking, in one read batch; any thread.
    static DispatchRead read(AccessibilityService& service, qint64 processIdentifier);
};
