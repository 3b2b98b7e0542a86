/*
 * Sorts an utterance into dictation or an assistant request by phrase lists and fixed weights,
 * with no model call. The gate first condenses the environment and the snapshot into a classifier
 * context, then lets the classifier weigh the text into two scores. A detected reply task
 * overrides that outcome; otherwise dictation is returned as it stands, and an assistant request
 * goes on to a second set of phrases that picks its kind, the screen capture and where the result
 * goes. Evidence codes gathered on the way travel with the decision into its log line.
 */
#include "assistant/routing/LocalIntentGate.h"

#include "assistant/routing/PhraseText.h"
#include "assistant/routing/ReplyIntentDetector.h"
#include "llm/client/LLMText.h"

#include <algorithm>

namespace {

using PhraseText::phrases;

// These lists are built during static initialization, from top to bottom. Code that runs in
// another file's static initializer can't rely on them being filled yet.
const QStringList commandPhrases = phrases({"帮我", "帮忙", "看一下", "看下", "翻译", "解释", "整理一下", "总结一下", "改一下",
                                            "润色", "回他", "回复", "怎么回", "怎么处理"});
const QStringList questionPhrases = phrases({"什么意思", "是什么", "为什么", "怎么", "怎么看", "怎么回", "怎么弄", "什么情况"});
const QStringList followUpModifiers =
    phrases({"短一点", "礼貌一点", "口语一点", "正式一点", "不是这个意思", "换一种说法", "再来一个", "翻一下"});
const QStringList shortContextReferences = phrases({"这个", "这里", "这句", "这段", "这个页面", "上面这个"});
// "请你" and "请帮" aren't in commandPhrases, so they add nothing to the AI score. They only keep a
// polite request from counting as a standalone message.
const QStringList requestMarkers = phrases({"帮我", "请你", "请帮"});
const QStringList replyPhrases = phrases({"帮我回他", "帮我回复他", "帮我回复", "帮我写回复", "帮我写个回复", "帮我写一个回复",
                                          "给我写个回复", "给我写一个回复", "给他写个回复", "给她写个回复", "给对方写个回复",
                                          "写个回复", "写一个回复", "回复一下", "回他", "怎么回", "怎么回复", "怎么回他",
                                          "帮我回一下", "就这么回", "回一下"});
const QStringList knowledgePhrases =
    phrases({"这是什么", "这个是什么", "这是什么意思", "这个什么意思", "为什么", "怎么回事", "什么意思"});
// Entries as short as "看" turn up in ordinary sentences, so a verb counts only together with a
// pointing word. The complete phrases in screenPhrases count alone, as "看一下屏幕" has no pointing
// word.
const QStringList viewingVerbs = phrases({"看", "看下", "看一下", "看看", "读", "读下", "读一下", "翻译", "解释"});
const QStringList pointingWords = phrases({"这个", "这里", "这页", "这个页面", "上面这个", "当前这个"});
const QStringList screenPhrases = phrases({"看一下屏幕", "看下屏幕", "看看屏幕", "看一下这个页面", "看下这个页面", "翻译这个页面",
                                           "翻译一下这个页面", "读一下这里", "读下这里", "解释这个页面", "看看这个页面",
                                           "看一下这里", "看下这里"});
const QStringList chatAppWords = phrases({"telegram", "wechat", "messages", "slack", "discord", "whatsapp", "line", "talk"});
const QStringList documentAppWords = phrases({"notion", "notes", "word", "pages"});

QString flag(bool value)
{
    return value ? QStringLiteral("true") : QStringLiteral("false");
}

QString evidenceText(const QStringList& evidence)
{
    return evidence.isEmpty() ? QStringLiteral("none") : evidence.join(QLatin1Char(','));
}

using PhraseText::nonEmptyTrimmed;

bool isChatApp(const EnvironmentContext& environment)
{
    // The space between name and bundle id keeps a chat word from forming across the seam.
    // Lowercasing is needed because the word list is in lower case.
    const QString joined = (environment.frontmostAppName.value_or(QString()) + QLatin1Char(' ')
                            + environment.bundleIdentifier.value_or(QString()))
                               .toLower();
    return PhraseText::containsAny(joined, chatAppWords);
}

using PhraseText::recentUserTexts;

// Each code once, in byte order.
QStringList unionOf(QStringList codes)
{
    // std::unique drops only neighbouring duplicates, so the sort has to come first. Comparing
    // UTF-8 bytes makes the order independent of locale.
    std::sort(codes.begin(), codes.end(), [](const QString& a, const QString& b) { return a.toUtf8() < b.toUtf8(); });
    codes.erase(std::unique(codes.begin(), codes.end()), codes.end());
    return codes;
}

} // namespace

