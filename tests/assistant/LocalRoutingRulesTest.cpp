/*
 * Pins the answers of the local routing rules: where voice input goes, whether recent conversation
 * is included, whether a text asks for a reply, which mode and intent it gets, and whether a
 * screen image goes with it. Several tests are tables whose rows hold the text or flags, the
 * environment and the expected decision, and a loop runs one rule on them. Reason and evidence
 * strings are compared as strictly as the enum results, so renaming one breaks these tests.
 * Helpers build environments and notes in memory, and the tests share no state.
 */
#include "assistant/routing/AssistantImageRouter.h"
#include "assistant/routing/ConversationContextGate.h"
#include "assistant/routing/LocalIntentGate.h"
#include "assistant/routing/ReplyIntentDetector.h"
#include "assistant/routing/VoiceInputRoutePolicy.h"

#include <gtest/gtest.h>

#include <cmath>

namespace {

// Fields not set here, such as the bundle identifier, keep their defaults; a test that needs one
// sets it on the returned copy. An omitted argument stays an empty optional, which is how rows say
// that no application is known or nothing is selected.
EnvironmentContext environment(std::optional<QString> app = std::nullopt, bool focusedInput = false,
                               std::optional<QString> selection = std::nullopt)
{
    EnvironmentContext context;
    context.frontmostAppName = app;
    context.hasFocusedTextInput = focusedInput;
    context.selectedText = selection;
    return context;
}

// A larger secondsAgo makes an older note. Each call reads the clock again, so notes in one list
// are a little further apart or closer than the numbers say; gaps of several seconds keep their
// order clear.
AssistantNote note(const QString& text, NoteRole role, qint64 secondsAgo)
{
    AssistantNote made;
    made.text = text;
    made.role = role;
    made.createdAt = QDateTime::currentDateTimeUtc().addSecs(-secondsAgo);
    return made;
}

} // namespace

// The rows fix the precedence: explicit assistant mode, then composer focus, then an external
// focused input, then plain dictation. {true, false, true} has both composer focus and explicit
// mode and yields explicitAssistantMode; {true, true, false} has both focus flags and yields the
// composer. Changing the order of the rules makes one of these rows fail.
TEST(VoiceRoutePolicy, DecideTakesTheFirstRuleThatHolds)
{
    struct Case {
        bool composer, external, explicitMode;
        VoiceInputDestination destination;
        const char* reason;
    };
    const Case cases[] = {
        {false, false, false, VoiceInputDestination::targetApp, "defaultDictation"},
        {true, false, true, VoiceInputDestination::aiAssistantDirect, "explicitAssistantMode"},
        {false, true, true, VoiceInputDestination::aiAssistantDirect, "explicitAssistantMode"},
        {true, true, false, VoiceInputDestination::assistantComposer, "assistantComposerFocused"},
        {false, true, false, VoiceInputDestination::targetApp, "externalFocusedTextInput"},
    };
    for (const Case& c : cases) {
        // Two rows share the reason explicitAssistantMode, so a failure under that trace does not
        // say which of them it was.
        SCOPED_TRACE(c.reason);
        const VoiceInputRouteDecision decision = VoiceInputRoutePolicy::decide(c.composer, c.external, c.explicitMode);
        EXPECT_EQ(decision.destination, c.destination);
        EXPECT_EQ(decision.reason, QString::fromLatin1(c.reason));
    }
    // The log text is compared as a whole, so flag order, spacing and the raw enum names are all
    // fixed. The flags are passed beside the decision, and a caller has to give the same three
    // that it gave to decide, as here, or the line contradicts itself.
    EXPECT_EQ(VoiceInputRoutePolicy::logDescription(false, true, true, VoiceInputRoutePolicy::decide(false, true, true)),
              QStringLiteral("assistantComposerFocused=false externalFocusedTextInput=true explicitAssistantMode=true "
                             "finalDestination=aiAssistantDirect reason=explicitAssistantMode"));
}

