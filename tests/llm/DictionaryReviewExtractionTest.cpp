/*
 * Runs the dictionary review call against a loopback HTTP server and checks its candidates, error
 * texts, requests and log lines. A test queues the server's reply first, then calls the fixture's
 * extract(), which gives "ok" or the error text and keeps a good result in `last`. The log is
 * captured around that call, so its lines can be compared with the outcome. The prompt test needs
 * no server and calls the text builders directly.
 */
#include "LocalModelService.h"
#include "LogCapture.h"
#include "configuration/ZenuCloudSnapshotStore.h"
#include "llm/polishing/DictionaryReviewExtractionService.h"
#include "llm/client/LLMClientError.h"
#include "platform/PrivateFiles.h"
#include "platform/simulated/SimulatedClock.h"
#include "support/AwaitTask.h"
#include "support/LoopbackHttpServer.h"
#include "support/TempDataRoot.h"

#include <gtest/gtest.h>

#include <QJsonArray>

namespace {

// The model's own JSON travels as a string inside this JSON envelope, so a reply can be well
// formed on the outside and still fail on the inside. The log tells the two apart as
// stage=responseEnvelope and stage=modelOutput.
QJsonObject reply(const QString& text)
{
    return {{"output", QJsonArray{QJsonObject{{"type", "message"},
                                              {"content", QJsonArray{QJsonObject{{"type", "output_text"}, {"text", text}}}}}}}};
}

struct ReviewFixture : LocalModelService {
    SimulatedClock clock;
    // Assigned only when the call succeeds; after an error it still holds what it held before.
    DictionaryReviewExtractionResult last;

    // Only LLMClientError becomes text. An exception of another type leaves this method and fails
    // the test.
    QString extract(DictionaryReviewExtractionContext correction = {})
    {
        LLMCallContext context{configuration(), {}, {}};
        // Simulated time does not move during the exchange, which is why the log can be expected
        // to say totalMs=0.
        context.runtime.clock = &clock;
        try {
            last = awaitValue(DictionaryReviewExtractionService::extractCandidates(context, correction, 5));
            return QStringLiteral("ok");
        } catch (const LLMClientError& e) {
            return QStringLiteral("error: ") + e.errorDescription();
        }
    }
};

} // namespace

TEST(DictionaryReviewExtraction, ProseWrappedAnswerParses)
{
    ReviewFixture f;
    // Prose and a code fence stand around the JSON. The first candidate has a null confidence and
    // the second has no reason key at all; both forms must end up as nullopt.
    const QString answer = QStringLiteral(
        "结果如下：\n```json\n{\"should_review\":true,\"ignored_reason\":null,\"candidates\":[{\"canonical\":\"Lumo\",\"aliases\":[\"鲁摩\"],"
        "\"confidence\":null,\"reason\":\"品牌\"},{\"canonical\":\"Vite\",\"aliases\":[],\"confidence\":0.8}]}\n```");
    f.server.enqueue(LoopbackHttpReply::json(200, reply(answer)));
    LogCapture log;
    ASSERT_EQ(f.extract(), "ok");
    EXPECT_TRUE(f.last.shouldReview);
    // The raw response keeps the whole text, prose and fence included, not just the JSON cut out
    // of it.
    EXPECT_EQ(f.last.rawResponse, answer);
    ASSERT_EQ(f.last.candidates.size(), 2);
    EXPECT_EQ(f.last.candidates[0], (DictionaryReviewCandidate{"Lumo", {"鲁摩"}, std::nullopt, QStringLiteral("品牌")}));
    EXPECT_EQ(f.last.candidates[1], (DictionaryReviewCandidate{"Vite", {}, 0.8, std::nullopt}));

    const auto& request = f.server.requests()[0];
    EXPECT_EQ(request.path(), QByteArray("/v1/responses"));
    EXPECT_FALSE(request.json().contains("stream"));
    const QStringList lines = log.lines();
    ASSERT_EQ(lines.size(), 2);
    EXPECT_TRUE(lines[0].startsWith("llm request begin scene=dictionaryReview mode=nonstream provider=")) << lines[0].toStdString();
    EXPECT_TRUE(lines[0].contains(" timeoutSec=5 bodyBytes="));
    EXPECT_TRUE(lines[1].startsWith("llm request completed scene=dictionaryReview mode=nonstream "));
    // No first piece is timed in a plain request, hence ttftMs=-1. The character count is that of
    // the whole answer, as QString counts it, not of the JSON part.
    EXPECT_TRUE(lines[1].endsWith(QStringLiteral(" ttftMs=-1 totalMs=0 outputChars=%1").arg(answer.size())));
}

