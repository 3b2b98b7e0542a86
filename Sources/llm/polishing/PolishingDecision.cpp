/*
 * Judges with local pattern tests whether a dictated text should be rewritten, and names the kind
 * of application it goes to. `decision` settles the destination first, trims the text, then runs
 * its tests in turn and collects a reason code for each one that hits; a single code is enough to
 * ask for a rewrite. The helpers above it answer one question each about the text, and the
 * summaries turn the outcome into log fields. Between calls only constant tables and compiled
 * patterns are kept.
 */
#include "llm/polishing/PolishingDecision.h"

#include "diagnostics/AppLogger.h"
#include "llm/client/LLMText.h"

#include <QRegularExpression>
#include <QSet>

namespace VoiceTranscriptPolishingService {

namespace {

// Makes \s and \b follow Unicode, so the ideographic space is white space and Han characters are
// word characters.
constexpr QRegularExpression::PatternOptions unicode = QRegularExpression::UseUnicodePropertiesOption;

// Entries must be lower case: `destination` lowers the identifier before the lookup, so an entry
// with a capital would never match.
const QSet<QString>& aiBundleIdentifiers()
{
    static const QSet<QString> set{"com.openai.chatgpt", "com.openai.codex", "com.todesktop.230313mzl4w4u92",
                                   "com.anthropic.claudefordesktop"};
    return set;
}

const QSet<QString>& humanMessagingBundleIdentifiers()
{
    static const QSet<QString> set{"com.apple.mobilesms",      "com.bytedance.macos.feishu", "com.microsoft.teams2",
                                   "com.tencent.xinwechat",    "com.tinyspeck.slackmacgap",  "net.whatsapp.whatsapp",
                                   "ph.telegra.telegraph",     "ru.keepcoder.telegram"};
    return set;
}

// "Cursor" matches after lowering, "Cursor Nightly" does not.
const QStringList aiApplicationNames{"codex", "chatgpt", "cursor", "claude"};
const QStringList humanMessagingApplicationNames{"discord", "feishu",   "lark", "line", "messages", "slack",
                                                 "telegram", "wechat", "whatsapp", "飞书", "微信",  "企业微信"};

// Repeats of these are laughter or hesitation, not a stutter.
const QStringList interjections{"哈", "呵", "嘿", "啊", "呀", "哦", "噢", "嗯"};
// The repeated-character pattern needs one character three times running, so doubled phrases have
// to be listed.
const QStringList doubledPhrases{"那个那个", "这个这个", "然后然后", "就是就是", "所以所以", "但是但是",
                                 "对吧对吧", "是不是是不是", "我觉得我觉得", "我想我想", "我们我们"};
const QStringList fillers{"那个", "然后", "就是", "呃", "嗯", "哎"};

QString underscoredWhitespace(const QString& text)
{
    static const QRegularExpression whitespace(QStringLiteral("\\s+"), unicode);
    return QString(text).replace(whitespace, QStringLiteral("_"));
}

// Looks for a Han character three or more times in a row, then for the listed phrases in list
// order. "我我我想" yields "我我我"; "哈哈哈" is passed over and the search goes on, so a later stutter is
// still found.
std::optional<QString> likelyStutterMatch(const QString& text)
{
    static const QRegularExpression repeatedHan(QStringLiteral("(\\p{Han})\\1{2,}"), unicode);
    for (auto it = repeatedHan.globalMatch(text); it.hasNext();) {
        const QRegularExpressionMatch match = it.next();
        const QString evidence = match.captured(0);
        if (evidence.isEmpty() || interjections.contains(match.captured(1)))
            continue;
        return evidence;
    }
    for (const QString& phrase : doubledPhrases)
        if (text.contains(phrase))
            return phrase;
    return std::nullopt;
}

// Counts plain substrings, so a filler inside a longer word counts too. "嗯嗯嗯" is no stutter above
// but gives 3 here, which reaches the limit in `decision`.
int fillerCount(const QString& text)
{
    int count = 0;
    for (const QString& filler : fillers)
        count += int(text.count(filler));
    return count;
}

// Covers only U+4E00 to U+9FFF: kana, Hangul and ideographs outside that block do not count.
bool containsCJK(const QString& text)
{
    for (const char32_t scalar : text.toUcs4())
        if (scalar >= 0x4E00 && scalar <= 0x9FFF)
            return true;
    return false;
}

} // namespace

QString toString(Destination destination)
{
    switch (destination) {
    case Destination::ai:
        return QStringLiteral("ai");
    case Destination::humanMessaging:
        return QStringLiteral("human_messaging");
    case Destination::unknown:
        break;
    }
    return QStringLiteral("unknown");
}

// Compares with `toString`, so the words are spelled in one place; a new enum value must be added
// to this list too. The match is exact: "unknown" gives Destination::unknown, an unrecognised word
// gives nothing.
std::optional<Destination> destinationFromString(const QString& raw)
{
    for (const Destination d : {Destination::ai, Destination::humanMessaging, Destination::unknown})
        if (toString(d) == raw)
            return d;
    return std::nullopt;
}

// An empty transcript reads "empty" here, not "clean_text", although it is not polished either.
QString Decision::debugSummary() const
{
    return reasons.isEmpty() ? QStringLiteral("clean_text") : reasons.join(QLatin1Char(','));
}

QString Decision::destinationSummary() const
{
    return QStringLiteral("destination=") + toString(destination) + QStringLiteral(" app=") + logValue(applicationName)
           + QStringLiteral(" bundle=") + logValue(bundleIdentifier);
}

QString Decision::logValue(const std::optional<QString>& value)
{
    if (!value || value->isEmpty())
        return QStringLiteral("nil");
    return underscoredWhitespace(*value);
}

// The bundle identifier outranks the name: a listed messaging bundle gives humanMessaging even if
// the application is called "Claude". An absent value becomes an empty string, which no table
// holds.
Destination destination(const std::optional<QString>& applicationName, const std::optional<QString>& bundleIdentifier,
                        bool isInternalAIDestination)
{
    if (isInternalAIDestination)
        return Destination::ai;
    const QString bundle = bundleIdentifier.value_or(QString()).toLower();
    if (aiBundleIdentifiers().contains(bundle))
        return Destination::ai;
    if (humanMessagingBundleIdentifiers().contains(bundle))
        return Destination::humanMessaging;
    const QString name = LLMText::trimmed(applicationName.value_or(QString())).toLower();
    if (aiApplicationNames.contains(name))
        return Destination::ai;
    if (humanMessagingApplicationNames.contains(name))
        return Destination::humanMessaging;
    return Destination::unknown;
}

Decision decision(const QString& transcript, const std::optional<QString>& applicationName,
                  const std::optional<QString>& bundleIdentifier, bool isInternalAIDestination)
{
    // "the The" matches, "the then" does not, because the repeat must end at a word boundary.
    static const QRegularExpression repeatedLatinWord(QStringLiteral("\\b([A-Za-z][A-Za-z0-9.+#-]*)\\s+\\1\\b"),
                                                      unicode | QRegularExpression::CaseInsensitiveOption);
    static const QRegularExpression abnormalSpacing(QStringLiteral("[ \\t]{2,}|[ \\t]+[，。！？；：,.!?;:]"), unicode);
    static const QRegularExpression sentencePunctuation(QStringLiteral("[，。！？；：,.!?;:\\n]"), unicode);
    // Look-arounds stand in for \b because Han characters are word characters here: in "用Qt写" no
    // boundary separates "用" from "Q". A token needs at least two characters.
    static const QRegularExpression latinToken(QStringLiteral("(?i)(?<![a-z0-9])[a-z][a-z0-9.+#_-]{1,}(?![a-z0-9])"), unicode);

    Decision result;
    result.applicationName = applicationName;
    result.bundleIdentifier = bundleIdentifier;
    // Set before the empty check, so an empty transcript still reports its destination.
    result.destination = destination(applicationName, bundleIdentifier, isInternalAIDestination);

    const QString text = LLMText::trimmed(transcript);
    if (text.isEmpty()) {
        result.reasons = {QStringLiteral("empty")};
        return result;
    }
    const int length = LLMText::characterCount(text);

    if (const auto evidence = likelyStutterMatch(text)) {
        result.reasons.append(QStringLiteral("repeated_stutter"));
        // The stutter is dictated text: only its length is logged.
        ORVANE_LOG(QStringLiteral("polishingGate evidence reason=repeated_stutter matchLength=")
                   + QString::number(LLMText::characterCount(*evidence)) + QStringLiteral(" textLength=") + QString::number(length));
    }
    if (repeatedLatinWord.match(text).hasMatch())
        result.reasons.append(QStringLiteral("repeated_latin_word"));
    if (abnormalSpacing.match(text).hasMatch())
        result.reasons.append(QStringLiteral("abnormal_spacing"));
    // 20 characters without punctuation give this code alone, 30 give this and the next. From 30
    // on a text is polished whatever it holds.
    if (length >= 18 && !sentencePunctuation.match(text).hasMatch())
        result.reasons.append(QStringLiteral("long_text_without_punctuation"));
    if (length >= 30)
        result.reasons.append(QStringLiteral("long_message_formatting"));
    if (fillerCount(text) >= 3)
        result.reasons.append(QStringLiteral("excessive_fillers"));
    if (containsCJK(text)) {
        int tokens = 0;
        // `next` in the step moves the iterator on; without it the loop would not end. "用 Qt 和
        // CMake 写 demo" has three tokens and earns the code.
        for (auto it = latinToken.globalMatch(text); it.hasNext(); it.next())
            ++tokens;
        if (tokens >= 3)
            result.reasons.append(QStringLiteral("technical_entity_sequence"));
    }
    result.shouldPolish = !result.reasons.isEmpty();
    return result;
}

} // namespace VoiceTranscriptPolishingService
