/*
 * Runs the web-search tool against a loopback HTTP server and the web planner against a simulated
 * host resolver. A search test writes its settings, queues a reply, executes the tool and then
 * reads back the request that the server recorded. The planner tests pass in text and look at the
 * plan, the links found, the kind of query, the research policy and the wording of the final
 * query. Where a planner test expects exact dates, it passes in a fixed time and zone, so the
 * clock of the machine plays no part.
 */
#include "ToolTestSupport.h"
#include "assistant/tools/ToolRuntime.h"
#include "assistant/tools/WebSearchTool.h"
#include "assistant/tools/WebToolPlanner.h"
#include "configuration/PromptLibrary.h"
#include "platform/PrivateFiles.h"
#include "platform/simulated/SimulatedHostResolver.h"
#include "support/AwaitTask.h"
#include "support/LoopbackHttpServer.h"
#include "support/QtPrinters.h"

#include <gtest/gtest.h>

#include <QJsonArray>

namespace {

// Nests the text the way a Responses reply does: one output message with one output_text part, and
// that text is what the tool returns as its answer.
QJsonObject plainReply(const QString& text)
{
    return {{"output", QJsonArray{QJsonObject{{"type", "message"},
                                              {"content", QJsonArray{QJsonObject{{"type", "output_text"}, {"text", text}}}}}}}};
}

// A run whose web-search scene talks to a loopback Responses service.
struct SearchFixture : ToolRunFixture {
    LoopbackHttpServer server;

    // The base and the server member are constructed before this body runs, so the folder root and
    // the server's base URL are both there to be written down. A test can therefore call context()
    // straight after building the fixture.
    SearchFixture()
    {
        writeSetting("openai-api-key.txt", "sk-local");
        writeSetting("openai-base-url-web-search.txt", server.baseUrl());
    }
    // The folder is ensured first because the file is written inside it.
    void writeSetting(const QString& file, const QString& value)
    {
        PrivateFiles::ensureFolder(root.orvaneFolder());
        PrivateFiles::writeAtomically(root.orvaneFolder() + QLatin1Char('/') + file, value.toUtf8());
    }
    // Holds one prompt, the search one. Replacing the store's snapshot with two different texts
    // lets a test see which of them a request was built from.
    static std::optional<ZenuCloudSnapshot> withSearchPrompt(const QString& prompt)
    {
        ZenuCloudSnapshot snapshot;
        snapshot.prompts.insert(QStringLiteral("web_search_system"), prompt);
        return snapshot;
    }
};

// Reads the first part of the first input item, so it relies on the system message being sent
// ahead of the user's. A body without these parts gives an empty string.
QString systemText(const LoopbackHttpRequest& request)
{
    return request.json()["input"][0]["content"][0]["text"].toString();
}

} // namespace

TEST(WebSearch, AsksTheSearchModelWithItsToolAndReturnsTheAnswer)
{
    SearchFixture f;
    // The reply and the query below both carry outer blanks, to show that each is trimmed on its
    // way through the tool.
    f.server.enqueue(LoopbackHttpReply::json(200, plainReply("  晴，最高 12 度。  ")));
    WebSearchTool tool;
    const ToolPayload payload = awaitValue(tool.execute(
        f.context(), WebSearchRequest{.query = "  上海今天天气  ", .freshness = QStringLiteral("一天内"), .minimumIndependentSources = 2}));
    const auto& response = std::get<WebSearchResponse>(payload);
    EXPECT_EQ(response.query, QStringLiteral("上海今天天气"));
    EXPECT_EQ(response.answer, QStringLiteral("晴，最高 12 度。"));
    // The reply holds message text and nothing else, so the list of single results stays empty.
    EXPECT_TRUE(response.results.isEmpty());

    // A fatal check, since the next line indexes the first request.
    ASSERT_EQ(f.server.requestCount(), 1);
    const LoopbackHttpRequest& request = f.server.requests()[0];
    EXPECT_EQ(request.path(), QByteArray("/v1/responses"));
    const QJsonObject body = request.json();
    EXPECT_EQ(body["max_output_tokens"], QJsonValue(1600));
    EXPECT_EQ(body["tools"].toArray(), (QJsonArray{QJsonObject{{"type", "web_search"}}}));
    const QJsonArray input = body["input"].toArray();
    ASSERT_EQ(input.size(), 2);
    EXPECT_EQ(input[0]["role"], QJsonValue("system"));
    EXPECT_EQ(input[1]["role"], QJsonValue("user"));
    // The user's part is the trimmed query alone; the wishes about sources and freshness go into
    // the system text.
    EXPECT_EQ(input[1]["content"][0].toObject(), (QJsonObject{{"type", "input_text"}, {"text", "上海今天天气"}}));
    // The system text: the search prompt, the number of sources, the date sentence, the freshness wish.
    const QString system = systemText(request);
    // Looked up through the same configuration as the run's, so the check holds whatever the
    // prompt's wording is. The sentence after it takes its 2 from minimumIndependentSources.
    const QString prompt = PromptLibrary::text(PromptLibrary::Key::webSearchSystem, f.context().llm.configuration);
    EXPECT_TRUE(system.startsWith(prompt + QStringLiteral("\n至少参考 2 个独立来源。\n")));
    EXPECT_TRUE(system.contains(QStringLiteral("今天=")));
    EXPECT_TRUE(system.endsWith(QStringLiteral("\n时间范围偏好：一天内。"))) << system.toStdString();
}

