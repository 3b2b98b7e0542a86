/*
 * Decides for a spoken or typed request whether it needs the screen, a web search or a drafted
 * reply. The remote path packs the request and its surroundings into a state, asks three yes-or-no
 * questions and decodes the answers into one decision. The local path matches the text against
 * phrase lists and anchored patterns. The remote path is used unless the settings turn it off, and
 * a failure while asking or decoding leads to the local result, so the caller gets the same kind
 * of decision either way, told apart by its source.
 */
#include "assistant/routing/AssistRoutingService.h"

#include "assistant/routing/PhraseText.h"
#include "configuration/PromptLibrary.h"
#include "diagnostics/AppLogger.h"
#include "llm/client/LLMAttempt.h"
#include "llm/client/LLMText.h"
#include "llm/client/VekDecisionService.h"

#include <QRegularExpression>

#include <cmath>

namespace AssistRoutingService {
namespace {

// Entries must be lower-case and in composed form, because localDecision lower-cases and composes
// the text before comparing. The same holds for the other phrase lists.
const QStringList& replyPhrases()
{
    static const QStringList list {
        QStringLiteral("帮我回复"), QStringLiteral("帮我回"), QStringLiteral("替我回"), QStringLiteral("回复他"),
        QStringLiteral("回复她"), QStringLiteral("回复对方"), QStringLiteral("回一下"), QStringLiteral("怎么回"),
        QStringLiteral("写个回复"), QStringLiteral("reply to"), QStringLiteral("draft a reply"), QStringLiteral("respond to"),
        QStringLiteral("réponds"), QStringLiteral("antworten"), QStringLiteral("返信"), QStringLiteral("답장"),
        QStringLiteral("ответь"),
    };
    return list;
}

// Cancels matches of the reply list: “不要回复他” holds both “回复他” and “不要回复”, so without this list a
// refusal would count as a request.
const QStringList& replyNegations()
{
    static const QStringList list {QStringLiteral("不要回复"), QStringLiteral("不用回复"), QStringLiteral("don't reply"),
                                   QStringLiteral("do not reply")};
    return list;
}

const QStringList& screenPhrases()
{
    static const QStringList list {
        QStringLiteral("屏幕"), QStringLiteral("截图"), QStringLiteral("这张图"), QStringLiteral("这个页面"),
        QStringLiteral("这段"), QStringLiteral("这里"), QStringLiteral("上面"), QStringLiteral("这个是什么"),
        QStringLiteral("screen"), QStringLiteral("screenshot"), QStringLiteral("this page"), QStringLiteral("this image"),
        QStringLiteral("selected text"), QStringLiteral("écran"), QStringLiteral("bildschirm"), QStringLiteral("画面"),
        QStringLiteral("화면"), QStringLiteral("экран"),
    };
    return list;
}

const QStringList& searchPhrases()
{
    static const QStringList list {
        QStringLiteral("搜索"), QStringLiteral("搜一下"), QStringLiteral("查一下"), QStringLiteral("查查"),
        QStringLiteral("联网"), QStringLiteral("天气"), QStringLiteral("最新"), QStringLiteral("实时"),
        QStringLiteral("票价"), QStringLiteral("航班"), QStringLiteral("汇率"), QStringLiteral("股价"),
        QStringLiteral("search"), QStringLiteral("look up"), QStringLiteral("weather"), QStringLiteral("latest"),
        QStringLiteral("current price"), QStringLiteral("exchange rate"), QStringLiteral("météo"), QStringLiteral("wetter"),
        QStringLiteral("天気"), QStringLiteral("날씨"), QStringLiteral("погода"),
    };
    return list;
}

// An address is weak evidence by itself; localDecision lets it count only together with a phrase
// from readingPhrases.
const QStringList& webAddressPhrases()
{
    static const QStringList list {QStringLiteral("https://"), QStringLiteral("http://")};
    return list;
}

const QStringList& readingPhrases()
{
    static const QStringList list {
        QStringLiteral("读取"), QStringLiteral("打开"), QStringLiteral("总结"), QStringLiteral("分析"), QStringLiteral("查看"),
        QStringLiteral("read"), QStringLiteral("open"), QStringLiteral("summarize"), QStringLiteral("analyse"),
        QStringLiteral("analyze"),
    };
    return list;
}

// Needed because a refusal contains the very word it refuses: “不要搜索” includes “搜索”.
const QStringList& noSearchPhrases()
{
    static const QStringList list {
        QStringLiteral("不要搜索"), QStringLiteral("不用搜索"), QStringLiteral("不要联网"), QStringLiteral("不用联网"),
        QStringLiteral("don't search"), QStringLiteral("do not search"), QStringLiteral("offline"),
    };
    return list;
}

const QStringList& noScreenPhrases()
{
    static const QStringList list {QStringLiteral("不要带图"), QStringLiteral("不用截图"), QStringLiteral("不要截图"),
                                   QStringLiteral("don't include screen"), QStringLiteral("no screenshot")};
    return list;
}

// Recognises requests that point at something without naming it. Each pattern is anchored at both
// ends, so the whole request must have that shape: “这个怎么填” matches, while “这个表格怎么填” does not,
// because it names the form.
const QList<QRegularExpression>& implicitScreenExpressions()
{
    // The list is compiled once, on the first call, and shared afterwards; initialisation of a
    // function-local static is thread-safe.
    static const QList<QRegularExpression> expressions = [] {
        const QStringList patterns {
            QStringLiteral("^(?:请|麻烦|帮我|替我|给我|能不能|可以)?(?:他|她|它|他们|她们|对方)(?:到底|刚才|刚刚|在)?(?:想)?(?:说|讲|写|发|表达|表示)?(?:了|的|的是)?(?:啥|什么|什么意思|啥意思|什么内容)(?:呢|啊|呀)?$"),
            QStringLiteral("^(?:请|麻烦|帮我|替我|给我|能不能|可以)?(?:他|她|它|他们|她们|对方)?为什么(?:这么|这样)(?:说|讲|写|做)(?:呢|啊|呀)?$"),
            QStringLiteral("^(?:请|麻烦|帮我|替我|给我|能不能|可以)?(?:这|那|这个|那个|这样|那样|这句话|这条消息|这一项|这些|这几个)(?:是什么|是啥|是什么意思|什么意思|啥意思|怎么看|怎么选|怎么弄|怎么填|怎么改|怎么操作|怎么处理|怎么办|咋办|怎么回事|有什么区别|哪个好|对不对|行不行|可以吗|可以不可以)(?:呢|啊|呀)?$"),
            QStringLiteral("^(?:请|麻烦|帮我|替我|给我|能不能|可以)?(?:看看|看一下|看下|翻译一下|翻译下|解释一下|解释下|总结一下|总结下|读一下|读下|分析一下|分析下|怎么选|怎么弄|怎么操作|怎么处理|怎么填|怎么改)(?:呢|啊|呀)?$"),
            QStringLiteral("^(?:please\\s+)?(?:what\\s+(?:did|does|is)\\s+(?:he|she|they|it|this|that)\\s*(?:say|mean|saying|about)?|(?:can you\\s+)?(?:explain|translate|summarize|read|check|look at)\\s+(?:this|that|it)|(?:can you\\s+)?take a look)$"),
            QStringLiteral("^(?:これ|それ)(?:は)?(?:何|どういう意味)(?:ですか)?$"),
            QStringLiteral("^(?:이거|이것|그거)\\s*(?:무슨 뜻|뭐야|뭐예요)$"),
            QStringLiteral("^(?:что это значит|что он сказал|что она сказала)$"),
        };
        QList<QRegularExpression> compiled;
        // With this option \s also matches spaces outside ASCII, such as the full-width space,
        // which matters for the English and Korean patterns. Case is not ignored, so the input
        // must already be lower-case.
        for (const QString& pattern : patterns)
            compiled.append(QRegularExpression(pattern, QRegularExpression::UseUnicodePropertiesOption));
        return compiled;
    }();
    return expressions;
}

bool isImplicitScreenRequest(const QString& lowered)
{
    // The anchors make this trimming necessary: with its question mark left on, “这个是什么？” would
    // fail at the closing $.
    const QString trimmed = PhraseText::trimmedOfSpacesAndPunctuation(lowered);
    for (const QRegularExpression& expression : implicitScreenExpressions()) {
        if (expression.match(trimmed).hasMatch())
            return true;
    }
    return false;
}

QString flag(bool value)
{
    return value ? QStringLiteral("true") : QStringLiteral("false");
}

// A missing value becomes an empty string, so the key is still present in the state. The count
// limits how much of a long text is sent.
VekValue cut(const std::optional<QString>& text, int count)
{
    return VekValue::string(LLMText::leadingCharacters(text.value_or(QString()), count));
}

// The clock counts in seconds. A start at 10.0 and a reading of 10.2507 give 250, since fractions
// are cut off, and a negative difference is reported as 0.
qint64 elapsedMs(const Clock& clock, double started)
{
    return qint64(std::max(0.0, std::floor((clock.uptime() - started) * 1000.0)));
}

// Builds a new decision that differs only in the source passed in; flags, confidence and evidence
// are carried over.
AssistRoutingDecision withSource(const AssistRoutingDecision& decision, const QString& source)
{
    return AssistRoutingDecision(decision.includeScreen(), decision.needsSearch(), decision.draftReply(),
                                 decision.confidence(), source, decision.evidence());
}

} // namespace

// Works on the text alone, without network or settings, so it can serve both as the configured
// choice and as the fallback. Its confidence is the fixed value 0.6.
AssistRoutingDecision localDecision(const QString& text)
{
    // Canonically equivalent accented letters match the composed lists.
    const QString lowered = text.toLower().normalized(QString::NormalizationForm_C);
    const auto contains = [&](const QStringList& list) { return PhraseText::containsAny(lowered, list); };

    const bool draftReply = contains(replyPhrases()) && !contains(replyNegations());
    const bool implicit = isImplicitScreenRequest(lowered);
    // Any one sign is enough. A request to draft a reply counts as a screen candidate even when it
    // does not mention the screen.
    const bool screenCandidate = draftReply || implicit || contains(screenPhrases());
    // A search phrase is enough alone, whereas a web address needs a reading verb such as
    // “summarize” beside it.
    const bool searchCandidate = contains(searchPhrases()) || (contains(webAddressPhrases()) && contains(readingPhrases()));
    const bool needsSearch = searchCandidate && !contains(noSearchPhrases());
    // The refusal is applied last, so it overrides all three signs, including a reply request.
    const bool screen = screenCandidate && !contains(noScreenPhrases());
    QStringList evidence;
    // Recorded only if the screen is still wanted; when a refusal has cancelled it, the implicit
    // match leaves no trace.
    if (implicit && screen)
        evidence.append(QStringLiteral("implicit_screen_reference"));
    return AssistRoutingDecision(screen, needsSearch, draftReply, 0.6, QStringLiteral("local_fallback"), evidence);
}

// Accepts all three answers or none: one missing or malformed answer throws, and decide then drops
// the whole response in favour of the local rules.
AssistRoutingDecision decode(const VekDecisionResponse& response)
{
    bool values[3] = {false, false, false};
    std::optional<double> confidence;
    // These names must equal the keys that questions inserts, and their order fixes which flag
    // each slot of values becomes.
    const QString names[3] = {QStringLiteral("include_screen"), QStringLiteral("needs_search"), QStringLiteral("draft_reply")};
    for (int i = 0; i < 3; ++i) {
        const auto found = response.answers.constFind(names[i]);
        if (found == response.answers.cend())
            throw AssistRoutingError();
        const VekAnswer& answer = found.value();
        // The choice is tested for presence before it is dereferenced. Only the exact strings yes
        // and no pass, the same two that questions offers as criteria.
        if (answer.type != QLatin1String("choice") || !answer.choice
            || (*answer.choice != QLatin1String("yes") && *answer.choice != QLatin1String("no")))
            throw AssistRoutingError();
        if (answer.confidence) {
            const double c = *answer.confidence;
            // The finiteness test is needed because NaN compares false with both bounds and would
            // otherwise get through.
            if (!std::isfinite(c) || c < 0 || c > 1)
                throw AssistRoutingError();
            // The least certain answer sets the confidence of the whole: 0.9, none and 0.7 give
            // 0.7. If no answer carries a confidence, the decision gets 0.5.
            confidence = confidence ? std::min(*confidence, c) : c;
        }
        values[i] = *answer.choice == QLatin1String("yes");
    }
    return AssistRoutingDecision(values[0], values[1], values[2], confidence.value_or(0.5), QStringLiteral("vek"), {});
}

// Describes the situation for the remote decision. Every text is capped, so a long selection or
// conversation cannot make the request grow without limit.
VekValue state(const QString& text, const EnvironmentContext& environment, const QList<AssistantNote>& recentConversation)
{
    VekValue::Array notes;
    // Keeps the last six notes in their original order: ten notes start at index 4, and three
    // notes start at 0 because the negative difference is raised to zero.
    const qsizetype first = std::max<qsizetype>(0, recentConversation.size() - 6);
    for (qsizetype i = first; i < recentConversation.size(); ++i) {
        const AssistantNote& note = recentConversation.at(i);
        notes.push_back(VekValue::object({
            {QStringLiteral("role"), VekValue::string(toString(note.resolvedRole()))},
            {QStringLiteral("text"), cut(note.text, 500)},
        }));
    }
    return VekValue::object({
        {QStringLiteral("user_text"), cut(text, 2000)},
        {QStringLiteral("frontmost_app"), cut(environment.frontmostAppName, 200)},
        {QStringLiteral("bundle_id"), cut(environment.bundleIdentifier, 200)},
        {QStringLiteral("window_title"), cut(environment.windowTitle, 300)},
        {QStringLiteral("has_focused_input"), VekValue::boolean(environment.hasFocusedTextInput.value_or(false))},
        {QStringLiteral("focused_text_preview"), cut(environment.focusedTextPreview, 500)},
        {QStringLiteral("selected_text"), cut(environment.selectedText, 500)},
        {QStringLiteral("recent_conversation"), VekValue::array(std::move(notes))},
    });
}

// Asks one question per flag. All three share the configured system prompt, followed by a line
// that restricts the answer to that flag, and each is stored under the name that decode looks up.
VekQuestions questions(const AppConfiguration& configuration)
{
    const QString shared = PromptLibrary::text(PromptLibrary::Key::vekIntentRoutingSystem, configuration);
    VekQuestions asked;
    for (const QString& name : {QStringLiteral("include_screen"), QStringLiteral("needs_search"), QStringLiteral("draft_reply")}) {
        QMap<QString, QString> criteria;
        criteria.insert(QStringLiteral("yes"), name + QStringLiteral(" 为真"));
        criteria.insert(QStringLiteral("no"), name + QStringLiteral(" 为假"));
        asked.insert(name, VekQuestion::choice(criteria, shared + QStringLiteral("\n本题只判断 ") + name
                                                             + QStringLiteral("，返回 yes 或 no。")));
    }
    return asked;
}

double remoteTimeoutSeconds(const AppConfiguration& configuration)
{
    const ZenuCloudSnapshotPtr snapshot = configuration.context().snapshot();
    // Each level is checked before the next is read. A configured 1500 becomes 1.5 seconds; if any
    // level is absent, the limit is 2 seconds.
    if (snapshot && snapshot->settings && snapshot->settings->assistRoutingTimeoutMs)
        return double(*snapshot->settings->assistRoutingTimeoutMs) / 1000.0;
    return 2.0;
}

// Parameters are taken by value so that they live in the coroutine frame across the remote wait;
// text in particular is still needed afterwards for the fallback.
QCoro::Task<AssistRoutingDecision> decide(LLMCallContext context, QString text, EnvironmentContext environment,
                                          QList<AssistantNote> recentConversation, AssistRemoteDecision remoteDecision)
{
    const ZenuCloudSnapshotPtr snapshot = context.configuration.context().snapshot();
    // Only an explicit false skips the remote call. Without a snapshot or settings the remote
    // decision is still tried.
    if (snapshot && snapshot->settings && snapshot->settings->assistRoutingEnabled == false) {
        AppLogger::shared().log([] { return QStringLiteral("assist routing source=local_configured"); });
        co_return withSource(localDecision(text), QStringLiteral("local_configured"));
    }

    VekValue told = state(text, environment, recentConversation);
    VekQuestions asked = questions(context.configuration);
    Clock& clock = *context.runtime.clock;
    // Taken after the state and questions are built, so the logged time covers the wait and the
    // decoding but not that preparation.
    const double started = clock.uptime();
    std::exception_ptr failure;
    try {
        VekDecisionResponse response;
        // A supplied function replaces the service call and receives no timeout from here. Only
        // one branch runs, so told and asked are moved from once.
        if (remoteDecision) {
            response = co_await remoteDecision(std::move(told), std::move(asked));
        } else {
            const double timeout = remoteTimeoutSeconds(context.configuration);
            response = co_await VekDecisionService::decide(context, std::move(told), std::move(asked), timeout);
        }
        // Decoding stays inside the try so that an unusable answer is treated like a failed call.
        const AssistRoutingDecision decision = decode(response);
        const qint64 elapsed = elapsedMs(clock, started);
        AppLogger::shared().log([&] {
            return QStringLiteral("assist routing source=vek screen=") + flag(decision.includeScreen())
                   + QStringLiteral(" search=") + flag(decision.needsSearch()) + QStringLiteral(" reply=")
                   + flag(decision.draftReply()) + QStringLiteral(" replyForcesScreen=")
                   + flag(decision.evidence().contains(QStringLiteral("reply_requires_screen")))
                   + QStringLiteral(" elapsedMs=") + QString::number(elapsed);
        });
        co_return decision;
    } catch (...) {
        // Keeps the exception beyond the handler, where the log line below describes it as the
        // reason for falling back.
        failure = std::current_exception();
    }
    const AssistRoutingDecision local = localDecision(text);
    const qint64 elapsed = elapsedMs(clock, started);
    AppLogger::shared().log([&] {
        return QStringLiteral("assist routing source=local_fallback screen=") + flag(local.includeScreen())
               + QStringLiteral(" search=") + flag(local.needsSearch()) + QStringLiteral(" reply=")
               + flag(local.draftReply()) + QStringLiteral(" reason=") + llmFailureDescription(failure)
               + QStringLiteral(" elapsedMs=") + QString::number(elapsed);
    });
    co_return local;
}

} // namespace AssistRoutingService
