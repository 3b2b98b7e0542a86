#pragma once

#include "insertion/AccessibilityFocusResolver.h"
#include "insertion/FocusedElementSnapshot.h"
#include "platform/AccessibilityService.h"

// A read ran out of time: nothing is known of what it asked.
inline bool isUnanswered(const AccessibilityFocusResolver::Snapshot& focus)
{
    return focus.systemError == AccessibilityError::cannotComplete || focus.applicationError == AccessibilityError::cannotComplete;
}

inline bool isUnanswered(const FocusedElementSnapshot& field)
{
    return field.unanswered;
}

// A busy target that did not answer a read in time is asked once more, afresh; a second
// miss stands, and the caller treats it as a time-out, never as a change. Blocking, inside
// the caller's read batch.
template <typename Read>
auto readAgainWhenLate(AccessibilityService& service, Read read) -> decltype(read())
{
    auto result = read();
    if (isUnanswered(result)) {
        service.refreshReadBatch();
        result = read();
    }
    return result;
}
