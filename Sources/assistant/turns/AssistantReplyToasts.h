#pragma once

#include <QString>

// The small toast over the screen that shows a short result without taking the focus.
// The screen overlay controller implements it; whatever is shown last replaces what was
// there. Main thread.
class AssistantReplyToasts {
public:
    virtual ~AssistantReplyToasts() = default;
    // `prompt` is the short label shown with the message (the request it answers).
    virtual void showReplyToast(const QString& message, const QString& prompt) = 0;
    // The same card in its error style; the message is translated before it is shown.
    virtual void showReplyErrorToast(const QString& message, const QString& prompt) = 0;
};
