/*
 * Pins down the rules around a polishing request: whether a transcript needs one, which gate mode
 * applies, what the request body contains and whether the reply may replace the original. Most
 * tests walk a table of cases, with SCOPED_TRACE naming the row that failed. Summaries and request
 * bodies are compared as complete strings, so the order of reasons and of JSON fields is part of
 * what is checked.
 */
#include "LogCapture.h"
#include "configuration/ServiceHosts.h"
#include "llm/polishing/PolishingDecision.h"
#include "llm/polishing/PolishingRecords.h"
#include "llm/polishing/PolishingValidation.h"
#include "llm/polishing/VoiceTranscriptPolishingError.h"
#include "llm/polishing/VoiceTranscriptPolishingGateMode.h"
#include "llm/polishing/VoiceTranslationError.h"

#include <gtest/gtest.h>

using namespace VoiceTranscriptPolishingService;

TEST(PolishingDecision, ReasonsFollowTheTextRules)
{
    // Several reasons are joined with commas in a fixed order. Repeated laughter is clean while a
    // repeated 我 is a stutter, and repeated 嗯 counts as filler instead. The 30-character row
    // contains a comma, so it is reported for formatting and not for missing punctuation. The two
    // rows with tool names differ in their Chinese words: without them the technical reason is
    // absent.
    const struct {
        const char* transcript;
        const char* summary;
    } cases[] = {
        {" \n  ", "empty"},
        {"好的", "clean_text"},
        {"哈哈哈好", "clean_text"},
        {"我我我想说", "repeated_stutter"},
        {"我们我们去吧", "repeated_stutter"},
        {"一二三四五六七八九十一二三四五六七", "clean_text"},                  // 17 characters
        {"一二三四五六七八九十一二三四五六七八", "long_text_without_punctuation"}, // 18
        {"一二三四五六七八九十，一二三四五六七八九十一二三四五六七八九", "long_message_formatting"},
        {"嗯嗯嗯", "excessive_fillers"},
        {"我用 react vite tailwind 做", "long_text_without_punctuation,technical_entity_sequence"},
        {"use react vite tailwind", "long_text_without_punctuation"},
        {"see the the docs", "repeated_latin_word"},
        {"Hello ，", "abnormal_spacing"},
        {"a  b", "abnormal_spacing"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.transcript);
        const Decision d = decision(QString::fromUtf8(c.transcript), std::nullopt, std::nullopt, false);
        EXPECT_EQ(d.debugSummary(), QString::fromUtf8(c.summary));
        // Every reason other than these two summaries must lead to polishing, so the flag and the
        // summary cannot drift apart.
        EXPECT_EQ(d.shouldPolish, d.debugSummary() != "clean_text" && d.debugSummary() != "empty");
    }
}

TEST(PolishingDecision, StutterEvidenceIsLoggedWithItsLength)
{
    // The capture must exist before decision() runs, since its constructor turns logging on.
    // Comparing the whole list also proves that no other line was logged; the match is the three
    // repeated characters out of five.
    LogCapture log;
    decision(QStringLiteral("我我我想说"), std::nullopt, std::nullopt, false);
    EXPECT_EQ(log.lines(), QStringList{"polishingGate evidence reason=repeated_stutter matchLength=3 textLength=5"});
}

TEST(PolishingDecision, DestinationNeverChangesTheVerdict)
{
    const QString text = QStringLiteral("我用 react vite tailwind 做");
    // The same text is judged with no destination, with a messaging app and with the composer
    // flag. The reasons must agree, and the destination shows up in the summary alone.
    const Decision plain = decision(text, std::nullopt, std::nullopt, false);
    const Decision slack = decision(text, QStringLiteral("Slack"), QStringLiteral("com.tinyspeck.slackmacgap"), false);
    const Decision composer = decision(text, std::nullopt, std::nullopt, true);
    EXPECT_EQ(plain.reasons, slack.reasons);
    EXPECT_EQ(plain.reasons, composer.reasons);
    EXPECT_EQ(slack.destinationSummary(), "destination=human_messaging app=Slack bundle=com.tinyspeck.slackmacgap");
    EXPECT_EQ(plain.destinationSummary(), "destination=unknown app=nil bundle=nil");
    // A run of spaces becomes one underscore, which keeps each value a single word in the log
    // line; an empty bundle prints nil like an absent one.
    EXPECT_EQ(decision(text, QStringLiteral("Google  Chrome"), QString(), false).destinationSummary(),
              "destination=unknown app=Google_Chrome bundle=nil");
}

