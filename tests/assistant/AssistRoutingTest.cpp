/*
 * Checks how an assistant request is routed to three yes/no outcomes: include the screen, search,
 * draft a reply. Some tests go through `route` to a loopback peer or an injected coroutine, while
 * the table tests call `decode` and `localDecision` directly. A usable remote answer gives source
 * `vek`; a late or unusable one gives `local_fallback`, and routing switched off in the settings
 * gives `local_configured`. In either local case the rules on the text decide, with confidence
 * 0.6. Tests that read the log create a `SharedDebugLog` before routing, so the line is there to
 * be counted afterwards.
 */
#include "assistant/routing/AssistRoutingService.h"
#include "support/AwaitTask.h"
#include "support/DecisionServicePeer.h"
#include "support/SharedDebugLog.h"

#include <QElapsedTimer>

#include <gtest/gtest.h>

namespace {

// Builds the answers as JSON for replies that travel over HTTP; `response` below is the
// counterpart for tests that skip the network.
QJsonObject answers(const QString& screen, const QString& search, const QString& reply)
{
    return {{"include_screen", DecisionServicePeer::choice(screen)},
            {"needs_search", DecisionServicePeer::choice(search)},
            {"draft_reply", DecisionServicePeer::choice(reply)}};
}

// Leaving out the confidence is a case of its own: when no answer carries one, `decode` is
// expected to report 0.5.
VekAnswer choice(const QString& value, std::optional<double> confidence = std::nullopt)
{
    VekAnswer answer;
    answer.type = QStringLiteral("choice");
    answer.choice = value;
    answer.confidence = confidence;
    return answer;
}

VekDecisionResponse response(QMap<QString, VekAnswer> answers)
{
    return {QStringLiteral("vek-test"), answers, std::nullopt};
}

// The all-no baseline that the tables copy and then change in one place, so a rejected case can be
// put down to that single change.
QMap<QString, VekAnswer> allNo()
{
    return {{"include_screen", choice("no")}, {"needs_search", choice("no")}, {"draft_reply", choice("no")}};
}

// A stand-in service that answers at once with the given response (or throws).
AssistRemoteDecision answering(VekDecisionResponse answer, VekValue* seenState = nullptr, VekQuestions* seenQuestions = nullptr)
{
    // The outer lambda is not a coroutine, so the state and questions are stored as soon as it is
    // called. The answer is passed to the inner coroutine as a parameter, because parameters are
    // copied into the coroutine frame while captures would stay in the closure object. Both
    // pointers must outlive the call.
    return [answer, seenState, seenQuestions](VekValue state, VekQuestions questions) -> QCoro::Task<VekDecisionResponse> {
        if (seenState)
            *seenState = state;
        if (seenQuestions)
            *seenQuestions = questions;
        return [](VekDecisionResponse value) -> QCoro::Task<VekDecisionResponse> { co_return value; }(answer);
    };
}

// Blocks until the decision is ready, so replies have to be enqueued on the peer beforehand. With
// `remote` left empty, the request goes to the peer that `context` was made from.
AssistRoutingDecision route(const LLMCallContext& context, const QString& text, AssistRemoteDecision remote = {},
                            EnvironmentContext environment = {}, QList<AssistantNote> notes = {})
{
    return awaitValue(AssistRoutingService::decide(context, text, environment, notes, std::move(remote)));
}

} // namespace

TEST(AssistRouting, SwitchedOffInTheCloudDecidesLocallyWithoutARequest)
{
    DecisionServicePeer peer;
    SharedDebugLog log;
    ZenuCloudSettings settings;
    settings.assistRoutingEnabled = false;
    // This text asks for a reply, and a reply brings the screen with it, which is why both flags
    // are expected without any remote answer.
    const AssistRoutingDecision decision = route(peer.context(settings), QStringLiteral("帮我回复他"));
    EXPECT_EQ(decision.source(), QStringLiteral("local_configured"));
    EXPECT_DOUBLE_EQ(decision.confidence(), 0.6);
    EXPECT_TRUE(decision.draftReply());
    EXPECT_TRUE(decision.includeScreen());
    EXPECT_EQ(peer.server.requestCount(), 0);
    EXPECT_EQ(log.linesWith("assist routing"), QStringList {"assist routing source=local_configured"});
}

