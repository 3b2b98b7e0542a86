/*
 * Checks how a reply context is built from a screenshot, an application environment and an
 * optional screen observation. The tests that call assemble() start from a ContextFixture, which
 * writes a small file to act as the screenshot and owns the simulated recogniser they pass in.
 * They compare targets, language, channel, confidence and identifiers with values worked out by
 * hand. Two further tests leave assemble() aside and look at the observation itself: how
 * identity() hashes its parts, and how fromJson() refuses incomplete input. Expected hashes are
 * computed here with Qt, independently of the assembler.
 */
#include "assistant/reply/ReplyContextAssembler.h"
#include "platform/PrivateFiles.h"
#include "platform/simulated/screen/SimulatedLanguageRecognizer.h"
#include "llm/LogCapture.h"
#include "support/TempDataRoot.h"

#include <QCryptographicHash>
#include <QJsonDocument>

#include <gtest/gtest.h>

namespace {

// The language label stays english whatever the body says, so a test that expects another language
// shows that the body text was examined and the label was not simply copied.
ReplyMessageEvidence message(int index, bool own, const QString& body)
{
    return {.id = QStringLiteral("m%1").arg(index), .body = body, .language = ReplyLanguage::english,
            .isUserMessage = own, .confidence = 0.8};
}

QString sha256(const QByteArray& bytes)
{
    return QString::fromLatin1(QCryptographicHash::hash(bytes, QCryptographicHash::Sha256).toHex());
}

// Members are built in declaration order, so root exists before the constructor body asks it for a
// path. The file need not be a real picture: the tests rely on its bytes and its name, not on
// pixels.
struct ContextFixture {
    TempDataRoot root;
    SimulatedLanguageRecognizer recognizer;
    QUrl screenshot;
    EnvironmentContext environment {.frontmostAppName = QStringLiteral("WeChat"), .processIdentifier = 77};

    ContextFixture()
    {
        const QString path = root.filePath(QStringLiteral("shot.png"));
        PrivateFiles::writeAtomically(path, QByteArray("picture bytes"));
        screenshot = QUrl::fromLocalFile(path);
    }
};

} // namespace

TEST(ReplyContext, TargetsAreTheLastThreeIncomingAndRecentTheLastTen)
{
    LogCapture log;
    ContextFixture f;
    // 12 messages; incoming at 1, 4, 7, 9 and 11.
    QList<ReplyMessageEvidence> messages;
    for (int i = 0; i < 12; ++i)
        messages.append(message(i, !QList<int> {1, 4, 7, 9, 11}.contains(i), QStringLiteral("Привет %1").arg(i)));
    const ReplyContextAssembler::ScreenObservation observation {.conversationTitle = QStringLiteral("Design Review"),
                                                                .messages = messages,
                                                                .confidence = 0.7};
    const ReplyTaskContext context = ReplyContextAssembler::assemble(QStringLiteral("帮我回复他"), f.screenshot,
                                                                     f.environment, observation, f.recognizer);
    QStringList targets;
    for (const auto& m : context.targetMessages)
        targets.append(m.id);
    // Of the incoming messages 1, 4, 7, 9 and 11 the last three are kept, in their original order,
    // so m1 and m4 drop out.
    EXPECT_EQ(targets, (QStringList {"m7", "m9", "m11"}));
    // The assertion has to stop the test on an empty list, because first() needs an element.
    // Twelve messages cut to ten lose m0 and m1, so m2, one of the user's own messages, is the
    // oldest left.
    ASSERT_EQ(context.recentMessages.size(), 10);
    EXPECT_EQ(context.recentMessages.first().id, QStringLiteral("m2"));
    EXPECT_EQ(context.detectedLanguage, ReplyLanguage::russian);
    EXPECT_EQ(context.channel, ReplyChannel::weChat);
    EXPECT_EQ(context.sourceScreenshotFingerprint, sha256("picture bytes"));
    // The title is lower-cased before it is hashed, and without a group or topic nothing is
    // appended to it.
    EXPECT_EQ(context.conversationID, sha256("design review"));
    EXPECT_DOUBLE_EQ(context.contextConfidence, 0.7);
    // The line counts all 12 observed messages, not the ten kept as recent, and names the
    // conversation by its hash instead of its title.
    EXPECT_EQ(log.lines().filter(QStringLiteral("replyContext assembled")),
              QStringList {QStringLiteral("replyContext assembled channel=weChat source=explicit_screenshot conversation=")
                           + sha256("design review") + QStringLiteral(" messages=12 targets=3 language=russian")});
}