QString PrimaryModeDecision::logSummary() const
{
    return QStringLiteral("mode=") + toString(mode) + QStringLiteral(" confidence=") + QString::number(confidence, 'f', 2)
           + QStringLiteral(" reason=") + reason + QStringLiteral(" evidence=") + evidenceText(evidence);
}

QString IntentDecision::logSummary() const
{
    return QStringLiteral("mode=") + toString(primaryMode) + QStringLiteral(" intent=") + toString(intent)
           + QStringLiteral(" capture=") + flag(shouldCaptureScreen) + QStringLiteral(" vision=") + flag(shouldCallVisionModel)
           + QStringLiteral(" result=") + toString(resultDisposition) + QStringLiteral(" confidence=")
           + QString::number(confidence, 'f', 2) + QStringLiteral(" reason=") + reason + QStringLiteral(" evidence=")
           + evidenceText(evidence);
}

QString PrimaryModeClassifierContext::debugSummary() const
{
    // Missing values print as "nil". Selected and clipboard text appear as flags, and the recent
    // user texts are left out, so the line doesn't show what the user wrote.
    return QStringList {
        QStringLiteral("app=") + frontmostAppName.value_or(QStringLiteral("nil")),
        QStringLiteral("bundle=") + bundleIdentifier.value_or(QStringLiteral("nil")),
        QStringLiteral("chat=") + flag(isChatApp),
        QStringLiteral("focusedInput=") + flag(hasFocusedTextInput),
        QStringLiteral("selected=") + flag(hasSelectedText),
        QStringLiteral("clipboard=") + flag(hasClipboardText),
        QStringLiteral("recentMode=") + (recentMode ? toString(*recentMode) : QStringLiteral("nil")),
        QStringLiteral("taskHint=") + currentTaskHint,
    }
        .join(QLatin1Char(' '));
}

