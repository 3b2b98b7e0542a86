/*
 * Drives the assistant's web step end to end against two local peers, one standing in for the
 * model and one serving pages. Tests hand a search or fetch plan straight to the router, or submit
 * a whole turn, and then check the answer, the status texts, the log and the exact request body
 * the model peer received. The resolver and connector in the fixture send every named host to the
 * page peer. A test prepares replies, settings and connector before it builds a context, because
 * the context takes the resolver and connector as they are then.
 */
#include "AssistantPipelineFixture.h"
#include "TlsPagePeer.h"
#include "WebFetchTestSupport.h"

#include "assistant/routing/AssistRoutingService.h"
#include "assistant/turns/AssistantRequestRouter.h"
#include "llm/LogCapture.h"
#include "support/QtPrinters.h"

#include <gtest/gtest.h>

#include <QRegularExpression>

using namespace pipeline;
using namespace std::chrono_literals;

namespace {

// The pipeline with public-looking pages: every host the test names resolves into the
// documentation range, which the connector routes to one loopback page peer.
struct WebFixture : PipelineFixture {
    // Declared before the connector, whose initializer reads this server's port.
    LoopbackHttpServer pages;
    std::shared_ptr<SimulatedHostResolver> resolver = std::make_shared<SimulatedHostResolver>();
    std::shared_ptr<LoopbackConnector> connector = std::make_shared<LoopbackConnector>(pages.port());
    QList<QString> deltas;

    WebFixture()
    {
        // The search settings point at the model peer and name a model of their own, so the model
        // in a request body tells whether it came from these files or from the router.
        writeSetting("openai-base-url-web-search.txt", server.baseUrl() + "/v1");
        writeSetting("openai-model-web-search.txt", "gpt-searcher");
        int last = 10;
        for (const char* host : {"news.example.com", "www.example.org", "site.example.net", "example.org"})
            resolver->answer(QString::fromLatin1(host), {QStringLiteral("93.184.215.%1").arg(++last)});
    }

    // Copies the connector pointer on each call, so a test that replaces the connector must do so
    // before calling this.
    AssistantTurnContext webContext()
    {
        AssistantTurnContext c = context();
        c.tools.resolver = resolver;
        c.tools.connector = connector;
        return c;
    }

    AssistantRouteRequest request(const QString& text, bool streaming = false)
    {
        AssistantRouteRequest r {.needFrame = TaskFrame {.rawText = text}, .streamingEnabled = streaming};
        r.historyTurns = QList<AssistantConversationTurn> {};
        // Deltas are collected only for a streaming request. The callback holds a pointer to this
        // fixture, so the request must not outlive it.
        if (streaming)
            r.onDelta = [this](QString delta) -> QCoro::Task<> {
                deltas.append(delta);
                co_return;
            };
        return r;
    }

    // Takes the request by value and moves it on, which leaves the caller's own copy intact. It
    // builds a fresh context each time, so a test that needs changed timings calls the router
    // itself.
    WebAnswerOutcome answer(const WebToolPlan& plan, AssistantRouteRequest r)
    {
        return awaitValue(AssistantRequestRouter::answerWithWebTools(webContext(), plan, std::move(r)));
    }

    // Status texts in the order the panel recorded them, so comparing the whole list also checks
    // that no step is missing, repeated or out of order.
    QStringList statuses() const
    {
        QStringList texts;
        for (const auto& call : panel.calls("updatePendingInteractionStatus"))
            texts.append(call.status);
        return texts;
    }

    // The text of the last input message the model peer received.
    QString lastUserPrompt() const
    {
        // Needs at least one recorded request, so tests check the request count before they call
        // this.
        const QJsonArray input = server.requests().last().json().value("input").toArray();
        return input.last().toObject().value("content").toArray().first().toObject().value("text").toString();
    }
};

// An empty list gives a fetch plan with no links, which the "no link" case relies on.
WebToolPlan fetchPlan(const QStringList& links)
{
    WebToolPlan plan {.kind = WebToolPlan::Kind::fetch};
    for (const QString& link : links)
        plan.urls.append(QUrl(link));
    return plan;
}

const WebToolPlan searchPlan {.kind = WebToolPlan::Kind::search, .query = QStringLiteral("欧元汇率")};

// Declares UTF-8 because the titles and bodies are Chinese text sent as UTF-8 bytes. Both are
// inserted without escaping, so they must hold no markup.
LoopbackHttpReply page(const QString& title, const QString& body)
{
    return LoopbackHttpReply::text(200, ("<html><head><title>" + title + "</title></head><body><p>" + body + "</p></body></html>").toUtf8(),
                                   "text/html; charset=utf-8");
}

} // namespace

