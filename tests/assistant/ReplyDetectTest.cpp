/*
 * Checks three decisions made from plain text: which language a message is in, whether a draft
 * fits the language asked for, and which channel an application belongs to. Language detection
 * first looks at the script of the letters and turns to the recogniser only when that does not
 * settle the matter. The simulated recogniser answers from phrases scripted at the start of a
 * test, so the expected confidences are exact.
 */
#include "assistant/reply/ReplyChannelResolver.h"
#include "assistant/reply/ReplyLanguageDetector.h"
#include "platform/simulated/screen/SimulatedLanguageRecognizer.h"

#include <gtest/gtest.h>

TEST(ReplyDetect, LanguageByScriptAndRecogniser)
{
    SimulatedLanguageRecognizer recognizer;
    recognizer.script(QStringLiteral("ありがとう"), RecognizedLanguage::other);
    recognizer.script(QStringLiteral("see you tomorrow"), RecognizedLanguage::english);
    recognizer.script(QStringLiteral("ÉÉÉ ééé"), RecognizedLanguage::english);
    recognizer.script(QStringLiteral("zzz"), RecognizedLanguage::traditionalChinese);
    // A single character is too short to judge and gives 0.0 without a question to the recogniser.
    // Han, Hangul or Cyrillic alone give 0.97, Latin letters beside Han or Hangul lower that, and
    // two of these scripts together mean mixed. Kana does not count against Han, so "今日はありがとう" is
    // chinese, while kana alone goes to the recogniser. An english verdict drops from 0.9 to 0.72
    // when the letters are accented.
    const struct {
        const char* text;
        ReplyLanguage language;
        double confidence;
        bool asksRecogniser;
    } cases[] = {
        {"好", ReplyLanguage::unknown, 0.0, false},
        {"  你好  ", ReplyLanguage::chinese, 0.97, false},
        {"你好 ok", ReplyLanguage::chinese, 0.88, false},
        {"안녕하세요", ReplyLanguage::korean, 0.97, false},
        {"안녕 hi", ReplyLanguage::korean, 0.86, false},
        {"Привет", ReplyLanguage::russian, 0.97, false},
        {"Привет 你好", ReplyLanguage::mixed, 0.92, false},
        {"你好 hello 안녕", ReplyLanguage::mixed, 0.92, false},
        {"今日はありがとう", ReplyLanguage::chinese, 0.97, false},
        {"ありがとう", ReplyLanguage::unknown, 0.25, true},
        {"see you tomorrow", ReplyLanguage::english, 0.9, true},
        {"ÉÉÉ ééé", ReplyLanguage::english, 0.72, true},
        {"zzz", ReplyLanguage::chinese, 0.88, true},
        {"12345", ReplyLanguage::unknown, 0.25, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        // The recogniser's call list grows over the whole table, so each case compares it with the
        // size just before its own detection.
        const qsizetype before = recognizer.calls().size();
        const ReplyLanguageDetection detection = ReplyLanguageDetector::detect(QString::fromUtf8(c.text), recognizer);
        EXPECT_EQ(detection.language, c.language);
        EXPECT_DOUBLE_EQ(detection.confidence, c.confidence);
        EXPECT_EQ(recognizer.calls().size() > before, c.asksRecogniser);
    }
}

TEST(ReplyDetect, DraftMatchesTarget)
{
    SimulatedLanguageRecognizer recognizer;
    recognizer.script(QStringLiteral("See you at 3."), RecognizedLanguage::english);
    // Only a clear mismatch is refused. Mixed and unknown targets accept any of these drafts, and
    // "x" passes because one character yields no usable language.
    const struct {
        const char* draft;
        ReplyLanguage target;
        bool matches;
    } cases[] = {
        {"好的，明天见", ReplyLanguage::english, false},
        {"好的，明天见", ReplyLanguage::mixed, true},
        {"好的，明天见", ReplyLanguage::unknown, true},
        {"好的，明天见", ReplyLanguage::chinese, true},
        {"x", ReplyLanguage::english, true},
        {"See you at 3.", ReplyLanguage::english, true},
        {"See you at 3.", ReplyLanguage::russian, false},
        // The recogniser has no verdict: below the bar, so it passes.
        {"Bis morgen", ReplyLanguage::english, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.draft) + " / " + toString(c.target).toStdString());
        EXPECT_EQ(ReplyLanguageDetector::draftMatchesTarget(QString::fromUtf8(c.draft), c.target, recognizer), c.matches);
    }
}

TEST(ReplyDetect, ChannelResolution)
{
    using Text = std::optional<QString>;
    // The more specific name wins: "Telegram Messages" is telegram although "Messages" alone is a
    // channel too. Without a name the bundle identifier decides.
    const struct {
        Text appName;
        Text bundleIdentifier;
        ReplyChannel channel;
    } cases[] = {
        {QStringLiteral("WeChat"), {}, ReplyChannel::weChat},
        {QStringLiteral("微信"), {}, ReplyChannel::weChat},
        {QStringLiteral("Microsoft Teams"), {}, ReplyChannel::teams},
        {QStringLiteral("Messages"), {}, ReplyChannel::messages},
        {QStringLiteral("Telegram Messages"), {}, ReplyChannel::telegram},
        {{}, QStringLiteral("com.tencent.xinWeChat"), ReplyChannel::weChat},
        {QStringLiteral("wechat"), {}, ReplyChannel::weChat},
        {QStringLiteral("Firefox"), QStringLiteral("firefox"), ReplyChannel::genericConversation},
        {{}, {}, ReplyChannel::genericConversation},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.appName.value_or(QStringLiteral("-")).toStdString());
        EXPECT_EQ(ReplyChannelResolver::resolve(c.appName, c.bundleIdentifier, std::nullopt), c.channel);
    }
}
