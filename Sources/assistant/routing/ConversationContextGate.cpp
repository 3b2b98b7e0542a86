/*
 * Judges from the wording of a request whether it needs the earlier conversation. The text passes
 * through three phrase tests in a fixed order, and the first hit sets both the mode and the reason
 * code. Opening words that carry on a task give continuation, while words that point back at an
 * answer or at a numbered choice give followUp. A request that passes every test unmatched is
 * standalone. The two small functions before the gate turn the mode into what a caller may load.
 */
#include "assistant/routing/ConversationContextGate.h"

#include "assistant/routing/PhraseText.h"
#include "llm/client/LLMText.h"

namespace {

// Tested with a case-sensitive startsWith against lowercased text, so a new English entry must be
// in lower case or it can't match.
const QStringList& continuationPrefixes()
{
    static const QStringList phrases {
        QStringLiteral("继续"), QStringLiteral("接着"), QStringLiteral("然后"), QStringLiteral("还有"),
        QStringLiteral("另外"), QStringLiteral("再帮"), QStringLiteral("再把"), QStringLiteral("再说"),
        QStringLiteral("补充"), QStringLiteral("改成"), QStringLiteral("换成"), QStringLiteral("重写"),
        QStringLiteral("重来"), QStringLiteral("缩短"), QStringLiteral("写长"), QStringLiteral("写短"),
        QStringLiteral("详细点"), QStringLiteral("简短点"), QStringLiteral("continue"), QStringLiteral("go on"),
        QStringLiteral("also"), QStringLiteral("rewrite"), QStringLiteral("shorten"), QStringLiteral("make it"),
    };
    return phrases;
}

const QStringList& referenceMarkers()
{
    static const QStringList phrases {
        QStringLiteral("刚才"), QStringLiteral("上面"), QStringLiteral("上一条"), QStringLiteral("上一个"),
        QStringLiteral("前面"), QStringLiteral("之前那个"), QStringLiteral("你刚才"), QStringLiteral("你前面"),
        QStringLiteral("这个回答"), QStringLiteral("这个答案"), QStringLiteral("这段话"), QStringLiteral("这句话"),
        QStringLiteral("这个方案"), QStringLiteral("按这个"), QStringLiteral("基于刚才"), QStringLiteral("这是啥回答"),
        QStringLiteral("这是什么回答"), QStringLiteral("为什么这么回答"), QStringLiteral("上述"), QStringLiteral("前述"),
        QStringLiteral("previous answer"), QStringLiteral("last answer"), QStringLiteral("above"),
        QStringLiteral("as mentioned"), QStringLiteral("what you said"),
    };
    return phrases;
}

// Kept in compacted form, as the test compares them.
const QStringList& choiceReferences()
{
    // The lambda runs once, on the first call, and the static keeps its result. Each phrase goes
    // through the same function as the request, so both sides lose the same characters: "方案 一" in
    // a request becomes "方案一" before it is compared.
    static const QStringList phrases = [] {
        const QStringList raw {
            QStringLiteral("case一"), QStringLiteral("case二"), QStringLiteral("case三"), QStringLiteral("case1"),
            QStringLiteral("case2"), QStringLiteral("case3"), QStringLiteral("第一个case"), QStringLiteral("第二个case"),
            QStringLiteral("第三个case"), QStringLiteral("第1个case"), QStringLiteral("第2个case"), QStringLiteral("第3个case"),
            QStringLiteral("选项一"), QStringLiteral("选项二"), QStringLiteral("选项三"), QStringLiteral("选项1"),
            QStringLiteral("选项2"), QStringLiteral("选项3"), QStringLiteral("方案一"), QStringLiteral("方案二"),
            QStringLiteral("方案三"), QStringLiteral("方案1"), QStringLiteral("方案2"), QStringLiteral("方案3"),
            QStringLiteral("截图一"), QStringLiteral("截图二"), QStringLiteral("截图三"), QStringLiteral("第1张截图"),
            QStringLiteral("第2张截图"), QStringLiteral("第3张截图"), QStringLiteral("第一张截图"), QStringLiteral("第二张截图"),
            QStringLiteral("第三张截图"), QStringLiteral("第一个选项"), QStringLiteral("第二个选项"), QStringLiteral("第三个选项"),
        };
        QStringList compacted;
        for (const QString& phrase : raw)
            compacted.append(PhraseText::withoutSpacesAndPunctuation(phrase));
        return compacted;
    }();
    return phrases;
}

} // namespace

bool includesRecentConversation(ConversationContextMode mode)
{
    return mode != ConversationContextMode::standalone;
}

int maximumNoteCount(ConversationContextMode mode)
{
    switch (mode) {
    case ConversationContextMode::standalone:
        return 0;
    case ConversationContextMode::followUp:
        return 4;
    case ConversationContextMode::continuation:
        return 6;
    }
    // Reached only by a value outside the enumerators. With no default label, a compiler can warn
    // when a new mode has no case.
    return 0;
}

namespace ConversationContextGate {

ConversationContextDecision decide(const QString& text, bool historyRequested, bool historyAvailable)
{
    // Without usable history the wording doesn't matter, so this comes before the phrase tests.
    // When history was neither requested nor available, the reason is "notRequested".
    if (!historyRequested || !historyAvailable) {
        return {ConversationContextMode::standalone,
                historyRequested ? QStringLiteral("noHistory") : QStringLiteral("notRequested")};
    }
    const QString normalized = LLMText::trimmed(text).toLower();
    if (normalized.isEmpty())
        return {ConversationContextMode::standalone, QStringLiteral("emptyRequest")};
    // Continuation is tested first because it has the larger note budget: "继续上面的" also holds the
    // reference marker "上面", yet becomes continuation with 6 notes and not followUp with 4.
    for (const QString& prefix : continuationPrefixes()) {
        if (normalized.startsWith(prefix))
            return {ConversationContextMode::continuation, QStringLiteral("continuationMarker")};
    }
    if (PhraseText::containsAny(normalized, referenceMarkers()))
        return {ConversationContextMode::followUp, QStringLiteral("referenceMarker")};
    // The compacted copy serves this test alone. The two tests before it need the spaces, as "go
    // on" and "last answer" contain one.
    if (PhraseText::containsAny(PhraseText::withoutSpacesAndPunctuation(normalized), choiceReferences()))
        return {ConversationContextMode::followUp, QStringLiteral("choiceReference")};
    return {ConversationContextMode::standalone, QStringLiteral("selfContainedRequest")};
}

} // namespace ConversationContextGate