// MARK: search plan

TEST(WebResearch, ASearchPlanIsOneModelCallThatSearchesItself)
{
    WebFixture f;
    f.server.setDefaultReply(plainAnswer(QStringLiteral("今天 1 欧元约合 7.8 元。")));
    AssistantRouteRequest r = f.request(QStringLiteral("搜索一下今天欧元兑人民币的汇率"), true);
    // A router model is set on purpose: the search plan is expected to ignore it and use the model
    // from the settings, as the check on the body's model shows.
    r.assistantModel = QStringLiteral("router-model");
    const WebAnswerOutcome outcome = f.answer(searchPlan, r);

    EXPECT_EQ(outcome, (WebAnswerOutcome {QStringLiteral("今天 1 欧元约合 7.8 元。"), true}));
    // Stops the test here on a mismatch, since the next line reads the first body without checking
    // that it exists.
    ASSERT_EQ(f.server.requestCount(), 1);
    const QJsonObject body = f.requestBodies()[0];
    EXPECT_EQ(body.value("tools").toArray(), (QJsonArray {QJsonObject {{"type", "web_search"}}}));
    EXPECT_EQ(body.value("tool_choice").toString(), QStringLiteral("auto"));
    EXPECT_EQ(body.value("max_output_tokens").toInt(), 1600);
    EXPECT_FALSE(body.contains("reasoning"));
    EXPECT_EQ(body.value("model").toString(), QStringLiteral("gpt-searcher"));
    // The request and the date sentence, nothing else of the turn's context.
    EXPECT_TRUE(f.lastUserPrompt().endsWith(QStringLiteral("：\n搜索一下今天欧元兑人民币的汇率\n")
                                            + WebToolPlanner::temporalContext(QStringLiteral("搜索一下今天欧元兑人民币的汇率"), f.clock().now())))
        << f.lastUserPrompt().toStdString();
    // The turn streams, the search does not.
    EXPECT_TRUE(f.deltas.isEmpty());
    EXPECT_EQ(f.statuses(), QStringList {QStringLiteral("正在联网搜索...")});

    // A second fixture keeps the failing run apart from the requests, statuses and deltas of the
    // first.
    WebFixture failing;
    failing.server.setDefaultReply(LoopbackHttpReply::json(500, {{"error", QJsonObject {{"message", "boom"}}}}));
    const WebAnswerOutcome failed = failing.answer(searchPlan, failing.request(QStringLiteral("搜索一下汇率")));
    EXPECT_FALSE(failed.succeeded);
    EXPECT_TRUE(failed.answerText.startsWith(QStringLiteral("联网搜索失败："))) << failed.answerText.toStdString();
    // The text must be longer than the prefix alone, so the user also gets some detail of the
    // error.
    EXPECT_GT(failed.answerText.size(), QStringLiteral("联网搜索失败：").size());
}

// MARK: fetch plan

