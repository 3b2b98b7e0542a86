/*
 * Checks how the saved records of a note become the text a person reads about it. Raw status
 * words, space-separated key=value details, optional times and diary lines go in; labelled lines,
 * titled blocks, short sentences and flags come out and are compared with exact Chinese wording.
 * Most tests walk a table of cases in a loop, with a trace taken from the row so that a failure
 * names it. The fixture pins the shared interface language, since the expected wording depends on
 * it, and small helpers build a log, look a value up by its label and reduce blocks to their
 * titles.
 */
#include "configuration/InterfaceLanguagePreferences.h"
#include "model/assistant/AssistantNote.h"
#include "platform/simulated/SimulatedUserDefaults.h"
#include "timeline/DictionaryDiarySummary.h"
#include "timeline/NoteDetailDisclosure.h"
#include "timeline/NoteDetails.h"
#include "timeline/PolishingLog.h"

#include <QLabel>
#include <QVBoxLayout>

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <memory>

// The capture page's readers of a note's records: the polishing detail line, the latency
// line, the small sections and the dictionary diary.

namespace {

class CaptureNoteDetails : public ::testing::Test {
protected:
    // Runs once before the first test of the suite, so the shared preferences already sit on
    // simulated defaults when SetUp first selects a language through them.
    static void SetUpTestSuite()
    {
        InterfaceLanguagePreferences::useDefaultsForShared(std::make_shared<SimulatedUserDefaults>());
    }
    // Selected again before each test, because the shared preferences outlive a single test and
    // another language would change the expected strings.
    void SetUp() override { InterfaceLanguagePreferences::shared().select(InterfaceLanguage::SimplifiedChinese); }
};

PolishingLog logWith(const QString& status, std::optional<QString> detail, std::optional<qint64> durationMs = std::nullopt)
{
    // The record takes the duration before the detail, the reverse of this helper's parameters.
    // The input and output texts that may follow are left out, so a test that needs them builds
    // its log directly.
    return PolishingLog({status, durationMs, std::move(detail)});
}

// The value of the pair with this label in any line.
std::optional<QString> pairValue(const PolishingLog& log, const QString& label)
{
    // Lines and pairs are searched in order and the first match wins, so a second pair with the
    // same label would go unnoticed.
    for (const DetailLine& line : log.lines()) {
        for (const DetailPair& pair : line) {
            if (pair.label == label)
                return pair.value;
        }
    }
    // Means that no line has the label at all. Tests rely on the difference from a pair that is
    // present with an empty value, as 模型 is when the detail says "model=".
    return std::nullopt;
}

QStringList blockTitles(const QList<DetailBlock>& blocks)
{
    // Keeps the order of the blocks, so comparing the result with a list checks both which blocks
    // exist and their sequence.
    QStringList titles;
    for (const DetailBlock& block : blocks)
        titles.append(block.title);
    return titles;
}

} // namespace

TEST_F(CaptureNoteDetails, DetailValuesAreReadFromTheFirstMatchingToken)
{
    struct Case {
        const char* detail;
        const char* key;
        // nullopt stands for a key that is not in the detail, an empty string for a key with
        // nothing after its "=".
        std::optional<QString> expected;
    };
    // A key must equal everything before the first "=", including case: providerX does not answer
    // for provider, nor Model for model. The value is all that follows that "=", so error=a=b
    // gives a=b. Leading, trailing and repeated spaces do not disturb the lookup.
    const Case cases[] = {
        {"model=a model=b", "model", QStringLiteral("a")},
        {"model= provider=x", "model", QString()},
        {"  provider=x   model=m  ", "model", QStringLiteral("m")},
        {"providerX=1", "provider", std::nullopt},
        {"Model=m", "model", std::nullopt},
        {"error=a=b", "error", QStringLiteral("a=b")},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.detail);
        EXPECT_EQ(logWith(QStringLiteral("success"), QString::fromUtf8(c.detail)).detailValue(QString::fromUtf8(c.key)),
                  c.expected);
    }
    // Without any detail the result is an absent key, not an empty value.
    EXPECT_EQ(logWith(QStringLiteral("success"), std::nullopt).detailValue(QStringLiteral("model")), std::nullopt);
}

