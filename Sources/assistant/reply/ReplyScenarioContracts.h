#pragma once

#include "model/json/EnumStrings.h"
#include "model/json/JsonFieldCoder.h"

#include <QDateTime>
#include <QJsonObject>
#include <QList>
#include <QString>

#include <optional>

// The values a reply draft run passes between its steps and exchanges with the model.
// They decode strictly: every non-optional key is required, an optional key may be
// missing or null, and an unknown enumeration value fails the record, except that an
// unknown channel reads as a generic conversation.

enum class ReplyChannel { telegram, weChat, slack, teams, messages, whatsApp, genericConversation };

template <>
struct EnumTraits<ReplyChannel> {
    static constexpr const char* typeName = "ReplyChannel";
    static constexpr EnumName<ReplyChannel> names[] = {
        {ReplyChannel::telegram, "telegram"},   {ReplyChannel::weChat, "weChat"},
        {ReplyChannel::slack, "slack"},         {ReplyChannel::teams, "teams"},
        {ReplyChannel::messages, "messages"},   {ReplyChannel::whatsApp, "whatsApp"},
        {ReplyChannel::genericConversation, "genericConversation"},
    };
    static constexpr ReplyChannel unknown = ReplyChannel::genericConversation;
};

// A named chat application ties a reply to one identified conversation.
bool requiresConversationLease(ReplyChannel channel);

enum class ReplyLanguage { chinese, english, russian, korean, mixed, unknown };

template <>
struct EnumTraits<ReplyLanguage> {
    static constexpr const char* typeName = "ReplyLanguage";
    static constexpr EnumName<ReplyLanguage> names[] = {
        {ReplyLanguage::chinese, "chinese"}, {ReplyLanguage::english, "english"}, {ReplyLanguage::russian, "russian"},
        {ReplyLanguage::korean, "korean"},   {ReplyLanguage::mixed, "mixed"},     {ReplyLanguage::unknown, "unknown"},
    };
};

// Simplified Chinese source text (translated where shown).
QString displayName(ReplyLanguage language);
// A reply in this language is shown with a Chinese translation for the user to check.
bool needsChineseTranslation(ReplyLanguage language);

enum class ReplyDraftStatus { ready, needsClarification, failed };

template <>
struct EnumTraits<ReplyDraftStatus> {
    static constexpr const char* typeName = "ReplyDraftStatus";
    static constexpr EnumName<ReplyDraftStatus> names[] = {
        {ReplyDraftStatus::ready, "ready"},
        {ReplyDraftStatus::needsClarification, "needsClarification"},
        {ReplyDraftStatus::failed, "failed"},
    };
};

// One chat message read from the screen.
struct ReplyMessageEvidence {
    QString id;
    std::optional<QString> sender;
    QString body;
    ReplyLanguage language = ReplyLanguage::unknown;
    bool isUserMessage = false;
    QStringList sourceNodeIDs;
    QStringList evidence;
    double confidence = 0;

    QJsonObject toJson() const;
    static ReplyMessageEvidence fromJson(const QJsonObject& object, const Clock& clock = Clock::system());
};

// The resolved reply task written into the model prompt.
struct ReplyTaskContext {
    QString sourceScreenshotFingerprint;
    ReplyChannel channel = ReplyChannel::genericConversation;
    QString appName;
    std::optional<QString> bundleIdentifier;
    std::optional<qint64> processIdentifier;
    std::optional<QString> conversationID;
    std::optional<QString> conversationTitle;
    std::optional<QString> conversationGroup;
    std::optional<QString> topic;
    QList<ReplyMessageEvidence> targetMessages;
    QList<ReplyMessageEvidence> recentMessages;
    ReplyLanguage detectedLanguage = ReplyLanguage::unknown;
    double languageConfidence = 0;
    QString userInstruction;
    double contextConfidence = 0;

    QJsonObject toJson() const;
    static ReplyTaskContext fromJson(const QJsonObject& object, const Clock& clock = Clock::system());
};

// The conversation a reply must land in, recorded at one moment. `createdAt` is written
// as ISO-8601 UTC with milliseconds.
struct ReplyTargetLease {
    ReplyChannel channel = ReplyChannel::genericConversation;
    std::optional<QString> bundleIdentifier;
    std::optional<qint64> processIdentifier;
    std::optional<QString> conversationID;
    std::optional<QString> conversationTitle;
    std::optional<QString> conversationGroup;
    std::optional<QString> topic;
    QString sourceScreenshotFingerprint;
    QDateTime createdAt;

    QJsonObject toJson() const;
    static ReplyTargetLease fromJson(const QJsonObject& object, const Clock& clock = Clock::system());
};

// The reply the model proposes. The system never sends it.
struct ReplyDraft {
    ReplyDraftStatus status = ReplyDraftStatus::failed;
    ReplyChannel channel = ReplyChannel::genericConversation;
    std::optional<QString> conversationTitle;
    std::optional<QString> topic;
    std::optional<QString> targetSender;
    ReplyLanguage targetLanguage = ReplyLanguage::unknown;
    QString draft;
    QString chineseTranslation;
    std::optional<QString> clarificationQuestion;
    std::optional<QString> researchSummary;
    double confidence = 0;
    bool sendAutomatically = false;

    // Trimmed of surrounding white space and line breaks.
    QString cleanedDraft() const;
    QString cleanedChineseTranslation() const;
    // Ready, not empty, and not asking to be sent automatically.
    bool isExecutable() const;

    QJsonObject toJson() const;
    static ReplyDraft fromJson(const QJsonObject& object, const Clock& clock = Clock::system());
};