TEST(WebSearch, BlankQueriesAndBlankAnswersFail)
{
    SearchFixture f;
    // Goes through ToolRuntime, which turns a failure into a ToolResult with an error message. The
    // request count of 0 below shows that the blank query is refused before anything is sent.
    const ToolResult blankQuery =
        awaitValue(ToolRuntime::execute(f.context(), ToolCall{.name = ToolName::webSearch, .arguments = WebSearchRequest{.query = " \n "}}));
    EXPECT_EQ(blankQuery.errorMessage, QStringLiteral("搜索词不能为空。"));
    EXPECT_EQ(f.server.requestCount(), 0);

    // An answer of white space only is no answer: the client already refuses it.
    f.server.enqueue(LoopbackHttpReply::json(200, plainReply(" \n ")));
    const ToolResult blankAnswer =
        awaitValue(ToolRuntime::execute(f.context(), ToolCall{.name = ToolName::webSearch, .arguments = WebSearchRequest{.query = "q"}}));
    // A failed result has its failure set and no payload, so a caller can tell it from an answer
    // that happens to be short.
    ASSERT_TRUE(blankAnswer.failure);
    EXPECT_FALSE(blankAnswer.payload);
    EXPECT_EQ(blankAnswer.errorMessage, QStringLiteral("请求失败：模型没有返回内容。"));
}

TEST(WebSearch, KeepsTheRunsPinnedConfiguration)
{
    SearchFixture f;
    f.store.replace(SearchFixture::withSearchPrompt(QStringLiteral("pinned prompt")));
    ToolContext pinned = f.context();
    // Freezes the configuration to what the store holds now. It has to happen between the two
    // replace calls: earlier it would miss the pinned prompt, later it would freeze the newer one.
    pinned.llm.configuration = pinned.llm.configuration.withContext(pinned.llm.configuration.context().withSnapshot());
    f.store.replace(SearchFixture::withSearchPrompt(QStringLiteral("newer prompt")));

    // A default reply rather than a queued one, because two requests follow.
    f.server.setDefaultReply(LoopbackHttpReply::json(200, plainReply("a")));
    WebSearchTool tool;
    // The pinned run goes first, so it is request 0 and the run with a fresh context is request 1.
    awaitValue(tool.execute(pinned, WebSearchRequest{.query = "q"}));
    awaitValue(tool.execute(f.context(), WebSearchRequest{.query = "q"}));
    ASSERT_EQ(f.server.requestCount(), 2);
    EXPECT_TRUE(systemText(f.server.requests()[0]).startsWith(QStringLiteral("pinned prompt\n")));
    EXPECT_TRUE(systemText(f.server.requests()[1]).startsWith(QStringLiteral("newer prompt\n")));
}