TEST_F(CaptureNoteDetails, ReasonsPreferGateReasonsAndMapKnownCodes)
{
    struct Case {
        const char* status;
        std::optional<QString> detail;
        QString expected;
    };
    // The list is split at commas, empty items are dropped, known codes are translated and unknown
    // ones kept, then joined with 、: "excessive_fillers,,new_code" gives 填充词过多、new_code. A key
    // that is present but holds only commas gives an empty text, while a missing key gives 未记录.
    // The singular gateReason is not a known key. A disabled log has its own wording for a missing
    // key, but a recorded reason takes precedence over it.
    const Case cases[] = {
        {"success", QStringLiteral("gateReasons=excessive_fillers,,new_code"), QStringLiteral("填充词过多、new_code")},
        {"success", QStringLiteral("reasons=clean_text gateReasons=empty"), QStringLiteral("空文本")},
        {"success", QStringLiteral("gateReason=x"), QStringLiteral("未记录")},
        {"disabled", std::nullopt, QStringLiteral("设置开关关闭")},
        {"disabled", QStringLiteral("reasons=clean_text"), QStringLiteral("文本质量正常")},
        {"success", QStringLiteral("reasons=,,"), QString()},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.detail.value_or(QStringLiteral("(none)")).toStdString());
        EXPECT_EQ(logWith(QString::fromUtf8(c.status), c.detail).reasonText(), c.expected);
    }
}

TEST_F(CaptureNoteDetails, HeaderAndSymbolFollowTheStatus)
{
    struct Case {
        const char* status;
        std::optional<qint64> durationMs;
        const char* header;
        const char* symbol;
    };
    // The time is appended only for success, no_change and fallback; the 15 ms of the last three
    // rows must not appear. A skip names its destination instead. A status outside the known set
    // gets the 状态未知 header and shares the symbol of disabled.
    const Case cases[] = {
        {"success", 812, "润色日志：已触发并完成 · 812 ms", "wand.and.stars"},
        {"success", std::nullopt, "润色日志：已触发并完成", "wand.and.stars"},
        {"no_change", 40, "润色日志：已调用但无变化 · 40 ms", "equal.circle"},
        {"fallback", 3000, "润色日志：已触发，失败后使用原文 · 3000 ms", "exclamationmark.arrow.triangle.2.circlepath"},
        {"skipped", 15, "润色日志：未触发 · 人与人聊天", "forward"},
        {"disabled", 15, "润色日志：未开启", "wand.and.stars.inverse"},
        {"queued", 15, "润色日志：状态未知", "wand.and.stars.inverse"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.status);
        // Each row carries the same destination, so the other headers also show that they leave it
        // out.
        const PolishingLog log = logWith(QString::fromUtf8(c.status), QStringLiteral("destination=human_messaging"), c.durationMs);
        EXPECT_EQ(log.headerText(), QString::fromUtf8(c.header));
        EXPECT_EQ(log.headerSymbol(), QString::fromUtf8(c.symbol));
    }
    // The header replaces an unknown status with a general wording, but the status pair keeps the
    // raw word, so the recorded value can still be read.
    EXPECT_EQ(pairValue(logWith(QStringLiteral("queued"), std::nullopt), QStringLiteral("状态")), QStringLiteral("queued"));
}

