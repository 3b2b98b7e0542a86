/*
 * Pins down the JSON form of the reply records and the small rules attached to them. Two tests
 * start from a complete draft or evidence object, change or remove one key at a time, and see
 * whether fromJson() throws JsonDecodingError or what it yields. A third writes records with
 * toJson() and decodes them again, to show that absent optionals leave no key and that the written
 * form is stable. The last builds drafts in memory and checks how their text is trimmed and when
 * they count as executable.
 */
#include "assistant/reply/ReplyScenarioContracts.h"

#include <QJsonDocument>

#include <gtest/gtest.h>

namespace {

// Malformed text gives a null document and then an empty object, not an error. The cases that must
// decode therefore also prove that the literals below are well formed.
QJsonObject object(const char* json)
{
    return QJsonDocument::fromJson(QByteArray(json)).object();
}

// A complete draft whose members the cases below replace or remove.
QJsonObject fullDraft()
{
    return object(R"({"status":"ready","channel":"weChat","conversationTitle":"Design Review","topic":"launch",
        "targetSender":"Ann","targetLanguage":"english","draft":"Sure, see you at 3.","chineseTranslation":"好的，三点见。",
        "clarificationQuestion":null,"researchSummary":"无需查证","confidence":0.8,"sendAutomatically":false})");
}

// The empty sourceNodeIDs list is valid input; what the decoder refuses is a missing list.
QJsonObject fullEvidence()
{
    return object(R"({"id":"m1","sender":"Ann","body":"Hi","language":"english","isUserMessage":false,
        "sourceNodeIDs":[],"evidence":["bubble on the left"],"confidence":0.9})");
}

} // namespace

// The enumerations differ in strictness. A channel accepts unknown text and falls back to the
// generic conversation, but it must be a string. Language and status must match their exact
// spelling, so "Chinese" and "needs_clarification" are refused. The translation and the send flag
// are required, and the flag must be a real boolean, since the text "false" does not decode.
TEST(ReplyContracts, DraftDecodingTable)
{
    struct Case {
        const char* name;
        const char* key;
        QJsonValue value; // undefined: the key is removed
        bool decodes;
    };
    // Undefined stands for a removed key, whereas Null stays in the object as an explicit null.
    // For the optional texts tested here both decode to an absent value, but a null channel is
    // refused.
    const QJsonValue removed = QJsonValue(QJsonValue::Undefined);
    const Case cases[] = {
        {"channel lower-case", "channel", QStringLiteral("wechat"), true},
        {"channel other capitals", "channel", QStringLiteral("WeChat"), true},
        {"channel unknown", "channel", QStringLiteral("other"), true},
        {"channel number", "channel", 3, false},
        {"channel null", "channel", QJsonValue(QJsonValue::Null), false},
        {"language unknown", "targetLanguage", QStringLiteral("japanese"), false},
        {"language capitalised", "targetLanguage", QStringLiteral("Chinese"), false},
        {"status snake case", "status", QStringLiteral("needs_clarification"), false},
        {"translation missing", "chineseTranslation", removed, false},
        {"send flag missing", "sendAutomatically", removed, false},
        {"send flag as text", "sendAutomatically", QStringLiteral("false"), false},
        {"question missing", "clarificationQuestion", removed, true},
        {"summary null", "researchSummary", QJsonValue(QJsonValue::Null), true},
        {"title missing", "conversationTitle", removed, true},
        {"topic null", "topic", QJsonValue(QJsonValue::Null), true},
        {"sender missing", "targetSender", removed, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        QJsonObject json = fullDraft();
        if (c.value.isUndefined())
            json.remove(QLatin1String(c.key));
        else
            json.insert(QLatin1String(c.key), c.value);
        // A refused case has to end here, because the decoding further down would throw again,
        // this time outside EXPECT_THROW.
        if (!c.decodes) {
            EXPECT_THROW(ReplyDraft::fromJson(json), JsonDecodingError);
            continue;
        }
        const ReplyDraft draft = ReplyDraft::fromJson(json);
        const QLatin1String key(c.key);
        // The spelling is case-sensitive: "wechat" and "WeChat" both differ from the written form
        // "weChat", so they land on the same fallback as "other". Keys with no branch here, such
        // as targetSender, are checked only by decoding without an exception.
        if (key == QLatin1String("channel")) {
            EXPECT_EQ(draft.channel, ReplyChannel::genericConversation);
        } else if (key == QLatin1String("conversationTitle")) {
            EXPECT_FALSE(draft.conversationTitle);
        } else if (key == QLatin1String("topic")) {
            EXPECT_FALSE(draft.topic);
        } else if (key == QLatin1String("researchSummary")) {
            EXPECT_FALSE(draft.researchSummary);
        }
    }
}

TEST(ReplyContracts, EvidenceNeedsBothListsButNotTheSender)
{
    const struct {
        const char* removedKey;
        bool decodes;
    } cases[] = {{"sender", true}, {"sourceNodeIDs", false}, {"evidence", false}, {"body", false}};
    // Each case removes a single key from a fresh object, so a refusal can be traced to that key
    // alone.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.removedKey);
        QJsonObject json = fullEvidence();
        json.remove(QLatin1String(c.removedKey));
        if (c.decodes)
            EXPECT_FALSE(ReplyMessageEvidence::fromJson(json).sender);
        else
            EXPECT_THROW(ReplyMessageEvidence::fromJson(json), JsonDecodingError);
    }
}

