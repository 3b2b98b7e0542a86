/*
 * Checks the tool table, the choice of a tool candidate from a task frame, and the permission
 * decision that follows from it. The tests build a TaskFrame with frame() or suggesting(), pass it
 * to static functions of ToolRegistry or PermissionGate and compare the answer with literal
 * values. The gate works on the candidate that the registry would pick, so a change to the phrase
 * lists can show up in the gate tests too. Expected reasons are whole sentences, which ties the
 * wording shown to users to the constants near the top.
 */
#include "assistant/tools/AssistantTool.h"
#include "assistant/tools/PermissionGate.h"
#include "assistant/tools/ToolRegistry.h"

#include <gtest/gtest.h>

#include <QJsonDocument>

namespace {

// The defaults describe a harmless chat request. Arguments are positional, so a test that wants to
// give `suggested` must spell out risk, confirm and intent first.
TaskFrame frame(QString text, RiskLevel risk = RiskLevel::low, bool confirm = false,
                AssistantIntent intent = AssistantIntent::assistantChat, QString suggested = {})
{
    TaskFrame f;
    f.rawText = std::move(text);
    f.riskLevel = risk;
    f.requiresConfirmation = confirm;
    f.surfaceIntent = intent;
    f.suggestedAction = std::move(suggested);
    return f;
}

// The raw text stays empty, so no phrase can match and the candidate can come only from the
// suggestion. The intent has to be toolActionCandidate, because a suggestion under assistantChat
// is ignored.
TaskFrame suggesting(ToolName name, RiskLevel risk = RiskLevel::low, bool confirm = false)
{
    return frame({}, risk, confirm, AssistantIntent::toolActionCandidate, toString(name));
}

const QString passed = QStringLiteral("权限检查通过。");
const QString draftAllowed = QStringLiteral("只写入当前输入框草稿，不发送，允许执行。");
// Expected for bash, sendMessage, submitForm and uploadFile. The next sentence is for tools that
// could run once the user agrees.
const QString notEnabledYet = QStringLiteral("该动作会改变外部状态，当前工具尚未启用，本轮只生成候选或草稿。");
const QString confirmFirst = QStringLiteral("该动作会改变外部状态，确认后才能执行。");
const QString destructive = QStringLiteral("这是破坏性操作，当前版本默认禁止执行，只保留审计记录。");

} // namespace

// Table order is tied to the enum: row i must carry the i-th value of allCases, and looking that
// name up must give an equal row. A new tool has to take the same position in both, and the 13 has
// to follow.
TEST(ToolRegistry, TableHasThirteenRowsInNameOrderAndOnlyThreeRunnableTools)
{
    const auto& tools = ToolRegistry::tools();
    // Ends the test at once on a wrong size, since the loop below indexes rows 0 to 12.
    ASSERT_EQ(tools.size(), 13);
    const QList<ToolName> names = allCases<ToolName>();
    for (int i = 0; i < 13; ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(tools[i].name, names[i]);
        EXPECT_EQ(ToolRegistry::descriptor(names[i]), tools[i]);
        // Disabled rows are exactly the ones needing confirmation.
        EXPECT_EQ(tools[i].isEnabled, !tools[i].requiresConfirmation);
    }
    EXPECT_EQ(ToolRegistry::descriptor(ToolName::bash)->title, QStringLiteral("运行 Bash"));
    EXPECT_EQ(ToolRegistry::descriptor(ToolName::deleteData)->permission, ToolPermissionLevel::destructive);
    // Both give nullptr, but the runtime words them differently: analyzeScreen has no
    // implementation, while bash is not enabled.
    EXPECT_EQ(ToolRegistry::executableTool(ToolName::analyzeScreen), nullptr);
    EXPECT_EQ(ToolRegistry::executableTool(ToolName::bash), nullptr);
}

