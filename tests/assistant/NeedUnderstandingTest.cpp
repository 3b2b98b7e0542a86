/*
 * Checks how a request becomes a task frame, the record of intent, needed context, target, action
 * and space. A fixture runs the real service against a store in a temporary folder, a loopback
 * HTTP server in the model's place and a simulated name resolver. A test queues a model reply if
 * it expects a call, passes a ready-made gate decision and examines the frame that comes back.
 * Along the way the tests cover frames made locally, frames decoded from the model and corrected,
 * and the fallback when the model gives nothing usable.
 */
#include "assistant/routing/NeedUnderstandingService.h"
#include "configuration/ZenuCloudSnapshotStore.h"
#include "platform/PrivateFiles.h"
#include "platform/simulated/SimulatedHostResolver.h"
#include "store/AssistantStore.h"
#include "store/RecordingStorePresenters.h"
#include "support/AwaitTask.h"
#include "support/LoopbackHttpServer.h"
#include "support/SharedDebugLog.h"
#include "support/TempDataRoot.h"

#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>

#include <gtest/gtest.h>

namespace {

// Being in an unnamed namespace keeps this apart from helpers of the same name in other test
// sources that take different parameters; here the second argument is the selection.
EnvironmentContext environment(std::optional<QString> app = std::nullopt, std::optional<QString> selection = std::nullopt)
{
    EnvironmentContext context;
    context.frontmostAppName = app;
    context.selectedText = selection;
    return context;
}

// Lets a test choose the gate's verdict directly, so these tests do not depend on how the local
// gate scores a text. Everything else in the decision keeps its default.
IntentDecision gate(PrimaryInputMode mode, LocalIntent intent, double confidence = 0.8)
{
    IntentDecision decision;
    decision.primaryMode = mode;
    decision.intent = intent;
    decision.confidence = confidence;
    return decision;
}

// The frame travels as a string inside the response body: the text sits in an output_text part, in
// a message, in the output array. It is therefore parsed twice, first the body and then the text.
QJsonObject modelReply(const QString& text)
{
    return {{"output", QJsonArray {QJsonObject {{"type", "message"},
                                                {"content", QJsonArray {QJsonObject {{"type", "output_text"}, {"text", text}}}}}}}};
}

// Starts from a complete, valid frame so that a row states only the member it is about. The
// rawText of "ignored" is deliberate: if it ever appeared in a result, the model's copy would have
// replaced the user's words.
QString frameJson(QJsonObject members)
{
    QJsonObject frame {{"rawText", "ignored"}, {"surfaceIntent", "assistantChat"}, {"trueGoal", "goal"}, {"object", "obj"},
                       {"source", "typed"}, {"target", "chat"}, {"requiredContext", QJsonArray {"environment"}},
                       {"missingInfo", QJsonArray {}}, {"riskLevel", "low"}, {"confidence", 0.8},
                       {"suggestedAction", "answerInChat"}, {"requiresConfirmation", false}, {"space", "global"}};
    // insert replaces an existing key and adds a new one, which is how createdAt, not in the base
    // frame, gets in. An array is replaced as a whole, not merged.
    for (auto it = members.begin(); it != members.end(); ++it)
        frame.insert(it.key(), it.value());
    return QString::fromUtf8(QJsonDocument(frame).toJson(QJsonDocument::Compact));
}

// A store over a private data root, a language-model peer and a name resolver.
struct Understanding {
    SharedDebugLog log; // before the store: it reads the logging switch when made
    TempDataRoot root;
    LoopbackHttpServer server;
    ZenuCloudSnapshotStore cloud;
    std::shared_ptr<SimulatedHostResolver> resolver = std::make_shared<SimulatedHostResolver>();
    // Declared last and so destroyed first, while the data folder, server and log it was built
    // around still exist.
    std::unique_ptr<AssistantStore> store;