TEST(ReplyContracts, AbsentOptionalsWriteNoKeyAndRecordsRoundTrip)
{
    // The question is null in fullDraft() and the topic is set there, then reset here. Both must
    // vanish from the output, so a null that was read does not come back as a null.
    ReplyDraft draft = ReplyDraft::fromJson(fullDraft());
    draft.topic.reset();
    const QJsonObject written = draft.toJson();
    EXPECT_FALSE(written.contains(QStringLiteral("topic")));
    EXPECT_FALSE(written.contains(QStringLiteral("clarificationQuestion")));
    EXPECT_EQ(written.value(QStringLiteral("channel")).toString(), QStringLiteral("weChat"));
    // Comparing the JSON of both passes covers all written members at once and needs no equality
    // operator on the record.
    EXPECT_EQ(ReplyDraft::fromJson(written).toJson(), written);

    // The conversation identifier is left unset here, so its key must be absent from the JSON and
    // the record must still decode.
    ReplyTaskContext context {.sourceScreenshotFingerprint = QStringLiteral("abc"),
                              .channel = ReplyChannel::telegram,
                              .appName = QStringLiteral("Telegram"),
                              .processIdentifier = 42,
                              .targetMessages = {ReplyMessageEvidence::fromJson(fullEvidence())},
                              .detectedLanguage = ReplyLanguage::english,
                              .languageConfidence = 0.9,
                              .userInstruction = QStringLiteral("帮我回复他"),
                              .contextConfidence = 0.35};
    const QJsonObject contextJson = context.toJson();
    EXPECT_FALSE(contextJson.contains(QStringLiteral("conversationID")));
    EXPECT_EQ(ReplyTaskContext::fromJson(contextJson).toJson(), contextJson);

    // The time is in UTC with 120 milliseconds. The text must keep three decimals and the Z
    // suffix, and reading it back must give the same instant; a format with whole seconds would
    // lose the 120.
    const ReplyTargetLease lease {.channel = ReplyChannel::weChat,
                                  .conversationTitle = QStringLiteral("Design Review"),
                                  .sourceScreenshotFingerprint = QStringLiteral("abc"),
                                  .createdAt = QDateTime(QDate(2026, 3, 7), QTime(6, 5, 9, 120), Qt::UTC)};
    const QJsonObject leaseJson = lease.toJson();
    EXPECT_EQ(leaseJson.value(QStringLiteral("createdAt")).toString(), QStringLiteral("2026-03-07T06:05:09.120Z"));
    EXPECT_EQ(ReplyTargetLease::fromJson(leaseJson).createdAt, lease.createdAt);
}

TEST(ReplyContracts, CleanedDraftAndExecutability)
{
    // A draft is executable only when its status is ready, its trimmed text is not blank and it
    // does not ask to be sent automatically. Trimming touches just the ends: " a\n\nb " becomes
    // "a\n\nb". The status does not affect the cleaned text, so a failed draft still returns "ok".
    const struct {
        const char* name;
        ReplyDraftStatus status;
        QString text;
        bool sendAutomatically;
        QString cleaned;
        bool executable;
    } cases[] = {
        {"padded", ReplyDraftStatus::ready, QStringLiteral("\n  ok\n"), false, QStringLiteral("ok"), true},
        {"inner breaks kept", ReplyDraftStatus::ready, QStringLiteral(" a\n\nb "), false, QStringLiteral("a\n\nb"), true},
        {"blank", ReplyDraftStatus::ready, QStringLiteral(" \n\t \n"), false, QString(), false},
        {"asks to send", ReplyDraftStatus::ready, QStringLiteral("ok"), true, QStringLiteral("ok"), false},
        {"clarification", ReplyDraftStatus::needsClarification, QStringLiteral("ok"), false, QStringLiteral("ok"), false},
        {"failed", ReplyDraftStatus::failed, QStringLiteral("ok"), false, QStringLiteral("ok"), false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const ReplyDraft draft {.status = c.status, .draft = c.text, .sendAutomatically = c.sendAutomatically};
        EXPECT_EQ(draft.cleanedDraft(), c.cleaned);
        EXPECT_EQ(draft.isExecutable(), c.executable);
    }
}