TEST(AssistRouting, RemoteAnswerThroughThePeerWithItsLogLine)
{
    DecisionServicePeer peer;
    SharedDebugLog log;
    // The peer says no to the screen but yes to the reply. The reply wins: the screen becomes true
    // and `reply_requires_screen` records that it was forced.
    peer.server.enqueue(LoopbackHttpReply::json(200, DecisionServicePeer::response(answers("no", "yes", "yes"))));
    const AssistRoutingDecision decision = route(peer.context(), QStringLiteral("回他一句"));
    EXPECT_EQ(decision, AssistRoutingDecision(true, true, true, 0.5, "vek", {"reply_requires_screen"}));
    ASSERT_EQ(peer.server.requestCount(), 1);
    const QJsonObject questions = peer.server.requests()[0].json().value("questions").toObject();
    // `QJsonObject` returns its keys sorted, so this list is alphabetical rather than in the order
    // of asking.
    EXPECT_EQ(questions.keys(), (QStringList {"draft_reply", "include_screen", "needs_search"}));
    const QJsonObject screen = questions.value("include_screen").toObject();
    EXPECT_EQ(screen.value("criteria").toObject(), (QJsonObject {{"yes", "include_screen 为真"}, {"no", "include_screen 为假"}}));
    EXPECT_TRUE(screen.value("instructions").toString().endsWith("\n本题只判断 include_screen，返回 yes 或 no。"));
    const QStringList lines = log.linesWith("assist routing");
    ASSERT_EQ(lines.size(), 1);
    // Only the prefix is compared, since the elapsed time differs from run to run.
    EXPECT_TRUE(lines[0].startsWith("assist routing source=vek screen=true search=true reply=true replyForcesScreen=true elapsedMs="))
        << lines[0].toStdString();
}

TEST(AssistRouting, ShortTimeOutFallsBackBeforeASlowAnswer)
{
    DecisionServicePeer peer;
    SharedDebugLog log;
    ZenuCloudSettings settings;
    settings.assistRoutingTimeoutMs = 500;
    // The late answer says yes three times, while the local rules give only search for this text.
    // The flags therefore show which of the two was used.
    LoopbackHttpReply late = LoopbackHttpReply::json(200, DecisionServicePeer::response(answers("yes", "yes", "yes")));
    late.delay = std::chrono::milliseconds(3000);
    peer.server.enqueue(late);
    QElapsedTimer timer;
    timer.start();
    const AssistRoutingDecision decision = route(peer.context(settings), QStringLiteral("今天天气怎么样"));
    // The limit lies below the peer's 3000 ms delay, so passing means the call returned without
    // waiting for the reply; it leaves slack above the 500 ms time-out.
    EXPECT_LT(timer.elapsed(), 2900);
    EXPECT_EQ(decision.source(), QStringLiteral("local_fallback"));
    EXPECT_TRUE(decision.needsSearch());
    EXPECT_FALSE(decision.includeScreen());
    const QStringList lines = log.linesWith("assist routing");
    ASSERT_EQ(lines.size(), 1);
    EXPECT_TRUE(lines[0].startsWith("assist routing source=local_fallback screen=false search=true reply=false reason="))
        << lines[0].toStdString();
    // The setting is in milliseconds and the result in seconds: 500 becomes 0.5, and the peer's
    // default settings give 2.0.
    EXPECT_NEAR(AssistRoutingService::remoteTimeoutSeconds(peer.context(settings).configuration), 0.5, 1e-9);
    EXPECT_NEAR(AssistRoutingService::remoteTimeoutSeconds(peer.context().configuration), 2.0, 1e-9);
}

TEST(AssistRouting, DecodeTable)
{
    struct Case {
        const char* name;
        QMap<QString, VekAnswer> answers;
        std::optional<AssistRoutingDecision> expected; // none: unusable
    };
    QMap<QString, VekAnswer> capital = allNo();
    // Choices are matched with case: `Yes` is not accepted for `yes`.
    capital["include_screen"] = choice("Yes");
    QMap<QString, VekAnswer> missing = allNo();
    missing.remove("needs_search");
    QMap<QString, VekAnswer> scored = allNo();
    // The choice itself stays a valid `no`, so the type alone must make the answer unusable.
    scored["draft_reply"].type = QStringLiteral("score");
    QMap<QString, VekAnswer> tooSure = allNo();
    tooSure["needs_search"].confidence = 1.2;
    // The decision takes the lowest of the three confidences: 0.9, 0.7 and 0.8 give 0.7.
    QMap<QString, VekAnswer> confident {{"include_screen", choice("yes", 0.9)}, {"needs_search", choice("no", 0.7)},
                                        {"draft_reply", choice("no", 0.8)}};
    QMap<QString, VekAnswer> replyOnly = allNo();
    replyOnly["draft_reply"] = choice("yes");
    const QList<Case> cases = {
        {"capital Yes", capital, std::nullopt},
        {"missing needs_search", missing, std::nullopt},
        {"score type", scored, std::nullopt},
        {"confidence 1.2", tooSure, std::nullopt},
        {"smallest confidence", confident, AssistRoutingDecision(true, false, false, 0.7, "vek", {})},
        {"no confidence", allNo(), AssistRoutingDecision(false, false, false, 0.5, "vek", {})},
        {"reply forces screen", replyOnly, AssistRoutingDecision(true, false, true, 0.5, "vek", {"reply_requires_screen"})},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        if (c.expected)
            EXPECT_EQ(AssistRoutingService::decode(response(c.answers)), *c.expected);
        else
            EXPECT_THROW(AssistRoutingService::decode(response(c.answers)), AssistRoutingError);
    }

    // An unusable answer falls back to the local rules.
    DecisionServicePeer peer;
    SharedDebugLog log;
    // The text matches no local rule, so all three flags are false, and the 0.6 and the source
    // show that the local rules decided.
    const AssistRoutingDecision fallback = route(peer.context(), QStringLiteral("写首诗"), answering(response(capital)));
    EXPECT_EQ(fallback, AssistRoutingDecision(false, false, false, 0.6, "local_fallback", {}));
    ASSERT_EQ(log.linesWith("source=local_fallback").size(), 1);
    EXPECT_TRUE(log.linesWith("source=local_fallback")[0].contains(" reason=assist routing answers are unusable elapsedMs="));
}