namespace LocalPrimaryModeClassifier {

// Starts both scores from the input focus and the app, adds a weight for each feature found, and
// decides on the difference. The scores are sums, not probabilities; only the confidence worked
// out at the end stays below 1.
PrimaryModeDecision decide(const QString& text, const PrimaryModeClassifierContext& context)
{
    const QString trimmed = LLMText::trimmed(text);
    const QString compact = PhraseText::compacted(trimmed);
    if (compact.isEmpty())
        return {PrimaryInputMode::dictation, 0.35, QStringLiteral("empty_text"), {QStringLiteral("empty_text")}};

    // Counted on the trimmed text, so inner spaces count towards the length limits below. The
    // standalone test counts the compacted text instead.
    const int length = LLMText::characterCount(trimmed);
    const bool command = PhraseText::containsAny(compact, commandPhrases);
    const bool question = PhraseText::containsAny(compact, questionPhrases);
    const bool modifier = PhraseText::containsAny(compact, followUpModifiers);
    const bool reference = PhraseText::containsAny(compact, shortContextReferences);

    double dictation = 0;
    double ai = 0;
    QStringList evidence;
    // A focused input favours dictation by 0.82, or by 1.04 in a chat app. Without focus the lead
    // shrinks to 0.36, or to 0.16 in a chat app, so that fewer request features are enough to
    // reach the assistant.
    if (context.hasFocusedTextInput) {
        dictation = context.isChatApp ? 1.22 : 1.0;
        ai = 0.18;
        evidence.append(QStringLiteral("focused_input"));
        if (context.isChatApp)
            evidence.append(QStringLiteral("chat_app_with_input"));
    } else {
        dictation = 0.72;
        ai = context.isChatApp ? 0.56 : 0.36;
        evidence.append(QStringLiteral("no_focused_input"));
        if (context.isChatApp)
            evidence.append(QStringLiteral("chat_app_without_input"));
    }
    // Raises the score passed by reference and records the code in one step, so the evidence lists
    // exactly the features that counted, in the order of the calls.
    const auto add = [&](bool applies, double& score, double weight, const char* code) {
        if (!applies)
            return;
        score += weight;
        evidence.append(QString::fromLatin1(code));
    };
    // A plain message of at least four characters with no sign of a request. Together with the
    // length rule below, a long one gains 0.38 + 0.24 = 0.62 for dictation.
    const bool standaloneShape = !command && !question && !PhraseText::containsAny(compact, requestMarkers)
                                 && LLMText::characterCount(compact) >= 4;
    add(context.hasSelectedText, ai, 0.45, "selected_text_present");
    add(context.hasClipboardText && length < 17, ai, 0.2, "clipboard_short_request");
    add(command, ai, 0.92, "command_phrase");
    add(question, ai, 0.7, "question_phrase");
    add(modifier, ai, 0.55, "followup_modifier");
    add(reference && length <= 10, ai, 0.35, "short_context_reference");
    // An empty recentMode compares unequal to the enumerator, so without a known recent intent
    // this adds nothing.
    add(context.recentMode == PrimaryInputMode::aiAssistant && (modifier || length <= 8), ai, 0.42,
        "recent_ai_mode_followup");
    add(standaloneShape, dictation, 0.38, "standalone_message_shape");
    add(length >= 9 && !command && !question, dictation, 0.24, "long_plain_utterance");
    add(context.currentTaskHint == QLatin1String("writing_document") && !command, dictation, 0.14,
        "writing_document_context");

    // The assistant needs a clear lead; a smaller one falls back to dictation at 0.58. "翻译这句" with
    // no focus outside a chat app scores 0.36 + 0.92 + 0.35 = 1.63 against 0.72, and the lead of
    // 0.91 just misses. With text selected it is 1.36, which gives the assistant a confidence of
    // 0.72 + 0.12 × 1.36 = 0.88.
    const double difference = ai - dictation;
    if (difference >= 0.92) {
        return {PrimaryInputMode::aiAssistant, 0.72 + 0.12 * std::min(difference, 2.0),
                QStringLiteral("high_confidence_ai_assistant"), evidence};
    }
    if (difference > 0)
        return {PrimaryInputMode::dictation, 0.58, QStringLiteral("ambiguous_fallback_to_dictation"), evidence};
    // Equal scores land here at 0.7. The cap on the lead keeps the confidence at 0.9 or below, and
    // in the assistant branch above at 0.96 or below.
    return {PrimaryInputMode::dictation, 0.7 + 0.1 * std::min(-difference, 2.0), QStringLiteral("dictation_preferred"),
            evidence};
}

} // namespace LocalPrimaryModeClassifier

