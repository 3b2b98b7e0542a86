#include "assistant/routing/AssistantImageRouter.h"

#include "assistant/routing/PhraseText.h"
#include "llm/client/LLMText.h"

#include <algorithm>

namespace {

using PhraseText::phrases;

const QStringList visualVerbs = phrases({"看一下", "看下", "看看", "看一眼", "翻译一下", "翻译下", "解释一下", "解释下", "读一下",
                                         "读下", "看屏幕", "看页面", "看一下屏幕", "看一下页面", "看下屏幕", "看下页面"});
const QStringList deicticReferences = phrases({"这个", "这里", "这页", "这个页面", "上面这个", "他们在聊什么", "这个订单"});
const QStringList translationPhrases = phrases({"翻译", "译一下", "俄语", "英语", "中文", "看懂"});
const QStringList replyPhrases = phrases({"回复", "回他", "回一下", "给我一个回复", "帮我回", "帮我写回复", "写一个回复", "怎么回"});
const QStringList explanationPhrases = phrases({"这是什么", "这个是什么", "什么意思", "这个订单是什么", "他们在聊什么"});
const QStringList conceptualPhrases = phrases({"支持看屏幕", "以后这个功能", "屏幕识别", "截图能力"});
const QStringList genericQuestions = phrases({"怎么做", "为什么", "怎么看", "你觉得", "分析一下"});
const QStringList continuationPhrases = phrases({"这一瓶", "这一瓶呢", "这一瓶也是", "第二瓶", "第三瓶", "这是第二篇", "这是第三篇",
                                                 "第二篇", "第三篇", "最后两个", "最后两条", "最后一条", "最近几条消息",
                                                 "最近两条消息", "包括这里", "这也是", "这一条", "最后这条"});
const QStringList aggregationPhrases = phrases({"算一下", "加起来", "总共多少", "一共多少", "累计", "合计", "统计一下", "统计", "数一下",
                                                "多少人", "多少个", "排重", "扣掉", "扣除", "减掉", "总金额", "充值金额"});
const QStringList surfacePhrases = phrases({"屏幕上", "页面上", "这个页面", "这页", "最近几条消息", "最后两条消息", "最后一条消息"});
const QStringList copywritingPhrases = phrases({"文案", "写个文案", "写一段", "写一个介绍", "写个介绍", "三个语言", "多语言文案"});
const QStringList chatAppWords = phrases({"telegram", "slack", "discord", "messages", "wechat", "whatsapp", "line"});

using PhraseText::nonEmptyTrimmed;

using PhraseText::recentUserTexts;

AssistantImageClassifierContextSnapshot classifierContext(const EnvironmentContext& environment,
                                                          const AssistantSnapshot& snapshot)
{
    AssistantImageClassifierContextSnapshot context;
    context.frontmostAppName = environment.frontmostAppName;
    context.bundleIdentifier = environment.bundleIdentifier;
    context.windowTitle = environment.windowTitle;
    const QString joined = (environment.frontmostAppName.value_or(QString()) + QLatin1Char(' ')
                            + environment.bundleIdentifier.value_or(QString()))
                               .toLower();
    context.isChatApp = PhraseText::containsAny(joined, chatAppWords);
    context.hasFocusedTextInput = environment.hasFocusedTextInput.value_or(false);
    context.hasSelectedText = nonEmptyTrimmed(environment.selectedText);
    context.hasClipboardText = nonEmptyTrimmed(environment.clipboardPreview);
    context.recentUserTexts = recentUserTexts(snapshot);
    if (context.isChatApp)
        context.currentTaskHint = QStringLiteral("replying_in_chat");
    else if (environment.selectedText && !environment.selectedText->isEmpty())
        context.currentTaskHint = QStringLiteral("working_on_selection");
    else
        context.currentTaskHint = QStringLiteral("unknown");
    return context;
}

} // namespace

QString AssistantImageRoutingDecision::debugSummary() const
{
    return QStringLiteral("predicted=") + toString(predictedDisposition) + QStringLiteral(" executed=")
           + toString(executedDisposition) + QStringLiteral(" shouldSendImage=")
           + (shouldSendImage ? QStringLiteral("true") : QStringLiteral("false")) + QStringLiteral(" confidence=")
           + QString::number(confidence, 'f', 2) + QStringLiteral(" reason=") + reason + QStringLiteral(" evidence=")
           + (evidence.isEmpty() ? QStringLiteral("none") : evidence.join(QLatin1Char(','))) + QLatin1Char(' ')
           + classifierContext.debugSummary();
}

