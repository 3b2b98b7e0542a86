#pragma once

#include "model/json/EnumStrings.h"

#include <QString>

#include <optional>

// How far an identification reaches: one chat conversation, only its window, or nothing.
enum class VoiceConversationScope { conversation, window, unavailable };

template <>
struct EnumTraits<VoiceConversationScope> {
    static constexpr const char* typeName = "VoiceConversationScope";
    static constexpr EnumName<VoiceConversationScope> names[] = {
        {VoiceConversationScope::conversation, "conversation"},
        {VoiceConversationScope::window, "window"},
        {VoiceConversationScope::unavailable, "unavailable"},
    };
};

// The chat conversation a dictation goes into, with the key its own recent inputs are
// filed under. Messages may only be reused within one key, so the key's bytes are fixed.
struct VoiceChatTarget {
    QString applicationName;
    // In the letter case supplied; the history key lower-cases it.
    QString bundleIdentifier;
    QString accountIdentifier;
    // "voice-title-v1:<sha256>" when known by its title, "voice-context-v4:..." from windowInput.
    QString conversationIdentifier;
    QString windowIdentifier;
    VoiceConversationScope scope = VoiceConversationScope::unavailable;
    QString scopeSource;
    std::optional<QString> conversationTarget;

    bool operator==(const VoiceChatTarget&) const = default;

    // A window or an in-window conversation of one running application instance.
    static VoiceChatTarget windowInput(const QString& applicationName, const QString& bundleIdentifier,
                                       const QString& accountIdentifier, const QString& applicationInstance,
                                       const QString& windowIdentifier, const std::optional<QString>& contextIdentifier,
                                       std::optional<VoiceConversationScope> scope = std::nullopt,
                                       const QString& source = QStringLiteral("window"),
                                       const std::optional<QString>& conversationTarget = std::nullopt);

    // This target named by a conversation title; none when the title names no conversation
    // (empty, generic, or the application's own name or identifier).
    std::optional<VoiceChatTarget> identifiedByTitle(const QString& title, const QString& source) const;

    // The bundle, account, conversation and window identifiers are all non-blank.
    bool isReliable() const;
    bool isTitleScoped() const;
    bool isWindowScoped() const { return scope == VoiceConversationScope::window; }
    bool canReuseHistory() const { return scope == VoiceConversationScope::conversation; }
    bool isSessionScoped() const { return canReuseHistory(); }
    QString scopeDescription() const { return toString(scope); }
    // SHA-256 (lower-case hex) of the compact JSON list naming the conversation; a titled
    // conversation leaves the window out, so its windows share one history.
    QString historyKey() const;
    QString scopeDigest() const { return historyKey().left(12); }
    // The trimmed name, at most 240 characters, or a fixed text when there is none.
    QString conversationTargetDescription() const;

    static inline const QString titlePrefix = QStringLiteral("voice-title-v1:");
    static inline const QString contextPrefix = QStringLiteral("voice-context-v4:");
};

// The answer of one conversation lookup.
struct VoiceConversationLocation {
    std::optional<VoiceChatTarget> target;
    VoiceConversationScope scope = VoiceConversationScope::unavailable;
    QString source;
    // Why the lookup degraded, when it did.
    std::optional<QString> reason;

    bool operator==(const VoiceConversationLocation&) const = default;
};
