#pragma once

#include <QList>
#include <QString>

#include <optional>
#include <utility>

// One piece of an assistant reply as the chat views draw it: ordinary text, or a block the
// user can copy on its own.
struct ChatMessageSegment {
    enum class Kind { text, copyableBlock };

    // Position in the list one parse returned, from 0.
    int id = 0;
    Kind kind = Kind::text;
    // The fence's tag; only fenced blocks have one.
    std::optional<QString> language;
    // The text shown, or exactly what the block's copy button copies.
    QString content;

    bool operator==(const ChatMessageSegment&) const = default;
};

// Cuts a reply into text and copyable blocks: fenced code, what follows a copy cue such as
// "可以回复：" or "Reply:", and paragraphs that are plainly something to paste (an address, a
// command, a JSON-like value, key-value lines). Stateless; runs on every redraw.
namespace ChatMessageSegmentParser {

QList<ChatMessageSegment> parse(const QString& text);
bool containsCopyableBlock(const QString& text);

// The steps, for the views' and the tests' sake.
void appendPlainTextSegments(const QString& chunk, QList<ChatMessageSegment>& segments);
std::optional<std::pair<QString, QString>> splitCopyIntentParagraph(const QString& paragraph);
bool isExplanationBoundary(const QString& paragraph);
bool isClearlyCopyablePlainText(const QString& paragraph);

} // namespace ChatMessageSegmentParser

// Trimming and counting as the chat views need them (user-perceived characters).
namespace ChatText {

enum class TrimSet { whiteSpace, lineBreaks, whiteSpaceAndLineBreaks };
QString trimmed(const QString& text, TrimSet set = TrimSet::whiteSpaceAndLineBreaks);
int graphemeCount(const QString& text);
// The text without its first `count` user-perceived characters.
QString droppingLeadingGraphemes(const QString& text, int count);
// The text without its first and last `count` user-perceived characters.
QString droppingOuterGraphemes(const QString& text, int count);

} // namespace ChatText