TEST(PolishingDestination, BundleThenNameWholeMatches)
{
    // A known bundle, matched without regard to case, beats the name: WeChat's bundle wins over
    // "Cursor". Names are trimmed but must match whole, so "WeChat Work" is unknown. Bundles are
    // not trimmed, as the last row with its leading space shows. The composer flag gives ai even
    // when the name is Slack.
    const struct {
        std::optional<QString> name;
        std::optional<QString> bundle;
        bool composer;
        Destination expected;
    } cases[] = {
        {std::nullopt, QStringLiteral("com.tencent.xinWeChat"), false, Destination::humanMessaging},
        {QStringLiteral("Cursor"), QStringLiteral("com.tencent.xinwechat"), false, Destination::humanMessaging},
        {QStringLiteral(" Cursor\n"), std::nullopt, false, Destination::ai},
        {QStringLiteral("WeChat"), std::nullopt, false, Destination::humanMessaging},
        {QStringLiteral("WeChat Work"), std::nullopt, false, Destination::unknown},
        {QStringLiteral("企业微信"), std::nullopt, false, Destination::humanMessaging},
        {std::nullopt, QStringLiteral("com.openai.chatgpt"), false, Destination::ai},
        {QStringLiteral("Slack"), QStringLiteral("com.example.editor"), true, Destination::ai},
        {std::nullopt, QStringLiteral(" com.openai.chatgpt"), false, Destination::unknown},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name.value_or("-").toStdString() + " / " + c.bundle.value_or("-").toStdString());
        EXPECT_EQ(destination(c.name, c.bundle, c.composer), c.expected);
    }
    EXPECT_EQ(destinationFromString("human_messaging"), Destination::humanMessaging);
    // Parsing accepts the stored spelling with an underscore, not the name of the enum value.
    EXPECT_EQ(destinationFromString("humanMessaging"), std::nullopt);
    EXPECT_EQ(Decision::logValue(QString()), "nil");
}

TEST(PolishingGateMode, ResolvesTheTruthTable)
{
    using Mode = VoiceTranscriptPolishingGateMode;
    // The rows follow the order of precedence: forced regression polishing beats everything, then
    // the user's setting being off, then the harness. Only when none of these applies does the
    // automatic flag choose between evaluating the text and polishing regardless.
    const struct {
        bool regressionPolishing, polishing, harness, autoDecision;
        Mode expected;
        bool runs, evaluates;
    } cases[] = {
        {true, false, true, false, Mode::forcedByRegression, true, false},
        {false, false, true, true, Mode::disabledBySetting, false, false},
        {false, true, true, true, Mode::disabledByRegression, false, false},
        {false, true, false, true, Mode::automaticDecision, true, true},
        {false, true, false, false, Mode::forcedBySetting, true, false},
    };
    for (const auto& c : cases) {
        // The arguments are four bools in a different order from the table's columns, so a mix-up
        // here would still compile.
        const Mode mode = VoiceTranscriptPolishingGate::resolve(c.polishing, c.autoDecision, c.harness, c.regressionPolishing);
        SCOPED_TRACE(toString(mode).toStdString());
        EXPECT_EQ(mode, c.expected);
        EXPECT_EQ(VoiceTranscriptPolishingGate::shouldRunRequest(mode), c.runs);
        EXPECT_EQ(VoiceTranscriptPolishingGate::shouldEvaluateDecision(mode), c.evaluates);
        EXPECT_EQ(gateModeFromString(toString(mode)), mode);
    }
    for (const char* raw : {"automaticDecision", "", "Forced_By_Setting"})
        EXPECT_EQ(gateModeFromString(raw), std::nullopt) << raw;
}

