/*
 * Runs the reply flow from an instruction and a screenshot to a draft pasted into a chat, with
 * canned model answers and simulated services, and pins how each ending is reported. Some tests
 * call ReplyAgent::execute directly and check its outcome; others go through
 * AIChatConversationService::submit, which also leaves a toast, notes and a log line. The fixture
 * is shared state: the model's answer, the insertion result, the target reading and the service
 * hooks must be set on it before the call, and awaitValue then waits for the result. Tables build
 * a new ReplyFixture for each row, so recorded calls and counts start from nothing. One test swaps
 * the fake insertion for a real TargetAppInserter working on a simulated desktop.
 */
#include "ReplyTestSupport.h"
#include "assistant/turns/AIChatConversationService.h"
#include "assistant/reply/ReplyAgent.h"
#include "configuration/L10n.h"
#include "insertion/TargetAppInserter.h"
#include "platform/AccessibilityCalls.h"
#include "platform/simulated/SimulatedAccessibilityService.h"
#include "platform/simulated/SimulatedPasteboard.h"
#include "platform/simulated/SimulatedRunningApplications.h"
#include "platform/simulated/input/SimulatedSyntheticKeys.h"
#include "llm/LogCapture.h"

#include <QCoro/QCoroTimer>

#include <gtest/gtest.h>

using namespace reply;

namespace {

// Has no blanks at either end, so it can be compared directly with what was inserted after the
// agent has trimmed a padded copy of it.
const QString englishDraft = QStringLiteral("Sure, I will send them before 3.");
// The chat title the model reports having seen. In the chat tests a paste goes ahead when the
// reading taken just before it agrees with this title.
const QString designReview = QStringLiteral("Design Review");

// Takes the fixture that will also supply the context, because the environment in the request is
// the one later compared with the target reading.
ReplyAgentRequest agentRequest(ReplyFixture& f)
{
    const QUrl image = f.image("chat.png", 3);
    // The same image goes in as the single URL and as the only entry of the list, so both fields
    // agree. The trace ID is new on each call.
    return {.instruction = QStringLiteral("帮我回复他"),
            .needFrame = TaskFrame {.rawText = QStringLiteral("帮我回复他")},
            .screenshotURL = image,
            .screenshotURLs = {image},
            .environment = f.environment,
            .model = QStringLiteral("gpt-answer"),
            .traceID = QUuid::createUuid()};
}

// Works on a copy, so a base object shared by many rows stays as it was and calls can be nested to
// change several members. An existing member with the same key is replaced.
QJsonObject withMember(QJsonObject object, const char* key, const QJsonValue& value)
{
    object.insert(QLatin1String(key), value);
    return object;
}

} // namespace