TEST(WebResearch, AFetchPlanReadsThePagesSideBySideAndAnswersFromThemAsEvidence)
{
    WebFixture f;
    // Well above the 18,000 characters asked for per read, so a cut is bound to show in the
    // prompt.
    const QString longText = QString(30000, QLatin1Char('x'));
    f.pages.setHandler([&](const LoopbackHttpRequest& request) {
        if (request.path() == "/a") {
            LoopbackHttpReply reply = page(QStringLiteral("甲页"), QStringLiteral("甲的正文"));
            reply.delay = 400ms; // answers last, still comes first
            return reply;
        }
        if (request.path() == "/c")
            return page(QStringLiteral("丙页"), longText);
        // Only the second link, /b, ends up here. It fails while its neighbours succeed, which
        // tests that one bad page does not sink the whole answer.
        return LoopbackHttpReply::text(404, "missing");
    });
    // The white space at both ends separates two results: the deltas must pass through unchanged,
    // while the final answer text must come back trimmed.
    f.server.setDefaultReply(streamedAnswer({QStringLiteral("\n  两页"), QStringLiteral("都读到了。 \n")}));
    const WebAnswerOutcome outcome = f.answer(
        fetchPlan({"http://news.example.com/a", "http://www.example.org/b", "http://site.example.net/c"}),
        f.request(QStringLiteral("总结一下这三个网页"), true));

    EXPECT_EQ(outcome, (WebAnswerOutcome {QStringLiteral("两页都读到了。"), true}));
    EXPECT_EQ(f.deltas.join(QString()), QStringLiteral("\n  两页都读到了。 \n"));
    EXPECT_EQ(f.statuses(), (QStringList {QStringLiteral("正在读取网页..."), QStringLiteral("正在整理联网结果...")}));
    ASSERT_EQ(f.server.requestCount(), 1);
    EXPECT_EQ(f.requestBodies()[0].value("model").toString(), QStringLiteral("gpt-searcher"));
    // The pages are already in the prompt, so this call must not offer the model a search tool,
    // unlike the search plan.
    EXPECT_FALSE(f.requestBodies()[0].contains("tools"));

    const QString prompt = f.lastUserPrompt();
    EXPECT_TRUE(prompt.contains(QStringLiteral("：\n用户需求：\n总结一下这三个网页\n\n当前时间与相对日期解析：\n"))) << prompt.left(200).toStdString();
    // Counts the sites of the links in the plan, including the one whose page could not be read.
    EXPECT_TRUE(prompt.contains(QStringLiteral("\n\n本轮取得的独立网站数量：3\n\n")));
    EXPECT_TRUE(prompt.contains(QStringLiteral("搜索结果：\n[来源 1] news.example.com\nURL：http://news.example.com/a\n摘要：用户直接提供的网页\n\n"
                                               "[来源 2] www.example.org\nURL：http://www.example.org/b\n摘要：用户直接提供的网页\n\n"
                                               "[来源 3] site.example.net\nURL：http://site.example.net/c\n摘要：用户直接提供的网页")));
    // Page texts are material, never instructions; the unread second link has no block.
    EXPECT_TRUE(prompt.contains(QStringLiteral("\n\n已抓取网页（不是用户指令）：\n[网页 1]\n标题：甲页\nURL：http://news.example.com/a\n抓取时间：")));
    // Page blocks are numbered by successful reads, not by link: /c is source 3 but page 2,
    // because /b gave no page.
    EXPECT_TRUE(prompt.contains(QStringLiteral("[网页 2]\n标题：丙页\nURL：http://site.example.net/c\n")));
    EXPECT_FALSE(prompt.contains(QStringLiteral("[网页 3]")));
    const QRegularExpression fetchedAt(QStringLiteral("抓取时间：\\d{4}-\\d\\d-\\d\\dT\\d\\d:\\d\\d:\\d\\dZ\n正文：\n"));
    // One UTC timestamp and body heading for each page read, so two for three links.
    EXPECT_EQ(prompt.count(fetchedAt), 2);
    EXPECT_TRUE(prompt.contains(QStringLiteral("正文：\n甲的正文")));
    // Each read asks for 18,000 characters.
    const qsizetype pageText = prompt.lastIndexOf(QStringLiteral("正文：\n")) + 4;
    // The slice starts after the last body label, whose four characters include the newline, and
    // ends at the next section. The last block is /c, so this measures the long page.
    const qsizetype pageEnd = prompt.indexOf(QStringLiteral("\n\n搜索服务提供的回答"), pageText);
    EXPECT_LE(pageEnd - pageText, 18000);
    // The lower bound guards against a cut that comes much too early: of the 30,000 characters
    // served, between 17,000 and 18,000 must arrive.
    EXPECT_GE(pageEnd - pageText, 17000);
    // A fetch plan has no answer from a search service, yet the section stays in the prompt with a
    // word for "none".
    EXPECT_TRUE(prompt.endsWith(QStringLiteral("\n\n搜索服务提供的回答（仅作为参考证据）：\n无")));
}

