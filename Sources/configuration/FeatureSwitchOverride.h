#pragma once

#include <QString>

#include <optional>

class UserDefaults;

// A user's toggle of a feature switch, kept in the user defaults. It overrides the
// local sources but not the cloud document; once written it stays.
class FeatureSwitchOverride {
public:
    constexpr explicit FeatureSwitchOverride(const char* key) : m_key(key) {}

    QString key() const { return QString::fromLatin1(m_key); }
    // None when nothing is stored under the key.
    std::optional<bool> currentValue(const UserDefaults& defaults) const;
    void set(UserDefaults& defaults, bool value) const;

private:
    const char* m_key;
};

inline constexpr FeatureSwitchOverride AssistantScreenRoutingOverride{"Orvane.assistantScreenRoutingEnabled"};
inline constexpr FeatureSwitchOverride AssistantStreamingOverride{"Orvane.assistantStreamingEnabled"};
inline constexpr FeatureSwitchOverride VoiceTranscriptPolishingOverride{"Orvane.voiceTranscriptPolishingEnabled"};
inline constexpr FeatureSwitchOverride VoiceTranscriptPolishingAutoDecisionOverride{
    "Orvane.voiceTranscriptPolishingAutoDecisionEnabled"};
