/*
 * Turns the values recorded on a note into display text for its detail page. Free helpers at the
 * top format percentages, yes/no answers and times, and the section builders below them reuse two
 * of these. Each builder reads one record, translates labels through L10n and returns a plain
 * struct, so no state passes between calls. Absent data either yields no result at all or is
 * replaced by a visible word.
 */
#include "timeline/NoteDetails.h"

#include "configuration/InterfaceLanguagePreferences.h"
#include "configuration/L10n.h"
#include "model/assistant/AssistantNote.h"

#include <QDateTime>
#include <QLocale>

#include <cmath>
#include <limits>

// Rounds down, so 0.999 reads 99% and -0.001 reads -1%.
QString percentText(double fraction)
{
    // The small lift keeps 0.29 at 29: its product is 28.999... in binary.
    const double hundredfold = std::floor(fraction * 100 + 1e-9);
    // This check must come before the cast below, because converting a double outside the int
    // range is undefined. NaN needs the isfinite test, since both range comparisons are false for
    // it.
    if (!std::isfinite(hundredfold) || hundredfold < double(std::numeric_limits<int>::min())
        || hundredfold > double(std::numeric_limits<int>::max()))
        return QStringLiteral("—");
    return QString::number(int(hundredfold)) + QLatin1Char('%');
}

QString yesNoText(bool value)
{
    // L10N_MARK wraps the literal, while L10n::text does the lookup at run time, so the answer
    // follows the language in force at the call.
    return L10n::text(value ? QStringLiteral(L10N_MARK("是")) : QStringLiteral(L10N_MARK("否")));
}

QString shortDateTime(const QDateTime& moment)
{
    // The locale comes from the app's own resolved language, not the system locale, so dates match
    // the surrounding labels.
    const QLocale locale(toString(InterfaceLanguagePreferences::shared().resolvedLanguage()));
    return locale.toString(moment.toLocalTime(), QLocale::ShortFormat);
}