TEST(PolishingValidation, KeepsNumbersAndBoundsLength)
{
    // Numbers must keep their text and their order: 三 does not stand for 3, "1.2" is not "1.2.3",
    // and "1,000" yields two tokens where "1000" yields one. List markers at the start of a line
    // are exempt, so "1. 买菜" may lose its number. An empty reply is refused for a non-empty
    // original.
    const struct {
        const char* polished;
        const char* original;
        bool valid;
    } cases[] = {
        {"明天三点开会。", "明天3点开会", false},
        {"买菜、做饭", "1. 买菜\n2. 做饭", true},
        {"版本 1.2.3。", "版本1.2.3", true},
        {"版本1.2", "版本1.2.3", false},
        {"价格1000元", "价格1,000元", false},
        {"5 到 3", "3 到 5", false},
        {"第３章", "第3章", false},   // full-width digits are digits, and their own text
        {"第３章。", "第３章", true},
        {"", "好", false},
        {"一二三四五六七八九十一二三四五六七八九十一二三四五六七八九十一二三四五六七八九十", "一二三四五六七八九十", true},   // 40 for n = 10
        {"一二三四五六七八九十一二三四五六七八九十一二三四五六七八九十一二三四五六七八九十一", "一二三四五六七八九十", false}, // 41
        {"一二三四五六七八九十一二三四五六七八九十一二三四五六七八九十一二三四五六七八九十一二三四五六", "一二三四五六七八九十一二三四五六七八九十", true}, // 56 for n = 20
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.polished);
        EXPECT_EQ(isValid(QString::fromUtf8(c.polished), QString::fromUtf8(c.original)), c.valid);
    }
    // Colons and hyphens between digits hold a token together, as in a time range, but a comma
    // splits it. The minus before the 5 has no digit in front and is left out.
    EXPECT_EQ(factualNumericTokens(QStringLiteral("价格1,000元 10:30 到 12:30-13:00，-5")),
              (QStringList{"1", "000", "10:30", "12:30-13:00", "5"}));
    // Both markers are dropped, even after leading spaces, while the date later in the line stays
    // one token.
    EXPECT_EQ(factualNumericTokens(QStringLiteral("  3) 第一\n4、 第二 2024-05-01")), (QStringList{"2024-05-01"}));
}

namespace {

QString body(const QString& endpoint, const QString& model, std::optional<ZenuCloudReasoning> settings,
             OpenAIRequestScene scene = OpenAIRequestScene::voiceTranscriptPolishing)
{
    const QUrl url(endpoint);
    // The mode is computed first and passed on to makeRequest(), so the comparison covers both
    // functions together.
    const QString mode = thinkingMode(scene, url, model, settings);
    return QString::fromUtf8(makeRequest(model, "s", "u", url, settings, mode).encode());
}

} // namespace