namespace AssistantImageRouter {

AssistantImageRoutingDecision decide(const QString& text, const EnvironmentContext& environment,
                                     const AssistantSnapshot& snapshot, bool routingEnabled)
{
    AssistantImageRoutingDecision decision;
    decision.classifierContext = classifierContext(environment, snapshot);
    const bool chat = decision.classifierContext.isChatApp;
    const QString normalized = PhraseText::compacted(text);
    if (normalized.isEmpty()) {
        decision.predictedDisposition = AssistantImageDisposition::sendTextAndImage;
        decision.reason = QStringLiteral("empty_text_default_image");
        decision.evidence = {QStringLiteral("empty_text")};
        decision.confidence = 0.52;
    } else {
        const auto has = [&](const QStringList& table) { return PhraseText::containsAny(normalized, table); };
        const bool V = has(visualVerbs), P = has(deicticReferences), T = has(translationPhrases), Y = has(replyPhrases),
                   X = has(explanationPhrases), M = has(conceptualPhrases), Q = has(genericQuestions),
                   N = has(continuationPhrases), G = has(aggregationPhrases), S = has(surfacePhrases),
                   W = has(copywritingPhrases);
        bool R = false;
        for (const QString& recent : decision.classifierContext.recentUserTexts) {
            const QString n = PhraseText::compacted(recent);
            for (const QStringList* table : {&visualVerbs, &deicticReferences, &continuationPhrases, &aggregationPhrases,
                                             &surfacePhrases, &replyPhrases, &translationPhrases}) {
                if (PhraseText::containsAny(n, *table))
                    R = true;
            }
        }
        double image = 0;
        double textScore = 0;
        QStringList& evidence = decision.evidence;
        const auto rule = [&](bool applies, double& score, double weight, const char* code) {
            if (!applies)
                return;
            score += weight;
            evidence.append(QString::fromLatin1(code));
        };
        rule(V, image, 1.3, "direct_visual_verb");
        rule(P, image, 0.85, "deictic_reference");
        rule(T, image, chat ? 1.0 : 0.55, "translation_request");
        rule(Y, image, chat ? 1.2 : 0.72, "reply_request");
        rule(X, image, 0.96, "explanation_request");
        rule(N, image, 0.92, "continuation_reference");
        rule(G, image, 1.15, "aggregation_request");
        rule(S, image, 0.58, "screen_surface_reference");
        rule(R && N, image, 1.05, "recent_visual_context");
        rule((P || S || N) && G, image, 0.86, "aggregation_with_screen_anchor");
        rule(chat, image, 0.2, "chat_app");
        rule(decision.classifierContext.hasSelectedText, textScore, 0.72, "selected_text_available");
        rule(M && !V && !P, textScore, 0.9, "conceptual_screen_mention");
        rule(W && !V && !N && !S && !chat, textScore, 1.2, "copywriting_without_screen_need");
        rule(Q && !V && !P && !T && !Y, textScore, 0.84, "generic_question");
        rule(!V && !P && !N && !G && !S, textScore, 0.52, "no_visual_request");
        rule(decision.classifierContext.hasFocusedTextInput && !V && !T && !Y && !X && !N && !G && !S, textScore, 0.38,
             "focused_input_bias");

        const double margin = image - textScore;
        if (margin >= 0.55) {
            decision.predictedDisposition = AssistantImageDisposition::sendTextAndImage;
            decision.reason = QStringLiteral("image_context_preferred");
            decision.confidence = std::min(0.98, 0.68 + 0.12 * std::min(margin, 2.0));
        } else if (margin > 0) {
            decision.predictedDisposition = AssistantImageDisposition::sendTextOnly;
            decision.reason = QStringLiteral("low_confidence_fallback_text_only");
            decision.confidence = 0.6;
        } else {
            decision.predictedDisposition = AssistantImageDisposition::sendTextOnly;
            decision.reason = QStringLiteral("text_only_preferred");
            decision.confidence = std::min(0.92, 0.6 + 0.1 * std::min(-margin, 2.0));
        }
    }
    if (routingEnabled) {
        decision.executedDisposition = decision.predictedDisposition;
    } else {
        decision.executedDisposition = AssistantImageDisposition::sendTextAndImage;
        decision.evidence.append(QStringLiteral("routing_disabled_force_image"));
    }
    decision.shouldSendImage = decision.executedDisposition == AssistantImageDisposition::sendTextAndImage;
    return decision;
}

} // namespace AssistantImageRouter