// An unknown tool name reads as answerInChat, so a record that names a retired tool can still be
// loaded. An unknown permission or outcome, or an absent field, throws instead of being replaced
// by a default.
TEST(ToolRegistry, StoredNamesReadTolerantlyAndPermissionsStrictly)
{
    ToolDescriptor row = *ToolRegistry::descriptor(ToolName::webFetch);
    QJsonObject json = row.toJson();
    EXPECT_EQ(ToolDescriptor::fromJson(json), row);

    json["name"] = "retiredTool";
    EXPECT_EQ(ToolDescriptor::fromJson(json).name, ToolName::answerInChat);
    // The name is still retiredTool, which was read without error just above, so the throw comes
    // from the capital letter in the permission alone.
    json["permission"] = "Observe";
    EXPECT_THROW(ToolDescriptor::fromJson(json), JsonDecodingError);
    // A valid permission goes back in first, leaving the removed field as the only cause for the
    // next throw.
    json["permission"] = "observe";
    json.remove("requiresConfirmation");
    EXPECT_THROW(ToolDescriptor::fromJson(json), JsonDecodingError);

    ActionPermissionDecision decision{ToolName::bash, ActionPermissionOutcome::deny, RiskLevel::high, "r"};
    QJsonObject stored = decision.toJson();
    EXPECT_EQ(ActionPermissionDecision::fromJson(stored), decision);
    stored["toolName"] = "somethingElse";
    EXPECT_EQ(ActionPermissionDecision::fromJson(stored).toolName, ToolName::answerInChat);
    stored["outcome"] = "ask";
    EXPECT_THROW(ActionPermissionDecision::fromJson(stored), JsonDecodingError);
    // Starts from a fresh copy, because the bad outcome set above would throw by itself. Tolerance
    // covers unknown text only: a number as the name is an error.
    stored = decision.toJson();
    stored["toolName"] = 3;
    EXPECT_THROW(ActionPermissionDecision::fromJson(stored), JsonDecodingError);
}

// Three sources are tried in turn: the replyFromContext intent, an exact suggestion under
// toolActionCandidate, then the phrase lists over the raw text. No hit gives nullopt.
TEST(ToolRegistry, CandidateComesFromIntentThenSuggestionThenFirstMatchingPhraseList)
{
    struct Case {
        const char* label;
        TaskFrame frame;
        std::optional<ToolName> candidate;
    };
    // Phrases match in any letter case, but a suggestion must match exactly, so "WebFetch" is
    // passed over and the words decide. The order of the lists counts, not the place in the text:
    // "截图然后发送这条消息" names the capture first and still gives sendMessage.
    const QList<Case> cases = {
        {"reply beats delete words", frame("删除这些数据", RiskLevel::low, false, AssistantIntent::replyFromContext),
         ToolName::draftReply},
        {"exact suggestion", frame("随便", RiskLevel::low, false, AssistantIntent::toolActionCandidate, "webFetch"),
         ToolName::webFetch},
        {"suggestion in other case falls to words",
         frame("帮我截屏", RiskLevel::low, false, AssistantIntent::toolActionCandidate, "WebFetch"), ToolName::captureScreen},
        {"suggestion without tool intent is ignored",
         frame("你好", RiskLevel::low, false, AssistantIntent::assistantChat, "webFetch"), std::nullopt},
        {"capitals", frame("Please SEND THIS MESSAGE now"), ToolName::sendMessage},
        {"send list before capture list", frame("截图然后发送这条消息"), ToolName::sendMessage},
        {"bash", frame("在终端运行 ls"), ToolName::bash},
        {"submit", frame("Pay Now please"), ToolName::submitForm},
        {"upload", frame("上传这个附件"), ToolName::uploadFile},
        {"delete", frame("把这些数据删掉"), ToolName::deleteData},
        {"capture", frame("帮我截图"), ToolName::captureScreen},
        {"nothing", frame("今天天气怎么样"), std::nullopt},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        EXPECT_EQ(ToolRegistry::toolCandidateName(c.frame), c.candidate);
    }
}