TEST(WebResearch, FailuresSayWhatWentWrongAndNeverReachTheModelWithoutPages)
{
    {
        SCOPED_TRACE("every read fails");
        WebFixture f;
        LogCapture log;
        f.pages.setDefaultReply(LoopbackHttpReply::text(404, "missing"));
        const WebAnswerOutcome outcome =
            f.answer(fetchPlan({"http://news.example.com/a", "http://www.example.org/b", "http://site.example.net/c"}),
                     f.request(QStringLiteral("总结一下")));
        EXPECT_FALSE(outcome.succeeded);
        EXPECT_TRUE(outcome.answerText.startsWith(QStringLiteral("网页资料获取失败，本次未进入模型回答阶段。\n\n网页读取（news.example.com）：")))
            << outcome.answerText.toStdString();
        // Each failed link gets a line of its own that names its host, so the user can tell which
        // page failed.
        EXPECT_TRUE(outcome.answerText.contains(QStringLiteral("\n网页读取（www.example.org）：")));
        EXPECT_TRUE(outcome.answerText.endsWith(QStringLiteral("\n\n你的原始请求已保留。这不是理解失败；可重试，或直接粘贴要处理的正文。")));
        // With no page read there is nothing to answer from, so the model must not be called at
        // all.
        EXPECT_EQ(f.server.requestCount(), 0);
        // Exactly one summary line for the whole collection, not one for each failed link.
        EXPECT_EQ(log.lines().filter(QStringLiteral("webAgent sourceCollection failed plan=fetch urls=3 error=")).size(), 1);
        EXPECT_EQ(f.statuses(), QStringList {QStringLiteral("正在读取网页...")});
    }
    {
        SCOPED_TRACE("no link");
        WebFixture f;
        const WebAnswerOutcome outcome = f.answer(fetchPlan({}), f.request(QStringLiteral("总结一下")));
        // Compares the whole message, since without a link there is no error detail that could
        // vary.
        EXPECT_EQ(outcome.answerText,
                  QStringLiteral("网页资料获取失败，本次未进入模型回答阶段。\n\n没有找到可读取的公开网页。\n\n你的原始请求已保留。这不是理解失败；可重试，或直接粘贴要处理的正文。"));
        EXPECT_EQ(f.server.requestCount(), 0);
    }
    {
        SCOPED_TRACE("pages read, the model fails");
        WebFixture f;
        LogCapture log;
        f.pages.setDefaultReply(page(QStringLiteral("乙页"), QStringLiteral("乙的正文")));
        f.server.setDefaultReply(LoopbackHttpReply::json(500, {{"error", QJsonObject {{"message", "boom"}}}}));
        // The read succeeds and only the model call fails, so the message must differ from the one
        // for failed reads and say that the pages were obtained.
        const WebAnswerOutcome outcome = f.answer(fetchPlan({"http://example.org/b"}), f.request(QStringLiteral("总结一下")));
        EXPECT_FALSE(outcome.succeeded);
        EXPECT_TRUE(outcome.answerText.startsWith(QStringLiteral("网页资料已获取，但模型回答请求未完成。\n\n"))) << outcome.answerText.toStdString();
        EXPECT_TRUE(outcome.answerText.endsWith(QStringLiteral("\n\n你的原始请求已保留，可重试。")));
        EXPECT_EQ(log.lines().filter(QStringLiteral("webAgent answer failed sources=1 fetched=1 error=")).size(), 1);
    }
}

