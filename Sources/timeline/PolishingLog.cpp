/*
 * Rebuilds a readable account of one polishing run from a note's status, duration, saved texts and
 * a compact detail string. The status decides the header, the symbol and whether run-only
 * information is shown, while detailValue pulls single tokens out of the detail string for the
 * rest. Codes pass through label tables, and a code without an entry stays visible as written.
 * Missing values are mostly dropped, but where a run took place some are replaced by a notice that
 * nothing was recorded.
 */
#include "timeline/PolishingLog.h"

#include "configuration/L10n.h"
#include "model/assistant/AssistantNote.h"

#include <QStringDecoder>

namespace {

// These must match the status text stored on the note exactly. The table in statusText repeats the
// same codes as literals, so a changed code has to be changed in both places.
const QString success = QStringLiteral("success");
const QString noChange = QStringLiteral("no_change");
const QString fallback = QStringLiteral("fallback");
const QString skipped = QStringLiteral("skipped");
const QString disabled = QStringLiteral("disabled");

// A listed code by its label, any other code as written.
QString mapped(const QString& code, std::initializer_list<std::pair<const char*, const char*>> table)
{
    // Tries the entries in order and the first match wins. The key is compared as Latin-1, so
    // table keys must stay plain ASCII, while labels are read as UTF-8.
    for (const auto& [key, label] : table) {
        if (code == QLatin1String(key))
            return L10n::text(QString::fromUtf8(label));
    }
    return code;
}

// Takes one code, not a list; reasonText splits the recorded list before calling this.
QString reasonLabel(const QString& code)
{
    return mapped(code, {
        {"ai_destination", L10N_MARK("AI 输入无需润色")},
        {"human_messaging_destination", L10N_MARK("面向人的聊天输入")},
        {"clean_text", L10N_MARK("文本质量正常")},
        {"empty", L10N_MARK("空文本")},
        {"repeated_stutter", L10N_MARK("疑似口吃重复")},
        {"repeated_latin_word", L10N_MARK("英文单词重复")},
        {"abnormal_spacing", L10N_MARK("空格或标点异常")},
        {"long_text_without_punctuation", L10N_MARK("长句缺少标点")},
        {"long_message_formatting", L10N_MARK("长消息需要格式整理")},
        {"excessive_fillers", L10N_MARK("填充词过多")},
    });
}

// Several codes may share one label: "window_only" and "conversation_unavailable" read the same,
// so the displayed text can't be mapped back to a single code.
QString sentContextStatusLabel(const QString& code)
{
    return mapped(code, {
        {"available_conversation", L10N_MARK("已带入当前聊天会话的近期 Zenu 输入")},
        {"empty_conversation", L10N_MARK("当前聊天会话暂无 Zenu 输入记录")},
        {"window_only", L10N_MARK("无法确认聊天会话，不带入旧上下文")},
        {"conversation_unavailable", L10N_MARK("无法确认聊天会话，不带入旧上下文")},
        {"available", L10N_MARK("已带入")},
        {"empty", L10N_MARK("无本人历史")},
        {"disabled", L10N_MARK("设置已关闭")},
        {"unsupported_app", L10N_MARK("当前应用暂不支持本人历史采集（不影响热词）")},
        {"target_unavailable", L10N_MARK("未锁定目标窗口")},
        {"target_changed_at_recording_start", L10N_MARK("录音开始时会话定位发生变化，不带入旧上下文")},
        {"target_changed", L10N_MARK("录音期间窗口变化")},
        {"regression_harness", L10N_MARK("回归测试隔离")},
        {"not_attempted", L10N_MARK("未尝试")},
    });
}

QString scopeLabel(const QString& code)
{
    return mapped(code, {
        {"conversation", L10N_MARK("当前聊天会话")},
        {"window", L10N_MARK("系统窗口（不复用历史）")},
        {"unavailable", L10N_MARK("无法确认会话（不复用历史）")},
    });
}

// Gives 0 to 15, or -1 for anything else, which lets percentDecoded reject bad input before it
// does arithmetic on it. For example 'b' gives 11.
int hexValue(QChar c)
{
    const char16_t u = c.unicode();
    if (u >= '0' && u <= '9')
        return u - '0';
    if (u >= 'a' && u <= 'f')
        return u - 'a' + 10;
    if (u >= 'A' && u <= 'F')
        return u - 'A' + 10;
    return -1;
}

// Percent-encoding removed; none when a "%" lacks two hex digits or the bytes are not UTF-8.
std::optional<QString> percentDecoded(const QString& value)
{
    QByteArray bytes;
    // Works on UTF-8 bytes because an escape stands for a byte, not a character. Unescaped
    // non-ASCII text passes through unchanged, since no byte of a multi-byte UTF-8 sequence equals
    // "%".
    const QByteArray utf8 = value.toUtf8();
    for (qsizetype i = 0; i < utf8.size(); ++i) {
        if (utf8.at(i) != '%') {
            bytes.append(utf8.at(i));
            continue;
        }
        // Two more bytes must follow the "%". In "50%" the index is 2 and the size 3, so 4 >= 3
        // and the result is none.
        if (i + 2 >= utf8.size())
            return std::nullopt;
        const int high = hexValue(QLatin1Char(utf8.at(i + 1)));
        const int low = hexValue(QLatin1Char(utf8.at(i + 2)));
        if (high < 0 || low < 0)
            return std::nullopt;
        // For "%E4" this is 14 * 16 + 4 = 228, one byte of a longer sequence, which is why
        // decoding to text waits until all bytes are gathered.
        bytes.append(char(high * 16 + low));
        // Skips the two digits; the loop's own increment then moves past the "%".
        i += 2;
    }
    // Stateless makes a sequence cut off at the end count as an error instead of being held back
    // for more input.
    QStringDecoder decoder(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
    const QString text = decoder.decode(bytes);
    // The decoder does its work when the result is converted to a QString, so the error flag means
    // something only after the line above.
    if (decoder.hasError())
        return std::nullopt;
    return text;
}

// Passes a missing value through as missing, so compactLine can still leave the pair out instead
// of showing a bare unit.
std::optional<QString> withUnit(const std::optional<QString>& value)
{
    return value ? std::optional<QString>(*value + QStringLiteral(" ms")) : std::nullopt;
}

// Detail values can't contain spaces, because tokens are split on them. Underscores are therefore
// shown as spaces: "a_b" reads "a b".
std::optional<QString> spaced(const std::optional<QString>& value)
{
    return value ? std::optional<QString>(QString(*value).replace(QLatin1Char('_'), QLatin1Char(' '))) : std::nullopt;
}

bool filled(const std::optional<QString>& text)
{
    return text && !text->isEmpty();
}

// The pairs that have a value; an empty line when none has.
DetailLine compactLine(std::initializer_list<std::pair<const char*, std::optional<QString>>> pairs)
{
    DetailLine line;
    for (const auto& [label, value] : pairs) {
        if (value)
            line.append({L10n::text(QString::fromUtf8(label)), *value});
    }
    return line;
}

} // namespace

PolishingLog::PolishingLog(Fields fields)
    : m(std::move(fields))
{
}

std::optional<PolishingLog> PolishingLog::forNote(const AssistantNote& note)
{
    if (!note.transcriptionPolishingStatus)
        return std::nullopt;
    // The braces fill Fields by position, so this order must follow the declaration. Several
    // neighbours share one type, and swapping them would still compile.
    return PolishingLog({*note.transcriptionPolishingStatus, note.transcriptionPolishingTimeMs,
        note.transcriptionPolishingDetail, note.transcriptionPolishingInputText, note.transcriptionPolishingOutputText,
        note.transcriptionPolishingSystemPrompt, note.transcriptionPolishingUserPrompt});
}

std::optional<QString> PolishingLog::detailValue(const QString& key) const
{
    if (!m.detail)
        return std::nullopt;
    // Including "=" in the prefix stops a key from matching a longer one: "app" does not match
    // "appName=x". Tokens are tested from their start, so "reasons" does not match "gateReasons="
    // either.
    const QString prefix = key + QLatin1Char('=');
    for (const QString& piece : m.detail->split(QLatin1Char(' '), Qt::SkipEmptyParts)) {
        // Everything after the first "=" is returned, including further "=" signs.
        if (piece.startsWith(prefix))
            return piece.mid(prefix.size());
    }
    return std::nullopt;
}

// True for the three outcomes in which polishing was called, whatever came of it. Skipped,
// disabled and unknown statuses are false, and lines() and blocks() then omit their "not recorded"
// notices.
bool PolishingLog::ran() const
{
    return m.status == success || m.status == noChange || m.status == fallback;
}

// Returns the source text, not a translation; destinationText does the lookup. A missing token
// equals none of the codes and reads as not recorded, and so does a code not listed here.
QString PolishingLog::destinationSource() const
{
    const std::optional<QString> destination = detailValue(QStringLiteral("destination"));
    if (destination == QStringLiteral("ai"))
        return QStringLiteral(L10N_MARK("AI 输入"));
    if (destination == QStringLiteral("human_messaging"))
        return QStringLiteral(L10N_MARK("人与人聊天"));
    if (destination == QStringLiteral("unknown"))
        return QStringLiteral(L10N_MARK("其他应用"));
    return QStringLiteral(L10N_MARK("未记录"));
}

QString PolishingLog::destinationText() const
{
    return L10n::text(destinationSource());
}

QString PolishingLog::headerText() const
{
    // Picks between two complete sentences instead of appending the duration, so each can be
    // translated as a whole.
    const auto timed = [this](const QString& plain, const QString& withDuration) {
        return m.durationMs ? L10n::format(withDuration, *m.durationMs) : L10n::text(plain);
    };
    if (m.status == success)
        return timed(QStringLiteral(L10N_MARK("润色日志：已触发并完成")),
                     QStringLiteral(L10N_MARK("润色日志：已触发并完成 · {0} ms")));
    if (m.status == noChange)
        return timed(QStringLiteral(L10N_MARK("润色日志：已调用但无变化")),
                     QStringLiteral(L10N_MARK("润色日志：已调用但无变化 · {0} ms")));
    if (m.status == fallback)
        return timed(QStringLiteral(L10N_MARK("润色日志：已触发，失败后使用原文")),
                     QStringLiteral(L10N_MARK("润色日志：已触发，失败后使用原文 · {0} ms")));
    // A skipped run shows where the text was going in place of a duration.
    if (m.status == skipped)
        return L10n::format(QStringLiteral(L10N_MARK("润色日志：未触发 · {0}")), destinationText());
    if (m.status == disabled)
        return L10n::text(QStringLiteral(L10N_MARK("润色日志：未开启")));
    return L10n::text(QStringLiteral(L10N_MARK("润色日志：状态未知")));
}

QString PolishingLog::headerSymbol() const
{
    if (m.status == success)
        return QStringLiteral("wand.and.stars");
    if (m.status == noChange)
        return QStringLiteral("equal.circle");
    if (m.status == fallback)
        return QStringLiteral("exclamationmark.arrow.triangle.2.circlepath");
    if (m.status == skipped)
        return QStringLiteral("forward");
    // Disabled and unknown statuses share this symbol.
    return QStringLiteral("wand.and.stars.inverse");
}

// Unlike the header, which calls an unlisted status unknown, this shows the raw code.
QString PolishingLog::statusText() const
{
    return mapped(m.status, {
        {"success", L10N_MARK("已触发并完成")},
        {"no_change", L10N_MARK("已调用但无变化")},
        {"fallback", L10N_MARK("已触发，失败后使用原文")},
        {"skipped", L10N_MARK("未触发")},
        {"disabled", L10N_MARK("未开启")},
    });
}

QString PolishingLog::reasonText() const
{
    std::optional<QString> value = detailValue(QStringLiteral("gateReasons"));
    // The second key is read only when the first token is absent. An empty "gateReasons=" counts
    // as present and yields an empty text.
    if (!value)
        value = detailValue(QStringLiteral("reasons"));
    if (!value)
        return L10n::text(m.status == disabled ? QStringLiteral(L10N_MARK("设置开关关闭")) : QStringLiteral(L10N_MARK("未记录")));
    QStringList labels;
    // Each code is labelled separately, so "clean_text,foo" gives the label of the first, then
    // "、", then "foo" as written.
    for (const QString& code : value->split(QLatin1Char(','), Qt::SkipEmptyParts))
        labels.append(reasonLabel(code));
    return labels.join(QStringLiteral("、"));
}

QList<DetailLine> PolishingLog::lines() const
{
    const auto value = [this](const char* key) { return detailValue(QString::fromLatin1(key)); };
    QList<DetailLine> all;
    // All three values always exist, so this line survives the final filter whatever the status.
    all.append(compactLine({{L10N_MARK("状态"), statusText()}, {L10N_MARK("目标"), destinationText()},
                            {L10N_MARK("原因"), reasonText()}}));
    if (ran()) {
        // For a run that took place, an absent provider, model or thinking setting is stated
        // openly instead of being dropped.
        const QString unrecorded = L10n::text(QStringLiteral(L10N_MARK("该次未记录")));
        const std::optional<QString> thinking = value("thinking");
        QString thinkingText = unrecorded;
        if (thinking == QStringLiteral("disabled"))
            thinkingText = L10n::text(QStringLiteral(L10N_MARK("关闭")));
        else if (thinking == QStringLiteral("provider_default"))
            thinkingText = L10n::text(QStringLiteral(L10N_MARK("服务商默认")));
        else if (thinking)
            thinkingText = *thinking;
        all.append(compactLine({{"Provider", value("provider").value_or(unrecorded)},
                                {L10N_MARK("模型"), value("model").value_or(unrecorded)},
                                {L10N_MARK("思考深度"), thinkingText}}));
    }
    all.append(compactLine({{"App", spaced(value("app"))}, {"Bundle", value("bundle")}}));
    // Only "stream" has a label; with another mode or none, the pair is left out.
    std::optional<QString> mode;
    if (value("mode") == QStringLiteral("stream"))
        mode = L10n::text(QStringLiteral(L10N_MARK("流式")));
    all.append(compactLine({{L10N_MARK("耗时"), withUnit(m.durationMs ? std::optional(QString::number(*m.durationMs)) : std::nullopt)},
                            {L10N_MARK("模式"), mode},
                            {L10N_MARK("超时上限"), withUnit(value("timeoutBudgetMs"))},
                            {L10N_MARK("正文等待上限"), withUnit(value("firstTokenTimeoutMs"))}}));
    all.append(compactLine({{L10N_MARK("响应开始"), withUnit(value("responseStartMs"))},
                            {L10N_MARK("首个事件"), withUnit(value("firstEventMs"))},
                            {L10N_MARK("首字耗时"), withUnit(value("ttftMs"))}}));
    std::optional<QString> changed;
    // Three outcomes: no token leaves the pair out, "true" reads yes, and any other text reads no.
    if (const std::optional<QString> flag = value("changed"))
        changed = yesNoText(*flag == QStringLiteral("true"));
    all.append(compactLine({{L10N_MARK("增量数"), value("deltas")}, {L10N_MARK("改字"), changed}}));
    all.append(compactLine({{L10N_MARK("失败原因"), spaced(value("error"))}}));
    // This status gates the whole context group. Without it the counts, target and scope are not
    // shown, even if their tokens exist.
    if (const std::optional<QString> status = value("sentContextStatus")) {
        all.append(compactLine({{L10N_MARK("本人历史采集"), sentContextStatusLabel(*status)}}));
        const QString zero = QStringLiteral("0");
        all.append(compactLine({{L10N_MARK("参考消息数"), value("sentContextCount").value_or(zero)},
                                {L10N_MARK("参考字符数"), value("sentContextChars").value_or(zero)},
                                {L10N_MARK("热词数"), value("hotwordCount").value_or(zero)}}));
        std::optional<QString> target = value("sentContextTarget");
        // If decoding fails, the raw text is shown, so a malformed target remains visible.
        if (target)
            target = percentDecoded(*target).value_or(*target);
        std::optional<QString> scope = value("sentContextScope");
        if (scope)
            scope = scopeLabel(*scope);
        all.append(compactLine({{L10N_MARK("窗口编号"), value("sentContextWindow")}, {L10N_MARK("对话目标"), target},
                                {L10N_MARK("隔离范围"), scope}, {L10N_MARK("隔离标识"), value("sentContextScopeDigest")}}));
    }
    // compactLine returns an empty line when no pair had a value; such lines are removed here in
    // one pass, so the steps above can append without checking.
    all.removeIf([](const DetailLine& line) { return line.isEmpty(); });
    return all;
}

QList<DetailBlock> PolishingLog::blocks() const
{
    QList<DetailBlock> blocks;
    const auto block = [&](const char* title, const QString& text) {
        blocks.append({L10n::text(QString::fromUtf8(title)), text});
    };
    // A saved prompt is shown whatever the status. The notice in its place appears only after a
    // run, since a skipped or disabled one had no request to save.
    if (filled(m.userPrompt))
        block(L10N_MARK("本次润色请求上下文（User Prompt）"), *m.userPrompt);
    else if (ran())
        block(L10N_MARK("本次润色请求上下文（User Prompt）"),
              L10n::text(QStringLiteral(L10N_MARK("该次未保存请求上下文（旧版本记录或请求未组装完成），无法还原。"))));
    // The result is shown only beside its input. A missing output is explained for a fallback; for
    // other statuses the second box is simply left out.
    if (filled(m.inputText)) {
        block(L10N_MARK("润色前"), *m.inputText);
        if (filled(m.outputText))
            block(L10N_MARK("润色后"), *m.outputText);
        else if (m.status == fallback)
            block(L10N_MARK("润色后"), L10n::text(QStringLiteral(L10N_MARK("无有效润色结果，最终使用原文。"))));
    }
    if (filled(m.systemPrompt))
        block(L10N_MARK("本次实际发送的 System Prompt"), *m.systemPrompt);
    else if (ran())
        block(L10N_MARK("本次实际发送的 System Prompt"), L10n::text(QStringLiteral(L10N_MARK("该次记录未保存 Prompt（旧版本记录）。"))));
    return blocks;
}