TEST(PermissionGate, DecidesEachCandidateAtEachRisk)
{
    using O = ActionPermissionOutcome;
    using R = RiskLevel;
    struct Case {
        ToolName tool;
        R risk;
        bool confirm;
        O outcome;
        // The risk the decision reports, which can differ from the frame's: bash asked at low is
        // reported as high, and draftReply at high without confirmation as low.
        R decidedRisk;
        QString reason;
    };
    QList<Case> cases;
    for (ToolName observing : {ToolName::showOverlay, ToolName::analyzeScreen, ToolName::captureScreen, ToolName::webSearch,
                               ToolName::webFetch, ToolName::answerInChat}) {
        cases.append({observing, R::low, false, O::allow, R::low, passed});
        cases.append({observing, R::medium, false, O::requireConfirmation, R::medium, confirmFirst});
        // The confirm flag lifts a low risk to medium, so these tools do not ask for confirmation
        // while reporting low risk.
        cases.append({observing, R::low, true, O::requireConfirmation, R::medium, confirmFirst});
        cases.append({observing, R::high, false, O::requireConfirmation, R::high, confirmFirst});
    }
    // insertText writes locally: allowed at low risk, asked for otherwise.
    cases.append({ToolName::insertText, R::low, false, O::allow, R::low, passed});
    cases.append({ToolName::insertText, R::medium, false, O::requireConfirmation, R::medium, confirmFirst});
    // The frame's risk makes no difference for these: all three levels end in the same request for
    // confirmation at high risk.
    for (ToolName outward : {ToolName::bash, ToolName::sendMessage, ToolName::submitForm, ToolName::uploadFile}) {
        for (R risk : {R::low, R::medium, R::high})
            cases.append({outward, risk, false, O::requireConfirmation, R::high, notEnabledYet});
    }
    for (R risk : {R::low, R::medium, R::high}) {
        cases.append({ToolName::deleteData, risk, false, O::deny, R::high, destructive});
        // Without the flag a draft is allowed at each risk level. With it, the reply target is
        // still open, so the draft is held back and the frame's own risk is passed through
        // unchanged.
        cases.append({ToolName::draftReply, risk, false, O::allow, R::low, draftAllowed});
        cases.append({ToolName::draftReply, risk, true, O::requireConfirmation, risk, QStringLiteral("回复对象仍需确认，暂不写入草稿。")});
    }
    for (const Case& c : cases) {
        SCOPED_TRACE(toString(c.tool).toStdString() + " " + toString(c.risk).toStdString() + (c.confirm ? " confirm" : ""));
        const auto decision = PermissionGate::evaluate(suggesting(c.tool, c.risk, c.confirm));
        ASSERT_TRUE(decision);
        EXPECT_EQ(decision->toolName, c.tool);
        EXPECT_EQ(decision->outcome, c.outcome);
        EXPECT_EQ(decision->riskLevel, c.decidedRisk);
        EXPECT_EQ(decision->reason, c.reason);
    }
}

// With no candidate and no risk there is nothing to decide, and both functions return empty. A
// risky request still needs a tool name for its decision, and answerInChat fills that place.
TEST(PermissionGate, RequestsWithoutCandidateDecideOnlyWhenRisky)
{
    EXPECT_FALSE(PermissionGate::evaluate(frame("讲个笑话")));
    EXPECT_FALSE(ToolRegistry::riskSummary(frame("讲个笑话")));
    const auto risky = PermissionGate::evaluate(frame("讲个笑话", RiskLevel::high));
    ASSERT_TRUE(risky);
    EXPECT_EQ(risky->toolName, ToolName::answerInChat);
    EXPECT_EQ(risky->outcome, ActionPermissionOutcome::requireConfirmation);
    EXPECT_EQ(risky->riskLevel, RiskLevel::high);
    EXPECT_TRUE(risky->reason.startsWith(QStringLiteral("这个请求被需求理解器标记为有风险")));
    // The confirm flag alone counts as risky even at low risk, and the sentence is the same one as
    // for high risk.
    EXPECT_EQ(ToolRegistry::riskSummary(frame("讲个笑话", RiskLevel::low, true)), risky->reason);
    // Words decide the same way as a suggestion.
    const auto capture = PermissionGate::evaluate(frame("帮我截图", RiskLevel::medium));
    ASSERT_TRUE(capture);
    EXPECT_EQ(capture->toolName, ToolName::captureScreen);
    EXPECT_EQ(capture->riskLevel, RiskLevel::medium);
    EXPECT_EQ(capture->reason, confirmFirst);
}
