#pragma once

#include "model/assistant/AssistantSpace.h"
#include "model/DictionaryEntry.h"

#include <QList>
#include <QString>
#include <QStringList>

#include <optional>

class AppConfiguration;

struct VoicePolishingTerm {
    QString canonical;
    bool operator==(const VoicePolishingTerm&) const = default;
};

// What the polishing prompt tells the model besides the transcript: where the text goes,
// the user's own recent inputs in that conversation and the likely dictionary terms.
// Lengths count user-perceived characters.
struct VoicePolishingContext {
    static constexpr int maximumHistoryCharacters = 1500;
    static constexpr int maximumTerms = 32;
    static constexpr int maximumTermCharacters = 1200;
    static constexpr int maximumTermLength = 48;
    static constexpr int maximumOwnMessages = 6;
    static inline const QString truncationMarker = QStringLiteral("［已截断］");

    std::optional<QString> applicationName;
    std::optional<QString> conversationTarget;
    QStringList ownMessages;
    QList<VoicePolishingTerm> terms;
    QString historyStatus = QStringLiteral("not_attempted");
    QString historyScope = QStringLiteral("not_attempted");
    std::optional<QString> historyScopeDigest;
    std::optional<QString> historyWindowIdentifier;

    bool operator==(const VoicePolishingContext&) const = default;

    // Confirmed, safe terms of the global or the given space, the ones met in the
    // transcript first, then those in the own messages, then by use and bias.
    static QList<VoicePolishingTerm> selectTerms(const QList<DictionaryEntry>& dictionary, AssistantSpace space,
                                                 const QString& transcript, const QStringList& ownMessages);
    // strong 2, normal 1, weak 0: stronger terms first wherever terms are ranked.
    static int biasRank(DictionaryBiasStrength bias);
    // Not empty, at most 48 characters, no web address, nothing credential-like.
    static bool isSafeTerm(const QString& term);
    // The newest of the last six messages that fit 1500 characters, chronological; the
    // oldest one kept may be cut and marked.
    static QStringList boundedMessages(const QStringList& messages);

    QString userPrompt(const QString& transcript) const;
};

// The switch of the sent-message context: the cloud can turn it off for everyone,
// otherwise the user default decides (on when never set).
namespace VoiceSentContextPreferences {
inline const QString enabledKey = QStringLiteral("Orvane.voicePolishingSentContextEnabled");
bool isEnabled(const AppConfiguration& configuration);
} // namespace VoiceSentContextPreferences