    // The folder has to exist before the key and address files are written into it. The server is
    // a member and already running by now, so its address can be stored; model calls then go to
    // this machine.
    Understanding()
    {
        PrivateFiles::ensureFolder(root.orvaneFolder());
        PrivateFiles::writeAtomically(root.orvaneFolder() + "/openai-api-key.txt", "sk-local");
        PrivateFiles::writeAtomically(root.orvaneFolder() + "/openai-base-url.txt", server.baseUrl().toUtf8());
        AssistantStore::Collaborators collaborators;
        collaborators.platform = root.services();
        collaborators.idlePrompt = [] { return QString(); };
        collaborators.makeGuidance = recordingGuidanceFactory();
        store = std::make_unique<AssistantStore>(std::move(collaborators), root.orvaneFolder() + "/store.json");
    }

    // The order of the switches differs from the service's: here allowRemote comes first, then
    // force and requireScreen, so a call ending in "false, true, true" means no model, forced
    // assistant, screen required.
    TaskFrame understand(const QString& text, EnvironmentContext context, std::optional<IntentDecision> decision,
                         bool allowRemote, bool force = false, bool requireScreen = false,
                         std::optional<ContentSource> sourceOverride = std::nullopt)
    {
        // The configuration is built anew for each call from the files in the data folder. The
        // context is a local variable, which is enough because awaitValue returns only once the
        // frame is there.
        NeedUnderstandingContext run {LLMCallContext {AppConfiguration(root.services(), ZenuConfigurationContext(cloud)), {}, {}},
                                      resolver};
        return awaitValue(NeedUnderstandingService::understand(run, text, context, store.get(), decision, force, requireScreen,
                                                               sourceOverride, allowRemote, std::nullopt));
    }
    // The model answers `reply`; the frame of an assistant request comes back.
    TaskFrame fromModel(const QString& reply, IntentDecision decision = gate(PrimaryInputMode::aiAssistant, LocalIntent::assistantChat))
    {
        // The reply has to be queued before the request goes out. The default decision is an
        // assistant one for a reason: a dictation decision makes no call, and the reply would stay
        // in the queue for the next one.
        server.enqueue(LoopbackHttpReply::json(200, modelReply(reply)));
        return understand(QStringLiteral("问个问题"), environment(), decision, true);
    }
};

} // namespace

