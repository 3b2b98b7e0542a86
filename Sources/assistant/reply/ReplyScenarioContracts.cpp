/*
 * Turns the reply records into JSON and back, and answers small questions about channels,
 * languages and drafts. Each record pairs a toJson with a static fromJson that uses the same key
 * strings, so a key renamed on one side alone breaks the round trip. Reading goes through a
 * JsonReader built from the object and the clock, where the choice of required or optional decides
 * whether an absent key fails the record. The helpers keep no state and depend only on their
 * argument or on the record's own fields.
 */
#include "assistant/reply/ReplyScenarioContracts.h"

#include "configuration/L10n.h"

// Works by exclusion, so a channel added to the enumeration counts as needing a lease unless it is
// excluded here. A channel name that is not recognised is read as genericConversation and
// therefore needs none.
bool requiresConversationLease(ReplyChannel channel)
{
    return channel != ReplyChannel::genericConversation;
}

// Returns the marked source text and leaves translation to the place that shows it. The switch has
// no default, which lets a compiler warn when a new language is not handled.
QString displayName(ReplyLanguage language)
{
    switch (language) {
    case ReplyLanguage::chinese:
        return QStringLiteral(L10N_MARK("中文"));
    case ReplyLanguage::english:
        return QStringLiteral(L10N_MARK("英语"));
    case ReplyLanguage::russian:
        return QStringLiteral(L10N_MARK("俄语"));
    case ReplyLanguage::korean:
        return QStringLiteral(L10N_MARK("韩语"));
    case ReplyLanguage::mixed:
        return QStringLiteral(L10N_MARK("混合语言"));
    case ReplyLanguage::unknown:
        // Leaves the switch for the final return, which also serves a value outside the
        // enumeration.
        break;
    }
    return QStringLiteral(L10N_MARK("未知语言"));
}

// True for english, russian, korean and mixed. An unknown language gives false, just as chinese
// does, so a draft whose language was not determined asks for no translation.
bool needsChineseTranslation(ReplyLanguage language)
{
    return language != ReplyLanguage::chinese && language != ReplyLanguage::unknown;
}

QJsonObject ReplyMessageEvidence::toJson() const
{
    return JsonWriter()
        .set("id", id)
        .set("sender", sender)
        .set("body", body)
        .set("language", language)
        .set("isUserMessage", isUserMessage)
        .set("sourceNodeIDs", sourceNodeIDs)
        .set("evidence", evidence)
        .set("confidence", confidence)
        .object();
}

// Sender is the one key that may be absent; a message without an id, body, language or confidence
// is refused instead of being filled with the struct's defaults.
ReplyMessageEvidence ReplyMessageEvidence::fromJson(const QJsonObject& object, const Clock& clock)
{
    const JsonReader json(object, clock);
    // Designated initialisers must follow the order in which the members are declared, so
    // reordering the struct in the header means reordering this list as well. The fields are read
    // in that same order, top to bottom.
    return {.id = json.required<QString>("id"),
            .sender = json.optional<QString>("sender"),
            .body = json.required<QString>("body"),
            .language = json.required<ReplyLanguage>("language"),
            .isUserMessage = json.required<bool>("isUserMessage"),
            .sourceNodeIDs = json.required<QList<QString>>("sourceNodeIDs"),
            .evidence = json.required<QList<QString>>("evidence"),
            .confidence = json.required<double>("confidence")};
}

QJsonObject ReplyTaskContext::toJson() const
{
    return JsonWriter()
        .set("sourceScreenshotFingerprint", sourceScreenshotFingerprint)
        .set("channel", channel)
        .set("appName", appName)
        .set("bundleIdentifier", bundleIdentifier)
        .set("processIdentifier", processIdentifier)
        .set("conversationID", conversationID)
        .set("conversationTitle", conversationTitle)
        .set("conversationGroup", conversationGroup)
        .set("topic", topic)
        .set("targetMessages", targetMessages)
        .set("recentMessages", recentMessages)
        .set("detectedLanguage", detectedLanguage)
        .set("languageConfidence", languageConfidence)
        .set("userInstruction", userInstruction)
        .set("contextConfidence", contextConfidence)
        .object();
}

