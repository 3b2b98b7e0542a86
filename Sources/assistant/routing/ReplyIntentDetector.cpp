#include "assistant/routing/ReplyIntentDetector.h"

#include "assistant/routing/PhraseText.h"

namespace ReplyIntentDetector {

bool matches(const QString& text)
{
    static const QStringList direct {
        QStringLiteral("帮我回"), QStringLiteral("帮忙回"), QStringLiteral("请回复"), QStringLiteral("替我回"),
        QStringLiteral("代我回"), QStringLiteral("怎么回"), QStringLiteral("怎么回复"), QStringLiteral("回复一下"),
        QStringLiteral("回一下"), QStringLiteral("回他"), QStringLiteral("回她"), QStringLiteral("回对方"),
    };
    static const QStringList replyWords {QStringLiteral("回复"), QStringLiteral("回信"), QStringLiteral("答复"),
                                         QStringLiteral("回覆")};
    static const QStringList draftingWords {
        QStringLiteral("写"), QStringLiteral("拟"), QStringLiteral("起草"), QStringLiteral("生成"),
        QStringLiteral("准备"), QStringLiteral("弄"), QStringLiteral("给个"), QStringLiteral("来个"),
    };
    static const QStringList requestWords {QStringLiteral("帮我"), QStringLiteral("帮忙"), QStringLiteral("请"),
                                           QStringLiteral("替我"), QStringLiteral("代我"), QStringLiteral("给我")};

    const QString compact = PhraseText::compacted(text);
    if (compact.isEmpty())
        return false;
    if (PhraseText::containsAny(compact, direct))
        return true;
    return PhraseText::containsAny(compact, replyWords)
           && (PhraseText::containsAny(compact, draftingWords) || PhraseText::containsAny(compact, requestWords));
}

} // namespace ReplyIntentDetector