TEST_F(CaptureNoteDetails, ASuccessWithoutDetailShowsItsGapsAsUnrecorded)
{
    const PolishingLog log = logWith(QStringLiteral("success"), std::nullopt, 812);
    const QList<DetailLine> lines = log.lines();
    // Stops the test on a wrong count, since the at() calls below need all three lines to exist.
    ASSERT_EQ(lines.size(), 3);
    // Two wordings for a gap are in use and must not be mixed: 未记录 for the target and the reasons
    // here, 该次未记录 for the provider, model and thinking depth on the next line.
    EXPECT_EQ(lines.at(0), (DetailLine {{QStringLiteral("状态"), QStringLiteral("已触发并完成")},
                                            {QStringLiteral("目标"), QStringLiteral("未记录")},
                                            {QStringLiteral("原因"), QStringLiteral("未记录")}}));
    EXPECT_EQ(lines.at(1), (DetailLine {{QStringLiteral("Provider"), QStringLiteral("该次未记录")},
                                            {QStringLiteral("模型"), QStringLiteral("该次未记录")},
                                            {QStringLiteral("思考深度"), QStringLiteral("该次未记录")}}));
    EXPECT_EQ(lines.at(2), (DetailLine {{QStringLiteral("耗时"), QStringLiteral("812 ms")}}));
    // A success gets both prompt blocks even when neither prompt was stored; each then holds a
    // sentence saying so in place of the prompt.
    EXPECT_EQ(log.blocks(), (QList<DetailBlock> {
        {QStringLiteral("本次润色请求上下文（User Prompt）"), QStringLiteral("该次未保存请求上下文（旧版本记录或请求未组装完成），无法还原。")},
        {QStringLiteral("本次实际发送的 System Prompt"), QStringLiteral("该次记录未保存 Prompt（旧版本记录）。")},
    }));

    // A skip has no provider line and no missing-prompt notes.
    const PolishingLog skip = logWith(QStringLiteral("skipped"), QStringLiteral("destination=human_messaging"), 5);
    EXPECT_EQ(pairValue(skip, QStringLiteral("Provider")), std::nullopt);
    EXPECT_TRUE(skip.blocks().isEmpty());
}

TEST_F(CaptureNoteDetails, DetailValuesAreShownAsTheLogWroteThem)
{
    // One detail feeds all the rows below, so each label is looked up in a log that also holds the
    // other tokens.
    const PolishingLog log = logWith(QStringLiteral("success"),
        QStringLiteral("app=Text_Edit error=timeout_after_3000ms mode=batch changed=TRUE model= thinking=provider_default "
                       "responseStartMs=120 deltas=7"));
    struct Case {
        const char* label;
        std::optional<QString> value;
    };
    // Underscores turn into spaces in the app name and the error, so Text_Edit reads Text Edit.
    // Upper-case TRUE does not count as a yes, hence 否. A key that is missing, such as the one for
    // 首个事件, leaves its pair out, whereas "model=" keeps the pair with an empty value. Millisecond
    // values gain a unit, but the delta count stays a bare number.
    const Case cases[] = {
        {"App", QStringLiteral("Text Edit")},
        {"失败原因", QStringLiteral("timeout after 3000ms")},
        {"模式", std::nullopt},
        {"改字", QStringLiteral("否")},
        {"模型", QString()},
        {"思考深度", QStringLiteral("服务商默认")},
        {"响应开始", QStringLiteral("120 ms")},
        {"首个事件", std::nullopt},
        {"增量数", QStringLiteral("7")},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        EXPECT_EQ(pairValue(log, QString::fromUtf8(c.label)), c.value);
    }
    // Only the streaming mode earns a 模式 pair here: mode=batch above gave none.
    EXPECT_EQ(pairValue(logWith(QStringLiteral("success"), QStringLiteral("mode=stream changed=true")), QStringLiteral("模式")),
              QStringLiteral("流式"));
}