// The keys that identify the application's process and the conversation are optional, while both
// message lists must be present even when they hold nothing. Each list element is a
// ReplyMessageEvidence, so a stricter message record makes this one stricter too.
ReplyTaskContext ReplyTaskContext::fromJson(const QJsonObject& object, const Clock& clock)
{
    const JsonReader json(object, clock);
    return {.sourceScreenshotFingerprint = json.required<QString>("sourceScreenshotFingerprint"),
            .channel = json.required<ReplyChannel>("channel"),
            .appName = json.required<QString>("appName"),
            .bundleIdentifier = json.optional<QString>("bundleIdentifier"),
            .processIdentifier = json.optional<qint64>("processIdentifier"),
            .conversationID = json.optional<QString>("conversationID"),
            .conversationTitle = json.optional<QString>("conversationTitle"),
            .conversationGroup = json.optional<QString>("conversationGroup"),
            .topic = json.optional<QString>("topic"),
            .targetMessages = json.required<QList<ReplyMessageEvidence>>("targetMessages"),
            .recentMessages = json.required<QList<ReplyMessageEvidence>>("recentMessages"),
            .detectedLanguage = json.required<ReplyLanguage>("detectedLanguage"),
            .languageConfidence = json.required<double>("languageConfidence"),
            .userInstruction = json.required<QString>("userInstruction"),
            .contextConfidence = json.required<double>("contextConfidence")};
}

// The time is converted to UTC before formatting, so the text does not depend on the machine's
// time zone: 10:30:00.250 at two hours ahead of UTC is written with the time 08:30:00.250Z.
QJsonObject ReplyTargetLease::toJson() const
{
    return JsonWriter()
        .set("channel", channel)
        .set("bundleIdentifier", bundleIdentifier)
        .set("processIdentifier", processIdentifier)
        .set("conversationID", conversationID)
        .set("conversationTitle", conversationTitle)
        .set("conversationGroup", conversationGroup)
        .set("topic", topic)
        .set("sourceScreenshotFingerprint", sourceScreenshotFingerprint)
        .set("createdAt", createdAt.toUTC().toString(Qt::ISODateWithMs))
        .object();
}

ReplyTargetLease ReplyTargetLease::fromJson(const QJsonObject& object, const Clock& clock)
{
    const JsonReader json(object, clock);
    // Only the channel, the fingerprint and the creation time are required, so a lease can be read
    // back with no conversation named in it.
    return {.channel = json.required<ReplyChannel>("channel"),
            .bundleIdentifier = json.optional<QString>("bundleIdentifier"),
            .processIdentifier = json.optional<qint64>("processIdentifier"),
            .conversationID = json.optional<QString>("conversationID"),
            .conversationTitle = json.optional<QString>("conversationTitle"),
            .conversationGroup = json.optional<QString>("conversationGroup"),
            .topic = json.optional<QString>("topic"),
            .sourceScreenshotFingerprint = json.required<QString>("sourceScreenshotFingerprint"),
            .createdAt = json.required<QDateTime>("createdAt")};
}

// Trims a copy at both ends; inner line breaks stay, and the stored draft is left as the model
// gave it.
QString ReplyDraft::cleanedDraft() const
{
    return draft.trimmed();
}

QString ReplyDraft::cleanedChineseTranslation() const
{
    return chineseTranslation.trimmed();
}

// All three conditions must hold. A draft of only spaces and line breaks trims to nothing and
// fails, and so does a ready draft with text whose sendAutomatically is true. A
// default-constructed draft fails too, because its status starts as failed.
bool ReplyDraft::isExecutable() const
{
    return status == ReplyDraftStatus::ready && !cleanedDraft().isEmpty() && !sendAutomatically;
}

QJsonObject ReplyDraft::toJson() const
{
    return JsonWriter()
        .set("status", status)
        .set("channel", channel)
        .set("conversationTitle", conversationTitle)
        .set("topic", topic)
        .set("targetSender", targetSender)
        .set("targetLanguage", targetLanguage)
        .set("draft", draft)
        .set("chineseTranslation", chineseTranslation)
        .set("clarificationQuestion", clarificationQuestion)
        .set("researchSummary", researchSummary)
        .set("confidence", confidence)
        .set("sendAutomatically", sendAutomatically)
        .object();
}

// The draft and its translation are required keys even when the status is needsClarification or
// failed, so such a reply must still carry both strings. The question and the research summary may
// be left out.
ReplyDraft ReplyDraft::fromJson(const QJsonObject& object, const Clock& clock)
{
    const JsonReader json(object, clock);
    return {.status = json.required<ReplyDraftStatus>("status"),
            .channel = json.required<ReplyChannel>("channel"),
            .conversationTitle = json.optional<QString>("conversationTitle"),
            .topic = json.optional<QString>("topic"),
            .targetSender = json.optional<QString>("targetSender"),
            .targetLanguage = json.required<ReplyLanguage>("targetLanguage"),
            .draft = json.required<QString>("draft"),
            .chineseTranslation = json.required<QString>("chineseTranslation"),
            .clarificationQuestion = json.optional<QString>("clarificationQuestion"),
            .researchSummary = json.optional<QString>("researchSummary"),
            .confidence = json.required<double>("confidence"),
            .sendAutomatically = json.required<bool>("sendAutomatically")};
}
