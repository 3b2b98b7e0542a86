/*
 * Checks how a chat reply is cut into text and copyable blocks, and which single piece of it is
 * offered as the deliverable. One table runs each reply through both the parser and the extractor,
 * which follow rules of their own and may disagree about the same text. Expected segments are
 * written in a short notation that a helper expands, and another helper prints segments for
 * readable failures. A second table covers the removal of quotes, bold marks and the like from a
 * deliverable.
 */
#include "chat/messages/ChatCopyableTextExtractor.h"
#include "chat/messages/ChatMessageSegmentParser.h"

#include <gtest/gtest.h>

#include <initializer_list>

namespace {

// "T:text", "B:content" (no tag) or "B[tag]:content".
QList<ChatMessageSegment> segments(std::initializer_list<const char*> written)
{
    QList<ChatMessageSegment> result;
    for (const char* item : written) {
        const QString entry = QString::fromUtf8(item);
        ChatMessageSegment segment;
        // Numbers the segments from 0 in order. The parser has to do the same, since the segments
        // are compared whole.
        segment.id = int(result.size());
        // An entry that does not begin with T is taken as a block; the letter and the colon after
        // it are skipped.
        if (entry.startsWith(u'T')) {
            segment.content = entry.mid(2);
        } else {
            segment.kind = ChatMessageSegment::Kind::copyableBlock;
            if (entry.at(1) == u'[') {
                // In "B[bash]:ls -la" the bracket closes at 6: four characters from 2 give "bash",
                // and the content starts at 8, behind the colon.
                const qsizetype close = entry.indexOf(u']');
                segment.language = entry.mid(2, close - 2);
                segment.content = entry.mid(close + 2);
            } else {
                // The language stays unset, which differs from an empty tag. Content may itself
                // begin with a bracket: in "B:[1, 2]" the second character is the colon, so no tag
                // is read.
                segment.content = entry.mid(2);
            }
        }
        result.append(segment);
    }
    return result;
}

QString describe(const QList<ChatMessageSegment>& list)
{
    QStringList lines;
    for (const ChatMessageSegment& segment : list) {
        // Shows an unset language as nothing and a set one in brackets. The content is filled in
        // last, so that a percent sign followed by a digit in it is not taken for a placeholder.
        lines.append(QStringLiteral("%1 %2%3 '%4'")
                         .arg(segment.id)
                         .arg(segment.kind == ChatMessageSegment::Kind::text ? QStringLiteral("text")
                                                                              : QStringLiteral("block"))
                         .arg(segment.language ? QStringLiteral("[%1]").arg(*segment.language) : QString())
                         .arg(segment.content));
    }
    return lines.join(u'\n');
}

struct ReplyCase {
    // UTF-8 bytes, decoded in the test. The deliverable below stays null where the extractor must
    // find nothing.
    const char* text;
    QList<ChatMessageSegment> segments;
    // The deliverable, or none.
    const char* deliverable = nullptr;
};

TEST(ChatMessageSegmentParser, RepliesCutIntoTextAndCopyableBlocks)
{
    // A block for the parser need not be a deliverable: "可以回复：好" gives a block, but one character
    // is too short to extract, while 好的 is enough. After a cue the parser's block may run over
    // several paragraphs, of which the extractor takes the first. One labelled line such as "Host:
    // local" stays text, and a second one, "Port: 22", makes the two a block.
    const ReplyCase cases[] = {
        {"", {}},
        {"  \n\n \t\n", {}},
        {"Hello", segments({"T:Hello"})},
        {"Run this:\n```bash\nls -la\n```\nDone.", segments({"T:Run this:", "B[bash]:ls -la", "T:Done."}), "ls -la"},
        // Unclosed fence: closed at the end.
        {"```\nabc", segments({"B:abc"})},
        {"```\n```", {}},
        {"```\n\n\n```", {}},
        // Only line breaks are trimmed from a block: three spaces stay.
        {"```\n   \n```", segments({"B:   "})},
        {"```\n  indented\n```", segments({"B:  indented"}), "indented"},
        {"   ```py\nprint(1)\n```", segments({"B[py]:print(1)"}), "print(1)"},
        {"text ```\nmore", segments({"T:text ```\nmore"})},
        {"```\ncode\n``` trailing\nafter", segments({"B:code", "T:after"}), "code"},
        {"Reply: Sounds good", segments({"T:Reply:", "B:Sounds good"})},
        // The label as the table writes it, not as typed.
        {"REPLY：ok", segments({"T:Reply：", "B:ok"})},
        {"可以回复：\n\n好的，明天见。\n\n说明：这样回复比较礼貌。",
         segments({"T:可以回复：", "B:好的，明天见。", "T:说明：这样回复比较礼貌。"}), "好的，明天见。"},
        {"你好\n\n可以回复：好的", segments({"T:你好", "T:可以回复：", "B:好的"}), "好的"},
        // The fence ends the chunk: the pending block closes before the fenced one.
        {"可以回复：\n\n好的\n```\ncode\n```", segments({"T:可以回复：", "B:好的", "B:code"}), "code"},
        {"可以回复：\n\n好的\n\ngit status", segments({"T:可以回复：", "B:好的\n\ngit status"}), "好的"},
        {"可以回复：\n\n第一段\n\n第二段", segments({"T:可以回复：", "B:第一段\n\n第二段"}), "第一段"},
        // A cue of the extractor only.
        {"可以这样回复：好的", segments({"T:可以这样回复：好的"}), "好的"},
        {"可以这样回复：好的，明天见。", segments({"T:可以这样回复：好的，明天见。"}), "好的，明天见。"},
        {"建议回复：好的", segments({"T:建议回复：", "B:好的"}), "好的"},
        {"Email: a\nPort: 22", segments({"T:Email:", "B:a\nPort: 22"})},
        {"Host: local\nPort: 22", segments({"B:Host: local\nPort: 22"})},
        {"Name: Li\nAge: 3", segments({"T:Name: Li\nAge: 3"})},
        // Containment: "video" holds "id".
        {"Video: on\nAudio: off", segments({"B:Video: on\nAudio: off"})},
        {"Host: local", segments({"T:Host: local"})},
        {"git status", segments({"B:git status"})},
        {"Git status is clean", segments({"B:Git status is clean"})},
        {"python3 x.py", segments({"B:python3 x.py"})},
        {"ssh", segments({"T:ssh"})},
        {"gitignore it", segments({"T:gitignore it"})},
        {"git status\nthen push", segments({"T:git status\nthen push"})},
        {"{\n  \"a\": 1\n}", segments({"B:{\n  \"a\": 1\n}"})},
        {"[1, 2]", segments({"B:[1, 2]"})},
        {"[link] here", segments({"T:[link] here"})},
        {"Mail Me@Example.COM", segments({"T:Mail Me@Example.COM"})},
        {"Me@Example.COM", segments({"B:Me@Example.COM"})},
        {"me@example.com please", segments({"T:me@example.com please"})},
        {"https://example.com/a?b=1", segments({"B:https://example.com/a?b=1"})},
        {"https://example.com/a more", segments({"T:https://example.com/a more"})},
        {"A\n\nB", segments({"T:A\n\nB"})},
        {"A\n\n\nB", segments({"T:A\n\nB"})},
        {"先看这个\n\ngit log\n\n然后\n\n```sh\nls\n```", segments({"T:先看这个", "B:git log", "T:然后", "B[sh]:ls"}), "ls"},
        // No fence line for the parser, a fenced block for the extractor.
        {"Here: ```sh\nls```", segments({"T:Here: ```sh\nls```"}), "ls"},
        {"```js\nconsole.log(1)\n```", segments({"B[js]:console.log(1)"}), "console.log(1)"},
        // The first fenced block decides, even with a cue after it.
        {"```\nx\n```\n可以回复：好的", segments({"B:x", "T:可以回复：", "B:好的"})},
        {"建议回复：“好的”", segments({"T:建议回复：", "B:“好的”"}), "好的"},
        {"可以回复：`OK`", segments({"T:可以回复：", "B:`OK`"}), "OK"},
        {"英语翻译结果: Hello there", segments({"T:英语翻译结果: Hello there"}), "Hello there"},
        {"可以回复：好", segments({"T:可以回复：", "B:好"})},
        {"可以回复：", segments({"T:可以回复："})},
        {"回复：你好", segments({"T:回复：你好"})},
        {"可以回复：**好的**\n\n说明：礼貌", segments({"T:可以回复：", "B:**好的**", "T:说明：礼貌"}), "好的"},
        // One emoji with a skin tone: one character in four UTF-16 units.
        {"可以回复：👍🏽", segments({"T:可以回复：", "B:👍🏽"})},
        {"可以回复：👍🏽👍", segments({"T:可以回复：", "B:👍🏽👍"}), "👍🏽👍"},
    };
    for (const ReplyCase& c : cases) {
        const QString text = QString::fromUtf8(c.text);
        SCOPED_TRACE(text.toStdString());
        const QList<ChatMessageSegment> parsed = ChatMessageSegmentParser::parse(text);
        // Compared as text first, since the printed form shows at a glance where two lists part;
        // the check after it uses the segments' own equality.
        EXPECT_EQ(describe(parsed).toStdString(), describe(c.segments).toStdString());
        EXPECT_EQ(parsed, c.segments);
        // Derived from the expected segments, not the parsed ones, so containsCopyableBlock is
        // checked against the table and not against the parser.
        const bool hasBlock = std::any_of(c.segments.begin(), c.segments.end(), [](const ChatMessageSegment& s) {
            return s.kind == ChatMessageSegment::Kind::copyableBlock;
        });
        EXPECT_EQ(ChatMessageSegmentParser::containsCopyableBlock(text), hasBlock);
        const std::optional<QString> deliverable = ChatCopyableTextExtractor::extract(text);
        if (c.deliverable) {
            // The placeholder lets a missing deliverable fail as an ordinary mismatch, without
            // reading an empty optional.
            EXPECT_EQ(deliverable.value_or(QStringLiteral("<none>")).toStdString(), c.deliverable);
        } else {
            // The streamed message is evaluated when the check fails, which is when the optional
            // holds a value to print.
            EXPECT_FALSE(deliverable.has_value()) << deliverable->toStdString();
        }
    }
}

TEST(ChatMessageSegmentParser, PresentationMarkersComeOffOncePerKind)
{
    // Quotes come off before bold marks, so the first row loses both. One pair of quotes is
    // removed, and straight ones inside curly ones stay. A quote mark at the start of a line goes
    // when a space follows it, so ">a" is kept. Markers with nothing between them leave an empty
    // string.
    const std::pair<const char*, const char*> cases[] = {
        {"“**ok**”", "ok"},
        // A space left inside the quotes keeps the bold markers.
        {"“ **ok** ”", "**ok**"},
        {"\"ok\"", "ok"},
        {"\"\"", ""},
        {"“\"ok\"”", "\"ok\""},
        {"> a\n> b", "a\nb"},
        {">a", ">a"},
        {"****", ""},
        {"  plain  ", "plain"},
    };
    for (const auto& [input, expected] : cases) {
        SCOPED_TRACE(input);
        EXPECT_EQ(ChatCopyableTextExtractor::stripPresentationMarkers(QString::fromUtf8(input)).toStdString(), expected);
    }
}

} // namespace