TEST_F(CaptureNoteDetails, SentContextLinesDecodeTheTargetAndFallBackToTheRawValue)
{
    // The status token alone brings in both sent-context lines, and the counts without tokens read
    // 0 instead of a gap wording. No duration was passed, so there is no 耗时 line among the four.
    const PolishingLog alone = logWith(QStringLiteral("success"), QStringLiteral("sentContextStatus=available"));
    const QList<DetailLine> lines = alone.lines();
    ASSERT_EQ(lines.size(), 4); // status/target/reasons, provider, and the two sent-context lines
    EXPECT_EQ(lines.at(2), (DetailLine {{QStringLiteral("本人历史采集"), QStringLiteral("已带入")}}));
    EXPECT_EQ(lines.at(3), (DetailLine {{QStringLiteral("参考消息数"), QStringLiteral("0")},
                                            {QStringLiteral("参考字符数"), QStringLiteral("0")},
                                            {QStringLiteral("热词数"), QStringLiteral("0")}}));

    struct Case {
        const char* target;
        const char* shown;
    };
    // The target is percent-encoded UTF-8: %E5%BC%A0%E4%B8%89 is 张三 and %20 a space, which written
    // plainly would end the token. An incomplete escape (50%), one that is not hexadecimal (%zz)
    // or bytes that are not valid UTF-8 (%FF%FE) leave the whole value as it was written, without
    // a partly decoded result.
    const Case cases[] = {
        {"%E5%BC%A0%E4%B8%89%20chat", "张三 chat"},
        {"50%", "50%"},
        {"%zz", "%zz"},
        {"%FF%FE", "%FF%FE"},
        {"plain", "plain"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.target);
        // A skipped log shows sent-context lines too. Its status code is an unknown one, which
        // must come out unchanged, while the scope "window" is a known code and is translated.
        const PolishingLog log = logWith(QStringLiteral("skipped"),
            QStringLiteral("sentContextStatus=odd_code sentContextScope=window sentContextTarget=") + QString::fromUtf8(c.target));
        EXPECT_EQ(pairValue(log, QStringLiteral("对话目标")), QString::fromUtf8(c.shown));
        EXPECT_EQ(pairValue(log, QStringLiteral("隔离范围")), QStringLiteral("系统窗口（不复用历史）"));
        EXPECT_EQ(pairValue(log, QStringLiteral("本人历史采集")), QStringLiteral("odd_code"));
    }
}

TEST_F(CaptureNoteDetails, BeforeAndAfterBlocksFollowTheTextsAndTheStatus)
{
    struct Case {
        const char* status;
        std::optional<QString> input;
        std::optional<QString> output;
        QStringList titles;
        // Text of the next-to-last block, the one just before the System Prompt. An empty string
        // turns the check off for that row.
        QString lastText;
    };
    const QString user = QStringLiteral("本次润色请求上下文（User Prompt）");
    const QString system = QStringLiteral("本次实际发送的 System Prompt");
    // The before block needs an input text, and so does the after block: a success with output but
    // no input shows neither. With input and an empty output, a fallback still gets an after
    // block, saying that the original text was used, while no_change gets none.
    const Case cases[] = {
        {"fallback", QStringLiteral("原文"), QString(), {user, QStringLiteral("润色前"), QStringLiteral("润色后"), system},
         QStringLiteral("无有效润色结果，最终使用原文。")},
        {"no_change", QStringLiteral("原文"), QString(), {user, QStringLiteral("润色前"), system}, QStringLiteral("原文")},
        {"success", QString(), QStringLiteral("输出"), {user, system}, QString()},
        {"success", QStringLiteral("原文"), QStringLiteral("输出"), {user, QStringLiteral("润色前"), QStringLiteral("润色后"), system},
         QStringLiteral("输出")},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.status);
        // Built without logWith, because the input and output texts come after the detail in the
        // record; duration and detail are absent here.
        const PolishingLog log({QString::fromUtf8(c.status), std::nullopt, std::nullopt, c.input, c.output});
        const QList<DetailBlock> blocks = log.blocks();
        EXPECT_EQ(blockTitles(blocks), c.titles);
        // The title check above does not stop the loop on failure, so the size is tested before
        // indexing from the end.
        if (!c.lastText.isEmpty() && blocks.size() >= 2) {
            EXPECT_EQ(blocks.at(blocks.size() - 2).text, c.lastText);
        }
    }
}

