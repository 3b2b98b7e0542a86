#include "ImageFixtures.h"

#include "configuration/ZenuCloudSnapshotStore.h"
#include "llm/client/LLMDecodingError.h"
#include "llm/client/LLMTransportError.h"
#include "llm/LocalModelService.h"
#include "llm/LogCapture.h"
#include "screen/ocr/VisionAnalysisError.h"
#include "screen/ocr/VisionAnalysisService.h"
#include "support/AwaitTask.h"

#include <gtest/gtest.h>

#include <QJsonArray>
#include <QJsonDocument>

using namespace ImageFixtures;
using namespace std::chrono_literals;

namespace {

QJsonObject reply(const QStringList& texts)
{
    QJsonArray content;
    for (const QString& text : texts)
        content.append(QJsonObject{{"type", "output_text"}, {"text", text}});
    return {{"output", QJsonArray{QJsonObject{{"type", "message"}, {"content", content}}}}};
}

const QString placementJSON =
    QStringLiteral(R"({"x":0.12,"y":0.34,"width":0.22,"height":0.1,"preferredSide":"right","confidence":0.82,"reason":"表单"})");

bool isPlacementRequest(const LoopbackHttpRequest& request)
{
    return request.body.contains("preferredSide");
}

struct VisionFixture : LocalModelService {
    QByteArray png = encoded(flatImage(8, 6), "png");
    QUrl screenshot;
    LoopbackHttpReply answerReply = LoopbackHttpReply::json(200, reply({"答案"}));
    LoopbackHttpReply placementReply = LoopbackHttpReply::json(200, reply({placementJSON}));

    VisionFixture()
    {
        const QString path = root.filePath(QStringLiteral("screen.png"));
        writeFile(path, png);
        screenshot = QUrl::fromLocalFile(path);
        server.setHandler([this](const LoopbackHttpRequest& request) {
            return isPlacementRequest(request) ? placementReply : answerReply;
        });
    }
    LLMCallContext context() { return {configuration(), {}, {}}; }
    TaskOutcome<VisionAnalysisOutcome> analyze(const QString& instruction = QStringLiteral("这是什么"),
                                               VisionAnalysisService::Timeouts timeouts = {})
    {
        return awaitTask(VisionAnalysisService::analyze(context(), screenshot, instruction, timeouts));
    }
    const LoopbackHttpRequest* request(bool placement) const
    {
        for (const auto& request : server.requests())
            if (isPlacementRequest(request) == placement)
                return &request;
        return nullptr;
    }
    static QJsonArray content(const LoopbackHttpRequest& request)
    {
        return request.json().value("input").toArray().at(0).toObject().value("content").toArray();
    }
    static QString promptOf(const LoopbackHttpRequest& request) { return content(request).at(0).toObject().value("text").toString(); }
};

template <typename Error>
Error errorOf(const TaskOutcome<VisionAnalysisOutcome>& outcome)
{
    EXPECT_TRUE(outcome.failed());
    try {
        std::rethrow_exception(outcome.error);
    } catch (const Error& error) {
        return error;
    } catch (const std::exception& other) {
        ADD_FAILURE() << "unexpected error: " << other.what();
    }
    throw std::runtime_error("no error of the expected type");
}

} // namespace