// The first row is focused although the composer reports false, and "reported but responder
// elsewhere" is not focused although it reports true, so the report has no say. A minimized,
// hidden or non-key window rules focus out. An inactive application is accepted only when the
// panel is non-activating, as the second and third rows differ in that flag alone.
TEST(VoiceRoutePolicy, ComposerFocusFollowsTheFirstResponderNotTheComposersReport)
{
    struct Case {
        const char* name;
        // The seven flags stand in the order of the parameters of assistantComposerIsFocused. They
        // are all bool, so two swapped columns would still compile.
        bool active, visible, minimized, key, reported, firstResponder, nonactivating;
        bool focused;
    };
    const Case cases[] = {
        {"all met", true, true, false, true, false, true, false, true},
        {"inactive app, activating panel", false, true, false, true, true, true, false, false},
        {"inactive app, non-activating panel", false, true, false, true, true, true, true, true},
        {"minimized", true, true, true, true, true, true, true, false},
        {"reported but responder elsewhere", true, true, false, true, true, false, true, false},
        {"hidden panel", true, false, false, true, true, true, true, false},
        {"not key", true, true, false, false, true, true, true, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(VoiceInputRoutePolicy::assistantComposerIsFocused(c.active, c.visible, c.minimized, c.key, c.reported,
                                                                    c.firstResponder, c.nonactivating),
                  c.focused);
    }
}

// Raw values match letter for letter: "TargetApp" differs from targetApp only in the case of its
// first letter and is refused, as is the empty text. A refused text gives an empty result instead
// of a default destination, so the caller has to choose what happens then.
TEST(VoiceRoutePolicy, DestinationReadsOnlyItsExactRawValues)
{
    EXPECT_EQ(fromString<VoiceInputDestination>(u"assistantComposer"), VoiceInputDestination::assistantComposer);
    for (const char* text : {"", "TargetApp", "aiassistantdirect", "chat"})
        EXPECT_FALSE(fromString<VoiceInputDestination>(QString::fromLatin1(text))) << text;
}

// The first two rows use a text that starts with a continuation word and still come out
// standalone, so the request flag and the presence of history are checked before the wording. Only
// the remaining rows, with both flags true, show how the wording is judged.
TEST(ConversationContextGate, DecisionTable)
{
    struct Case {
        const char* text;
        bool requested, available;
        ConversationContextMode mode;
        const char* reason;
    };
    const Case cases[] = {
        {"继续写", false, true, ConversationContextMode::standalone, "notRequested"},
        {"继续写", true, false, ConversationContextMode::standalone, "noHistory"},
        {" \n\t ", true, true, ConversationContextMode::standalone, "emptyRequest"},
        {"  Continue with the list", true, true, ConversationContextMode::continuation, "continuationMarker"},
        {"继续按上面的来", true, true, ConversationContextMode::continuation, "continuationMarker"},
        {"把上面的改短", true, true, ConversationContextMode::followUp, "referenceMarker"},
        {"Like you said, As Mentioned before", true, true, ConversationContextMode::followUp, "referenceMarker"},
        {"我选 选项 2", true, true, ConversationContextMode::followUp, "choiceReference"},
        {"用 Case 3 吧", true, true, ConversationContextMode::followUp, "choiceReference"},
        {"给老板写一封请假邮件", true, true, ConversationContextMode::standalone, "selfContainedRequest"},
        {"I also want tea", true, true, ConversationContextMode::standalone, "selfContainedRequest"},
        {"Also add milk", true, true, ConversationContextMode::continuation, "continuationMarker"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        const ConversationContextDecision decision =
            ConversationContextGate::decide(QString::fromUtf8(c.text), c.requested, c.available);
        EXPECT_EQ(decision.mode, c.mode);
        EXPECT_EQ(decision.reason, QString::fromLatin1(c.reason));
    }
    // The mode decides how much history goes along: none for standalone, some for a follow-up, and
    // at most six notes for a continuation.
    EXPECT_FALSE(includesRecentConversation(ConversationContextMode::standalone));
    EXPECT_TRUE(includesRecentConversation(ConversationContextMode::followUp));
    EXPECT_EQ(maximumNoteCount(ConversationContextMode::continuation), 6);
}

// A reply word needs company: "回复" alone may simply be dictated text, so it does not match, while
// the same idea with a request or drafting word does. Spaces and punctuation inside the text do
// not hide a phrase, and a text made only of them behaves like the empty one.
TEST(ReplyIntent, PhraseTable)
{
    struct Case {
        const char* text;
        bool matches;
    };
    const Case cases[] = {
        {"帮我 回覆 一下这个人", true},  // reply word with a request word, after spaces go
        {"代我回。", true},              // direct phrase
        {"回复", false},                 // reply word alone
        {"", false},
        {"，。？ ", false},
        {"帮我起草一封答复", true},
        {"回信写得好吗", true},          // reply word with a drafting word
        {"reply to him", false},
        {"怎么 回？", true},
    };
    // There is no scoped trace here, so the streamed text is what names the failing row.
    for (const Case& c : cases)
        EXPECT_EQ(ReplyIntentDetector::matches(QString::fromUtf8(c.text)), c.matches) << c.text;
}

TEST(LocalIntentGate, ClassifierArithmeticAndGateRows)
{
    struct Case {
        const char* name;
        const char* text;
        EnvironmentContext environment;
        PrimaryInputMode mode;
        LocalIntent intent;
        double confidence;
        const char* reason;
        QStringList evidence;
    };
    const QStringList emptyEvidence {QStringLiteral("empty_text")};
    // The same "帮我" is an assistant request with a selection and no focused input, but falls back
    // to dictation inside a focused input. The assistant row also shows the reason built from two
    // parts joined by a plus sign: the classifier's own and the one for the chosen intent.
    const Case cases[] = {
        {"blank", " ，。 ", environment(), PrimaryInputMode::dictation, LocalIntent::dictation, 0.35, "empty_text",
         emptyEvidence},
        {"help with a selection", "帮我", environment(std::nullopt, false, QStringLiteral("选中")), PrimaryInputMode::aiAssistant,
         LocalIntent::assistantChat, 0.72 + 0.12 * (0.36 + 0.45 + 0.92 - 0.72),
         "high_confidence_ai_assistant+assistant_chat_default",
         {"assistant_chat_default", "command_phrase", "no_focused_input", "selected_text_present"}},
        {"help in a focused input", "帮我", environment(std::nullopt, true), PrimaryInputMode::dictation,
         LocalIntent::dictation, 0.58, "ambiguous_fallback_to_dictation", {"focused_input", "command_phrase"}},
        {"question alone", "什么意思", environment(), PrimaryInputMode::dictation, LocalIntent::dictation, 0.58,
         "ambiguous_fallback_to_dictation", {"no_focused_input", "question_phrase"}},
        {"plain long message", "明天下午三点开会讨论", environment(QStringLiteral("Editor"), true), PrimaryInputMode::dictation,
         LocalIntent::dictation, 0.7 + 0.1 * (1.0 + 0.38 + 0.24 - 0.18), "dictation_preferred",
         {"focused_input", "standalone_message_shape", "long_plain_utterance"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The empty snapshot means no notes, so the result rests on the text and the environment
        // alone.
        const IntentDecision decision = LocalIntentGate::decide(QString::fromUtf8(c.text), c.environment, {});
        EXPECT_EQ(decision.primaryMode, c.mode);
        EXPECT_EQ(decision.intent, c.intent);
        // The expected value is summed here in an order the gate need not follow, and doubles can
        // differ in the last digits, hence a tolerance instead of equality.
        EXPECT_NEAR(decision.confidence, c.confidence, 1e-9);
        EXPECT_EQ(decision.reason, QString::fromLatin1(c.reason));
        // List equality includes order. The assistant row expects its evidence alphabetically,
        // while dictation rows do not: focused_input comes before command_phrase there. Code that
        // adds a new piece of evidence has to respect both.
        EXPECT_EQ(decision.evidence, c.evidence);
    }
}

// Each upper limit is tested from both sides: the text ending in the emoji is exactly at the limit
// and one more letter passes it. Counting UTF-16 code units would put the first text over the
// limit already and fail its EXPECT_TRUE.
TEST(LocalIntentGate, LengthThresholdsCountCharactersWithAnEmoji)
{
    PrimaryModeClassifierContext clipboard;
    clipboard.hasClipboardText = true;
    // 15 letters and a two-code-unit emoji: 16 characters, 17 code units.
    const QString sixteen = QStringLiteral("abcdefghijklmno") + QString::fromUtf8("😀");
    EXPECT_TRUE(LocalPrimaryModeClassifier::decide(sixteen, clipboard).evidence.contains("clipboard_short_request"));
    EXPECT_FALSE(LocalPrimaryModeClassifier::decide(sixteen + "p", clipboard).evidence.contains("clipboard_short_request"));

    const PrimaryModeClassifierContext plain;
    // Two Chinese characters, seven letters and the emoji make 10 characters but 11 code units.
    // The opening "这个" is the context reference; the extra "h" changes nothing but the length.
    const QString ten = QStringLiteral("这个abcdefg") + QString::fromUtf8("😀");
    EXPECT_TRUE(LocalPrimaryModeClassifier::decide(ten, plain).evidence.contains("short_context_reference"));
    EXPECT_FALSE(LocalPrimaryModeClassifier::decide(ten + "h", plain).evidence.contains("short_context_reference"));

    PrimaryModeClassifierContext recentAI;
    recentAI.recentMode = PrimaryInputMode::aiAssistant;
    // Seven letters and the emoji make 8 characters, 9 code units. The recent assistant mode set
    // above is what makes so short a text count as a follow-up.
    const QString eight = QStringLiteral("abcdefg") + QString::fromUtf8("😀");
    EXPECT_TRUE(LocalPrimaryModeClassifier::decide(eight, recentAI).evidence.contains("recent_ai_mode_followup"));
    EXPECT_FALSE(LocalPrimaryModeClassifier::decide(eight + "h", recentAI).evidence.contains("recent_ai_mode_followup"));

    // This limit is a lower one: three letters are too short to look like a message of their own,
    // and four are enough.
    EXPECT_FALSE(LocalPrimaryModeClassifier::decide("abc", plain).evidence.contains("standalone_message_shape"));
    EXPECT_TRUE(LocalPrimaryModeClassifier::decide("abcd", plain).evidence.contains("standalone_message_shape"));
}

TEST(LocalIntentGate, ReplyDetectorWinsOverADictationClassification)
{
    // In a focused chat input the classifier prefers dictation; the reply request still wins.
    EnvironmentContext chat = environment(QStringLiteral("Telegram"), true);
    const QString text = QStringLiteral("帮我回他说明天再聊吧好不好");
    // Asserting the classifier's own answer first proves that there is something to override. Were
    // the classifier to choose the assistant for this text, the checks below could pass without
    // the reply detector taking precedence.
    EXPECT_EQ(LocalPrimaryModeClassifier::decide(text, LocalIntentGate::classifierContext(chat, {})).mode,
              PrimaryInputMode::dictation);
    // The reply path fills in the whole decision with its own values: a fixed confidence of 0.94,
    // a screen capture, and a result that is inserted into the target application.
    const IntentDecision decision = LocalIntentGate::decide(text, chat, {});
    EXPECT_EQ(decision.primaryMode, PrimaryInputMode::aiAssistant);
    EXPECT_EQ(decision.intent, LocalIntent::replyFromContext);
    EXPECT_DOUBLE_EQ(decision.confidence, 0.94);
    EXPECT_EQ(decision.reason, QStringLiteral("reply_task_detected"));
    EXPECT_TRUE(decision.shouldCaptureScreen);
    EXPECT_EQ(decision.resultDisposition, ResultDisposition::insertIntoTargetApp);
    EXPECT_TRUE(decision.evidence.contains("reply_task_detected"));
}

// The rows come in near pairs that differ in one condition. A reply phrase captures the screen in
// a chat application or when the text points at something ("这个"), not otherwise. A knowledge
// question captures only when no selection supplies the content. Pointing with "这里" turns a
// viewing verb into screenUnderstanding and captures even though a selection exists.
TEST(LocalIntentGate, AssistantRowsDecideCaptureByAppPointingAndSelection)
{
    struct Case {
        const char* name;
        const char* text;
        EnvironmentContext environment;
        LocalIntent intent;
        bool capture;
    };
    const Case cases[] = {
        // Reply phrases that the reply detector does not take ("就这么回"); the question lifts the AI score.
        {"reply phrase in a chat app", "帮我翻译为什么就这么回", environment(QStringLiteral("WeChat")), LocalIntent::replyFromContext, true},
        {"reply phrase elsewhere", "帮我翻译为什么就这么回", environment(QStringLiteral("Browser")), LocalIntent::replyFromContext, false},
        {"reply phrase pointing", "帮我翻译这个为什么就这么回", environment(QStringLiteral("Browser")), LocalIntent::replyFromContext, true},
        {"knowledge with selection", "帮我看这是什么意思", environment(std::nullopt, false, QStringLiteral("选中")),
         LocalIntent::knowledgeQA, false},
        {"knowledge without selection", "帮我看看这是什么意思", environment(), LocalIntent::knowledgeQA, true},
        {"viewing verb without pointing", "帮我翻译一下", environment(std::nullopt, false, QStringLiteral("选中")),
         LocalIntent::assistantChat, false},
        {"viewing verb pointing", "帮我翻译这里", environment(std::nullopt, false, QStringLiteral("选中")),
         LocalIntent::screenUnderstanding, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const IntentDecision decision = LocalIntentGate::decide(QString::fromUtf8(c.text), c.environment, {});
        EXPECT_EQ(decision.primaryMode, PrimaryInputMode::aiAssistant);
        EXPECT_EQ(decision.intent, c.intent);
        EXPECT_EQ(decision.shouldCaptureScreen, c.capture);
        // Capture and the vision model go together in these rows, so one expected flag serves for
        // both.
        EXPECT_EQ(decision.shouldCallVisionModel, c.capture);
    }
}

// The task hint comes from the application and is "unknown" when none is given. Recent user texts
// are ordered by creation time, newest first, without the assistant's notes, and stop at three: of
// the four user notes, the 50-second-old one drops out.
TEST(LocalIntentGate, ContextHintsAndRecentUserTexts)
{
    EnvironmentContext notes = environment(QStringLiteral("Notes"));
    EXPECT_EQ(LocalIntentGate::classifierContext(notes, {}).currentTaskHint, QStringLiteral("writing_document"));
    // The display name "Work Hub" says nothing about chat, so only the bundle identifier set next
    // can make this a chat application.
    EnvironmentContext slack = environment(QStringLiteral("Work Hub"));
    slack.bundleIdentifier = QStringLiteral("com.tinyspeck.slackmacgap");
    EXPECT_TRUE(LocalIntentGate::classifierContext(slack, {}).isChatApp);
    EXPECT_EQ(LocalIntentGate::classifierContext(environment(), {}).currentTaskHint, QStringLiteral("unknown"));

    AssistantSnapshot snapshot;
    // The notes are listed out of time order on purpose: following list order, forwards or
    // backwards, would give a different result from the one expected.
    snapshot.notes = {note("old", NoteRole::user, 50), note("answer", NoteRole::assistant, 5), note("newest", NoteRole::user, 1),
                      note("middle", NoteRole::user, 10), note("older", NoteRole::user, 20)};
    EXPECT_EQ(LocalIntentGate::classifierContext(environment(), snapshot).recentUserTexts,
              (QStringList {"newest", "middle", "older"}));
}

// The prediction and what is actually sent are separate results. They agree while routing is
// enabled; in the "routing off" row the prediction stays text only, with the same reason and
// confidence as with routing on, yet the image is sent.
TEST(AssistantImageRouter, DecisionTable)
{
    struct Case {
        const char* name;
        const char* text;
        EnvironmentContext environment;
        bool routingEnabled;
        AssistantImageDisposition predicted;
        bool sendsImage;
        const char* reason;
        double confidence;
    };
    // "翻译" alone is too weak either way and falls back to text only at 0.6. In a chat application
    // the same word favours the image with 0.68 + 0.12 * (1.2 - 0.52) = 0.7616. A focused input
    // raises the text-only confidence of "写首诗" from 0.652 to 0.69. Blank text sends the image.
    const Case cases[] = {
        {"blank", " ？ ", environment(), true, AssistantImageDisposition::sendTextAndImage, true, "empty_text_default_image", 0.52},
        {"look at this", "看一下这个", environment(), true, AssistantImageDisposition::sendTextAndImage, true,
         "image_context_preferred", 0.92},
        {"no phrase", "写首诗", environment(), true, AssistantImageDisposition::sendTextOnly, false, "text_only_preferred", 0.652},
        {"no phrase, focused", "写首诗", environment(std::nullopt, true), true, AssistantImageDisposition::sendTextOnly, false,
         "text_only_preferred", 0.69},
        {"translate", "翻译", environment(), true, AssistantImageDisposition::sendTextOnly, false,
         "low_confidence_fallback_text_only", 0.6},
        {"translate in chat", "翻译", environment(QStringLiteral("Telegram")), true, AssistantImageDisposition::sendTextAndImage,
         true, "image_context_preferred", 0.68 + 0.12 * (1.2 - 0.52)},
        {"routing off", "写首诗", environment(), false, AssistantImageDisposition::sendTextOnly, true, "text_only_preferred", 0.652},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const AssistantImageRoutingDecision decision =
            AssistantImageRouter::decide(QString::fromUtf8(c.text), c.environment, {}, c.routingEnabled);
        EXPECT_EQ(decision.predictedDisposition, c.predicted);
        EXPECT_EQ(decision.shouldSendImage, c.sendsImage);
        EXPECT_EQ(decision.reason, QString::fromLatin1(c.reason));
        EXPECT_NEAR(decision.confidence, c.confidence, 1e-9);
        // The check works in both directions: the marker has to be there when routing is off and
        // absent when it is on.
        EXPECT_EQ(decision.evidence.contains("routing_disabled_force_image"), !c.routingEnabled);
    }
}

TEST(AssistantImageRouter, ChatNamesMatchInsideWordsAndRecentTextsCount)
{
    // The letters of "line" inside another name make a chat application.
    const auto store = AssistantImageRouter::decide("写诗", environment(QStringLiteral("Online Store")), {}, true);
    // Being taken for a chat application also sets the task hint, so narrowing the name match to
    // whole words would change more than the evidence list.
    EXPECT_TRUE(store.classifierContext.isChatApp);
    EXPECT_TRUE(store.evidence.contains("chat_app"));
    EXPECT_EQ(store.classifierContext.currentTaskHint, QStringLiteral("replying_in_chat"));

    // A continuation after a visual request of the user's own adds the recent-context weight.
    AssistantSnapshot snapshot;
    // The assistant's later note stands between the visual request and the continuation, and does
    // not stop the earlier user note from counting.
    snapshot.notes = {note("看一下这个页面", NoteRole::user, 10), note("好的", NoteRole::assistant, 5)};
    const auto followUp = AssistantImageRouter::decide("第二篇", environment(), snapshot, true);
    EXPECT_TRUE(followUp.evidence.contains("recent_visual_context"));
    // The same text without notes is the control: it shows that the evidence comes from the
    // snapshot and not from the wording.
    EXPECT_FALSE(AssistantImageRouter::decide("第二篇", environment(), {}, true).evidence.contains("recent_visual_context"));
    // Only the beginning is compared, up to "app=", so what is printed for a missing application
    // name is left open.
    EXPECT_TRUE(followUp.debugSummary().startsWith(
        "predicted=send_text_plus_image executed=send_text_plus_image shouldSendImage=true confidence=0.92 "
        "reason=image_context_preferred evidence=continuation_reference,recent_visual_context app="));
}
