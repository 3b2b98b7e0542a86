/*
 * Reads the diary lines of a dictionary correction into a summary and words that summary for
 * display. fromLines first narrows the lines to the latest correction block and then takes the
 * texts, terms, progress and storage result from that block, matching labels by prefix. Optional
 * fields keep "not recorded" apart from an empty or negative result, and the display methods rely
 * on that difference. statusText, needsAttention and rows derive their answers from the fields
 * alone, so a new diary label has to be handled in fromLines.
 */
#include "timeline/DictionaryDiarySummary.h"

#include "configuration/L10n.h"

#include <algorithm>

// The line labels below are the ones the store's diary writer uses; they are matched,
// never shown.

namespace {

bool startsWithAny(const QString& line, std::initializer_list<const char*> prefixes)
{
    return std::any_of(prefixes.begin(), prefixes.end(),
                       [&](const char* prefix) { return line.startsWith(QString::fromUtf8(prefix)); });
}

bool anyLine(const QStringList& lines, std::initializer_list<const char*> prefixes)
{
    return std::any_of(lines.cbegin(), lines.cend(), [&](const QString& line) { return startsWithAny(line, prefixes); });
}

// The last line with one of the prefixes.
std::optional<QString> lastLine(const QStringList& lines, std::initializer_list<const char*> prefixes)
{
    // Searches from the end, so the result of a later attempt replaces that of an earlier one.
    for (auto it = lines.crbegin(); it != lines.crend(); ++it) {
        if (startsWithAny(*it, prefixes))
            return *it;
    }
    return std::nullopt;
}

std::optional<QString> firstLine(const QStringList& lines, const char* prefix)
{
    for (const QString& line : lines) {
        if (line.startsWith(QString::fromUtf8(prefix)))
            return line;
    }
    return std::nullopt;
}

// "+12", "-3", "7"; nothing else.
std::optional<qint64> decimal(const QString& text)
{
    // The sign is dropped for the digit check alone; the conversion below reads the full text, so
    // "-3" stays negative. A lone "+" fails as empty, " 3" fails although toLongLong would accept
    // the space, and a number beyond 64 bits fails through ok.
    QString digits = text;
    if (digits.startsWith(QLatin1Char('+')) || digits.startsWith(QLatin1Char('-')))
        digits = digits.mid(1);
    if (digits.isEmpty() || !std::all_of(digits.cbegin(), digits.cend(), [](QChar c) { return c >= u'0' && c <= u'9'; }))
        return std::nullopt;
    bool ok = false;
    const qint64 value = text.toLongLong(&ok);
    return ok ? std::optional(value) : std::nullopt;
}

// In the order of Unicode scalar values, not of UTF-16 units.
bool scalarLess(const QString& a, const QString& b)
{
    // The orders differ beyond U+FFFF: U+1F600 starts with the unit D83D and would sort before
    // U+FF21 by units, but sorts after it by scalar value.
    const QList<uint> x = a.toUcs4();
    const QList<uint> y = b.toUcs4();
    return std::lexicographical_compare(x.cbegin(), x.cend(), y.cbegin(), y.cend());
}

} // namespace