TEST_F(CaptureNoteDetails, LatencyLineHasTheLongFormOnlyWithRecognitionAndPolishingTimes)
{
    struct Case {
        std::optional<qint64> total;
        std::optional<qint64> asr;
        std::optional<qint64> polishing;
        std::optional<QString> status;
        std::optional<QString> provider;
        std::optional<QString> expected;
    };
    // The long form needs the total, the recognition time and the polishing time. The status then
    // picks the word before the last number, with plain 润色 when it is absent, and the provider is
    // left out. If either part is missing, the short form prints the total under the label ASR: a
    // total of 950 with a recognition time of 400 gives "ASR 950 ms". An empty provider is dropped
    // like an absent one, and without a total there is no line at all.
    const Case cases[] = {
        {1830, 1200, 540, QStringLiteral("success"), QStringLiteral("doubao"), QStringLiteral("转写耗时 1830 ms · ASR 1200 ms · 润色 540 ms")},
        {1830, 1200, 540, QStringLiteral("fallback"), std::nullopt, QStringLiteral("转写耗时 1830 ms · ASR 1200 ms · 润色回退 540 ms")},
        {1830, 1200, 540, QStringLiteral("no_change"), std::nullopt, QStringLiteral("转写耗时 1830 ms · ASR 1200 ms · 润色无变化 540 ms")},
        {1830, 1200, 540, std::nullopt, std::nullopt, QStringLiteral("转写耗时 1830 ms · ASR 1200 ms · 润色 540 ms")},
        {950, std::nullopt, 540, std::nullopt, QStringLiteral("doubao-stream"), QStringLiteral("ASR 950 ms · doubao-stream")},
        {950, 400, std::nullopt, std::nullopt, std::nullopt, QStringLiteral("ASR 950 ms")},
        {950, std::nullopt, std::nullopt, std::nullopt, QString(), QStringLiteral("ASR 950 ms")},
        {std::nullopt, 1200, 540, QStringLiteral("success"), QStringLiteral("doubao"), std::nullopt},
    };
    for (const Case& c : cases) {
        // A fresh note for each row, so that a field left unset in one row cannot inherit the
        // value of the row before.
        AssistantNote note;
        note.transcriptionTimeToTextMs = c.total;
        note.transcriptionASRTimeToTextMs = c.asr;
        note.transcriptionPolishingTimeMs = c.polishing;
        note.transcriptionPolishingStatus = c.status;
        note.transcriptionProvider = c.provider;
        SCOPED_TRACE(c.expected.value_or(QStringLiteral("(none)")).toStdString());
        EXPECT_EQ(NoteDetails::latencyLine(note), c.expected);
    }
}

TEST_F(CaptureNoteDetails, HotWordSectionNamesDoubaoOnlyForItsLowerCaseProviders)
{
    struct Case {
        std::optional<QString> provider;
        const char* header;
        const char* field;
    };
    // The match is case-sensitive, so "Doubao" gets the same general wording as another provider
    // or none. Header and request field change together.
    const Case cases[] = {
        {QStringLiteral("doubao-stream"), "上传给豆包的词典热词", "request.corpus.context / dialog_ctx"},
        {QStringLiteral("Doubao"), "本次 ASR 词典热词", "transcription prompt"},
        {QStringLiteral("gpt-transcribe"), "本次 ASR 词典热词", "transcription prompt"},
        {std::nullopt, "本次 ASR 词典热词", "transcription prompt"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.header);
        // An empty context still yields the dictionary row, filled with 无, so the section has the
        // same two rows whether or not there are keywords.
        const DetailSection section = NoteDetails::asrContext({}, c.provider);
        EXPECT_EQ(section.header, QString::fromUtf8(c.header));
        EXPECT_EQ(section.rows, (QList<DetailPair> {{QStringLiteral("请求字段"), QString::fromUtf8(c.field)},
                                                       {QStringLiteral("用户词典"), QStringLiteral("无")}}));
    }
    // Keywords are joined with 、 in the order given, here without a provider, which shows that the
    // list does not depend on it.
    SpeechTranscriptionContext keywords;
    keywords.dictionaryKeywords = {QStringLiteral("Orvane"), QStringLiteral("豆包")};
    EXPECT_EQ(NoteDetails::asrContext(keywords, std::nullopt).rows.at(1).value, QStringLiteral("Orvane、豆包"));
}

