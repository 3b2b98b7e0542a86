/*
 * Splits a reply into an ordered list of text and copyable segments. parse goes line by line and
 * separates fenced blocks; the text between them goes in whole chunks to appendPlainTextSegments,
 * which checks each paragraph for a copy cue, then for an explanation that ends an open cue, and
 * last for a shape that is copyable by itself. The order of these checks decides the result. The
 * ChatText helpers trim and cut by grapheme, and the word tables are built at first use and not
 * changed afterwards.
 */
#include "chat/messages/ChatMessageSegmentParser.h"

#include <QRegularExpression>
#include <QStringList>
#include <QTextBoundaryFinder>

namespace ChatText {

namespace {

bool isWhiteSpace(QChar c)
{
    // The Unicode space category takes in the no-break space and the ideographic space U+3000,
    // which is common in Chinese text. Line breaks are kept apart so that a caller can trim one
    // kind and leave the other.
    return c == u'\t' || c.category() == QChar::Separator_Space;
}

bool isLineBreak(QChar c)
{
    const char16_t u = c.unicode();
    // The range 0x0A to 0x0D includes the carriage return, so the one left at a line's end when
    // CRLF text is split at line feeds counts as a line break.
    return (u >= 0x0A && u <= 0x0D) || u == 0x85 || u == 0x2028 || u == 0x2029;
}

bool inSet(QChar c, TrimSet set)
{
    switch (set) {
    case TrimSet::whiteSpace:
        return isWhiteSpace(c);
    case TrimSet::lineBreaks:
        return isLineBreak(c);
    case TrimSet::whiteSpaceAndLineBreaks:
        return isWhiteSpace(c) || isLineBreak(c);
    }
    return false;
}

// Offsets of the grapheme boundaries after the start, in order.
QList<qsizetype> graphemeBoundaries(const QString& text)
{
    QList<qsizetype> boundaries;
    QTextBoundaryFinder finder(QTextBoundaryFinder::Grapheme, text);
    // The finder returns -1 past the end, and at once for an empty text. So "ab" gives 1 and 2, an
    // empty text gives nothing, and the length of the list is the number of graphemes.
    while (finder.toNextBoundary() > 0)
        boundaries.append(finder.position());
    return boundaries;
}

} // namespace

QString trimmed(const QString& text, TrimSet set)
{
    qsizetype start = 0;
    qsizetype end = text.size();
    while (start < end && inSet(text.at(start), set))
        ++start;
    // A text made only of the set has start equal to end by now, so this loop does not run and the
    // result is empty.
    while (end > start && inSet(text.at(end - 1), set))
        --end;
    return text.mid(start, end - start);
}

int graphemeCount(const QString& text)
{
    return int(graphemeBoundaries(text).size());
}

QString droppingLeadingGraphemes(const QString& text, int count)
{
    if (count <= 0)
        return text;
    const QList<qsizetype> boundaries = graphemeBoundaries(text);
    if (count > boundaries.size())
        return {};
    // Entry count - 1 is the offset just after the last dropped grapheme: "abc" has the boundaries
    // 1, 2, 3, and dropping one cuts at 1 and leaves "bc". An emoji made of several code units
    // counts as one and is not torn apart.
    return text.mid(boundaries.at(count - 1));
}

QString droppingOuterGraphemes(const QString& text, int count)
{
    const QList<qsizetype> boundaries = graphemeBoundaries(text);
    if (count <= 0)
        return text;
    // Dropping one from each side of two graphemes leaves nothing. Past this test start lies
    // before end, and both indexes are inside the list.
    if (2 * count >= boundaries.size())
        return {};
    const qsizetype start = boundaries.at(count - 1);
    // For four graphemes of one unit each, such as "(ab)", and a count of 1, this is entry 4 - 1 -
    // 1 = 2, the offset 3; with start 1 the result is "ab".
    const qsizetype end = boundaries.at(boundaries.size() - 1 - count);
    return text.mid(start, end - start);
}

} // namespace ChatText