TEST(VisionAnalysis, BothRequestsAreInFlightTogetherAndCarryTheScreenshot)
{
    VisionFixture f;
    f.server.holdRepliesUntil(2);
    const auto outcome = f.analyze(QStringLiteral("  这个按钮在哪  \n"));
    ASSERT_FALSE(outcome.failed()) << llmFailureDescription(outcome.error).toStdString();
    EXPECT_EQ(outcome.value->answerText, QStringLiteral("答案"));
    ASSERT_TRUE(outcome.value->overlayPlacement);
    const auto& placement = *outcome.value->overlayPlacement;
    EXPECT_EQ(placement.x, 0.12);
    EXPECT_EQ(placement.height, 0.1);
    EXPECT_EQ(placement.preferredSide, OverlayPreferredSide::right);
    EXPECT_EQ(placement.confidence, 0.82);
    EXPECT_EQ(placement.reason, QStringLiteral("表单"));

    ASSERT_EQ(f.server.requestCount(), 2);
    for (const bool isPlacement : {false, true}) {
        SCOPED_TRACE(isPlacement ? "placement" : "answer");
        const auto* request = f.request(isPlacement);
        ASSERT_TRUE(request);
        EXPECT_EQ(request->method, QByteArray("POST"));
        EXPECT_TRUE(request->path().endsWith("/responses")) << request->path().toStdString();
        EXPECT_EQ(request->header("Authorization"), QByteArray("Bearer sk-local"));
        EXPECT_EQ(request->header("Content-Type"), QByteArray("application/json"));
        const QJsonObject body = request->json();
        EXPECT_FALSE(body.contains("reasoning"));
        EXPECT_FALSE(body.contains("stream"));
        EXPECT_FALSE(body.contains("max_output_tokens"));
        EXPECT_EQ(body.value("input").toArray().size(), 1);
        EXPECT_EQ(body.value("input").toArray().at(0).toObject().value("role"), QJsonValue("user"));
        const QJsonArray parts = VisionFixture::content(*request);
        ASSERT_EQ(parts.size(), 2);
        EXPECT_EQ(parts.at(0).toObject().value("type"), QJsonValue("input_text"));
        EXPECT_TRUE(VisionFixture::promptOf(*request).contains(QStringLiteral("用户指令：\n这个按钮在哪\n")));
        EXPECT_EQ(parts.at(1).toObject().value("type"), QJsonValue("input_image"));
        EXPECT_EQ(parts.at(1).toObject().value("image_url").toString(),
                  QStringLiteral("data:image/png;base64,") + QString::fromLatin1(f.png.toBase64()));
    }
}

TEST(VisionAnalysis, InstructionsPromptsAndReasoningComeFromThePinnedConfiguration)
{
    VisionFixture f;
    ZenuCloudSnapshot snapshot;
    snapshot.providers = {ZenuCloudProvider{"p", "p", "openai", f.server.baseUrl(), std::nullopt, QStringLiteral("sk-cloud")}};
    snapshot.scenes = {{QStringLiteral("assistant"), ZenuCloudScene{"p", "vision-model", ZenuCloudReasoning{false, "high"}}}};
    snapshot.prompts = {{QStringLiteral("screen_answer"), QStringLiteral("[{{userInstruction}}|{{userInstruction}}]")},
                        {QStringLiteral("screen_placement"), QStringLiteral("preferredSide without a placeholder")}};
    f.store.replace(std::make_shared<const ZenuCloudSnapshot>(snapshot));

    const struct {
        QString instruction;
        QString answerPrompt;
    } cases[] = {
        {QStringLiteral(" 翻译 "), QStringLiteral("[翻译|翻译]")},
        {QStringLiteral(" \n\t "), QStringLiteral("[请看下屏幕内容，并用中文简洁说明。|请看下屏幕内容，并用中文简洁说明。]")},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.instruction.toStdString());
        const qsizetype before = f.server.requestCount();
        const auto outcome = f.analyze(c.instruction);
        ASSERT_FALSE(outcome.failed()) << llmFailureDescription(outcome.error).toStdString();
        ASSERT_EQ(f.server.requestCount(), before + 2);
        for (qsizetype i = before; i < before + 2; ++i) {
            const auto& request = f.server.requests()[i];
            EXPECT_EQ(request.header("Authorization"), QByteArray("Bearer sk-cloud"));
            EXPECT_EQ(request.json().value("model"), QJsonValue("vision-model"));
            EXPECT_EQ(request.json().value("reasoning"), QJsonValue(QJsonObject{{"effort", "none"}}));
            EXPECT_EQ(VisionFixture::promptOf(request),
                      isPlacementRequest(request) ? QStringLiteral("preferredSide without a placeholder") : c.answerPrompt);
        }
    }
}