// Covers the frame built directly from a routing decision, without the store or a model. The
// environment and recent conversation are required in every row; the routing flags, the selection
// and words in the text add to them.
TEST(NeedUnderstanding, AssistFrameTable)
{
    struct Case {
        const char* name;
        QString text;
        EnvironmentContext environment;
        AssistRoutingDecision routing;
        QList<RequiredContext> required;
        AssistantIntent intent;
        QString action;
        QString object;
    };
    using RC = RequiredContext;
    const AssistRoutingDecision plain(false, false, false, 0.7, "vek", {});
    // Mentioning the clipboard is enough to require it, in either language and any case. A
    // selection of a single space still counts as a selection, so it is not trimmed first. Without
    // an application name the object becomes "当前任务".
    const QList<Case> cases = {
        {"nothing asked", "写首诗", environment("Editor"), plain, {RC::environment, RC::recentConversation},
         AssistantIntent::assistantChat, "answerInChat", "Editor"},
        {"reply draft", "回他", environment("Chat"), AssistRoutingDecision(false, false, true, 0.7, "vek", {}),
         {RC::environment, RC::recentConversation, RC::screen}, AssistantIntent::replyFromContext, "draftReply", "Chat"},
        {"screen and web", "查一下", environment(), AssistRoutingDecision(true, true, false, 0.7, "vek", {}),
         {RC::environment, RC::recentConversation, RC::screen, RC::web}, AssistantIntent::assistantChat, "answerInChat", "当前任务"},
        {"clipboard words", "总结我复制的", environment("Editor"), plain,
         {RC::environment, RC::recentConversation, RC::clipboard}, AssistantIntent::assistantChat, "answerInChat", "Editor"},
        {"clipboard in capitals", "read the CLIPBOARD", environment("Editor"), plain,
         {RC::environment, RC::recentConversation, RC::clipboard}, AssistantIntent::assistantChat, "answerInChat", "Editor"},
        {"one-space selection", "看看", environment("Editor", " "), plain,
         {RC::environment, RC::recentConversation, RC::selectedText}, AssistantIntent::assistantChat, "answerInChat", "Editor"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const TaskFrame frame =
            NeedUnderstandingService::assistFrame(c.text, c.environment, c.routing, ContentSource::typed, AssistantSpace::work);
        // The list is compared with its order: environment and recent conversation first, then the
        // additions, with screen before web.
        EXPECT_EQ(frame.requiredContext, c.required);
        EXPECT_EQ(frame.surfaceIntent, c.intent);
        EXPECT_EQ(frame.suggestedAction, c.action);
        EXPECT_EQ(frame.object, c.object);
        EXPECT_EQ(frame.rawText, c.text);
        EXPECT_EQ(frame.trueGoal, c.text);
        EXPECT_EQ(frame.target, AnswerTarget::chatAndOverlay);
        EXPECT_EQ(frame.source, ContentSource::typed);
        EXPECT_EQ(frame.space, AssistantSpace::work);
        // The confidence is the one given to the routing decision, passed through unchanged.
        EXPECT_DOUBLE_EQ(frame.confidence, 0.7);
        EXPECT_FALSE(frame.requiresConfirmation);
    }
}

// A screenshot request is recognised from its words even though the gate says dictation, and it
// gets its own confidence of 0.96 instead of the gate's 0.8.
TEST(NeedUnderstanding, LocalFramesWithoutAModelCall)
{
    Understanding u;
    const TaskFrame screenshot = u.understand(QStringLiteral("帮我截图"), environment(),
                                              gate(PrimaryInputMode::dictation, LocalIntent::dictation), false);
    EXPECT_EQ(screenshot.surfaceIntent, AssistantIntent::toolActionCandidate);
    EXPECT_EQ(screenshot.suggestedAction, QStringLiteral("captureScreen"));
    EXPECT_DOUBLE_EQ(screenshot.confidence, 0.96);
    EXPECT_EQ(screenshot.target, AnswerTarget::chatAndOverlay);
    EXPECT_EQ(screenshot.object, QStringLiteral("当前页面"));
    // Comparing with a one-element list also proves that the line was logged exactly once.
    EXPECT_EQ(u.log.linesWith("needUnderstanding local"),
              QStringList {"needUnderstanding local source=screenFastPath intent=toolActionCandidate"});

    // Remote allowed, but the gate says dictation: still no model call.
    const TaskFrame dictation = u.understand(QStringLiteral("明天见"), environment("Editor"),
                                             gate(PrimaryInputMode::dictation, LocalIntent::dictation), true);
    EXPECT_EQ(dictation.surfaceIntent, AssistantIntent::dictation);
    EXPECT_EQ(dictation.suggestedAction, QStringLiteral("insertText"));
    EXPECT_EQ(dictation.target, AnswerTarget::targetApp);
    // The filter is narrower than before because the log still holds the screenshot line of the
    // first call.
    EXPECT_EQ(u.log.linesWith("needUnderstanding local source=gate"),
              QStringList {"needUnderstanding local source=gate intent=dictation"});
    // Checked at the end, this covers both calls. It matters most for the second, where the model
    // was allowed and only the gate's verdict kept it from being asked.
    EXPECT_EQ(u.server.requestCount(), 0);
}

// The order is words, application, then the space selected in the store. "这个项目怎么样" gives work
// although WeChat is in front and personal is selected; "写首诗" names no space, so Slack decides for
// work against the same selection.
TEST(NeedUnderstanding, SpaceComesFromTheWordsThenTheApplication)
{
    Understanding u;
    u.store->setSelectedSpace(AssistantSpace::personal);
    struct Case {
        const char* text;
        std::optional<QString> app;
        AssistantSpace space;
    };
    const QList<Case> cases = {
        {"这个项目怎么样", QStringLiteral("WeChat"), AssistantSpace::work},
        {"写首诗", QStringLiteral("Slack"), AssistantSpace::work},
        {"写首诗", QStringLiteral("WeChat"), AssistantSpace::personal},
        {"写首诗", QStringLiteral("Notes"), AssistantSpace::personal},
        {"写首诗", QStringLiteral("Browser"), AssistantSpace::personal},
        {"写首诗", std::nullopt, AssistantSpace::personal},
    };
    u.store->setSelectedSpace(AssistantSpace::personal);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        const TaskFrame frame = u.understand(QString::fromUtf8(c.text), environment(c.app),
                                             gate(PrimaryInputMode::aiAssistant, LocalIntent::assistantChat), false);
        EXPECT_EQ(frame.space, c.space);
    }
    // With global selected, Browser yields global, so an application that suggests no space leaves
    // the choice to the store. The personal result for Browser in the table came from there too.
    u.store->setSelectedSpace(AssistantSpace::global);
    EXPECT_EQ(u.understand("写首诗", environment("Browser"), gate(PrimaryInputMode::aiAssistant, LocalIntent::assistantChat), false).space,
              AssistantSpace::global);
}