DictionaryDiarySummary DictionaryDiarySummary::fromLines(const QStringList& all)
{
    DictionaryDiarySummary s;
    const auto blockStart = {"修改前：", "观测到的纠错：", "纠错文本："};

    // 1. The latest correction block, or every line.
    QStringList lines = all;
    std::optional<QString> startLine;
    // Going backwards finds the last start line, and what precedes it is dropped, so an older
    // correction cannot lend its terms or failure to this one. The index is signed, so an empty
    // list ends the loop at once with k = -1.
    for (qsizetype k = all.size() - 1; k >= 0; --k) {
        if (startsWithAny(all.at(k), blockStart)) {
            lines = all.mid(k);
            startLine = all.at(k);
            break;
        }
    }
    if (startLine || anyLine(all, {"AI 复核", "本地入库："})) {
        s.triggered = true;
        s.recorded = true;
    } else if (anyLine(all, {"初始状态：", "触发结果："})) {
        s.recorded = true;
    }

    // 2. Before and after.
    if (const std::optional<QString> beforeLine = firstLine(lines, "修改前：")) {
        // The label is four UTF-16 units long, the full-width colon included: "修改前：苹果" gives "苹果".
        s.before = beforeLine->mid(4);
        if (const std::optional<QString> afterLine = firstLine(lines, "修改后："))
            s.after = afterLine->mid(4);
    } else if (startLine) {
        const QString corrected = QStringLiteral("纠错文本：");
        const bool edited = startLine->startsWith(corrected);
        const QString rest = edited ? startLine->mid(corrected.size()) : startLine->mid(QStringLiteral("观测到的纠错：").size());
        const QString separator = edited ? QStringLiteral(" → ") : QStringLiteral(" -> ");
        // Splits at the first separator: "纠错文本：甲 → 乙 → 丙" gives 甲 before and "乙 → 丙" after.
        // Without a separator both stay unset.
        const qsizetype at = rest.indexOf(separator);
        if (at >= 0) {
            s.before = rest.left(at);
            s.after = rest.mid(at + separator.size());
        }
    }

    // 3. Terms: the model's candidate list, else the entries written.
    const QString candidates = QStringLiteral("个候选词：");
    const std::optional<QString> result = lastLine(lines, {"提取结果："});
    // Only the last result line is asked for candidates; if it has none, the terms come from the
    // entry lines even when an earlier result listed some. "提取结果：2个候选词：甲、乙" gives "甲、乙".
    if (result && result->contains(candidates)) {
        s.terms = result->mid(result->indexOf(candidates) + candidates.size());
    } else {
        QStringList terms;
        for (const QString& line : lines) {
            if (!startsWithAny(line, {"本地入库：", "AI 复核："}) || !line.contains(QStringLiteral("->")))
                continue;
            // Takes what follows the first arrow up to the nearest marker, whatever the markers'
            // order: "本地入库：甲->乙 source=x reason=y" leaves "乙 source=x reason=y", where the markers
            // sit at 1 and 10, so the cut at 1 gives "乙".
            QString term = line.mid(line.indexOf(QStringLiteral("->")) + 2);
            qsizetype cut = term.size();
            for (const QString& marker : {QStringLiteral(" source="), QStringLiteral(" reason="), QStringLiteral(" replaced=")}) {
                const qsizetype at = term.indexOf(marker);
                if (at >= 0)
                    cut = std::min(cut, at);
            }
            term.truncate(cut);
            if (!terms.contains(term))
                terms.append(term);
        }
        std::sort(terms.begin(), terms.end(), scalarLess);
        if (!terms.isEmpty())
            s.terms = terms.join(QStringLiteral("、"));
    }

    // 4. Progress and failure.
    if (const std::optional<QString> outcome = lastLine(lines, {"提取结果：", "AI 复核失败", "AI 复核：跳过"})) {
        // The last outcome decides, so a failure followed by a successful result is no failure. A
        // skip counts as failed too.
        s.failed = outcome->contains(QStringLiteral("失败")) || outcome->contains(QStringLiteral("未完成"))
            || outcome->contains(QStringLiteral("跳过"));
    } else {
        // Looked at only without an outcome, because the progress line stays in the diary after
        // the extraction has ended.
        s.extracting = anyLine(lines, {"AI 复核：进行中"});
    }

    // 5. The model review.
    s.apiSkipped = anyLine(lines, {"AI 复核：跳过"});
    // The skip line itself starts with "AI 复核", so without the first test a skipped review would
    // count as a call.
    s.apiCalled = !s.apiSkipped && anyLine(lines, {"AI 复核", "提取结果：AI "});

    // 6. Stored: the count written, else whether an entry line exists.
    std::optional<qint64> count;
    if (const std::optional<QString> applied = lastLine(lines, {"入库结果：已应用 ", "提取结果：已应用 "})) {
        const QString afterApplied = applied->split(QStringLiteral("已应用 ")).constLast();
        // "入库结果：已应用 3 项" splits to "3 项" and then to "3". Text that is no plain number leaves
        // count unset, and the entry lines decide instead; a count of 0 is an answer and sets
        // stored to false.
        count = decimal(afterApplied.split(QStringLiteral(" 项")).constFirst());
    }
    if (count)
        s.stored = *count > 0;
    else if (anyLine(lines, {"本地入库：", "AI 复核：created ", "AI 复核：merged ", "AI 复核：promoted_alias ",
                             "AI 复核：reused_alias "}))
        s.stored = true;
    return s;
}

QString DictionaryDiarySummary::statusText() const
{
    const char* text = L10N_MARK("未记录");
    if (triggered) {
        // The order matters: a skip normally sets failed as well, so apiSkipped is tested first.
        // Below, !stored means that storage is unknown, not that it is false, and *stored is read
        // only once it is known to be set.
        if (extracting)
            text = L10N_MARK("已识别修改 · 正在提取");
        else if (apiSkipped)
            text = L10N_MARK("已识别修改 · 提取接口未调用");
        else if (failed)
            text = L10N_MARK("已识别修改 · 提取接口失败");
        else if (terms && !stored)
            text = L10N_MARK("已识别修改 · 已提取");
        else if (terms && *stored)
            text = L10N_MARK("已识别修改 · 已提取并入库");
        else if (terms)
            text = L10N_MARK("已识别修改 · 已提取，未入库");
        else if (apiCalled)
            text = L10N_MARK("已识别修改 · 接口未返回词");
        else
            text = L10N_MARK("已识别修改 · 本地未提取到词");
    } else if (recorded) {
        text = L10N_MARK("未触发 · 未识别到修改");
    }
    return L10n::text(QString::fromUtf8(text));
}

bool DictionaryDiarySummary::needsAttention() const
{
    // A failed result line counts even when nothing marks the correction as triggered. Missing
    // terms count only after the extraction has stopped running.
    return failed || (triggered && !extracting && !terms);
}

QList<std::pair<QString, QString>> DictionaryDiarySummary::rows() const
{
    if (!triggered)
        return {};
    const QString unrecorded = L10n::text(QStringLiteral(L10N_MARK("未记录")));
    // Known terms win over the progress text. In the rows, a before or after text that was
    // recorded as empty stays blank; the fallback replaces unset ones alone.
    QString termsText;
    if (terms)
        termsText = *terms;
    else
        termsText = L10n::text(extracting ? QStringLiteral(L10N_MARK("提取中…")) : QStringLiteral(L10N_MARK("无")));
    return {
        {L10n::text(QStringLiteral(L10N_MARK("修改前"))), before.value_or(unrecorded).trimmed()},
        {L10n::text(QStringLiteral(L10N_MARK("修改后"))), after.value_or(unrecorded).trimmed()},
        {L10n::text(QStringLiteral(L10N_MARK("提取词"))), termsText.trimmed()},
    };
}