TEST(AssistRouting, LocalRulesTable)
{
    struct Case {
        const char* text;
        bool screen, search, reply;
        QStringList evidence;
    };
    // A refused screenshot cancels the implicit screen reference, but not the screen a reply
    // needs; only in that second case is `reply_requires_screen` noted. A bare link does not
    // search, while a link with a request such as `reopen` does. `offline` suppresses the search,
    // and `search` also counts inside `research`.
    const QList<Case> cases = {
        {"帮我回复他", true, false, true, {}},
        {"帮我回复他，不要截图", true, false, true, {"reply_requires_screen"}},
        {"这是什么意思？", true, false, false, {"implicit_screen_reference"}},
        {"这是什么意思？不要截图", false, false, false, {}},
        {"What does this mean?", true, false, false, {"implicit_screen_reference"}},
        {"  请看一下！", true, false, false, {"implicit_screen_reference"}},
        {"http://a.example/x 总结", false, true, false, {}},
        {"http://a.example/x", false, false, false, {}},
        {"search the weather offline", false, false, false, {}},
        {"do some research", false, true, false, {}},
        {"reopen the file", false, false, false, {}},
        {"reopen https://a.example", false, true, false, {}},
        {"Réponds-lui vite", true, false, true, {}},
        {"", false, false, false, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        // Called directly, the local rules name their source `local_fallback`; the switched-off
        // path reports `local_configured` instead.
        EXPECT_EQ(AssistRoutingService::localDecision(QString::fromUtf8(c.text)),
                  AssistRoutingDecision(c.screen, c.search, c.reply, 0.6, "local_fallback", c.evidence));
    }
    // A decomposed accented letter matches the composed list entry.
    EXPECT_TRUE(AssistRoutingService::localDecision(QStringLiteral("re\u0301ponds")).draftReply());
}

TEST(AssistRouting, StateIsCutToItsLimits)
{
    EnvironmentContext environment;
    environment.frontmostAppName = QString(250, QLatin1Char('a'));
    environment.bundleIdentifier = QStringLiteral("com.example.app");
    environment.windowTitle = QString(400, QLatin1Char('w'));
    environment.hasFocusedTextInput = true;
    // Each emoji is one character of two code units.
    environment.selectedText = QString::fromUtf8("😀").repeated(600);
    QList<AssistantNote> notes;
    // Eight notes, of which the last six are kept, so `note2` comes first and `note7`, the only
    // assistant note, comes last. Each text is 606 characters long before it is cut to 500.
    for (int i = 0; i < 8; ++i) {
        AssistantNote note;
        note.text = QStringLiteral("note%1 ").arg(i) + QString(600, QLatin1Char('n'));
        if (i == 7)
            note.role = NoteRole::assistant;
        notes.append(note);
    }
    VekValue seen;
    DecisionServicePeer peer;
    route(peer.context(), QString(2100, QLatin1Char('u')), answering(response(allNo()), &seen), environment, notes);
    const VekValue::Object& state = seen.objectValue();
    EXPECT_EQ(state.at("user_text").stringValue().size(), 2000);
    EXPECT_EQ(state.at("frontmost_app").stringValue().size(), 200);
    EXPECT_EQ(state.at("bundle_id").stringValue(), QStringLiteral("com.example.app"));
    EXPECT_EQ(state.at("window_title").stringValue().size(), 300);
    EXPECT_EQ(state.at("has_focused_input"), VekValue::boolean(true));
    EXPECT_EQ(state.at("focused_text_preview"), VekValue::string(QString()));
    // `size()` counts UTF-16 code units: the 600 emoji take 1200, and the 1000 left hold 500 of
    // them.
    EXPECT_EQ(state.at("selected_text").stringValue().size(), 1000);
    const VekValue::Array& recent = state.at("recent_conversation").arrayValue();
    // Stops the test on a wrong count, so `front()` and `back()` are not called on an empty array.
    ASSERT_EQ(recent.size(), 6u);
    EXPECT_TRUE(recent.front().objectValue().at("text").stringValue().startsWith("note2 "));
    EXPECT_EQ(recent.front().objectValue().at("text").stringValue().size(), 500);
    EXPECT_EQ(recent.front().objectValue().at("role"), VekValue::string("user"));
    EXPECT_EQ(recent.back().objectValue().at("role"), VekValue::string("assistant"));
}