TEST(NeedUnderstanding, ModelFrameIsDecodedAndValidated)
{
    Understanding u;
    {
        SCOPED_TRACE("prose around the JSON");
        // Text before and after the object has to be skipped; handing the whole answer to a JSON
        // parser would fail on the greeting.
        const TaskFrame frame = u.fromModel("好的：\n" + frameJson({{"trueGoal", "整理思路"}}) + "\n以上。");
        EXPECT_EQ(frame.trueGoal, QStringLiteral("整理思路"));
        EXPECT_EQ(frame.rawText, QStringLiteral("问个问题"));
        // An assertion and not an expectation, because the next line takes the first element and
        // must not run on an empty list.
        ASSERT_EQ(u.server.requestCount(), 1);
        const QJsonObject body = u.server.requests()[0].json();
        // The body is turned back into JSON text, where a line break inside a string is written as
        // a backslash and an n. That is why the expected prompt below contains "\\n" and not a
        // real line break.
        const QString sent = QString::fromUtf8(QJsonDocument(body).toJson());
        EXPECT_TRUE(sent.contains(QStringLiteral("用户原话：\\n问个问题"))) << sent.toStdString();
        EXPECT_TRUE(sent.contains(QStringLiteral("请直接输出 JSON。")));
    }
    struct Case {
        const char* name;
        QJsonObject members;
        // Each row carries its own check, since a changed member can affect different parts of the
        // frame.
        std::function<void(const TaskFrame&)> check;
    };
    // Values the model gets wrong are corrected one by one and do not discard the frame: a
    // confidence of 1.7 becomes 1, -0.2 becomes 0, and an unknown action becomes answerInChat.
    const QList<Case> cases = {
        {"confidence above 1", {{"confidence", 1.7}}, [](const TaskFrame& f) { EXPECT_DOUBLE_EQ(f.confidence, 1); }},
        {"confidence below 0", {{"confidence", -0.2}}, [](const TaskFrame& f) { EXPECT_DOUBLE_EQ(f.confidence, 0); }},
        {"unknown action", {{"suggestedAction", "launchRocket"}},
         [](const TaskFrame& f) { EXPECT_EQ(f.suggestedAction, QStringLiteral("answerInChat")); }},
        {"searchWeb kept", {{"suggestedAction", "searchWeb"}},
         [](const TaskFrame& f) { EXPECT_EQ(f.suggestedAction, QStringLiteral("searchWeb")); }},
        {"high risk", {{"riskLevel", "high"}},
         [](const TaskFrame& f) {
             // The base frame says that no confirmation is needed and names the chat as target;
             // high risk overrides both.
             EXPECT_TRUE(f.requiresConfirmation);
             EXPECT_EQ(f.target, AnswerTarget::confirmation);
         }},
        {"reply lowers risk", {{"surfaceIntent", "replyFromContext"}, {"riskLevel", "high"}, {"suggestedAction", "bash"}},
         [](const TaskFrame& f) {
             // A reply is only a draft, so the intent outweighs what the model claims: the risk
             // drops to low, no confirmation target is used, and "bash" gives way to draftReply.
             EXPECT_EQ(f.riskLevel, RiskLevel::low);
             EXPECT_EQ(f.target, AnswerTarget::chatAndOverlay);
             EXPECT_EQ(f.suggestedAction, QStringLiteral("draftReply"));
         }},
        {"duplicate contexts", {{"requiredContext", QJsonArray {"screen", "screen", "web"}}},
         [](const TaskFrame& f) {
             // The model's list has no environment; it is added in front, and the second "screen"
             // is dropped with the order otherwise kept.
             EXPECT_EQ(f.requiredContext,
                       (QList<RequiredContext> {RequiredContext::environment, RequiredContext::screen, RequiredContext::web}));
         }},
        {"blank goal and trimmed questions", {{"trueGoal", "  "}, {"missingInfo", QJsonArray {" 谁？ ", "  "}}},
         [](const TaskFrame& f) {
             // A goal of spaces counts as missing and gets the standard sentence. Questions are
             // trimmed, and those left empty are removed, so two entries become one.
             EXPECT_EQ(f.trueGoal, QStringLiteral("理解用户给 AI 的请求，并在不误触发上下文动作的前提下先提供帮助"));
             EXPECT_EQ(f.missingInfo, QStringList {"谁？"});
         }},
        {"createdAt in seconds since 2001", {{"createdAt", 86400}},
         [](const TaskFrame& f) {
             // 86400 seconds are one day, so counting from 1 January 2001 UTC gives 2 January.
             // Read as a Unix time, the same number would land in 1970.
             EXPECT_EQ(f.createdAt, QDateTime(QDate(2001, 1, 2), QTime(0, 0), Qt::UTC));
             EXPECT_EQ(f.trueGoal, QStringLiteral("goal"));
         }},
        // Out of range or not finite: the frame is the model's, its time is now.
        {"createdAt of 1e300 ignored", {{"createdAt", 1e300}, {"trueGoal", "model goal"}},
         [](const TaskFrame& f) {
             EXPECT_EQ(f.trueGoal, QStringLiteral("model goal"));
             // The frame is stamped during the call, a moment before this comparison, so a minute
             // of difference is allowed.
             EXPECT_LT(std::abs(f.createdAt.secsTo(QDateTime::currentDateTimeUtc())), 60);
         }},
        {"createdAt of -1e300 ignored", {{"createdAt", -1e300}, {"trueGoal", "model goal"}},
         [](const TaskFrame& f) { EXPECT_LT(std::abs(f.createdAt.secsTo(QDateTime::currentDateTimeUtc())), 60); }},
        {"createdAt past the year 9999 ignored", {{"createdAt", 2.6e11}, {"trueGoal", "model goal"}},
         [](const TaskFrame& f) { EXPECT_LT(std::abs(f.createdAt.secsTo(QDateTime::currentDateTimeUtc())), 60); }},
        {"createdAt as text fails the decode", {{"createdAt", "2025-01-01T00:00:00Z"}, {"trueGoal", "model goal"}},
         [](const TaskFrame& f) { EXPECT_NE(f.trueGoal, QStringLiteral("model goal")); }},
    };
    // The rows share one fixture, and this works because each call queues one reply and uses it
    // up. Note how differently a bad createdAt is treated: an impossible number loses only the
    // time, but a text fails the decode and with it the whole model frame.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        c.check(u.fromModel(frameJson(c.members)));
    }
}