TEST(DictionaryReviewExtraction, FailuresGiveTheirTexts)
{
    const struct {
        const char* name;
        LoopbackHttpReply reply;
        const char* expected;
        // Null where the case does not check the decode line. The first case has one:
        // {"should_review":false} is 23 characters long, which gives outputChars=23.
        const char* decodeLine;
    } cases[] = {
        {"no candidates", LoopbackHttpReply::json(200, reply(R"({"should_review":false})")),
         "error: 词典提取结果格式不正确（kind=keyNotFound path=candidates）。", "dictionaryReview decodeFailed stage=modelOutput outputTypes=message outputChars=23 kind=keyNotFound path=candidates"},
        {"string flag", LoopbackHttpReply::json(200, reply(R"({"should_review":"true","candidates":[]})")),
         "error: 词典提取结果格式不正确（kind=typeMismatch path=should_review）。", nullptr},
        {"candidate without aliases", LoopbackHttpReply::json(200, reply(R"({"should_review":true,"candidates":[{"canonical":"A"}]})")),
         "error: 词典提取结果格式不正确（kind=keyNotFound path=candidates.Index 0.aliases）。", nullptr},
        {"401 envelope", LoopbackHttpReply::json(401, {{"error", QJsonObject{{"message", "bad key"}}}}), "error: bad key", nullptr},
        {"502 HTML", LoopbackHttpReply::text(502, "<html>bad gateway</html>", "text/html"), "error: 词典 review 请求失败：HTTP 502", nullptr},
        {"200 not JSON", LoopbackHttpReply::text(200, "hello"), "error: 词典提取接口返回格式不兼容（kind=dataCorrupted path=$）。",
         "dictionaryReview decodeFailed stage=responseEnvelope bodyBytes=5 kind=dataCorrupted path=$"},
        {"no output text", LoopbackHttpReply::json(200, {{"output", QJsonArray{}}}), "error: 模型没有返回内容。", nullptr},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ReviewFixture f;
        f.server.enqueue(c.reply);
        LogCapture log;
        EXPECT_EQ(f.extract(), QString::fromUtf8(c.expected));
        if (c.decodeLine) {
            // Comparing whole lists also proves that the decode failure is logged once.
            EXPECT_EQ(log.linesStartingWith("dictionaryReview decodeFailed"), QStringList{QString::fromUtf8(c.decodeLine)});
        }
        const QStringList lines = log.lines();
        ASSERT_FALSE(lines.isEmpty());
        // The request ends as failed even where HTTP gave 200 and only the decoding went wrong.
        EXPECT_TRUE(lines.last().startsWith("llm request ended status=failed scene=dictionaryReview mode=nonstream ")) << lines.last().toStdString();
    }
}

TEST(DictionaryReviewExtraction, UserPromptIsClamped)
{
    DictionaryReviewExtractionContext correction;
    correction.frontmostAppName = QStringLiteral("  ");
    // The 200 characters come out as the first 140 followed by "...". The app name of blanks, the
    // transcript that is not set here and the blank "typing" state all come out as nil.
    correction.windowTitle = QString(200, QLatin1Char('w'));
    correction.originalFragment = QStringLiteral("鲁摩");
    correction.correctedFragment = QStringLiteral("Lumo");
    correction.fullOriginalText = QStringLiteral("打开鲁摩");
    correction.fullCorrectedText = QStringLiteral("打开Lumo");
    correction.textStates = {{"typing", " "}, {"enter", "打开Lumo"}};
    const QString prompt = DictionaryReviewExtractionService::buildUserPrompt(correction);
    EXPECT_EQ(prompt, QStringLiteral("请根据这次用户修改语音转录文字的多状态样本，提取值得加入词典审核列表的候选词条。\n\nApp:\nnil\n\nWindow:\n")
                          + QString(140, QLatin1Char('w')) + QStringLiteral("...\n\n语音转录原文:\nnil\n\n局部改前片段:\n鲁摩\n\n局部改后片段:\nLumo"
                                                                           "\n\n完整改前文本:\n打开鲁摩\n\n完整改后文本:\n打开Lumo\n\n文本状态时间线:\n1. typing：nil\n2. enter：打开Lumo"
                                                                           "\n\n补充说明：\n- 改前文字是语音转录结果\n- 后面的文本状态里可能混有输入法中间态\n- 请判断哪个状态才是真正稳定的最终写法"));
    // Without states the timeline reads 无, not the nil used for a missing single value.
    correction.textStates.clear();
    EXPECT_TRUE(DictionaryReviewExtractionService::buildUserPrompt(correction).contains("文本状态时间线:\n无\n\n补充说明"));
    EXPECT_EQ(DictionaryReviewExtractionService::clamp(std::nullopt, 3), std::nullopt);
    // Trimming comes before measuring: five characters with the blanks, three without, so a limit
    // of 3 cuts nothing and adds no "...".
    EXPECT_EQ(DictionaryReviewExtractionService::clamp(QStringLiteral(" 好好好 "), 3), QStringLiteral("好好好"));
}