// Covers what the agent reports once the model has answered. Rows with zero inserts are stopped
// before the paste; the others reach the insertion and differ only in what it answers.
TEST(ReplyAgent, OutcomeTable)
{
    using Kind = TargetInsertionResult::Kind;
    // The well-formed draft that the rows start from. Each failing row changes as little of it as
    // possible, so the changed member is what causes the expected result.
    const QJsonObject english = draftObject(englishDraft, QStringLiteral("好的，三点前发给你。"));
    // The blanks and the newline around the question are there to be trimmed: the first row
    // expects the bare question as the user's text. A question made up of blanks only falls back
    // to a fixed sentence.
    const QJsonObject question = withMember(withMember(english, "status", "needsClarification"), "clarificationQuestion",
                                            QStringLiteral("  回复哪一条？\n"));
    const struct Case {
        const char* name;
        QJsonObject draft;
        // Left empty where insertion is not reached. The row that confirms with std::nullopt
        // carries no application name and still expects WeChat in the text, so the name cannot
        // depend on the inserter alone.
        TargetInsertionResult insertion;
        // What the agent decided, which may differ from what the model claimed. A draft marked
        // ready but blank, or one asking to be sent automatically, still ends as
        // needsClarification.
        ReplyExecutionStatus status;
        QString text;
        // For a clarification this records the status the model gave, not the agent's decision: a
        // blank draft marked ready yields draft-status=ready beside an outcome of
        // needsClarification.
        QString diagnostic;
        // Counts attempts, not successes: a paste that was only dispatched, or that lacked the
        // accessibility permission, still counts as one.
        int inserts;
    } cases[] = {
        {"question trimmed", question, {}, ReplyExecutionStatus::needsClarification, QStringLiteral("回复哪一条？"),
         QStringLiteral("draft-status=needsClarification"), 0},
        {"blank question", withMember(question, "clarificationQuestion", QStringLiteral(" \n")), {},
         ReplyExecutionStatus::needsClarification, QStringLiteral("当前回复对象或所需事实不够明确，请告诉我具体要回复哪条消息。"),
         QStringLiteral("draft-status=needsClarification"), 0},
        {"blank ready draft", withMember(english, "draft", QStringLiteral("  ")), {}, ReplyExecutionStatus::needsClarification,
         QStringLiteral("当前回复对象或所需事实不够明确，请告诉我具体要回复哪条消息。"), QStringLiteral("draft-status=ready"), 0},
        {"asks to be sent", withMember(english, "sendAutomatically", true), {}, ReplyExecutionStatus::needsClarification,
         QStringLiteral("当前回复对象或所需事实不够明确，请告诉我具体要回复哪条消息。"), QStringLiteral("draft-status=ready"), 0},
        {"language mismatch", withMember(english, "draft", QStringLiteral("好的，明天见")), {},
         ReplyExecutionStatus::needsClarification, QStringLiteral("回复语言与目标消息不一致，我没有写入输入框。请重试。"),
         QStringLiteral("language-mismatch target=english"), 0},
        {"confirmed, no translation", withMember(english, "chineseTranslation", QString()),
         TargetInsertionResult::confirmedIn(QStringLiteral("WeChat")), ReplyExecutionStatus::inserted,
         QStringLiteral("已写入 WeChat 输入框，未发送。\n\n中文对照：\n未能生成中文对照。"),
         QStringLiteral("inserted language=english targetVerification=verified"), 1},
        {"confirmed chinese", draftObject(QStringLiteral("好的，三点前发你"), QString(), QStringLiteral("chinese")),
         TargetInsertionResult::confirmedIn(std::nullopt), ReplyExecutionStatus::inserted,
         QStringLiteral("已写入 WeChat 输入框，未发送。\n\n好的，三点前发你"),
         QStringLiteral("inserted language=chinese targetVerification=verified"), 1},
        {"dispatched", english, TargetInsertionResult::dispatchedTo(QStringLiteral("WeChat")),
         ReplyExecutionStatus::insertionFailed, QStringLiteral("粘贴尚未确认，文字已保留，请检查输入框。"),
         QStringLiteral("unconfirmed"), 1},
        {"retained", english, TargetInsertionResult::retained(QStringLiteral("文字已留在剪贴板")),
         ReplyExecutionStatus::insertionFailed, QStringLiteral("文字已留在剪贴板"), QStringLiteral("input-unavailable"), 1},
        {"no accessibility", english, TargetInsertionResult::make(Kind::missingAccessibility),
         ReplyExecutionStatus::insertionFailed, QStringLiteral("草稿已生成，但没有辅助功能权限，未能写入输入框。"),
         QStringLiteral("missing-accessibility"), 1},
        {"target gone", english, TargetInsertionResult::make(Kind::noTargetApp), ReplyExecutionStatus::insertionFailed,
         QStringLiteral("草稿已生成，但目标 App 已丢失，未能写入。"), QStringLiteral("no-target-app"), 1},
        {"empty text", english, TargetInsertionResult::make(Kind::emptyText), ReplyExecutionStatus::generationFailed,
         QStringLiteral("没有生成可写入的回复正文。"), QStringLiteral("empty-draft"), 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ReplyFixture f;
        // The fake insertion records the text it is given and answers with this value, so it has
        // to be in place before execute runs.
        f.insertion = c.insertion;
        // One answer carries both the draft and the observation of the screenshot. The title in
        // the observation is what the target is checked against before the paste.
        f.answerAll(envelope(c.draft, observationObject(designReview)));
        const ReplyExecutionOutcome outcome = awaitValue(ReplyAgent::execute(f.replyContext(), agentRequest(f)));
        EXPECT_EQ(outcome.status, c.status);
        EXPECT_EQ(outcome.userFacingText, c.text);
        EXPECT_EQ(outcome.diagnostic, c.diagnostic);
        EXPECT_EQ(f.inserted.size(), c.inserts);
        // The preview is tied to the attempt: one for each insertion, and none when the draft is
        // refused beforehand.
        EXPECT_EQ(f.panel.calls("showPendingReplyDraft").size(), c.inserts) << "a refused draft is never previewed";
        // The permission is asked for only when its absence is what stopped the paste, and then
        // once.
        EXPECT_EQ(f.accessibilityRequests, c.insertion.kind == Kind::missingAccessibility ? 1 : 0);
        // The draft travels with the outcome even when it was refused. This is an ASSERT, so a
        // failure leaves the whole test and the later rows do not run.
        ASSERT_TRUE(outcome.draft);
        EXPECT_EQ(outcome.context.conversationTitle, designReview) << "the second context travels with the outcome";
    }
}

// Follows one successful reply through its visible stages: services readied, draft previewed, text
// pasted, final text composed.
TEST(ReplyAgent, PreviewPasteAndDisplayText)
{
    ReplyFixture f;
    // Both the draft and its translation are padded here. The expectations below use the bare
    // texts, so trimming must happen before the preview as well as before the paste.
    f.answerAll(envelope(draftObject(QStringLiteral("\n") + englishDraft + QStringLiteral("  "), QStringLiteral(" 好的，三点前发给你。 ")),
                         observationObject(designReview)));
    // What the reading before the paste needs is readied once, before the draft is asked for.
    QList<qsizetype> requestsWhenReadied;
    // Stores the number of model requests seen so far. The expected list holding a single 0
    // therefore proves two things at once: the hook ran once, and it ran before the first request.
    f.services->prepareTargetRead = [&] { requestsWhenReadied.append(f.server.requestCount()); };
    const ReplyExecutionOutcome outcome = awaitValue(ReplyAgent::execute(f.replyContext(), agentRequest(f)));
    EXPECT_EQ(requestsWhenReadied, QList<qsizetype> {0});
    EXPECT_EQ(f.inserted, QStringList {englishDraft});
    const auto previews = f.panel.calls("showPendingReplyDraft");
    ASSERT_EQ(previews.size(), 1);
    // The preview and the final display text share the draft and translation blocks and differ in
    // their first line, which must not claim a write before the paste has happened.
    EXPECT_EQ(previews.first().text, QStringLiteral("草稿已生成，尚未写入或发送。\n\n回复草稿（未发送）：\n") + englishDraft
                                         + QStringLiteral("\n\n中文对照：\n好的，三点前发给你。"));
    EXPECT_EQ(previews.first().status, QStringLiteral("正在写入草稿，不会自动发送..."));
    EXPECT_EQ(outcome.displayText(), QStringLiteral("已写入输入框，未发送。\n\n回复草稿（未发送）：\n") + englishDraft
                                         + QStringLiteral("\n\n中文对照：\n好的，三点前发给你。"));
    // One reading serves the whole run, so the check and the paste rest on the same view of the
    // target.
    EXPECT_EQ(f.targetReads, 1);
}

// When the model gives no answer there is no draft and no observation, so the outcome can hold
// only what was known before the request.
TEST(ReplyAgent, GenerationFailureKeepsTheFirstContext)
{
    ReplyFixture f;
    // Set as the default reply, so a repeated request would meet the same failure.
    f.server.setDefaultReply(LoopbackHttpReply::text(500, "boom"));
    const ReplyExecutionOutcome outcome = awaitValue(ReplyAgent::execute(f.replyContext(), agentRequest(f)));
    EXPECT_EQ(outcome.status, ReplyExecutionStatus::generationFailed);
    EXPECT_EQ(outcome.diagnostic, QStringLiteral("generation-failed"));
    // Only the prefix is pinned, because the rest of the text depends on the error.
    EXPECT_TRUE(outcome.userFacingText.startsWith(QStringLiteral("回复草稿生成失败：")));
    EXPECT_FALSE(outcome.draft);
    // The title comes from the model's observation, so it must stay unset here. The outcome table
    // checks the opposite case, where an answer did arrive.
    EXPECT_FALSE(outcome.context.conversationTitle);
    // Without a draft there is nothing to add, and the display text is the failure message alone.
    EXPECT_EQ(outcome.displayText(), outcome.userFacingText);
    EXPECT_TRUE(f.inserted.isEmpty());
}

// Pins the check between drafting and pasting. Evidence of another conversation gives
// conversation-changed; too little evidence gives conversation-unverified. Either way nothing is
// pasted, the text is kept and the user is told why.
TEST(ReplyAgent, PastesOnlyIntoTheConversationItWasDraftedFor)
{
    // Holds one line break, which is enough to be refused in a terminal. The same text is pasted
    // normally into a chat composer in a later test.
    const QString twoLines = QStringLiteral("Sure, I will send them before 3.\nSee you then.");
    const QString changed = QStringLiteral("当前会话已切换，草稿没有写入。请回到原会话后重试。");
    const QString unverified = QStringLiteral("无法确认当前会话，草稿没有写入。");
    const struct Case {
        const char* name;
        // Titles are compared loosely: "design-review" matches "Design Review", and a window title
        // of "Design Review - WeChat" matches because it contains the title. A window title of
        // just "WeChat" names no conversation, so it counts as unverified, not as changed. A
        // matching title does not help when the process in front is 99 instead of 4242.
        ReplyTargetReading reading;
        QString draft = englishDraft;
        // QJsonValue::Null stands for a model that reported no observation. Even a readable title
        // in the target is then refused, since there is nothing to compare it with.
        QJsonValue observation = observationObject(QStringLiteral("Design Review"));
        bool pasted;
        QString diagnostic;
        // Left empty in the rows that paste, because the user's text is compared only for a draft
        // that was held back.
        QString text;
    } cases[] = {
        {"same title", {.frontProcessIdentifier = 4242, .conversationTitle = QStringLiteral("design-review")}, englishDraft,
         observationObject(designReview), true, QStringLiteral("inserted language=english targetVerification=verified"), {}},
        {"title in the window title", {.frontProcessIdentifier = 4242, .windowTitle = QStringLiteral("Design Review - WeChat")},
         englishDraft, observationObject(designReview), true,
         QStringLiteral("inserted language=english targetVerification=verified"), {}},
        {"title changed", {.frontProcessIdentifier = 4242, .conversationTitle = QStringLiteral("Budget Sync")}, englishDraft,
         observationObject(designReview), false, QStringLiteral("conversation-changed"), changed},
        {"no title read", {.frontProcessIdentifier = 4242, .windowTitle = QStringLiteral("WeChat")}, englishDraft,
         observationObject(designReview), false, QStringLiteral("conversation-unverified"), unverified},
        {"model saw no title", {.frontProcessIdentifier = 4242, .conversationTitle = designReview}, englishDraft,
         QJsonValue::Null, false, QStringLiteral("conversation-unverified"), unverified},
        {"other window in front", {.frontProcessIdentifier = 99, .conversationTitle = designReview}, englishDraft,
         observationObject(designReview), false, QStringLiteral("conversation-changed"), changed},
        {"front application unreadable", {.conversationTitle = designReview}, englishDraft, observationObject(designReview),
         false, QStringLiteral("conversation-unverified"), unverified},
        {"two lines into a terminal",
         {.frontProcessIdentifier = 4242, .conversationTitle = designReview, .isTerminal = true}, twoLines,
         observationObject(designReview), false, QStringLiteral("terminal-multiline"),
         QStringLiteral("终端窗口不自动写入多行草稿，请手动复制。")},
        {"one line into a terminal",
         {.frontProcessIdentifier = 4242, .conversationTitle = designReview, .isTerminal = true}, englishDraft,
         observationObject(designReview), true, QStringLiteral("inserted language=english targetVerification=verified"), {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ReplyFixture f;
        // After the fixture, which switches logging off.
        LogCapture log;
        f.reading = c.reading;
        QStringList kept;
        // Collects only the text. The reason passed with it is checked in the test about where a
        // refused draft is kept.
        f.services->keepUndelivered = [&kept](QString text, QString) { kept.append(text); };
        f.answerAll(envelope(draftObject(c.draft, QStringLiteral("好的")), c.observation));
        const ReplyExecutionOutcome outcome = awaitValue(ReplyAgent::execute(f.replyContext(), agentRequest(f)));
        // Taken straight after the run, before the expectations below can add output of their own
        // to the capture.
        const QStringList lines = log.lines().filter(QStringLiteral("replyDraft insertion"));
        EXPECT_EQ(f.inserted.size(), c.pasted ? 1 : 0);
        // A draft held back stays copyable with the kept texts.
        EXPECT_EQ(kept, c.pasted ? QStringList() : QStringList {c.draft});
        EXPECT_EQ(outcome.diagnostic, c.diagnostic);
        if (!c.pasted) {
            EXPECT_EQ(outcome.status, ReplyExecutionStatus::insertionFailed);
            EXPECT_EQ(outcome.userFacingText, c.text);
            EXPECT_TRUE(outcome.displayText().contains(c.draft)) << "the draft stays for the user";
        }
        // One log line is written for each run, whether the draft was pasted or refused.
        ASSERT_EQ(lines.size(), 1);
        // The log uses the same word as the diagnostic for a refusal, and "verified" for a paste,
        // so the two can be matched.
        EXPECT_TRUE(lines.first().contains(QStringLiteral("targetVerification=")
                                           + (c.pasted ? QStringLiteral("verified") : c.diagnostic)));
    }
}

// Calls the check directly, without a model or a fixture. For this channel the window title from
// the environment is compared with the one read later, and no title seen by the model is involved.
TEST(ReplyAgent, GenericConversationVerifiesByTheWindowTitle)
{
    const ReplyTargetLease lease {.channel = ReplyChannel::genericConversation};
    // The process ID 7 is repeated in each reading below, so the window title alone decides the
    // rows.
    const EnvironmentContext environment {.processIdentifier = 7, .windowTitle = QStringLiteral("Inbox - Mail")};
    const struct {
        const char* name;
        std::optional<QString> windowTitle;
        // std::nullopt means that verifyTarget refused nothing and the paste may go ahead.
        std::optional<QString> diagnostic;
    } cases[] = {
        {"same window", QStringLiteral("Inbox - Mail"), std::nullopt},
        {"another window", QStringLiteral("Drafts - Mail"), QStringLiteral("conversation-changed")},
        {"no window title", std::nullopt, QStringLiteral("conversation-unverified")},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const auto refusal = ReplyAgent::verifyTarget(
            lease, environment, ReplyTargetReading {.frontProcessIdentifier = 7, .windowTitle = c.windowTitle}, QStringLiteral("ok"));
        // The explicit std::optional gives both branches a common type; a plain QString and
        // std::nullopt would not compile together.
        EXPECT_EQ(refusal ? std::optional<QString>(refusal->diagnostic) : std::nullopt, c.diagnostic);
    }
    EXPECT_EQ(ReplyAgent::verifyTarget(lease, environment, std::nullopt, QStringLiteral("ok"))->diagnostic,
              QStringLiteral("conversation-unverified"))
        << "a read past its deadline verifies nothing";
}

// Checks what a reply leaves behind when it is submitted as a chat turn: the turn's result, the
// last capture message, one toast, two notes and one log line.
TEST(ReplyHandOff, StatusToastResultAndNoteTable)
{
    using Kind = TargetInsertionResult::Kind;
    const QJsonObject english = draftObject(englishDraft, QStringLiteral("好的，三点前发给你。"));
    const struct Case {
        const char* name;
        QJsonObject draft;
        TargetInsertionResult insertion;
        ReplyTargetReading reading;
        QString status;
        // The message and the toast are separate texts. After a successful paste the message is a
        // fixed sentence, while the toast shows the translation so the user can read what was
        // written, or a fixed sentence if the translation is blank. The row without accessibility
        // also has its own wording for the toast.
        QString lastCaptureMessage;
        QString toast;
        bool errorToast;
        // The turn's result is coarser than the reply's status: a changed conversation, an
        // unconfirmed paste and a missing permission all end as failed.
        AssistantExecutionStatus result;
    } cases[] = {
        {"inserted english", english, TargetInsertionResult::confirmedIn(QStringLiteral("WeChat")),
         {.frontProcessIdentifier = 4242, .conversationTitle = designReview}, "inserted", QStringLiteral("回复草稿已写入，未发送。"),
         QStringLiteral("好的，三点前发给你。"), false, AssistantExecutionStatus::completed},
        {"inserted, blank translation", withMember(english, "chineseTranslation", QStringLiteral(" \n")),
         TargetInsertionResult::confirmedIn(QStringLiteral("WeChat")),
         {.frontProcessIdentifier = 4242, .conversationTitle = designReview}, "inserted", QStringLiteral("回复草稿已写入，未发送。"),
         L10n::text(QStringLiteral("已写入输入框，未发送")), false, AssistantExecutionStatus::completed},
        {"clarification", withMember(withMember(english, "status", "needsClarification"), "clarificationQuestion", "回复谁？"),
         {}, {}, "needsClarification", QStringLiteral("回复谁？"), QStringLiteral("回复谁？"), true,
         AssistantExecutionStatus::needsInput},
        {"conversation changed", english, {}, {.frontProcessIdentifier = 4242, .conversationTitle = QStringLiteral("Budget Sync")},
         "insertionFailed", QStringLiteral("当前会话已切换，草稿没有写入。请回到原会话后重试。"),
         QStringLiteral("当前会话已切换，草稿没有写入。请回到原会话后重试。"), true, AssistantExecutionStatus::failed},
        {"paste unconfirmed", english, TargetInsertionResult::dispatchedTo(QStringLiteral("WeChat")),
         {.frontProcessIdentifier = 4242, .conversationTitle = designReview}, "insertionFailed",
         QStringLiteral("粘贴尚未确认，文字已保留，请检查输入框。"), QStringLiteral("粘贴尚未确认，文字已保留，请检查输入框。"), true,
         AssistantExecutionStatus::failed},
        {"no accessibility", english, TargetInsertionResult::make(Kind::missingAccessibility),
         {.frontProcessIdentifier = 4242, .conversationTitle = designReview}, "insertionFailed",
         QStringLiteral("草稿已生成，但没有辅助功能权限，未能写入输入框。"), QStringLiteral("缺少辅助功能权限，未写入草稿"), true,
         AssistantExecutionStatus::failed},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ReplyFixture f;
        // After the fixture, which switches logging off.
        LogCapture log;
        f.remakeStore();
        // The third argument is the one the typed-request test below varies as draftsReply. With
        // true, and with reply services in the context, the turn goes to the reply agent.
        f.routing = AssistRoutingDecision(true, false, true, 0.9, QStringLiteral("vek"), {});
        f.insertion = c.insertion;
        f.reading = c.reading;
        f.answerAll(envelope(c.draft, observationObject(designReview)));
        const QUrl image = f.image("chat.png", 3);
        const auto result = awaitValue(AIChatConversationService::submit(
            f.replyContext(), *f.store, {.prompt = QStringLiteral("帮我回复他"), .screenshotURLs = {image}}));
        // Taken at once: the capture holds the test's own output too.
        const QStringList lines = log.lines().filter(QStringLiteral("replyAgent completed"));
        // Must hold before the result is dereferenced below, so it ends the test instead of
        // letting it go on.
        ASSERT_TRUE(result);
        EXPECT_EQ(result->status, c.result);
        EXPECT_EQ(f.store->lastCaptureMessage(), c.lastCaptureMessage);
        ASSERT_EQ(f.toasts.size(), 1);
        EXPECT_EQ(f.toasts.first().message, c.toast);
        EXPECT_EQ(f.toasts.first().error, c.errorToast);
        // Only a successful reply is anchored at the input; an error toast is not.
        EXPECT_EQ(f.toasts.first().anchored, !c.errorToast) << "the reply toast follows the target input";
        // The second note holds the answer and repeats the screenshots of the first. The size is
        // asserted first because both are then read by index.
        ASSERT_EQ(f.notes().size(), 2);
        EXPECT_EQ(f.notes()[1].text, result->answerText);
        EXPECT_EQ(f.notes()[1].screenshotPaths, f.notes()[0].screenshotPaths);
        // A clarification shows only its question. In the other rows, failures included, the
        // answer must still contain the draft so the user does not lose it.
        if (c.status != QStringLiteral("needsClarification")) {
            EXPECT_TRUE(result->answerText.contains(englishDraft));
        }
        ASSERT_EQ(lines.size(), 1);
        // The note ID is logged in upper case and without braces, so the expected text must format
        // it the same way. The value after diagnostic= is left open here.
        EXPECT_TRUE(lines.first().contains(QStringLiteral("replyAgent completed status=") + c.status
                                           + QStringLiteral(" note=") + f.notes()[1].id.toString(QUuid::WithoutBraces).toUpper()
                                           + QStringLiteral(" channel=weChat diagnostic=")))
            << lines.first().toStdString();
    }
}

// The routing still asks for a reply, but the turn is submitted without the reply context, so the
// decision alone must not start a draft or a paste.
TEST(ReplyHandOff, WithoutReplyServicesAReplyRequestIsAnOrdinaryImageTurn)
{
    ReplyFixture f;
    f.routing = AssistRoutingDecision(true, false, true, 0.9, QStringLiteral("vek"), {});
    // Plain text instead of an envelope: an ordinary turn hands the model's answer back unchanged.
    f.answerAll(QStringLiteral("图里是一段对话"));
    const auto result = f.submit({.prompt = QStringLiteral("帮我回复他"), .screenshotURLs = {f.image("chat.png", 3)}});
    ASSERT_TRUE(result);
    EXPECT_EQ(result->answerText, QStringLiteral("图里是一段对话"));
    EXPECT_TRUE(f.inserted.isEmpty());
}

// A request typed in our panel is about the application the user was in: the environment
// reads it, and a reply draft brings it to the front before its screenshot (and so before
// its paste); a request from the assistant key, or one that drafts nothing, moves nothing.
TEST(ReplyHandOff, ATypedRequestBringsItsApplicationForwardBeforeItsScreenshot)
{
    // Has the same process ID as the chat in the other tests, so the check before the paste
    // accepts it once the draft is ready.
    const RunningApplication chat {.processIdentifier = 4242, .bundleIdentifier = QStringLiteral("wechat"),
                                   .localizedName = QStringLiteral("WeChat")};
    const struct Case {
        const char* name;
        // Empty for a request from the assistant key, where no application is named and nothing
        // has to be moved.
        std::optional<RunningApplication> target;
        bool draftsReply;
        bool brought;
    } cases[] = {
        {"typed reply request", chat, true, true},
        {"assistant key's reply request", std::nullopt, true, false},
        {"typed question", chat, false, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ReplyFixture f;
        f.routing = AssistRoutingDecision(true, false, c.draftsReply, 0.9, QStringLiteral("vek"), {});
        // The canned answer has to match the route: an envelope for a reply, plain text for a
        // question.
        f.answerAll(c.draftsReply ? envelope(draftObject(englishDraft, QStringLiteral("好的，三点前发给你。")),
                                             observationObject(designReview))
                                  : QStringLiteral("好的"));
        QList<qint64> brought;
        // Holds the number of screenshots taken at the moment the application was brought forward.
        // A value above 0 would mean the screen was captured while another window was in front.
        int grabsBeforeBringing = 0;
        int grabs = 0;
        f.services->bringToFront = [&](RunningApplication application) {
            brought.append(application.processIdentifier);
            grabsBeforeBringing = grabs;
            // Answers at once that the application is in front, so the turn goes on to its
            // screenshot.
            return pipeline::ready(true);
        };
        f.capture.screen->setGrabSource([&](int, QSize) {
            ++grabs;
            return testPattern(320, 240);
        });
        // Passes no screenshot, unlike the table above, so the service has to capture the screen
        // itself and the order of the two steps can be observed.
        const auto result = awaitValue(AIChatConversationService::submit(
            f.replyContext(), *f.store, {.prompt = QStringLiteral("帮我回复他"), .targetApplication = c.target}));
        ASSERT_TRUE(result);
        ASSERT_FALSE(f.environmentRequests.isEmpty());
        // The environment is asked about the named application even for a question that drafts
        // nothing, and with no application for the assistant key.
        EXPECT_EQ(f.environmentRequests.first().application, c.target);
        // Comparing the whole list checks the process ID and also that it was brought forward no
        // more than once.
        EXPECT_EQ(brought, c.brought ? QList<qint64> {4242} : QList<qint64> {});
        EXPECT_EQ(grabsBeforeBringing, 0);
        if (c.draftsReply) {
            EXPECT_GE(grabs, 1) << "no screenshot of the chat";
            EXPECT_EQ(f.inserted, QStringList {englishDraft});
        }
    }
}

namespace {

namespace AX = AccessibilityAttribute;

// A chat composer (pid 4242) in front on the simulated desktop, behind the landed inserter;
// a paste puts the clipboard's text at the caret as the application would.
struct ComposerDesktop {
    // Declared before app and field, whose initializers add elements to it; members are
    // initialized in the order of their declaration.
    SimulatedAccessibilityService accessibility;
    SimulatedRunningApplications applications;
    SimulatedPasteboard pasteboard;
    SimulatedSyntheticKeys keys;
    AccessibleElement app = accessibility.addApplication(4242);
    // An empty text area with the caret at 0 and a real position and size, so that the pasted text
    // is the only content a later reading can find.
    AccessibleElement field = accessibility.addElement(
        app, {{AX::role, QStringLiteral("AXTextArea")}, {AX::value, QString()}, {AX::selectedTextRange, AccessibleTextRange {0, 0}},
              {AX::position, QPointF(10, 20)}, {AX::size, QSizeF(300, 40)}});
    // Declared last and so destroyed first, because it works through plain pointers to the
    // simulated services above.
    std::unique_ptr<TargetAppInserter> inserter;

    ComposerDesktop()
    {
        // The application has to run, be in front and hold the focused field before
        // captureTargetApp below, which takes the target from this state.
        applications.launch(4242, QStringLiteral("wechat"), QStringLiteral("WeChat"), QStringLiteral("WeChat"));
        applications.setFrontmost(4242);
        accessibility.setSystemFocus(field);
        // Older clipboard content. If the chord were posted without the draft having been written
        // to the clipboard, the field would receive "earlier" and the test would notice.
        pasteboard.writeItem(Pasteboard::textItem(QStringLiteral("earlier")));
        // Plays the application's part: the chord alone changes nothing until this handler puts
        // the clipboard's text into the field and moves the caret behind it. For the two-line
        // draft of 46 characters the selection becomes 46 with length 0.
        keys.setOnPaste([this] {
            const QString text = QString::fromUtf8(pasteboard.items().value(0).data(QStringLiteral("text/plain")).value_or(QByteArray()));
            accessibility.set(field, AX::value, text);
            accessibility.set(field, AX::selectedTextRange, AccessibleTextRange {int(text.size()), 0});
        });
        TargetAppInserter::Services services;
        services.accessibility = &accessibility;
        services.applications = &applications;
        services.pasteboard = &pasteboard;
        services.keys = &keys;
        services.ownInputWindow = [] { return nullptr; };
        // Ignores the requested time but still suspends, so pauses in the inserter cost no real
        // waiting.
        services.sleep = [](std::chrono::milliseconds) { return QCoro::sleepFor(std::chrono::milliseconds(0)); };
        inserter = std::make_unique<TargetAppInserter>(services);
        inserter->target().captureTargetApp();
    }
    // Calls on the pool may still be using the simulated service. The destructor's body runs
    // before the members are destroyed, so waiting here, for at most five seconds, lets them
    // finish first.
    ~ComposerDesktop() { AccessibilityCalls::pool().waitForDone(5000); }
};

} // namespace

TEST(ReplyAgent, TheLandedInserterPostsOnlyItsPasteChordForAMultiLineDraft)
{
    ReplyFixture f;
    ComposerDesktop desktop;
    TargetAppInserter* inserter = desktop.inserter.get();
    // Replaces the fixture's fake, so the outcome now depends on what the inserter finds in the
    // simulated field.
    f.services->insert = [inserter](QString text) { return inserter->insertAndWaitForOutcome(std::move(text)); };
    const QString twoLines = QStringLiteral("Sure, I will send them before 3.\nSee you then.");
    f.answerAll(envelope(draftObject(twoLines, QStringLiteral("好的，三点前发。\n到时见。")), observationObject(designReview)));
    const ReplyExecutionOutcome outcome = awaitValue(ReplyAgent::execute(f.replyContext(), agentRequest(f)));
    EXPECT_EQ(outcome.status, ReplyExecutionStatus::inserted) << outcome.userFacingText.toStdString();
    // Comparing the full list rules out further keys. A Return could send the message in a chat,
    // so the line break must arrive through the clipboard.
    EXPECT_EQ(desktop.keys.posted(), QStringList {QStringLiteral("ctrl+v")}) << "one chord; no Return, nothing typed";
    // std::get throws if the value is not a string, so a failed read fails the test as well.
    EXPECT_EQ(std::get<QString>(desktop.accessibility.read(desktop.field, AX::value, std::chrono::milliseconds(1)).value),
              twoLines);
}

namespace {

// A target that never answers within the test.
QCoro::Task<ReplyTargetReading> silentTarget()
{
    // Far longer than the two seconds checked below, so the deadline has to end the wait.
    co_await QCoro::sleepFor(std::chrono::seconds(30));
    co_return ReplyTargetReading {};
}

} // namespace

TEST(ReplyAgent, ATargetReadPastItsDeadlineVerifiesNothing)
{
    ReplyFixture f;
    f.services->readTarget = [] { return silentTarget(); };
    f.answerAll(envelope(draftObject(englishDraft, QStringLiteral("好的")), observationObject(designReview)));
    // Only the difference counts, since setting up the fixture may already have used the clock.
    const auto sleptBefore = f.clock().totalSlept();
    const ReplyExecutionOutcome outcome = awaitValue(ReplyAgent::execute(f.replyContext(), agentRequest(f)));
    EXPECT_EQ(outcome.diagnostic, QStringLiteral("conversation-unverified"));
    EXPECT_TRUE(f.inserted.isEmpty());
    // A reading without a process ID is refused with the same diagnostic, so the elapsed time is
    // what shows that the deadline was waited out.
    EXPECT_GE(f.clock().totalSlept() - sleptBefore, std::chrono::milliseconds(2000));
}

// A draft the inserter refused is kept with the texts the user can still copy, and its
// status names only where it is: the tray menu where a tray host shows it, else the
// program's window; never the voice bar, which shows no draft.
TEST(ReplyAgent, ARefusedDraftIsKeptWhereItsStatusSays)
{
    using Kind = TargetInsertionResult::Kind;
    const struct Case {
        const char* name;
        TargetInsertionResult insertion;
        bool trayHost;
        // Empty when the status names no place, as with the missing accessibility permission. The
        // draft is kept in that case too.
        QString place;
    } cases[] = {
        {"focus moved, tray host", TargetInsertionResult::retained(InsertionReason::focusChanged), true, KeptTextPlaces::trayMenu},
        {"focus moved, no tray host", TargetInsertionResult::retained(InsertionReason::focusChanged), false, KeptTextPlaces::window},
        {"protected, no tray host", TargetInsertionResult::blocked(InsertionReason::protectedInput), false, KeptTextPlaces::window},
        {"no accessibility, no tray host", TargetInsertionResult::make(Kind::missingAccessibility), false, QString()},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ReplyFixture f;
        f.insertion = c.insertion;
        // Takes a question, not a fixed value, so the place named depends on whether a tray host
        // is there.
        f.services->places = KeptTextPlaces([&c] { return c.trayHost; });
        QList<QPair<QString, QString>> kept;
        f.services->keepUndelivered = [&kept](QString text, QString reason) { kept.append({text, reason}); };
        f.answerAll(envelope(draftObject(englishDraft, QStringLiteral("好的，三点前发给你。")), observationObject(designReview)));
        const ReplyExecutionOutcome outcome = awaitValue(ReplyAgent::execute(f.replyContext(), agentRequest(f)));
        EXPECT_EQ(outcome.status, ReplyExecutionStatus::insertionFailed);
        ASSERT_EQ(kept.size(), 1);
        EXPECT_EQ(kept.first().first, englishDraft);
        // The reason stored with the kept text is the very sentence shown to the user, so the two
        // cannot disagree.
        EXPECT_EQ(kept.first().second, outcome.userFacingText);
        // A leftover {0} would mean the place was never filled into the message.
        EXPECT_FALSE(outcome.userFacingText.contains(QStringLiteral("{0}"))) << outcome.userFacingText.toStdString();
        EXPECT_FALSE(outcome.userFacingText.contains(QStringLiteral("提示条"))) << outcome.userFacingText.toStdString();
        // Checked in both directions: the tray is named when a host shows it, and not mentioned
        // when there is none.
        EXPECT_EQ(outcome.userFacingText.contains(QStringLiteral("托盘")), c.trayHost) << outcome.userFacingText.toStdString();
        if (!c.place.isEmpty()) {
            EXPECT_TRUE(outcome.userFacingText.contains(QStringLiteral("可在") + c.place + QStringLiteral("中复制")))
                << outcome.userFacingText.toStdString();
        }
    }
    // A draft that was pasted is not kept.
    ReplyFixture f;
    int kept = 0;
    // Counts calls only, since the expected number is zero. The fixture's own insertion and
    // reading are left as they are, which leads to a confirmed paste.
    f.services->keepUndelivered = [&kept](QString, QString) { ++kept; };
    f.answerAll(envelope(draftObject(englishDraft, QStringLiteral("好的，三点前发给你。")), observationObject(designReview)));
    EXPECT_EQ(awaitValue(ReplyAgent::execute(f.replyContext(), agentRequest(f))).status, ReplyExecutionStatus::inserted);
    EXPECT_EQ(kept, 0);
}