// The caller still gets a usable frame when the model does not deliver one. It takes its intent
// from the gate, and its target is the overlay alone, not chat and overlay as in a frame made by
// assistFrame.
TEST(NeedUnderstanding, FallbackWhenTheModelFailsOrAnswersNoFrame)
{
    Understanding u;
    const TaskFrame notJson = u.fromModel(QStringLiteral("抱歉，我不能"));
    EXPECT_EQ(notJson.surfaceIntent, AssistantIntent::assistantChat);
    EXPECT_EQ(notJson.target, AnswerTarget::overlay);
    EXPECT_EQ(notJson.suggestedAction, QStringLiteral("answerInChat"));
    EXPECT_EQ(u.store->debugTrace().filter("needUnderstanding fallback").size(), 1);
    // The answer has six characters, counting the full-width comma, which gives outputChars=6.
    // Only the end of the trace line is compared, so whatever precedes the message is free to
    // vary.
    EXPECT_TRUE(u.store->debugTrace().last().endsWith("needUnderstanding fallback reason=decodeFailed outputChars=6"))
        << u.store->debugTrace().last().toStdString();

    // Here the request itself fails, with status 400. The gate's intent is knowledgeQA this time,
    // to show that the fallback keeps it and does not always settle on assistantChat.
    LoopbackHttpReply failing = LoopbackHttpReply::json(400, {{"error", QJsonObject {{"message", "bad"}}}});
    u.server.enqueue(failing);
    const TaskFrame failed = u.understand(QStringLiteral("问个问题"), environment(),
                                          gate(PrimaryInputMode::aiAssistant, LocalIntent::knowledgeQA), true);
    EXPECT_EQ(failed.surfaceIntent, AssistantIntent::knowledgeQA);
    EXPECT_TRUE(u.store->debugTrace().last().contains("needUnderstanding fallback reason=")) << u.store->debugTrace().last().toStdString();
}

