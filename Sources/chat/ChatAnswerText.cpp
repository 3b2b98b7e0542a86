/*
 * Recognises texts the program composed in Chinese and rebuilds them in the interface language. A
 * stored text is first looked up whole in the catalogue; failing that, it is matched against a
 * fixed list of frames, its values are cut out, and they are put into the translated frame. Text
 * that matches nothing, or an interface in Simplified Chinese, gives the input back unchanged. The
 * overloads without a catalogue argument keep their frames and templates in function statics,
 * built on the first call that needs them.
 */
#include "chat/ChatAnswerText.h"

#include "configuration/InterfaceLanguagePreferences.h"

#include <QHash>
#include <QSet>

namespace ChatAnswerText {
namespace {

// `source` is the catalogue key. The tokens in `verbatim` are compared as strings with the
// template's placeholders, so they must be spelled just as in `source`, braces included.
struct Frame {
    QString source;
    // Placeholders filled with the model's words, kept as written.
    QSet<QString> verbatim;
    // Shown while a reply draft is pasted, in the pending answer.
    bool preview = false;
};

const QList<Frame>& frameList()
{
    static const QList<Frame> list {
        // A reply draft's outcome and its preview while it is pasted.
        {QStringLiteral(L10N_MARK("{0}\n\n回复草稿（未发送）：\n{1}\n\n中文对照：\n{2}")), {QStringLiteral("{1}"), QStringLiteral("{2}")}},
        {QStringLiteral(L10N_MARK("{0}\n\n回复草稿（未发送）：\n{1}")), {QStringLiteral("{1}")}},
        {QStringLiteral(L10N_MARK("草稿已生成，尚未写入或发送。\n\n回复草稿（未发送）：\n{0}\n\n中文对照：\n{1}")),
         {QStringLiteral("{0}"), QStringLiteral("{1}")}, true},
        {QStringLiteral(L10N_MARK("草稿已生成，尚未写入或发送。\n\n回复草稿（未发送）：\n{0}")), {QStringLiteral("{0}")}, true},
        // Requests that failed: the reason is ours or a service's.
        {QStringLiteral(L10N_MARK("AI 请求失败：{0}")), {}},
        {QStringLiteral(L10N_MARK("AI 请求失败，请重试。\n{0}")), {}},
        {QStringLiteral(L10N_MARK("图片分析失败，请重试。\n{0}")), {}},
        {QStringLiteral(L10N_MARK("回复草稿生成失败：{0}")), {}},
        {QStringLiteral(L10N_MARK("回复模式需要当前截图，但截图失败：{0}\n请重试，或手动添加当前截图。")), {}},
        {QStringLiteral(L10N_MARK("联网搜索失败：{0}")), {}},
        {QStringLiteral(L10N_MARK("网页资料获取失败，本次未进入模型回答阶段。\n\n{0}\n\n你的原始请求已保留。这不是理解失败；可重试，或直接粘贴要处理的正文。")), {}},
        {QStringLiteral(L10N_MARK("网页资料已获取，但模型回答请求未完成。\n\n{0}\n\n你的原始请求已保留，可重试。")), {}},
    };
    return list;
}

struct MatchedFrames {
    QList<L10n::MessageTemplate> templates;
    QHash<QString, QSet<QString>> verbatim;
};

// The frames' expressions, longest first, from the frames the catalogue holds.
MatchedFrames matchedFrames(const L10n::Catalog& catalog, bool previewsOnly = false)
{
    L10n::Catalog rows;
    MatchedFrames result;
    for (const Frame& frame : frameList()) {
        if (previewsOnly && !frame.preview)
            continue;
        // A frame without a catalogue row is left out silently, so a text composed from it would
        // stay in Chinese.
        const auto row = catalog.constFind(frame.source);
        if (row == catalog.constEnd())
            continue;
        rows.insert(row.key(), row.value());
        // The key has to equal the `source` of the template made from this row, because
        // translatedFrame looks the set up by it. A missed lookup yields an empty set, and the
        // model's words would then go through translation.
        result.verbatim.insert(row.value().first(), frame.verbatim);
    }
    result.templates = L10n::makeMessageTemplates(rows);
    return result;
}

QString translatedFrame(const QString& stored, const MatchedFrames& frames, InterfaceLanguage language,
                        const L10n::Catalog& catalog, const QList<L10n::MessageTemplate>& templates)
{
    for (const L10n::MessageTemplate& frame : frames.templates) {
        const QRegularExpressionMatch match = frame.expression.match(stored);
        // The frame has to span the whole text. An answer that merely quotes a frame somewhere in
        // the middle is no match and stays as written.
        if (!match.hasMatch() || match.capturedStart(0) != 0 || match.capturedEnd(0) != stored.size())
            continue;
        const QSet<QString> verbatim = frames.verbatim.value(frame.source);
        QHash<QString, QString> values;
        for (qsizetype index = 0; index < frame.placeholders.size(); ++index) {
            const QString& token = frame.placeholders.at(index);
            // Group 0 is the whole match, so the placeholder at index 0 is read from group 1.
            const QString value = match.captured(int(index) + 1);
            // A value that is not verbatim, such as the reason of a failure, goes through
            // L10n::message, since it may itself be one of our texts.
            values.insert(token, verbatim.contains(token) ? value : L10n::message(value, language, catalog, templates));
        }
        QString result = L10n::text(frame.source, language, catalog);
        // One pass over the translated frame: a value holding "{n}" is never filled again.
        QString filled;
        // `copied` is the end of the part of `result` already taken over. With "A {0} B" and the
        // value "x{1}", the loop appends "A " and "x{1}", sets `copied` to 5, and the tail " B"
        // completes "A x{1} B". Values are found by token and not by position, so a translation
        // may order its placeholders differently.
        qsizetype copied = 0;
        static const QRegularExpression token(QStringLiteral(R"(\{\d+\})"));
        for (auto it = token.globalMatch(result); it.hasNext();) {
            const QRegularExpressionMatch found = it.next();
            const auto value = values.constFind(found.captured(0));
            // An unknown token leaves `copied` where it was, so the next piece carries the token
            // along as plain text.
            if (value == values.constEnd())
                continue;
            filled += QStringView(result).mid(copied, found.capturedStart(0) - copied);
            filled += *value;
            copied = found.capturedEnd(0);
        }
        filled += QStringView(result).mid(copied);
        return filled;
    }
    return stored;
}

} // namespace

QStringList frames()
{
    QStringList sources;
    for (const Frame& frame : frameList())
        sources.append(frame.source);
    return sources;
}

QString displayed(const QString& stored, InterfaceLanguage language, const L10n::Catalog& catalog,
                  const QList<L10n::MessageTemplate>& templates)
{
    if (language == InterfaceLanguage::SimplifiedChinese)
        return stored;
    // A whole answer that is one of our texts ("AI 对话已更新。").
    if (catalog.contains(stored.normalized(QString::NormalizationForm_C)))
        return L10n::text(stored, language, catalog);
    return translatedFrame(stored, matchedFrames(catalog), language, catalog, templates);
}

QString displayed(const AssistantNote& answer)
{
    return answer.composedByProgram ? displayed(answer.text) : answer.text;
}

QString displayedStream(const QString& streamed)
{
    // Unlike displayed(), this does not look the whole text up in the catalogue: a streamed word
    // of the model that equals one of our texts must stay as it is.
    const InterfaceLanguage language = InterfaceLanguagePreferences::shared().resolvedLanguage();
    if (language == InterfaceLanguage::SimplifiedChinese)
        return streamed;
    // The statics do not depend on the language, which is passed in on each call, so they stay
    // usable after the user switches languages.
    static const MatchedFrames previews = matchedFrames(L10n::catalog(), true);
    static const QList<L10n::MessageTemplate> templates = L10n::makeMessageTemplates(L10n::catalog());
    return translatedFrame(streamed, previews, language, L10n::catalog(), templates);
}

QString displayed(const QString& stored)
{
    const InterfaceLanguage language = InterfaceLanguagePreferences::shared().resolvedLanguage();
    if (language == InterfaceLanguage::SimplifiedChinese)
        return stored;
    if (L10n::catalog().contains(stored.normalized(QString::NormalizationForm_C)))
        return L10n::text(stored);
    static const MatchedFrames frames = matchedFrames(L10n::catalog());
    static const QList<L10n::MessageTemplate> templates = L10n::makeMessageTemplates(L10n::catalog());
    return translatedFrame(stored, frames, language, L10n::catalog(), templates);
}

} // namespace ChatAnswerText