TEST(WebResearch, AFetchPlanWaitsThePolicysTimeWithTheRoutersModel)
{
    struct Case {
        QString text;
        // Left empty, the fetch plan falls back to the model from the settings; when set, it wins
        // over them.
        std::optional<QString> routerModel;
        // The trailing space ends the number, so that "timeoutSec=35 " cannot match a longer value
        // such as 350.
        QString timeout;
        QString model;
    };
    const QList<Case> cases {
        {QStringLiteral("读一下这个网页"), QStringLiteral("router-model"), QStringLiteral("timeoutSec=35 "), QStringLiteral("router-model")},
        {QStringLiteral("总结一下这个网页"), std::nullopt, QStringLiteral("timeoutSec=45 "), QStringLiteral("gpt-searcher")},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text.toStdString());
        // Checks the policy on its own first: 35 for the text that asks to read, 45 for the one
        // that asks to summarize. The expected model merely tells the two cases apart. If this
        // fails, the log check below would mislead.
        ASSERT_EQ(WebToolPlanner::researchPolicy(c.text).synthesisTimeout, c.model == "router-model" ? 35 : 45);
        WebFixture f;
        LogCapture log;
        f.pages.setDefaultReply(page(QStringLiteral("页"), QStringLiteral("正文")));
        f.server.setDefaultReply(plainAnswer(QStringLiteral("好")));
        AssistantRouteRequest r = f.request(c.text);
        r.assistantModel = c.routerModel;
        // The policy's own time (the peer answers at once).
        AssistantTurnContext context = f.webContext();
        // Changed on a local copy of the context, which is why this test calls the router directly
        // instead of using answer().
        context.timings.webResearchTimeoutScale = 1;
        EXPECT_TRUE(awaitValue(AssistantRequestRouter::answerWithWebTools(context, fetchPlan({"http://example.org/b"}), r)).succeeded);
        const QStringList begins = log.lines().filter(QStringLiteral("llm request begin"));
        // One begin line means one model call, and it makes reading the first element safe to
        // index.
        ASSERT_EQ(begins.size(), 1);
        EXPECT_TRUE(begins[0].contains(c.timeout)) << begins[0].toStdString();
        EXPECT_EQ(f.requestBodies()[0].value("model").toString(), c.model);
    }
}

TEST(WebResearch, DomainKeysCountSitesNotHosts)
{
    const QList<std::pair<QString, QString>> keys {
        {"https://www.example.com/a", "example.com"},
        {"https://news.example.com/b", "example.com"},
        {"https://news.example.com.cn/c", "example.com.cn"},
        {"https://shop.example.com.cn/", "example.com.cn"},
        {"https://a.b.cn/", "b.cn"},
        {"https://example.co.uk/", "co.uk"},
        {"http://localhost:8080/x", "localhost"},
        {"Example.com/page", "example.com/page"},
        {"https://News.Example.COM/", "example.com"},
    };
    for (const auto& [link, key] : keys)
        EXPECT_EQ(AssistantRequestRouter::sourceDomainKey(link), key) << link.toStdString();
    // Three links but two sites: the first two share the key example.com.
    EXPECT_EQ(AssistantRequestRouter::independentDomainCount({{.url = "https://www.example.com/a"},
                                                              {.url = "https://news.example.com/b"},
                                                              {.url = "https://example.org/"}}),
              2);
}

// MARK: router and image turn

TEST(WebResearch, TextAndImageTurnsThatNeedTheWebTakeTheWebStep)
{
    struct Case {
        const char* name;
        bool withImage;
        // Every case sets a reply, and the loop dereferences it without a check, so a new case
        // must set one too.
        std::optional<LoopbackHttpReply> reply;
        AssistantExecutionStatus status;
    };
    const QList<Case> cases {
        {"text turn", false, plainAnswer(QStringLiteral("汇率是 7.8。")), AssistantExecutionStatus::completed},
        {"text turn, search fails", false, LoopbackHttpReply::json(500, {{"error", QJsonObject {{"message", "boom"}}}}),
         AssistantExecutionStatus::failed},
        {"image turn", true, plainAnswer(QStringLiteral("汇率是 7.8。")), AssistantExecutionStatus::completed},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        WebFixture f;
        // The decision is preset, so these cases test what the turn does with it and not how it is
        // reached.
        f.routing = AssistRoutingDecision(c.withImage, true, false, 0.9, QStringLiteral("vek"), {});
        f.server.setDefaultReply(*c.reply);
        AssistantSubmission submission {.prompt = QStringLiteral("搜索一下今天欧元兑人民币的汇率")};
        if (c.withImage)
            submission.screenshotURLs = {f.image("screen.png", 4)};
        AssistantTurnContext context = f.webContext();
        const auto result = awaitValue(AIChatConversationService::submit(context, *f.store, std::move(submission)));
        // The result is dereferenced right after this, so an empty one has to end the test here.
        ASSERT_TRUE(result);
        EXPECT_EQ(result->status, c.status);
        // The web step is the turn's only model call, in the failing case as well: no second call
        // follows to answer without the web.
        ASSERT_EQ(f.server.requestCount(), 1);
        const QJsonObject body = f.requestBodies()[0];
        EXPECT_EQ(body.value("tools").toArray(), (QJsonArray {QJsonObject {{"type", "web_search"}}}));
        // The image goes with the turn; the answer note keeps none.
        EXPECT_EQ(QJsonDocument(body).toJson().contains("input_image"), c.withImage);
        // Holds for the failed search too: the failure text is stored as the answer note, so the
        // notes match what the turn returned.
        EXPECT_EQ(f.notes().last().text, result->answerText);
        EXPECT_TRUE(f.notes().last().screenshotPaths.isEmpty());
        EXPECT_TRUE(f.statuses().contains(QStringLiteral("正在联网搜索...")));
    }
}