TEST_F(CaptureNoteDetails, IntentSectionShowsTheAppAndTheRecentInputs)
{
    IntentClassifierContextSnapshot context;
    // An empty identifier is treated like a missing one: the row reads 未知 alone, with no separator
    // after it.
    context.bundleIdentifier = QString();
    EXPECT_EQ(NoteDetails::intentClassifierContext(context).rows.at(0).value, QStringLiteral("未知"));
    context.bundleIdentifier = QStringLiteral("com.example.app");
    context.isChatApp = true;
    // Given newest first. The section keeps that order and puts a blank line between the inputs.
    context.recentUserTexts = {QStringLiteral("newest"), QStringLiteral("older")};
    const DetailSection section = NoteDetails::intentClassifierContext(context);
    EXPECT_EQ(section.rows.at(0).value, QStringLiteral("未知 · com.example.app"));
    EXPECT_EQ(section.rows.at(2).value, QStringLiteral("无"));
    EXPECT_EQ(section.rows.at(3), (DetailPair {QStringLiteral("聊天 App"), QStringLiteral("是")}));
    EXPECT_EQ(section.blocks.at(0).text, QStringLiteral("newest\n\nolder"));

    // Opened, the recent inputs come fourth, between the recent mode and the chat flag.
    std::unique_ptr<NoteDetailDisclosure> disclosure(NoteDetailDisclosure::forSection(section, 92));
    disclosure->setExpanded(true);
    QStringList shown;
    // Reads the first label inside each item, which is expected to be its title. The loop relies
    // on the layout holding only widgets that contain a label; a spacer or stretch would give a
    // null widget() here.
    QVBoxLayout* content = disclosure->contentLayout();
    for (int i = 0; i < content->count(); ++i)
        shown.append(content->itemAt(i)->widget()->findChild<QLabel*>()->text());
    EXPECT_EQ(shown, (QStringList {QStringLiteral("App"), QStringLiteral("任务"), QStringLiteral("最近模式"),
                                   QStringLiteral("最近几轮输入（最新在前）"), QStringLiteral("聊天 App"),
                                   QStringLiteral("输入框聚焦"), QStringLiteral("有选中文本"),
                                   QStringLiteral("剪贴板有字")}));
}