namespace NoteDetails {

// Takes the long form only when both partial times exist. If either is missing, the total is shown
// as the ASR time, for example "ASR 420 ms · name" with a provider and "ASR 420 ms" without one.
std::optional<QString> latencyLine(const AssistantNote& note)
{
    if (!note.transcriptionTimeToTextMs)
        return std::nullopt;
    const qint64 total = *note.transcriptionTimeToTextMs;
    if (note.transcriptionASRTimeToTextMs && note.transcriptionPolishingTimeMs) {
        // The label stays untranslated while the status picks it, and is translated once in the
        // format call. A status other than the two tested keeps the plain polishing label.
        QString label = QStringLiteral(L10N_MARK("润色"));
        if (note.transcriptionPolishingStatus == QStringLiteral("fallback"))
            label = QStringLiteral(L10N_MARK("润色回退"));
        else if (note.transcriptionPolishingStatus == QStringLiteral("no_change"))
            label = QStringLiteral(L10N_MARK("润色无变化"));
        return L10n::format(QStringLiteral(L10N_MARK("转写耗时 {0} ms · ASR {1} ms · {2} {3} ms")), total,
                            *note.transcriptionASRTimeToTextMs, L10n::text(label), *note.transcriptionPolishingTimeMs);
    }
    QString line = QStringLiteral("ASR ") + QString::number(total) + QStringLiteral(" ms");
    if (note.transcriptionProvider && !note.transcriptionProvider->isEmpty())
        line += QStringLiteral(" · ") + *note.transcriptionProvider;
    return line;
}

// Trimming applies to the comparison and to the result, so texts that differ only in outer
// whitespace count as equal and give none. A blank original also gives none.
std::optional<QString> originalTranscription(const AssistantNote& note)
{
    if (!note.originalTranscriptionText)
        return std::nullopt;
    const QString original = note.originalTranscriptionText->trimmed();
    if (original.isEmpty() || original == note.text.trimmed())
        return std::nullopt;
    return original;
}

namespace {

// Expects the label as UTF-8 source text and translates it here. The value is taken as it is, so
// callers translate it first where that is needed.
DetailPair row(const char* label, const QString& value)
{
    return {L10n::text(QString::fromUtf8(label)), value};
}

// An empty list becomes the translated word for "none", so a row or box never looks blank for lack
// of items.
QString joinedOrNone(const QStringList& items, const QString& separator)
{
    return items.isEmpty() ? L10n::text(QStringLiteral(L10N_MARK("无"))) : items.join(separator);
}

} // namespace

DetailSection asrContext(const SpeechTranscriptionContext& context, const std::optional<QString>& provider)
{
    // A prefix test, so any provider name starting with "doubao" matches. A missing provider falls
    // to the general wording. The same flag picks both the header and the request field, which
    // keeps the two consistent.
    const bool doubao = provider && provider->startsWith(QStringLiteral("doubao"));
    DetailSection section;
    section.header = L10n::text(doubao ? QStringLiteral(L10N_MARK("上传给豆包的词典热词"))
                                       : QStringLiteral(L10N_MARK("本次 ASR 词典热词")));
    section.symbol = QStringLiteral("text.badge.checkmark");
    section.rows = {
        row(L10N_MARK("请求字段"), doubao ? QStringLiteral("request.corpus.context / dialog_ctx")
                                         : QStringLiteral("transcription prompt")),
        row(L10N_MARK("用户词典"), joinedOrNone(context.dictionaryKeywords, QStringLiteral("、"))),
    };
    return section;
}

DetailSection intentClassifierContext(const IntentClassifierContextSnapshot& context)
{
    DetailSection section;
    section.header = L10n::text(QStringLiteral(L10N_MARK("本次意图分类输入")));
    section.symbol = QStringLiteral("list.bullet.rectangle");
    // "未知" here is the recorded stand-in of a missing name, kept as written.
    QString app = context.frontmostAppName.value_or(QStringLiteral("未知"));
    // The bundle identifier is added only when it has text, which avoids a trailing separator.
    if (context.bundleIdentifier && !context.bundleIdentifier->isEmpty())
        app += QStringLiteral(" · ") + *context.bundleIdentifier;
    section.rows = {
        row("App", app),
        row(L10N_MARK("任务"), context.currentTaskHint),
        row(L10N_MARK("最近模式"), context.recentMode.value_or(L10n::text(QStringLiteral(L10N_MARK("无"))))),
        row(L10N_MARK("聊天 App"), yesNoText(context.isChatApp)),
        row(L10N_MARK("输入框聚焦"), yesNoText(context.hasFocusedTextInput)),
        row(L10N_MARK("有选中文本"), yesNoText(context.hasSelectedText)),
        row(L10N_MARK("剪贴板有字"), yesNoText(context.hasClipboardText)),
    };
    section.blocks = {{L10n::text(QStringLiteral(L10N_MARK("最近几轮输入（最新在前）"))),
                       joinedOrNone(context.recentUserTexts, QStringLiteral("\n\n"))}};
    // The recent inputs come right after the recent mode they explain.
    section.rowsBeforeBlocks = 3;
    return section;
}

// Sets the predicted decision beside what was really sent. The actual label is optional and reads
// as unlabelled until one is recorded, so a missing label can't be mistaken for a negative one.
DetailSection imageRouting(const AssistantImageRoutingSnapshot& routing)
{
    DetailSection section;
    section.header = L10n::text(QStringLiteral(L10N_MARK("本次带图判定")));
    section.symbol = QStringLiteral("photo.on.rectangle");
    section.rows = {
        row(L10N_MARK("预测"), L10n::text(decisionTitle(routing.predictedDisposition))),
        row(L10N_MARK("实际发送"), L10n::text(title(routing.executedDisposition))),
        row(L10N_MARK("是否带图"), yesNoText(routing.includedImage)),
        row(L10N_MARK("开关开启"), yesNoText(routing.routingEnabled)),
        row(L10N_MARK("置信度"), percentText(routing.confidence)),
        row(L10N_MARK("原因"), routing.reason),
        row(L10N_MARK("证据"), joinedOrNone(routing.evidence, QStringLiteral("、"))),
        row(L10N_MARK("真实标注"), routing.actualDisposition ? L10n::text(decisionTitle(*routing.actualDisposition))
                                                             : L10n::text(QStringLiteral(L10N_MARK("未标注")))),
        row(L10N_MARK("分类输入"), routing.classifierContext.debugSummary()),
    };
    return section;
}

} // namespace NoteDetails