// One text and one dictation decision run through three sets of switches, without the model, so
// the differences between the frames come from the switches alone.
TEST(NeedUnderstanding, SwitchesForceAssistantRequireScreenAndOverrideSource)
{
    Understanding u;
    const IntentDecision dictation = gate(PrimaryInputMode::dictation, LocalIntent::dictation);
    const TaskFrame forced = u.understand(QStringLiteral("明天见"), environment(), dictation, false, true);
    EXPECT_EQ(forced.surfaceIntent, AssistantIntent::assistantChat);
    EXPECT_EQ(forced.target, AnswerTarget::overlay);
    EXPECT_EQ(forced.suggestedAction, QStringLiteral("answerInChat"));
    EXPECT_EQ(forced.requiredContext, (QList<RequiredContext> {RequiredContext::environment, RequiredContext::recentConversation}));

    // Requiring the screen on top of the forced assistant appends it to the context and makes it
    // the source; intent handling stays with the forced assistant, as the overlay target shows.
    const TaskFrame screen = u.understand(QStringLiteral("明天见"), environment(), dictation, false, true, true);
    EXPECT_EQ(screen.requiredContext, (QList<RequiredContext> {RequiredContext::environment, RequiredContext::recentConversation,
                                                               RequiredContext::screen}));
    EXPECT_EQ(screen.target, AnswerTarget::overlay);
    EXPECT_EQ(screen.source, ContentSource::screen);

    // Without the force switch, requiring the screen is enough to leave dictation, and the intent
    // becomes screenUnderstanding. The source given by the caller wins over the screen source that
    // the previous case received.
    const TaskFrame overridden =
        u.understand(QStringLiteral("明天见"), environment(), dictation, false, false, true, ContentSource::clipboard);
    EXPECT_EQ(overridden.surfaceIntent, AssistantIntent::screenUnderstanding);
    EXPECT_EQ(overridden.source, ContentSource::clipboard);
    EXPECT_EQ(overridden.target, AnswerTarget::chatAndOverlay);
}

TEST(NeedUnderstanding, AssistantFallbackAsksForTheWebOnLinksAndWords)
{
    Understanding u;
    // The answer has to be registered before the request, because the host in the link is looked
    // up while the frame is being made.
    u.resolver->answer(QStringLiteral("news.example"), {QStringLiteral("93.184.216.34")});
    const IntentDecision chat = gate(PrimaryInputMode::aiAssistant, LocalIntent::assistantChat);
    const TaskFrame link = u.understand(QStringLiteral("读一下 https://news.example/a"), environment(), chat, false);
    EXPECT_TRUE(link.requiredContext.contains(RequiredContext::web));
    // Read before the second request, the list shows exactly one lookup, with the host name only
    // and without scheme or path.
    EXPECT_EQ(u.resolver->lookups(), QStringList {"news.example"});
    // The control case: the same decision and switches without a link do not ask for the web.
    const TaskFrame plain = u.understand(QStringLiteral("写首诗"), environment(), chat, false);
    EXPECT_FALSE(plain.requiredContext.contains(RequiredContext::web));
}