TEST_F(CaptureNoteDetails, PercentagesTruncateWithoutLosingBinaryNearMisses)
{
    struct Case {
        double fraction;
        const char* text;
    };
    // In binary doubles 0.29 * 100 is 28.999999999999996, so plain truncation would print 28%.
    // Rounding to the nearest number is no way out, because 0.999 must stay at 99% and 0.876 at
    // 87%. NaN, infinity and a finite value as large as 1e12 give a dash instead of a number.
    const Case cases[] = {
        {0.999, "99%"}, {1.0, "100%"}, {0.0, "0%"}, {0.29, "29%"}, {0.876, "87%"},
        {std::numeric_limits<double>::quiet_NaN(), "—"}, {std::numeric_limits<double>::infinity(), "—"}, {1e12, "—"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(percentText(c.fraction), QString::fromUtf8(c.text));
    }
}

TEST_F(CaptureNoteDetails, ImageRoutingSectionShowsTheLabelOnlyOnceGiven)
{
    AssistantImageRoutingSnapshot routing;
    routing.predictedDisposition = AssistantImageDisposition::sendTextAndImage;
    // The near miss from the percentage test again, so the row reads 29% only if the section has
    // the same tolerance.
    routing.confidence = 0.29;
    const DetailSection unlabelled = NoteDetails::imageRouting(routing);
    EXPECT_EQ(unlabelled.rows.at(0).value, QStringLiteral("需要带图"));
    EXPECT_EQ(unlabelled.rows.at(1).value, QStringLiteral("不带图"));
    EXPECT_EQ(unlabelled.rows.at(4).value, QStringLiteral("29%"));
    EXPECT_EQ(unlabelled.rows.at(6).value, QStringLiteral("无"));
    EXPECT_EQ(unlabelled.rows.at(7), (DetailPair {QStringLiteral("真实标注"), QStringLiteral("未标注")}));
    // Only the actual disposition changes, so the last row must move from 未标注 to a value of its
    // own, independent of the prediction.
    routing.actualDisposition = AssistantImageDisposition::sendTextOnly;
    EXPECT_EQ(NoteDetails::imageRouting(routing).rows.at(7).value, QStringLiteral("不需要带图"));
}

TEST_F(CaptureNoteDetails, DiarySummaryReadsOnlyTheLatestCorrectionBlock)
{
    const QString initial = QStringLiteral("初始状态：尚未触发词典学习，等待语音输入后的稳定纠错；尚未提取新词。");
    // A complete block as one saved edit leaves it, from trigger to stored entry. The spaces and
    // line break around "orvan" are deliberate: the summary has to keep the text before the edit
    // exactly as logged.
    const QStringList savedEdit = {
        QStringLiteral("触发状态：已触发（手动修改已保存的语音记录）"),
        QStringLiteral("纠错文本：orvan → Orvane"),
        QStringLiteral("修改前：  orvan \n"),
        QStringLiteral("修改后：Orvane"),
        QStringLiteral("提取结果：已应用 1 项词典更新。"),
        QStringLiteral("本地入库：created orvan->Orvane source=correction"),
    };
    struct Case {
        const char* name;
        QStringList lines;
        // Members a row does not name keep their defaults. For stored that matters, because unset,
        // false and true are three different results.
        DictionaryDiarySummary expected;
    };
    // An observed correction opens a new block, so in the two-block row neither the term nor the
    // stored flag of the earlier edit survives. Its texts are split at "->"; with "→" they stay
    // empty. Entry lines give the term after the arrow, up to the next space, without duplicates
    // and sorted, whereas a candidate list is taken over verbatim. A count above 0 sets stored to
    // true and an explicit 0 to false. An unreadable count leaves the decision to the entry lines:
    // "promoted_alias a->B" gives true, and without such a line stored stays unset.
    const Case cases[] = {
        {"empty", {}, {}},
        {"only the initial state", {initial}, {.recorded = true}},
        {"a saved note's edit", savedEdit,
         {.before = QStringLiteral("  orvan \n"), .after = QStringLiteral("Orvane"), .terms = QStringLiteral("Orvane"),
          .triggered = true, .recorded = true, .stored = true}},
        {"applied count 0",
         {QStringLiteral("修改前：a"), QStringLiteral("修改后：b"), QStringLiteral("提取结果：已应用 0 项词典更新。")},
         {.before = QStringLiteral("a"), .after = QStringLiteral("b"), .triggered = true, .recorded = true, .stored = false}},
        {"two blocks: the later one",
         savedEdit + QStringList {QStringLiteral("观测到的纠错：x -> y"), QStringLiteral("AI 复核：进行中，本地预提取不会直接写入词典。")},
         {.before = QStringLiteral("x"), .after = QStringLiteral("y"), .triggered = true, .recorded = true, .extracting = true,
          .apiCalled = true}},
        {"observed without separator", {QStringLiteral("观测到的纠错：x → y")}, {.triggered = true, .recorded = true}},
        {"skipped review",
         {QStringLiteral("观测到的纠错：x -> y"), QStringLiteral("AI 复核：跳过（缺少 API Key）"),
          QStringLiteral("提取结果：未完成 AI 提取，未写入词典。")},
         {.before = QStringLiteral("x"), .after = QStringLiteral("y"), .triggered = true, .recorded = true, .failed = true,
          .apiSkipped = true}},
        {"failed review",
         {QStringLiteral("观测到的纠错：x -> y"), QStringLiteral("AI 复核失败：timeout"),
          QStringLiteral("提取结果：AI 提取失败，未写入词典。")},
         {.before = QStringLiteral("x"), .after = QStringLiteral("y"), .triggered = true, .recorded = true, .failed = true,
          .apiCalled = true}},
        {"candidate list kept as written",
         {QStringLiteral("观测到的纠错：x -> y"), QStringLiteral("提取结果：AI 提取 2 个候选词：乙词、 甲词 "),
          QStringLiteral("入库结果：已应用 2 项词典更新（新增、合并或复用）；未通过规则的候选不会入库。")},
         {.before = QStringLiteral("x"), .after = QStringLiteral("y"), .terms = QStringLiteral("乙词、 甲词 "), .triggered = true,
          .recorded = true, .apiCalled = true, .stored = true}},
        {"review terms once and sorted",
         {QStringLiteral("AI 复核：created b->Zeta reason=r"), QStringLiteral("AI 复核：merged a->Alpha replaced=old source=s"),
          QStringLiteral("AI 复核：reused_alias c->Zeta")},
         {.terms = QStringLiteral("Alpha、Zeta"), .triggered = true, .recorded = true, .apiCalled = true, .stored = true}},
        {"unreadable count falls back to the entry lines",
         {QStringLiteral("AI 复核：promoted_alias a->B"), QStringLiteral("入库结果：已应用 两 项词典更新")},
         {.terms = QStringLiteral("B"), .triggered = true, .recorded = true, .apiCalled = true, .stored = true}},
        {"unreadable count without entry lines",
         {QStringLiteral("AI 复核：未新增候选"), QStringLiteral("入库结果：已应用 +x 项")},
         {.triggered = true, .recorded = true, .apiCalled = true}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const DictionaryDiarySummary s = DictionaryDiarySummary::fromLines(c.lines);
        // Compared member by member, so that a failure shows which part of the summary differs.
        EXPECT_EQ(s.before, c.expected.before);
        EXPECT_EQ(s.after, c.expected.after);
        EXPECT_EQ(s.terms, c.expected.terms);
        EXPECT_EQ(s.triggered, c.expected.triggered);
        EXPECT_EQ(s.recorded, c.expected.recorded);
        EXPECT_EQ(s.extracting, c.expected.extracting);
        EXPECT_EQ(s.failed, c.expected.failed);
        EXPECT_EQ(s.apiCalled, c.expected.apiCalled);
        EXPECT_EQ(s.apiSkipped, c.expected.apiSkipped);
        EXPECT_EQ(s.stored, c.expected.stored);
    }
}

TEST_F(CaptureNoteDetails, DiarySentenceAndColourFlagWhatNeedsAttention)
{
    struct Case {
        DictionaryDiarySummary summary;
        const char* sentence;
        bool orange;
    };
    // A running extraction is reported first, then a failure, worded by whether the interface was
    // skipped or called. With terms, stored picks the ending: 已提取 when unset, 已提取并入库 when true,
    // 已提取，未入库 when false. Without terms, apiCalled decides whether the interface or the local step
    // found nothing. Failures and finished extractions without terms need attention; terms that
    // were not stored do not.
    const Case cases[] = {
        {{}, "未记录", false},
        {{.recorded = true}, "未触发 · 未识别到修改", false},
        {{.triggered = true, .recorded = true, .extracting = true, .apiCalled = true}, "已识别修改 · 正在提取", false},
        {{.triggered = true, .recorded = true, .failed = true, .apiSkipped = true}, "已识别修改 · 提取接口未调用", true},
        {{.triggered = true, .recorded = true, .failed = true, .apiCalled = true}, "已识别修改 · 提取接口失败", true},
        {{.terms = QStringLiteral("A"), .triggered = true, .recorded = true}, "已识别修改 · 已提取", false},
        {{.terms = QStringLiteral("A"), .triggered = true, .recorded = true, .stored = true}, "已识别修改 · 已提取并入库", false},
        {{.terms = QStringLiteral("A"), .triggered = true, .recorded = true, .stored = false}, "已识别修改 · 已提取，未入库", false},
        {{.triggered = true, .recorded = true, .apiCalled = true}, "已识别修改 · 接口未返回词", true},
        {{.triggered = true, .recorded = true}, "已识别修改 · 本地未提取到词", true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.sentence);
        EXPECT_EQ(c.summary.statusText(), QString::fromUtf8(c.sentence));
        EXPECT_EQ(c.summary.needsAttention(), c.orange);
    }

    // The rows trim what the summary keeps raw, so "  a\n" shows as "a". A missing term reads 提取中…
    // while extraction runs, but a missing text after the edit is plainly 未记录.
    const DictionaryDiarySummary running {.before = QStringLiteral("  a\n"), .triggered = true, .recorded = true, .extracting = true};
    EXPECT_EQ(running.rows(), (QList<std::pair<QString, QString>> {{QStringLiteral("修改前"), QStringLiteral("a")},
                                                                  {QStringLiteral("修改后"), QStringLiteral("未记录")},
                                                                  {QStringLiteral("提取词"), QStringLiteral("提取中…")}}));
    // A diary that was recorded but never triggered has nothing to list, not even rows with gap
    // wording.
    EXPECT_TRUE(DictionaryDiarySummary {.recorded = true}.rows().isEmpty());
}