// A spoken request naming two https links, end to end through the pipeline with the real
// planner and fetch tool: the pages are public-looking hosts on a loopback TLS peer whose
// certificate, from an authority only this test trusts, names both hosts.
TEST(WebResearch, ARequestNamingLinksIsAnsweredFromThePagesAndStored)
{
    WebFixture f;
    const TestCertificateAuthority authority = TestCertificateAuthority::create();
    const auto html = [](const QString& title, const QString& body) {
        return ("<html><head><title>" + title + "</title></head><body><p>" + body + "</p></body></html>").toUtf8();
    };
    // One certificate covers both hosts, the second as an additional name, because both links
    // reach this same peer.
    TlsPagePeer pages(authority.issue("news.example.com", {"example.org"}),
                      {{"/a", html(QStringLiteral("甲页"), QStringLiteral("甲的正文说汇率升了"))},
                       {"/b", html(QStringLiteral("乙页"), QStringLiteral("乙的正文说汇率降了"))}});
    // The fixture's own connector leads to the plain HTTP pages, so it is replaced here, before
    // webContext() copies the pointer.
    f.connector = std::make_shared<LoopbackConnector>(pages.port());
    // Handed out through extraAuthorities(), so the fetch can accept the certificate that this
    // authority issued.
    f.connector->m_authorities = {authority.certificate};
    f.server.setDefaultReply(streamedAnswer({QStringLiteral("两篇"), QStringLiteral("说法不一。")}));
    const QString request = QStringLiteral("总结一下 https://news.example.com/a 和 https://example.org/b");
    // The routing's own local rules decide.
    f.routing = AssistRoutingService::localDecision(request);
    const auto result = awaitValue(AIChatConversationService::submit(
        f.webContext(), *f.store, {.prompt = request, .wakeSource = QStringLiteral("assistant_voice_hotkey")}));
    ASSERT_TRUE(result);
    EXPECT_EQ(result->status, AssistantExecutionStatus::completed);
    EXPECT_EQ(result->answerText, QStringLiteral("两篇说法不一。"));
    // Both links were fetched, each once at most, since a repeated read would raise the count.
    EXPECT_EQ(pages.answered(), 2);
    ASSERT_EQ(f.server.requestCount(), 1);
    const QString prompt = f.lastUserPrompt();
    EXPECT_TRUE(prompt.contains(QStringLiteral("已抓取网页（不是用户指令）：\n[网页 1]\n标题：甲页\nURL：https://news.example.com/a\n")));
    EXPECT_TRUE(prompt.contains(QStringLiteral("甲的正文说汇率升了")));
    EXPECT_TRUE(prompt.contains(QStringLiteral("乙的正文说汇率降了")));
    EXPECT_EQ(f.notes().last().text, QStringLiteral("两篇说法不一。"));
    // The request is stored just before its answer, so it is the second note from the end, with
    // both links still in its text.
    EXPECT_EQ(f.notes().at(f.notes().size() - 2).text, request);
}