TEST(VisionAnalysis, AnswerFailuresFailTheCallEvenWhenThePlacementSucceeded)
{
    const struct {
        const char* name;
        LoopbackHttpReply answer;
        QString requestFailedMessage; // empty: another error
    } cases[] = {
        {"401 with an error body", LoopbackHttpReply::json(401, {{"error", QJsonObject{{"message", "bad key"}}}}), "bad key"},
        {"502 with HTML", LoopbackHttpReply::text(502, "<html>bad gateway</html>", "text/html"), "OpenAI 请求失败：HTTP 502"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        VisionFixture f;
        f.answerReply = c.answer;
        LogCapture log;
        const auto outcome = f.analyze();
        const auto error = errorOf<VisionAnalysisError>(outcome);
        EXPECT_TRUE(error.is(VisionAnalysisError::Case::requestFailed));
        EXPECT_EQ(error.errorDescription(), c.requestFailedMessage);
        EXPECT_EQ(log.linesStartingWith("llm request ended status=failed scene=screenVision.answer mode=nonstream").size(), 1);
        for (const QString& line : log.lines())
            EXPECT_FALSE(line.contains("sk-local")) << line.toStdString();
    }

    VisionFixture blank;
    blank.answerReply = LoopbackHttpReply::json(200, reply({" \n", "  "}));
    EXPECT_TRUE(errorOf<VisionAnalysisError>(blank.analyze()).is(VisionAnalysisError::Case::emptyResponse));
    EXPECT_EQ(errorOf<VisionAnalysisError>(blank.analyze()).errorDescription(), QStringLiteral("视觉模型没有返回内容。"));

    VisionFixture noOutput;
    noOutput.answerReply = LoopbackHttpReply::json(200, {{"id", "x"}});
    errorOf<LLMDecodingError>(noOutput.analyze());

    VisionFixture refused;
    refused.writeSetting("openai-base-url.txt", LoopbackHttpServer::refusingUrl().toString());
    errorOf<LLMTransportError>(refused.analyze());
}

TEST(VisionAnalysis, AnswerTextJoinsEveryPartWithLineFeeds)
{
    VisionFixture f;
    f.answerReply = LoopbackHttpReply::json(
        200, {{"output", QJsonArray{QJsonObject{{"content", QJsonArray{QJsonObject{{"text", " A"}}, QJsonObject{{"type", "x"}}}}},
                                    QJsonObject{{"type", "reasoning"}},
                                    QJsonObject{{"content", QJsonArray{QJsonObject{{"text", "B "}}}}}}}});
    const auto outcome = f.analyze();
    ASSERT_FALSE(outcome.failed()) << llmFailureDescription(outcome.error).toStdString();
    EXPECT_EQ(outcome.value->answerText, QStringLiteral("A\nB"));
}

TEST(VisionAnalysis, PlacementRepliesThatCannotBeUsedLeaveOnlyThePlacementOut)
{
    const QString fenced = QStringLiteral("好的：\n```json\n") + placementJSON + QStringLiteral("\n```\n以上。");
    const struct {
        const char* name;
        LoopbackHttpReply placement;
        bool usable;
        QString logLine; // a line that must be there
    } cases[] = {
        {"prose around the object", LoopbackHttpReply::json(200, reply({"位置是 " + placementJSON + " 就这样"})), true, {}},
        {"a code fence", LoopbackHttpReply::json(200, reply({fenced})), true, "overlay placement x=0.120 y=0.340 w=0.220 h=0.100 side=right confidence=0.82"},
        {"no reason, values out of range",
         LoopbackHttpReply::json(200, reply({R"({"x":-1,"y":2,"width":3,"height":0.5,"preferredSide":"auto","confidence":1.5})"})), true, {}},
        {"no brace", LoopbackHttpReply::json(200, reply({"右边"})), false, "overlay placement parse failed reason=no-json"},
        {"closing brace first", LoopbackHttpReply::json(200, reply({"} 然后 {"})), false, "overlay placement parse failed reason=no-json"},
        {"unknown side", LoopbackHttpReply::json(200, reply({QString(placementJSON).replace("right", "middle")})), false,
         "overlay placement fallback message="},
        {"no confidence", LoopbackHttpReply::json(200, reply({R"({"x":0,"y":0,"width":1,"height":1,"preferredSide":"top"})"})),
         false, "overlay placement fallback message="},
        {"two objects", LoopbackHttpReply::json(200, reply({placementJSON + " " + placementJSON})), false,
         "overlay placement fallback message="},
        {"HTTP 500", LoopbackHttpReply::json(500, {{"error", QJsonObject{{"message", "x"}}}}), false,
         "overlay placement request failed http=500"},
        {"no output", LoopbackHttpReply::json(200, {{"id", "x"}}), false, "overlay placement fallback message="},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        VisionFixture f;
        f.placementReply = c.placement;
        LogCapture log;
        const auto outcome = f.analyze();
        ASSERT_FALSE(outcome.failed()) << llmFailureDescription(outcome.error).toStdString();
        EXPECT_EQ(outcome.value->answerText, QStringLiteral("答案"));
        EXPECT_EQ(outcome.value->overlayPlacement.has_value(), c.usable);
        if (!c.logLine.isEmpty()) {
            EXPECT_EQ(log.linesStartingWith(c.logLine).size(), 1) << log.lines().join("\n").toStdString();
        }
        const bool placementFailed =
            log.linesStartingWith("llm request ended status=failed scene=screenVision.placement mode=nonstream").size() == 1;
        EXPECT_EQ(placementFailed, !c.usable);
    }
}

TEST(VisionAnalysis, SilentPlacementPeerEndsAtItsDeadlineAndTheAnswerIsKept)
{
    VisionFixture f;
    f.placementReply = LoopbackHttpReply::silence();
    const auto outcome = f.analyze(QStringLiteral("看"), {5000ms, 300ms});
    ASSERT_FALSE(outcome.failed()) << llmFailureDescription(outcome.error).toStdString();
    EXPECT_EQ(outcome.value->answerText, QStringLiteral("答案"));
    EXPECT_FALSE(outcome.value->overlayPlacement);
}

TEST(VisionAnalysis, NothingIsSentWithoutAKeyOrAReadableScreenshot)
{
    if (qEnvironmentVariableIsSet("OPENAI_API_KEY") || qEnvironmentVariableIsSet("KORVELL_OPENAI_API_KEY_ASSISTANT"))
        GTEST_SKIP() << "a key is set in the environment";
    VisionFixture f;
    QFile::remove(f.root.orvaneFolder() + QStringLiteral("/openai-api-key.txt"));
    // The screenshot is a folder: reading it would fail, but the key is checked first.
    f.screenshot = QUrl::fromLocalFile(f.root.path());
    LogCapture log;
    const auto error = errorOf<VisionAnalysisError>(f.analyze());
    EXPECT_TRUE(error.is(VisionAnalysisError::Case::missingAPIKey));
    EXPECT_TRUE(error.errorDescription().startsWith(QStringLiteral("还没有配置 OpenAI API Key。请把 key 写入 ")));
    EXPECT_TRUE(error.errorDescription().endsWith(QStringLiteral("/Orvane/openai-api-key.txt。")));
    EXPECT_EQ(f.server.requestCount(), 0);
    EXPECT_TRUE(log.lines().isEmpty());

    VisionFixture unreadable;
    unreadable.screenshot = QUrl::fromLocalFile(unreadable.root.filePath(QStringLiteral("gone.png")));
    errorOf<VisionScreenshotReadError>(unreadable.analyze());
    EXPECT_EQ(unreadable.server.requestCount(), 0);
}

TEST(VisionAnalysis, ScreenshotTypeFollowsItsBytes)
{
    VisionFixture f;
    const QByteArray jpeg = encoded(flatImage(8, 6), "jpeg");
    const QString path = f.root.filePath(QStringLiteral("named.png"));
    writeFile(path, jpeg);
    f.screenshot = QUrl::fromLocalFile(path);
    ASSERT_FALSE(f.analyze().failed());
    const auto* answer = f.request(false);
    ASSERT_TRUE(answer);
    EXPECT_EQ(VisionFixture::content(*answer).at(1).toObject().value("image_url").toString(),
              QStringLiteral("data:image/jpeg;base64,") + QString::fromLatin1(jpeg.toBase64()));
}

TEST(VisionAnalysis, JsonObjectSpanOfAReply)
{
    const struct {
        const char* text;
        std::optional<QByteArray> span;
    } cases[] = {
        {"a {\"x\":1} b", QByteArray("{\"x\":1}")},
        {"{1} and {2}", QByteArray("{1} and {2}")},
        {"none", std::nullopt},
        {"} {", std::nullopt},
        {"{ only", std::nullopt},
    };
    for (const auto& c : cases)
        EXPECT_EQ(VisionAnalysisService::extractJSONObjectData(QString::fromUtf8(c.text)), c.span) << c.text;
}