namespace ChatMessageSegmentParser {

namespace {

using ChatText::TrimSet;
using ChatText::trimmed;

// Labels are compared together with a separator, so 可回 does not catch a line that begins with
// 可回复：, and labels that begin alike may stand in either order.
const QStringList& copyIntentLabels()
{
    static const QStringList labels {
        QStringLiteral("可以回"), QStringLiteral("可回"), QStringLiteral("可以回复"), QStringLiteral("可回复"),
        QStringLiteral("建议回复"), QStringLiteral("直接回复"), QStringLiteral("回复文案"), QStringLiteral("最终文案"),
        QStringLiteral("最终版本"), QStringLiteral("翻译结果"), QStringLiteral("译文"), QStringLiteral("邮箱"),
        QStringLiteral("邮件地址"), QStringLiteral("账号"), QStringLiteral("用户名"), QStringLiteral("Token"),
        QStringLiteral("API Key"), QStringLiteral("密钥"), QStringLiteral("命令"), QStringLiteral("配置"),
        QStringLiteral("代码"), QStringLiteral("链接"), QStringLiteral("关联信息"), QStringLiteral("Suggested reply"),
        QStringLiteral("Reply"), QStringLiteral("Translation"), QStringLiteral("Email"), QStringLiteral("Username"),
        QStringLiteral("Command"), QStringLiteral("Config"), QStringLiteral("Configuration"), QStringLiteral("Code"),
        QStringLiteral("URL"), QStringLiteral("Link"),
    };
    return labels;
}

const QStringList& labelSeparators()
{
    static const QStringList separators {QStringLiteral("："), QStringLiteral(":")};
    return separators;
}

// One cue as it is compared and used: label includes the separator and becomes the text of the
// cue's own segment, lower serves the comparison, and graphemes is how much to cut from the line.
struct Candidate {
    QString label;
    QString lower;
    int graphemes;
};

// Every label with every separator, in the order they are tried, lower-cased once.
const QList<Candidate>& copyIntentCandidates()
{
    static const QList<Candidate> candidates = [] {
        QList<Candidate> list;
        for (const QString& label : copyIntentLabels()) {
            for (const QString& separator : labelSeparators()) {
                const QString candidate = label + separator;
                list.append({candidate, candidate.toLower(), ChatText::graphemeCount(candidate)});
            }
        }
        return list;
    }();
    return candidates;
}

const QStringList& explanationWords()
{
    static const QStringList words {
        QStringLiteral("说明"), QStringLiteral("原因"), QStringLiteral("注意"), QStringLiteral("补充"),
        QStringLiteral("解释"), QStringLiteral("备注"), QStringLiteral("总结"), QStringLiteral("Explanation"),
        QStringLiteral("Note"), QStringLiteral("Reason"), QStringLiteral("Details"),
    };
    return words;
}

// "word：" and "word:" of every explanation word, lower-cased.
const QStringList& explanationHeads()
{
    static const QStringList heads = [] {
        QStringList list;
        for (const QString& word : explanationWords()) {
            list.append(word.toLower() + QStringLiteral("："));
            list.append(word.toLower() + u':');
        }
        return list;
    }();
    return heads;
}

// The space at the end is part of each prefix, so "github" does not pass as "git ". New entries
// must be lower-case and fit into the 16 characters that isClearlyCopyablePlainText compares.
const QStringList& commandPrefixes()
{
    static const QStringList prefixes {
        QStringLiteral("ssh "), QStringLiteral("curl "), QStringLiteral("git "), QStringLiteral("docker "),
        QStringLiteral("npm "), QStringLiteral("pnpm "), QStringLiteral("yarn "), QStringLiteral("python "),
        QStringLiteral("python3 "), QStringLiteral("bash "), QStringLiteral("zsh "), QStringLiteral("export "),
        QStringLiteral("kubectl "),
    };
    return prefixes;
}

// Looked for anywhere inside a lower-cased key, so "API Key" is found through "key". An entry with
// capitals would not match.
const QStringList& fieldLabels()
{
    static const QStringList labels {
        QStringLiteral("email"), QStringLiteral("mail"), QStringLiteral("user"), QStringLiteral("username"),
        QStringLiteral("id"), QStringLiteral("token"), QStringLiteral("key"), QStringLiteral("secret"),
        QStringLiteral("model"), QStringLiteral("host"), QStringLiteral("port"), QStringLiteral("邮箱"),
        QStringLiteral("账号"), QStringLiteral("用户"), QStringLiteral("用户名"), QStringLiteral("显示名称"),
        QStringLiteral("密码"), QStringLiteral("模型"), QStringLiteral("地址"),
    };
    return labels;
}

// Compiled once: constants, not a cache of results. `\s` and `\S` in the Unicode sense.
const QRegularExpression& emailOnlyExpression()
{
    static const QRegularExpression expression(QStringLiteral(R"(^[A-Z0-9._%+\-]+@[A-Z0-9.\-]+\.[A-Z]{2,}$)"),
                                               QRegularExpression::CaseInsensitiveOption
                                                   | QRegularExpression::UseUnicodePropertiesOption);
    return expression;
}

const QRegularExpression& webAddressOnlyExpression()
{
    static const QRegularExpression expression(QStringLiteral(R"(^https?://\S+$)"),
                                               QRegularExpression::CaseInsensitiveOption
                                                   | QRegularExpression::UseUnicodePropertiesOption);
    return expression;
}

bool matches(const QRegularExpression& expression, const QString& text)
{
    return expression.isValid() && expression.match(text).hasMatch();
}

QString headLine(const QString& paragraph)
{
    return trimmed(paragraph.section(u'\n', 0, 0));
}

void appendKind(QList<ChatMessageSegment>& segments, ChatMessageSegment::Kind kind, const QString& content,
                std::optional<QString> language = std::nullopt)
{
    // The first field is the list's size before the append, so segments are numbered 0, 1, 2 in
    // reading order as long as each one is added through here.
    segments.append(ChatMessageSegment {int(segments.size()), kind, std::move(language), content});
}

void appendTextLines(const QStringList& lines, QList<ChatMessageSegment>& segments)
{
    const QString chunk = trimmed(lines.join(u'\n'));
    // Blank lines before, between or after fences leave no segment behind.
    if (!chunk.isEmpty())
        appendPlainTextSegments(chunk, segments);
}

void appendBlockLines(const QStringList& lines, const std::optional<QString>& language,
                      QList<ChatMessageSegment>& segments)
{
    // Spaces at the start of the first line and the end of the last are the block's own.
    const QString content = trimmed(lines.join(u'\n'), TrimSet::lineBreaks);
    if (!content.isEmpty())
        appendKind(segments, ChatMessageSegment::Kind::copyableBlock, content, language);
}

} // namespace

// Each fence line flips inBlock and hands over the lines gathered so far, and the fence itself
// goes into neither list. The lines "a", "```sh", "ls", "```", "b" give the text "a", the block
// "ls" with language "sh" and the text "b". An empty reply gives an empty list.
QList<ChatMessageSegment> parse(const QString& text)
{
    QList<ChatMessageSegment> segments;
    bool inBlock = false;
    std::optional<QString> language;
    QStringList textLines;
    QStringList blockLines;
    const QStringList lines = text.split(u'\n');
    for (const QString& line : lines) {
        // A fence: three backticks after spaces and tabs only.
        qsizetype indent = 0;
        while (indent < line.size() && (line.at(indent) == u'\t' || line.at(indent).category() == QChar::Separator_Space))
            ++indent;
        if (QStringView(line).mid(indent).startsWith(QLatin1String("```"))) {
            if (!inBlock) {
                appendTextLines(textLines, segments);
                textLines.clear();
                // The line is trimmed first so that the three characters cut off are the
                // backticks: "  ```sql " gives "sql". A bare fence has no language, not an empty
                // one.
                const QString tag = trimmed(trimmed(line, TrimSet::whiteSpace).mid(3));
                language = tag.isEmpty() ? std::nullopt : std::optional<QString>(tag);
                inBlock = true;
            } else {
                appendBlockLines(blockLines, language, segments);
                blockLines.clear();
                language.reset();
                inBlock = false;
            }
        } else if (inBlock) {
            blockLines.append(line);
        } else {
            textLines.append(line);
        }
    }
    // A fence still open at the end counts as a block. While a reply streams in, its code
    // therefore shows as a block before the closing fence arrives, and the segment keeps its kind
    // when it does.
    if (inBlock)
        appendBlockLines(blockLines, language, segments);
    else
        appendTextLines(textLines, segments);
    return segments;
}

bool containsCopyableBlock(const QString& text)
{
    // Goes through the full parse, so blocks found by a cue or by their shape count as well as
    // fenced ones.
    const QList<ChatMessageSegment> segments = parse(text);
    return std::any_of(segments.begin(), segments.end(), [](const ChatMessageSegment& segment) {
        return segment.kind == ChatMessageSegment::Kind::copyableBlock;
    });
}

// Paragraphs are parted by blank lines. With the paragraphs 你好, 建议回复：, 好的 and 说明：随意 the result is
// the text 你好, the text 建议回复：, the block 好的 and the text 说明：随意: the cue opens a collection, the
// third paragraph enters it and the explanation closes it.
void appendPlainTextSegments(const QString& chunk, QList<ChatMessageSegment>& segments)
{
    QStringList pendingText;
    // Present (even empty) from a copy cue until an explanation, another cue or the end.
    std::optional<QStringList> pendingCopyable;
    const auto flushPendingText = [&] {
        // A run of ordinary paragraphs becomes one segment, and so one label, with the blank lines
        // between them restored.
        const QString joined = trimmed(pendingText.join(QStringLiteral("\n\n")));
        if (!joined.isEmpty())
            appendKind(segments, ChatMessageSegment::Kind::text, joined);
        pendingText.clear();
    };
    const auto flushPendingCopyableText = [&] {
        if (!pendingCopyable)
            return;
        const QString joined = trimmed(pendingCopyable->join(QStringLiteral("\n\n")));
        if (!joined.isEmpty())
            appendKind(segments, ChatMessageSegment::Kind::copyableBlock, joined);
        pendingCopyable.reset();
    };
    for (const QString& piece : chunk.split(QStringLiteral("\n\n"))) {
        const QString paragraph = trimmed(piece);
        if (paragraph.isEmpty())
            continue;
        // Tried before the open collection is looked at; otherwise a second cue would be swallowed
        // by the block of the first.
        if (const auto cue = splitCopyIntentParagraph(paragraph)) {
            flushPendingText();
            flushPendingCopyableText();
            appendKind(segments, ChatMessageSegment::Kind::text, cue->first);
            // A cue with nothing after it opens an empty collection, so the next paragraph is
            // taken whatever its shape. If none follows, no block is made.
            pendingCopyable = cue->second.isEmpty() ? QStringList() : QStringList {cue->second};
        } else if (pendingCopyable) {
            if (!isExplanationBoundary(paragraph)) {
                pendingCopyable->append(paragraph);
            } else {
                flushPendingCopyableText();
                pendingText.append(paragraph);
            }
        } else if (isClearlyCopyablePlainText(paragraph)) {
            flushPendingText();
            appendKind(segments, ChatMessageSegment::Kind::copyableBlock, paragraph);
        } else {
            pendingText.append(paragraph);
        }
    }
    // At most one of the two holds anything here: a cue flushes pendingText before it opens a
    // collection, and an explanation closes the collection before it adds text. So the order of
    // the calls cannot swap segments.
    flushPendingCopyableText();
    flushPendingText();
}

std::optional<std::pair<QString, QString>> splitCopyIntentParagraph(const QString& paragraph)
{
    const qsizetype firstBreak = paragraph.indexOf(u'\n');
    const QString head = trimmed(firstBreak < 0 ? paragraph : paragraph.left(firstBreak));
    // Every label is shorter than this; lower-casing the rest is not needed to compare.
    const QString lowerHead = head.left(32).toLower();
    for (const Candidate& candidate : copyIntentCandidates()) {
        if (!lowerHead.startsWith(candidate.lower))
            continue;
        // The match was made in lower case, but the cut is made in the original line, which keeps
        // the case of the content: "Reply: OK" loses the 6 graphemes of "Reply:" and leaves "OK".
        QStringList contentLines {trimmed(ChatText::droppingLeadingGraphemes(head, candidate.graphemes))};
        if (firstBreak >= 0)
            contentLines.append(paragraph.mid(firstBreak + 1).split(u'\n'));
        // When the cue fills its line, the first entry is empty; dropping it lets the content
        // begin with the next line.
        contentLines.removeIf([](const QString& line) { return line.isEmpty(); });
        return std::pair {candidate.label, trimmed(contentLines.join(u'\n'))};
    }
    return std::nullopt;
}

bool isExplanationBoundary(const QString& paragraph)
{
    // Only the start of the first line is compared. The longest head, "explanation:", has 12
    // characters, well inside the 32 that are lower-cased.
    const QString head = headLine(paragraph).left(32).toLower();
    return std::any_of(explanationHeads().begin(), explanationHeads().end(),
                       [&](const QString& start) { return head.startsWith(start); });
}

// Expects a trimmed paragraph, because the tests look at its very first and last characters. They
// run from whole addresses through one-line commands and bracketed text to lists of fields, and
// the first that fits decides.
bool isClearlyCopyablePlainText(const QString& paragraph)
{
    // The expressions only match a text without white space holding "@" or "://".
    if ((paragraph.contains(u'@') && matches(emailOnlyExpression(), paragraph))
        || (paragraph.contains(QLatin1String("://")) && matches(webAddressOnlyExpression(), paragraph)))
        return true;
    // A command counts when it is the whole paragraph on one line. Several lines that start with
    // one may go on as prose, so they are left to the tests below.
    if (!paragraph.contains(u'\n')) {
        const QString lowerStart = paragraph.left(16).toLower();
        for (const QString& prefix : commandPrefixes()) {
            if (lowerStart.startsWith(prefix))
                return true;
        }
    }
    // Compares the outer characters and parses nothing between them, so JSON spread over several
    // lines passes whole.
    if ((paragraph.startsWith(u'{') && paragraph.endsWith(u'}'))
        || (paragraph.startsWith(u'[') && paragraph.endsWith(u']')))
        return true;
    // A list of fields needs at least two lines, a colon in each, and a known key in one of them:
    // "host: a" over "port: 22" passes through "host". A single line such as "host: a" stays text.
    const QStringList lines = paragraph.split(u'\n', Qt::SkipEmptyParts);
    if (lines.size() < 2)
        return false;
    bool hasFieldLabel = false;
    for (const QString& line : lines) {
        if (!line.contains(u':') && !line.contains(u'：'))
            return false;
        // The loop goes on after a key is found, since a later line without a colon still rules
        // the paragraph out.
        if (hasFieldLabel)
            continue;
        // The key: the first non-empty piece between colons of either kind.
        qsizetype start = 0;
        while (start < line.size() && (line.at(start) == u':' || line.at(start) == u'：'))
            ++start;
        qsizetype end = start;
        while (end < line.size() && line.at(end) != u':' && line.at(end) != u'：')
            ++end;
        const QString key = trimmed(line.mid(start, end - start)).toLower();
        hasFieldLabel = std::any_of(fieldLabels().begin(), fieldLabels().end(),
                                    [&](const QString& label) { return key.contains(label); });
    }
    return hasFieldLabel;
}

} // namespace ChatMessageSegmentParser