namespace LocalIntentGate {

PrimaryModeClassifierContext classifierContext(const EnvironmentContext& environment, const AssistantSnapshot& snapshot)
{
    PrimaryModeClassifierContext context;
    context.frontmostAppName = environment.frontmostAppName;
    context.bundleIdentifier = environment.bundleIdentifier;
    context.isChatApp = isChatApp(environment);
    // An unknown focus counts as no focus, which lowers the starting score for dictation.
    context.hasFocusedTextInput = environment.hasFocusedTextInput.value_or(false);
    context.hasSelectedText = nonEmptyTrimmed(environment.selectedText);
    context.hasClipboardText = nonEmptyTrimmed(environment.clipboardPreview);
    // Every recent intent other than dictation counts as the assistant. With no recent intent,
    // recentMode stays empty.
    if (environment.recentIntent) {
        context.recentMode = *environment.recentIntent == AssistantIntent::dictation ? PrimaryInputMode::dictation
                                                                                     : PrimaryInputMode::aiAssistant;
    }
    context.recentUserTexts = recentUserTexts(snapshot);
    const QString appName = environment.frontmostAppName.value_or(QString()).toLower();
    // The first match wins, so a chat app hides a selection, and a selection hides a document app.
    // The classifier gives a weight only to "writing_document"; the other hints don't change the
    // scores.
    if (context.isChatApp)
        context.currentTaskHint = QStringLiteral("replying_in_chat");
    else if (environment.selectedText && !environment.selectedText->isEmpty())
        context.currentTaskHint = QStringLiteral("working_on_selection");
    else if (environment.frontmostAppName && PhraseText::containsAny(appName, documentAppWords))
        context.currentTaskHint = QStringLiteral("writing_document");
    else
        context.currentTaskHint = QStringLiteral("unknown");
    return context;
}

IntentDecision decide(const QString& text, const EnvironmentContext& environment, const AssistantSnapshot& snapshot)
{
    const PrimaryModeClassifierContext context = classifierContext(environment, snapshot);
    const PrimaryModeDecision primary = LocalPrimaryModeClassifier::decide(text, context);

    IntentDecision decision;
    decision.classifierContext = context;
    // Comes before the mode check, so a reply task wins even when the scores favour dictation. The
    // primary decision then contributes its evidence but neither its mode nor its confidence.
    if (ReplyIntentDetector::matches(text)) {
        decision.primaryMode = PrimaryInputMode::aiAssistant;
        decision.intent = LocalIntent::replyFromContext;
        decision.shouldCaptureScreen = true;
        decision.shouldCallVisionModel = true;
        decision.resultDisposition = ResultDisposition::insertIntoTargetApp;
        decision.confidence = 0.94;
        decision.reason = QStringLiteral("reply_task_detected");
        decision.evidence = unionOf(primary.evidence + QStringList {QStringLiteral("reply_task_detected")});
        return decision;
    }
    // The capture and vision flags keep their default of false, so dictation doesn't ask for a
    // screenshot. The evidence keeps the order in which it was found, unlike the sorted lists of
    // the other two returns.
    if (primary.mode == PrimaryInputMode::dictation) {
        decision.primaryMode = PrimaryInputMode::dictation;
        decision.intent = LocalIntent::dictation;
        decision.resultDisposition = ResultDisposition::insertIntoTargetApp;
        decision.confidence = primary.confidence;
        decision.reason = primary.reason;
        decision.evidence = primary.evidence;
        return decision;
    }

    const QString compact = PhraseText::compacted(text);
    const bool pointing = PhraseText::containsAny(compact, pointingWords);
    LocalIntent intent = LocalIntent::assistantChat;
    bool capture = false;
    ResultDisposition disposition = ResultDisposition::showOverlayOnly;
    double confidence = 0.78;
    QString code = QStringLiteral("assistant_chat_default");
    // Order matters where phrases overlap. "解释这个是什么意思" matches the knowledge list and also has a
    // viewing verb with a pointing word; as a knowledge question it skips the capture when text is
    // selected, while a screen request captures regardless.
    if (PhraseText::containsAny(compact, replyPhrases)) {
        intent = LocalIntent::replyFromContext;
        // These phrases alone don't prove that the message to answer is on screen, so a capture
        // needs a chat app or a pointing word as well.
        capture = context.isChatApp || pointing;
        disposition = ResultDisposition::insertIntoTargetApp;
        confidence = 0.9;
        code = QStringLiteral("reply_phrase_detected");
    } else if (PhraseText::containsAny(compact, knowledgePhrases)) {
        intent = LocalIntent::knowledgeQA;
        capture = !context.hasSelectedText;
        confidence = 0.88;
        code = QStringLiteral("knowledge_question_detected");
    } else if ((PhraseText::containsAny(compact, viewingVerbs) && pointing)
               || PhraseText::containsAny(compact, screenPhrases)) {
        intent = LocalIntent::screenUnderstanding;
        capture = true;
        confidence = 0.86;
        code = QStringLiteral("screen_reference_detected");
    }
    decision.primaryMode = PrimaryInputMode::aiAssistant;
    decision.intent = intent;
    decision.shouldCaptureScreen = capture;
    decision.shouldCallVisionModel = capture;
    decision.resultDisposition = disposition;
    // The assistant mode brings a confidence of at least 0.83 (0.72 + 0.12 × 0.92), so a phrase's
    // own figure counts only where it is higher: 0.88 for a knowledge question beats 0.85 from the
    // scores.
    decision.confidence = std::max(primary.confidence, confidence);
    decision.reason = primary.reason + QLatin1Char('+') + code;
    decision.evidence = unionOf(primary.evidence + QStringList {code});
    return decision;
}

} // namespace LocalIntentGate