TEST(ReplyContext, WithoutObservationOrIncomingMessages)
{
    ContextFixture f;
    const ReplyTaskContext first = ReplyContextAssembler::assemble(QStringLiteral("回一下"), f.screenshot, f.environment,
                                                                   std::nullopt, f.recognizer);
    EXPECT_FALSE(first.conversationID);
    EXPECT_FALSE(first.conversationTitle);
    EXPECT_TRUE(first.targetMessages.isEmpty());
    EXPECT_EQ(first.detectedLanguage, ReplyLanguage::unknown);
    EXPECT_DOUBLE_EQ(first.contextConfidence, 0.35);

    // The body is Chinese, but it is the user's own message, so there is no target and the
    // language stays unknown. Group and topic are still copied through, though they cannot form an
    // identity without a title.
    const ReplyContextAssembler::ScreenObservation ownOnly {
        .conversationGroup = QStringLiteral("Dev"), .topic = QStringLiteral("release"),
        .messages = {message(0, true, QStringLiteral("你好"))}, .confidence = 0.5};
    const ReplyTaskContext second = ReplyContextAssembler::assemble(QStringLiteral("回一下"), f.screenshot, f.environment,
                                                                    ownOnly, f.recognizer);
    EXPECT_TRUE(second.targetMessages.isEmpty());
    EXPECT_EQ(second.detectedLanguage, ReplyLanguage::unknown);
    EXPECT_FALSE(second.conversationID) << "no title, no identity";
    EXPECT_EQ(second.conversationGroup, QStringLiteral("Dev"));
    EXPECT_EQ(second.topic, QStringLiteral("release"));
}

TEST(ReplyContext, IdentityTable)
{
    using Observation = ReplyContextAssembler::ScreenObservation;
    // Parts are lower-cased and joined with a bar before hashing, and the title is trimmed first.
    // Absent trailing parts add no bar, so "Ann" alone hashes as "ann". A title of two spaces
    // still counts as present: with group "G" the hashed text is "|g".
    const auto identity = [](std::optional<QString> title, std::optional<QString> group, std::optional<QString> topic) {
        return Observation {.conversationTitle = title, .conversationGroup = group, .topic = topic}.identity();
    };
    EXPECT_EQ(identity(QStringLiteral(" Design Review "), QStringLiteral("Team"), QStringLiteral("Q3")),
              identity(QStringLiteral("design review"), QStringLiteral("Team"), QStringLiteral("Q3")));
    EXPECT_EQ(identity(QStringLiteral("Ann"), std::nullopt, std::nullopt), sha256("ann"));
    EXPECT_EQ(identity(QStringLiteral("  "), QStringLiteral("G"), std::nullopt), sha256("|g"));
    EXPECT_EQ(identity(QStringLiteral("T"), QStringLiteral(""), QStringLiteral("x")), sha256("t||x"));
    EXPECT_FALSE(identity(std::nullopt, QStringLiteral("G"), QStringLiteral("x")));
    // This optional does hold a value, a null QString, and it is treated like an absent title.
    EXPECT_FALSE(identity(QString(), QStringLiteral("G"), QStringLiteral("x")));
}

TEST(ReplyContext, DeletedScreenshotAndNamelessApplication)
{
    ContextFixture f;
    // The URL stays well formed while the file behind it is gone, so no bytes can be hashed and
    // the fingerprint falls back to the file name.
    QFile::remove(f.screenshot.toLocalFile());
    const EnvironmentContext nameless {.bundleIdentifier = QStringLiteral("org.telegram.desktop")};
    const ReplyTaskContext context
        = ReplyContextAssembler::assemble(QStringLiteral("回他"), f.screenshot, nameless, std::nullopt, f.recognizer);
    EXPECT_EQ(context.sourceScreenshotFingerprint, QStringLiteral("shot.png"));
    EXPECT_EQ(context.appName, QStringLiteral("当前 App"));
    EXPECT_EQ(context.channel, ReplyChannel::telegram);
}

TEST(ReplyContext, ObservationDecodingFailsAsAWhole)
{
    // Only JsonDecodingError counts as a refusal. Another kind of exception leaves the lambda and
    // fails the test.
    const auto decodes = [](const char* json) {
        try {
            ReplyContextAssembler::ScreenObservation::fromJson(QJsonDocument::fromJson(json).object());
            return true;
        } catch (const JsonDecodingError&) {
            return false;
        }
    };
    EXPECT_TRUE(decodes(R"({"conversationTitle":null,"messages":[],"confidence":0.8})"));
    EXPECT_FALSE(decodes(R"({"conversationTitle":"A","confidence":0.8})"));
    EXPECT_FALSE(decodes(R"({"messages":[],"conversationTitle":"A"})"));
    // One message with an unsupported language rejects the whole observation; the decoder does not
    // skip the entry and keep the rest.
    EXPECT_FALSE(decodes(R"({"messages":[{"id":"1","body":"x","language":"japanese","isUserMessage":false,
        "sourceNodeIDs":[],"evidence":[],"confidence":1}],"confidence":0.8})"));
}
