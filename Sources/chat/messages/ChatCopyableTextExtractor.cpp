/*
 * Finds the piece of a reply that is meant to be copied by itself, such as a suggested answer or a
 * fenced block. extract() takes the first fenced block if there is one; otherwise it looks for a
 * cue phrase with a colon and takes the paragraph after it. Both routes strip quotes, bold marks
 * and quote prefixes, then pass finalTest(), which can still turn the candidate down.
 */
#include "chat/messages/ChatCopyableTextExtractor.h"

#include "chat/messages/ChatMessageSegmentParser.h"

#include <QRegularExpression>
#include <QStringList>

namespace ChatCopyableTextExtractor {

namespace {

using ChatText::trimmed;

// Lets \s match Unicode spaces as well, such as a full-width space between a cue and its colon.
constexpr auto unicode = QRegularExpression::UseUnicodePropertiesOption;

const QRegularExpression& fencedBlockExpression()
{
    // The lazy group stops at the next fence, and (?s) lets it span lines. The tag stays outside
    // the capture: a block tagged sh that holds ls yields "ls" and a line break.
    static const QRegularExpression expression(QStringLiteral(R"((?s)```(?:[A-Za-z0-9_+\-]+)?\s*\n(.*?)```)"),
                                               unicode);
    return expression;
}

const QRegularExpression& copyCueExpression()
{
    // The colon, in either width, is required. It also makes the order of alternatives harmless:
    // 可回 matches first in 可回复：, but the missing colon forces the longer form.
    static const QRegularExpression expression(
        QStringLiteral(R"((?i)(?:俄语|英语|英文|中文|日语|韩语|德语|法语|西班牙语)?)"
                       R"((?:可回|可以回|可回复|可以回复|可以这样回复|可以这样说|建议回复|直接回复|直接发|回复文案|最终文案|最终版本|翻译结果)\s*[:：])"),
        unicode);
    return expression;
}

const QRegularExpression& singleCodeSpanExpression()
{
    static const QRegularExpression expression(QStringLiteral(R"((?s)^\s*`([^`]+)`\s*$)"), unicode);
    return expression;
}

std::optional<QString> finalTest(const QString& candidate, const QString& base)
{
    // A single character is too little to offer, and a candidate equal to the whole reply adds
    // nothing to copying all of it.
    if (ChatText::graphemeCount(candidate) < 2 || candidate == base)
        return std::nullopt;
    return candidate;
}

} // namespace

std::optional<QString> extract(const QString& reply)
{
    const QString base = trimmed(reply);
    if (base.isEmpty())
        return std::nullopt;
    if (fencedBlockExpression().isValid()) {
        const QRegularExpressionMatch fenced = fencedBlockExpression().match(base);
        // A fence settles the outcome: if finalTest() rejects its content, the cue is not tried.
        if (fenced.hasMatch())
            return finalTest(stripPresentationMarkers(fenced.captured(1)), base);
    }
    if (!copyCueExpression().isValid())
        return std::nullopt;
    const QRegularExpressionMatch cue = copyCueExpression().match(base);
    if (!cue.hasMatch())
        return std::nullopt;
    const QString rest = trimmed(base.mid(cue.capturedEnd()));
    if (rest.isEmpty())
        return std::nullopt;
    // Text after the first blank line is left out: 可以回复：好的，明天见 followed by a blank line and a
    // remark yields 好的，明天见.
    const QString firstParagraph = trimmed(rest.section(QStringLiteral("\n\n"), 0, 0));
    QString candidate;
    const QRegularExpressionMatch span = singleCodeSpanExpression().isValid()
        ? singleCodeSpanExpression().match(firstParagraph)
        : QRegularExpressionMatch();
    // Without a code span the markers are stripped twice, because one pass handles quotes before
    // bold: **“好的”** first loses its asterisks and only then its quotes.
    if (span.hasMatch())
        candidate = stripPresentationMarkers(span.captured(1));
    else
        candidate = stripPresentationMarkers(stripPresentationMarkers(firstParagraph));
    return finalTest(candidate, base);
}

QString stripPresentationMarkers(const QString& text)
{
    QString result = trimmed(text);
    const int count = ChatText::graphemeCount(result);
    // A lone quote character both starts and ends the text, so at least two are needed for a pair.
    if (count >= 2
        && ((result.startsWith(u'“') && result.endsWith(u'”'))
            || (result.startsWith(u'"') && result.endsWith(u'"')))) {
        result = ChatText::droppingOuterGraphemes(result, 1);
    }
    // Four characters are needed, or the same asterisks would count as both the opening and the
    // closing mark.
    if (result.startsWith(QLatin1String("**")) && result.endsWith(QLatin1String("**"))
        && ChatText::graphemeCount(result) >= 4) {
        result = ChatText::droppingOuterGraphemes(result, 2);
    }
    QStringList lines = result.split(u'\n');
    // Takes one "> " from each line that starts with it; deeper quoting keeps its remaining marks.
    for (QString& line : lines) {
        if (line.startsWith(QLatin1String("> ")))
            line.remove(0, 2);
    }
    return trimmed(lines.join(u'\n'));
}

} // namespace ChatCopyableTextExtractor