TEST(WebPlanner, PlansFetchesOfPublicLinksElseASearch)
{
    // The five hosts resolve to a public address and intra.test to one in the private 192.168
    // range. The planner decides by the resolved address, as the names themselves look alike.
    auto resolver = std::make_shared<SimulatedHostResolver>();
    for (const char* host : {"a.test", "b.test", "c.test", "d.test", "e.test"})
        resolver->answer(host, {"93.184.215.10"});
    resolver->answer("intra.test", {"192.168.1.2"});
    // The web flag decides whether the frame asks for web context; without it the planner returns
    // no plan, even for a text full of public links.
    const auto frame = [](const QString& text, bool web) {
        TaskFrame f;
        f.rawText = text;
        if (web)
            f.requiredContext = {RequiredContext::web};
        return f;
    };
    const QString five = QStringLiteral("看 https://a.test/1 https://b.test/2 https://c.test/3 https://d.test/4 https://e.test/5");
    EXPECT_FALSE(awaitValue(WebToolPlanner::plan(frame(five, false), resolver)));
    const auto fetch = awaitValue(WebToolPlanner::plan(frame(five, true), resolver));
    ASSERT_TRUE(fetch);
    EXPECT_FALSE(fetch->startsWithSearch());
    // The plan takes the first three links in the order of the text; the fourth and fifth are left
    // out although they resolve as well.
    EXPECT_EQ(fetch->urls, (QList<QUrl>{QUrl("https://a.test/1"), QUrl("https://b.test/2"), QUrl("https://c.test/3")}));

    const QString privateLink = QStringLiteral(" 总结 http://intra.test/wiki ");
    const auto search = awaitValue(WebToolPlanner::plan(frame(privateLink, true), resolver));
    ASSERT_TRUE(search);
    EXPECT_TRUE(search->startsWithSearch());
    // No link is left to fetch, so the whole text becomes the query. Its outer blanks are still
    // there: the plan passes the text on as it came.
    EXPECT_EQ(search->query, privateLink);

    struct Need {
        const char* text;
        bool web;
    };
    // A public link is enough to need the web, while a private one is not. The phrase "WEB SEARCH"
    // counts in capitals too, and a question about the weather counts without any link.
    for (const Need& c : QList<Need>{{"读一下 https://a.test/x", true},
                                     {"读一下 http://intra.test/x", false},
                                     {"please WEB SEARCH this", true},
                                     {"帮我写一封邮件", false},
                                     {"明天天气", true}}) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(awaitValue(WebToolPlanner::requiresWebAccess(QString::fromUtf8(c.text), resolver)), c.web);
    }
}