TEST(PolishingRequestBody, ReasoningFieldsByHostModelAndSetting)
{
    const QString openRouter = QStringLiteral("https://OPENROUTER.AI/api/v1/chat/completions");
    const QString deepSeek = QStringLiteral("https://api.deepseek.com/chat/completions");
    const QString other = QStringLiteral("https://llm.example.com/v1/chat/completions");
    const QString head = QStringLiteral(R"({"model":"%1","messages":[{"role":"system","content":"s"},{"role":"user","content":"u"}],"stream":true)");
    const ZenuCloudReasoning enabledMedium{true, QStringLiteral("medium")};
    // The head ends without a closing brace, and each tail supplies the remaining fields and the
    // brace. On the DeepSeek host "medium" and a missing effort both become "high", while "max" is
    // kept. On another host a model called DeepSeek-R1 gets the same raising, but "gpt-x" keeps
    // "low" and sends "none" when switched off. With no setting, that host gets a thinking field
    // for "deepseek-flash" but not for "deepseek-chat".
    const struct {
        QString endpoint;
        const char* model;
        std::optional<ZenuCloudReasoning> settings;
        const char* tail;
    } cases[] = {
        {openRouter, "gpt-x", std::nullopt, R"(,"reasoning":{"enabled":false},"thinking":{"type":"disabled"}})"},
        {openRouter, "gpt-x", enabledMedium, R"(,"reasoning":{"enabled":true,"effort":"medium"},"thinking":{"type":"enabled"}})"},
        {deepSeek, "deepseek-chat", std::nullopt, R"(,"thinking":{"type":"disabled"}})"},
        {deepSeek, "deepseek-chat", enabledMedium, R"(,"thinking":{"type":"enabled"},"reasoning_effort":"high"})"},
        {deepSeek, "deepseek-chat", ZenuCloudReasoning{true, QStringLiteral("max")}, R"(,"thinking":{"type":"enabled"},"reasoning_effort":"max"})"},
        {deepSeek, "deepseek-chat", ZenuCloudReasoning{true, std::nullopt}, R"(,"thinking":{"type":"enabled"},"reasoning_effort":"high"})"},
        {deepSeek, "deepseek-chat", ZenuCloudReasoning{false, std::nullopt}, R"(,"thinking":{"type":"disabled"}})"},
        {other, "deepseek-flash", std::nullopt, R"(,"thinking":{"type":"disabled"}})"},
        {other, "deepseek-chat", std::nullopt, "}"},
        {other, "gpt-x", ZenuCloudReasoning{true, QStringLiteral("low")}, R"(,"thinking":{"type":"enabled"},"reasoning_effort":"low"})"},
        {other, "gpt-x", ZenuCloudReasoning{false, QStringLiteral("low")}, R"(,"thinking":{"type":"disabled"},"reasoning_effort":"none"})"},
        {other, "DeepSeek-R1", ZenuCloudReasoning{false, std::nullopt}, R"(,"thinking":{"type":"disabled"}})"},
        {other, "DeepSeek-R1", ZenuCloudReasoning{true, QStringLiteral("medium")}, R"(,"thinking":{"type":"enabled"},"reasoning_effort":"high"})"},
        {QStringLiteral("file:chat/completions"), "gpt-x", std::nullopt, "}"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE((c.endpoint + " " + c.model).toStdString());
        EXPECT_EQ(body(c.endpoint, c.model, c.settings), head.arg(c.model) + QString::fromUtf8(c.tail));
    }
    // Translation without a setting never asks to switch thinking off.
    EXPECT_EQ(body(deepSeek, "deepseek-flash", std::nullopt, OpenAIRequestScene::voiceTranslation), head.arg("deepseek-flash") + "}");
    // The host alone can change the effort: the same "medium" setting stays as it is here and
    // becomes "high" on the DeepSeek host, even for a model named "x".
    EXPECT_EQ(thinkingMode(OpenAIRequestScene::voiceTranscriptPolishing, QUrl(other), "gpt-x", enabledMedium), "medium");
    EXPECT_EQ(thinkingMode(OpenAIRequestScene::voiceTranscriptPolishing, QUrl(deepSeek), "x", enabledMedium), "high");
}

TEST(PolishingErrors, DescriptionsCarryTheirMessage)
{
    EXPECT_EQ(VoiceTranscriptPolishingError::requestFailed("HTTP 500").errorDescription(), "润色请求失败：HTTP 500");
    EXPECT_EQ(VoiceTranslationError::requestFailed("HTTP 500").errorDescription(), "翻译服务请求失败：HTTP 500");
    // This case carries a fixed message of its own, unlike requestFailed(), which appends the
    // given detail to a prefix.
    EXPECT_EQ(VoiceTranscriptPolishingError(VoiceTranscriptPolishingError::Case::incompleteResponse).errorDescription(),
              "润色响应未完整结束，已使用原始转写。");
    EXPECT_EQ(VoiceTranslationError(VoiceTranslationError::Case::incompleteResponse).errorDescription(),
              "翻译响应未完整结束，未回填不完整译文。");
}

TEST(PolishingRecords, PlainReplyNeedsEveryKey)
{
    EXPECT_EQ(PolishingResponse::decode(R"({"choices":[{"message":{"role":"assistant","content":"好"}}],"x":1})").text(), "好");
    // An empty list of choices is a valid reply with empty text, whereas a missing "choices" key
    // throws.
    EXPECT_EQ(PolishingResponse::decode(R"({"choices":[]})").text(), "");
    // A missing role, a missing message and input that is not JSON must all throw; the unknown key
    // "x" above is ignored.
    for (const char* broken : {R"({})", R"({"choices":[{"message":{"content":"好"}}]})", R"({"choices":[{}]})", "ping"})
        EXPECT_ANY_THROW(PolishingResponse::decode(broken)) << broken;
    // The fields are filled by position. The nullopt lands in firstEventMs and prints nil, and
    // outputChars is 2 because it counts characters, not the 6 bytes of the UTF-8 text.
    TranslationResult result{"你好", "ABCD1234", 5, 6, std::nullopt, 7, 8, 1, 30, "stream-compatible-json"};
    EXPECT_EQ(result.diagnosticSummary(), "request=ABCD1234 mode=stream-compatible-json responseMs=5 firstDataMs=6 firstEventMs=nil "
                                          "ttftMs=7 totalMs=8 deltas=1 receivedBytes=30 outputChars=2");
}
