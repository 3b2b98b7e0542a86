#pragma once

#include "llm/sentcontext/VoiceChatTarget.h"

#include <QCoro/QCoroTask>
#include <QString>

#include <functional>
#include <optional>

// Finds the chat conversation of the frontmost window and follows the field a dictation
// was pasted into. Called on the main thread; the sent-context controller tells locators
// apart by identity.
class VoiceConversationLocator {
public:
    // Gets the field's edited version of the inserted text; the locator waits for it
    // before it reads the field again.
    using EditedTextHandler = std::function<QCoro::Task<>(QString)>;

    virtual ~VoiceConversationLocator() = default;

    // Takes a lower-case bundle identifier.
    virtual bool supports(const QString& bundleIdentifier) = 0;
    // Quick or cached readings only: it runs while recording starts.
    virtual VoiceConversationLocation currentLocationImmediately() = 0;
    // The same reading without blocking the caller: a locator that asks other applications
    // asks them on another thread.
    virtual QCoro::Task<VoiceConversationLocation> currentLocationQuickly() { co_return currentLocationImmediately(); }
    // The full lookup; may be slow, its callers bound it.
    virtual QCoro::Task<VoiceConversationLocation> currentLocation() = 0;
    virtual std::optional<VoiceChatTarget> currentTargetImmediately() = 0;
    virtual QCoro::Task<std::optional<VoiceChatTarget>> currentTarget() = 0;
    // Follows the field holding `text` (ending any earlier following) and reports edits.
    virtual void observeZenuInsertion(const QString& text, const VoiceChatTarget& target,
                                      EditedTextHandler onEditedText) = 0;
    // Stops any lookup or edit following still running.
    virtual void cancelPending() = 0;
};