// Links as a reader sees them: with a scheme, "www." names and bare domains alike.
TEST(WebPlanner, FindsLinksWithAndWithoutASchemeButNotMailOrPaths)
{
    struct Case {
        const char* text;
        QList<QUrl> links;
    };
    // A link without a scheme gets http. Chinese text may touch the name without a space, and
    // closing punctuation stays outside: in the third row the port, query and fragment are kept
    // while the parenthesis and the full stop after them are dropped.
    const QList<Case> cases {
        {"看看 example.com/news 的报道", {QUrl("http://example.com/news")}},
        {"读一下news.example.org。", {QUrl("http://news.example.org")}},
        {"(see Example.COM:443/a?b=1#c).", {QUrl("http://Example.COM:443/a?b=1#c")}},
        {"https://a.test/1 and www.b.test", {QUrl("https://a.test/1"), QUrl("http://www.b.test")}},
        {"写信给 me@example.com", {}},
        {"version 1.2.3, e.g. this", {}},
        {"the file lives at /srv/site.example/index", {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(WebToolPlanner::detectLinks(QString::fromUtf8(c.text)), c.links);
    }

    auto resolver = std::make_shared<SimulatedHostResolver>();
    // Registered under the bare host name, without scheme or path, which is how the planner asks
    // for it after completing the link.
    resolver->answer("example.com", {"93.184.215.10"});
    TaskFrame frame;
    frame.rawText = QStringLiteral("总结一下 example.com/news");
    frame.requiredContext = {RequiredContext::web};
    const auto plan = awaitValue(WebToolPlanner::plan(frame, resolver));
    ASSERT_TRUE(plan);
    EXPECT_EQ(plan->urls, QList<QUrl> {QUrl("http://example.com/news")});
}

TEST(WebPlanner, KindsPoliciesAndQueries)
{
    using K = WebSearchQueryKind;
    struct Case {
        QString text;
        K kind;
        WebResearchPolicy policy;
    };
    // Kind and policy are decided separately: CROSS-CHECK makes the policy deep but leaves the
    // kind a quick fact. Length counts as well: 20 plain characters are still a quick fact, 21 are
    // deep research. A word such as 分析 makes even a short text deep.
    const QList<Case> cases = {
        {QStringLiteral("分析明天天气"), K::deepResearch, WebResearchPolicy::deep()},
        {QStringLiteral("明天天气"), K::quickFact, WebResearchPolicy::fast()},
        {QString(20, QChar(u'字')), K::quickFact, WebResearchPolicy::fast()},
        {QString(21, QChar(u'字')), K::deepResearch, WebResearchPolicy::deep()},
        {QStringLiteral("VERIFY this"), K::deepResearch, WebResearchPolicy::deep()},
        {QStringLiteral("CROSS-CHECK 票价"), K::quickFact, WebResearchPolicy::deep()},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text.toStdString());
        EXPECT_EQ(WebToolPlanner::searchKind(c.text), c.kind);
        EXPECT_EQ(WebToolPlanner::researchPolicy(c.text), c.policy);
    }

    const QDateTime now(QDate(2026, 12, 16), QTime(9, 5), QTimeZone("Asia/Shanghai"));
    const QString official = QStringLiteral("\n优先查找官方、原始发布者或最接近事实源头的资料。");
    // The second text speaks of both a share price and news and gets the finance guidance, so that
    // topic comes before the news one. The last text fits none of the earlier topics and gets the
    // general guidance.
    const QList<std::pair<QString, QString>> topics = {
        {QStringLiteral("  北京明天天气 \n"), QStringLiteral("覆盖目标日期范围内每一天，优先国家或当地气象部门和官方天气数据。")},
        {QStringLiteral("某公司股价新闻"), QStringLiteral("优先交易所、公司公告、监管披露或官方金融数据。")},
        {QStringLiteral("发生了什么"), QStringLiteral("优先当事方公告、政府机构、原始文件或最早报道。")},
        {QStringLiteral("这款相机多少钱"), QStringLiteral("优先品牌官网、官方商店或实际销售页面，并确认地区、币种和规格。")},
        {QStringLiteral("Qt 6.4 文档"), QStringLiteral("优先官网、官方文档、原始数据或当事方直接发布的资料。")},
    };
    for (const auto& [text, guidance] : topics) {
        SCOPED_TRACE(text.toStdString());
        const QString trimmed = text.trimmed();
        const QStringList queries = WebToolPlanner::searchQueries(text, now, now.timeZone());
        ASSERT_EQ(queries.size(), 1);
        // The query is the trimmed text, the date sentence on a line of its own, then the wish for
        // official sources with the topic's guidance joined to it. The outer blanks of the first
        // text must not come through.
        EXPECT_EQ(queries[0],
                  trimmed + QLatin1Char('\n') + WebToolPlanner::temporalContext(trimmed, now, now.timeZone()) + official + guidance);
    }
}

TEST(WebPlanner, DateSentencesInAFixedTimeZone)
{
    const QTimeZone zone("Asia/Shanghai");
    // Gives a time in December 2026, at five minutes past the hour, in the fixed zone.
    const auto at = [&](int day, int hour) { return QDateTime(QDate(2026, 12, day), QTime(hour, 5), zone); };
    struct Case {
        QString text;
        QDateTime reference;
        QString expected;
    };
    const QString head = QStringLiteral("当前本地时间=");
    // On Saturday the 19th and still on Sunday the 20th, "this weekend" is the 19th to the 20th.
    // From Wednesday the 16th, "next weekend" skips the coming one and gives the 26th and 27th.
    // The days after the 31st run into 2027, and "next week" alone is not resolved to a date.
    const QList<Case> cases = {
        {QStringLiteral("这周末去哪"), at(19, 9),
         head + QStringLiteral("2026-12-19（星期六）09:05，时区=Asia/Shanghai。用户所说的本周末/这周六日=2026-12-19（星期六） 至 2026-12-20（星期日）")},
        {QStringLiteral("这周末去哪"), at(20, 21),
         head + QStringLiteral("2026-12-20（星期日）21:05，时区=Asia/Shanghai。用户所说的本周末/这周六日=2026-12-19（星期六） 至 2026-12-20（星期日）")},
        {QStringLiteral("下周末去哪"), at(16, 9),
         head + QStringLiteral("2026-12-16（星期三）09:05，时区=Asia/Shanghai。用户所说的本周末/这周六日=2026-12-26（星期六） 至 2026-12-27（星期日）")},
        {QStringLiteral("今天和明天，还有后天"), at(31, 21),
         head + QStringLiteral("2026-12-31（星期四）21:05，时区=Asia/Shanghai。今天=2026-12-31（星期四）；明天=2027-01-01（星期五）；后天=2027-01-02（星期六）")},
        {QStringLiteral("下周开会"), at(16, 9), head + QStringLiteral("2026-12-16（星期三）09:05，时区=Asia/Shanghai。没有需要解析的相对日期。")},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text.toStdString());
        EXPECT_EQ(WebToolPlanner::temporalContext(c.text, c.reference, zone), c.expected);
    }
    // The same instant reads in the zone it is given.
    EXPECT_TRUE(WebToolPlanner::temporalContext(QStringLiteral("x"), at(16, 9), QTimeZone("Europe/Berlin"))
                    .startsWith(head + QStringLiteral("2026-12-16（星期三）02:05，时区=Europe/Berlin。")));
}
